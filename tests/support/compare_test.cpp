// The named-tolerance comparators: each accepts exactly up to its bound and refuses just past it,
// and a failure prints the values at 17 significant digits.
#include "tests/support/compare.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using testsupport::absolute;
using testsupport::floatUlps;
using testsupport::mixed;
using testsupport::relative;
using testsupport::Tolerance;
using testsupport::ulps;

// Steps x upward through `steps` consecutive representable doubles, so up(1.0, 1) is 1 + 2^-52 and
// steps 0 returns x unchanged; the rows use it to land exactly one ulp past a bound.
double up(double x, int steps) {
  for (int i = 0; i < steps; ++i)
    x = std::nextafter(x, std::numeric_limits<double>::infinity());
  return x;
}

// One row of the table: a tolerance, the pair it judges, and whether that pair must count as
// close; the title is pushed by SCOPED_TRACE so a failing row names itself.
struct Case {
  const char* title;
  Tolerance tolerance;
  double actual;
  double expected;
  bool close;
};

TEST(NamedTolerances, AcceptUpToTheirBoundAndRefuseJustPastIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // The bounds are chosen to be exact in binary: relative(0.25) at expected 4.0 allows 1.0, so 5.0
  // sits on the bound and up(5.0, 1) is just past it; at 400.0 the same tolerance allows 100.0. At
  // expected 0.0 a relative tolerance allows nothing, so even denorm_min is refused, while -0.0
  // still equals 0.0. The mixed(1e-3) rows expect 0.5 accepted and 2.0 refused beside 1000, yet
  // 2e-3 refused near 1e-3.
  const Case cases[] = {
      {"absolute at the bound", absolute(0.5), 1.5, 1.0, true},
      {"absolute past the bound", absolute(0.5), up(1.5, 1), 1.0, false},
      {"absolute below", absolute(0.5), 0.5, 1.0, true},
      {"absolute below, past", absolute(0.5), 0.5, up(1.0, 1), false},
      {"relative at the bound", relative(0.25), 5.0, 4.0, true},
      {"relative past the bound", relative(0.25), up(5.0, 1), 4.0, false},
      {"relative scales with the expected value", relative(0.25), 500.0, 400.0, true},
      {"relative zero demands zero", relative(0.25), tiny, 0.0, false},
      {"relative zero against zero", relative(0.25), -0.0, 0.0, true},
      {"mixed absolute near zero", mixed(0.5, 0.25), 0.5, 0.0, true},
      {"mixed absolute near zero, past", mixed(0.5, 0.25), up(0.5, 1), 0.0, false},
      {"mixed relative beyond", mixed(0.5, 0.25), 5.0, 4.0, true},
      {"mixed relative beyond, past", mixed(0.5, 0.25), up(5.0, 1), 4.0, false},
      {"mixed one tolerance", mixed(0.1), 0.05, -0.05, true},
      {"ulps at the bound", ulps(2), up(1.0, 2), 1.0, true},
      {"ulps past the bound", ulps(2), up(1.0, 3), 1.0, false},
      {"ulps across zero", ulps(2), tiny, -tiny, true},
      {"ulps signed zeros", ulps(0), -0.0, 0.0, true},
      {"ulps of float ignore double digits", floatUlps(0), 1.0 + 1e-12, 1.0, true},
      {"ulps of double see them", ulps(1000), 1.0 + 1e-12, 1.0, false},
      {"ulps of float at the bound", floatUlps(1), std::nextafter(1.0f, 2.0f), 1.0, true},
      {"ulps of float past the bound", floatUlps(1), std::nextafter(std::nextafter(1.0f, 2.0f), 2.0f), 1.0,
       false},
      {"NaN against NaN", absolute(0.0), nan, nan, true},
      {"NaN against a number", absolute(inf), nan, 1.0, false},
      {"a number against NaN", mixed(inf, inf), 1.0, nan, false},
      {"equal infinities", relative(0.0), inf, inf, true},
      {"an infinity against a large number", absolute(1e308), inf, 1e308, false},
      {"opposite infinities", ulps(1000), -inf, inf, false},
      {"relative, a tiny difference", relative(1e-8), 1.0, 1.0 + 1e-9, true},
      {"mixed, one part in eleven", mixed(1e-3, 1e-3), 1.0, 1.1, false},
      {"mixed, NaN against a number", mixed(1.0, 1.0), nan, 1.0, false},
      {"mixed, a number against NaN", mixed(1.0, 1.0), 1.0, nan, false},
      {"NaN against NaN, no tolerance", relative(0.0), nan, nan, true},
      {"mixed one tolerance, relative above 1", mixed(1e-3), 1000.0, 1000.5, true},
      {"mixed one tolerance, relative above 1, past", mixed(1e-3), 1000.0, 1002.0, false},
      {"mixed one tolerance, absolute below 1", mixed(1e-3), 1e-3, 3e-3, false},
      {"relative, near zero", relative(1e-3), 1e-9, 0.0, false},
      {"mixed one tolerance, NaN", mixed(1.0), nan, 1.0, false},
  };
  // Each row is checked through both the plain accepts() predicate and the AssertionResult form,
  // so the two must give the same verdict for every row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.tolerance.accepts(c.actual, c.expected), c.close);
    // The static_cast reads the AssertionResult's success flag; its message is tested separately
    // in the next test.
    EXPECT_EQ(static_cast<bool>(testsupport::isNear(c.actual, c.expected, c.tolerance)), c.close);
  }
}

// EXPECT_NONFATAL_FAILURE and EXPECT_FATAL_FAILURE only require the reported text to contain the
// given string, so most checks pin just the part they care about.
TEST(NamedTolerances, FailuresNameTheToleranceAndPrintSeventeenDigits) {
  EXPECT_NONFATAL_FAILURE(
      EXPECT_CLOSE(0.1, 0.2, absolute(0.01)),
      "0.1 is not close to 0.2: actual 0.10000000000000001, expected 0.20000000000000001: "
      "difference 0.10000000000000001 exceeds absolute tolerance 0.01");
  EXPECT_NONFATAL_FAILURE(EXPECT_CLOSE(1.0 / 3.0, 0.3, relative(1e-3)),
                          "actual 0.33333333333333331, expected 0.29999999999999999");
  // nextafter(1.0, 2.0) is 1 + 2^-52, and adding 2^-52 again gives 1 + 2^-51, printed as
  // 1.0000000000000004: two steps from 1.0 where ulps(1) allows one.
  EXPECT_NONFATAL_FAILURE(EXPECT_CLOSE(std::nextafter(1.0, 2.0) + 2.220446049250313e-16, 1.0, ulps(1)),
                          "actual 1.0000000000000004, expected 1: 2 ulps apart, 1 ulps of double");
  // At expected 1.0 the reported allowance is 1e-6 printed to 17 digits, the relative part rather
  // than the smaller absolute 1e-7.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_CLOSE(2.0, 1.0, mixed(1e-7, 1e-6)),
      "exceeds mixed tolerance (absolute 1e-07, relative 1e-06) (allowed 9.9999999999999995e-07)");
  // ASSERT_CLOSE must raise a fatal failure; its message shows a NaN actual printed as nan.
  EXPECT_FATAL_FAILURE(ASSERT_CLOSE(std::nan(""), 1.0, absolute(1.0)),
                       "actual nan, expected 1 (not close under absolute tolerance 1)");
  // Relative to expected 0.6, a tolerance of 0.1 allows about 0.06, and the difference of about
  // 0.1 exceeds it; message() gives the text without going through an EXPECT.
  const ::testing::AssertionResult miss = testsupport::isNear(0.7, 0.6, relative(0.1));
  EXPECT_STREQ(miss.message(), "actual 0.69999999999999996, expected 0.59999999999999998: difference "
                               "0.099999999999999978 exceeds relative tolerance 0.1 (allowed "
                               "0.059999999999999998)");
}

TEST(NamedTolerances, SequencesCountTheirMissesAndShowTheWorst) {
  const std::vector<double> expected = {1.0, 2.0, 3.0, 4.0};
  // Floats 1 to 4 convert to doubles exactly, so even zero ulps accepts them against double
  // expectations.
  EXPECT_ALL_CLOSE((std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}), expected, ulps(0));
  // Index 1 misses by 0.5 and index 3 by 0.75, both over 0.25; two misses, and the larger one is
  // named as the worst.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_ALL_CLOSE((std::vector<double>{1.0, 2.5, 3.0, 4.75}), expected, absolute(0.25)),
      "at 2 of 4 elements; worst at index 3: actual 4.75, expected 4: difference 0.75");
  EXPECT_NONFATAL_FAILURE(EXPECT_ALL_CLOSE((std::vector<double>{1.0, 2.0}), expected, absolute(1.0)),
                          "has 2 elements, expected has 4");
  // A NaN element counts as a miss and is reported as the worst even though it has no numeric
  // difference.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_ALL_CLOSE((std::vector<double>{1.0, 2.0, std::nan(""), 4.0}), expected, absolute(1.0)),
      "at 1 of 4 elements; worst at index 2: actual nan, expected 3");
}

TEST(NamedTolerances, RelativeToLargestScalesByTheReference) {
  const std::vector<double> reference = {-8.0, 0.0, 2.0};
  // The largest magnitude in the reference is 8 (from -8.0), so 0.125 times 8 gives an absolute
  // bound of exactly 1.0 for every element.
  const Tolerance scaled = testsupport::relativeToLargest(0.125, reference);
  EXPECT_TRUE(scaled.accepts(1.0, 0.0));
  EXPECT_FALSE(scaled.accepts(up(1.0, 1), 0.0));
  // With an all-zero reference the rows expect the bound to stay 0.125 rather than collapse to
  // zero.
  const Tolerance zeros = testsupport::relativeToLargest(0.125, std::vector<double>(3, 0.0));
  EXPECT_TRUE(zeros.accepts(0.125, 0.0));
  EXPECT_FALSE(zeros.accepts(0.25, 0.0));

  const std::vector<double> expected = {100.0, 1.0};
  using testsupport::allNear;
  using testsupport::relativeToLargest;
  // 1e-10 times the largest expected value, 100, allows 1e-8, so a 1e-9 miss on the element 1.0
  // passes even though it is 1e-9 relative to that element.
  EXPECT_TRUE(allNear(std::vector<double>{100.0, 1.0 + 1e-9}, expected, relativeToLargest(1e-10, expected)));
  EXPECT_FALSE(allNear(std::vector<double>{100.0, 1.1}, expected, relativeToLargest(1e-4, expected)));
  // A length mismatch fails even though tolerance 1.0 allows a difference of 100.
  EXPECT_FALSE(allNear(std::vector<double>{100.0}, expected, relativeToLargest(1.0, expected)));
  EXPECT_FALSE(allNear(std::vector<double>{100.0, std::nan("")}, expected, relativeToLargest(1.0, expected)));
}

} // namespace
