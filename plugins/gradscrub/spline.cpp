// Uniform cubic spline: one forward elimination and one back substitution.
#include "plugins/gradscrub/spline.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace gradscrub {

void fitUniformSpline(const double* y, double* b, double* c, double* d, int64_t n) {
  if (n < 1)
    return;
  if (n < 3) {
    for (int64_t j = 0; j < n; ++j) {
      b[j] = j + 1 < n ? y[1] - y[0] : 0.0;
      c[j] = 0.0;
      d[j] = 0.0;
    }
    return;
  }
  const auto delta = [y](int64_t j) { return y[j + 1] - y[j]; };
  // e in c, right-hand sides r in d; the first equation is eliminated as if c[0] were 0.
  c[1] = 4.0;
  d[1] = 3.0 * (delta(1) - delta(0));
  // e settles on 2 + sqrt(3) within a few dozen steps; from the first e equal to the one before,
  // every later e is that value (computing it again would give the same bits), so the long chain
  // only divides by it. It divides rather than multiplying by the reciprocal, whose rounding
  // differs in the last bits.
  int64_t settled = n - 1;
  for (int64_t j = 2; j <= n - 2; ++j) {
    c[j] = 4.0 - 1.0 / c[j - 1];
    d[j] = 3.0 * (delta(j) - delta(j - 1)) - d[j - 1] / c[j - 1];
    if (c[j] == c[j - 1]) {
      settled = j;
      break;
    }
  }
  const double e = c[std::min(settled, n - 2)];
  for (int64_t j = settled + 1; j <= n - 2; ++j) {
    c[j] = e;
    d[j] = 3.0 * (delta(j) - delta(j - 1)) - d[j - 1] / e;
  }
  // c[n - 1] = -c[n - 2] / 2 built into the last equation.
  c[n - 1] = d[n - 2] / (1.0 - 2.0 * c[n - 2]);
  for (int64_t j = n - 2; j >= 1; --j)
    c[j] = (d[j] - c[j + 1]) / c[j];
  c[0] = -0.5 * c[1];
  for (int64_t j = 0; j <= n - 2; ++j) {
    b[j] = delta(j) - (2.0 * c[j] + c[j + 1]) / 3.0;
    d[j] = (c[j + 1] - c[j]) / 3.0;
  }
  // No interval starts at the last knot: its b and d are zero rather than left over from the solve.
  b[n - 1] = 0.0;
  d[n - 1] = 0.0;
}

double splineMisfit(const UniformSpline& spline, int64_t a, double x, int64_t count) {
  if (count <= 0)
    return 0.0;
  const double whole = std::floor(x);
  const double f = x - whole;
  const auto j0 = static_cast<int64_t>(whole);
  double sum = 0.0;
  for (int64_t m = 0; m < count; ++m) {
    const double diff = spline.y[a + m] - spline.value(j0 + m, f);
    sum += diff * diff;
  }
  return sum / static_cast<double>(count);
}

void addSplineAtFullRate(const UniformSpline& spline, int step, double sign, double* x, int64_t count) {
  if (spline.n < 1 || step < 1)
    return;
  const double last = spline.y[spline.n - 1];
  // Sample k lies on knot k div step at fraction (k mod step) / step, each computed afresh: the
  // fractions are the same for every knot, so they are worked out once.
  std::vector<double> fraction(static_cast<std::size_t>(step));
  for (int r = 0; r < step; ++r)
    fraction[static_cast<std::size_t>(r)] = static_cast<double>(r) / static_cast<double>(step);
  for (int64_t j = 0, k = 0; k < count; ++j) {
    const int64_t end = std::min<int64_t>(count, k + step);
    if (j < spline.n - 1) {
      for (int r = 0; k < end; ++k, ++r)
        x[k] += sign * spline.value(j, fraction[static_cast<std::size_t>(r)]);
    } else {
      for (; k < end; ++k)
        x[k] += sign * last;
    }
  }
}

} // namespace gradscrub
