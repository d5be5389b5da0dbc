// Special functions of the toolkit against scipy.special.
#include "numerics/special.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using testsupport::isNear;
using testsupport::mixed;
using testsupport::relative;

// Reads special.txt once, on first use, and keeps its first case in a function-local static; every
// test looks up its rows in it by label.
const testsupport::Case& table() {
  static const testsupport::Case c = testsupport::CaseFile("special.txt").cases().at(0);
  return c;
}

// Calls check(args..., want) for each row of width 'width' under the label.
template <typename Check> void forRows(const char* label, std::size_t width, Check check) {
  const std::vector<double>& v = table().at(label);
  // Rows are stored back to back in one flat vector. A length that is not a multiple of the width
  // means a malformed table, so the test stops before any row is cut short.
  ASSERT_EQ(v.size() % width, 0u);
  // An empty label would otherwise let the test pass without checking anything.
  ASSERT_GT(v.size(), 0u);
  // Steps one row at a time and passes a pointer to the row's first value. For example, width 4
  // and 12 values give rows at 0, 4 and 8.
  for (std::size_t i = 0; i < v.size(); i += width)
    check(&v[i]);
}

TEST(SpecialFunctions, IncompleteBetaMatchesScipy) {
  forRows("ibeta", 4, [](const double* r) {
    // Row layout is a, b, x, then the scipy value of I_x(a, b).
    EXPECT_TRUE(isNear(numerics::incompleteBeta(r[0], r[1], r[2]), r[3], relative(1e-9)))
        << "I_" << r[2] << "(" << r[0] << ", " << r[1] << ")";
    const float single = numerics::incompleteBeta(float(r[0]), float(r[1]), float(r[2]));
    // The float form evaluates in double from the rounded arguments; those roundings dominate.
    const double fromRounded =
        numerics::incompleteBeta(double(float(r[0])), double(float(r[1])), double(float(r[2])));
    // Exact equality: the float overload must give the double result for the float-rounded
    // arguments, rounded once more to float, not just something near scipy.
    EXPECT_EQ(single, float(fromRounded));
  });
}

TEST(SpecialFunctions, IncompleteBetaIsZeroOutsideUnitIntervalAndNaNOutsideDomain) {
  // Positions below 0 and above 1 give exactly zero. A zero a, a negative b or a NaN x gives NaN.
  EXPECT_EQ(numerics::incompleteBeta(2.0, 3.0, -0.1), 0.0);
  EXPECT_EQ(numerics::incompleteBeta(2.0f, 3.0f, 1.5f), 0.0f);
  EXPECT_TRUE(std::isnan(numerics::incompleteBeta(0.0, 3.0, 0.5)));
  EXPECT_TRUE(std::isnan(numerics::incompleteBeta(2.0, -1.0, 0.5)));
  EXPECT_TRUE(std::isnan(numerics::incompleteBeta(2.0, 3.0, std::nan(""))));
}

TEST(SpecialFunctions, InverseIncompleteBetaMatchesScipy) {
  forRows("ibetainv", 4, [](const double* r) {
    // Row layout is a, b, the probability, then the expected x.
    EXPECT_TRUE(isNear(numerics::inverseIncompleteBeta(r[0], r[1], r[2]), r[3], relative(1e-9)))
        << "inverse of " << r[2] << " for (" << r[0] << ", " << r[1] << ")";
  });
  // A probability of 1.5 lies outside [0, 1], so there is no x to return.
  EXPECT_TRUE(std::isnan(numerics::inverseIncompleteBeta(1.0, 1.0, 1.5)));
}

TEST(SpecialFunctions, LogGammaMatchesScipy) {
  forRows("lgamma", 2, [](const double* r) {
    // The float overload is checked against the same double reference, with a tolerance that fits
    // single precision.
    EXPECT_TRUE(isNear(numerics::logGamma(r[0]), r[1], mixed(1e-13))) << "lgamma " << r[0];
    EXPECT_TRUE(isNear(numerics::logGamma(float(r[0])), r[1], mixed(2e-6))) << "float " << r[0];
  });
  // -2 is a pole of the gamma function, so its log magnitude is infinite.
  EXPECT_TRUE(std::isinf(numerics::logGamma(-2.0)));
}

TEST(SpecialFunctions, ComplementaryErrorAndInverseMatchScipy) {
  forRows("erfc", 2, [](const double* r) {
    EXPECT_TRUE(isNear(numerics::complementaryError(r[0]), r[1], relative(1e-13))) << "erfc " << r[0];
  });
  forRows("erfcinv", 2, [](const double* r) {
    EXPECT_TRUE(isNear(numerics::inverseComplementaryError(r[0]), r[1], relative(1e-12)))
        << "erfcinv " << r[0];
  });
  // erfc reaches 0 only as x grows without bound, so the inverse of 0 is infinite. erfc never
  // reaches 2.5, so that value has no inverse.
  EXPECT_TRUE(std::isinf(numerics::inverseComplementaryError(0.0)));
  EXPECT_TRUE(std::isnan(numerics::inverseComplementaryError(2.5)));
}

TEST(SpecialFunctions, UpperIncompleteGammaMatchesScipy) {
  // Row layout is a, x, then the scipy value of Q(a, x).
  forRows("gammaq", 3, [](const double* r) {
    EXPECT_TRUE(isNear(numerics::upperIncompleteGamma(r[0], r[1]), r[2], relative(1e-11)))
        << "Q(" << r[0] << ", " << r[1] << ")";
  });
  // a of 0 and a negative x are both outside the domain.
  EXPECT_TRUE(std::isnan(numerics::upperIncompleteGamma(0.0, 1.0)));
  EXPECT_TRUE(std::isnan(numerics::upperIncompleteGamma(1.0, -1.0)));
}

} // namespace
