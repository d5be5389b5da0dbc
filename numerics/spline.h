// Interpolating cubic splines on 0-based float knots: set-up of the second derivatives and evaluation.
#pragma once

namespace numerics {

// End derivatives above this select the natural end (second derivative 0 there).
constexpr double naturalEndThreshold = 9.9e29;

// Second derivatives y2[0..n-1] of the cubic spline through (x[k], y[k]), x strictly increasing,
// in single precision. yp1/ypn are the end first derivatives (> 9.9e29: natural end).
// Returns false and writes nothing when n < 2.
bool splineSecondDerivatives(const float* x, const float* y, int n, float yp1, float ypn, float* y2);

// Spline value at `at` into *value; the interval is found by a linear search down from the last knot.
// Positions before the first knot use the first interval, positions at or after the last knot the
// last one. Returns false and writes nothing when n < 2.
bool splineInterpolate(const float* x, const float* y, const float* y2, int n, float at, float* value);

// The same second derivatives as splineSecondDerivatives with several intermediates formed in double.
// Returns false and writes nothing when n < 2.
bool cubicSplineSetUp(const float* x, const float* y, int n, float yp1, float ypn, float* y2);

// Spline value on the interval k = int(at), meant for knots at the integers; *value = 0 (and nothing is
// read) when that interval does not lie inside the knots.
void cubicSplineAtUnitKnots(const float* x, const float* y, const float* y2, int n, float at, float* value);

} // namespace numerics
