// Behaviour of CTC open, save and close, of channel-run checks and of the sample conversions.
#include "formats/ctc/ctcfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "formats/ctc/channelruns.h"
#include "tests/formats/ctc/ctc_test_support.h"
#include "tests/support/sanitizers.h"

namespace {

using namespace ctc;
using ctctest::readBytes;
using ctctest::TempFolder;
using ctctest::writeBytes;

// A little-endian header built field by field, for files the fixtures do not cover.
struct Header {
  std::vector<unsigned char> bytes;
  // Each value goes in least significant byte first, so 0x01020304 is appended as 04 03 02 01.
  Header& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
  }
  // The float is stored by its bit pattern, not converted to an integer.
  Header& f32(float f) { return u32(ctctest::bitsOf(f)); }
  Header& pad(std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
};

// The plain 32-byte header of a recording without per-channel tables or blocks.
Header plainHeader(uint32_t dataType, uint32_t ordering, uint32_t nch, uint32_t ns) {
  Header h;
  // Eight 32-bit words, 32 bytes: version 1, compression 0, the data type, the ordering, the
  // channel and sample counts, the float 1000.0f and a final 0.
  h.u32(1).u32(0).u32(dataType).u32(ordering).u32(nch).u32(ns).f32(1000.0f).u32(0);
  return h;
}

// Returns what the open wrote to stderr. The open's own result comes back through the reference.
std::string captureOpen(CtcFile& f, const std::string& path, uint32_t mode, int& result) {
  ::testing::internal::CaptureStderr();
  result = openCtcFile(f, path, mode);
  return ::testing::internal::GetCapturedStderr();
}

// True only when the record holds no sample storage and no per-channel or block tables. Failed
// opens and closes are checked with it.
bool noSamples(const CtcFile& f) {
  return f.FloatSamples.empty() && f.Int16Samples.empty() && f.Int8Samples.empty() && !f.DiskSamples &&
         f.ChannelOffsets.empty() && f.CompressionParams.empty() && f.NrOfEpochs.empty() &&
         f.BlockStart.empty();
}

TEST(CtcOpen, FormatRefusalsComeWhereTheirFieldIsRead) {
  TempFolder dir;
  struct Case {
    const char* what;
    Header header;
    uint32_t mode;
    const char* message;
  } cases[] = {
      // DataType 2 is refused before SampleOrdering is read: the file ends right after it.
      {"datatype 2", Header().u32(1).u32(0).u32(2), 0, "Datatype not yet supported.\n"},
      {"datatype 6", Header().u32(1).u32(0).u32(6), 1, "Datatype not yet supported.\n"},
      // SampleOrdering 7 is refused before the channel count is read.
      {"ordering 7", Header().u32(1).u32(0).u32(1).u32(7), 0, "SampleOrdering not yet supported.\n"},
      {"ordering 0", plainHeader(1, 0, 1, 1).pad(4), 1, "SampleOrdering not yet supported.\n"},
      {"datatype 0 in memory", plainHeader(0, 1, 2, 2).pad(4), 0, "Unsupported datatype.\n"},
      {"header cut", Header().u32(1).u32(0).u32(1).u32(2).u32(3), 0, "CTC header truncated.\n"},
      {"data part short", plainHeader(1, 2, 2, 2).pad(15), 1, "CTC data part shorter than announced.\n"},
      {"data part short in memory", plainHeader(1, 2, 2, 2).pad(15), 0,
       "CTC data part shorter than announced.\n"},
  };
  for (const Case& c : cases) {
    std::string path = dir.path("refused.ctc");
    writeBytes(path, c.header.bytes);
    CtcFile f;
    // Each case reuses one path. writeBytes replaces the file, so no case sees the bytes of
    // another.
    int result;
    EXPECT_EQ(captureOpen(f, path, c.mode, result), c.message) << c.what;
    EXPECT_EQ(result, 0) << c.what;
    EXPECT_TRUE(noSamples(f)) << c.what;
    // The version field comes first, so every refusal here happens after it has been read.
    EXPECT_EQ(f.FileVersion, 1u) << c.what;
    // A refused open must leave the file byte for byte as written. That includes the disk-backed
    // mode, which writes into the file once open.
    EXPECT_EQ(readBytes(path), c.header.bytes) << c.what << ": the file must not be grown or changed";
  }
}

TEST(CtcOpen, DataTypeZeroOpensDiskBackedButEveryRunRefuses) {
  TempFolder dir;
  std::string path = dir.path("d0.ctc");
  writeBytes(path, plainHeader(0, 1, 2, 2).pad(4).bytes);
  CtcFile f;
  // Mode 1 keeps samples on disk. Data type 0 opens there with 1-byte elements, though the same
  // header is refused in memory.
  ASSERT_EQ(openCtcFile(f, path, 1), 1);
  EXPECT_EQ(f.DiskSamples->ElementSize, 1u);
  float v[2] = {};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(readChannelSamples(v, f, 0, 0, 2), 0u);
  EXPECT_EQ(writeChannelSamples(v, f, 1, 0, 1), 0u);
  // Each refused transfer prints its own line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unsupported Datatype.\nUnsupported Datatype.\n");
}

TEST(CtcOpen, NoSamplesOpensInMemoryOnly) {
  TempFolder dir;
  std::string path = dir.copyFixture("no_samples.ctc");
  CtcFile f;
  EXPECT_EQ(openCtcFile(f, path, 0), 1);
  EXPECT_TRUE(f.FloatSamples.empty());
  ::testing::internal::CaptureStderr();
  // Mode 1 refuses a file with nothing to keep on disk, and the file must not be grown in the
  // attempt.
  EXPECT_EQ(openCtcFile(f, path, 1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CTC file holds no samples to keep on disk.\n");
  EXPECT_EQ(readBytes(path).size(), 32u);
}

TEST(CtcOpen, ZeroChannelsOpenInMemoryButNotOnDisk) {
  TempFolder dir;
  std::string path = dir.path("no_channels.ctc");
  writeBytes(path, plainHeader(1, 2, 0, 5).bytes);
  CtcFile f;
  EXPECT_EQ(openCtcFile(f, path, 0), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(openCtcFile(f, path, 1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CTC file holds no samples to keep on disk.\n");
}

// 0 when the file opens in memory and is refused disk-backed by a user other than root.
int openAsUnprivilegedUser(const std::string& path) {
  // The group is dropped before the user id, because once the user is no longer root, setgid would
  // be refused. Exit code 2 marks a failed drop.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
    return 2;
  CtcFile f;
  const int inMemory = openCtcFile(f, path, 0);
  closeCtcFile(f);
  // The record is closed and then reused for the disk-backed open.
  return inMemory == 1 && openCtcFile(f, path, 1) == 0 ? 0 : 1;
}

// A disk-backed record writes into its file, so a file the user may only read is refused, with
// the reason; in memory it opens. The child drops root, which would write anyway.
TEST(CtcOpen, DiskBackedOpenOfAReadOnlyFileSaysWhy) {
  TempFolder dir;
  std::string path = dir.copyFixture("plain_interleaved.ctc");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // The folder must be searchable for the unprivileged child to reach the file at all.
  ASSERT_EQ(::chmod(dir.path("").c_str(), 0755), 0);
  // The check runs in a child process that exits with the helper's code. The stderr pattern must
  // match the refusal line exactly and nothing else.
  EXPECT_EXIT(std::_Exit(openAsUnprivilegedUser(path)), ::testing::ExitedWithCode(0),
              "^Disk-backed access needs a writable CTC file: Permission denied\\.\n$");
  EXPECT_EQ(readBytes(path), readBytes(ctctest::fixturePath("plain_interleaved.ctc")));
}

#if !defined(SYLVANE_ADDRESS_SANITIZER)
// 0 when an in-memory open is refused, holding nothing, with the address space capped at `bytes`.
int openInMemoryWithin(rlim_t bytes, const std::string& path) {
  // Soft and hard limits are both set, so the child cannot raise its address space again. Exit
  // code 2 marks a failed setrlimit.
  rlimit cap{bytes, bytes};
  if (::setrlimit(RLIMIT_AS, &cap) != 0)
    return 2;
  CtcFile f;
  return openCtcFile(f, path, 0) == 0 && f.FloatSamples.empty() ? 0 : 1;
}
#endif

// Samples that fit in the file but not in memory: the child's address space is capped below them.
TEST(CtcOpen, InMemoryOpenOfAFileTooLargeToHoldSaysWhy) {
#if defined(SYLVANE_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer aborts on a failed allocation instead of throwing";
#else
  TempFolder dir;
  std::string path = dir.path("large.ctc");
  // 2^14 × 2^15 = 2^29 samples of 4 bytes is 2^31 bytes, twice the 2^30-byte cap given to the
  // child.
  const uint32_t channels = 1u << 14, samples = 1u << 15; // 2 GiB of float samples
  writeBytes(path, plainHeader(1, 1, channels, samples).bytes);
  // truncate extends the file to its announced size without writing any sample data.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(32 + 4 * uint64_t(channels) * samples)), 0);
  EXPECT_EXIT(std::_Exit(openInMemoryWithin(uint64_t(1) << 30, path)), ::testing::ExitedWithCode(0),
              "^Not enough memory to open the CTC file\\.\n$");
#endif
}

TEST(CtcOpen, VersionZeroOpensButRunsAndSaveRefuse) {
  TempFolder dir;
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, dir.copyFixture("version0.ctc"), 0), 1);
  EXPECT_EQ(f.FileVersion, 0u);
  float v = 0;
  EXPECT_EQ(readChannelSamples(&v, f, 0, 0, 1), 0u);
  EXPECT_EQ(writeChannelSamples(&v, f, 0, 0, 1), 0u);
  // Save is refused for a version-0 record, and the check after it confirms no output file was
  // created.
  EXPECT_EQ(saveCtcFile(f, dir.path("out.ctc")), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.ctc")));
}

TEST(CtcOpen, CompressedRecordOpensWithParametersAndIsNotSaved) {
  TempFolder dir;
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, dir.copyFixture("compressed_int16.ctc"), 1), 1);
  // Every field after the two parameters sits 12 bytes further: offsets and gains, then data at 56 + 12.
  EXPECT_EQ(f.DiskSamples->BaseOffset, 32u + 12u + 8u * 2u);
  // The record is disk-backed, with the two compression parameters read into memory.
  EXPECT_EQ(f.CompressionParams.size(), 2u);
  EXPECT_EQ(saveCtcFile(f, dir.path("out.ctc")), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.ctc")));
}

TEST(CtcOpen, PathLongerThanTheRecordHoldsIsRefusedNotCut) {
  TempFolder dir;
  // A real file whose full name exceeds 511 characters; its 511-character prefix names nothing.
  std::string folder = dir.path(std::string(200, 'a')) + "/" + std::string(200, 'b');
  std::filesystem::create_directories(folder);
  std::string path = folder + "/" + std::string(150, 'c') + ".ctc";
  ASSERT_GT(path.size(), kMaxPathLength);
  writeBytes(path, readBytes(ctctest::fixturePath("plain_interleaved.ctc")));
  for (uint32_t mode : {0u, 1u}) {
    CtcFile f;
    int result;
    EXPECT_EQ(captureOpen(f, path, mode, result), "File name too long.\n");
    EXPECT_EQ(result, 0);
    // The over-long path is refused outright. Path stays empty rather than holding a cut-off
    // prefix.
    EXPECT_TRUE(f.Path.empty());
  }
  CtcFile g;
  ASSERT_EQ(openCtcFile(g, ctctest::fixturePath("plain_interleaved.ctc"), 0), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(saveCtcFile(g, folder + "/" + std::string(150, 'd') + ".ctc"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "File name too long.\n");
}

TEST(CtcSave, OntoTheFileItWorksOnIsRefusedAndTheSourceKept) {
  TempFolder dir;
  std::string source = dir.copyFixture("table_o2_d1.ctc");
  std::string link = dir.path("hardlink.ctc");
  std::string symlink = dir.path("symlink.ctc");
  ASSERT_EQ(::link(source.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(source.c_str(), symlink.c_str()), 0);
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, source, 1), 1);
  // The source, a hard link to it and a symlink to it all name the same file, and saving onto any
  // of them must be refused.
  for (const std::string& target : {source, link, symlink}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(saveCtcFile(f, target), 0) << target;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cannot save a CTC file onto itself.\n");
  }
  float v = 0;
  // After the refused saves, the disk-backed record can still read from its source.
  EXPECT_EQ(readChannelSamples(&v, f, 0, 0, 1), 1u); // still attached to the source
  closeCtcFile(f);
  // In memory the source is refused too: a failed write would otherwise remove it.
  ASSERT_EQ(openCtcFile(f, source, 0), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(saveCtcFile(f, link), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cannot save a CTC file onto itself.\n");
  EXPECT_EQ(readBytes(source), readBytes(ctctest::fixturePath("table_o2_d1.ctc")));
}

TEST(CtcSave, FailedWritesAreReportedAndLeaveNoTarget) {
  TempFolder dir;
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, ctctest::fixturePath("plain_interleaved.ctc"), 0), 1);
  EXPECT_EQ(saveCtcFile(f, dir.path("missing/folder.ctc")), 0);
  if (std::filesystem::exists("/dev/full")) {
    ::testing::internal::CaptureStderr();
    // Writing to /dev/full fails for lack of space, which must be reported as a failed write.
    EXPECT_EQ(saveCtcFile(f, "/dev/full"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Writing the CTC file failed.\n");
    EXPECT_TRUE(std::filesystem::exists("/dev/full")); // a device is never unlinked
  }
}

TEST(CtcSave, RecordsThatDisagreeWithTheirHeaderAreRefused) {
  TempFolder dir;
  std::string out = dir.path("out.ctc");
  CtcFile base;
  ASSERT_EQ(openCtcFile(base, ctctest::fixturePath("table_o1_d3.ctc"), 0), 1);
  struct Case {
    const char* what;
    void (*spoil)(CtcFile&);
  } cases[] = {
      {"gains short", [](CtcFile& f) { f.ChannelGains.pop_back(); }},
      {"samples short", [](CtcFile& f) { f.Int16Samples.pop_back(); }},
      {"more channels claimed", [](CtcFile& f) { f.NrOfSamples++; }},
      {"closed record", [](CtcFile& f) { closeCtcFile(f); }},
      {"block table short", [](CtcFile& f) { f.NrOfBlocks = 1; }},
      {"float64 with samples", [](CtcFile& f) { f.DataType = 2; }},
      {"ordering 7", [](CtcFile& f) { f.SampleOrdering = 7; }},
  };
  for (const Case& c : cases) {
    CtcFile f;
    ASSERT_EQ(openCtcFile(f, ctctest::fixturePath("table_o1_d3.ctc"), 0), 1);
    // Each case spoils a freshly opened copy, so only one inconsistency is tested at a time.
    c.spoil(f);
    EXPECT_EQ(saveCtcFile(f, out), 0) << c.what;
    // A refused save must not leave even a partial output file.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
}

TEST(CtcClose, IsHarmlessTwiceAndAfterAFailedOpen) {
  TempFolder dir;
  CtcFile f;
  // Closing after a failed open must still report success.
  EXPECT_EQ(openCtcFile(f, dir.path("missing.ctc"), 1), 0);
  EXPECT_EQ(closeCtcFile(f), 1);
  ASSERT_EQ(openCtcFile(f, dir.copyFixture("table_o3_d4.ctc"), 1), 1);
  EXPECT_EQ(closeCtcFile(f), 1);
  EXPECT_EQ(closeCtcFile(f), 1);
  EXPECT_TRUE(noSamples(f));
  // Close drops samples and tables but leaves header counts. A block read must then return 0
  // rather than reach into freed storage.
  EXPECT_EQ(f.NrOfChannels, 3u); // header values stay
  float v = 0;
  EXPECT_EQ(readBlockSamples(&v, f, 0, 0, 0, 0, 1), 0u);
}

TEST(CtcPrint, FourLabelledLines) {
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, ctctest::fixturePath("compressed_int16.ctc"), 0), 1);
  ::testing::internal::CaptureStdout();
  printCtcHeader(f);
  // The labels are padded so that all four values start in the same column.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "FileVersion:           1\nCompressionType:       1\nNrOfCompressionParams: 2\n"
            "DataType:              3\n");
}

TEST(CtcRuns, ContinuousRangeChecksUse64BitArithmetic) {
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, ctctest::fixturePath("plain_interleaved.ctc"), 0), 1);
  const uint32_t ns = f.NrOfSamples;
  std::vector<float> buf(ns + 1);
  EXPECT_EQ(readChannelSamples(buf.data(), f, f.NrOfChannels, 0, 1), 0u);
  // Starting at sample 2, ns − 2 samples reach exactly the last one. One more is refused.
  EXPECT_EQ(readChannelSamples(buf.data(), f, 3, 2, ns - 2), ns - 2);
  EXPECT_EQ(readChannelSamples(buf.data(), f, 3, 2, ns - 1), 0u);
  // UINT32_MAX + 2 wraps to 1 in 32 bits, which would slip past a 32-bit bound check. The same
  // holds for 1 + UINT32_MAX in the write below.
  EXPECT_EQ(readChannelSamples(buf.data(), f, 0, UINT32_MAX, 2), 0u); // s0 + n wraps in 32 bits
  EXPECT_EQ(writeChannelSamples(buf.data(), f, 0, 1, UINT32_MAX), 0u);
  // Interleaved with 4 channels: sample 10 of channel 2 is element 42.
  float v = 0;
  // Interleaved element index is s·channels + ch = 10·4 + 2 = 42, at byte 32 + 42·4 = 200 of the
  // file.
  ASSERT_EQ(readChannelSamples(&v, f, 2, 10, 1), 1u);
  std::vector<unsigned char> bytes = readBytes(ctctest::fixturePath("plain_interleaved.ctc"));
  float stored;
  std::memcpy(&stored, bytes.data() + 32 + 42 * 4, 4);
  EXPECT_EQ(v, stored);
}

TEST(CtcRuns, BlockRangeChecksAndOrderingRefusals) {
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, ctctest::fixturePath("table_o3_d1.ctc"), 0), 1);
  // Block 0: pre 1, post 2, two epochs; block 1: pre 0, post 2, epochs 0 (one epoch).
  float v[3] = {};
  // Block 0 has pre 1 and post 2, so r0 runs from −1 to 1. Three samples from −1 fit; starting at
  // −2, or running 3 samples from 0, does not.
  EXPECT_EQ(readBlockSamples(v, f, 0, 0, 0, -1, 3), 3u);
  EXPECT_EQ(readBlockSamples(v, f, 0, 0, 0, -2, 1), 0u);
  EXPECT_EQ(readBlockSamples(v, f, 0, 0, 0, 0, 3), 0u);
  EXPECT_EQ(readBlockSamples(v, f, 0, 1, 0, 0, 2), 2u);
  EXPECT_EQ(readBlockSamples(v, f, 0, 2, 0, 0, 1), 0u);
  // Block 1 records 0 epochs yet accepts epoch 0, as one epoch. Epoch 1 is refused.
  EXPECT_EQ(readBlockSamples(v, f, 1, 0, 2, 0, 2), 2u);
  EXPECT_EQ(readBlockSamples(v, f, 1, 1, 2, 0, 1), 0u);
  EXPECT_EQ(readBlockSamples(v, f, 2, 0, 0, 0, 1), 0u);
  EXPECT_EQ(readBlockSamples(v, f, 0, 0, 0, INT32_MIN, 1), 0u);
  // The extreme values of r0 must be refused.
  EXPECT_EQ(readBlockSamples(v, f, 0, 0, 0, INT32_MAX, 1), 0u);
  ::testing::internal::CaptureStderr();
  // Continuous reads are refused for this fixture's block ordering.
  EXPECT_EQ(readChannelSamples(v, f, 0, 0, 1), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unsupported SampleOrdering for this function.\n");

  CtcFile withBlocks, without;
  ASSERT_EQ(openCtcFile(withBlocks, ctctest::fixturePath("interleaved_with_blocks.ctc"), 0), 1);
  ASSERT_EQ(openCtcFile(without, ctctest::fixturePath("table_o1_d1.ctc"), 0), 1);
  ::testing::internal::CaptureStderr();
  // Block reads are refused both for a record whose continuous ordering carries blocks and for one
  // without blocks.
  EXPECT_EQ(readBlockSamples(v, withBlocks, 0, 0, 0, 0, 1), 0u);
  EXPECT_EQ(readBlockSamples(v, without, 0, 0, 0, 0, 1), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unsupported SampleOrdering for this function.\n");
}

// A record of one channel of the given type with offset o and gain g, held in memory.
CtcFile oneChannel(uint32_t dataType, float offset, float gain, uint32_t ns) {
  CtcFile f;
  f.DataType = dataType;
  f.SampleOrdering = 1;
  f.NrOfChannels = 1;
  f.NrOfSamples = ns;
  f.ChannelOffsets = {offset};
  f.ChannelGains = {gain};
  if (dataType == 3)
    f.Int16Samples.assign(ns, 0);
  if (dataType == 4)
    f.Int8Samples.assign(ns, 0);
  if (dataType == 5)
    f.FloatSamples.assign(ns, 0.0f);
  return f;
}

TEST(CtcConversion, ScaledAndIntegerValuesFollowOffsetAndGain) {
  CtcFile scaled = oneChannel(5, 1.5f, 2.0f, 1);
  scaled.FloatSamples[0] = 3.0f;
  float v = 0;
  ASSERT_EQ(readChannelSamples(&v, scaled, 0, 0, 1), 1u);
  // Physical value is offset + gain·stored: 1.5 + 2·3 = 7.5. The write below inverts this, (7.5 −
  // 1.5)/2 = 3.
  EXPECT_EQ(v, 7.5f);
  const float x = 7.5f;
  ASSERT_EQ(writeChannelSamples(&x, scaled, 0, 0, 1), 1u);
  EXPECT_EQ(scaled.FloatSamples[0], 3.0f);

  CtcFile int16 = oneChannel(3, 0.0f, 0.5f, 1);
  const float y = -3.9f;
  ASSERT_EQ(writeChannelSamples(&y, int16, 0, 0, 1), 1u);
  // −3.9 / 0.5 = −7.8, truncated toward zero to −7.
  EXPECT_EQ(int16.Int16Samples[0], -7); // trunc(-7.8)
}

TEST(CtcConversion, IntegerStoresClampAndMapNaNToZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, offset, gain;
    int16_t int16;
    int8_t int8;
  } cases[] = {
      {40000.0f, 0.0f, 1.0f, 32767, 127},
      {-40000.0f, 0.0f, 1.0f, -32768, -128},
      {32767.9f, 0.0f, 1.0f, 32767, 127},
      {-32768.5f, 0.0f, 1.0f, -32768, -128},
      {200.0f, 0.0f, 2.0f, 100, 100},
      {-129.0f, 0.0f, 1.0f, -129, -128},
      {nan, 0.0f, 1.0f, 0, 0},
      {inf, 0.0f, 1.0f, 32767, 127},
      {-inf, 0.0f, 1.0f, -32768, -128},
      {1.0f, 0.0f, 0.0f, 32767, 127},
      {0.0f, 0.0f, 0.0f, 0, 0},
      {3e9f, 0.0f, 1.0f, 32767, 127},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toStoredInt16(c.x, c.offset, c.gain), c.int16) << c.x << " / " << c.gain;
    EXPECT_EQ(toStoredInt8(c.x, c.offset, c.gain), c.int8) << c.x << " / " << c.gain;
  }
  // The same clamping through a disk-backed run.
  TempFolder dir;
  std::string path = dir.path("i16.ctc");
  Header h;
  // A one-channel int16 header: after the float 1.0 come offset 0 and gain 1, a zero word, then 6
  // bytes for three 2-byte samples.
  h.u32(1).u32(0).u32(3).u32(1).u32(1).u32(3).f32(1.0f).f32(0.0f).f32(1.0f).u32(0).pad(6);
  writeBytes(path, h.bytes);
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, path, 1), 1);
  const float values[3] = {1e6f, nan, -1e6f};
  ASSERT_EQ(writeChannelSamples(values, f, 0, 0, 3), 3u);
  closeCtcFile(f);
  std::vector<unsigned char> bytes = readBytes(path);
  // Little-endian results: 1e6 clamps to 32767 (ff 7f), NaN becomes 0 and −1e6 clamps to −32768
  // (00 80).
  EXPECT_EQ(std::vector<unsigned char>(bytes.end() - 6, bytes.end()),
            (std::vector<unsigned char>{0xff, 0x7f, 0x00, 0x00, 0x00, 0x80}));
}

TEST(CtcConversion, ScaledWritesNeverChangeTheCallersBuffer) {
  TempFolder dir;
  for (uint32_t mode : {0u, 1u}) {
    CtcFile f;
    ASSERT_EQ(openCtcFile(f, dir.copyFixture("table_o1_d5.ctc"), mode), 1);
    std::vector<float> values = {1.25f, -8.0f, 1000.5f, 0.0f, 3.0f};
    const std::vector<float> copy = values;
    ASSERT_EQ(writeChannelSamples(values.data(), f, 1, 0, 5), 5u);
    // The write scales on its own, leaving the caller's values untouched in both modes, and
    // reading back returns the same values.
    EXPECT_EQ(values, copy) << (mode ? "disk-backed" : "in memory");
    std::vector<float> back(5);
    ASSERT_EQ(readChannelSamples(back.data(), f, 1, 0, 5), 5u);
    EXPECT_EQ(back, copy);
  }
}

TEST(CtcRuns, DiskFailuresAreReportedNotPassedOffAsDone) {
  TempFolder dir;
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, dir.copyFixture("table_o2_d1.ctc"), 1), 1);
  // Another party shortens the file under the record: the transfer fails and says so.
  ASSERT_EQ(::truncate(f.Path.c_str(), 40), 0);
  std::vector<float> v(5, 9.0f);
  EXPECT_EQ(readChannelSamples(v.data(), f, 2, 0, 5), 0u);
  // The buffer starts at 9 so that the zeros prove the failed read overwrote it.
  EXPECT_EQ(v, std::vector<float>(5, 0.0f)); // a failed read delivers zeros
}

} // namespace
