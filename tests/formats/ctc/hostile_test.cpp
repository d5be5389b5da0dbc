// Hostile files: every field cut short, huge counts and wrong sizes end in a clean refusal
// (no allocation driven by a count the file cannot back, no growth, no arrays left behind).
#include <gtest/gtest.h>

#include "formats/ctc/ctcfile.h"
#include "formats/ctc/matrixbundle.h"
#include "tests/formats/ctc/ctc_test_support.h"

namespace {

using namespace ctc;
using ctctest::readBytes;
using ctctest::TempFolder;
using ctctest::writeBytes;

// Little-endian builder for hand-made files: each call appends to v and returns the same object so
// calls chain in file order; u32(0x01020304) appends the bytes 04 03 02 01.
struct Bytes {
  std::vector<unsigned char> v;
  Bytes& u32(uint32_t x) {
    for (int i = 0; i < 4; ++i)
      v.push_back(static_cast<unsigned char>(x >> (8 * i)));
    return *this;
  }
  Bytes& text(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  // Appends n zero bytes, used to give a header a few dozen bytes that cannot back the huge counts
  // it announces.
  Bytes& pad(std::size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
};

// Bytes per stored sample: data type 3 gives 2, type 4 gives 1, and every other type gives 4. For
// example, type 3 with 100 samples needs a 200-byte data part.
uint32_t widthOf(uint32_t dataType) {
  return dataType == 3 ? 2 : dataType == 4 ? 1 : 4;
}

// True only when every sample container, the disk-backed handle and every header table are empty,
// which shows a refused open left nothing behind in the record.
bool holdsNothing(const CtcFile& f) {
  return f.FloatSamples.empty() && f.Int16Samples.empty() && f.Int8Samples.empty() && !f.DiskSamples &&
         f.ChannelOffsets.empty() && f.ChannelGains.empty() && f.CompressionParams.empty() &&
         f.NrOfEpochs.empty() && f.BlockStart.empty();
}

// Each fixture is cut at many lengths and opened in both modes; every cut must be refused with the
// message that matches where it falls.
TEST(CtcHostile, EveryCutOfEveryLayoutIsRefusedWithItsReason) {
  TempFolder dir;
  std::string path = dir.path("cut.ctc");
  int cuts = 0;
  for (const ctctest::CtcCase& c : ctctest::loadCtcCases()) {
    std::vector<unsigned char> whole = readBytes(ctctest::fixturePath(c.name));
    // End of the data part: with dataStart 32 and 100 samples of type 3, this is 32 + 200 = 232.
    const uint64_t dataEnd = c.dataStart + c.sampleCount * widthOf(c.dataType);
    // Every cut inside the header; in the data part its first and last bytes are enough.
    std::vector<uint64_t> lengths;
    // Every length up to and including dataStart, but always below dataEnd, so a file whose data
    // part is empty never offers its full, valid length.
    for (uint64_t length = 0; length <= c.dataStart && length < dataEnd; ++length)
      lengths.push_back(length);
    // Only when the data part has at least two bytes are its first byte and its last-but-one
    // added, so no length reaches dataEnd.
    if (dataEnd > c.dataStart + 1)
      lengths.insert(lengths.end(), {c.dataStart + 1, dataEnd - 1});
    for (uint64_t length : lengths) {
      std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      // Any cut before dataStart ends inside the header; a cut at dataStart or later has a whole
      // header but too little data.
      const char* reason =
          length < c.dataStart ? "CTC header truncated.\n" : "CTC data part shorter than announced.\n";
      for (uint32_t mode : {0u, 1u}) {
        // The file is rewritten before each mode, so the second open sees the cut bytes even if
        // the first one changed them.
        ctctest::overwrite(path, cut);
        CtcFile f;
        // Collects what the open prints so the exact reason can be compared.
        ctctest::CerrCapture capture;
        int result = openCtcFile(f, path, mode);
        std::string said = capture.text();
        // Result 0 is a refusal; ASSERT stops at the first accepted cut instead of piling up
        // follow-on failures.
        ASSERT_EQ(result, 0) << c.name << " cut to " << length << " mode " << mode;
        EXPECT_EQ(said, reason) << c.name << " cut to " << length;
        EXPECT_TRUE(holdsNothing(f)) << c.name << " cut to " << length;
        // An unchanged size shows the open neither extended nor wrote the file.
        EXPECT_EQ(std::filesystem::file_size(path), length) << "the disk-backed open must not pad the file";
        ++cuts;
      }
    }
  }
  // A floor on the number of opens keeps the test from passing when no fixtures load and the loop
  // never runs.
  EXPECT_GT(cuts, 2000);
}

// Each file announces a count of 0xffffffff, or a product of counts past 64 bits, in far fewer
// bytes than that count needs.
TEST(CtcHostile, HugeCountsAreRefusedBeforeAnyAllocation) {
  const uint32_t big = 0xffffffffu;
  // The label names which count is huge, and reason is the message both modes must print.
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"compression parameters", Bytes().u32(1).u32(1).u32(big).pad(64), "CTC header truncated.\n"},
      {"channel offsets", Bytes().u32(1).u32(0).u32(3).u32(1).u32(big).u32(1).u32(0).pad(64),
       "CTC header truncated.\n"},
      {"block table", Bytes().u32(1).u32(0).u32(1).u32(3).u32(1).u32(1).u32(0).u32(big).pad(64),
       "CTC header truncated.\n"},
      {"channels x samples", Bytes().u32(1).u32(0).u32(1).u32(2).u32(big).u32(big).u32(0).u32(0).pad(64),
       "CTC data part shorter than announced.\n"},
      {"samples past 2^64 bytes", Bytes().u32(1).u32(0).u32(1).u32(1).u32(big).u32(big).u32(0).u32(0),
       "CTC data part shorter than announced.\n"},
      {"one block overflowing 64 bits",
       Bytes().u32(1).u32(0).u32(1).u32(3).u32(big).u32(0).u32(0).u32(1).u32(big).u32(big).u32(big),
       "CTC data part shorter than announced.\n"},
      {"block starts overflowing 64 bits",
       Bytes()
           .u32(1)
           .u32(0)
           .u32(1)
           .u32(6)
           .u32(big)
           .u32(0)
           .u32(0)
           .u32(3)
           .u32(big)
           .u32(big)
           .u32(big)
           .u32(big)
           .u32(big)
           .u32(big)
           .u32(0)
           .u32(0)
           .u32(0),
       "CTC data part shorter than announced.\n"},
      {"block ordering without blocks and samples",
       Bytes().u32(1).u32(0).u32(1).u32(5).u32(4).u32(4).u32(0).u32(0),
       "CTC file holds no samples to keep on disk.\n"},
  };
  TempFolder dir;
  std::string path = dir.path("huge.ctc");
  for (const Case& c : cases) {
    for (uint32_t mode : {0u, 1u}) {
      // Rewritten for each mode, so the byte comparison below checks what this open left.
      writeBytes(path, c.file.v);
      CtcFile f;
      ::testing::internal::CaptureStderr();
      int result = openCtcFile(f, path, mode);
      std::string said = ::testing::internal::GetCapturedStderr();
      // This file has no samples. In mode 0 it opens with an empty array and returns 1, and only
      // mode 1 refuses it.
      if (std::string(c.what) == "block ordering without blocks and samples" && mode == 0) {
        EXPECT_EQ(result, 1) << "no samples: opens in memory with an empty array";
        continue;
      }
      EXPECT_EQ(result, 0) << c.what << " mode " << mode;
      EXPECT_EQ(said, c.reason) << c.what << " mode " << mode;
      EXPECT_TRUE(holdsNothing(f)) << c.what;
      // The file's bytes are unchanged, so a refusal writes nothing back.
      EXPECT_EQ(readBytes(path), c.file.v) << c.what;
    }
  }
}

// A FIFO or a folder must be refused at once: opening a pipe with no peer would otherwise wait for
// one.
TEST(CtcHostile, SpecialFilesAreRefusedWithoutBlocking) {
  TempFolder dir;
  std::string fifo = dir.path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CtcFile f;
  EXPECT_EQ(openCtcFile(f, fifo, 0), 0);
  EXPECT_EQ(openCtcFile(f, fifo, 1), 0);
  // dir.path("") names the temporary folder itself.
  EXPECT_EQ(openCtcFile(f, dir.path(""), 0), 0); // a folder
  // A real record is loaded first so that the save below is refused because of the pipe and not
  // because the record is empty.
  ASSERT_EQ(openCtcFile(f, ctctest::fixturePath("plain_interleaved.ctc"), 0), 1);
  EXPECT_EQ(saveCtcFile(f, fifo), 0); // no reader: refused instead of waiting for one
  // Both bundle readers refuse the pipe too.
  EXPECT_EQ(readMatrixBundle(fifo), nullptr);
  EXPECT_EQ(openVolumePairBundle(fifo), nullptr);
}

// Fixture bundle files cut at every length: the reader of their form refuses each cut.
TEST(BundleHostile, EveryCutOfTheIndependentFilesIsRefused) {
  TempFolder dir;
  std::string path = dir.path("cut.bdl");
  // The flag picks the reader: true uses readMatrixBundle, false uses openVolumePairBundle.
  const std::pair<const char*, bool> files[] = {
      {"matrix_single.bdl", true}, {"matrix_pair.bdl", true}, {"volumes.bdl", false}};
  for (const auto& [name, matrixForm] : files) {
    std::vector<unsigned char> whole = readBytes(ctctest::fixturePath(name));
    // Every length from 0 to one byte short of the whole file; the full length is left out because
    // it is the valid file.
    for (std::size_t length = 0; length < whole.size(); ++length) {
      ctctest::overwrite(path, std::vector<unsigned char>(
                                   whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
      ctctest::CerrCapture capture;
      bool refused = matrixForm ? readMatrixBundle(path) == nullptr : openVolumePairBundle(path) == nullptr;
      std::string said = capture.text();
      ASSERT_TRUE(refused) << name << " cut to " << length;
      EXPECT_EQ(said, "Bundle file truncated.\n") << name << " cut to " << length;
      // Refusing a cut leaves its size as it was.
      EXPECT_EQ(std::filesystem::file_size(path), length);
    }
  }
}

// Both readers must refuse names that run past their limit and counts the file cannot back; their
// messages are captured and dropped.
TEST(BundleHostile, UnterminatedNamesAndHugeCountsAreRefused) {
  const uint32_t big = 0xffffffffu;
  // The 511 'n' plus one 'x' make a 512-character name, one past the 511 characters the creation
  // test keeps.
  const std::string name511(511, 'n');
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"name without terminator", Bytes().u32(1).text(std::string(600, 'x'))},
      {"name of 512 characters", Bytes().u32(1).text(name511 + "x").pad(200)},
      {"item count", Bytes().u32(1).pad(2).u32(big).pad(64)},
      {"extent2 values", Bytes().u32(1).pad(2).u32(0).u32(1).u32(big).pad(64)},
      {"extra values",
       Bytes().u32(1).pad(2).u32(0).u32(1).u32(0).u32(1).u32(0).u32(0).u32(0).u32(big).pad(64)},
      {"matrix of 2^31 items", Bytes().u32(1).pad(2).u32(0x80000000u).pad(64)},
  };
  TempFolder dir;
  std::string path = dir.path("huge.bdl");
  // Each case goes to both readers, since either could be handed a file of the other form.
  for (const Case& c : cases) {
    writeBytes(path, c.file.v);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(readMatrixBundle(path), nullptr) << c.what;
    EXPECT_EQ(openVolumePairBundle(path), nullptr) << c.what;
    ::testing::internal::GetCapturedStderr();
  }
  // Volume extents whose product, or whose data size, overflows 64 bits.
  Bytes extents;
  extents.u32(1).pad(2).u32(1).u32(0).u32(big).u32(1).u32(big).u32(big).u32(0).u32(0).u32(0).u32(0).pad(64);
  writeBytes(path, extents.v);
  EXPECT_EQ(openVolumePairBundle(path), nullptr);
  // Only the first word differs from the valid layouts: here it is 2 instead of 1, and both
  // readers refuse the file.
  Bytes version;
  version.u32(2).pad(64);
  writeBytes(path, version.v);
  EXPECT_EQ(readMatrixBundle(path), nullptr);
  EXPECT_EQ(openVolumePairBundle(path), nullptr);
}

} // namespace
