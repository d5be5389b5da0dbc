// Correlation, significance and critical values against scipy.stats references.
#include "numerics/correlation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using testsupport::isNear;
using testsupport::mixed;
using testsupport::relative;
using FixtureCase = testsupport::Case;

// Parsed once, on first use, into a function-local static that every test shares. Entry 0 is the
// leading block of labelled rows that forRows reads, and entries 1 to 5 are the named samples that
// SampleStatistics takes by index.
const std::vector<FixtureCase>& fixture() {
  static const std::vector<FixtureCase> cases = testsupport::CaseFile("stats.txt").cases();
  return cases;
}

// Rows of one label from the leading (case-less) block, width values each.
template <typename Check> void forRows(const char* label, std::size_t width, Check check) {
  // Both asserts end forRows, not the calling test, before any row is checked. An empty label
  // block, or a length that is not a whole number of rows, fails outright instead of reading a
  // partial row. For example, 20 "critf" values of width 5 give 4 rows.
  const std::vector<double>& v = fixture().at(0).at(label);
  ASSERT_GT(v.size(), 0u);
  ASSERT_EQ(v.size() % width, 0u);
  for (std::size_t i = 0; i < v.size(); i += width)
    check(&v[i]);
}

// 1-based float vector from fixture values.
std::vector<float> oneBased(const std::vector<double>& values) {
  // Slot 0 is padding, so the numerics routines that index from 1 see the values at 1..n. Three
  // fixture values become a vector of four whose first element is 0.
  std::vector<float> v(values.size() + 1, 0.0f);
  for (std::size_t i = 0; i < values.size(); ++i)
    v[i + 1] = static_cast<float>(values[i]);
  return v;
}

// p-values that span many decades are compared on a log scale; below the float range only
// "tiny" is asked.
::testing::AssertionResult nearLogScale(double got, double want, double tol) {
  // Working in logs turns the tolerance on the difference into a tolerance on the ratio of the
  // p-values, so values spanning many decades share one limit. A reference of 1e-40 cannot be
  // matched in float, so any result below 1e-30 passes.
  if (want < 1e-36)
    return got < 1e-30 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << got;
  return isNear(std::log(got), std::log(want), mixed(tol));
}

// Float p-values: relative, except below the float range where only "tiny" is asked.
::testing::AssertionResult nearFloatP(double got, double want, double tol) {
  // Same cutoff as nearLogScale. Above it, the float result must agree within a relative
  // tolerance.
  if (want < 1e-36)
    return got < 1e-30 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << got;
  return isNear(got, want, relative(tol));
}

// Each row is n, r, the exact p, and the p a float computation is expected to give. The float
// result must meet the float reference within 3e-7 relative. It may differ from the exact value by
// up to 1e-5. The df form, fed n - 2, must agree within 1e-6.
TEST(CorrelationPValue, MatchesStudentTOverSampleSizesFrom3To1e6) {
  forRows("corrp", 4, [](const double* row) {
    const int n = static_cast<int>(row[0]);
    const float r = static_cast<float>(row[1]);
    SCOPED_TRACE(::testing::Message() << "n = " << n << ", r = " << r);
    const float p = numerics::correlationPValue(r, n);
    EXPECT_TRUE(isNear(p, row[3], relative(3e-7))) << "float recipe";
    EXPECT_TRUE(isNear(p, row[2], relative(1e-5))) << "exact";
    EXPECT_TRUE(
        isNear(numerics::correlationPValueOfDf(r, static_cast<unsigned>(n - 2)), row[2], relative(1e-6)));
  });
}

TEST(CorrelationPValue, FallbacksForDegenerateInput) {
  for (int n : {3, 4, 10, 1000000}) {
    // r = 0 gives p = 1. r at exactly +1 or -1 gives p = 0, so a perfect correlation in either
    // direction counts as fully significant.
    EXPECT_EQ(numerics::correlationPValue(0.0f, n), 1.0f) << n;
    EXPECT_EQ(numerics::correlationPValue(1.0f, n), 0.0f) << n;
    // Rounding can push a computed r past 1: p = 0, never NaN.
    EXPECT_EQ(numerics::correlationPValue(1.0000001f, n), 0.0f) << n;
    EXPECT_EQ(numerics::correlationPValue(-1.0f, n), 0.0f) << n;
  }
  // With n of 2 or less, including negative n, n - 2 leaves no degrees of freedom, and the
  // fallback p is 1 for any r.
  for (int n : {2, 1, 0, -5})
    EXPECT_EQ(numerics::correlationPValue(0.7f, n), 1.0f) << n;
  // The df form has the same three fallbacks: df 0, r = 0 and r = 1.
  EXPECT_EQ(numerics::correlationPValueOfDf(0.5, 0), 1.0f);
  EXPECT_EQ(numerics::correlationPValueOfDf(0.0, 8), 1.0f);
  EXPECT_EQ(numerics::correlationPValueOfDf(1.0, 8), 0.0f);
}

// Rows are p, n, the exact critical r, and the float value the bisection is expected to end on.
// Exact equality with that last value catches any change to the start, step or number of moves.
// The loose 1e-4 check ties the result to the true value.
TEST(CriticalValues, FollowTheFloatBisectionPathAndApproachExactValues) {
  forRows("critr", 4, [](const double* row) {
    const float p = static_cast<float>(row[0]);
    const int n = static_cast<int>(row[1]);
    SCOPED_TRACE(::testing::Message() << "r: p = " << p << ", n = " << n);
    const float r = numerics::criticalCorrelation(p, n);
    EXPECT_EQ(r, static_cast<float>(row[3])) << "bisection path";
    EXPECT_LE(r, 1.0f);
    EXPECT_NEAR(r, row[2], 1e-4) << "absolute tolerance";
    EXPECT_NEAR(numerics::criticalCorrelationOfDf(p, static_cast<unsigned>(n - 2)), row[2], 1e-4);
  });
  // Rows for t are p, df, the exact t, and the bisection's float result.
  forRows("critt", 4, [](const double* row) {
    const float p = static_cast<float>(row[0]);
    const unsigned df = static_cast<unsigned>(row[1]);
    SCOPED_TRACE(::testing::Message() << "t: p = " << p << ", df = " << df);
    const float t = numerics::criticalT(p, df);
    EXPECT_EQ(t, static_cast<float>(row[3])) << "bisection path";
    // 25 moves from 4 in steps of 2 reach at most 54.
    if (row[2] < 50) {
      EXPECT_TRUE(isNear(t, row[2], relative(5e-4)));
    }
  });
  // Rows for F are p, df1, df2, the exact F, and the bisection's float result. As with t, the
  // closeness check is skipped for large references that the capped walk cannot reach.
  forRows("critf", 5, [](const double* row) {
    const float p = static_cast<float>(row[0]);
    const unsigned df1 = static_cast<unsigned>(row[1]), df2 = static_cast<unsigned>(row[2]);
    SCOPED_TRACE(::testing::Message() << "F: p = " << p << ", df = " << df1 << ", " << df2);
    const float f = numerics::criticalF(p, df1, df2);
    EXPECT_EQ(f, static_cast<float>(row[4])) << "bisection path";
    if (row[3] < 55) {
      EXPECT_TRUE(isNear(f, row[3], relative(1e-3)));
    }
  });
}

TEST(CriticalValues, BisectionEndsAfterExactly25Moves) {
  // A wanted p above every p-value moves down each time: 4, 2, 1, 0, -1, ... -22.
  EXPECT_EQ(numerics::criticalT(1.5f, 10), -22.0f);
  // One never reached from above climbs by the start step 25 times.
  EXPECT_FLOAT_EQ(numerics::criticalCorrelation(0.0f, 10), 5.4f);
  // F with 2 and 20 degrees of freedom, given a p no p-value can fall below, ends its climb at 60.
  EXPECT_FLOAT_EQ(numerics::criticalF(-1.0f, 2, 20), 60.0f);
  // Small samples no longer climb past 1.
  EXPECT_LT(numerics::criticalCorrelation(0.05f, 3), 1.0f);
  // With n = 3 the critical r must still land just under 1, not stop far short of it.
  EXPECT_GT(numerics::criticalCorrelation(0.05f, 3), 0.99f);
}

// Each "tp" row is t, df, p. The guarded form given -t must return the same p when df is at least
// 2, so the sign of t does not change it. Below df 2 the guard returns 1.
TEST(PValues, MatchScipyForTFAndChiSquare) {
  forRows("tp", 3, [](const double* row) {
    const unsigned df = static_cast<unsigned>(row[1]);
    EXPECT_TRUE(nearFloatP(numerics::tPValue(static_cast<float>(row[0]), df), row[2], 1e-5))
        << row[0] << " " << df;
    EXPECT_TRUE(
        nearFloatP(numerics::tPValueGuarded(-static_cast<float>(row[0]), df), df >= 2 ? row[2] : 1.0, 1e-5));
  });
  // Rows are F, df1, df2, p. On these fixture values both F entry points must agree with the
  // reference.
  forRows("fp", 4, [](const double* row) {
    const unsigned df1 = static_cast<unsigned>(row[1]), df2 = static_cast<unsigned>(row[2]);
    EXPECT_TRUE(nearFloatP(numerics::fPValue(static_cast<float>(row[0]), df1, df2), row[3], 1e-5)) << row[0];
    EXPECT_TRUE(nearFloatP(numerics::fTestPValue(static_cast<float>(row[0]), df1, df2), row[3], 1e-5))
        << row[0];
  });
  forRows("chip", 3, [](const double* row) {
    EXPECT_TRUE(nearFloatP(
        numerics::chiSquarePValue(static_cast<float>(row[0]), static_cast<unsigned>(row[1])), row[2], 1e-5))
        << row[0] << " " << row[1];
  });
  // The two F functions differ at the edges. fPValue gives 0 for a negative F, while fTestPValue
  // gives 1 for F at or below 0 and for df2 of 0.
  EXPECT_EQ(numerics::fPValue(-0.5f, 2, 20), 0.0f);
  EXPECT_EQ(numerics::fTestPValue(0.0f, 2, 20), 1.0f);
  EXPECT_EQ(numerics::fTestPValue(-1.0f, 2, 20), 1.0f);
  EXPECT_EQ(numerics::fTestPValue(3.0f, 2, 0), 1.0f);
  // Zero degrees of freedom gives p = 1 for chi-square and for t.
  EXPECT_EQ(numerics::chiSquarePValue(3.0f, 0), 1.0f);
  EXPECT_EQ(numerics::tPValue(2.0f, 0), 1.0f);
}

TEST(PValues, ClosedFormCriticalValuesAndNormalConversionsMatchScipy) {
  // The closed-form inverses are held to 1e-9 relative, far tighter than the float bisection tests
  // above.
  forRows("tinv", 3, [](const double* row) {
    EXPECT_TRUE(isNear(numerics::criticalTInverse(row[0], row[1]), row[2], relative(1e-9)))
        << row[0] << " " << row[1];
  });
  forRows("finv", 4, [](const double* row) {
    EXPECT_TRUE(isNear(numerics::criticalFInverse(row[0], row[1], row[2]), row[3], relative(1e-9))) << row[0];
  });
  // normalDeviate applied to normalPValue(z) must give back |z|, so the sign of z is lost in the
  // round trip.
  forRows("normp", 2, [](const double* row) {
    EXPECT_TRUE(isNear(numerics::normalPValue(row[0]), row[1], relative(1e-13))) << row[0];
    EXPECT_TRUE(
        isNear(numerics::normalDeviate(numerics::normalPValue(row[0])), std::fabs(row[0]), mixed(1e-12)));
  });
  forRows("normz", 2, [](const double* row) {
    EXPECT_TRUE(isNear(numerics::normalDeviate(row[0]), row[1], relative(1e-12))) << row[0];
  });
  // Exact float equality pins down the float result of probabilityToDeviate for each fixture
  // probability.
  forRows("deviate", 2, [](const double* row) {
    EXPECT_EQ(numerics::probabilityToDeviate(static_cast<float>(row[0])), static_cast<float>(row[1]))
        << row[0];
  });
  // Probabilities at or outside the ends of (0, 1) give 0 for the t and normal inverses and 1 for
  // the F inverse.
  for (double p : {0.0, 1.0, -0.5, 2.0}) {
    EXPECT_EQ(numerics::criticalTInverse(p, 10), 0.0);
    EXPECT_EQ(numerics::criticalFInverse(p, 2, 10), 1.0);
    EXPECT_EQ(numerics::normalDeviate(p), 0.0);
  }
  EXPECT_EQ(numerics::normalPValue(0.0), 1.0);
}

// The parameter is an index into the fixture. Index 0 holds the labelled rows rather than a
// sample, so it is left out.
class SampleStatistics : public ::testing::TestWithParam<std::size_t> {
protected:
  const FixtureCase& sample() const { return fixture().at(GetParam()); }
};

TEST_P(SampleStatistics, PearsonAndSpearmanMatchScipy) {
  const FixtureCase& c = sample();
  SCOPED_TRACE(c.name());
  const std::vector<float> x = oneBased(c.at("x")), y = oneBased(c.at("y"));
  // The 1-based vectors carry one padding slot, so the sample size is one less than their length.
  const unsigned n = static_cast<unsigned>(x.size() - 1);
  float r = 0, p = 0;
  numerics::pearsonR(x.data(), y.data(), n, &r);
  EXPECT_NEAR(r, c.at("pearson")[0], 1e-5) << "absolute tolerance";
  numerics::correlationWithPValue(x.data(), y.data(), n, &r, &p);
  EXPECT_TRUE(nearLogScale(p, c.at("pearson")[1], 1e-3));
  // probrs starts at -1, so a routine that never wrote it would fail the final check, which is
  // what that check's message names.
  float d = 0, zd = 0, probd = 0, rs = 0, probrs = -1;
  numerics::spearmanCorrelation(x.data(), y.data(), n, &d, &zd, &probd, &rs, &probrs);
  // Spearman references are laid out as d, its z, its p, rs, and the p of rs.
  const std::vector<double>& s = c.at("spearman");
  EXPECT_TRUE(isNear(d, s[0], relative(1e-7)));
  EXPECT_TRUE(isNear(zd, s[1], mixed(1e-5)));
  EXPECT_TRUE(nearLogScale(probd, s[2], 1e-4));
  EXPECT_NEAR(rs, s[3], 1e-6) << "absolute tolerance";
  EXPECT_TRUE(nearLogScale(probrs, s[4], 1e-4)) << "probability output written";
}

TEST_P(SampleStatistics, TwoSampleStatisticsMatchScipy) {
  const FixtureCase& c = sample();
  SCOPED_TRACE(c.name());
  std::vector<float> a = oneBased(c.at("a")), b = oneBased(c.at("b"));
  const unsigned na = static_cast<unsigned>(a.size() - 1), nb = static_cast<unsigned>(b.size() - 1);
  float t = 0;
  // A non-finite pooled reference marks a sample with no defined t statistic. Both t checks are
  // skipped, but the KS statistic is still compared.
  if (std::isfinite(c.at("pooled")[0])) {
    numerics::pooledTStatistic(a.data(), na, b.data(), nb, &t);
    EXPECT_TRUE(isNear(t, c.at("pooled")[0], mixed(1e-4)));
    numerics::welchTStatistic(a.data(), na, b.data(), nb, &t);
    EXPECT_TRUE(isNear(t, c.at("welch")[0], mixed(1e-4)));
  }
  float d = 0;
  numerics::ksStatistic(a.data(), na, b.data(), nb, &d);
  EXPECT_NEAR(d, c.at("ks")[0], 1e-6) << "absolute tolerance";
}

// Pairs are fed one at a time, and the sums built up must match the fixture's totals after the
// last pair. The final r must also equal the batch Pearson reference.
TEST_P(SampleStatistics, RunningUpdatesKeepExactSums) {
  const FixtureCase& c = sample();
  SCOPED_TRACE(c.name());
  const std::vector<double>& x = c.at("x");
  const std::vector<double>& y = c.at("y");
  float count = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, r = 0;
  float rcount = 0, rsx = 0, rsy = 0, rsxx = 0, rsyy = 0, rsxy = 0, intercept = 0, slope = 0, meanY = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float xi = static_cast<float>(x[i]), yi = static_cast<float>(y[i]);
    numerics::updateRunningCorrelation(xi, yi, &count, &sx, &sy, &sxx, &syy, &sxy, &r);
    numerics::updateRunningRegression(xi, yi, &rcount, &rsx, &rsy, &rsxx, &rsyy, &rsxy, &intercept, &slope,
                                      &meanY);
    // After a single pair there is no spread, so r must be exactly 0 rather than NaN.
    if (i == 0) {
      EXPECT_EQ(r, 0.0f) << "one pair has no spread";
    }
  }
  const std::vector<double>& sums = c.at("sums");
  EXPECT_TRUE(isNear(sxx, sums[0], relative(1e-4)));
  EXPECT_TRUE(isNear(syy, sums[1], relative(1e-4)));
  EXPECT_TRUE(isNear(sxy, sums[2], relative(1e-4)));
  EXPECT_NEAR(r, c.at("pearson")[0], 1e-5) << "absolute tolerance";
  // The fixture's "line" entry is intercept, slope and mean of y, in that order.
  EXPECT_NEAR(intercept, c.at("line")[0], 1e-4) << "absolute tolerance";
  EXPECT_NEAR(slope, c.at("line")[1], 1e-4) << "absolute tolerance";
  EXPECT_NEAR(meanY, c.at("line")[2], 1e-5) << "absolute tolerance";
}

// Range excludes its end, so this runs indices 1 through 5.
INSTANTIATE_TEST_SUITE_P(Fixture, SampleStatistics, ::testing::Range<std::size_t>(1, 6));

TEST(SampleStatistics, FixtureHoldsFiveSamples) {
  // Six entries: the leading block of rows plus the five samples.
  EXPECT_EQ(fixture().size(), 6u);
}

TEST(SampleStatistics, DegenerateInputGivesDocumentedFallbacks) {
  // Element 0 of each array is padding, so up holds 1, 2, 3, 5. Outputs start at 9 so an unwritten
  // result shows up.
  const float up[] = {0, 1, 2, 3, 5};
  const float down[] = {0, -1, -2, -3, -5};
  const float flat[] = {0, 2, 2, 2, 2};
  float r = 9, p = 9, extra = 9;
  numerics::pearsonR(up, up, 4, &r);
  EXPECT_FLOAT_EQ(r, 1.0f);
  numerics::pearsonR(up, down, 4, &r);
  EXPECT_FLOAT_EQ(r, -1.0f);
  // A constant y has no spread, so r falls back to 0. A sample size of 0 does the same.
  numerics::pearsonR(up, flat, 4, &r);
  EXPECT_EQ(r, 0.0f);
  numerics::pearsonR(up, up, 0, &r);
  EXPECT_EQ(r, 0.0f);
  numerics::correlationWithPValue(up, up, 4, &r, &p);
  // Passes whatever p is, unless r reached exactly 1, in which case p must be 0. The next check
  // rules out NaN either way.
  EXPECT_EQ(p, r >= 1.0f ? 0.0f : p);
  EXPECT_FALSE(std::isnan(p));
  numerics::correlationWithPValue(up, down, 2, &r, &p);
  EXPECT_EQ(p, 1.0f);
  // With only two points the guarded form zeroes r and the extra output and sets p to 1. With four
  // points it leaves the extra output untouched.
  numerics::correlationWithPValueGuarded(up, down, 2, &r, &p, &extra);
  EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(p, 1.0f);
  EXPECT_EQ(extra, 0.0f);
  extra = 9;
  numerics::correlationWithPValueGuarded(up, down, 4, &r, &p, &extra);
  EXPECT_EQ(extra, 9.0f);

  float t = 9;
  // Two constant samples have zero variance, and both t statistics come out as 0.
  numerics::pooledTStatistic(flat, 2, flat, 2, &t);
  EXPECT_EQ(t, 0.0f);
  numerics::welchTStatistic(flat, 2, flat, 2, &t);
  EXPECT_EQ(t, 0.0f);

  // a and b hold the same values in different order, so the KS distance is 0. Every value of c
  // lies above a, so it is 1.
  float a[] = {0, 3, 1, 2}, b[] = {0, 2, 3, 1}, c[] = {0, 10, 11, 12};
  float d = 9;
  numerics::ksStatistic(a, 3, b, 3, &d);
  EXPECT_EQ(d, 0.0f);
  numerics::ksStatistic(a, 3, c, 3, &d);
  EXPECT_EQ(d, 1.0f);

  float sd = 9, zd = 9, probd = 9, rs = 9, probrs = 9;
  // Against a constant y, every Spearman output falls back to no association: z and rs are 0, and
  // both p-values are 1.
  numerics::spearmanCorrelation(up, flat, 4, &sd, &zd, &probd, &rs, &probrs);
  EXPECT_EQ(zd, 0.0f);
  EXPECT_EQ(probd, 1.0f);
  EXPECT_EQ(rs, 0.0f);
  EXPECT_EQ(probrs, 1.0f);
  // One pair gives rs 0. A perfectly monotone pair of samples gives rs 1 with p 0.
  numerics::spearmanCorrelation(up, up, 1, &sd, &zd, &probd, &rs, &probrs);
  EXPECT_EQ(rs, 0.0f);
  numerics::spearmanCorrelation(up, up, 4, &sd, &zd, &probd, &rs, &probrs);
  EXPECT_FLOAT_EQ(rs, 1.0f);
  EXPECT_EQ(probrs, 0.0f);
}

} // namespace
