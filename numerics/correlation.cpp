// Correlation, two-sample and rank statistics, p-values and critical values by bisection.
#include "numerics/correlation.h"

#include <cmath>

#include "numerics/sort.h"
#include "numerics/special.h"
#include "numerics/toolkit.h"

namespace numerics {
namespace {

// The search never tests for convergence: each of the 25 moves shifts v by the current step, and
// the step halves only when the direction changes, so the answer lands within about the final step
// of where the p-value crosses p.
constexpr int kBisectionMoves = 25;

// Moves v down while the wanted p is above the p-value at v, up otherwise, halving the step
// after each move that changes direction (the start counts as a move up). No convergence test.
template <typename PFunction> float bisect(PFunction pValueAt, float p, float start, float step) {
  float v = start;
  float s = step;
  bool lastUp = true;
  for (int move = 0; move < kBisectionMoves; ++move) {
    // A p-value falls as v grows, so a wanted p above p(v) means v is too large. For
    // criticalT(0.05, df) with large df: p(4) is below 0.05, so v goes to 2 and the step halves to
    // 1. p(2) ≈ 0.046 is still below, so v goes to 1. p(1) ≈ 0.32 is above, so v returns to 2 and
    // the step halves to 0.5.
    if (p > pValueAt(v)) {
      v -= s;
      if (lastUp)
        s *= 0.5f;
      lastUp = false;
    } else {
      v += s;
      if (!lastUp)
        s *= 0.5f;
      lastUp = true;
    }
  }
  return v;
}

// I_x(a, b) where x = num / (num + rest) and 1 - x = rest / (num + rest), both formed in
// double: near x = 1 the complement keeps the digits that 1 - x would lose.
double betaOfRatio(double a, double b, double num, double rest) {
  const double sum = num + rest;
  const double x = num / sum;
  // Whichever branch runs, the argument handed on is at most one half. For t = 2 and df = 8, x =
  // 8/12 is over 0.5, so rest/sum = 4/12 goes to the complemented routine with a and b swapped.
  return x <= 0.5 ? incompleteBeta(a, b, x) : complementedIncompleteBeta(b, a, rest / sum);
}

// Two-sided Student p of t: I_x(df/2, 1/2) with x = df/(t^2 + df).
float studentPFromT(double t, double df) {
  // df is the numerator and t squared the remainder, so x = df/(df + t^2); the sign of t is lost
  // in the square.
  return static_cast<float>(betaOfRatio(0.5 * df, 0.5, df, t * t));
}

// p of r with df = n - 2 > 0. |r| >= 1 has no t (the formula's root goes negative): p = 0.
float pValueOfCorrelation(float r, unsigned n) {
  // The negated test also catches NaN, which is returned as it came in.
  if (!(std::fabs(r) < 1.0f))
    return std::isnan(r) ? r : 0.0f;
  // Both callers deal with n <= 2 first, so n - 2 cannot wrap here.
  const double df = static_cast<double>(n - 2);
  const double rd = r;
  // t = r sqrt(df / (1 - r^2)), rounded to float. For r = 0.5 and n = 10: t = 0.5 sqrt(8 / 0.75) ≈
  // 1.63.
  const float t = static_cast<float>(rd * std::sqrt(df / ((1.0 - rd + 1e-20) * (1.0 + rd + 1e-20))));
  return studentPFromT(t, df);
}

struct Moments {
  float mean = 0.0f;
  float variance = 0.0f;
};

Moments momentsOf(const float* x, unsigned n) {
  Moments m;
  meanVariance(x, n, &m.mean, &m.variance);
  return m;
}

float safeRatio(float num, float den) {
  // A negative or NaN den gives a NaN root, which fails the test and yields 0 as well.
  const float root = std::sqrt(den);
  return root > 0.0f ? num / root : 0.0f;
}

} // namespace

// x and y are read at indices 1..n. The means are found in a first pass and the deviations summed
// in a second. With n = 0 every sum stays 0, so r ends as 0.
void pearsonR(const float* x, const float* y, unsigned n, float* r) {
  float sx = 0.0f;
  float sy = 0.0f;
  for (unsigned i = 1; i <= n; ++i) {
    sx += x[i];
    sy += y[i];
  }
  const float mx = sx / static_cast<float>(n);
  const float my = sy / static_cast<float>(n);
  float sxx = 0.0f;
  float syy = 0.0f;
  float sxy = 0.0f;
  for (unsigned i = 1; i <= n; ++i) {
    const float dx = x[i] - mx;
    const float dy = y[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  const float s = std::sqrt(sxx * syy);
  *r = s > 0.0f ? sxy / s : 0.0f;
}

float correlationPValue(float r, int n) {
  // r = 0 is answered directly with p = 1 instead of going through the beta function.
  if (n <= 2 || r == 0.0f)
    return 1.0f;
  return pValueOfCorrelation(r, static_cast<unsigned>(n));
}

float criticalCorrelation(float p, int n) {
  return bisect([n](float v) { return correlationPValue(v, n); }, p, 0.4f, 0.2f);
}

float tPValue(float t, unsigned df) {
  if (df == 0)
    return 1.0f;
  return studentPFromT(t, static_cast<double>(df));
}

float criticalT(float p, unsigned df) {
  return bisect([df](float v) { return tPValue(v, df); }, p, 4.0f, 2.0f);
}

// x = df2/(df2 + df1 F) and p = I_x(df2/2, df1/2). For F = 1 and df1 = df2 = 2, x = 0.5 and
// I_0.5(1, 1) = 0.5. F = 0 makes x = 1 and p = 1.
float fPValue(float f, unsigned df1, unsigned df2) {
  if (f < 0.0f)
    return 0.0f;
  if (df1 == 0 || df2 == 0)
    return 1.0f;
  const double d1 = df1;
  const double d2 = df2;
  return static_cast<float>(betaOfRatio(0.5 * d2, 0.5 * d1, d2, d1 * static_cast<double>(f)));
}

float criticalF(float p, unsigned df1, unsigned df2) {
  return bisect([df1, df2](float v) { return fPValue(v, df1, df2); }, p, 10.0f, 2.0f);
}

void correlationWithPValue(const float* x, const float* y, unsigned n, float* r, float* p) {
  pearsonR(x, y, n, r);
  *p = n <= 2 ? 1.0f : pValueOfCorrelation(*r, n);
}

// count, the two sums and sxx, syy, sxy belong to the caller. They must start at zero and be
// passed back unchanged on each call. On the first call both old means are 0 and each increment is
// 0.
void updateRunningCorrelation(float x, float y, float* count, float* sumX, float* sumY, float* sxx,
                              float* syy, float* sxy, float* r) {
  // Welford's update: the increment pairs the deviation from the old mean with the deviation
  // from the new one, which keeps the sums exact (the new means alone would under-count).
  const float oldMeanX = *count > 0.0f ? *sumX / *count : 0.0f;
  const float oldMeanY = *count > 0.0f ? *sumY / *count : 0.0f;
  *count += 1.0f;
  *sumX += x;
  *sumY += y;
  // Worked example: after x = 2, a second x = 4 has old mean 2 and new mean 3. It adds (4 - 2)(4 -
  // 3) = 2 to sxx, which is the squared deviations of {2, 4} about 3.
  const float newMeanX = *sumX / *count;
  const float newMeanY = *sumY / *count;
  *sxx += (x - oldMeanX) * (x - newMeanX);
  *syy += (y - oldMeanY) * (y - newMeanY);
  *sxy += (x - oldMeanX) * (y - newMeanY);
  *r = safeRatio(*sxy, *sxx * *syy);
}

void updateRunningRegression(float x, float y, float* count, float* sumX, float* sumY, float* sxx, float* syy,
                             float* sxy, float* intercept, float* slope, float* meanY) {
  // The r that updateRunningCorrelation computes is discarded here; count is at least 1 after the
  // update, so the divisions below are defined.
  float r = 0.0f;
  updateRunningCorrelation(x, y, count, sumX, sumY, sxx, syy, sxy, &r);
  *slope = *sxx > 0.0f ? *sxy / *sxx : 0.0f;
  *meanY = *sumY / *count;
  *intercept = *meanY - *slope * *sumX / *count;
}

void pooledTStatistic(const float* a, unsigned na, const float* b, unsigned nb, float* t) {
  *t = 0.0f;
  // This guard keeps the divisor na + nb - 2 positive.
  if (na + nb <= 2)
    return;
  const Moments ma = momentsOf(a, na);
  const Moments mb = momentsOf(b, nb);
  // Each side is weighted by its count less one, and an empty side by 0. For na = nb = 3 with
  // variances 1 and 2: pooled = (2 + 4)/4 = 1.5.
  const float pooled = (static_cast<float>(na - (na > 0 ? 1 : 0)) * ma.variance +
                        static_cast<float>(nb - (nb > 0 ? 1 : 0)) * mb.variance) /
                       static_cast<float>(na + nb - 2);
  // The negated test also stops on a NaN pooled variance.
  if (!(pooled > 0.0f) || na == 0 || nb == 0)
    return;
  const double scale = 1.0 / na + 1.0 / nb;
  *t = static_cast<float>(static_cast<double>(ma.mean - mb.mean) / std::sqrt(pooled * scale));
}

void welchTStatistic(const float* a, unsigned na, const float* b, unsigned nb, float* t) {
  *t = 0.0f;
  if (na == 0 || nb == 0)
    return;
  const Moments ma = momentsOf(a, na);
  const Moments mb = momentsOf(b, nb);
  if (ma.variance == 0.0f && mb.variance == 0.0f)
    return;
  // Only the statistic is formed; no Welch degrees of freedom are computed.
  const float denominator = ma.variance / static_cast<float>(na) + mb.variance / static_cast<float>(nb);
  *t = (ma.mean - mb.mean) / std::sqrt(denominator);
}

void ksStatistic(float* a, unsigned na, float* b, unsigned nb, float* d) {
  sortAscending(a, na);
  sortAscending(b, nb);
  // The counters are 1-based and j++ yields the count including the current value. Equal values
  // advance both samples in one step. For a = {1, 2} and b = {2, 3}: fa = 0.5 gives D = 0.5, then
  // the tie gives fa = 1 and fb = 0.5, and the loop ends with D = 0.5.
  unsigned j = 1;
  unsigned k = 1;
  float fa = 0.0f;
  float fb = 0.0f;
  float dmax = 0.0f;
  while (j <= na && k <= nb) {
    const float va = a[j];
    const float vb = b[k];
    if (va <= vb)
      fa = static_cast<float>(j++) / static_cast<float>(na);
    if (vb <= va)
      fb = static_cast<float>(k++) / static_cast<float>(nb);
    dmax = std::fmax(dmax, std::fabs(fb - fa));
  }
  *d = dmax;
}

void spearmanCorrelation(const float* a, const float* b, unsigned n, float* d, float* zd, float* probd,
                         float* rs, float* probrs) {
  // The inputs are copied, so a and b are left as they were; the ranking works on the copies.
  RangeVector<float> wa(1, n);
  RangeVector<float> wb(1, n);
  for (unsigned j = 1; j <= n; ++j) {
    wa[j] = a[j];
    wb[j] = b[j];
  }
  sortByFirst(wa.get(), wb.get(), n);
  const double sf = rankWithTies(wa.get(), n);
  // The second sort is keyed on wb with wa passed along, so wa[j] and wb[j] are paired again
  // before the differences are summed.
  sortByFirst(wb.get(), wa.get(), n);
  const double sg = rankWithTies(wb.get(), n);
  double sumSquares = 0.0;
  for (unsigned j = 1; j <= n; ++j) {
    const double diff = static_cast<double>(wa[j]) - static_cast<double>(wb[j]);
    sumSquares += diff * diff;
  }
  *d = static_cast<float>(sumSquares);
  const double en = n;
  // With sf = sg = 0 and n = 5: en3n = 120, aved = 20, fac = 1 and vard = 4·25·36/36 = 100.
  const double en3n = en * en * en - en;
  const double aved = en3n / 6.0 - (sf + sg) / 12.0;
  const double fac = n < 2 ? 0.0 : (1.0 - sf / en3n) * (1.0 - sg / en3n);
  const double vard = (en - 1.0) * en * en * (en + 1.0) * (en + 1.0) / 36.0 * fac;
  // This catches n < 2, where fac is 0, a series whose tie value equals en3n, which also zeroes
  // fac, and NaN.
  if (!(vard > 0.0)) {
    *zd = 0.0f;
    *probd = 1.0f;
    *rs = 0.0f;
    *probrs = 1.0f;
    return;
  }
  const double z = (sumSquares - aved) / std::sqrt(vard);
  *zd = static_cast<float>(z);
  *probd = static_cast<float>(complementaryError(std::fabs(z) / 1.4142136));
  const double rank = (1.0 - (6.0 / en3n) * (sumSquares + (sf + sg) / 12.0)) / std::sqrt(fac);
  *rs = static_cast<float>(rank);
  // spread = 1 - rs^2. When rs = ±1 it is 0, and that branch sets probrs to 0.
  const double spread = (1.0 + rank) * (1.0 - rank);
  if (n <= 2) {
    *probrs = 1.0f;
  } else if (spread > 0.0) {
    const double df = en - 2.0;
    const double t = rank * std::sqrt(df / spread);
    *probrs = studentPFromT(t, df);
  } else {
    *probrs = 0.0f;
  }
}

float probabilityToDeviate(float p) {
  // At p = 1, q would be 0 and the log of q^2 undefined; 0.9999999 keeps q just above 0.
  const float pp = p == 1.0f ? 0.9999999f : p;
  const float q = static_cast<float>(1.0 - static_cast<double>(pp));
  const float s = q * q;
  return static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(s)) / s)) * q;
}

void correlationWithPValueGuarded(const float* x, const float* y, unsigned n, float* r, float* p,
                                  float* extra) {
  // The extra output is written only on this path.
  if (n < 3) {
    *r = 0.0f;
    *p = 1.0f;
    *extra = 0.0f;
    return;
  }
  correlationWithPValue(x, y, n, r, p);
}

float tPValueGuarded(float t, unsigned df) {
  // df = 1 returns 1 here even though tPValue would compute a value for it.
  return df >= 2 ? tPValue(std::fabs(t), df) : 1.0f;
}

// This matches pValueOfCorrelation, but t stays in double and df is given directly rather than
// derived from n.
float correlationPValueOfDf(double r, unsigned df) {
  if (df == 0 || r == 0.0)
    return 1.0f;
  if (!(std::fabs(r) < 1.0))
    return std::isnan(r) ? static_cast<float>(r) : 0.0f;
  const double d = df;
  const double t = r * std::sqrt(d / ((1.0 - r + 1e-20) * (1.0 + r + 1e-20)));
  return studentPFromT(t, d);
}

float criticalCorrelationOfDf(float p, unsigned df) {
  return bisect([df](float v) { return correlationPValueOfDf(v, df); }, p, 0.4f, 0.2f);
}

// Both inverses solve for whichever of x and 1 - x is small, so neither cancels: for p < 1/2
// the side near 0 comes from the inverse of the complementary tail.
double criticalTInverse(double p, double df) {
  // NaN fails this test too.
  if (!(p > 0.0 && p < 1.0))
    return 0.0;
  // x = df/(df + t^2) solves I_x(df/2, 1/2) = p; y = 1 - x solves I_y(1/2, df/2) = 1 - p.
  const double x = inverseIncompleteBeta(0.5 * df, 0.5, p);
  if (x < 0.5)
    return std::sqrt((1.0 - x) * df / x);
  const double y = inverseIncompleteBeta(0.5, 0.5 * df, 1.0 - p);
  return std::sqrt(y * df / (1.0 - y));
}

double criticalFInverse(double p, double df1, double df2) {
  if (!(p > 0.0 && p < 1.0))
    return 1.0;
  // x = df1 F/(df1 F + df2) solves I_x(df1/2, df2/2) = 1 - p; y = 1 - x solves I_y(df2/2, df1/2) = p.
  if (p < 0.5) {
    const double y = inverseIncompleteBeta(0.5 * df2, 0.5 * df1, p);
    return (1.0 - y) * df2 / (y * df1);
  }
  const double x = inverseIncompleteBeta(0.5 * df1, 0.5 * df2, 1.0 - p);
  return x * df2 / ((1.0 - x) * df1);
}

double normalPValue(double z) {
  // The constant is 1/√2, so z = 1.96 gives about 0.05.
  return complementaryError(std::fabs(z) * 0.7071067811865476);
}

double normalDeviate(double p) {
  if (!(p > 0.0 && p < 1.0))
    return 0.0;
  // This inverts normalPValue: p = 0.05 gives about 1.96.
  return 1.4142135623730951 * inverseComplementaryError(p);
}

float fTestPValue(float f, unsigned df1, unsigned df2) {
  // Negative and NaN F give 1 here, where fPValue would give 0 for a negative F.
  if (df1 == 0 || df2 == 0 || !(f > 0.0f))
    return 1.0f;
  return fPValue(f, df1, df2);
}

float chiSquarePValue(float chi2, unsigned df) {
  if (df == 0 || chi2 < 0.0f)
    return 1.0f;
  return static_cast<float>(upperIncompleteGamma(0.5 * df, 0.5 * static_cast<double>(chi2)));
}

} // namespace numerics
