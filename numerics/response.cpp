// Gamma-density response functions and Legendre polynomial bases.
#include "numerics/response.h"

#include "numerics/special.h"
#include "numerics/toolkit.h"

#include <array>
#include <cmath>

namespace numerics {
namespace {

using Legendre = std::array<float, polynomialOrder + 2>; // P_0..P_order at [1..order+1]

// Legendre polynomials P_0..P_{m-1} at x into p[1..m] by the three-term recurrence.
Legendre legendreAt(float x) {
  // Entry 0 is never written and stays 0, so P_j sits at p[j + 1] and every loop over the result
  // runs from 1.
  Legendre p{};
  constexpr int m = polynomialOrder + 1;
  p[1] = 1.0f;
  if (m > 1)
    p[2] = x;
  // Index j holds P_{j-1}, so this is n P_n = (2n - 1) x P_{n-1} - (n - 1) P_{n-2} with n = j - 1.
  // For x = 0.5: p[1] = 1, p[2] = 0.5, p[3] = (3 * 0.5 * 0.5 - 1) / 2 = -0.125, which is P_2(0.5).
  for (int j = 3; j <= m; ++j) {
    p[j] = (static_cast<float>(2 * j - 3) * x * p[j - 1] - static_cast<float>(j - 2) * p[j - 2]) /
           static_cast<float>(j - 1);
  }
  return p;
}

bool toVoxelIndex(float position, int* idx) {
  // NaN and infinities fail isfinite. The two bounds keep the truncation to int defined. The
  // 1-based position becomes a 0-based index, so 1.7 gives 0.
  if (!std::isfinite(position) || position <= -2147483648.0f || position >= 2147483648.0f) {
    return false;
  }
  *idx = static_cast<int>(position) - 1;
  return true;
}

bool isPositiveFinite(float v) {
  return std::isfinite(v) && v > 0.0f;
}

// Largest absolute sample, tracked from the starting values -100 and 100.
float peakScale(const double* out, int count) {
  // With count 0 the result is 100. With at least one sample, the samples replace one or both
  // start values, so the result is the largest absolute sample. For example, samples all equal to
  // 200 leave smallest at 100 but return 200.
  double largest = -100.0;
  double smallest = 100.0;
  for (int j = 0; j < count; ++j) {
    if (out[j] > largest)
      largest = out[j];
    if (out[j] < smallest)
      smallest = out[j];
  }
  return static_cast<float>(std::fabs(largest) > std::fabs(smallest) ? std::fabs(largest)
                                                                     : std::fabs(smallest));
}

} // namespace

bool gammaDensity(int count, const double* u, double shape, double rate, double* out) {
  // The log of rate^shape / Gamma(shape) is formed once. Each density is then exp of a sum of
  // logs, so neither rate^shape nor Gamma(shape) is computed directly.
  const double logNorm = shape * std::log(rate) - logGamma(shape);
  for (int k = 0; k < count; ++k) {
    // Non-positive u gives 0, which also keeps log away from zero and negative arguments.
    out[k] = u[k] > 0.0 ? std::exp(logNorm + (shape - 1.0) * std::log(u[k]) - rate * u[k]) : 0.0;
  }
  return true;
}

bool twoGammaResponse(float tr, const float* p, int oversampling, double* out) {
  if (!isPositiveFinite(tr) || oversampling <= 0 || !isPositiveFinite(p[2]) || !isPositiveFinite(p[3])) {
    return false;
  }
  for (int i = 0; i < 7; ++i) {
    if (!std::isfinite(p[i]))
      return false;
  }
  // The response is built on a fine grid of step dt and then sampled at every oversampling-th
  // point. Example: TR 2, oversampling 16 and p[6] 32 give dt 0.125, count 17 and fineCount 257.
  const double dt = static_cast<double>(tr) / oversampling;
  const float coarse = p[6] / tr;
  const double fine = p[6] / dt;
  // The negated comparisons also reject NaN. Checking before the casts keeps both truncations to
  // int defined.
  if (!(coarse < 2147483647.0f) || !(fine < 2147483647.0))
    return false;
  // A length between -1 and 0 still truncates to 0 and yields one sample. A length at or below -1
  // yields none.
  const int count = coarse > -1.0f ? static_cast<int>(coarse) + 1 : 0;
  const int fineCount = fine > -1.0 ? static_cast<int>(fine) + 1 : 0;

  const RangeVector<double> u(0, fineCount - 1), g1(0, fineCount - 1), g2(0, fineCount - 1),
      h(0, fineCount - 1);
  // u[k] is the time since onset in fine steps. Samples before the onset get u <= 0 and therefore
  // a zero density.
  const double onset = p[5] / dt;
  for (int k = 0; k < fineCount; ++k)
    u[k] = k - onset;
  // Because u counts steps of dt, the rate dt/p[2] makes rate * u the elapsed time divided by the
  // time scale p[2].
  gammaDensity(fineCount, u.get(), p[0] / p[2], dt / p[2], g1.get());
  gammaDensity(fineCount, u.get(), p[1] / p[3], dt / p[3], g2.get());
  for (int k = 0; k < fineCount; ++k) {
    // When p[4] is below 0.001 it is not used as a divisor, and the sample is just the negated
    // second density.
    h[k] = p[4] >= 0.001f ? g1[k] - g2[k] / p[4] : -g2[k];
  }
  for (int j = 0; j < count; ++j) {
    const long long at = static_cast<long long>(j) * oversampling;
    // The long long product keeps j * oversampling from overflowing int. Any coarse sample that
    // falls past the fine grid reads as 0.
    out[j] = at < fineCount ? h[static_cast<long>(at)] : 0.0;
  }
  const float scale = peakScale(out, count);
  // Dividing by the peak magnitude maps the largest absolute sample to +1 or -1. If the peak is
  // below 0.0001, or there are no samples, out is left unscaled.
  if (count >= 1 && scale >= 0.0001f) {
    for (int j = 0; j < count; ++j)
      out[j] /= scale;
  }
  return true;
}

bool legendreBasis2d(float position, float* afunc) {
  int idx = 0;
  if (!toVoxelIndex(position, &idx))
    return false;
  const int column = idx % 256;
  const int row = idx / 256;
  // Scaling by 1/128 maps columns and rows 0..255 to [-1, 127/128]. Position 1 gives column 0 and
  // row 0, so both arguments are -1. Position 257 gives row 1 and column 0.
  const Legendre pu = legendreAt(static_cast<float>(column - 128) * 0.0078125f);
  const Legendre pv = legendreAt(static_cast<float>(row - 128) * 0.0078125f);
  constexpr int m = polynomialOrder + 1;
  int k = 1;
  // The loops take the pairs with i + j <= m + 1, so the total degree is at most polynomialOrder.
  // For order 2 they write six values in this order: 1, P1(v), P2(v), P1(u), P1(u)P1(v), P2(u).
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= m - i + 1; ++j)
      afunc[k++] = pu[i] * pv[j];
  }
  return true;
}

bool legendreBasis3d(float position, float* afunc) {
  int idx = 0;
  if (!toVoxelIndex(position, &idx))
    return false;
  constexpr int g = basisGridSize;
  // idx splits as slice * g * g + row * g + column. With g = 128, idx 16513 gives slice 1, row 1
  // and column 1.
  const int slice = idx / (g * g);
  const int r = idx % (g * g);
  const int row = r / g;
  const int column = r % g;
  const float half = static_cast<float>(g) * 0.5f;
  const float halfS = static_cast<float>(basisSliceCount) * 0.5f;
  // Each coordinate maps to [-1, 1) through (c - half) / half.
  const Legendre pu = legendreAt((static_cast<float>(column) - half) / half);
  const Legendre pv = legendreAt((static_cast<float>(row) - half) / half);
  const Legendre pw = legendreAt((static_cast<float>(slice) - halfS) / halfS);
  constexpr int m = polynomialOrder + 1;
  int k = 1;
  // The loops take the triples with i + j + l <= m + 2, so the total degree is at most
  // polynomialOrder. Order 2 gives 10 values, with the slice index l varying fastest.
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= m - i + 1; ++j) {
      for (int l = 1; l <= m - i - j + 2; ++l)
        afunc[k++] = pv[j] * pu[i] * pw[l];
    }
  }
  return true;
}

} // namespace numerics
