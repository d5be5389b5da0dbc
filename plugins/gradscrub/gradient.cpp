// Template subtraction: stretches with their neighbour positions, templates accumulated into one
// estimate and blended into each other at the edges with a fifth-order ramp.
#include "plugins/gradscrub/gradient.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace gradscrub {

namespace {

// Machines with AVX2 run the template sums four lanes wide; the operations and their order are
// the same (no contraction), so the sums are identical on every machine.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define GRADSCRUB_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GRADSCRUB_TARGET_CLONES
#endif

// t[m] += w S(j + f) for the knots j of y, b, c, d from the first one on.
GRADSCRUB_TARGET_CLONES void addSplineSamples(double* t, const double* y, const double* b, const double* c,
                                              const double* d, int64_t count, double w, double f) {
  for (int64_t m = 0; m < count; ++m)
    t[m] += w * (((d[m] * f + c[m]) * f + b[m]) * f + y[m]);
}

// Smooth step from 0 to 1 whose mirror image completes it to 1: ramp(t) + ramp(1 - t) = 1.
double ramp(double t) {
  return t * t * t * (10.0 + t * (-15.0 + 6.0 * t));
}

class Templates {
public:
  Templates(const GradientInput& in, double sigma, int64_t blend, std::vector<double>& estimate)
      : in_(in), sigma_(sigma), blend_(blend), estimate_(estimate) {}

  // Starts a stretch from position x to the whole sample i1.
  void begin(double x, int64_t i1) {
    x_ = x;
    i0_ = static_cast<int64_t>(std::floor(x));
    i1_ = i1;
    weightSum_ = 0.0;
    const int64_t size = std::max<int64_t>(0, i1_ - i0_ + blend_ + 1);
    t_.assign(static_cast<std::size_t>(size), 0.0);
  }

  void addNeighbour(double xn) {
    const double w = std::exp(-((xn - x_) / sigma_) * ((xn - x_) / sigma_));
    weightSum_ += w;
    const double u = xn + (static_cast<double>(i0_) - x_);
    const double whole = std::floor(u);
    const double f = u - whole;
    const auto j0 = static_cast<int64_t>(whole);
    // t_[m] reads knot first + m; knots before the channel or past its last interval hold the
    // end values, and the loop between them runs without a test per sample.
    const UniformSpline& s = in_.spline;
    const int64_t first = j0 - blend_;
    const auto size = static_cast<int64_t>(t_.size());
    const int64_t lo = std::clamp<int64_t>(-first, 0, size);
    const int64_t hi = std::clamp<int64_t>(s.n - 1 - first, lo, size);
    double* t = t_.data();
    for (int64_t m = 0; m < lo; ++m)
      t[m] += w * s.y[0];
    if (hi > lo)
      addSplineSamples(t + lo, s.y + (first + lo), s.b + (first + lo), s.c + (first + lo), s.d + (first + lo),
                       hi - lo, w, f);
    for (int64_t m = hi; m < size; ++m)
      t[m] += w * s.y[s.n - 1];
  }

  // Adds the stretch's template to the estimate, faded in before i0 and out before i1.
  void finish() {
    if (!(weightSum_ > 0.0) || t_.empty())
      return;
    const double g = 1.0 / weightSum_;
    const double b = static_cast<double>(blend_);
    const int64_t from = std::max<int64_t>(0, i0_ - blend_ + 1);
    const int64_t to = std::min<int64_t>(in_.length - 1, i1_ - 1);
    for (int64_t i = from; i <= to; ++i) {
      double weight = 1.0;
      if (i < i0_)
        weight = ramp(static_cast<double>(i - i0_ + blend_) / b);
      else if (i > i1_ - blend_)
        weight = ramp(static_cast<double>(i1_ - i) / b);
      estimate_[static_cast<std::size_t>(i)] += weight * g * t_[static_cast<std::size_t>(i - i0_ + blend_)];
    }
  }

private:
  const GradientInput& in_;
  double sigma_;
  int64_t blend_;
  std::vector<double>& estimate_;
  std::vector<double> t_;
  double x_ = 0.0;
  int64_t i0_ = 0, i1_ = 0;
  double weightSum_ = 0.0;
};

} // namespace

bool subtractGradientTemplates(const GradientInput& in, const SequenceTiming& timing,
                               std::vector<double>& estimate) {
  std::string why;
  if (!timingUsable(timing, why) || in.windowHalfLength < 1 || in.length < 2 || !(in.samplingRate > 0.0))
    return false;
  const double fs = in.samplingRate;
  const int v = timing.volumeCount;
  const int n = timing.slicesPerVolume;
  const double tr = timing.volumeDuration;
  const double sd = timing.sliceDuration;
  const double h = in.windowHalfLength;
  const auto position = [&](int volume, int slice) {
    return (volume * tr + timing.firstTriggerTime + slice * sd) * fs;
  };
  const double sigma = h * fs;
  // Ranges wider than the recording reach no further neighbours; capped so a huge window stays an int.
  const int rv = v > 1 ? static_cast<int>(std::min<double>(v, std::ceil(2.0 * h / tr))) : 0;
  estimate.assign(static_cast<std::size_t>(in.length), 0.0);

  if (in.volumeWise) {
    const auto blend = std::max<int64_t>(1, static_cast<int64_t>(std::ceil((tr - (n - 0.5) * sd) * fs)));
    Templates templates(in, sigma, blend, estimate);
    for (int u = 0; u < v; ++u) {
      const double x = position(u, 0);
      templates.begin(x, static_cast<int64_t>(std::floor(x + fs * tr)));
      for (int w = std::max(u - rv, 1); w <= std::min(u + rv, v - 2); ++w)
        if (w != u)
          templates.addNeighbour(position(w, 0));
      templates.finish();
    }
  } else {
    const auto rs = static_cast<int64_t>(std::min<double>(n, std::ceil(2.0 * h * fs / (fs * sd))));
    const auto stride = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(0.35 / sd)));
    const auto blend = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(fs * 0.33333 * sd)));
    const auto whole = [](double x) { return static_cast<int64_t>(std::floor(x)); };
    Templates templates(in, sigma, blend, estimate);
    for (int u = 0; u < v; ++u) {
      const int wFrom = std::max(u - rv, 0), wTo = std::min(u + rv, v - 1);
      // Each stretch ends where the next one starts, so that the fade-out of one and the fade-in of
      // the next always add up to one. The stretch after the last slice stops at the next
      // volume; shorter than its blend (volumes that follow without a gap of a blend), it would
      // add a second fade-in there, and the last slice reaches the next volume instead.
      const double gapStart = position(u, n);
      int64_t gapEnd = whole(gapStart + fs * sd);
      if (u + 1 < v)
        gapEnd = std::min(gapEnd, whole(position(u + 1, 0)));
      const bool gapStretch = gapEnd - whole(gapStart) >= blend;
      const auto sliceEnd = [&](int s) {
        if (s < n - 1 || gapStretch)
          return whole(position(u, s + 1));
        return u + 1 < v ? whole(position(u + 1, 0)) : whole(position(u, s) + fs * sd);
      };
      // Inner slices: neighbours in nearby volumes and, at the stride, nearby slices.
      for (int s = 1; s <= n - 2; ++s) {
        templates.begin(position(u, s), sliceEnd(s));
        const int64_t lo = std::max<int64_t>(1, s - rs), hi = std::min<int64_t>(n - 2, s + rs);
        const int64_t first = s - ((s - lo) / stride) * stride;
        for (int w = wFrom; w <= wTo; ++w)
          for (int64_t t = first; t <= hi; t += stride)
            if (w != u || t != s)
              templates.addNeighbour(position(w, static_cast<int>(t)));
        templates.finish();
      }
      // The first slice, the last slice and the stretch after it from other volumes only.
      for (const int s : {0, n - 1, n}) {
        if (s == n && !gapStretch)
          continue;
        templates.begin(position(u, s), s == n ? gapEnd : sliceEnd(s));
        for (int w = wFrom; w <= wTo; ++w)
          if (w != u)
            templates.addNeighbour(position(w, s));
        templates.finish();
      }
    }
  }
  for (int64_t i = 0; i < in.length; ++i)
    in.y[i] -= estimate[static_cast<std::size_t>(i)];
  return true;
}

} // namespace gradscrub
