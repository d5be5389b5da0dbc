// The optimal-basis-set removal on disk-backed recordings: against a numpy replay of the fixtures,
// on the edge cases of its segments and epochs, on an artifact of known rank, and its refusals.
#include <gtest/gtest.h>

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

class RemovalReplay : public ::testing::TestWithParam<RemovalCase> {
protected:
  hostsim::ScopedTempWorkDir dir_;
};

// Cleaned samples within 1e-4 of the segment's peak of numpy's replay; every other byte unchanged.
TEST_P(RemovalReplay, MatchesTheNumpyReplayAndLeavesEverythingElse) {
  const RemovalCase& c = GetParam();
  const std::string path = dir_.path() + "/copy.ctc";
  std::filesystem::copy_file(c.input(), path);
  RecordingListener listener;
  const auto outcome =
      removeFrom(path, settingsOf(c.triggers, c.preSamples, c.postSamples, c.k, c.p), listener);
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.failedReads + outcome.failedWrites, 0);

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
        ASSERT_EQ(cleaned[ch][s], input[ch][s]) << "sample " << s << " outside every epoch changed";
      }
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
