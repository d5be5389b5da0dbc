// Timing detection: a 100 Hz band envelope, its quiet runs, their lengths clustered into slice and
// volume gaps, and durations measured by aligning bursts through the channel spline.
#include "plugins/gradscrub/timing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "frame/text.h"
#include "plugins/gradscrub/buffers.h"
#include "plugins/gradscrub/filters.h"

namespace gradscrub {

namespace {

constexpr int64_t kMaxQuietRuns = 100000;
constexpr int kMaxClusters = 256;
constexpr int kContinuousIntervals = 200;

bool fail(std::vector<std::string>& log, std::string message) {
  log.push_back(std::move(message));
  return false;
}

bool filterEnvelope(std::vector<double>& env, int n, int64_t length, FilterKind kind, double cutoff) {
  clearFilterStages();
  addFilterStage(kind, cutoff, 5.0);
  return applyFilterStages(env.data(), n, length);
}

// The value at a fractional position, clamped to the spline's intervals.
double splineSlopeAt(const UniformSpline& s, double position) {
  const double whole = std::floor(position);
  auto j = static_cast<int64_t>(whole);
  double t = position - whole;
  if (j < 0) {
    j = 0;
    t = 0.0;
  } else if (j > s.n - 2) {
    j = s.n - 2;
    t = 1.0;
  }
  return s.slope(j, t);
}

struct Cluster {
  double centre;
  int count;
};

// splineMisfit with the channel held at its first and last value where the window at x passes the
// first knot or the last interval: the refinement may shift a window 0.2 W beyond the search
// range, and a burst period that the channel's end cuts reaches its last sample.
double heldMisfit(const UniformSpline& s, int64_t a, double x, int64_t count) {
  const double whole = std::floor(x);
  const auto j0 = static_cast<int64_t>(whole);
  if (j0 >= 0 && j0 + count - 1 <= s.n - 2)
    return splineMisfit(s, a, x, count);
  const double f = x - whole;
  double sum = 0.0;
  for (int64_t m = 0; m < count; ++m) {
    const int64_t j = j0 + m;
    const double value = j < 0 ? s.y[0] : j > s.n - 2 ? s.y[s.n - 1] : s.value(j, f);
    const double diff = s.y[a + m] - value;
    sum += diff * diff;
  }
  return sum / static_cast<double>(count);
}

} // namespace

double alignSegment(const TimingInput& in, const QuietRuns& runs, int alignRange, int64_t a, int64_t b) {
  const int64_t length = in.length;
  const int64_t w = alignRange;
  const int64_t oa = runs.onset(a);
  const int64_t na = runs.onset(a + 1);
  const int64_t ob = runs.onset(b);
  int64_t nb = runs.onset(b + 1);
  if (nb + w > length)
    nb = length - w;
  const int64_t count = std::min(na - oa, nb - ob);
  // Without a range there is no shift to search; a comparison of no samples (a burst starting
  // within the range of the channel's end) has no best shift: the onsets' own distance. So has a
  // table whose onsets pass the channel's end, which the detection never makes.
  if (w <= 0 || count <= 0 || oa < 0 || oa + count > length)
    return static_cast<double>(ob - oa);
  const auto misfit = [&](double s) { return heldMisfit(in.spline, oa, static_cast<double>(ob) + s, count); };
  const double range = static_cast<double>(w);
  double best = -range;
  double bestMisfit = misfit(best);
  for (int i = 1; i <= 10; ++i) {
    const double s = -range + 0.2 * range * i;
    const double m = misfit(s);
    if (m < bestMisfit) {
      best = s;
      bestMisfit = m;
    }
  }
  double h = 0.2 * range;
  for (;;) {
    h /= 2.0;
    if (h <= range * 1e-6)
      break;
    const double below = misfit(best - h);
    const double above = misfit(best + h);
    if (below < bestMisfit && below < above) {
      best -= h;
      bestMisfit = below;
    } else if (above < bestMisfit && above < below) {
      best += h;
      bestMisfit = above;
    }
  }
  return static_cast<double>(ob) + best - static_cast<double>(oa);
}

namespace {

constexpr const char* kTooLongToFilter = "The recording is too long to be filtered at once.";
constexpr const char* kNoActivity = "No MR gradient activity was found in this channel.";
constexpr const char* kTooFewBursts =
    "Too few gradient bursts in this recording for the detection of MR sequence parameters.";
constexpr const char* kNoPattern = "The gradient bursts of this recording show no regular pattern.";
constexpr const char* kBeyondRuns =
    "The detected MR sequence reaches beyond the gradient bursts of this recording.";

// Envelope of the activity above 100 Hz, in env (as long as the whole-channel transform).
bool burstEnvelope(const TimingInput& in, std::vector<double>& env, std::vector<std::string>& log) {
  const double fs = in.samplingRate;
  const int64_t length = in.length;
  sizeBuffer(env, static_cast<std::size_t>(int64_t{1} << in.fftExponent));
  std::copy(in.y, in.y + length, env.begin());
  if (!filterEnvelope(env, in.fftExponent, length, FilterKind::HighPass, 200.0 / fs))
    return fail(log, kTooLongToFilter);
  for (int64_t k = 0; k < length; ++k)
    env[k] = std::fabs(env[k]);
  if (!filterEnvelope(env, in.fftExponent, length, FilterKind::LowPass, 200.0 / fs))
    return fail(log, kTooLongToFilter);
  return true;
}

// Threshold: half the mean of the envelope above its 90 % level.
bool burstThreshold(const std::vector<double>& env, int64_t length, double& theta,
                    std::vector<std::string>& log) {
  double mx = 0.0;
  for (int64_t k = 0; k < length; ++k)
    mx = std::max(mx, std::fabs(env[k]));
  if (!(mx > 0.0) || !std::isfinite(mx))
    return fail(log, kNoActivity);
  const double scale = 10000.0 / mx;
  std::vector<int64_t> histogram(10001, 0);
  for (int64_t k = 0; k < length; ++k)
    ++histogram[std::min<int64_t>(10000, static_cast<int64_t>(std::fabs(env[k]) * scale))];
  const auto q = static_cast<int64_t>(std::floor(0.9 * static_cast<double>(length)));
  int64_t before = 0;
  int bin = 0;
  while (bin < 10000 && before + histogram[bin] < q)
    before += histogram[bin++];
  const double p90 =
      (static_cast<double>(q - before) / static_cast<double>(std::max<int64_t>(1, histogram[bin])) + bin -
       1) /
      scale;
  double aboveSum = 0.0;
  int64_t above = 0;
  for (int64_t k = 0; k < length; ++k) {
    if (env[k] > p90) {
      aboveSum += env[k];
      ++above;
    }
  }
  if (above == 0)
    return fail(log, kNoActivity);
  theta = 0.5 * aboveSum / static_cast<double>(above);
  return true;
}

// Quiet runs longer than 10 ms: the envelope at theta or below.
bool quietRunsBelow(const std::vector<double>& env, int64_t length, double theta, double fs, QuietRuns& runs,
                    std::vector<std::string>& log) {
  const auto shortest = static_cast<int64_t>(std::floor(fs * 0.01));
  for (int64_t k = 0;;) {
    while (k < length && std::fabs(env[k]) > theta)
      ++k;
    if (k >= length)
      break;
    const int64_t start = k;
    while (k < length && std::fabs(env[k]) <= theta)
      ++k;
    if (k - start > shortest) {
      if (runs.count() >= kMaxQuietRuns)
        return fail(
            log, "Too many gradient bursts in this recording for the detection of MR sequence parameters.");
      runs.start.push_back(static_cast<int32_t>(start));
      runs.length.push_back(static_cast<int32_t>(k - start));
    }
  }
  return true;
}

// The quiet runs between the channel's gradient bursts, at least 5; the envelope they are found in
// is freed before the bursts are counted.
bool findQuietRuns(const TimingInput& in, QuietRuns& runs, std::vector<std::string>& log) {
  std::vector<double> env;
  double theta = 0.0;
  if (!burstEnvelope(in, env, log) || !burstThreshold(env, in.length, theta, log) ||
      !quietRunsBelow(env, in.length, theta, in.samplingRate, runs, log))
    return false;
  if (runs.count() < 5)
    return fail(log, kTooFewBursts);
  return true;
}

// Run lengths clustered; the most frequent first, equal counts in opening order.
bool clusterRunLengths(const QuietRuns& runs, std::vector<Cluster>& clusters, std::vector<std::string>& log) {
  for (int64_t k = 0; k < runs.count(); ++k) {
    const double len = runs.length[k];
    std::size_t c = 0;
    while (c < clusters.size() && !(len <= 1.4 * clusters[c].centre && clusters[c].centre <= 1.4 * len))
      ++c;
    if (c == clusters.size()) {
      if (static_cast<int>(clusters.size()) >= kMaxClusters)
        return fail(log, kNoPattern);
      clusters.push_back({len, 0});
    }
    ++clusters[c].count;
    while (c > 0 && clusters[c].count > clusters[c - 1].count) {
      std::swap(clusters[c], clusters[c - 1]);
      --c;
    }
  }
  return true;
}

// The quiet runs and the lengths of their two classes: the gaps between slices (the most frequent
// cluster) and, with gaps between volumes, those gaps. The later phases count and align the
// bursts through it.
struct Bursts {
  Bursts(const TimingInput& input, int range) : in(input), alignRange(range) {}

  const TimingInput& in;
  int alignRange;
  QuietRuns runs;
  bool continuous = false;
  int64_t loS = 0, hiS = 0;  // slice gaps
  int64_t loV = 0, hiV = -1; // volume gaps; none in continuous acquisition

  int64_t count() const { return runs.count(); }
  bool sliceLength(int64_t k) const { return runs.length[k] >= loS && runs.length[k] <= hiS; }
  bool gapLength(int64_t k) const { return runs.length[k] >= loV && runs.length[k] <= hiV; }
  // The run before a volume's first slice (continuous: before any slice).
  bool opens(int64_t k) const { return continuous ? sliceLength(k) : gapLength(k); }
  double align(int64_t a, int64_t b) const { return alignSegment(in, runs, alignRange, a, b); }
  // Every run a comparison of bursts names, and the one after it, must have been stored.
  bool stored(int64_t a, int64_t b) const { return a >= 0 && b >= 0 && a + 1 < count() && b + 1 < count(); }
};

// The volume gaps are the first cluster after the most frequent one (the slice gaps) that is no
// shorter than it and not a hundred times rarer, where the slice gaps clearly outnumber the second
// cluster; without one the acquisition is continuous.
void classifyRuns(const std::vector<Cluster>& clusters, Bursts& bursts, std::vector<std::string>& log) {
  std::size_t gapCluster = 0;
  for (std::size_t j = 1; j < clusters.size(); ++j) {
    if (clusters[j].centre >= clusters[0].centre && clusters[0].count <= 100 * (clusters[j].count + 1) &&
        clusters[0].count > 1.5 * (clusters[1].count + 1)) {
      gapCluster = j;
      break;
    }
  }
  const bool continuous = gapCluster == 0;
  if (continuous)
    log.emplace_back("No volumes gaps in this data set (continuous acquisition)");
  const auto lowEnd = [](double centre) { return static_cast<int64_t>(std::floor(centre / 1.4)); };
  const auto highEnd = [](double centre) { return static_cast<int64_t>(std::ceil(centre * 1.4)); };
  bursts.continuous = continuous;
  bursts.loS = lowEnd(clusters[0].centre);
  bursts.hiS = highEnd(clusters[0].centre);
  bursts.loV = continuous ? 0 : lowEnd(clusters[gapCluster].centre);
  bursts.hiV = continuous ? -1 : highEnd(clusters[gapCluster].centre);
}

// The sequence among the runs: the run before its first slice (first), the run its count ends at
// (last), and its volumes and slices per volume.
struct SequenceCount {
  int64_t first = 0;
  int64_t last = 0;
  int64_t volumes = 0;
  int64_t slices = 0;
};

// The first and the last run that opens a volume followed (preceded) by two slice gaps.
void completeEnds(const Bursts& bursts, SequenceCount& count) {
  const int64_t r = bursts.count();
  count.first = r - 2;
  for (int64_t i = 0; i <= r - 3; ++i) {
    if (bursts.opens(i) && bursts.sliceLength(i + 1) && bursts.sliceLength(i + 2)) {
      count.first = i;
      break;
    }
  }
  count.last = 1;
  for (int64_t i = r - 1; i >= 2; --i) {
    if (bursts.opens(i) && bursts.sliceLength(i - 1) && bursts.sliceLength(i - 2)) {
      count.last = i;
      break;
    }
  }
}

// With gaps between volumes: the volume gaps between the ends count the volumes, the slice gaps
// per volume gap the slices; a whole volume before the first end or after the last counts too.
bool countWithGaps(const Bursts& bursts, SequenceCount& count, std::vector<std::string>& log) {
  int64_t& f = count.first;
  const int64_t p = count.last;
  int64_t gaps = 0, sliceGaps = 0;
  for (int64_t i = f; i <= p - 1; ++i) {
    if (bursts.gapLength(i))
      ++gaps;
    else if (bursts.sliceLength(i))
      ++sliceGaps;
  }
  if (gaps < 1)
    return fail(log, "No complete MR volume was found in this recording.");
  count.volumes = gaps;
  const int64_t slices =
      static_cast<int64_t>(std::floor(static_cast<double>(sliceGaps) / static_cast<double>(gaps) + 0.5)) + 1;
  count.slices = slices;
  if (f - slices >= 0 && bursts.sliceLength(f - slices + 1) && bursts.sliceLength(f - slices + 2)) {
    ++count.volumes;
    f -= slices;
  }
  if (p + slices < bursts.count() && bursts.sliceLength(p + slices - 1) && bursts.sliceLength(p + slices - 2))
    ++count.volumes;
  return true;
}

// Continuous acquisition: of the first 200 burst intervals, the longer ones (above the largest
// jump between the sorted durations) open volumes; their spread in runs over the intervals
// between them gives the slices per volume. Each longer interval is logged.
bool countContinuous(const Bursts& bursts, double fs, SequenceCount& count, std::vector<std::string>& log) {
  int64_t& f = count.first;
  const int64_t p = count.last;
  if (f < 0 || f + kContinuousIntervals + 1 >= bursts.count())
    return fail(log, kTooFewBursts);
  std::vector<std::pair<double, int64_t>> sorted;
  std::vector<double> d(kContinuousIntervals);
  for (int i = 0; i < kContinuousIntervals; ++i) {
    d[i] = bursts.align(f + i, f + i + 1) / fs;
    sorted.emplace_back(d[i], f + i);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  int k = 0;
  for (int i = 1; i < kContinuousIntervals - 1; ++i)
    if (sorted[i + 1].first - sorted[i].first > sorted[k + 1].first - sorted[k].first)
      k = i;
  const double mid = (sorted[k].first + sorted[k + 1].first) / 2.0;
  for (int i = 0; i < kContinuousIntervals; ++i)
    if (d[i] > mid)
      log.push_back(frame::formatText("%d / %.10f / %.10f", static_cast<int>(f + i), d[i], mid));
  if (198 - k == 0)
    return fail(log, kNoPattern);
  int64_t imin = sorted[k + 1].second, imax = imin;
  for (int i = k + 1; i < kContinuousIntervals; ++i) {
    imin = std::min(imin, sorted[i].second);
    imax = std::max(imax, sorted[i].second);
  }
  const auto slices = static_cast<int64_t>(std::floor(static_cast<double>(imax - imin) / (198 - k) + 0.5));
  count.slices = slices;
  if (slices < 1)
    return fail(log, kNoPattern);
  f = imin - slices + 2;
  if (f < 0)
    f += slices;
  count.volumes = (p - f + 2) / slices;
  return true;
}

// The counts into timing and the log; fewer than 4 slices or no volume is no usable sequence.
bool takeCounts(const SequenceCount& count, SequenceTiming& timing, std::vector<std::string>& log) {
  if (count.volumes > 1000000 || count.slices > 1000000)
    return fail(log, kNoPattern);
  const int v = static_cast<int>(count.volumes);
  const int n = static_cast<int>(count.slices);
  timing.volumeCount = v;
  timing.slicesPerVolume = n;
  log.push_back(frame::formatText("Number of volumes: %d", v));
  log.push_back(frame::formatText("Number of slices per volume: %d", n));
  log.push_back(frame::formatText("First slice: %d", static_cast<int>(count.first)));
  if (v < 1 || n < 4)
    return fail(log, frame::formatText("No usable MR sequence was found (%d volumes of %d slices).", v, n));
  return true;
}

// TR from each slice aligned with the same slice of the last volume (continuous: of the second and
// the second last, the outer volumes being cut), the slice duration from each volume's second
// slice aligned with its second last; then the gate on the whole timing.
bool measureDurations(const Bursts& bursts, int64_t f, double fs, SequenceTiming& timing,
                      std::vector<std::string>& log) {
  const bool continuous = bursts.continuous;
  const int v = timing.volumeCount;
  const int n = timing.slicesPerVolume;
  double sum = 0.0;
  if (v >= 2) {
    if (!continuous && !bursts.stored(f, f + int64_t{v - 1} * n + n - 1))
      return fail(log, kBeyondRuns);
    if (continuous && (v <= 3 || !bursts.stored(f + n, f + int64_t{v - 2} * n + n - 1)))
      return fail(log, continuous && v <= 3 ? "Too few MR volumes in this recording." : kBeyondRuns);
    for (int s = 0; s < n; ++s)
      sum += continuous ? bursts.align(f + n + s, f + int64_t{v - 2} * n + s) / (fs * (v - 3))
                        : bursts.align(f + s, f + int64_t{v - 1} * n + s) / (fs * (v - 1));
    timing.volumeDuration = sum / n;
    log.push_back(frame::formatText("Volume duration (s): %.14f", timing.volumeDuration));
  }
  if (!bursts.stored(f + 1, f + int64_t{v} * n - 2))
    return fail(log, kBeyondRuns);
  sum = 0.0;
  for (int k = 0; k < v; ++k)
    sum += bursts.align(f + int64_t{k} * n + 1, f + int64_t{k + 1} * n - 2) / (fs * (n - 3));
  timing.sliceDuration = sum / v;
  log.push_back(frame::formatText("Slice duration (s): %.14f", timing.sliceDuration));
  std::string why;
  if (!timingUsable(timing, why))
    return fail(log, why);
  return true;
}

// With gaps between volumes the next volume starts where the slope summed over the volumes rises
// inside the gaps, from 3 times its largest value in the gap's first half; the first volume's start
// in seconds.
double firstVolumeAfterGap(const Bursts& bursts, int64_t f, double fs, const SequenceTiming& timing) {
  const double tr = timing.volumeDuration;
  const double sd = timing.sliceDuration;
  const int v = timing.volumeCount;
  const int n = timing.slicesPerVolume;
  const auto gap = static_cast<int64_t>((tr - n * sd) * fs);
  const double base =
      static_cast<double>(bursts.runs.onset(f)) + n * sd * fs + 0.3 * static_cast<double>(gap);
  const auto width = static_cast<int64_t>(std::ceil(0.7 * static_cast<double>(gap)));
  std::vector<double> slopeSum(static_cast<std::size_t>(std::max<int64_t>(width, 1)), 0.0);
  for (int64_t k = 0; k < width; ++k)
    for (int u = 0; u <= v - 2; ++u)
      slopeSum[k] += splineSlopeAt(bursts.in.spline, u * tr * fs + base + static_cast<double>(k));
  const int64_t half = width / 2;
  double m = 0.0;
  int64_t from = 1;
  if (half > 1) {
    for (int64_t k = 0; k < half; ++k)
      m = std::max(m, std::fabs(slopeSum[k]));
    from = half;
  } else {
    m = std::fabs(slopeSum[0]);
  }
  int64_t rise = width;
  for (int64_t k = from; k < width; ++k) {
    if (std::fabs(slopeSum[k]) >= 3.0 * m) {
      rise = k;
      break;
    }
  }
  return (static_cast<double>(rise) + base) / fs - tr;
}

// The first slice's trigger: continuous, a slice before the first counted burst.
void findFirstTrigger(const Bursts& bursts, int64_t f, double fs, SequenceTiming& timing,
                      std::vector<std::string>& log) {
  if (bursts.continuous) {
    timing.firstTriggerTime = static_cast<double>(bursts.runs.onset(f)) / fs - timing.sliceDuration;
    log.push_back(frame::formatText("First trigger time: %f", timing.firstTriggerTime));
    return;
  }
  timing.firstTriggerTime = firstVolumeAfterGap(bursts, f, fs, timing);
  log.push_back(frame::formatText("First trigger time (s): %f", timing.firstTriggerTime));
}

} // namespace

bool detectSequenceTiming(const TimingInput& in, SequenceTiming& timing, std::vector<std::string>& log) {
  timing = SequenceTiming{};
  log.emplace_back(kTimingDetectionTitle);
  const double fs = in.samplingRate;
  const int64_t length = in.length;
  if (!(fs >= 10.0) || length < 4 || in.fftExponent < 4 || in.fftExponent > 30 ||
      (int64_t{1} << in.fftExponent) < length)
    return fail(log, "The recording is too short for the detection of MR sequence parameters.");

  // Below 500 Hz the alignment has no range of shifts (W = 0): bursts are compared at whole samples.
  const int w = static_cast<int>(std::floor(std::floor(fs * 0.01) / 5.0));
  if (w == 0)
    log.emplace_back("The sampling rate is below 500 Hz: MR gradient bursts are aligned to whole samples "
                     "only (no sub-sample alignment).");

  Bursts bursts(in, w);
  std::vector<Cluster> clusters;
  if (!findQuietRuns(in, bursts.runs, log) || !clusterRunLengths(bursts.runs, clusters, log))
    return false;
  classifyRuns(clusters, bursts, log);
  SequenceCount count;
  completeEnds(bursts, count);
  timing.alignRange = w;
  timing.continuous = bursts.continuous;
  const bool counted =
      bursts.continuous ? countContinuous(bursts, fs, count, log) : countWithGaps(bursts, count, log);
  if (!counted || !takeCounts(count, timing, log) || !measureDurations(bursts, count.first, fs, timing, log))
    return false;
  findFirstTrigger(bursts, count.first, fs, timing, log);
  return true;
}

std::vector<double> gradientTriggerTimes(const SequenceTiming& timing) {
  std::vector<double> times;
  for (int v = 0; v < timing.volumeCount; ++v) {
    const double volumeStart = v * timing.volumeDuration + timing.firstTriggerTime;
    if (timing.continuous) {
      times.push_back(volumeStart);
      continue;
    }
    for (int s = 0; s < timing.slicesPerVolume; ++s)
      times.push_back(volumeStart + s * timing.sliceDuration);
  }
  return times;
}

bool timingUsable(const SequenceTiming& t, std::string& why) {
  const bool ok = t.volumeCount >= 1 && t.slicesPerVolume >= 4 && std::isfinite(t.sliceDuration) &&
                  t.sliceDuration > 0.0 &&
                  (t.volumeCount < 2 || (std::isfinite(t.volumeDuration) && t.volumeDuration > 0.0)) &&
                  (t.continuous || t.volumeDuration >= t.slicesPerVolume * t.sliceDuration) &&
                  std::isfinite(t.firstTriggerTime);
  if (!ok)
    why = frame::formatText("No usable MR sequence was found (%d volumes of %d slices, slice duration %g s, "
                            "volume duration %g s, first slice at %g s).",
                            t.volumeCount, t.slicesPerVolume, t.sliceDuration, t.volumeDuration,
                            t.firstTriggerTime);
  return ok;
}

} // namespace gradscrub
