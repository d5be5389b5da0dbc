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

// Timings of every kind the templates meet: continuous (the stretch after a volume's last slice
// lands on the next volume's first), gaps shorter than the blend, than a slice and longer, durations
// whose sample positions fall on whole numbers, and low sampling rates.
struct TimingRow {
  const char* what;
  double fs;
  int volumes, slices;
  double sliceDuration, gap, t0; // gap = TR - slices x slice duration, seconds
};

const TimingRow kTimingRows[] = {
    {"continuous, 5 kHz", 5000.0, 12, 20, 0.06, 0.0, 0.0123457},
    {"continuous, 2048 Hz, 35 slices", 2048.0, 12, 35, 0.0571, 0.0, 0.3},
    {"TR a hair short of the slices", 2000.0, 20, 8, 0.04, -1e-7, 0.0517313},
    {"gap shorter than the blend", 2000.0, 20, 8, 0.04, 0.006, 0.0517313},
    {"gap between blend and slice", 2048.0, 9, 12, 0.0571, 0.0213, 0.0101},
    {"gap longer than a slice", 5000.0, 6, 20, 0.0873, 0.2671, 1.23457},
    {"whole-sample positions", 1000.0, 40, 5, 0.04, 0.0, 0.0},
    {"250 Hz continuous", 250.0, 14, 10, 0.1, 0.0, 0.21},
    {"100 Hz with gaps", 100.0, 8, 6, 0.25, 0.6, 0.33},
};

SequenceTiming timingOf(const TimingRow& row) {
  const double tr = row.slices * row.sliceDuration + row.gap;
  return gradscrubtest::timingOf(row.volumes, row.slices, row.sliceDuration, tr, row.t0,
                                 row.gap < row.sliceDuration);
}

int64_t channelLength(const TimingRow& row) {
  const SequenceTiming t = timingOf(row);
  return static_cast<int64_t>(
      std::ceil((t.firstTriggerTime + t.volumeCount * t.volumeDuration + 2 * t.sliceDuration) * row.fs));
}

// The template weights every sample gets: the estimate of a channel that is 1 everywhere, whose
// templates are 1 wherever they reach.
std::vector<double> templateWeights(const TimingRow& row, bool volumeWise) {
  BurstChannel ch;
  ch.fs = row.fs;
  ch.y.assign(static_cast<std::size_t>(channelLength(row)), 1.0);
  ch.fit();
  std::vector<double> estimate;
  EXPECT_TRUE(gradscrub::subtractGradientTemplates(inputOf(ch, 1, volumeWise), timingOf(row), estimate));
  return estimate;
}

// No sample loses more than one template, and wherever stretches meet (within a volume, and between
// volumes that follow without a gap of a slice) their weights make exactly one.
TEST(GradientTemplates, EverySampleWeightsItsTemplatesToOne) {
  for (const TimingRow& row : kTimingRows) {
    for (const bool volumeWise : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (volumeWise ? ", volume-wise" : ", slice-wise"));
      const std::vector<double> w = templateWeights(row, volumeWise);
      const SequenceTiming t = timingOf(row);
      const auto x = [&](int v, int s) {
        return (v * t.volumeDuration + t.firstTriggerTime + s * t.sliceDuration) * row.fs;
      };
      const auto length = static_cast<int64_t>(w.size());
      const auto expectOne = [&](double from, double to, const char* where) {
        for (auto i = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(from)));
             i <= std::min<int64_t>(length - 1, static_cast<int64_t>(std::floor(to))); ++i)
          ASSERT_NEAR(w[static_cast<std::size_t>(i)], 1.0, 1e-12) << where << ", sample " << i;
      };
      std::size_t worst = 0;
      for (std::size_t i = 0; i < w.size(); ++i)
        worst = w[i] > w[worst] ? i : worst;
      EXPECT_LE(w[worst], 1.0 + 1e-12) << "sample " << worst;
      EXPECT_GE(*std::min_element(w.begin(), w.end()), 0.0);
      const int v = t.volumeCount, n = t.slicesPerVolume;
      const bool meet = row.gap < row.sliceDuration;
      if (volumeWise) {
        const double blend = std::ceil((t.volumeDuration - (n - 0.5) * t.sliceDuration) * row.fs);
        expectOne(x(0, 0), x(v - 1, 0) + t.volumeDuration * row.fs - blend, "volumes");
        continue;
      }
      const double blend = std::ceil(row.fs * 0.33333 * t.sliceDuration);
      for (int u = 0; u < v; ++u) {
        expectOne(x(u, 0), x(u, n - 1) + row.fs * t.sliceDuration - blend, "inside a volume");
        if (meet && u + 1 < v)
          expectOne(x(u, n - 1), x(u + 1, 1), "between volumes");
      }
    }
  }
}

// Continuous recordings (no gap between volumes a blend could span) whose artifact fills every
// slice, over EEG: the last samples before each volume's start keep no more residual than the
// middle of the two slices that meet there, whose templates they blend. (Slices inside a volume
// have more neighbours, so their residual is lower still.)
TEST(GradientTemplates, ContinuousSliceWiseResidualIsNoLargerAtVolumeBoundaries) {
  const double pi = std::acos(-1.0);
  for (const TimingRow& row : kTimingRows) {
    const SequenceTiming t = timingOf(row);
    const double blend = std::ceil(row.fs * 0.33333 * t.sliceDuration);
    if (row.gap * row.fs >= blend)
      continue;
    SCOPED_TRACE(row.what);
    BurstChannel ch;
    ch.fs = row.fs;
    ch.y.assign(static_cast<std::size_t>(channelLength(row)), 0.0);
    // From each onset to the next, a waveform of the slice's period (so it does not vanish at
    // slice edges), band-limited to fs / 8; EEG of a thousandth of it.
    const int harmonics = std::max(1, std::min(6, static_cast<int>(row.fs * t.sliceDuration / 8.0)));
    const std::vector<double> onsets = trueOnsets(t);
    for (std::size_t j = 0; j < onsets.size(); ++j) {
      const double end = j + 1 < onsets.size() ? onsets[j + 1] : onsets[j] + t.sliceDuration;
      for (auto k = static_cast<std::size_t>(std::max(0.0, std::ceil(onsets[j] * row.fs)));
           k < ch.y.size() && static_cast<double>(k) < end * row.fs; ++k) {
        const double tau = static_cast<double>(k) / row.fs - onsets[j];
        for (int h = 1; h <= harmonics; ++h)
          ch.y[k] += 100.0 / h * std::sin(2.0 * pi * h * tau / t.sliceDuration + 0.7 * h);
      }
    }
    std::vector<double> eeg(ch.y.size());
    uint64_t state = 7;
    for (std::size_t k = 0; k < eeg.size(); ++k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      eeg[k] = 0.1 * std::sin(2.0 * pi * 10.3 * static_cast<double>(k) / row.fs) +
               0.1 * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
      ch.y[k] += eeg[k];
    }
    ch.fit();
    std::vector<double> estimate;
    ASSERT_TRUE(gradscrub::subtractGradientTemplates(inputOf(ch, 1, false), t, estimate));
    // Squared residual over the blend's length of samples ending at position end.
    const auto residual = [&](double end) {
      double sum = 0.0;
      const auto to = static_cast<int64_t>(std::floor(end));
      for (auto k = to - static_cast<int64_t>(blend); k < to; ++k)
        sum += (ch.y[static_cast<std::size_t>(k)] - eeg[static_cast<std::size_t>(k)]) *
               (ch.y[static_cast<std::size_t>(k)] - eeg[static_cast<std::size_t>(k)]);
      return sum;
    };
    // Boundaries whose templates take no neighbour from the first or the last volume, which reach
    // the quiet before and after the scan.
    const int reach = static_cast<int>(std::ceil(2.0 / t.volumeDuration));
    ASSERT_GE(t.volumeCount, 2 * reach + 3);
    double boundary = 0.0, inside = 0.0;
    const double half = (t.sliceDuration * row.fs + blend) / 2.0;
    for (int u = reach; u + 1 < t.volumeCount - reach; ++u) {
      const double next = (t.firstTriggerTime + (u + 1) * t.volumeDuration) * row.fs;
      boundary += residual(next);
      inside += (residual(next - t.sliceDuration * row.fs + half) + residual(next + half)) / 2.0;
    }
    EXPECT_LE(std::sqrt(boundary / inside), 1.25);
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
