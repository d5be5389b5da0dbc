// Cubic-spline set-up and evaluation against scipy.interpolate.CubicSpline and the closed-form cases.
#include "numerics/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using testsupport::absolute;
using testsupport::isNear;
using testsupport::mixed;
using testsupport::relative;

using testsupport::CaseFile;
using testsupport::toFloats;

// One fixture case: float knots and end slopes, as the functions under test take them, with
// scipy's second derivatives and values at the positions in 'at', kept in double.
struct SplineCase {
  std::string name;
  float yp1 = 0, ypn = 0;
  std::vector<float> x, y, at;
  std::vector<double> y2, value;
};

// Each case is a header line (name in word 1, end slopes in words 4 and 5) followed by exactly
// five number lines in this order. The loop ends when words() comes back empty.
std::vector<SplineCase> loadCases() {
  CaseFile file("spline_cases.txt");
  EXPECT_TRUE(file.ok());
  std::vector<SplineCase> cases;
  for (auto head = file.words(); !head.empty(); head = file.words()) {
    SplineCase c;
    c.name = head[1];
    c.yp1 = std::stof(head[4]);
    c.ypn = std::stof(head[5]);
    // Inputs are narrowed to float to match the single-precision signatures, while the references
    // stay double.
    c.x = toFloats(file.numbers());
    c.y = toFloats(file.numbers());
    c.y2 = file.numbers();
    c.at = toFloats(file.numbers());
    c.value = file.numbers();
    cases.push_back(c);
  }
  // Catches a truncated or grown fixture, which would otherwise just run fewer cases.
  EXPECT_EQ(cases.size(), 8u);
  return cases;
}

using SetUp = bool (*)(const float*, const float*, int, float, float, float*);

// Single-precision sweep against a double-precision reference: second derivatives carry the 1/h^2 of
// the knot spacing, so the tolerance is relative to the largest of them.
void checkSetUp(SetUp setUp, const SplineCase& c) {
  const int n = static_cast<int>(c.x.size());
  std::vector<float> y2(n);
  // The array of second derivatives is only inspected when set-up reports success.
  ASSERT_TRUE(setUp(c.x.data(), c.y.data(), n, c.yp1, c.ypn, y2.data()));
  // Starting at 1 keeps the tolerance at least 2e-5 even when every reference second derivative is
  // tiny or zero. A largest |y2| of 500 gives an absolute tolerance of 0.01.
  double largest = 1.0;
  for (double v : c.y2)
    largest = std::max(largest, std::fabs(v));
  for (int k = 0; k < n; ++k)
    EXPECT_TRUE(isNear(y2[k], c.y2[k], absolute(2e-5 * largest))) << c.name << " knot " << k;
}

// Both set-up routines pass through the same function-pointer check against the same scipy
// references.
TEST(Spline, SecondDerivativesMatchScipy) {
  for (const SplineCase& c : loadCases())
    checkSetUp(numerics::splineSecondDerivatives, c);
}

TEST(Spline, DoubleIntermediateSetUpMatchesScipy) {
  for (const SplineCase& c : loadCases())
    checkSetUp(numerics::cubicSplineSetUp, c);
}

// Evaluation uses the float second derivatives from set-up, so the tolerance must cover the error
// of both steps.
TEST(Spline, InterpolationMatchesScipyInsideAndOnEndIntervals) {
  for (const SplineCase& c : loadCases()) {
    const int n = static_cast<int>(c.x.size());
    std::vector<float> y2(n);
    ASSERT_TRUE(numerics::splineSecondDerivatives(c.x.data(), c.y.data(), n, c.yp1, c.ypn, y2.data()));
    for (size_t k = 0; k < c.at.size(); ++k) {
      // Preset to NaN, so a call that returns true without writing a value fails the comparison.
      float value = std::numeric_limits<float>::quiet_NaN();
      ASSERT_TRUE(numerics::splineInterpolate(c.x.data(), c.y.data(), y2.data(), n, c.at[k], &value));
      EXPECT_TRUE(isNear(value, c.value[k], mixed(1e-4, 1e-4))) << c.name << " at " << c.at[k];
    }
  }
}

TEST(Spline, UnitKnotEvaluationMatchesScipyAndIsZeroOutsideTheKnots) {
  for (const SplineCase& c : loadCases()) {
    // Only the case named unit_knots_natural is exercised by cubicSplineAtUnitKnots.
    if (c.name != "unit_knots_natural")
      continue;
    const int n = static_cast<int>(c.x.size());
    std::vector<float> y2(n);
    ASSERT_TRUE(numerics::cubicSplineSetUp(c.x.data(), c.y.data(), n, c.yp1, c.ypn, y2.data()));
    for (size_t k = 0; k < c.at.size(); ++k) {
      float value = 0;
      numerics::cubicSplineAtUnitKnots(c.x.data(), c.y.data(), y2.data(), n, c.at[k], &value);
      EXPECT_TRUE(isNear(value, c.value[k], mixed(1e-4, 1e-4))) << "at " << c.at[k];
    }
    // Position n - 1, negative and huge positions, and NaN must all give exactly 0.
    for (float at :
         {static_cast<float>(n - 1), -1.0f, -7.5f, 1e30f, std::numeric_limits<float>::quiet_NaN()}) {
      // Preset to 99, so an output left unwritten fails.
      float value = 99.0f;
      numerics::cubicSplineAtUnitKnots(c.x.data(), c.y.data(), y2.data(), n, at, &value);
      EXPECT_EQ(value, 0.0f) << "at " << at;
    }
  }
}

TEST(Spline, ParabolaClosedForms) {
  const float x[] = {0, 1, 2, 3, 4};
  const float y[] = {0, 1, 4, 9, 16};
  float y2[5];
  // End slopes of 1e30 request natural ends; the closed form below has zero second derivatives at
  // both ends.
  ASSERT_TRUE(numerics::splineSecondDerivatives(x, y, 5, 1e30f, 1e30f, y2));
  // With unit spacing, each inner equation is y2[k-1] + 4 y2[k] + y2[k+1] = 6 (y[k+1] - 2 y[k] +
  // y[k-1]) = 12. Symmetry gives 4a + b = 12 and 2a + 4b = 12, so a = 18/7 and b = 12/7.
  const double natural[] = {0, 18.0 / 7, 12.0 / 7, 18.0 / 7, 0};
  for (int k = 0; k < 5; ++k)
    EXPECT_TRUE(isNear(y2[k], natural[k], mixed(1e-6, 1e-6))) << k;
  float value = 0;
  ASSERT_TRUE(numerics::splineInterpolate(x, y, y2, 5, 1.5f, &value));
  // At 1.5 both weights A and B are 0.5. So 2.5 + ((0.125 - 0.5) * 18/7 + (0.125 - 0.5) * 12/7) /
  // 6 = 2.5 - 1.875/7 = 125/56.
  EXPECT_TRUE(isNear(value, 125.0 / 56, relative(1e-6)));
  // Bit-exact values are required at knots 0 to 3.
  for (int k = 0; k < 4; ++k) { // exact at the knots
    ASSERT_TRUE(numerics::splineInterpolate(x, y, y2, 5, x[k], &value));
    EXPECT_EQ(value, y[k]);
  }
  // Slopes 0 and 8 are the parabola's own derivatives 2x at 0 and 4, so the spline is x^2 itself
  // and every second derivative is 2.
  ASSERT_TRUE(numerics::splineSecondDerivatives(x, y, 5, 0.0f, 8.0f, y2));
  for (int k = 0; k < 5; ++k)
    EXPECT_TRUE(isNear(y2[k], 2.0, mixed(1e-6, 1e-6))) << k;
}

TEST(Spline, StraightLineIsReproduced) {
  // Uneven spacing on the line y = 2x + 1.
  const float x[] = {-1, 0.5f, 2, 6};
  const float y[] = {-1, 2, 5, 13};
  float y2[4];
  ASSERT_TRUE(numerics::splineSecondDerivatives(x, y, 4, 1e30f, 1e30f, y2));
  for (float v : y2)
    EXPECT_TRUE(isNear(v, 0.0, absolute(1e-6)));
  // Covers the first knot and points inside the first, second and last intervals.
  for (float at : {-1.0f, 0.0f, 3.5f, 5.9f}) {
    float value = 0;
    ASSERT_TRUE(numerics::splineInterpolate(x, y, y2, 4, at, &value));
    EXPECT_TRUE(isNear(value, 2.0 * at + 1.0, mixed(1e-6, 1e-6))) << at;
  }
}

TEST(Spline, RefusesFewerThanTwoKnotsWithoutWriting) {
  const float x[] = {1.0f};
  const float y[] = {2.0f};
  float y2[2] = {7.0f, 7.0f};
  float value = 7.0f;
  // A single knot, zero knots and a negative count must all be refused.
  for (int n : {1, 0, -3}) {
    EXPECT_FALSE(numerics::splineSecondDerivatives(x, y, n, 0.0f, 0.0f, y2));
    EXPECT_FALSE(numerics::cubicSplineSetUp(x, y, n, 0.0f, 0.0f, y2));
    EXPECT_FALSE(numerics::splineInterpolate(x, y, y2, n, 1.0f, &value));
  }
  // The sentinels prove the refused calls wrote nothing.
  EXPECT_EQ(y2[0], 7.0f);
  EXPECT_EQ(y2[1], 7.0f);
  EXPECT_EQ(value, 7.0f);
}

TEST(Spline, PositionsOutsideTheKnotsStayInsideTheArrays) {
  // Exact-size heap copies so that the address sanitizer sees any read past either end.
  const std::vector<float> x = {0, 1, 3};
  const std::vector<float> y = {1, -1, 2};
  std::vector<float> y2(3);
  ASSERT_TRUE(numerics::splineSecondDerivatives(x.data(), y.data(), 3, 1e30f, 1e30f, y2.data()));
  // Positions far outside the knots, and NaN, must still return true, while the sanitizer checks
  // that no read strays outside the three-element arrays.
  for (float at : {-100.0f, 3.0f, 1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN()}) {
    float value = 0;
    EXPECT_TRUE(numerics::splineInterpolate(x.data(), y.data(), y2.data(), 3, at, &value));
  }
  float value = 0;
  ASSERT_TRUE(numerics::splineInterpolate(x.data(), y.data(), y2.data(), 3, 3.0f, &value));
  // At 3.0 the last interval [1, 3] is used with weight B = 1, so the result is y[2] = 2 exactly.
  EXPECT_EQ(value, 2.0f); // the last knot, on the last interval
}

} // namespace
