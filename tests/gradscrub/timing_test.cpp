// MR sequence timing found from the gradient bursts of synthetic channels made by numpy at a known
// timing with onsets between samples; degenerate channels end with a reason, and the gate that
// every later use of the timing passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "plugins/gradscrub/timing.h"
#include "tests/gradscrub/burst_channel.h"
#include "tests/support/case_file.h"

namespace {

using gradscrub::SequenceTiming;
using gradscrubtest::BurstChannel;

gradscrub::TimingInput inputOf(const BurstChannel& ch) {
  return {ch.y.data(), static_cast<int64_t>(ch.y.size()), ch.spline(), ch.fs, ch.fftExponent};
}

// The true onset of every slice (gaps) or volume (continuous), seconds.
std::vector<double> trueTriggers(const BurstChannel& ch, bool perSlice) {
  std::vector<double> t;
  for (int v = 0; v < ch.volumes; ++v)
    for (int s = 0; s < (perSlice ? ch.slices : 1); ++s)
      t.push_back(ch.t0 + v * ch.tr + s * ch.sliceDuration);
  return t;
}

std::string joined(const std::vector<std::string>& log) {
  std::string s;
  for (const auto& line : log)
    s += line + "\n";
  return s;
}

struct Detection {
  bool found;
  SequenceTiming timing;
  std::vector<std::string> log;
};

Detection detect(const BurstChannel& ch) {
  Detection d{false, {}, {}};
  d.found = gradscrub::detectSequenceTiming(inputOf(ch), d.timing, d.log);
  return d;
}

TEST(SequenceTiming, FindsSlicesVolumesAndDurationsWithVolumeGaps) {
  const BurstChannel ch = gradscrubtest::burstChannel("gap");
  const auto [found, timing, log] = detect(ch);
  ASSERT_TRUE(found) << joined(log);
  EXPECT_FALSE(timing.continuous);
  EXPECT_EQ(timing.volumeCount, ch.volumes);
  EXPECT_EQ(timing.slicesPerVolume, ch.slices);
  EXPECT_NEAR(timing.sliceDuration, ch.sliceDuration, 1e-6);
  EXPECT_NEAR(timing.volumeDuration, ch.tr, 1e-6);
  EXPECT_EQ(timing.alignRange, 4);
  const std::vector<double> triggers = gradscrub::gradientTriggerTimes(timing);
  const std::vector<double> truth = trueTriggers(ch, true);
  ASSERT_EQ(triggers.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i)
    EXPECT_NEAR(triggers[i] * ch.fs, truth[i] * ch.fs, 2.0) << "trigger " << i;
  EXPECT_EQ(log.front(), "Automatic detection of MR sequence parameters");
  EXPECT_NE(std::find(log.begin(), log.end(), "Number of slices per volume: 6"), log.end()) << joined(log);
}

TEST(SequenceTiming, FindsVolumesOfContinuousAcquisitionFromTheLongerIntervals) {
  const BurstChannel ch = gradscrubtest::burstChannel("continuous");
  const auto [found, timing, log] = detect(ch);
  ASSERT_TRUE(found) << joined(log);
  EXPECT_TRUE(timing.continuous);
  EXPECT_NE(std::find(log.begin(), log.end(), "No volumes gaps in this data set (continuous acquisition)"),
            log.end());
  EXPECT_EQ(timing.slicesPerVolume, ch.slices);
  EXPECT_EQ(timing.volumeCount, ch.volumes);
  EXPECT_NEAR(timing.sliceDuration, ch.sliceDuration, 1e-6);
  EXPECT_NEAR(timing.volumeDuration, ch.tr, 1e-6);
  // One trigger per volume, off the true volume onsets by one constant.
  const std::vector<double> triggers = gradscrub::gradientTriggerTimes(timing);
  const std::vector<double> truth = trueTriggers(ch, false);
  ASSERT_EQ(triggers.size(), truth.size());
  const double offset = triggers[0] - truth[0];
  for (std::size_t i = 0; i < truth.size(); ++i)
    EXPECT_NEAR((triggers[i] - truth[i] - offset) * ch.fs, 0.0, 2.0) << "trigger " << i;
}

// Bursts aligned against a numpy replay: inside the channel, at its end (the last burst's period
// cut W samples before the end, the shifted windows passing the last sample), at its start (shifts
// reaching before the first sample) and with nothing to compare.
TEST(SequenceTiming, AlignsBurstsAsTheNumpyReplayDoesUpToTheChannelsEnds) {
  int cases = 0;
  for (const testsupport::Case& c : testsupport::CaseFile("alignment_cases.txt").cases()) {
    SCOPED_TRACE(c.header.at(0));
    BurstChannel ch;
    ch.y = c.at("y");
    ch.fit();
    gradscrub::QuietRuns runs;
    for (const double s : c.at("starts"))
      runs.start.push_back(static_cast<int32_t>(s));
    for (const double n : c.at("lengths"))
      runs.length.push_back(static_cast<int32_t>(n));
    const auto w = static_cast<int>(c.at("w").at(0));
    const std::vector<double>& pairs = c.at("pairs");
    for (std::size_t i = 0; i + 2 < pairs.size(); i += 3) {
      const auto a = static_cast<int64_t>(pairs[i]), b = static_cast<int64_t>(pairs[i + 1]);
      EXPECT_NEAR(gradscrub::alignSegment(inputOf(ch), runs, w, a, b), pairs[i + 2], 1e-9) << a << " " << b;
    }
    ++cases;
  }
  EXPECT_EQ(cases, 5);
}

// Channels the detection must turn down with a reason: no crash, no endless loop.
TEST(SequenceTiming, RefusesChannelsWithoutAUsableSequence) {
  const BurstChannel gap = gradscrubtest::burstChannel("gap");
  std::mt19937 random(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  struct Row {
    const char* what;
    std::vector<double> y;
  };
  std::vector<Row> rows;
  rows.push_back({"flat", std::vector<double>(4000, 0.0)});
  std::vector<double> noise(6000);
  for (double& v : noise)
    v = normal(random);
  rows.push_back({"noise", noise});
  // Two volumes' worth of bursts: too few runs to count slices and volumes from.
  rows.push_back({"two bursts", std::vector<double>(gap.y.begin(), gap.y.begin() + 600)});
  // One volume only: no volume duration, so nothing can place the slices.
  rows.push_back({"one volume", std::vector<double>(gap.y.begin(), gap.y.begin() + 1200)});
  std::vector<double> burstsOnly(gap.y);
  for (std::size_t k = 2000; k < burstsOnly.size(); ++k)
    burstsOnly[k] = 0.0;
  rows.push_back({"bursts then zeros", burstsOnly});
  // Ends inside a burst a few samples after its onset, where the alignment meets the channel's end.
  const auto cut = static_cast<std::ptrdiff_t>((gap.t0 + 7 * gap.tr + 4 * gap.sliceDuration) * gap.fs) + 3;
  rows.push_back({"cut inside a burst", std::vector<double>(gap.y.begin(), gap.y.begin() + cut)});
  for (Row& row : rows) {
    BurstChannel ch;
    ch.y = row.y;
    ch.fs = 2000.0;
    ch.fit();
    const auto [found, timing, log] = detect(ch);
    std::string why;
    if (found)
      EXPECT_TRUE(gradscrub::timingUsable(timing, why)) << row.what << ": " << why;
    else
      EXPECT_FALSE(log.back().empty()) << row.what;
    // Part of the sequence may still be found in these two.
    if (std::string(row.what) != "bursts then zeros" && std::string(row.what) != "cut inside a burst") {
      EXPECT_FALSE(found) << row.what << "\n" << joined(log);
    }
  }
}

TEST(SequenceTiming, GateTurnsDownEveryTimingTheTemplatesCannotUse) {
  const auto timing = [](int v, int n, double sd, double tr, bool continuous) {
    return gradscrubtest::timingOf(v, n, sd, tr, 0.0, continuous);
  };
  struct Row {
    const char* what;
    SequenceTiming t;
    bool usable;
  };
  const double nan = std::nan("");
  const Row rows[] = {
      {"gaps", timing(8, 6, 0.05, 0.44, false), true},
      {"continuous", timing(8, 6, 0.05, 0.3, true), true},
      {"no volume", timing(0, 6, 0.05, 0.44, false), false},
      {"three slices", timing(8, 3, 0.05, 0.44, false), false},
      {"slice duration 0", timing(8, 6, 0.0, 0.44, false), false},
      {"slice duration nan", timing(8, 6, nan, 0.44, false), false},
      {"TR 0 with two volumes", timing(2, 6, 0.05, 0.0, true), false},
      {"TR inf", timing(8, 6, 0.05, INFINITY, false), false},
      {"one volume with gaps", timing(1, 6, 0.05, 0.0, false), false},
      {"one volume continuous", timing(1, 6, 0.05, 0.0, true), true},
      {"TR shorter than its slices", timing(8, 6, 0.05, 0.29, false), false},
      {"first trigger nan", gradscrubtest::timingOf(8, 6, 0.05, 0.44, nan, false), false},
  };
  for (const Row& row : rows) {
    std::string why;
    EXPECT_EQ(gradscrub::timingUsable(row.t, why), row.usable) << row.what;
    EXPECT_EQ(why.empty(), row.usable) << row.what;
  }
}

TEST(SequenceTiming, TriggersRunSliceBySliceWithinEachVolume) {
  SequenceTiming t = gradscrubtest::timingOf(2, 3, 0.1, 0.5, 0.25);
  const std::vector<double> expected = {0.25, 0.35, 0.45, 0.75, 0.85, 0.95};
  const std::vector<double> found = gradscrub::gradientTriggerTimes(t);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(found[i], expected[i], 1e-12);
  t.continuous = true;
  EXPECT_EQ(gradscrub::gradientTriggerTimes(t).size(), 2u);
}

} // namespace
