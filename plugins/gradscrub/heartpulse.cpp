// Heart-pulse detection: the heart period by autocorrelation, a beat template tracked through
// every channel, one detection function from all channels, its minima ranked by prominence,
// regular chains of them, and the gaps between chains bridged by path searches or filled.
#include "plugins/gradscrub/heartpulse.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>

#include "frame/text.h"

namespace gradscrub {

namespace {

using Eigen::Index;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// Rows that start one sample apart: element (r, c) is data[r + c].
using SlidingRows = Eigen::Map<const RowMatrix, 0, Eigen::OuterStride<>>;

// Natural logarithm of 2. regularChains takes a quarter of it as its tolerance on log interval
// ratios, so neighbouring intervals may differ by up to a factor of 2^0.25, about 1.19.
// interpolateGap takes tanh of an eighth of it as the relative half-width of its search window.
constexpr double kLn2 = 0.69314718055994530942;
// Beyond any heart period the tracking can follow; a bound on its loop.
constexpr int kMaxTrackingSteps = 1000000;
// Samples handled per block in buildDetection. The block matrix holds this many rows by one column
// per channel, which bounds its memory however long the recording is.
constexpr Index kDetectionBlock = 8192;
// Below this match the beats are turned back (bench/gradscrub/pulse_levels.cpp, 216 recordings at
// the pulse rate a level, 25 whole runs): EEG alone matches by at most 0.32 where its regular
// minima are beats enough for a model; heart pulses at the EEG's rms by 0.38 and more where their
// beats are found (0.49 and more in whole runs); at half its rms by 0.12 to 0.42, where the model
// built on the beats found leaves more error than the pulses were (over EEG with alpha or
// broadband EEG), and this threshold turns back all but 2 of 203.
constexpr double kMinimumMatch = 0.35;

// With an outer stride of 1, each row starts one element after the previous one. The data must
// therefore hold rows + cols - 1 readable values; for example, 3 rows of 4 columns read
// data[0..5].
SlidingRows slidingRows(const double* data, Index rows, Index cols) {
  return SlidingRows(data, rows, cols, Eigen::OuterStride<>(1));
}

// Fails on the first non-finite sample among the first length values, and also fails when every
// value equals x[0]. A length of 0 therefore counts as flat. The caller checks x.size() >= length
// first, so the indexing stays in range.
bool usableChannel(const std::vector<double>& x, int64_t length) {
  bool moves = false;
  for (int64_t k = 0; k < length; ++k) {
    if (!std::isfinite(x[static_cast<std::size_t>(k)]))
      return false;
    moves = moves || x[static_cast<std::size_t>(k)] != x[0];
  }
  return moves;
}

// e[i] = sum of x[first + i - half .. first + i + half]^2 for i < count, summed afresh every 1024
// values so that the running sum does not drift.
void windowEnergies(const double* x, int64_t first, int64_t count, int half, double* e) {
  // The window extends half samples on each side, so the caller must make x[first - half] through
  // x[first + count - 1 + half] readable.
  double sum = 0.0;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t s = first + i;
    // A fresh sum at i = 0 seeds the running value. Every later multiple of 1024 discards the
    // rounding error built up by the additions and subtractions.
    if (i % 1024 == 0) {
      sum = 0.0;
      for (int64_t k = s - half; k <= s + half; ++k)
        sum += x[k] * x[k];
    } else {
      // Adds the sample entering on the right and removes the one that left on the left. Rounding
      // can make a near-zero energy slightly negative, which is why the next line clamps it to 0.
      sum += x[s + half] * x[s + half] - x[s - half - 1] * x[s - half - 1];
    }
    e[i] = std::max(sum, 0.0);
  }
}

// A silent window gets scale 0, so its terms vanish instead of dividing by zero. Every caller
// multiplies by this value, so such windows score 0.
double inverseRoot(double energy) {
  return energy > 0.0 ? 1.0 / std::sqrt(energy) : 0.0;
}

// x and index run in parallel. The pointers point into the caller's channel vectors, which must
// stay alive while a Channels value is used.
struct Channels {
  std::vector<const double*> x; // the channels that take part
  std::vector<int> index;       // their numbers among all channels
  int64_t length = 0;
};

// ---- heart period ---------------------------------------------------------------------------

int bestLag(const double* x, int64_t i0, int64_t i1, int lagMin, int lagMax) {
  // The number of products summed at each lag: every sample from i0 to i1 inclusive.
  const Index terms = i1 - i0 + 1;
  const Index lags = lagMax - lagMin + 1;
  const Eigen::Map<const Eigen::VectorXd> head(x + i0, terms);
  // Starts below any possible sum, so the first lag always replaces it.
  double best = -1e60;
  int lag = lagMin;
  // Blocks of lags as one product: row l of the sliding rows is x[i0 + lagMin + l ...].
  constexpr Index kBlock = 64;
  for (Index l0 = 0; l0 < lags; l0 += kBlock) {
    const Index rows = std::min(kBlock, lags - l0);
    // Entry l is the unnormalised autocorrelation sum of x[i0 + k] * x[i0 + lagMin + l0 + l + k]
    // over all k. It reads as far as x[i1 + lagMax], which estimateHeartRate keeps inside the
    // recording.
    const Eigen::VectorXd sums = slidingRows(x + i0 + lagMin + l0, rows, terms) * head;
    for (Index l = 0; l < rows; ++l) {
      // Strict comparison keeps the shortest lag when two sums are equal.
      if (sums[l] > best) {
        best = sums[l];
        lag = lagMin + static_cast<int>(l0 + l);
      }
    }
  }
  return lag;
}

bool estimateHeartRate(const Channels& ch, float pulseRate, HeartBeats& beats,
                       std::vector<std::string>& log) {
  const double fs = pulseRate;
  const int64_t np = ch.length;
  // Lags span 60/140 to 60/35 seconds, that is 140 down to 35 beats per minute. At 250 Hz, for
  // example, lagMin = floor(107.14 + 0.5) = 107 and lagMax = floor(428.57 + 0.5) = 429.
  const auto lagMin = static_cast<int>(std::floor(fs * 60.0 / 140.0 + 0.5));
  const auto lagMax = static_cast<int>(std::floor(fs * 60.0 / 35.0 + 0.5));
  // Only the middle 70% of the recording is correlated, from 15% to 85% of np.
  const auto i0 = static_cast<int64_t>(std::floor(0.15 * static_cast<double>(np) + 0.5));
  const auto i1 = static_cast<int64_t>(std::floor(0.85 * static_cast<double>(np) + 0.5));
  // Gives up when the shortest lag is under 4 samples, when the longest lag would read past the
  // end, or when the span is empty.
  if (lagMin < 4 || i1 + lagMax > np - 1 || i1 <= i0) {
    log.emplace_back("The recording is too short for the heart pulse detection.");
    return false;
  }
  std::vector<double> lags;
  for (const double* x : ch.x)
    lags.push_back(bestLag(x, i0, i1, lagMin, lagMax));
  // sortedMedian reorders lags in place. With an even number of channels it takes the upper of the
  // two middle lags.
  const auto period = static_cast<int>(sortedMedian(lags.data(), static_cast<int64_t>(lags.size())));
  beats.period = period;
  // The period bounds lie a factor of sqrt(2) either side of the period. A period of 250 gives 177
  // and 354; these bound the tracking lags, the prominence radius and the chain intervals.
  beats.periodMin = static_cast<int>(std::floor(period / std::sqrt(2.0) + 0.5));
  beats.periodMax = static_cast<int>(std::floor(period * std::sqrt(2.0) + 0.5));
  // Example: a period of 250 samples at 250 Hz prints 60.00.
  log.push_back(frame::formatText("Heart pulsations per minute: %.2f", fs * 60.0 / period));
  // The tracking starts three periods in and reads two periods either side of each beat.
  if (np < 6 * int64_t{period} + beats.periodMax + 2) {
    log.emplace_back("The recording is too short for the heart pulse detection.");
    return false;
  }
  return true;
}

// ---- template tracking ----------------------------------------------------------------------

struct Tracker {
  // lagMin and lagMax are filled from periodMin and periodMax. They bound the step from one beat
  // to the next.
  int period, lagMin, lagMax;
  // A Gaussian over the central 2P + 1 samples, set up in detectHeartBeats. Every matching step
  // weights its products with it.
  std::vector<double> weight; // 2P + 1
  // Per channel: the template and the slope count, 4P + 1 each.
  std::vector<std::vector<double>> shape, slope;
  // Per channel, the last lag channelLag accepted. It is returned again when no interior peak is
  // found, and it starts at the period.
  std::vector<int> lastLag;
};

// Adds the 4P + 1 samples around p to channel c's template, scaled by the inverse root energy of
// only the central 2P + 1. Each slope count moves by +1 where x rises across the sample and by -1
// otherwise, so a flat spot counts as falling. first overwrites instead of adding. Reads x[p - 2P
// - 1 .. p + 2P + 1].
void addBeat(Tracker& tr, const double* x, std::size_t c, int64_t p, bool first) {
  const int period = tr.period;
  double energy = 0.0;
  for (int64_t k = p - period; k <= p + period; ++k)
    energy += x[k] * x[k];
  const double scale = inverseRoot(energy);
  std::vector<double>& t = tr.shape[c];
  std::vector<double>& s = tr.slope[c];
  for (int m = 0; m <= 4 * period; ++m) {
    const int64_t at = p - 2 * period + m;
    const double sign = x[at + 1] > x[at - 1] ? 1.0 : -1.0;
    t[static_cast<std::size_t>(m)] = (first ? 0.0 : t[static_cast<std::size_t>(m)]) + x[at] * scale;
    s[static_cast<std::size_t>(m)] = (first ? 0.0 : s[static_cast<std::size_t>(m)]) + sign;
  }
}

// The lag from the newest beat t at which channel c matches its template best.
int channelLag(Tracker& tr, const double* x, std::size_t c, int64_t t, std::vector<double>& squares,
               std::vector<double>& energy) {
  const int period = tr.period;
  const int width = 2 * period + 1;
  const int lags = tr.lagMax - tr.lagMin + 1;
  // The first sample of the window belonging to the shortest lag.
  const int64_t from = t + tr.lagMin - period;
  // lags + width - 1 squares cover every sliding row of width values.
  squares.resize(static_cast<std::size_t>(lags + width - 1));
  energy.resize(static_cast<std::size_t>(lags));
  for (std::size_t k = 0; k < squares.size(); ++k)
    squares[k] = x[from + static_cast<int64_t>(k)] * x[from + static_cast<int64_t>(k)];
  // Unweighted energy of each candidate window centred at t + lag. It normalises the window before
  // comparing it with the template.
  windowEnergies(x, t + tr.lagMin, lags, period, energy.data());
  const Eigen::Map<const Eigen::VectorXd> w(tr.weight.data(), width);
  // Only the central 2P + 1 of the template's 4P + 1 values are compared.
  const Eigen::Map<const Eigen::VectorXd> centre(tr.shape[c].data() + period, width);
  const Eigen::VectorXd wt = w.cwiseProduct(centre);
  // The score is the weighted squared norm of the normalised window plus the template, expanded
  // into three sums: the window's weighted squares over e, twice the cross term over sqrt(e), and
  // the template's own term. It grows as the window lines up with the template.
  const double constant = wt.dot(centre);
  // cross[l] is the sum over k of w[k] * T[k] * x[from + l + k], where T is the template's centre.
  // Every lag is computed in one product.
  const Eigen::VectorXd cross = slidingRows(x + from, lags, width) * wt;
  const Eigen::VectorXd weighted = slidingRows(squares.data(), lags, width) * w;
  std::vector<double> score(static_cast<std::size_t>(lags));
  for (int l = 0; l < lags; ++l) {
    const double e = energy[static_cast<std::size_t>(l)];
    score[static_cast<std::size_t>(l)] =
        e > 0.0 ? weighted[l] / e + 2.0 * cross[l] / std::sqrt(e) + constant : constant;
  }
  int lag = -1;
  double best = 0.0;
  // Only interior local maxima count, so a score still rising at either end of the lag range is
  // never taken. The highest such maximum wins, and the first of equal maxima stays.
  for (int l = 1; l + 1 < lags; ++l) {
    const double s = score[static_cast<std::size_t>(l)];
    if (s > score[static_cast<std::size_t>(l - 1)] && s > score[static_cast<std::size_t>(l + 1)] &&
        (lag < 0 || s > best)) {
      lag = l;
      best = s;
    }
  }
  if (lag >= 0)
    tr.lastLag[c] = tr.lagMin + lag;
  return tr.lastLag[c];
}

// The shift that centres channel c's most consistent slopes, of n beats: the d with the least
// sum over k of w[P + k] (n - S[2P + d + k]^2 / n), all shifts as one product.
int centringShift(const Tracker& tr, std::size_t c, int beats, std::vector<double>& squares) {
  const int period = tr.period;
  const int width = 2 * period + 1;
  const std::vector<double>& s = tr.slope[c];
  // Slopes enter squared, so a position whose beats all rise or all fall counts equally. With n
  // beats, S is at most n in magnitude, so each term n - S^2/n is 0 only when every beat agrees
  // there.
  squares.resize(s.size());
  for (std::size_t m = 0; m < s.size(); ++m)
    squares[m] = s[m] * s[m];
  const Eigen::Map<const Eigen::VectorXd> w(tr.weight.data(), width);
  // Row r is the weighted sum of squares S[r .. r + 2P], which is the window for shift d = r - P.
  const Eigen::VectorXd consistent = slidingRows(squares.data(), width, width) * w;
  const double n = beats;
  const double total = n * w.sum();
  int bestShift = -period;
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < width; ++r) {
    const double sum = total - consistent[r] / n;
    // Strict comparison keeps the most negative shift among equal sums.
    if (sum < best) {
      best = sum;
      bestShift = r - period;
    }
  }
  return bestShift;
}

// Rotates v right by delta, wrapping, so that index i moves to i + delta; a negative delta rotates
// left. Example: size 5 and delta -1 give shift 4, which moves every element one place left.
void rotate(std::vector<double>& v, int delta) {
  const auto size = static_cast<int>(v.size());
  const int shift = ((delta % size) + size) % size;
  std::rotate(v.begin(), v.end() - shift, v.end());
}

std::vector<int64_t> trackBeats(const Channels& ch, Tracker& tr, std::vector<std::string>& log) {
  const int period = tr.period;
  const int64_t np = ch.length;
  const std::size_t channels = ch.x.size();
  // The first beat is placed at three periods, so that its 4P + 1 template reads stay inside the
  // data.
  std::vector<int64_t> positions{3 * int64_t{period}};
  for (std::size_t c = 0; c < channels; ++c)
    addBeat(tr, ch.x[c], c, positions[0], true);
  std::vector<double> lags(channels), shifts(channels), squares, energy;
  int steps = 0;
  // Room for the newest beat's next lag and its template two periods either side.
  while (positions.back() < np - 2 * period - tr.lagMax - 1) {
    // Centring can move the newest beat back. Below 2P + 1 - lagMin, the next addBeat would read
    // before sample 0. The step count ends any run that never reaches the end.
    if (positions.back() < 2 * period + 1 - tr.lagMin || ++steps > kMaxTrackingSteps) {
      log.emplace_back("The heart pulse tracking lost its way; it stops here.");
      break;
    }
    for (std::size_t c = 0; c < channels; ++c)
      lags[c] = channelLag(tr, ch.x[c], c, positions.back(), squares, energy);
    // The next beat lies the median of the channels' lags after the newest one.
    const int64_t next =
        positions.back() + static_cast<int64_t>(sortedMedian(lags.data(), static_cast<int64_t>(channels)));
    positions.push_back(next);
    const auto beats = static_cast<int>(positions.size());
    for (std::size_t c = 0; c < channels; ++c) {
      addBeat(tr, ch.x[c], c, next, false);
      shifts[c] = centringShift(tr, c, beats, squares);
    }
    // Example: a median shift of +3 gives delta -3. Every beat then moves 3 samples later, and
    // every template and slope count rotates 3 places left, so the feature that sat 3 samples past
    // the centre now sits at it.
    const auto delta = -static_cast<int>(sortedMedian(shifts.data(), static_cast<int64_t>(channels)));
    if (delta != 0) {
      for (int64_t& p : positions)
        p -= delta;
      for (std::size_t c = 0; c < channels; ++c) {
        rotate(tr.shape[c], delta);
        rotate(tr.slope[c], delta);
      }
    }
  }
  return positions;
}

// ---- detection function ---------------------------------------------------------------------

// The channel's beat template: the normalised windows of its more typical half of the beats,
// those whose similarity to all others (one product) scores below the robust centre.
std::vector<double> beatTemplate(const double* x, int64_t np, const std::vector<int64_t>& positions,
                                 const std::vector<double>& weight, int period) {
  const int width = 2 * period + 1;
  // Only beats whose full 2P + 1 window lies inside the recording are used.
  std::vector<int64_t> inside;
  for (int64_t p : positions)
    if (p - period >= 0 && p + period <= np - 1)
      inside.push_back(p);
  const auto n = static_cast<Index>(inside.size());
  Eigen::VectorXd a(n);
  RowMatrix rows(n, width);
  const Eigen::Map<const Eigen::RowVectorXd> w(weight.data(), width);
  // Rows carry the root of the weight, so the dot product of two rows is their weighted,
  // normalised similarity.
  const Eigen::RowVectorXd rootWeight = w.cwiseSqrt();
  for (Index j = 0; j < n; ++j) {
    const Eigen::Map<const Eigen::RowVectorXd> window(x + inside[static_cast<std::size_t>(j)] - period,
                                                      width);
    a[j] = inverseRoot(window.squaredNorm());
    rows.row(j) = a[j] * window.cwiseProduct(rootWeight);
  }
  // Score of j: minus its weighted similarities to every other beat.
  const Eigen::VectorXd total = rows.colwise().sum().transpose();
  // |r_j|^2 - r_j . total is minus the sum of r_j . r_k over every other k. Beats that resemble
  // the rest therefore score lowest.
  const Eigen::VectorXd scores = rows.rowwise().squaredNorm() - rows * total;
  std::vector<double> sorted(scores.data(), scores.data() + n);
  // When there are no usable beats, n is 0, robustCentre returns 0, and the template stays all
  // zeros.
  const double theta = robustCentre(sorted.data(), n);
  std::vector<double> shape(static_cast<std::size_t>(width), 0.0);
  for (Index j = 0; j < n; ++j) {
    // The negated test also skips NaN scores. Kept beats add their normalised but unweighted
    // windows, which are not divided by their count.
    if (!(scores[j] < theta))
      continue;
    const double* window = x + inside[static_cast<std::size_t>(j)] - period;
    for (int k = 0; k < width; ++k)
      shape[static_cast<std::size_t>(k)] += a[j] * window[k];
  }
  return shape;
}

void buildDetection(const Channels& ch, const std::vector<std::vector<double>>& shapes,
                    const std::vector<double>& weight, int period, std::vector<float>& detection) {
  const int64_t np = ch.length;
  const int width = 2 * period + 1;
  const auto channels = static_cast<Index>(ch.x.size());
  // Samples closer than one period to either end keep the value 0.
  detection.assign(static_cast<std::size_t>(np), 0.0f);
  RowMatrix filters(channels, width);
  for (Index c = 0; c < channels; ++c)
    for (int k = 0; k < width; ++k)
      filters(c, k) = weight[static_cast<std::size_t>(k)] *
                      shapes[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
  const int64_t first = period, last = np - period - 1;
  Eigen::MatrixXd block(kDetectionBlock, channels);
  std::vector<double> energy(static_cast<std::size_t>(kDetectionBlock)),
      values(static_cast<std::size_t>(channels));
  for (int64_t s0 = first; s0 <= last; s0 += kDetectionBlock) {
    const Index rows = static_cast<Index>(std::min<int64_t>(kDetectionBlock, last - s0 + 1));
    for (Index c = 0; c < channels; ++c) {
      const double* x = ch.x[static_cast<std::size_t>(c)];
      // Column c holds the weighted-template correlation at each sample s0 + r, with a window
      // centred on the sample.
      block.col(c).head(rows).noalias() =
          slidingRows(x + s0 - period, rows, width) * filters.row(c).transpose();
      windowEnergies(x, s0, rows, period, energy.data());
      for (Index r = 0; r < rows; ++r)
        block(r, c) = -block(r, c) * inverseRoot(energy[static_cast<std::size_t>(r)]);
    }
    for (Index r = 0; r < rows; ++r) {
      for (Index c = 0; c < channels; ++c)
        values[static_cast<std::size_t>(c)] = block(r, c);
      // The median over the channels means one channel with a spurious match cannot move a sample
      // alone.
      detection[static_cast<std::size_t>(s0 + r)] =
          static_cast<float>(sortedMedian(values.data(), static_cast<int64_t>(channels)));
    }
  }
}

// ---- candidates, chains and paths -----------------------------------------------------------

using Chain = std::vector<int>; // candidate indices, ascending

// next is the candidate to step to. sum and count add up the ranks along the best path found, and
// their ratio is the value paths are compared by.
struct Path {
  int next;
  double sum;
  int count;
};

// Holds references to the detection function, the minima and the ranks, which must outlive it.
// bandLow and bandHigh scale the expected interval e into a window for the next candidate.
struct Search {
  const std::vector<float>& d;
  const std::vector<int32_t>& m;
  const std::vector<int8_t>& rank;
  int periodMin, periodMax;
  int64_t length;
  double bandLow = 1.0, bandHigh = 1.0;

  int candidates() const { return static_cast<int>(m.size()); }
  double rankOf(int j) const { return rank[static_cast<std::size_t>(j)]; }
  int32_t at(int j) const { return m[static_cast<std::size_t>(j)]; }
  // The first candidate at or after position p.
  int firstFrom(double p) const {
    // m is ascending. Rounding p up means a fractional bound never admits a candidate before it.
    return static_cast<int>(std::lower_bound(m.begin(), m.end(), std::ceil(p)) - m.begin());
  }
  // The last candidate at or before position p (-1 when none).
  int lastUpTo(double p) const {
    return static_cast<int>(std::upper_bound(m.begin(), m.end(), std::floor(p)) - m.begin()) - 1;
  }

  // Ranks are negative, -7 being the most prominent, so a lower mean rank is better. Example:
  // at(j) = 1000, e = 250, bands 2^-0.25 and 2^0.25, periodMin 177 and periodMax 354 give a window
  // from 1210.2 to 1297.3.
  Path forward(int j, double e, int depth) const {
    if (depth == 0)
      return {j, rankOf(j), 1};
    const double lo = at(j) + std::max(e * bandLow, double(periodMin));
    const double hi = std::min(at(j) + std::min(e * bandHigh, double(periodMax)), double(length - 1));
    // No candidate lies beyond the window's start. Returning j makes walk stop.
    if (lo > m.back())
      return {j, rankOf(j), 1};
    const int k0 = firstFrom(lo);
    // The window holds no candidate, so the better-ranked of its two neighbours is taken, with
    // before winning ties. before can be j itself.
    if (at(k0) > hi) {
      const int before = k0 - 1;
      const int pick = rankOf(k0) < rankOf(before) ? k0 : before;
      return {pick, rankOf(j) + rankOf(pick), 2};
    }
    return bestBranch(
        j, k0, candidates(), 1, [&](int k) { return at(k) <= hi; }, depth);
  }

  Path backward(int j, double e, int depth) const {
    if (depth == 0)
      return {j, rankOf(j), 1};
    const double lo = std::max(at(j) - std::min(e * bandHigh, double(periodMax)), 0.0);
    const double hi = at(j) - std::max(e * bandLow, double(periodMin));
    // No candidate lies before the window's end.
    if (hi < m.front())
      return {j, rankOf(j), 1};
    const int k1 = lastUpTo(hi);
    if (at(k1) < lo) {
      const int after = k1 + 1;
      const int pick = rankOf(k1) < rankOf(after) ? k1 : after;
      return {pick, rankOf(j) + rankOf(pick), 2};
    }
    return bestBranch(
        j, k1, -1, -1, [&](int k) { return at(k) >= lo; }, depth);
  }

  template <class InWindow>
  Path bestBranch(int j, int from, int end, int step, InWindow inWindow, int depth) const {
    Path best{j, 0.0, 0};
    double bestMean = 0.0;
    for (int k = from; k != end && inWindow(k); k += step) {
      const double e = std::abs(double(at(k)) - at(j));
      const Path p = step > 0 ? forward(k, e, depth - 1) : backward(k, e, depth - 1);
      const double mean = p.sum / p.count;
      if (best.count == 0 || mean < bestMean) {
        best = {k, p.sum, p.count};
        bestMean = mean;
      }
    }
    return {best.next, best.sum + rankOf(j), best.count + 1};
  }
};

// Only strict minima count, so a plateau yields none, and the two end samples are never
// candidates. Positions come out ascending.
std::vector<int32_t> localMinima(const std::vector<float>& d) {
  std::vector<int32_t> m;
  for (std::size_t s = 1; s + 1 < d.size(); ++s)
    if (d[s - 1] > d[s] && d[s + 1] > d[s])
      m.push_back(static_cast<int32_t>(s));
  return m;
}

// Pass p gives rank -8 + p, from -7 down to -1, to each unranked minimum that is no higher than
// every other minimum still unranked at the start of the pass within periodMin on either side. A
// minimum that is equal and unranked blocks it, so equal minima near each other wait a pass.
// Minima unranked after 7 passes keep 0.
std::vector<int8_t> prominenceRanks(const std::vector<float>& d, const std::vector<int32_t>& m, int periodMin,
                                    int64_t length) {
  const auto count = static_cast<int>(m.size());
  std::vector<int8_t> rank(m.size(), 0);
  for (int pass = 1; pass <= 7; ++pass) {
    // The snapshot makes a pass independent of the order in which candidates are visited. Minima
    // ranked in this pass still block others until the next pass.
    std::vector<int8_t> before = rank;
    for (int j = 0; j < count; ++j) {
      if (before[static_cast<std::size_t>(j)] != 0)
        continue;
      const float dj = d[static_cast<std::size_t>(m[static_cast<std::size_t>(j)])];
      const int64_t lo = std::max<int64_t>(m[static_cast<std::size_t>(j)] - periodMin, 0);
      const int64_t hi = std::min<int64_t>(m[static_cast<std::size_t>(j)] + periodMin, length - 1);
      bool blocked = false;
      for (int k = j - 1; !blocked && k >= 0 && m[static_cast<std::size_t>(k)] >= lo; --k)
        blocked = before[static_cast<std::size_t>(k)] == 0 &&
                  d[static_cast<std::size_t>(m[static_cast<std::size_t>(k)])] <= dj;
      for (int k = j + 1; !blocked && k < count && m[static_cast<std::size_t>(k)] <= hi; ++k)
        blocked = before[static_cast<std::size_t>(k)] == 0 &&
                  d[static_cast<std::size_t>(m[static_cast<std::size_t>(k)])] <= dj;
      if (!blocked)
        rank[static_cast<std::size_t>(j)] = static_cast<int8_t>(-8 + pass);
    }
  }
  return rank;
}

std::vector<Chain> regularChains(const Search& s) {
  std::vector<int> q;
  // Only the most prominent candidates, those of rank -7, seed chains.
  for (int j = 0; j < s.candidates(); ++j)
    if (s.rank[static_cast<std::size_t>(j)] == -7)
      q.push_back(j);
  const auto nq = static_cast<int>(q.size());
  std::vector<Chain> chains;
  if (nq < 3)
    return chains;
  const auto interval = [&](int j) {
    return double(s.at(q[static_cast<std::size_t>(j + 1)]) - s.at(q[static_cast<std::size_t>(j)]));
  };
  // Example: intervals of 250 and 290 give ln(1.16) = 0.148, which is regular; 250 and 300 give
  // ln(1.2) = 0.182, which is not.
  const double tolerance = kLn2 / 4.0;
  const auto regular = [&](int j) {
    const double ij = interval(j);
    if (!(ij < s.periodMax))
      return false;
    if (j > 0 && !(interval(j - 1) < s.periodMax && std::abs(std::log(interval(j - 1) / ij)) <= tolerance))
      return false;
    // The last interval is compared only with the one before it, and the first only with the one
    // after it.
    return j == nq - 2 ||
           (interval(j + 1) < s.periodMax && std::abs(std::log(interval(j + 1) / ij)) <= tolerance);
  };
  const auto close = [&](int open, int end) {
    if (end - open + 1 >= 3)
      chains.emplace_back(q.begin() + open, q.begin() + end + 1);
  };
  int open = -1;
  bool previous = false;
  for (int j = 0; j <= nq - 2; ++j) {
    const bool now = regular(j);
    if (now && !previous)
      open = j;
    if (!now && previous)
      close(open, j);
    previous = now;
  }
  if (previous)
    close(open, nq - 1);
  return chains;
}

// Path-search steps from start, forward or backward, until a step reaches stop or goes nowhere.
Chain walk(const Search& s, int start, double e, int stop, bool forward) {
  Chain path{start};
  // At most as many steps as there are candidates, so walk always ends.
  for (int cur = start; static_cast<int>(path.size()) <= s.candidates();) {
    const int next = (forward ? s.forward(cur, e, 3) : s.backward(cur, e, 3)).next;
    if (next == cur)
      break;
    path.push_back(next);
    // The next expected interval is the step just taken.
    e = std::abs(double(s.at(next)) - s.at(cur));
    cur = next;
    // Stops on reaching or passing the candidate at the far side of the gap.
    if (forward ? !(s.at(next) < s.at(stop)) : !(s.at(next) > s.at(stop)))
      break;
  }
  return path;
}

// The forward path from the tail of chain g - 1 and the backward path from the head of chain g.
void gapPaths(const Search& s, const Chain& left, const Chain& right, Chain& fwd, Chain& bwd) {
  // Both chains need at least two candidates; regularChains guarantees three. The expected
  // interval is the chain's own last step.
  const int t = left.back(), tp = left[left.size() - 2];
  const int h = right.front(), hs = right[1];
  fwd = walk(s, t, s.at(t) - s.at(tp), h, true);
  bwd = walk(s, h, s.at(hs) - s.at(h), t, false);
  // Reversed, so that both paths ascend, as the merge in bridge expects.
  std::reverse(bwd.begin(), bwd.end());
}

// One bridging pass: stretches of at least three candidates on which both paths agree join,
// extend or fall between the chains.
void bridge(const Search& s, std::vector<Chain>& chains) {
  Chain fwd, bwd;
  std::size_t g = 1;
  while (g < chains.size()) {
    gapPaths(s, chains[g - 1], chains[g], fwd, bwd);
    const int t = chains[g - 1].back(), h = chains[g].front();
    std::size_t right = g; // where chain g is now
    bool joined = false;
    std::size_t i = 0, j = 0;
    // A merge-like scan over two ascending lists: whichever side has the earlier candidate
    // advances until both sides name the same one.
    while (i < fwd.size() && j < bwd.size() && !joined) {
      if (fwd[i] != bwd[j]) {
        if (s.at(fwd[i]) < s.at(bwd[j]))
          ++i;
        else
          ++j;
        continue;
      }
      std::size_t run = 0;
      while (i + run < fwd.size() && j + run < bwd.size() && fwd[i + run] == bwd[j + run])
        ++run;
      if (run >= 3) {
        const Chain stretch(fwd.begin() + static_cast<std::ptrdiff_t>(i),
                            fwd.begin() + static_cast<std::ptrdiff_t>(i + run));
        const bool fromTail = stretch.front() == t, toHead = stretch.back() == h;
        Chain& before = chains[right - 1];
        // The stretch spans the whole gap, so both chains fuse. g is left unchanged, so the gap
        // after the fused chain is examined next.
        if (fromTail && toHead) {
          before.insert(before.end(), stretch.begin() + 1, stretch.end() - 1);
          before.insert(before.end(), chains[right].begin(), chains[right].end());
          chains.erase(chains.begin() + static_cast<std::ptrdiff_t>(right));
          joined = true;
        } else if (fromTail) {
          before.insert(before.end(), stretch.begin() + 1, stretch.end());
        } else if (toHead) {
          chains[right].insert(chains[right].begin(), stretch.begin(), stretch.end() - 1);
        } else {
          // The stretch touches neither chain, so it becomes a chain of its own between them.
          // right follows the original chain g.
          chains.insert(chains.begin() + static_cast<std::ptrdiff_t>(right), stretch);
          ++right;
        }
      }
      i += run;
      j += run;
    }
    if (!joined)
      g = right + 1;
  }
}

// The mean rank of every candidate but the last. An uncounted path, or one with fewer than two
// candidates, gets 0, which any counted path with a negative mean beats.
double pathMean(const Search& s, const Chain& path, bool counted) {
  if (!counted || path.size() < 2)
    return 0.0;
  double sum = 0.0;
  for (std::size_t k = 0; k + 1 < path.size(); ++k)
    sum += s.rankOf(path[k]);
  return sum / static_cast<double>(path.size() - 1);
}

// The deepest candidate strictly between the cursors within q +- half, or else the deeper of its
// two neighbours outside that window (preferLeft on equal D); -1 when there is none.
int placeBeat(const Search& s, int left, int right, double q, double half, bool preferLeft) {
  // Candidates at the cursors themselves are excluded, so the left and right placements never
  // cross.
  const int lo = std::max(s.firstFrom(q - half), left + 1);
  const int hi = std::min(s.lastUpTo(q + half), right - 1);
  int best = -1;
  for (int k = lo; k <= hi; ++k)
    if (best < 0 || s.d[static_cast<std::size_t>(s.at(k))] < s.d[static_cast<std::size_t>(s.at(best))])
      best = k;
  if (best >= 0)
    return best;
  // The nearest candidates outside the window, still strictly between the cursors.
  const int before = std::min(lo - 1, right - 1), after = std::max(hi + 1, left + 1);
  const bool hasBefore = before > left, hasAfter = after < right;
  if (!hasBefore || !hasAfter)
    return hasBefore ? before : hasAfter ? after : -1;
  const float db = s.d[static_cast<std::size_t>(s.at(before))],
              da = s.d[static_cast<std::size_t>(s.at(after))];
  if (db == da)
    return preferLeft ? before : after;
  return db < da ? before : after;
}

// Beats placed from both sides of the gap between t and h at the steps of the chains around it.
Chain interpolateGap(const Search& s, const Chain& left, const Chain& right) {
  const int t = left.back(), h = right.front();
  // ml and mr are the mean intervals of each chain's last two steps, so both chains need at least
  // three candidates.
  double ml = (s.at(t) - s.at(left[left.size() - 3])) / 2.0;
  double mr = (s.at(right[2]) - s.at(h)) / 2.0;
  double g = s.at(h) - s.at(t);
  // The estimated number of intervals in the gap. Example: ml = 250, mr = 260 and g = 1020 give m
  // = floor(4 + 0.5) = 4.
  auto m = static_cast<int64_t>(std::floor(2.0 * g / (ml + mr) + 0.5));
  Chain fromLeft, fromRight;
  const double eps = std::tanh(kLn2 / 8.0);
  int l = t, r = h;
  for (int guard = 0; m >= 2 && guard <= h - t; ++guard) {
    // The first interval from the left. In the example, el = -5 + 255 = 250; the intervals then
    // ramp by 10/3 per step, reaching er = 260 at the right.
    const double el = (ml - mr) / 2.0 + g / static_cast<double>(m);
    const double ramp = (mr - ml) / static_cast<double>(m - 1);
    // The window half-width is about 8.6% of the interval, which is about 21.6 samples for 250.
    const int nl = placeBeat(s, l, r, s.at(l) + el, el * eps, true);
    if (nl < 0)
      break;
    // The left spacing is smoothed toward the step actually found.
    ml = (s.at(nl) - s.at(l) + ml) / 2.0;
    fromLeft.push_back(nl);
    l = nl;
    // When m is 2, one beat fills the gap, so the right-hand placement is skipped.
    if (m == 2)
      break;
    const double er = el + static_cast<double>(m - 1) * ramp;
    const int nr = placeBeat(s, l, r, s.at(r) - er, er * eps, false);
    if (nr < 0)
      break;
    mr = (s.at(r) - s.at(nr) + mr) / 2.0;
    fromRight.push_back(nr);
    r = nr;
    g = s.at(r) - s.at(l);
    // The gap and the count are re-estimated from the narrowed gap. The loop ends when m falls
    // below 2, when placeBeat finds nothing, or when the guard runs out at the candidate count.
    m = static_cast<int64_t>(std::floor(2.0 * g / (ml + mr) + 0.5));
  }
  fromLeft.insert(fromLeft.end(), fromRight.rbegin(), fromRight.rend());
  return fromLeft;
}

// Joins chains 0 and 1 through the better path, or by interpolation when neither is better.
void closeFirstGap(const Search& s, std::vector<Chain>& chains) {
  Chain fwd, bwd;
  Chain& left = chains[0];
  Chain& right = chains[1];
  gapPaths(s, left, right, fwd, bwd);
  const int t = left.back(), tp = left[left.size() - 2];
  const int h = right.front(), hs = right[1];
  // A path is counted when it starts at the left chain's last or second-last candidate and ends at
  // the right chain's first or second candidate.
  const bool fwdCounted = (fwd.front() == t || fwd.front() == tp) && (fwd.back() == h || fwd.back() == hs);
  const bool bwdCounted = (bwd.front() == t || bwd.front() == tp) && (bwd.back() == h || bwd.back() == hs);
  const double fwdMean = pathMean(s, fwd, fwdCounted), bwdMean = pathMean(s, bwd, bwdCounted);
  Chain merged;
  // The path with the lower, better mean rank wins. Equal means, including when both are
  // uncounted, fall to interpolation.
  if (bwdMean > fwdMean || fwdMean > bwdMean) {
    const Chain& path = bwdMean > fwdMean ? fwd : bwd;
    // A path that starts at the second-last candidate replaces the left chain's last one, and a
    // path that ends at the second candidate replaces the right chain's first one.
    const bool dropTail = path.front() == tp, dropHead = path.back() == hs;
    merged.assign(left.begin(), left.end() - (dropTail ? 1 : 0));
    merged.insert(merged.end(), path.begin() + 1, path.end() - 1);
    merged.insert(merged.end(), right.begin() + (dropHead ? 1 : 0), right.end());
  } else {
    merged = left;
    const Chain placed = interpolateGap(s, left, right);
    merged.insert(merged.end(), placed.begin(), placed.end());
    merged.insert(merged.end(), right.begin(), right.end());
  }
  chains[0] = std::move(merged);
  // The merged chain becomes chains[0], so repeated calls absorb the chains from left to right.
  chains.erase(chains.begin() + 1);
}

// The median over the channels of the mean normalised match between each channel's weighted
// template and its windows at the beats: near 1 for a heart pulse standing out of the EEG, small
// for minima that noise happens to space regularly.
double beatMatch(const Channels& ch, const std::vector<std::vector<double>>& shapes,
                 const std::vector<double>& weight, int period, const std::vector<double>& positions) {
  const int width = 2 * period + 1;
  std::vector<double> perChannel;
  for (std::size_t c = 0; c < ch.x.size(); ++c) {
    // Each term is a cosine between the weighted template and a raw window, lying between -1 and
    // 1.
    const Eigen::Map<const Eigen::VectorXd> w(weight.data(), width);
    const Eigen::VectorXd filter = w.cwiseProduct(Eigen::Map<const Eigen::VectorXd>(shapes[c].data(), width));
    const double norm = filter.norm();
    double sum = 0.0;
    int count = 0;
    for (double p : positions) {
      // Positions are truncated to samples. Windows that do not fit inside the recording are
      // skipped.
      const auto s = static_cast<int64_t>(p);
      if (s < period || s > ch.length - period - 1)
        continue;
      const Eigen::Map<const Eigen::VectorXd> window(ch.x[c] + s - period, width);
      const double energy = window.norm() * norm;
      sum += energy > 0.0 ? filter.dot(window) / energy : 0.0;
      ++count;
    }
    // A channel with no usable window scores 0.
    perChannel.push_back(count > 0 ? sum / count : 0.0);
  }
  return sortedMedian(perChannel.data(), static_cast<int64_t>(perChannel.size()));
}

} // namespace

// Reorders values in place. For even n it takes the upper of the two middle values: {3, 1, 2, 4}
// gives 3. A count of 0 or less gives 0.
double sortedMedian(double* values, int64_t n) {
  if (n <= 0)
    return 0.0;
  // The element at n / 2 of the ascending order is the same whichever way equal values sit.
  std::nth_element(values, values + n / 2, values + n);
  return values[n / 2];
}

double robustCentre(const double* values, int64_t n) {
  std::vector<double> v;
  v.reserve(static_cast<std::size_t>(std::max<int64_t>(n, 0)));
  for (int64_t i = 0; i < n; ++i)
    if (std::isfinite(values[i]))
      v.push_back(values[i]);
  if (v.empty())
    return 0.0;
  const auto count = static_cast<int64_t>(v.size());
  double sum = 0.0, squares = 0.0;
  for (double x : v) {
    // The mean and spread are accumulated on values scaled by 0.001 and scaled back afterwards.
    sum += x * 0.001;
    squares += (x * 0.001) * (x * 0.001);
  }
  const double mean = sum / count * 1000.0;
  const double sigma = std::sqrt(std::max(squares / count - (sum / count) * (sum / count), 0.0)) * 1000.0;
  double lo = mean - sigma, hi = mean + sigma;
  // When the values show no spread, the mean is returned.
  if (!(hi - lo > 1e-6 * sigma))
    return (lo + hi) / 2.0;
  // The search narrows the range onto the bin in which the count from below reaches half, an
  // approximate median. Values above hi are not counted.
  const int64_t half = count / 2;
  std::vector<int64_t> bins(1000);
  // Each round narrows the range a thousandfold, so a few rounds reach the floor.
  for (int round = 0; round < 64; ++round) {
    std::fill(bins.begin(), bins.end(), 0);
    int64_t below = 0;
    const double scale = 1000.0 / (hi - lo);
    for (double x : v) {
      if (x < lo)
        ++below;
      else if (x < hi)
        ++bins[static_cast<std::size_t>(std::min((x - lo) * scale, 999.0))];
    }
    // The bin in which the running count reaches half; bin 0 when the values below the range
    // already reach it, the last bin when the values at the top are needed.
    int b = 0;
    int64_t running = below;
    // Stops at the first bin in which the running count reaches half.
    for (int k = 0; k < 1000 && running < half; ++k) {
      running += bins[static_cast<std::size_t>(k)];
      b = k;
    }
    const double width = (hi - lo) / 1000.0;
    const double newLo = lo + b * width;
    hi = b == 999 ? hi : lo + (b + 1) * width;
    lo = newLo;
    // The search stops once the chosen bin holds fewer than 5 values, or once the range is a
    // millionth of the spread. The result is then the middle of the last range.
    if (bins[static_cast<std::size_t>(b)] < 5 || hi - lo <= 1e-6 * sigma)
      break;
  }
  return (lo + hi) / 2.0;
}

std::vector<double> beatsFromDetection(HeartBeats& beats) {
  const auto length = static_cast<int64_t>(beats.detection.size());
  // The minima and ranks are stored in beats before the Search refers to them, so the references
  // stay valid for the whole call.
  beats.minima = localMinima(beats.detection);
  beats.ranks = prominenceRanks(beats.detection, beats.minima, beats.periodMin, length);
  Search s{beats.detection, beats.minima, beats.ranks, beats.periodMin, beats.periodMax, length};
  std::vector<Chain> chains = regularChains(s);
  // Three bridging passes, each with a wider band on the expected interval: about 0.841 to 1.189,
  // then 0.812 to 1.231, then 0.785 to 1.274.
  for (const double a : {0.25, 0.30, 0.35}) {
    s.bandLow = std::exp2(-a);
    s.bandHigh = std::exp2(a);
    bridge(s, chains);
  }
  // Every chain left over is joined into the first, from left to right.
  while (chains.size() > 1)
    closeFirstGap(s, chains);
  std::vector<double> positions;
  if (!chains.empty())
    for (int j : chains[0])
      positions.push_back(s.at(j));
  return positions;
}

void detectHeartBeats(const PulseInput& in, HeartBeats& beats, std::vector<std::string>& log) {
  // Clears any earlier result, so every early return leaves empty positions.
  beats = HeartBeats{};
  Channels ch;
  ch.length = in.length;
  const auto all = static_cast<int>(in.channels == nullptr ? 0 : in.channels->size());
  for (int c = 0; c < all; ++c) {
    const std::vector<double>& x = (*in.channels)[static_cast<std::size_t>(c)];
    // Unusable channels are logged under their number among all channels and left out.
    if (static_cast<int64_t>(x.size()) < in.length || !usableChannel(x, in.length)) {
      log.push_back(
          frame::formatText("Channel #%d is flat or not finite: left out of the heart pulse detection.", c));
      continue;
    }
    ch.x.push_back(x.data());
    ch.index.push_back(c);
  }
  // Stops when no channel remains or when the pulse rate is not a positive finite number.
  if (ch.x.empty() || !std::isfinite(in.pulseRate) || in.pulseRate <= 0.0f) {
    log.emplace_back("No channel for the heart pulse detection: no heart pulses removed.");
    return;
  }
  if (!estimateHeartRate(ch, in.pulseRate, beats, log))
    return;

  const int period = beats.period;
  Tracker tr{period, beats.periodMin, beats.periodMax, {}, {}, {}, {}};
  for (int k = 0; k <= 2 * period; ++k) {
    // A Gaussian with scale 0.4P, divided by 2P + 1. For P = 250 the centre weight is 1/501, and
    // 100 samples out it is e^-1 of that.
    const double z = (k - period) / (0.4 * period);
    tr.weight.push_back(std::exp(-z * z) / (2 * period + 1));
  }
  tr.shape.assign(ch.x.size(), std::vector<double>(static_cast<std::size_t>(4 * period + 1)));
  tr.slope = tr.shape;
  // Tracking begins by expecting one period.
  tr.lastLag.assign(ch.x.size(), period);
  // The tracked beats only shape the templates. The final positions come from the detection
  // function built from those templates.
  const std::vector<int64_t> tracked = trackBeats(ch, tr, log);

  std::vector<std::vector<double>> shapes;
  for (const double* x : ch.x)
    shapes.push_back(beatTemplate(x, ch.length, tracked, tr.weight, period));
  buildDetection(ch, shapes, tr.weight, period, beats.detection);

  const std::vector<double> positions = beatsFromDetection(beats);
  if (positions.empty()) {
    log.emplace_back("No regular heart pulses found: no heart pulses removed.");
    return;
  }
  // The match is stored even when the beats are turned back.
  beats.match = beatMatch(ch, shapes, tr.weight, period, positions);
  if (beats.match < kMinimumMatch) {
    log.push_back(frame::formatText("No heart pulses found (the regular minima match their template by %.2f "
                                    "only): no heart pulses removed.",
                                    beats.match));
    return;
  }
  log.emplace_back("Writing heart pulse triggers");
  beats.positions = positions;
}

std::vector<double> heartPulseTriggerTimes(const HeartBeats& beats, float pulseRate) {
  const auto period = static_cast<float>(1.0 / static_cast<double>(pulseRate));
  std::vector<double> times;
  for (double p : beats.positions)
    times.push_back(std::floor(p * static_cast<double>(period) * 1e6 + 0.5));
  return times;
}

} // namespace gradscrub
