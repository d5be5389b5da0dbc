// The channel cache of Interleaved disk-backed records: runs and the file they leave behind match
// the in-memory record (itself held to the independent index model), whatever the budget, and no
// cached change is lost or passed off as written.
#include "formats/ctc/runcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "formats/ctc/channelruns.h"
#include "formats/ctc/ctcfile.h"
#include "tests/formats/ctc/ctc_test_support.h"

namespace {

using namespace ctc;
using ctctest::readBytes;
using ctctest::TempFolder;

uint32_t widthOf(uint32_t dataType) {
  return dataType == 3 ? 2 : dataType == 4 ? 1 : 4;
}

// An Interleaved recording of random stored values, with dyadic offsets and gains where the type
// has them.
void writeRecording(const std::string& path, uint32_t dataType, uint32_t nch, uint32_t ns, uint32_t seed) {
  std::mt19937 rng(seed);
  CtcFile f;
  f.DataType = dataType;
  f.SampleOrdering = 2;
  f.NrOfChannels = nch;
  f.NrOfSamples = ns;
  f.SamplingFrequency = 5000.0f;
  const std::size_t count = std::size_t(nch) * ns;
  if (dataType > 2) {
    for (uint32_t c = 0; c < nch; ++c) {
      f.ChannelOffsets.push_back(0.25f * static_cast<float>(c));
      f.ChannelGains.push_back(c % 2 ? 0.5f : 2.0f);
    }
  }
  std::uniform_real_distribution<float> value(-300.0f, 300.0f);
  if (dataType == 3) {
    for (std::size_t i = 0; i < count; ++i)
      f.Int16Samples.push_back(static_cast<int16_t>(rng()));
  } else if (dataType == 4) {
    for (std::size_t i = 0; i < count; ++i)
      f.Int8Samples.push_back(static_cast<int8_t>(rng()));
  } else {
    for (std::size_t i = 0; i < count; ++i)
      f.FloatSamples.push_back(value(rng));
  }
  ASSERT_EQ(saveCtcFile(f, path), 1);
}

struct Shape {
  uint32_t channels, samples;
};

// Several 256 KiB windows for every type, groups wide enough for the register blocks, and one
// channel alone.
constexpr Shape kShapes[] = {{19, 24000}, {1, 70001}};
constexpr uint32_t kDataTypes[] = {1, 3, 4, 5};
// Budgets in whole channels: 0 turns the cache off, 19 holds every channel of either shape.
constexpr uint64_t kBudgetChannels[] = {0, 1, 9, 19};

class BudgetGuard {
public:
  BudgetGuard() : saved_(channelRunCacheBudget()) {}
  ~BudgetGuard() { setChannelRunCacheBudget(saved_); }

private:
  uint64_t saved_;
};

// Random reads and writes of random runs (some across several windows, some whole channels,
// some channel sweeps as the artifact removal makes them) on a disk-backed and an in-memory
// record of the same file. Every read must agree bit for bit, and at the end the closed disk file
// must equal the saved in-memory record byte for byte.
TEST(ChannelRunCache, RunsAndFileMatchTheInMemoryRecordAtEveryBudget) {
  BudgetGuard guard;
  for (const Shape& shape : kShapes) {
    for (uint32_t dataType : kDataTypes) {
      for (uint64_t budgetChannels : kBudgetChannels) {
        SCOPED_TRACE("channels " + std::to_string(shape.channels) + " type " + std::to_string(dataType) +
                     " budget " + std::to_string(budgetChannels));
        setChannelRunCacheBudget(budgetChannels * shape.samples * widthOf(dataType));
        TempFolder dir;
        const std::string source = dir.path("source.ctc");
        writeRecording(source, dataType, shape.channels, shape.samples, 11 * dataType + shape.channels);
        const std::string working = dir.path("working.ctc");
        std::filesystem::copy_file(source, working);

        CtcFile disk, memory;
        ASSERT_EQ(openCtcFile(disk, working, 1), 1);
        ASSERT_EQ(openCtcFile(memory, source, 0), 1);
        std::mt19937 rng(budgetChannels + 100 * dataType);
        std::uniform_real_distribution<float> value(-400.0f, 400.0f);
        std::vector<float> a(shape.samples), b(shape.samples);
        auto run = [&](uint32_t ch, uint32_t s0, uint32_t n, bool write) {
          if (write) {
            for (uint32_t i = 0; i < n; ++i)
              a[i] = value(rng);
            ASSERT_EQ(writeChannelSamples(a.data(), disk, ch, s0, n), n);
            ASSERT_EQ(writeChannelSamples(a.data(), memory, ch, s0, n), n);
            return;
          }
          ASSERT_EQ(readChannelSamples(a.data(), disk, ch, s0, n), n);
          ASSERT_EQ(readChannelSamples(b.data(), memory, ch, s0, n), n);
          ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(float)), 0)
              << "ch " << ch << " s0 " << s0 << " n " << n;
        };
        for (int op = 0; op < 150; ++op) {
          uint32_t ch = rng() % shape.channels;
          uint32_t kind = rng() % 8;
          uint32_t n = kind == 0 ? shape.samples : 1 + rng() % (kind < 4 ? 15000 : 300);
          uint32_t s0 = n == shape.samples ? 0 : rng() % (shape.samples - n + 1);
          run(ch, s0, n, rng() % 2 == 0);
          if (HasFatalFailure())
            return;
        }
        for (uint32_t ch = 0; ch < shape.channels; ++ch) {
          for (uint32_t s0 = 5; s0 + 9000 <= shape.samples; s0 += 11000) {
            run(ch, s0, 9000, false);
            run(ch, s0, 9000, true);
            if (HasFatalFailure())
              return;
          }
        }
        const std::string saved = dir.path("saved.ctc");
        ASSERT_EQ(saveCtcFile(memory, saved), 1);
        ASSERT_EQ(closeCtcFile(disk), 1);
        closeCtcFile(memory);
        EXPECT_EQ(readBytes(working), readBytes(saved));
      }
    }
  }
}

// Writes a marker run into channel 2 and returns the file's bytes as they should then be.
std::vector<unsigned char> withMarker(std::vector<unsigned char> bytes, uint32_t nch, uint64_t dataStart,
                                      uint32_t s0, uint32_t n, float marker) {
  for (uint32_t i = 0; i < n; ++i)
    std::memcpy(&bytes[dataStart + (uint64_t(s0 + i) * nch + 2) * 4], &marker, 4);
  return bytes;
}

constexpr uint32_t kNch = 4;
constexpr uint32_t kNs = 50000;
constexpr uint64_t kDataStart = 32;

// A small Float32 recording to work on, and its bytes as written.
class CachedRecord : public ::testing::Test {
protected:
  void SetUp() override {
    writeRecording(working, 1, kNch, kNs, 5);
    original = readBytes(working);
  }
  TempFolder dir;
  const std::string working = dir.path("working.ctc");
  std::vector<unsigned char> original;
};

TEST_F(CachedRecord, SaveCarriesCachedChangesAndTheRecordMovesToTheSavedFile) {
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, working, 1), 1);
  std::vector<float> first(300, 1.5f), second(200, -2.5f);
  ASSERT_EQ(writeChannelSamples(first.data(), f, 2, 1000, 300), 300u);
  const std::string saved = dir.path("saved.ctc");
  ASSERT_EQ(saveCtcFile(f, saved), 1);
  const std::vector<unsigned char> afterFirst = withMarker(original, kNch, kDataStart, 1000, 300, 1.5f);
  EXPECT_EQ(readBytes(saved), afterFirst);

  // Later changes go to the saved file only.
  ASSERT_EQ(writeChannelSamples(second.data(), f, 2, 40000, 200), 200u);
  ASSERT_EQ(closeCtcFile(f), 1);
  EXPECT_EQ(readBytes(saved), withMarker(afterFirst, kNch, kDataStart, 40000, 200, -2.5f));
  EXPECT_EQ(readBytes(working), afterFirst);
}

TEST_F(CachedRecord, ARecordDroppedWithoutCloseStillWritesItsChanges) {
  {
    CtcFile f;
    ASSERT_EQ(openCtcFile(f, working, 1), 1);
    std::vector<float> v(500, 7.0f);
    ASSERT_EQ(writeChannelSamples(v.data(), f, 2, 123, 500), 500u);
  }
  EXPECT_EQ(readBytes(working), withMarker(original, kNch, kDataStart, 123, 500, 7.0f));
}

// A cached change that can no longer reach the file must not end in a reported success.
TEST_F(CachedRecord, ChangesThatCannotBeWrittenFailCloseAndSave) {
  std::vector<float> v(100, 3.0f);
  {
    CtcFile f;
    ASSERT_EQ(openCtcFile(f, working, 1), 1);
    ASSERT_EQ(writeChannelSamples(v.data(), f, 1, 0, 100), 100u);
    f.DiskSamples->Stream->failed = true; // as after a failed transfer
    EXPECT_EQ(closeCtcFile(f), 0);
  }
  {
    CtcFile f;
    ASSERT_EQ(openCtcFile(f, working, 1), 1);
    ASSERT_EQ(writeChannelSamples(v.data(), f, 1, 0, 100), 100u);
    f.DiskSamples->Stream->failed = true;
    const std::string saved = dir.path("saved.ctc");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(saveCtcFile(f, saved), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Writing the CTC file failed."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(saved));
  }
}

// Reaching a channel of another group puts the held group's changes into the file first.
TEST_F(CachedRecord, AGroupSwitchWritesBackBeforeItLoads) {
  BudgetGuard guard;
  setChannelRunCacheBudget(uint64_t(2) * kNs * 4); // groups {0, 1} and {2, 3}
  CtcFile f;
  ASSERT_EQ(openCtcFile(f, working, 1), 1);
  std::vector<float> v(kNs, 9.0f);
  ASSERT_EQ(writeChannelSamples(v.data(), f, 2, 0, kNs), kNs);
  EXPECT_EQ(readBytes(working), original); // still cached
  ASSERT_EQ(readChannelSamples(v.data(), f, 0, 0, 10), 10u);
  EXPECT_EQ(readBytes(working), withMarker(original, kNch, kDataStart, 0, kNs, 9.0f));
  ASSERT_EQ(closeCtcFile(f), 1);
}

} // namespace
