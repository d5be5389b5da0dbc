// Gradient template subtraction on the numpy-made in-scanner channel: the timing the detection
// finds, then templates volume-wise and slice-wise, scored against the EEG kept aside as the truth
// (artifact reduction after a 1 Hz high-pass from the first trigger on); a channel that is exactly
// periodic vanishes, with and without gaps between volumes; unusable timings leave it alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plugins/gradscrub/filters.h"
#include "plugins/gradscrub/gradient.h"
#include "tests/gradscrub/burst_channel.h"

namespace {

using gradscrub::SequenceTiming;
using gradscrubtest::BurstChannel;

double rms(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t k = from; k < to; ++k)
    sum += x[k] * x[k];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double decibels(double ratio) {
  return 10.0 * std::log10(ratio);
}

void highPass1Hz(std::vector<double>& x, double fs) {
  int n = 0;
  while ((int64_t{1} << n) < static_cast<int64_t>(x.size()) + 10)
    ++n;
  std::vector<double> buffer(std::size_t{1} << n, 0.0);
  std::copy(x.begin(), x.end(), buffer.begin());
  gradscrub::clearFilterStages();
  gradscrub::addFilterStage(gradscrub::FilterKind::HighPass, 2.0 / fs, 3.0);
  std::vector<float> gain;
  ASSERT_TRUE(gradscrub::buildFilterGain(n, gain));
  ASSERT_TRUE(gradscrub::applyFftFilter(buffer.data(), n, static_cast<int64_t>(x.size()), gain));
  std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(x.size()), x.begin());
}

// Every slice onset, also when the timing names only volume onsets.
std::vector<double> trueOnsets(SequenceTiming timing) {
  timing.continuous = false;
  return gradscrub::gradientTriggerTimes(timing);
}

gradscrub::GradientInput inputOf(BurstChannel& ch, int window, bool volumeWise) {
  return {ch.y.data(), static_cast<int64_t>(ch.y.size()), ch.spline(), ch.fs, window, volumeWise};
}

TEST(GradientTemplates, RemoveTheArtifactAndKeepTheEegVolumeWiseAndSliceWise) {
  for (const bool volumeWise : {true, false}) {
    SCOPED_TRACE(volumeWise ? "volume-wise" : "slice-wise");
    BurstChannel ch = gradscrubtest::burstChannel("gap");
    const std::vector<double> eeg = gradscrubtest::readFloat32("bursts_gap_eeg.f32", ch.y.size());
    std::vector<double> artifact(ch.y.size());
    for (std::size_t k = 0; k < ch.y.size(); ++k)
      artifact[k] = ch.y[k] - eeg[k];
    SequenceTiming timing;
    std::vector<std::string> log;
    ASSERT_TRUE(gradscrub::detectSequenceTiming(
        {ch.y.data(), static_cast<int64_t>(ch.y.size()), ch.spline(), ch.fs, ch.fftExponent}, timing, log));
    std::vector<double> estimate;
    ASSERT_TRUE(gradscrub::subtractGradientTemplates(inputOf(ch, 1, volumeWise), timing, estimate));

    std::vector<double> residual(ch.y.size());
    for (std::size_t k = 0; k < ch.y.size(); ++k)
      residual[k] = ch.y[k] - eeg[k];
    highPass1Hz(residual, ch.fs);
    highPass1Hz(artifact, ch.fs);
    const auto from = static_cast<std::size_t>(std::ceil(ch.t0 * ch.fs));
    const std::size_t to = ch.y.size();
    const double reduction = 2.0 * decibels(rms(artifact, from, to) / rms(residual, from, to));
    EXPECT_GE(reduction, 35.0);

    // What is left beside the EEG is mostly the neighbours' EEG inside the templates; a window of
    // 1 s over a recording of 3.6 s averages only a few volumes.
    EXPECT_LT(rms(residual, from, to), 0.5 * rms(eeg, from, to));
  }
}

// A channel of the same burst at every slice, sub-sample onsets included, and nothing else. Without
// a gap the stretch after a volume's last slice meets the next volume's first slice, and no sample
// may lose two templates.
TEST(GradientTemplates, ExactlyPeriodicArtifactVanishesWhereStretchesHaveNeighbours) {
  const double fs = 1000.0;
  for (const double tr : {0.3117, 5 * 0.0403}) {
    const SequenceTiming timing = gradscrubtest::timingOf(10, 5, 0.0403, tr, 0.0521, tr < 0.3);
    for (const bool volumeWise : {true, false}) {
      SCOPED_TRACE(std::string(volumeWise ? "volume-wise" : "slice-wise") +
                   (timing.continuous ? ", no gaps" : ""));
      BurstChannel ch;
      ch.fs = fs;
      ch.y.assign(static_cast<std::size_t>(fs * 3.3), 0.0);
      const double pi = std::acos(-1.0);
      for (const double onset : trueOnsets(timing))
        for (std::size_t k = 0; k < ch.y.size(); ++k) {
          const double tau = static_cast<double>(k) / fs - onset;
          if (tau >= 0.0 && tau < 0.03)
            ch.y[k] += std::sin(pi * tau / 0.03) * std::sin(2.0 * pi * 70.0 * tau);
        }
      const std::vector<double> before = ch.y;
      ch.fit();
      std::vector<double> estimate;
      ASSERT_TRUE(gradscrub::subtractGradientTemplates(inputOf(ch, 1, volumeWise), timing, estimate));
      // Every volume has neighbours; the last one's trailing stretch is left out.
      const auto from = static_cast<std::size_t>(timing.firstTriggerTime * fs);
      const auto to = static_cast<std::size_t>((timing.firstTriggerTime + 9.5 * tr) * fs);
      EXPECT_LT(rms(ch.y, from, to), 0.01 * rms(before, from, to));
    }
  }
}

TEST(GradientTemplates, UnusableTimingOrWindowLeavesTheChannelAlone) {
  BurstChannel ch = gradscrubtest::burstChannel("gap");
  const std::vector<double> before = ch.y;
  const SequenceTiming usable = gradscrubtest::timingOf(8, 6, 0.05, 0.44, 0.12);
  const SequenceTiming noTr = gradscrubtest::timingOf(8, 6, 0.05, 0.0, 0.12);
  const SequenceTiming oneVolume = gradscrubtest::timingOf(1, 6, 0.05, 0.0, 0.12);
  std::vector<double> estimate;
  EXPECT_FALSE(gradscrub::subtractGradientTemplates(inputOf(ch, 1, true), noTr, estimate));
  EXPECT_FALSE(gradscrub::subtractGradientTemplates(inputOf(ch, 1, false), oneVolume, estimate));
  EXPECT_FALSE(gradscrub::subtractGradientTemplates(inputOf(ch, 0, true), usable, estimate));
  EXPECT_EQ(ch.y, before);
}

// Volume-wise with three volumes only volume 1 may serve, and volume 1 itself stays as it is.
TEST(GradientTemplates, ThreeVolumesVolumeWiseLeaveTheMiddleVolumeUncorrected) {
  BurstChannel ch = gradscrubtest::burstChannel("gap");
  const std::vector<double> before = ch.y;
  const SequenceTiming timing = gradscrubtest::timingOf(3, 6, 0.05, 0.44, ch.t0);
  std::vector<double> estimate;
  ASSERT_TRUE(gradscrub::subtractGradientTemplates(inputOf(ch, 1, true), timing, estimate));
  const auto middle = static_cast<std::size_t>((ch.t0 + 0.44) * ch.fs) + 100;
  EXPECT_EQ(estimate[middle], 0.0);
  EXPECT_EQ(ch.y[middle], before[middle]);
  EXPECT_NE(estimate[middle - static_cast<std::size_t>(0.44 * ch.fs)], 0.0);
}

} // namespace
