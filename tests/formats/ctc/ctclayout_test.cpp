// Agreement with the independent writer: every layout case opens, reads and saves byte for byte,
// in memory and disk-backed, and channel runs follow the independent index model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/ctc/channelruns.h"
#include "formats/ctc/ctcfile.h"
#include "tests/formats/ctc/ctc_test_support.h"

namespace {

using namespace ctc;
using ctctest::CtcCase;
using ctctest::ExpectedSample;
using ctctest::readBytes;
using ctctest::TempFolder;

// Open modes passed to openCtcFile: 0 keeps samples in the in-memory arrays, and 1 leaves them on
// disk behind DiskSamples, as expectPlacement checks.
constexpr uint32_t kModes[] = {0, 1};

const char* modeName(uint32_t mode) {
  return mode == 1 ? "disk-backed" : "in memory";
}

// A run of one channel: a whole continuous channel, or one whole epoch of a block.
struct RunRef {
  // Selects the block calls, which use b and e, or the continuous-channel calls, which ignore b
  // and e.
  bool block;
  uint32_t b, e, ch;
  // Signed for the block calls; the continuous calls receive it cast to uint32_t.
  int32_t start;
  // Sample count of the run; runsOf adds one for each expected sample it appends.
  uint32_t n;
};

// Returns the count the library reports; callers treat anything other than r.n as a failed
// transfer.
uint32_t readRun(float* dst, CtcFile& f, const RunRef& r) {
  return r.block ? readBlockSamples(dst, f, r.b, r.e, r.ch, r.start, r.n)
                 : readChannelSamples(dst, f, r.ch, static_cast<uint32_t>(r.start), r.n);
}

uint32_t writeRun(const float* src, CtcFile& f, const RunRef& r) {
  return r.block ? writeBlockSamples(src, f, r.b, r.e, r.ch, r.start, r.n)
                 : writeChannelSamples(src, f, r.ch, static_cast<uint32_t>(r.start), r.n);
}

// Every run of the case with the independent writer's samples of it, in run order.
std::vector<std::pair<RunRef, std::vector<ExpectedSample>>> runsOf(const CtcCase& c) {
  std::vector<std::pair<RunRef, std::vector<ExpectedSample>>> runs;
  // Consecutive expected samples join the current run while the channel stays the same and, for
  // block-ordered cases, the block and epoch too. For example ch0 s0, ch0 s1, ch1 s0 gives {ch0,
  // start 0, n 2} and {ch1, start 0, n 1}. The run starts at its first sample, and later samples
  // are taken to follow at start + 1, start + 2, since expectRunsMatch compares element i with
  // start + i.
  for (const ExpectedSample& s : c.expected) {
    bool same = !runs.empty() && runs.back().first.ch == s.channel &&
                (!c.blockOrdered() || (runs.back().first.b == s.block && runs.back().first.e == s.epoch));
    if (!same) {
      RunRef r{c.blockOrdered(), s.block, s.epoch, s.channel, static_cast<int32_t>(s.sample), 0};
      runs.push_back({r, {}});
    }
    runs.back().first.n++;
    runs.back().second.push_back(s);
  }
  return runs;
}

// Bytes per stored sample: 2 for data type 3, 1 for type 4, otherwise 4. Used as the disk element
// size and for byte offsets into the fixtures.
uint32_t storedWidth(uint32_t dataType) {
  return dataType == 3 ? 2 : dataType == 4 ? 1 : 4;
}

void expectHeader(const CtcFile& f, const CtcCase& c) {
  EXPECT_EQ(f.FileVersion, c.version);
  EXPECT_EQ(f.CompressionType, c.compression);
  EXPECT_EQ(f.NrOfCompressionParams, c.nrOfCompressionParams);
  EXPECT_EQ(f.DataType, c.dataType);
  EXPECT_EQ(f.SampleOrdering, c.ordering);
  EXPECT_EQ(f.NrOfChannels, c.channels);
  EXPECT_EQ(f.NrOfSamples, c.samples);
  // Floats are compared through their bit patterns, so values such as negative zero must match
  // exactly rather than merely compare equal.
  EXPECT_EQ(ctctest::bitsOf(f.SamplingFrequency), c.frequencyBits);
  EXPECT_EQ(f.NrOfBlocks, c.blocks);
  std::vector<uint32_t> bits;
  for (float p : f.CompressionParams)
    bits.push_back(ctctest::bitsOf(p));
  EXPECT_EQ(bits, c.cparams);
  bits.clear();
  for (float p : f.ChannelOffsets)
    bits.push_back(ctctest::bitsOf(p));
  EXPECT_EQ(bits, c.offsets);
  bits.clear();
  for (float p : f.ChannelGains)
    bits.push_back(ctctest::bitsOf(p));
  EXPECT_EQ(bits, c.gains);
  // ASSERT rather than EXPECT, because the loop below indexes the record's block vectors up to the
  // case's table size.
  ASSERT_EQ(f.BlockStart.size(), c.blockTable.size());
  for (std::size_t b = 0; b < c.blockTable.size(); ++b) {
    EXPECT_EQ(f.NrOfEpochs[b], c.blockTable[b].epochs);
    EXPECT_EQ(f.NrOfPreTriggerSamples[b], c.blockTable[b].pre);
    EXPECT_EQ(f.NrOfPostTriggerSamples[b], c.blockTable[b].post);
    EXPECT_EQ(f.BlockStart[b], c.blockTable[b].start);
  }
}

// Where the samples were placed: data start and count on disk, array size in memory.
void expectPlacement(const CtcFile& f, const CtcCase& c, uint32_t mode) {
  // Disk-backed: the element count at BaseOffset must match the fixture, and none of the in-memory
  // arrays may hold a copy.
  if (mode == 1) {
    ASSERT_NE(f.DiskSamples, nullptr);
    EXPECT_EQ(f.DiskSamples->BaseOffset, c.dataStart);
    EXPECT_EQ(f.DiskSamples->NrOfElements, c.sampleCount);
    EXPECT_EQ(f.DiskSamples->ElementSize, storedWidth(c.dataType));
    EXPECT_TRUE(f.FloatSamples.empty() && f.Int16Samples.empty() && f.Int8Samples.empty());
  } else {
    EXPECT_EQ(f.DiskSamples, nullptr);
    // In memory, only the array that matches the data type is checked: Int16 for type 3, Int8 for
    // type 4, float otherwise.
    std::size_t held = c.dataType == 3   ? f.Int16Samples.size()
                       : c.dataType == 4 ? f.Int8Samples.size()
                                         : f.FloatSamples.size();
    EXPECT_EQ(held, c.sampleCount);
  }
}

void expectRunsMatch(CtcFile& f, const CtcCase& c, const char* mode) {
  for (const auto& [run, samples] : runsOf(c)) {
    // Prefilled with -1 so that an element the read leaves untouched shows up as a mismatch.
    std::vector<float> got(run.n, -1.0f);
    ASSERT_EQ(readRun(got.data(), f, run), run.n) << c.name << " " << mode << " channel " << run.ch;
    for (uint32_t i = 0; i < run.n; ++i) {
      // Exact agreement (bit for bit): both sides round once per single-precision operation.
      EXPECT_EQ(ctctest::bitsOf(got[i]), samples[i].bits)
          << c.name << " " << mode << " ch " << run.ch << " block " << run.b << " epoch " << run.e
          << " sample " << samples[i].sample << " element " << samples[i].index << ": got " << got[i]
          << " want " << ctctest::floatFromBits(samples[i].bits);
    }
    // Single-sample runs reach the same elements one at a time.
    for (uint32_t i = 0; i < run.n; ++i) {
      RunRef one = run;
      // Offset i of a one-sample run must reach the same element as position i of the whole run.
      // This checks the index arithmetic at every offset, not only at the run's start.
      one.start = run.start + static_cast<int32_t>(i);
      one.n = 1;
      float v = -1.0f;
      ASSERT_EQ(readRun(&v, f, one), 1u);
      EXPECT_EQ(ctctest::bitsOf(v), samples[i].bits) << c.name << " " << mode << " single sample " << i;
    }
  }
}

bool isTableCase(const CtcCase& c) {
  // rfind from position 0 can only match at the start, so this is a prefix test for names
  // beginning "table_".
  return c.name.rfind("table_", 0) == 0;
}

TEST(CtcLayout, EveryCaseOpensAsTheIndependentWriterLaidItOut) {
  for (const CtcCase& c : ctctest::loadCtcCases()) {
    // These cases carry no samples to lay out, so they are left out here.
    if (c.kind == "nosamples")
      continue;
    for (uint32_t mode : kModes) {
      TempFolder dir;
      std::string path = dir.copyFixture(c.name);
      CtcFile f;
      ASSERT_EQ(openCtcFile(f, path, mode), 1) << c.name << " " << modeName(mode);
      expectHeader(f, c);
      expectPlacement(f, c, mode);
      EXPECT_EQ(f.Path, path);
      // Version-0 cases are checked for header and placement only; their samples are not read.
      if (c.kind != "version0")
        expectRunsMatch(f, c, modeName(mode));
      closeCtcFile(f);
      // After closing, the working copy must still equal the fixture, so opening and reading in
      // either mode must leave the file untouched.
      EXPECT_EQ(readBytes(path), readBytes(ctctest::fixturePath(c.name))) << "reading changed " << c.name;
    }
  }
}

// The ordering x data type x mode table: every sample of every run by the independent index model.
TEST(CtcRuns, TableOfOrderingDataTypeAndModeFollowsTheIndexModel) {
  int combinations = 0;
  for (const CtcCase& c : ctctest::loadCtcCases()) {
    if (!isTableCase(c))
      continue;
    for (uint32_t mode : kModes) {
      TempFolder dir;
      CtcFile f;
      ASSERT_EQ(openCtcFile(f, dir.copyFixture(c.name), mode), 1) << c.name;
      SCOPED_TRACE(c.name + " " + modeName(mode));
      expectRunsMatch(f, c, modeName(mode));
      closeCtcFile(f);
      ++combinations;
    }
  }
  // The 2 is the length of kModes. The fixed total makes a missing or renamed table fixture fail
  // instead of quietly shrinking the loop.
  EXPECT_EQ(combinations, 6 * 4 * 2);
}

// A marker written through one channel's runs must land on exactly the model's elements.
TEST(CtcRuns, WritesLandOnTheIndexModelsElementsOnly) {
  for (const CtcCase& c : ctctest::loadCtcCases()) {
    if (!isTableCase(c))
      continue;
    for (uint32_t mode : kModes) {
      TempFolder dir;
      std::string path = dir.copyFixture(c.name);
      std::string saved = dir.path("saved.ctc");
      // Gains and offsets are indexed by this channel, so table cases with non-empty lists need at
      // least two entries.
      const uint32_t ch = 1;
      CtcFile f;
      ASSERT_EQ(openCtcFile(f, path, mode), 1);
      // 7 stored: physical gain * 7 + offset is exact for the fixtures' dyadic gains and offsets.
      float gain = c.gains.empty() ? 1.0f : ctctest::floatFromBits(c.gains[ch]);
      float offset = c.offsets.empty() ? 0.0f : ctctest::floatFromBits(c.offsets[ch]);
      std::vector<uint64_t> touched;
      for (const auto& [run, samples] : runsOf(c)) {
        if (run.ch != ch)
          continue;
        // The marker is the physical value whose stored form is 7, so the conversion in the write
        // path has to produce exactly 7.
        std::vector<float> marker(run.n, gain * 7.0f + offset);
        ASSERT_EQ(writeRun(marker.data(), f, run), run.n);
        for (const ExpectedSample& s : samples)
          touched.push_back(s.index);
      }
      // In memory, writes reach a file only through saveCtcFile, so the saved copy is compared.
      // Disk-backed writes go straight into the working copy at path.
      if (mode == 0) {
        ASSERT_EQ(saveCtcFile(f, saved), 1);
      }
      closeCtcFile(f);
      std::vector<unsigned char> before = readBytes(ctctest::fixturePath(c.name));
      std::vector<unsigned char> after = readBytes(mode == 0 ? saved : path);
      ASSERT_EQ(after.size(), before.size());
      const uint32_t w = storedWidth(c.dataType);
      std::vector<unsigned char> seven(w, 0);
      // The expected bytes are the fixture with each touched element replaced by 7 in stored form:
      // the float bit pattern for types 1 and 5, otherwise 7 in the low byte followed by zeros.
      // For example, type 3 with w = 2 puts the bytes 7, 0 at dataStart + 2k.
      if (c.dataType == 1 || c.dataType == 5) {
        uint32_t bits = ctctest::bitsOf(7.0f);
        std::memcpy(seven.data(), &bits, 4);
      } else {
        seven[0] = 7;
      }
      for (uint64_t k : touched) {
        std::copy(seven.begin(), seven.end(),
                  before.begin() + static_cast<std::ptrdiff_t>(c.dataStart + k * w));
      }
      // The whole file is compared, so any byte outside the touched elements, header included,
      // must be unchanged.
      EXPECT_EQ(after, before) << c.name << " " << modeName(mode);
    }
  }
}

TEST(CtcLayout, SavedFilesEqualTheIndependentWriterByteForByte) {
  for (const CtcCase& c : ctctest::loadCtcCases()) {
    if (c.kind != "roundtrip")
      continue;
    for (uint32_t mode : kModes) {
      TempFolder dir;
      std::string source = dir.copyFixture(c.name);
      std::string target = dir.path("saved.ctc");
      CtcFile f;
      ASSERT_EQ(openCtcFile(f, source, mode), 1);
      ASSERT_EQ(saveCtcFile(f, target), 1) << c.name << " " << modeName(mode);
      closeCtcFile(f);
      EXPECT_EQ(readBytes(target), readBytes(ctctest::fixturePath(c.name)))
          << c.name << " " << modeName(mode);
      // Saving to another path must not alter the file the record was opened from.
      EXPECT_EQ(readBytes(source), readBytes(ctctest::fixturePath(c.name)));
    }
  }
}

// A record filled by the caller (no file behind it) writes the same bytes as the independent writer.
TEST(CtcLayout, RecordBuiltByTheCallerSavesTheIndependentBytes) {
  for (const CtcCase& c : ctctest::loadCtcCases()) {
    if (c.kind != "roundtrip")
      continue;
    CtcFile f;
    // Only the fields below are set; the compression fields keep the defaults of a fresh CtcFile.
    f.FileVersion = c.version;
    f.DataType = c.dataType;
    f.SampleOrdering = c.ordering;
    f.NrOfChannels = c.channels;
    f.NrOfSamples = c.samples;
    f.SamplingFrequency = ctctest::floatFromBits(c.frequencyBits);
    for (uint32_t b : c.offsets)
      f.ChannelOffsets.push_back(ctctest::floatFromBits(b));
    for (uint32_t b : c.gains)
      f.ChannelGains.push_back(ctctest::floatFromBits(b));
    f.NrOfBlocks = c.blocks;
    for (const auto& b : c.blockTable) {
      f.NrOfEpochs.push_back(b.epochs);
      f.NrOfPreTriggerSamples.push_back(b.pre);
      f.NrOfPostTriggerSamples.push_back(b.post);
      f.BlockStart.push_back(b.start);
    }
    // The array for the data type is sized and zeroed before the runs are written into it.
    if (c.dataType == 3)
      f.Int16Samples.assign(c.sampleCount, 0);
    if (c.dataType == 4)
      f.Int8Samples.assign(c.sampleCount, 0);
    if (c.dataType == 1 || c.dataType == 5)
      f.FloatSamples.assign(c.sampleCount, 0.0f);
    for (const auto& [run, samples] : runsOf(c)) {
      std::vector<float> values;
      for (const ExpectedSample& s : samples)
        values.push_back(ctctest::floatFromBits(s.bits));
      // The values are physical, so the save has to reproduce the fixture's stored values from
      // them through the channel gains and offsets.
      ASSERT_EQ(writeRun(values.data(), f, run), run.n) << c.name;
    }
    TempFolder dir;
    ASSERT_EQ(saveCtcFile(f, dir.path("built.ctc")), 1) << c.name;
    EXPECT_EQ(readBytes(dir.path("built.ctc")), readBytes(ctctest::fixturePath(c.name))) << c.name;
  }
}

TEST(CtcLayout, DiskBackedSaveMovesTheRecordAndLeavesTheSourceAlone) {
  TempFolder dir;
  std::string source = dir.copyFixture("table_o2_d3.ctc");
  std::string target = dir.path("moved.ctc");
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, source, 1), 1);
  ASSERT_EQ(saveCtcFile(f, target), 1);
  EXPECT_EQ(f.Path, source); // the record keeps the name it was opened under
  // 51.5 is compared with == after the target is reopened, so it must come back exactly.
  const float v = 1.5f + 0.5f * 100.0f;
  // Written after the save: the source is later checked unchanged and the target holds the value,
  // so this write must go to the target.
  ASSERT_EQ(writeChannelSamples(&v, f, 0, 2, 1), 1u);
  closeCtcFile(f);
  EXPECT_EQ(readBytes(source), readBytes(ctctest::fixturePath("table_o2_d3.ctc")));
  CtcFile g;
  ASSERT_EQ(openCtcFile(g, target, 0), 1);
  float back = 0;
  ASSERT_EQ(readChannelSamples(&back, g, 0, 2, 1), 1u);
  EXPECT_EQ(back, v);
}

TEST(CtcLayout, FarSamplesOfASparseFilePast4GiBAgreeWithTheIndependentLayout) {
  // The case file holds lines tagged sparse, far and end. The far and end lines act on the file
  // made by the latest sparse line.
  std::ifstream in(ctctest::fixturePath("sparse_cases.txt"));
  std::string line;
  TempFolder dir;
  std::string path;
  CtcFile f;
  int checked = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "sparse") {
      std::string name, hex;
      uint64_t total;
      ls >> name >> total >> hex;
      path = dir.path(name + ".ctc");
      // Only the header bytes are written, and truncate then extends the file past 4 GiB without
      // writing the rest. The ASSERT_GT confirms the size needs offsets beyond 32 bits.
      ctctest::writeBytes(path, ctctest::fromHex(hex));
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(total)), 0) << "sparse file " << total;
      ASSERT_GT(total, uint64_t(4) << 30);
    } else if (tag == "far") {
      uint32_t ch, s;
      uint64_t offset;
      std::string oldHex, newHex;
      uint32_t oldBits, newBits;
      ls >> ch >> s >> offset >> oldHex >> oldBits >> newHex >> newBits;
      std::vector<unsigned char> oldBytes = ctctest::fromHex(oldHex);
      {
        FileHandle h;
        ASSERT_TRUE(h.openReadWrite(path));
        // Plants the old stored bytes of sample s at its byte offset, giving the read below a
        // known value far into the file.
        ASSERT_TRUE(h.writeAt(offset, oldBytes.data(), oldBytes.size()));
      }
      ASSERT_EQ(openCtcFile(f, path, 1), 1);
      float v = 0;
      ASSERT_EQ(readChannelSamples(&v, f, ch, s, 1), 1u);
      EXPECT_EQ(ctctest::bitsOf(v), oldBits) << path << " ch " << ch << " s " << s;
      float nv = ctctest::floatFromBits(newBits);
      // After the new value is written, the raw bytes at the same offset are read back, which
      // confirms the write landed at the independently computed position.
      ASSERT_EQ(writeChannelSamples(&nv, f, ch, s, 1), 1u);
      closeCtcFile(f);
      std::vector<unsigned char> expect = ctctest::fromHex(newHex), got(expect.size());
      FileHandle h;
      ASSERT_TRUE(h.openRead(path));
      ASSERT_TRUE(h.readAt(offset, got.data(), got.size()));
      EXPECT_EQ(got, expect) << "byte offset " << offset;
      ++checked;
    } else if (tag == "end") {
      // The last run of a far channel reaches its final sample in one transfer.
      ASSERT_EQ(openCtcFile(f, path, 1), 1);
      std::vector<float> tail(3);
      // The last three samples of channel 63 read in full. Starting one later would need one
      // sample past the end, and the whole read is refused with 0 rather than cut short.
      EXPECT_EQ(readChannelSamples(tail.data(), f, 63, f.NrOfSamples - 3, 3), 3u);
      EXPECT_EQ(readChannelSamples(tail.data(), f, 63, f.NrOfSamples - 2, 3), 0u);
      closeCtcFile(f);
      // Removes this large sparse file before the next line of the case file.
      std::filesystem::remove(path);
    }
  }
  // A short or unreadable case file would otherwise pass with fewer far checks.
  EXPECT_EQ(checked, 27);
}

} // namespace
