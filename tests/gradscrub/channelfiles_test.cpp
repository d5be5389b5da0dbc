// Gradscrub's own reading of source CTC headers (files written by the CTC library where it can
// write them, by hand where it refuses), the CCD it creates and carries, and the chunk files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "formats/ctc/ctcfile.h"
#include "hostsim/runner/loader.h"
#include "plugins/gradscrub/channelfiles.h"
#include "tests/gradscrub/source_files.h"

namespace {

using gradscrub::HeaderFault;

using gradscrub_test::ctcHeader;

// Each test gets its own temporary working directory.
class SourceHeader : public ::testing::Test {
protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  // write appends dataBytes zero bytes after the header, so the file holds as much sample data as
  // the case wants.
  void write(const std::string& name, std::vector<uint8_t> bytes, std::size_t dataBytes) {
    bytes.resize(bytes.size() + dataBytes, 0);
    gradscrub_test::writeBytes(path(name), bytes);
  }

  // An open failure is only recorded as a test failure; the header is still parsed from the
  // unopened file.
  HeaderFault read(const std::string& name, gradscrub::CtcSource& out) {
    gradscrub::SourceFile file;
    EXPECT_TRUE(file.open(path(name))) << name;
    return gradscrub::readCtcHeader(file, out);
  }

  hostsim::ScopedTempWorkDir dir_;
};

TEST_F(SourceHeader, LibraryWrittenFilesAreReadAtTheirDataWithTheirGains) {
  ctc::CtcFile f;
  f.DataType = 3;
  f.SampleOrdering = 1;
  f.NrOfChannels = 3;
  f.NrOfSamples = 4;
  f.SamplingFrequency = 1000.0f;
  f.ChannelOffsets = {1.0f, 2.0f, 3.0f};
  f.ChannelGains = {0.5f, 0.25f, 2.0f};
  f.Int16Samples.assign(12, 7);
  ASSERT_EQ(ctc::saveCtcFile(f, path("int16.ctc")), 1);
  gradscrub::CtcSource s;
  ASSERT_EQ(read("int16.ctc", s), HeaderFault::None);
  EXPECT_EQ(s.sampleKind, gradscrub::kInt16Samples);
  EXPECT_EQ(s.sampleSize, 2);
  EXPECT_FALSE(s.interleaved);
  EXPECT_EQ(s.channelCount, 3);
  // The 32-byte header is followed by 8 bytes per channel for the 16-bit file: 32 + 3 × 8 = 56.
  EXPECT_EQ(s.dataStart, 32u + 3 * 8);
  EXPECT_EQ(s.gains, (std::vector<double>{0.5, 0.25, 2.0}));
  EXPECT_EQ(s.offsets, (std::vector<double>{1.0, 2.0, 3.0}));

  ctc::CtcFile g;
  g.DataType = 1;
  g.SampleOrdering = 2;
  g.NrOfChannels = 2;
  g.NrOfSamples = 5;
  g.SamplingFrequency = 5000.0f;
  g.FloatSamples.assign(10, 1.5f);
  ASSERT_EQ(ctc::saveCtcFile(g, path("float.ctc")), 1);
  // The float file has no per-channel table. Its data starts right after the 32-byte header, and
  // each gain reads as 1.0.
  ASSERT_EQ(read("float.ctc", s), HeaderFault::None);
  EXPECT_TRUE(s.interleaved);
  EXPECT_EQ(s.dataStart, 32u);
  EXPECT_EQ(s.samplingRate, 5000.0);
  EXPECT_EQ(s.gains, (std::vector<double>{1.0, 1.0}));
}

// What the reader cannot read as the header says is refused, never read another way: compressed
// samples, block or unknown orderings, channel counts beyond 16 bits, 16-bit scalings that make
// samples non-finite.
TEST_F(SourceHeader, ReadsAndRefusesByItsOwnRules) {
  // Naming infinity lets it sit inside the braced offset list below.
  const float inf = INFINITY;
  const struct {
    const char* what;
    std::vector<uint8_t> header;
    std::size_t dataBytes;
    HeaderFault fault;
  } cases[] = {
      {"float64 channel-major", ctcHeader(2, 1, 2, 10, 1000), 160, HeaderFault::None},
      {"block table in a continuous ordering", ctcHeader(1, 2, 2, 10, 1000, 0, 2), 80, HeaderFault::None},
      {"32767 channels", ctcHeader(1, 1, 32767, 2, 1000), 32767 * 8, HeaderFault::None},
      {"16-bit, finite scaling", gradscrub_test::int16Source({-1e30f, 5.0f}, {0.0f, -1e33f}, 10, 1000), 0,
       HeaderFault::None},
      {"compressed interleaved samples", ctcHeader(1, 2, 2, 10, 1000, 1), 80, HeaderFault::Layout},
      {"compressed channel-major samples", ctcHeader(2, 1, 2, 10, 1000, 1), 160, HeaderFault::Layout},
      {"block ordering with blocks", ctcHeader(1, 3, 2, 10, 1000, 0, 1), 80, HeaderFault::Layout},
      {"block ordering without blocks", ctcHeader(1, 5, 2, 10, 1000), 80, HeaderFault::Layout},
      {"block ordering compressed", ctcHeader(1, 4, 2, 10, 1000, 1), 80, HeaderFault::Layout},
      {"ordering 0", ctcHeader(1, 0, 2, 10, 1000), 80, HeaderFault::Ordering},
      {"ordering 7", ctcHeader(1, 7, 2, 10, 1000), 80, HeaderFault::Ordering},
      {"8-bit samples", ctcHeader(4, 1, 2, 10, 1000), 20, HeaderFault::DataType},
      {"scaled float samples", ctcHeader(5, 1, 2, 10, 1000), 80, HeaderFault::DataType},
      {"no channels", ctcHeader(1, 1, 0, 10, 1000), 80, HeaderFault::Channels},
      {"32768 channels", ctcHeader(1, 1, 0x8000, 10, 1000), 80, HeaderFault::TooManyChannels},
      {"65537 channels", ctcHeader(1, 1, 65537, 10, 1000), 40, HeaderFault::TooManyChannels},
      {"no samples", ctcHeader(1, 1, 2, 0, 1000), 80, HeaderFault::Samples},
      {"one sample", ctcHeader(1, 1, 2, 1, 1000), 80, HeaderFault::Samples},
      {"negative sample count", ctcHeader(1, 1, 2, 0x80000000u, 1000), 80, HeaderFault::Samples},
      {"rate 499.5 Hz", ctcHeader(1, 1, 2, 10, 499.5f), 80, HeaderFault::None},
      {"rate 10 Hz", ctcHeader(1, 1, 2, 10, 10.0f), 80, HeaderFault::None},
      {"rate below 10 Hz", ctcHeader(1, 1, 2, 10, 9.99f), 80, HeaderFault::Rate},
      {"rate 0", ctcHeader(1, 1, 2, 10, 0.0f), 80, HeaderFault::Rate},
      {"rate above 1 GHz", ctcHeader(1, 1, 2, 10, 1.5e9f), 80, HeaderFault::Rate},
      {"rate infinite", ctcHeader(1, 1, 2, 10, INFINITY), 80, HeaderFault::Rate},
      {"rate not a number", ctcHeader(1, 1, 2, 10, NAN), 80, HeaderFault::Rate},
      {"16-bit gain not a number", gradscrub_test::int16Source({0, 0}, {1, NAN}, 10, 1000), 0,
       HeaderFault::Scaling},
      {"16-bit offset infinite", gradscrub_test::int16Source({-inf, 0}, {1, 1}, 10, 1000), 0,
       HeaderFault::Scaling},
      {"16-bit gain beyond float32", gradscrub_test::int16Source({0, 0}, {1, 1.1e34f}, 10, 1000), 0,
       HeaderFault::Scaling},
      {"data one byte short", ctcHeader(1, 1, 2, 10, 1000), 79, HeaderFault::ShortData},
      {"header cut", std::vector<uint8_t>(20, 1), 0, HeaderFault::Truncated},
      {"gain table cut", ctcHeader(3, 1, 1000, 10, 1000), 0, HeaderFault::Truncated},
  };
  // Every case rewrites the same file. channelCount is set to −7 first, so a refused header can be
  // shown to leave the source untouched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("case.ctc", c.header, c.dataBytes);
    gradscrub::CtcSource s;
    s.channelCount = -7;
    EXPECT_EQ(read("case.ctc", s), c.fault);
    if (c.fault != HeaderFault::None) {
      EXPECT_EQ(s.channelCount, -7) << "a refused header leaves the source as it was";
      // Every refusal must come with a non-empty message.
      EXPECT_NE(gradscrub::headerFaultMessage(c.fault), "");
    }
  }
  gradscrub::CtcSource s;
  // A block table in a continuous ordering is accepted and skipped: data starts 24 bytes past the
  // header, and the samples are still read as interleaved.
  write("blocks.ctc", ctcHeader(1, 2, 2, 10, 1000, 0, 2), 80);
  ASSERT_EQ(read("blocks.ctc", s), HeaderFault::None);
  EXPECT_EQ(s.dataStart, 32u + 24);
  EXPECT_TRUE(s.interleaved);

  // The channel whose scaling is refused is the one named.
  gradscrub::SourceFile file;
  write("gain.ctc", gradscrub_test::int16Source({0, 0, 0}, {1, 2, NAN}, 10, 1000), 0);
  ASSERT_TRUE(file.open(path("gain.ctc")));
  // The optional third argument receives the index of the first channel whose scaling fails. Here
  // the third channel's NaN gain gives 2.
  int channel = -1;
  EXPECT_EQ(gradscrub::readCtcHeader(file, s, &channel), HeaderFault::Scaling);
  EXPECT_EQ(channel, 2);
  EXPECT_EQ(gradscrub::headerFaultMessage(HeaderFault::Scaling, 2),
            "The gain or offset of channel 2 in the CTC file does not scale its samples to finite numbers.");
}

// The first record's name and rate are read straight from the record bytes at fixed offsets, so
// the byte layout is pinned as well as the accessors. The name fields take at most 255 characters:
// 255 is accepted, while 256 is refused and leaves the name empty.
TEST(Ccd, NewRecordsAndNamesFitTheirFields) {
  gradscrub::CcdState ccd = gradscrub::newCcd(2, 2500.0);
  EXPECT_EQ(ccd.recordCount(), 2);
  EXPECT_EQ(ccd.auxiliaryCount(), 0);
  ASSERT_EQ(ccd.records.size(), 2 * gradscrub::kChannelRecordSize);
  EXPECT_STREQ(reinterpret_cast<const char*>(&ccd.records[420]), "Channel_001");
  double rate;
  std::memcpy(&rate, &ccd.records[420 + 360], 8);
  EXPECT_EQ(rate, 2500.0);
  EXPECT_TRUE(ccd.setCtcName(std::string(255, 'a')));
  EXPECT_FALSE(ccd.setPrtName(std::string(256, 'a')));
  EXPECT_EQ(ccd.ctcName().size(), 255u);
  EXPECT_EQ(ccd.prtName(), "");

  // Encoding, parsing and re-encoding must give identical bytes. Input one byte short, or 583 zero
  // bytes, must be refused.
  std::vector<uint8_t> bytes = gradscrub::encodeCcd(ccd);
  gradscrub::CcdState read;
  std::string error;
  ASSERT_TRUE(gradscrub::parseCcd(bytes, read, error)) << error;
  EXPECT_EQ(gradscrub::encodeCcd(read), bytes);
  bytes.pop_back();
  EXPECT_FALSE(gradscrub::parseCcd(bytes, read, error));
  EXPECT_FALSE(gradscrub::parseCcd(std::vector<uint8_t>(583, 0), read, error));
}

// Each chunk holds one row of 4 samples for each of 2 channels, which is 8 floats. Channel 1's 10
// samples therefore spread 4 + 4 + 2 over chunks 0 to 2. Within a chunk, channel 0's row comes
// first, so chunk 2 reads 0, 0, 0, 0, 9, 10, 0, 0.
TEST(ChunkFiles, ExclusiveCreationChannelAccessAndRemoval) {
  hostsim::ScopedTempWorkDir dir;
  const std::string stem = dir.path() + "/rec";
  {
    // Four samples per row, two channels; channel 1 of 10 samples spans chunks 0 to 2.
    gradscrub::ChunkFiles chunks(stem, 4, 2);
    // The chunk index in the name is padded to two digits.
    EXPECT_EQ(chunks.name(7), stem + "Chunk07.tmp");
    const std::vector<float> zero(8, 0.0f);
    // Every chunk must exist and be zeroed before any channel is written.
    for (int j = 0; j < gradscrub::kChunkCount; ++j)
      ASSERT_TRUE(chunks.create(j, zero.data()));
    std::vector<float> transfer(10);
    for (int k = 0; k < 10; ++k)
      transfer[k] = static_cast<float>(k + 1);
    ASSERT_TRUE(chunks.writeChannel(1, 10, transfer.data()));
    std::vector<float> back(10, -1.0f);
    ASSERT_TRUE(chunks.readChannel(1, 10, back.data()));
    EXPECT_EQ(back, transfer);
    std::vector<float> whole(8);
    ASSERT_TRUE(chunks.readChunk(2, whole.data()));
    EXPECT_EQ(whole, (std::vector<float>{0, 0, 0, 0, 9, 10, 0, 0}));
    // Another run sees them held and leaves them alone.
    const gradscrub::ChunkFiles other(stem, 4, 2);
    // A second object with the same stem treats the files as another run's. It reports them as
    // held, refuses to remove them, and the file stays.
    EXPECT_TRUE(other.heldByLiveRun(5));
    EXPECT_EQ(other.removeLeftover(5), safefile::Leftover::Live);
    struct stat held {};
    EXPECT_EQ(stat(chunks.name(5).c_str(), &held), 0);
  }
  // When the first object goes out of scope, every one of its chunk files is gone.
  struct stat info {};
  for (int j = 0; j < gradscrub::kChunkCount; ++j)
    EXPECT_NE(stat((stem + (j < 10 ? "Chunk0" : "Chunk") + std::to_string(j) + ".tmp").c_str(), &info), 0);

  // A file already holding a chunk's name is neither truncated nor removed.
  const std::string taken = stem + "Chunk03.tmp";
  std::ofstream(taken) << "keep";
  {
    gradscrub::ChunkFiles chunks(stem, 4, 2);
    const std::vector<float> zero(8, 0.0f);
    for (int j = 0; j < 3; ++j)
      ASSERT_TRUE(chunks.create(j, zero.data()));
    // errno is cleared so the EEXIST check proves this create set it. Creation is exclusive and
    // leaves the existing file as it was.
    errno = 0;
    EXPECT_FALSE(chunks.create(3, zero.data()));
    EXPECT_EQ(errno, EEXIST);
  }
  // At scope end the file that create refused still holds its text, while chunk 0, which that run
  // made, is removed.
  std::ifstream in(taken);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_NE(stat((stem + "Chunk00.tmp").c_str(), &info), 0);

  // Nothing holds it: a killed run's leftover, which goes; a folder never does.
  const gradscrub::ChunkFiles next(stem, 4, 2);
  EXPECT_FALSE(next.heldByLiveRun(3));
  EXPECT_EQ(next.removeLeftover(3), safefile::Leftover::Removed);
  EXPECT_NE(stat(taken.c_str(), &info), 0);
  EXPECT_EQ(next.removeLeftover(3), safefile::Leftover::Absent);
  ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
  EXPECT_EQ(next.removeLeftover(3), safefile::Leftover::Failed);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(stat(taken.c_str(), &info), 0);
}

TEST(OutputCtc, HeaderOfFloatInterleavedSamples) {
  // The result must be exactly 32 bytes, equal byte for byte to the table.
  const std::vector<uint8_t> h = gradscrub::encodeOutputCtcHeader(2, 1000, 1000.0f);
  const uint8_t want[32] = {1, 0, 0, 0, 0,    0, 0, 0, 1, 0, 0,    0,    2, 0, 0, 0,
                            2, 0, 0, 0, 0xe8, 3, 0, 0, 0, 0, 0x7a, 0x44, 0, 0, 0, 0};
  EXPECT_EQ(h, std::vector<uint8_t>(want, want + 32));
}

} // namespace
