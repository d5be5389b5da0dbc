// Interpolating cubic spline over knots at unit spacing, with end slopes equal to the end chords.
#pragma once

#include <cstdint>

namespace gradscrub {

// The spline of a series y[0 .. n - 1] that the caller keeps unchanged while the spline is used;
// b, c, d hold n doubles each and belong to the caller. On [j, j + 1):
// S(j + t) = ((d[j] t + c[j]) t + b[j]) t + y[j].
struct UniformSpline {
  const double* y;
  const double* b;
  const double* c;
  const double* d;
  int64_t n;

  double value(int64_t j, double t) const { return ((d[j] * t + c[j]) * t + b[j]) * t + y[j]; }
  double slope(int64_t j, double t) const { return (3.0 * d[j] * t + 2.0 * c[j]) * t + b[j]; }
};

// Fills b, c and d for y; d also holds the right-hand sides during the solve. Series of 2 or 3
// values get the straight line (two values) or the same end conditions (three); one value a
// constant. No interval starts at the last knot: its b and d are 0.
void fitUniformSpline(const double* y, double* b, double* c, double* d, int64_t n);

// Mean squared difference between count samples of the fitted series from the whole index a and
// the spline from position x (the same fraction for every sample). The caller keeps
// floor(x) + count - 1 <= n - 2 and a + count <= n.
double splineMisfit(const UniformSpline& spline, int64_t a, double x, int64_t count);

// Adds sign times the spline of a series reduced by step back at full rate onto x[0 .. count - 1]:
// sample k is evaluated at knot k div step with fraction (k mod step) / step. Samples beyond the
// last knot hold the last knot's value.
void addSplineAtFullRate(const UniformSpline& spline, int step, double sign, double* x, int64_t count);

} // namespace gradscrub
