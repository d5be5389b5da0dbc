// VTC files: reference files from an independent writer, round trips, hostile and short input.
#include "formats/vtc.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "support.h"

namespace {

using namespace formatstest;
using formats::VtcFile;

// One reference fixture, with the header values its parse must yield.
struct VtcCase {
  const char* file;
  int version;
  const char* source;
  int linked;
  const char* protocol;
  // Whether the samples land in floatSamples or in intSamples, as reported by hasFloatSamples.
  bool floats;
  // Compared as an exact float, so 1999.6f must come out of the file with that bit pattern.
  float tr;
};

// Together these cover version 3 with float samples, version 3 with 16-bit samples and no
// protocol, and version 2.
const VtcCase kCases[] = {
    {"v3_float.vtc", 3, "run1.fmr", 1, "proto.prt", true, 2000.0f},
    {"v3_int_noprotocol.vtc", 3, "run2.fmr", 0, "", false, 1500.0f},
    {"v2.vtc", 2, "old.fmr", 1, "", false, 1999.6f},
};

// Each fixture is parsed, checked field by field and against the sample formulas, then encoded
// again; the result must equal the input bytes.
TEST(VtcReference, ReadsIndependentFilesAndWritesThemBackByteForByte) {
  for (const VtcCase& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto bytes = fileBytes(fixture(c.file));
    VtcFile v;
    std::string error;
    ASSERT_TRUE(formats::parseVtc(bytes.data(), bytes.size(), v, error)) << error;
    EXPECT_EQ(v.fileVersion, c.version);
    EXPECT_EQ(v.sourceFileName, c.source);
    EXPECT_EQ(v.nrOfLinkedProtocols, c.linked);
    EXPECT_EQ(v.protocolFile, c.protocol);
    EXPECT_EQ(v.hasFloatSamples(), c.floats);
    EXPECT_EQ(v.tr, c.tr) << "exact float comparison";
    EXPECT_EQ(v.nrOfVolumes, 4);
    EXPECT_EQ(v.resolution, 3);
    EXPECT_EQ((std::vector<int>{v.xStart, v.xEnd, v.yStart, v.yEnd, v.zStart, v.zEnd}),
              (std::vector<int>{57, 63, 52, 61, 59, 65}));
    // Twelve cells agree with a per-axis count of (end - start) / resolution: (63-57)/3 = 2,
    // (61-52)/3 = 3 and (65-59)/3 = 2.
    EXPECT_EQ(v.dimX() * v.dimY() * v.dimZ(), 12);
    // 48 samples are the 12 cells times the 4 volumes.
    const size_t n = 48;
    if (c.floats) {
      ASSERT_EQ(v.floatSamples.size(), n);
      for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(v.floatSamples[i], sampleFloat(static_cast<int>(i))) << i;
    } else {
      ASSERT_EQ(v.intSamples.size(), n);
      for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(v.intSamples[i], sampleU16(static_cast<int>(i))) << i;
    }
    std::vector<uint8_t> written;
    ASSERT_TRUE(formats::encodeVtc(v, written, error)) << error;
    // Byte equality also covers the field order, the string terminators and the sample encoding
    // that encodeVtc chooses.
    EXPECT_EQ(written, bytes);
  }
}

// Version 2 carries these extra fields, and they must be kept as read, because the byte-for-byte
// test re-encodes v2.vtc.
TEST(VtcReference, KeepsTheUnusedVersion2Fields) {
  VtcFile v;
  std::string error;
  ASSERT_TRUE(formats::readVtc(fixture("v2.vtc"), v, error)) << error;
  EXPECT_EQ(v.unusedV2Word, 5);
  EXPECT_EQ(v.unusedV2Floats[0], 1.5f);
  EXPECT_EQ(v.unusedV2Floats[1], -2.25f);
  EXPECT_EQ(v.unusedV2Words[0], 9);
  EXPECT_EQ(v.unusedV2Words[1], -9);
}

class VtcFiles : public TempDirTest {};

// Dividing by 7 gives values that are not short decimals. Entries 3 to 5 are set to negative zero,
// a NaN and the smallest denormal. memcmp compares bits, because == would call the NaN unequal and
// call -0.0 equal to 0.0.
TEST_F(VtcFiles, WrittenFileReadsBackBitForBit) {
  VtcFile v;
  v.sourceFileName = "sub/run.fmr";
  v.nrOfLinkedProtocols = 1;
  v.protocolFile = "sub/task.prt";
  v.nrOfVolumes = 5;
  v.resolution = 2;
  v.xStart = 10, v.xEnd = 16, v.yStart = 20, v.yEnd = 24, v.zStart = 0, v.zEnd = 2;
  v.tr = 2000.0f;
  // The 3 * 2 * 1 cells follow (16-10)/2, (24-20)/2 and (2-0)/2, times 5 volumes, which gives 30
  // samples.
  for (int i = 0; i < 3 * 2 * 1 * 5; ++i)
    v.floatSamples.push_back(sampleFloat(i) / 7.0f);
  v.floatSamples[3] = -0.0f;
  v.floatSamples[4] = std::numeric_limits<float>::quiet_NaN();
  v.floatSamples[5] = std::numeric_limits<float>::denorm_min();
  std::string error;
  ASSERT_TRUE(formats::writeVtc(path("a.vtc"), v, error)) << error;
  VtcFile back;
  ASSERT_TRUE(formats::readVtc(path("a.vtc"), back, error)) << error;
  EXPECT_EQ(back.protocolFile, v.protocolFile);
  ASSERT_EQ(back.floatSamples.size(), v.floatSamples.size());
  EXPECT_EQ(
      std::memcmp(back.floatSamples.data(), v.floatSamples.data(), v.floatSamples.size() * sizeof(float)), 0);
}

// Two writes are refused, one for a sample-count mismatch and one for a NUL inside a name. The
// folder must then be empty, so a refused write leaves no partial file behind.
TEST_F(VtcFiles, WriterRefusesInconsistentContentAndLeavesNoFile) {
  VtcFile v;
  v.nrOfVolumes = 2;
  v.xEnd = v.yEnd = v.zEnd = 1;
  v.floatSamples.assign(3, 1.0f); // the grid needs 2
  std::string error;
  EXPECT_FALSE(formats::writeVtc(path("bad.vtc"), v, error));
  EXPECT_NE(error.find("sample count"), std::string::npos) << error;
  v.floatSamples.assign(2, 1.0f);
  // The length argument keeps the NUL inside the string, which a zero-terminated name field cannot
  // represent.
  v.sourceFileName = std::string("a\0b", 3);
  EXPECT_FALSE(formats::writeVtc(path("bad.vtc"), v, error));
  EXPECT_TRUE(filesInDir().empty());
}

// The error must name the file that could not be opened.
TEST_F(VtcFiles, MissingFileFailsWithItsName) {
  VtcFile v;
  std::string error;
  EXPECT_FALSE(formats::readVtc(path("none.vtc"), v, error));
  EXPECT_NE(error.find("none.vtc"), std::string::npos) << error;
}

// Field offsets in v3_float.vtc: version 0, names up to 23, then 16-bit fields.
void putI16(std::vector<uint8_t>& b, size_t at, int16_t v) {
  // The value is stored little-endian, low byte first; for example, -1 becomes 0xff 0xff.
  b[at] = static_cast<uint8_t>(v & 0xff);
  // The cast to uint16_t before the shift turns a negative value into its 16-bit pattern, so -1
  // shifts to 0xff.
  b[at + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xff);
}

TEST(VtcHostile, RefusesBadHeadersWithAMessage) {
  const auto good = fileBytes(fixture("v3_float.vtc"));
  // The size is pinned so that the fixed offsets below still land on the same fields of this
  // fixture.
  ASSERT_EQ(good.size(), 241u);
  const struct {
    const char* what;
    size_t at;
    int16_t value;
    const char* message;
  } cases[] = {
      {"version 1", 0, 1, "version"},
      {"version 4", 0, 4, "version"},
      {"two protocols", 11, 2, "protocols"},
      {"negative protocols", 11, -1, "protocols"},
      {"zero resolution", 29, 0, "resolution"},
      {"reversed box", 33, 50, "box"},
      {"no volumes", 27, 0, "volume"},
      {"more volumes than data", 27, 5, "sample data"},
      {"16-bit type on float data", 25, 1, "sample data"},
  };
  // Each case patches a single field of an otherwise good copy, so the failure and its message
  // come from that field alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    putI16(bytes, c.at, c.value);
    VtcFile v;
    std::string error;
    EXPECT_FALSE(formats::parseVtc(bytes.data(), bytes.size(), v, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Every prefix shorter than the file must fail with a non-empty error, and so must one extra byte.
// The parser therefore accepts only the exact length.
TEST(VtcHostile, RefusesEveryTruncationAndTrailingBytes) {
  for (const char* name : {"v3_float.vtc", "v2.vtc"}) {
    const auto good = fileBytes(fixture(name));
    for (size_t n = 0; n < good.size(); ++n) {
      VtcFile v;
      std::string error;
      EXPECT_FALSE(formats::parseVtc(good.data(), n, v, error)) << name << " cut at " << n;
      EXPECT_FALSE(error.empty());
    }
    auto longer = good;
    longer.push_back(0);
    VtcFile v;
    std::string error;
    EXPECT_FALSE(formats::parseVtc(longer.data(), longer.size(), v, error)) << name;
  }
}

TEST(VtcHostile, NameWithoutTerminatorIsRefused) {
  // The first two bytes give version 3, and the name that follows has no terminating zero before
  // the buffer ends.
  const std::vector<uint8_t> bytes = {3, 0, 'a', 'b', 'c'};
  VtcFile v;
  std::string error;
  EXPECT_FALSE(formats::parseVtc(bytes.data(), bytes.size(), v, error));
  EXPECT_NE(error.find("source file name"), std::string::npos) << error;
}

} // namespace

// The header read from the first bytes of a file, as a reader that reads no further does: more bytes
// asked for only while the header runs past them, the same header and sample offset once it fits,
// and a fault in the bytes given refused at once.
TEST(VtcHeader, ReadFromTheStartOfTheFileAsksForMoreOnlyWhileItIsCut) {
  const auto good = fileBytes(fixture("v3_float.vtc"));
  VtcFile whole;
  size_t wholeOffset = 0;
  std::string error;
  // The parse of the whole buffer gives the reference sample offset that every partial read is
  // compared against.
  ASSERT_TRUE(formats::parseVtcHeader(good.data(), good.size(), whole, wholeOffset, error)) << error;
  for (size_t n = 0; n <= good.size(); ++n) {
    SCOPED_TRACE(n);
    VtcFile head;
    size_t offset = 0;
    bool more = true;
    // This overload is given n available bytes and the full file size. It must succeed exactly
    // when n reaches the sample offset, and it must ask for more only while n falls short.
    const bool read = formats::parseVtcHeader(good.data(), n, good.size(), head, offset, more, error);
    EXPECT_EQ(read, n >= wholeOffset);
    EXPECT_EQ(more, n < wholeOffset);
    if (read) {
      EXPECT_EQ(offset, wholeOffset);
      EXPECT_EQ(head.sourceFileName, whole.sourceFileName);
      EXPECT_EQ(head.protocolFile, whole.protocolFile);
      EXPECT_EQ(head.nrOfVolumes, whole.nrOfVolumes);
    }
  }
  auto bad = good;
  putI16(bad, 0, 4);
  VtcFile v;
  size_t offset = 0;
  bool more = true;
  // A bad version within the first 8 bytes is refused at once, and more stays false, because extra
  // bytes cannot repair it.
  EXPECT_FALSE(formats::parseVtcHeader(bad.data(), 8, bad.size(), v, offset, more, error));
  EXPECT_FALSE(more) << error;
  // The header fits, but the declared size is 3 bytes larger than the header says the samples
  // need, so the size check fails without asking for more.
  EXPECT_FALSE(formats::parseVtcHeader(good.data(), wholeOffset, good.size() + 3, v, offset, more, error));
  EXPECT_FALSE(more);
  EXPECT_NE(error.find("sample data holds"), std::string::npos) << error;
}
