// Heart-pulse model: every cardiac cycle resampled onto one template grid by a two-piece cubic
// time correction with a knee fitted per channel, the windows around the beats reduced to their
// three strongest components, and each cycle's model mapped back onto its own samples.
#include <Eigen/Core>
#include <algorithm>
#include <cmath>

#include "frame/text.h"
#include "plugins/gradscrub/heartpulse.h"

namespace gradscrub {

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr int kMinimumBeats = 4;
constexpr int kMaxSolverSteps = 200;
// The power iteration creeps when two components are almost equally strong: cycles with strong
// narrow-band EEG took up to about 400 steps. The bound only ends an iteration that never settles.
constexpr int kMaxPowerSteps = 10000;
// Below this share of the first energy the rows hold nothing but rounding.
constexpr double kNegligibleEnergy = 1e-20;

// The root in [0, 1] of an increasing function (f gives value and slope): Newton's method from
// start, with bisection wherever a step would leave the bracket or the slope vanishes. False
// when it does not settle within its bound.
template <class F> bool solveUnit(F f, double start, double& u) {
  double lo = 0.0, hi = 1.0;
  u = std::min(std::max(start, 0.0), 1.0);
  for (int i = 0; i < kMaxSolverSteps; ++i) {
    double value = 0.0, slope = 0.0;
    f(u, value, slope);
    if (!std::isfinite(value) || !std::isfinite(slope))
      return false;
    if (value == 0.0)
      return true;
    if (value < 0.0)
      lo = u;
    else
      hi = u;
    double next = slope > 0.0 ? u - value / slope : -1.0;
    if (!(next >= lo && next <= hi))
      next = 0.5 * (lo + hi);
    const double step = std::abs(next - u);
    u = next;
    if (step <= 1e-10)
      return true;
  }
  return false;
}

double interpolate(const double* x, int64_t length, double position) {
  if (position <= 0.0)
    return x[0];
  const double whole = std::floor(position);
  const auto j = static_cast<int64_t>(whole);
  if (j >= length - 1)
    return x[length - 1];
  const double f = position - whole;
  return x[j] + f * (x[j + 1] - x[j]);
}

double workBytes(int n, double q) {
  const double window = 2.0 * std::ceil(0.6 * q) + 1.0;
  return 8.0 * (n * q + 2.0 * (n - 1) * window + 3.0 * q);
}

} // namespace

bool fitRank3Model(std::vector<double>& rows, std::vector<double>& model, int nRows, int nCols) {
  Eigen::Map<RowMatrix> a(rows.data(), nRows, nCols);
  model.assign(rows.size(), 0.0);
  Eigen::Map<RowMatrix> sum(model.data(), nRows, nCols);
  const double first = a.squaredNorm();
  for (int component = 0; component < std::min(3, nRows); ++component) {
    if (!(a.squaredNorm() > kNegligibleEnergy * first))
      return std::isfinite(first);
    Eigen::VectorXd u = a.col(0);
    // A first column of zeros gives no direction; the strongest column does.
    if (!(u.squaredNorm() > 0.0)) {
      Eigen::Index strongest = 0;
      a.colwise().squaredNorm().maxCoeff(&strongest);
      u = a.col(strongest);
    }
    double sigma = u.squaredNorm();
    // v = rows' u, then per step: v normalised, u = rows v and the next rows' u in one pass over
    // the rows (each row is read once while it is in cache).
    Eigen::VectorXd v = a.transpose() * u;
    Eigen::VectorXd next(nCols);
    bool settled = false;
    for (int step = 0; step < kMaxPowerSteps && !settled; ++step) {
      const double norm = v.norm();
      if (!(norm > 0.0) || !std::isfinite(norm))
        return false;
      v /= norm;
      next.setZero();
      for (Eigen::Index i = 0; i < nRows; ++i) {
        u[i] = a.row(i).dot(v.transpose());
        next.noalias() += u[i] * a.row(i).transpose();
      }
      const double previous = sigma;
      sigma = u.squaredNorm();
      settled = previous > 0.0 && std::abs(sigma / previous - 1.0) <= 1e-6;
      if (!settled)
        v.swap(next);
    }
    if (!settled)
      return false;
    a.noalias() -= u * v.transpose();
    sum.noalias() += u * v.transpose();
  }
  return true;
}

bool HeartPulseModel::prepare(const std::vector<double>& beats, int period, int64_t length,
                              std::vector<std::string>& log) {
  ready_ = false;
  length_ = length;
  starts_.clear();
  intervals_.clear();
  for (double p : beats) {
    const double at = std::floor(p + 0.5);
    if (!std::isfinite(p) || at < 0.0 || at > static_cast<double>(length - 1) ||
        (!starts_.empty() && at <= static_cast<double>(starts_.back()))) {
      log.emplace_back("The heart pulses are out of order: no heart pulse model.");
      return false;
    }
    starts_.push_back(static_cast<int64_t>(at));
  }
  if (static_cast<int>(starts_.size()) < kMinimumBeats || period < 1) {
    log.push_back(
        frame::formatText("Too few heart pulses for a heart pulse model (%d): no heart pulses removed.",
                          static_cast<int>(starts_.size())));
    return false;
  }
  n_ = static_cast<int>(starts_.size()) - 1;
  std::vector<double> values;
  for (int i = 0; i < n_; ++i) {
    intervals_.push_back(starts_[static_cast<std::size_t>(i) + 1] - starts_[static_cast<std::size_t>(i)]);
    values.push_back(static_cast<double>(intervals_.back()));
  }
  imin_ = *std::min_element(intervals_.begin(), intervals_.end());
  imax_ = *std::max_element(intervals_.begin(), intervals_.end());
  r_ = robustCentre(values.data(), n_);

  // The template length grows without bound as the typical interval nears the shortest one; it
  // is held to 16 grid points per sample of the longest cycle and the work arrays of a channel to
  // kMaxWorkBytes instead (an odd length, as the formula gives).
  double cap = std::min(std::floor((kMaxWorkBytes / 8.0) / (n_ + 2.4 * (n_ - 1) + 3.0 + 1e-9)),
                        16.0 * static_cast<double>(imax_) + 1.0);
  while (cap >= 5.0 && (workBytes(n_, cap) > kMaxWorkBytes || std::fmod(cap, 2.0) == 0.0))
    cap -= 1.0;
  double wanted = 2.0 * period + 1.0;
  if (r_ > static_cast<double>(imin_))
    wanted =
        2.0 * std::floor(period * static_cast<double>(imax_ - imin_) / (r_ - static_cast<double>(imin_)) +
                         0.5) +
        1.0;
  else if (imax_ > imin_)
    wanted = cap;
  const double q = std::min(wanted, cap);
  if (!(q >= 5.0)) {
    log.emplace_back("Too many heart pulses for one heart pulse model: no heart pulses removed.");
    return false;
  }
  q_ = static_cast<int>(q);
  b_ = std::min(std::max((1.0 - static_cast<double>(imin_) / r_) / 2.0, 0.0), 0.499);
  h_ = static_cast<int>(std::ceil(0.6 * q_));
  o_ = q_ - h_ - 1;
  ready_ = true;
  return true;
}

bool HeartPulseModel::buildTimeCorrection(double a, Correction& out) const {
  const int q = q_;
  const double b = b_;
  out.shape.assign(static_cast<std::size_t>(q), 0.0);
  out.offset.assign(static_cast<std::size_t>(q), 0.0);
  out.shape[static_cast<std::size_t>(q - 1)] = 1.0;
  const int knee = std::max(1, static_cast<int>(std::ceil((q - 1) * a)));
  const auto grid = [q](int k) { return static_cast<double>(k) / (q - 1); };
  double u = 1.0;
  for (int k = knee - 1; k >= 1; --k) {
    const double g = grid(k);
    const auto f = [&](double x, double& value, double& slope) {
      value = 3.0 * (a - b) * x * (1.0 - x) + a * x * x * x - g;
      slope = 3.0 * (a - b) * (1.0 - 2.0 * x) + 3.0 * a * x * x;
    };
    if (!solveUnit(f, u, u))
      return false;
    out.shape[static_cast<std::size_t>(k)] = u * u * u / 2.0;
  }
  u = 1.0;
  const double a2 = 1.0 - a;
  for (int k = knee; k <= q - 2; ++k) {
    const double g = 1.0 - grid(k);
    const auto f = [&](double x, double& value, double& slope) {
      value = 3.0 * (a2 - b) * x * (1.0 - x) + a2 * x * x * x - g;
      slope = 3.0 * (a2 - b) * (1.0 - 2.0 * x) + 3.0 * a2 * x * x;
    };
    if (!solveUnit(f, u, u))
      return false;
    out.shape[static_cast<std::size_t>(k)] = 1.0 - u * u * u / 2.0;
  }
  for (int k = 1; k <= q - 2; ++k)
    out.offset[static_cast<std::size_t>(k)] = (grid(k) - out.shape[static_cast<std::size_t>(k)]) * r_;
  return true;
}

// Cycle i resampled at the corrected positions of the grid into w (Q values).
void HeartPulseModel::correctedCycle(const double* x, const Correction& corr, int i, double* w) const {
  const auto p = static_cast<double>(starts_[static_cast<std::size_t>(i)]);
  const auto interval = static_cast<double>(intervals_[static_cast<std::size_t>(i)]);
  const double* shape = corr.shape.data();
  const double* offset = corr.offset.data();
  // Every position lies between this cycle's beats, inside the channel.
  const int64_t lastStart = length_ - 2;
  for (int k = 0; k < q_; ++k) {
    const double position = std::max(p + interval * shape[k] + offset[k], 0.0);
    const int64_t j = std::min(static_cast<int64_t>(position), lastStart);
    const double f = position - static_cast<double>(j);
    w[k] = x[j] + f * (x[j + 1] - x[j]);
  }
}

void HeartPulseModel::correctedCycles(const double* x, const Correction& corr,
                                      std::vector<double>& cycles) const {
  cycles.resize(static_cast<std::size_t>(n_) * static_cast<std::size_t>(q_));
  for (int i = 0; i < n_; ++i)
    correctedCycle(x, corr, i, cycles.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(q_));
}

double HeartPulseModel::kneeScore(const double* x, double a, bool& ok) const {
  Correction corr;
  ok = buildTimeCorrection(a, corr);
  if (!ok)
    return 0.0;
  Eigen::VectorXd w(q_), mean = Eigen::VectorXd::Zero(q_);
  for (int i = 0; i < n_; ++i) {
    correctedCycle(x, corr, i, w.data());
    const double norm = w.norm();
    if (norm > 0.0)
      mean += w / norm;
  }
  return mean.squaredNorm();
}

bool HeartPulseModel::mapBack(const std::vector<double>& model, double a, double* out) const {
  const int q = q_, h = h_, o = o_;
  const int width = 2 * h + 1;
  const double b = b_, r = r_;
  std::vector<double> cycle(static_cast<std::size_t>(q));
  for (int i = 0; i < n_; ++i) {
    // The model of cycle i from the windows before and after it; the outer parts of the first
    // and last cycles have no window and carry no estimate.
    const double* before = i >= 1 ? model.data() + static_cast<std::size_t>(i - 1) * width : nullptr;
    const double* after = i <= n_ - 2 ? model.data() + static_cast<std::size_t>(i) * width : nullptr;
    for (int k = 0; k < q; ++k) {
      const double fromBefore = before != nullptr && k < h ? before[k + h] : 0.0;
      const double fromAfter = after != nullptr && k > o ? after[k - o] : 0.0;
      const double t = k <= o ? 0.0 : k >= h ? 1.0 : static_cast<double>(k - o) / (h - o);
      cycle[static_cast<std::size_t>(k)] = t * fromAfter + (1.0 - t) * fromBefore;
    }
    const int64_t p = starts_[static_cast<std::size_t>(i)];
    const int64_t interval = intervals_[static_cast<std::size_t>(i)];
    const auto span = static_cast<double>(interval);
    const auto inverse = [&](double knee, double target, double& u) {
      const double cubic = (span - r) / 2.0 + r * knee;
      const double quad = 3.0 * r * (knee - b);
      const auto f = [&](double x, double& value, double& slope) {
        value = ((cubic * x - quad) * x + quad) * x - target;
        slope = (3.0 * cubic * x - 2.0 * quad) * x + quad;
      };
      return solveUnit(f, u, u);
    };
    const auto split = static_cast<int64_t>(std::floor((span - r) / 2.0 + r * a));
    const int64_t firstEnd = std::min(split, interval - 1);
    double u = 0.0;
    for (int64_t k = 0; k <= firstEnd; ++k) {
      if (!inverse(a, static_cast<double>(k), u))
        return false;
      const double g = (3.0 * (a - b) * (1.0 - u) + a * u * u) * u;
      out[p + k] = interpolate(cycle.data(), q, g * (q - 1));
    }
    const double a2 = 1.0 - a;
    u = 0.0;
    for (int64_t k = interval - 1; k > firstEnd; --k) {
      if (!inverse(a2, static_cast<double>(interval - k), u))
        return false;
      const double g = 1.0 - (3.0 * (a2 - b) * (1.0 - u) + a2 * u * u) * u;
      out[p + k] = interpolate(cycle.data(), q, g * (q - 1));
    }
  }
  return true;
}

void HeartPulseModel::estimate(double* x, int64_t length, int channel, std::vector<std::string>& log) {
  if (!ready_ || length != length_) {
    std::fill(x, x + std::max<int64_t>(length, 0), 0.0);
    return;
  }
  std::vector<double>& out = out_;
  out.assign(static_cast<std::size_t>(length_), 0.0);
  const auto finish = [&] { std::copy(out.begin(), out.end(), x); };
  for (int64_t k = starts_.front(); k <= starts_.back(); ++k) {
    if (!std::isfinite(x[k])) {
      log.push_back(
          frame::formatText("Channel #%d is not finite: no heart pulses removed from it.", channel));
      return finish();
    }
  }
  const auto unsettled = [&] {
    log.push_back(frame::formatText(
        "The heart pulse model of channel #%d did not settle: no heart pulses removed from it.", channel));
    finish();
  };

  // Knee search: five points over [b, 1 - b], halving the step around the best.
  std::vector<double>& cycles = cycles_;
  double lo = b_, hi = 1.0 - b_, step = (hi - lo) / 4.0;
  double knee = 0.5;
  if (step > 0.001) {
    double point[5], score[5];
    bool known[5] = {false, false, false, false, false};
    while (step > 0.001) {
      for (int j = 0; j < 5; ++j) {
        point[j] = lo + j * step;
        if (known[j])
          continue;
        bool ok = false;
        score[j] = kneeScore(x, point[j], ok);
        if (!ok)
          return unsettled();
        known[j] = true;
      }
      int best = 0;
      for (int j = 1; j < 5; ++j)
        if (score[j] > score[best])
          best = j;
      best = std::min(std::max(best, 1), 3);
      lo = point[best - 1];
      hi = point[best + 1];
      step /= 2.0;
      const double s0 = score[best - 1], s2 = score[best], s4 = score[best + 1];
      score[0] = s0;
      score[2] = s2;
      score[4] = s4;
      known[0] = known[2] = known[4] = true;
      known[1] = known[3] = false;
    }
    knee = (lo + hi) / 2.0;
  }
  knee_ = knee;

  Correction corr;
  if (!buildTimeCorrection(knee, corr))
    return unsettled();
  correctedCycles(x, corr, cycles);
  const int width = 2 * h_ + 1;
  std::vector<double>& rows = rows_;
  rows.resize(static_cast<std::size_t>(n_ - 1) * static_cast<std::size_t>(width));
  for (int i = 0; i + 1 < n_; ++i) {
    const double* w = cycles.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(q_);
    double* row = rows.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(width);
    std::copy(w + o_, w + q_ - 1, row);
    std::copy(w + q_, w + q_ + h_ + 1, row + h_);
  }
  if (!fitRank3Model(rows, model_, n_ - 1, width) || !mapBack(model_, knee, out.data()))
    return unsettled();
  finish();
}

std::vector<std::string> HeartPulseModel::summary(int channels) const {
  if (!ready_)
    return {};
  return {frame::formatText("PulseModel: %d channels X %d timepoints", channels, static_cast<int>(length_)),
          frame::formatText("TimeCorrectedPulses: %d channels X %d pulses X %d timepoints", channels, n_ - 1,
                            2 * h_ + 1)};
}

} // namespace gradscrub
