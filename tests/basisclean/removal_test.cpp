// The optimal-basis-set removal on disk-backed recordings: against a numpy replay of the fixtures,
// on the edge cases of its segments and epochs, on an artifact of known rank, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "hostsim/runner/loader.h"
#include "plugins/basisclean/demo/synthetic.h"
#include "tests/basisclean/support.h"
#include "tests/support/compare.h"

namespace {

using basisclean::RemovalSettings;
using basiscleantest::RecordingListener;
using basiscleantest::RemovalCase;

constexpr uint32_t kDiskBacked = static_cast<uint32_t>(ctc::CtcAccessMode::DiskBacked);

void writeFloatRecording(const std::string& path, const std::vector<std::vector<float>>& channels, float fs,
                         unsigned ordering) {
  ASSERT_TRUE(basisclean_demo::saveFloatRecording(path, channels, fs, ordering)) << path;
}

// Runs the removal on the recording at path (disk-backed) and closes it.
basisclean::RemovalOutcome removeFrom(const std::string& path, const RemovalSettings& settings,
                                      RecordingListener& listener) {
  ctc::CtcFile file;
  EXPECT_EQ(ctc::openCtcFile(file, path, kDiskBacked), 1) << path;
  const basisclean::RemovalOutcome outcome =
      basisclean::removeArtifactTemplates(file, settings, &basiscleantest::cblasProduct, listener);
  EXPECT_EQ(ctc::closeCtcFile(file), 1);
  return outcome;
}

RemovalSettings settingsOf(const std::vector<int>& triggers, int pre, int post, int k, int p) {
  RemovalSettings s;
  s.triggerSamples = triggers.data();
  s.trialCount = static_cast<int>(triggers.size());
  s.preSamples = pre;
  s.postSamples = post;
  s.artifactsPerSegment = k;
  s.componentCount = p;
  return s;
}

std::vector<std::vector<float>> noise(std::mt19937& rng, int channels, int samples, float sd) {
  std::normal_distribution<float> normal(0.0f, sd);
  std::vector<std::vector<float>> data(static_cast<std::size_t>(channels), std::vector<float>(samples));
  for (auto& channel : data)
    for (float& v : channel)
      v = normal(rng);
  return data;
}

bool logged(const RecordingListener& listener, const std::string& line) {
  return std::find(listener.lines.begin(), listener.lines.end(), line) != listener.lines.end();
}

class RemovalReplay : public ::testing::TestWithParam<RemovalCase> {
protected:
  hostsim::ScopedTempWorkDir dir_;
};

// Cleaned samples within 1e-4 of the segment's peak of numpy's replay; every other byte unchanged.
// Epochs holding a non-finite sample are left out of their segment's basis and left as they are
// (the replay does the same), and counted in the log per channel.
TEST_P(RemovalReplay, MatchesTheNumpyReplayAndLeavesEverythingElse) {
  const RemovalCase& c = GetParam();
  const std::string path = dir_.path() + "/copy.ctc";
  std::filesystem::copy_file(c.input(), path);
  RecordingListener listener;
  const auto outcome =
      removeFrom(path, settingsOf(c.triggers, c.preSamples, c.postSamples, c.k, c.p), listener);
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.failedReads + outcome.failedWrites, 0);
  long nonFinite = 0;
  for (std::size_t ch = 0; ch < c.nonFinite.size(); ++ch) {
    nonFinite += c.nonFinite[ch];
    const std::string line = "// Tracelane> Channel " + std::to_string(ch + 1) + ": " +
                             std::to_string(c.nonFinite[ch]) +
                             " epochs hold non-finite samples; they are left out of the basis and unchanged.";
    EXPECT_EQ(logged(listener, line), c.nonFinite[ch] > 0) << line;
  }
  EXPECT_EQ(outcome.nonFiniteEpochs, nonFinite);
  EXPECT_EQ(outcome.unchangedEpochs, 0);

  const auto input = basiscleantest::readChannels(c.input());
  const auto expected = basiscleantest::readChannels(c.expected());
  const auto cleaned = basiscleantest::readChannels(path);
  ASSERT_EQ(cleaned.size(), expected.size());
  const auto mask = basiscleantest::epochMask(c.triggers, c.preSamples, c.postSamples,
                                              static_cast<uint32_t>(input[0].size()));
  for (std::size_t ch = 0; ch < cleaned.size(); ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    EXPECT_ALL_CLOSE(cleaned[ch], expected[ch], testsupport::absolute(c.tolerance[ch]));
    for (std::size_t s = 0; s < mask.size(); ++s) {
      if (!mask[s]) {
        ASSERT_EQ(basiscleantest::bitsOf(cleaned[ch][s]), basiscleantest::bitsOf(input[ch][s]))
            << "sample " << s << " outside every epoch changed";
      }
      ASSERT_TRUE(std::isfinite(cleaned[ch][s]) || !std::isfinite(input[ch][s])) << "sample " << s;
    }
  }
  const auto before = basiscleantest::fileBytes(c.input());
  const auto after = basiscleantest::fileBytes(path);
  ASSERT_EQ(after.size(), before.size());
  const std::size_t header = c.dataType > 2 ? 32 + 8 * cleaned.size() : 32;
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + header, after.begin())) << "header changed";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RemovalReplay, ::testing::ValuesIn(basiscleantest::removalCases()),
                         [](const auto& info) { return info.param.name; });

class Removal : public ::testing::Test {
protected:
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  hostsim::ScopedTempWorkDir dir_;
};

TEST_F(Removal, LogsTheSegmentsOfEveryChannel) {
  std::mt19937 rng(1);
  const auto data = noise(rng, 2, 3200, 1.0f);
  writeFloatRecording(file("r.ctc"), data, 1000.0f, 2);
  std::vector<int> triggers;
  for (int t = 0; t < 150; ++t)
    triggers.push_back(10 + 20 * t);
  RecordingListener listener;
  const auto outcome = removeFrom(file("r.ctc"), settingsOf(triggers, 2, 7, 100, 3), listener);
  EXPECT_TRUE(outcome.completed);
  const std::vector<std::string> expected = {
      "// Tracelane> Resulting number of segments: 2",
      "",
      "",
      "// Tracelane>>>>>> Processing segment 1/2 of channel 1 / 2  ...",
      "// Tracelane>>>>>> Processing segment 2/2 of channel 1 / 2  ...",
      "",
      "",
      "// Tracelane>>>>>> Processing segment 1/2 of channel 2 / 2  ...",
      "// Tracelane>>>>>> Processing segment 2/2 of channel 2 / 2  ..."};
  EXPECT_EQ(listener.lines, expected);
  EXPECT_EQ(listener.shows, 1);
  EXPECT_EQ(listener.stops, 0) << "the removal leaves the busy cursor to its shell";
  EXPECT_EQ(listener.repaints, 5);
}

TEST(RemovalCounts, SegmentsAndEpochLimits) {
  EXPECT_EQ(basisclean::segmentCount(250, 100), 3);
  EXPECT_EQ(basisclean::segmentCount(200, 100), 2);
  EXPECT_EQ(basisclean::segmentCount(100, 100), 1);
  EXPECT_FALSE(basisclean::epochInside(4, 5, 10, 100));
  EXPECT_TRUE(basisclean::epochInside(5, 5, 10, 100));
  EXPECT_TRUE(basisclean::epochInside(89, 5, 10, 100));
  EXPECT_FALSE(basisclean::epochInside(90, 5, 10, 100));
  EXPECT_FALSE(basisclean::epochInside(2147483647, 0, 10, 100)) << "no overflow past the last sample";
}

// With P = K every written epoch is its own fit: it ends constant at its own mean. Epochs outside
// the recording stay as they were, one ending on the last sample is cleaned, and where two epochs
// overlap the later trial's values win, computed from samples read before any write.
TEST_F(Removal, FullBasisLeavesEachEpochAtItsMeanAndTheLaterOverlapWins) {
  std::mt19937 rng(2);
  const auto data = noise(rng, 1, 200, 1.0f);
  writeFloatRecording(file("r.ctc"), data, 1000.0f, 1);
  const std::vector<int> triggers = {3, 40, 50, 120, 185, 186};
  RecordingListener listener;
  EXPECT_TRUE(removeFrom(file("r.ctc"), settingsOf(triggers, 5, 14, 6, 6), listener).completed);
  const auto out = basiscleantest::readChannels(file("r.ctc"))[0];
  auto mean = [&](int trigger) {
    float sum = 0.0f;
    for (int s = trigger - 5; s <= trigger + 14; ++s)
      sum += data[0][static_cast<std::size_t>(s)];
    return sum / 20.0f;
  };
  auto expectRange = [&](int first, int last, float value) {
    for (int s = first; s <= last; ++s)
      EXPECT_NEAR(out[static_cast<std::size_t>(s)], value, 1e-4) << "sample " << s;
  };
  expectRange(35, 44, mean(40));
  expectRange(45, 64, mean(50));
  expectRange(115, 134, mean(120));
  expectRange(180, 199, mean(185));
  for (int s : {0, 10, 17, 34, 65, 114, 135, 179})
    EXPECT_EQ(out[static_cast<std::size_t>(s)], data[0][static_cast<std::size_t>(s)]) << "sample " << s;
}

// An artifact of rank 2 (zero mean over the epoch) on noise, removed with P = 3: its power inside
// the epochs, measured as the recording minus the clean recording, drops by more than 40 dB.
TEST_F(Removal, ArtifactOfRankAtMostPDropsByMoreThanFortyDecibels) {
  std::mt19937 rng(3);
  const int pre = 20;
  const int post = 79;
  const int length = pre + 1 + post;
  const auto clean = noise(rng, 2, 20000, 0.5f);
  std::vector<int> triggers;
  std::uniform_int_distribution<int> jitter(-20, 20);
  for (int t = 100; t + post < 20000; t += 150)
    triggers.push_back(t + jitter(rng));
  std::vector<float> shape1(length);
  std::vector<float> shape2(length);
  for (int i = 0; i < length; ++i) {
    shape1[i] = std::sin(6.2831853f * i / length);
    shape2[i] = std::cos(2 * 6.2831853f * i / length);
  }
  auto withArtifact = clean;
  std::normal_distribution<float> weight(1.0f, 0.5f);
  for (auto& channel : withArtifact) {
    for (int t : triggers) {
      const float w1 = 50.0f * weight(rng);
      const float w2 = -30.0f * weight(rng);
      for (int i = 0; i < length; ++i)
        channel[static_cast<std::size_t>(t - pre + i)] += w1 * shape1[i] + w2 * shape2[i];
    }
  }
  writeFloatRecording(file("r.ctc"), withArtifact, 1000.0f, 2);
  RecordingListener listener;
  ASSERT_TRUE(removeFrom(file("r.ctc"), settingsOf(triggers, pre, post, 30, 3), listener).completed);
  const auto out = basiscleantest::readChannels(file("r.ctc"));
  const auto mask = basiscleantest::epochMask(triggers, pre, post, 20000);
  double before = 0.0;
  double after = 0.0;
  for (std::size_t ch = 0; ch < out.size(); ++ch) {
    for (std::size_t s = 0; s < mask.size(); ++s) {
      if (!mask[s])
        continue;
      before += std::pow(static_cast<double>(withArtifact[ch][s]) - clean[ch][s], 2);
      after += std::pow(static_cast<double>(out[ch][s]) - clean[ch][s], 2);
    }
  }
  EXPECT_GT(10.0 * std::log10(before / after), 40.0) << "before " << before << " after " << after;
}

// Finite samples so large that an epoch's mean, or its segment's covariance, overflows single
// precision: the epochs that cannot be corrected are left as they are, counted and logged, and no
// finite sample becomes non-finite.
TEST_F(Removal, FiniteSamplesNeverBecomeNonFinite) {
  struct Row {
    const char* name;
    float first, second; // the values of the large epoch's samples, alternating
    int leftAlone;       // epochs left as they are: the large one, or its whole segment
  };
  const Row rows[] = {{"a mean beyond float", 3.0e38f, 3.0e38f, 1},
                      {"a covariance beyond float", 1.0e20f, -1.0e20f, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::mt19937 rng(5);
    auto data = noise(rng, 1, 400, 1.0f);
    const std::vector<int> triggers = {20, 60, 100, 140, 180, 220, 260, 300, 340, 380};
    for (int s = 140 - 5; s <= 140 + 14; ++s)
      data[0][static_cast<std::size_t>(s)] = s % 2 == 0 ? row.first : row.second;
    writeFloatRecording(file("r.ctc"), data, 1000.0f, 1);
    RecordingListener listener;
    const auto outcome = removeFrom(file("r.ctc"), settingsOf(triggers, 5, 14, 5, 2), listener);
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.unchangedEpochs, row.leftAlone);
    EXPECT_TRUE(logged(listener, "// Tracelane> Channel 1: " + std::to_string(row.leftAlone) +
                                     " epochs are left unchanged; their correction is not "
                                     "finite."));
    const auto out = basiscleantest::readChannels(file("r.ctc"))[0];
    for (std::size_t s = 0; s < out.size(); ++s)
      ASSERT_TRUE(std::isfinite(out[s])) << "sample " << s;
    // The segment of the large epoch (trials 0 to 4) keeps it; the other segment is cleaned.
    for (int s = 135; s <= 154; ++s)
      EXPECT_EQ(out[static_cast<std::size_t>(s)], data[0][static_cast<std::size_t>(s)]) << "sample " << s;
    EXPECT_NE(out[300], data[0][300]);
  }
}

// Reads and writes that fail (as the library's transfers fail: a read delivers zeros) leave their
// epochs as they were in the copy and are counted; the rest is cleaned as without them.
TEST_F(Removal, FailedTransfersLeaveTheirEpochsAsTheyWere) {
  const RemovalCase c = basiscleantest::removalCases().front();
  std::filesystem::copy_file(c.input(), file("r.ctc"));
  static int failedRead = 0;
  static int failedWrite = 0;
  static uint32_t failFirst = 0;
  static uint32_t failSecond = 0;
  failFirst = static_cast<uint32_t>(c.triggers[20] - c.preSamples);
  failSecond = static_cast<uint32_t>(c.triggers[5] - c.preSamples);
  RemovalSettings settings = settingsOf(c.triggers, c.preSamples, c.postSamples, c.k, c.p);
  settings.readRun = [](float* dst, ctc::CtcFile& f, uint32_t ch, uint32_t s0, uint32_t n) -> uint32_t {
    if (ch == 1 && s0 == failFirst) {
      ++failedRead;
      std::fill(dst, dst + n, 0.0f);
      return 0;
    }
    return ctc::readChannelSamples(dst, f, ch, s0, n);
  };
  settings.writeRun = [](const float* src, ctc::CtcFile& f, uint32_t ch, uint32_t s0,
                         uint32_t n) -> uint32_t {
    if (ch == 2 && s0 == failSecond) {
      ++failedWrite;
      return 0;
    }
    return ctc::writeChannelSamples(src, f, ch, s0, n);
  };
  RecordingListener listener;
  const auto outcome = removeFrom(file("r.ctc"), settings, listener);
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.failedReads, 1);
  EXPECT_EQ(outcome.failedWrites, 1);
  EXPECT_EQ(failedRead, 1);
  EXPECT_EQ(failedWrite, 1);

  const auto input = basiscleantest::readChannels(c.input());
  const auto expected = basiscleantest::readChannels(c.expected());
  const auto output = basiscleantest::readChannels(file("r.ctc"));
  ASSERT_EQ(output.size(), expected.size());
  // Two isolated epochs, in a middle segment and in the first one, so no other write reaches them.
  std::vector<int> rest = c.triggers;
  rest.erase(rest.begin() + 20);
  rest.erase(rest.begin() + 5);
  const std::vector<bool> others =
      basiscleantest::epochMask(rest, c.preSamples, c.postSamples, static_cast<uint32_t>(input[0].size()));
  for (const auto& [channel, first] : {std::pair<std::size_t, uint32_t>{1, failFirst}, {2, failSecond}}) {
    bool cleanedThere = false;
    for (uint32_t s = first; s <= first + static_cast<uint32_t>(c.preSamples + c.postSamples); ++s) {
      ASSERT_FALSE(others[s]) << "the failing epoch overlaps another at sample " << s;
      EXPECT_EQ(output[channel][s], input[channel][s]) << "channel " << channel << " sample " << s;
      cleanedThere = cleanedThere || expected[channel][s] != input[channel][s];
    }
    EXPECT_TRUE(cleanedThere) << "channel " << channel;
  }
  for (std::size_t s = 0; s < output[0].size(); ++s)
    ASSERT_NEAR(output[0][s], expected[0][s], c.tolerance[0]) << "sample " << s;
}

// Settings outside the removal's limits, and work arrays larger than the machine, are refused
// with a message before any sample moves.
TEST_F(Removal, RefusesSettingsOutsideItsLimitsWithNothingChanged) {
  std::mt19937 rng(4);
  writeFloatRecording(file("r.ctc"), noise(rng, 1, 400, 1.0f), 1000.0f, 1);
  const auto original = basiscleantest::fileBytes(file("r.ctc"));
  const std::vector<int> triggers(20, 100);
  const std::string limits = "The OBS settings are outside their limits.";
  struct Row {
    int pre, post, k, p;
    std::string box;
  };
  const Row rows[] = {{2, 3, 0, 1, limits},
                      {2, 3, 21, 3, limits},
                      {2, 3, 10, 0, limits},
                      {2, 3, 10, 11, limits},
                      {-1, 3, 10, 3, limits},
                      {1000000000, 1000000000, 20, 3,
                       "Not enough memory for the OBS work arrays (20 epochs of 2000000001 samples)."}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.box + " K " + std::to_string(row.k));
    RecordingListener listener;
    EXPECT_FALSE(
        removeFrom(file("r.ctc"), settingsOf(triggers, row.pre, row.post, row.k, row.p), listener).completed);
    EXPECT_EQ(listener.boxes, std::vector<std::string>{row.box});
    ASSERT_FALSE(listener.lines.empty());
    EXPECT_EQ(listener.lines.back(), "// Tracelane> " + row.box + " Exiting plugin.");
    EXPECT_EQ(basiscleantest::fileBytes(file("r.ctc")), original);
  }
}

} // namespace
