// Cubic-spline set-up and evaluation for the resampling of time courses.
#include "numerics/spline.h"

#include "numerics/toolkit.h"

#include <cmath>

namespace numerics {
namespace {

bool isNaturalEnd(float derivative) {
  // The float derivative is widened to double before the comparison, so 1e30 selects a natural end
  // and 1e29 does not.
  return static_cast<double>(derivative) > naturalEndThreshold;
}

// Value of the spline on interval k at `at`, all in single precision.
float splineOnInterval(const float* x, const float* y, const float* y2, int k, float at) {
  // a and b are the weights of the left and right knots (a + b = 1). The y2 terms add the cubic
  // correction from the curvature at both knots.
  const float h = x[k + 1] - x[k];
  const float a = (x[k + 1] - at) / h;
  const float b = (at - x[k]) / h;
  return a * y[k] + b * y[k + 1] + ((a * a * a - a) * y2[k] + (b * b * b - b) * y2[k + 1]) * (h * h) / 6.0f;
}

// Single-precision tridiagonal sweep; Wide selects the double-precision intermediates of cubicSplineSetUp.
template <bool Wide>
void secondDerivatives(const float* x, const float* y, int n, float yp1, float ypn, float* y2) {
  // u holds the right-hand sides of the forward sweep. Until the back substitution, y2 holds the
  // sweep multipliers rather than second derivatives.
  const RangeVector<float> u(0, n - 2);
  if (isNaturalEnd(yp1)) {
    y2[0] = u[0] = 0.0f;
  } else {
    // A clamped start: the first-derivative condition gives multiplier -0.5 and right-hand side
    // 3/dx times (secant slope - yp1).
    y2[0] = -0.5f;
    const float dx = x[1] - x[0];
    const float slope = (y[1] - y[0]) / dx - yp1;
    u[0] = Wide ? static_cast<float>(3.0 / dx * slope) : (3.0f / dx) * slope;
  }
  // Forward elimination of the tridiagonal system. sig is the relative position of knot i between
  // its neighbours, which requires strictly increasing x.
  for (int i = 1; i < n - 1; ++i) {
    const float sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const float d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    const float sigY2 = sig * y2[i - 1];
    const float sigU = sig * u[i - 1];
    if (Wide) {
      // The wide variant forms the pivot and the right-hand side in double before rounding them to
      // float. Its y2 can therefore differ from the single-precision sweep in the last bits.
      const double q = static_cast<double>(sigY2) + 2.0;
      y2[i] = static_cast<float>((sig - 1.0f) / q);
      u[i] = static_cast<float>((6.0 * d / (x[i + 1] - x[i - 1]) - sigU) / q);
    } else {
      const float q = sigY2 + 2.0f;
      y2[i] = (sig - 1.0f) / q;
      u[i] = (6.0f * d / (x[i + 1] - x[i - 1]) - sigU) / q;
    }
  }
  // Leaving qn and un at 0 reduces the last equation to y2[n-1] = 0, the natural end.
  float qn = 0.0f;
  float un = 0.0f;
  if (!isNaturalEnd(ypn)) {
    qn = 0.5f;
    const float dx = x[n - 1] - x[n - 2];
    const float slope = ypn - (y[n - 1] - y[n - 2]) / dx;
    un = Wide ? static_cast<float>(3.0 / dx * slope) : (3.0f / dx) * slope;
  }
  const float qnU = qn * u[n - 2];
  const float qnY2 = qn * y2[n - 2];
  if (Wide) {
    y2[n - 1] = static_cast<float>((static_cast<double>(un) - qnU) / (static_cast<double>(qnY2) + 1.0));
  } else {
    y2[n - 1] = (un - qnU) / (qnY2 + 1.0f);
  }
  // Back substitution: y2[k] still holds the multiplier, so the new value is that multiplier times
  // y2[k+1] plus u[k].
  for (int k = n - 2; k >= 0; --k) {
    y2[k] = y2[k] * y2[k + 1] + u[k];
  }
}

} // namespace

bool splineSecondDerivatives(const float* x, const float* y, int n, float yp1, float ypn, float* y2) {
  if (n < 2)
    return false;
  secondDerivatives<false>(x, y, n, yp1, ypn, y2);
  return true;
}

bool cubicSplineSetUp(const float* x, const float* y, int n, float yp1, float ypn, float* y2) {
  if (n < 2)
    return false;
  secondDerivatives<true>(x, y, n, yp1, ypn, y2);
  return true;
}

bool splineInterpolate(const float* x, const float* y, const float* y2, int n, float at, float* value) {
  if (n < 2)
    return false;
  // The search stops at the first k with x[k] <= at, or at 0, so positions before x[0] use
  // interval 0. For x = 0, 1, 2, 3 and at = 1.5, k ends at 1.
  int k = n - 1;
  while (k > 0 && x[k] > at)
    --k;
  if (k == n - 1)
    k = n - 2; // at or beyond the last knot (or not a number): the last interval
  *value = splineOnInterval(x, y, y2, k, at);
  return true;
}

void cubicSplineAtUnitKnots(const float* x, const float* y, const float* y2, int n, float at, float* value) {
  // Compare before truncating so that positions outside int's range never reach the conversion.
  if (!(at > -1.0f) || !(static_cast<double>(at) < static_cast<double>(n) - 1.0)) {
    *value = 0.0f;
    return;
  }
  // Truncation toward zero sends positions in (-1, 0) to interval 0, where the polynomial
  // extrapolates below x[0]. Because at < n - 1 was checked in double, k is at most n - 2.
  const int k = static_cast<int>(at);
  if (k < 0 || k + 1 >= n) {
    *value = 0.0f;
    return;
  }
  const float h = x[k + 1] - x[k];
  const float a = (x[k + 1] - at) / h;
  const float b = (at - x[k]) / h;
  // Unlike splineOnInterval, which stays in float throughout, this adds curvature / 6 to the
  // linear part in double and rounds once at the end.
  const float curvature = ((a * a * a - a) * y2[k] + (b * b * b - b) * y2[k + 1]) * (h * h);
  *value = static_cast<float>(static_cast<double>(a * y[k] + b * y[k + 1]) + curvature / 6.0);
}

} // namespace numerics
