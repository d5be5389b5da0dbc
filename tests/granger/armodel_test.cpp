// AR fit and Geweke measures against an independent numpy solution of the same block normal
// equations (fixtures/make_fixtures.py), and the fit's edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "granger/armodel.h"
#include "tests/granger/cases.h"

namespace granger {
namespace {

using granger_test::Case;
using granger_test::fitMinimumCase;
using granger_test::fixtureCase;

// Holds one accumulator and the three models that gewekeMeasures fits from it at a single order p.
// The full model is for two series, while reference and voxel each cover one series. The tests
// read back the residuals that the fit leaves in these models.
struct Fit {
  LaggedCovariance acc;
  ArModel full, reference, voxel;
  explicit Fit(int p) : acc(2, p), full(2, p), reference(1, p), voxel(1, p) {}
};

// Accumulates the case's segments the way the voxel loop does: each raw course (indices from 1)
// detrended into a 0-based two-row work matrix, then averaged over the segments.
void accumulateCase(const Case& c, Fit& fit, bool swap = false) {
  // Clears the two-series block of the accumulator before any segment is added. The division by
  // the segment count at the end only yields an average if the sums start from zero.
  resetLaggedCovariance(fit.acc, 0, 2, 0, 2);
  const int segments = c.countOf("segment");
  for (int s = 0; s < segments; ++s) {
    // The s-th segment line gives the sample count t, and the s-th x and y lines hold that
    // segment's values.
    const int t = static_cast<int>(c.get("segment", s)[0]);
    RangeMatrix course(2, t, 1, 1);
    for (int i = 0; i < t; ++i) {
      // With swap set, x goes to row 2 and y to row 1, so the same data reaches the fit with its
      // series exchanged.
      course(swap ? 2 : 1, 1 + i) = static_cast<float>(c.get("x", s)[static_cast<std::size_t>(i)]);
      course(swap ? 1 : 2, 1 + i) = static_cast<float>(c.get("y", s)[static_cast<std::size_t>(i)]);
    }
    // The 0-based work matrix is wider than t. Only its columns 0 to t-1 are filled and read.
    RangeMatrix work(2, t + 5, 0, 0);
    // Ranges are half-open: rows 1 and 2 (end 3) and columns 1 to t (end 1 + t) of course go,
    // detrended, into work from (0, 0).
    removeMeanAndTrend(course, 1, 3, 1, 1 + t, work, 0, 0);
    laggedProducts(work, 0, 2, 0, t, work, 0, 2, 0, fit.acc.raw, 0, 0, fit.acc.p);
    // Takes acc.raw as laggedProducts just filled it for lags up to p, and adds this segment's
    // terms into lagCov and lagPairs.
    accumulateLaggedCovariances(work, 0, 2, 0, t, work, 0, 2, 0, fit.acc.raw, 0, 0, fit.acc.lagCov, 0, 0,
                                fit.acc.lagPairs, 0, 0, fit.acc.p, fit.acc.scratch1, 0, 0, fit.acc.scratch2,
                                0, 0);
  }
  // Averages over the segments, so two identical segments must give the same sums as one, as
  // TwoIdenticalSegmentsAveragedEqualOne checks.
  scaleLaggedCovariance(fit.acc, 1.0f / static_cast<float>(segments));
}

struct Measures {
  // Starting at -1 makes a measure that gewekeMeasures never wrote stand out.
  float ref2Vox = -1.0f, vox2Ref = -1.0f, inst = -1.0f;
};

// r and v are the accumulator rows used as reference and voxel; the defaults 0 and 1 are x and y.
// EXPECT_TRUE fails the test whenever the fit is refused.
Measures measure(Fit& fit, int r = 0, int v = 1) {
  Measures m;
  EXPECT_TRUE(
      gewekeMeasures(fit.acc, r, v, fit.full, fit.reference, fit.voxel, m.ref2Vox, m.vox2Ref, m.inst));
  return m;
}

struct ArCase {
  const char* name;
  double measureTolerance;     // absolute, on the three measures
  double residualTolerance;    // relative to the largest residual covariance value
  double coefficientTolerance; // absolute
};

// Single-precision sums over hundreds of samples and, for p = 20, a 40x40 block factorisation:
// the tolerances are the float32 error of the whole computation, not of one operation.
const ArCase kArCases[] = {
    {"ar_p1", 1e-6, 2e-6, 1e-6},
    {"ar_p3", 1e-6, 2e-6, 1e-6},
    {"ar_p20", 2e-6, 2e-6, 1e-5},
    {"ar_p3_reverse", 1e-6, 2e-6, 1e-6},
    {"ar_p3_offset", 2e-5, 2e-5, 2e-5},
    // Block designs: many short blocks pooled into one fit (the twin also solves them as least
    // squares over the blocks' rows stacked).
    {"ar_p3_blocks30", 1e-6, 2e-6, 1e-6},
    {"ar_p3_blocks11_reverse", 2e-5, 2e-5, 2e-5},
    {"ar_p1_short_blocks", 1e-6, 2e-6, 1e-6},
    {"ar_p5_mixed_blocks", 1e-6, 2e-6, 1e-6},
};

TEST(GrangerMeasures, AgreeWithNumpyBlockNormalEquations) {
  for (const ArCase& ac : kArCases) {
    SCOPED_TRACE(ac.name);
    const Case& c = fixtureCase(ac.name);
    const int p = static_cast<int>(c.get("order")[0]);
    Fit fit(p);
    accumulateCase(c, fit);
    const Measures m = measure(fit);
    const std::vector<double>& expected = c.get("measures");
    EXPECT_NEAR(m.ref2Vox, expected[0], ac.measureTolerance) << "absolute, Ref2Vox";
    EXPECT_NEAR(m.vox2Ref, expected[1], ac.measureTolerance) << "absolute, Vox2Ref";
    EXPECT_NEAR(m.inst, expected[2], ac.measureTolerance) << "absolute, Inst";

    const std::vector<double>& sigma = c.get("residual");
    // The fixture stores the 2x2 residual covariance row-major, so sigma[0] and sigma[3] are its
    // diagonal. The larger of the two scales all four tolerances.
    const double scale = std::max(std::fabs(sigma[0]), std::fabs(sigma[3]));
    // i / 2 and i % 2 walk 0..3 as (0,0), (0,1), (1,0), (1,1), the same row-major order as sigma.
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(fit.full.residual(i / 2, i % 2), sigma[static_cast<std::size_t>(i)],
                  ac.residualTolerance * scale)
          << "relative, residual " << i;
    // The one-series residuals are compared relative to their own expected value.
    EXPECT_NEAR(fit.reference.residual(0, 0), c.get("reference_residual")[0],
                ac.residualTolerance * c.get("reference_residual")[0]);
    EXPECT_NEAR(fit.voxel.residual(0, 0), c.get("voxel_residual")[0],
                ac.residualTolerance * c.get("voxel_residual")[0]);

    // The coefficient matrices are indexed 1..p, each of them 2x2 and indexed from 1, while the
    // scratch matrices are 0-based.
    MatrixSeries coefficients(p, 1, RangeMatrix(2, 2, 1, 1));
    MatrixSeries scratch(p, 1, RangeMatrix(2, 2, 0, 0));
    RangeMatrix s1(2, 2, 0, 0), s2(2, 2, 0, 0);
    arCoefficientsFromFactor(fit.full, coefficients, scratch, s1, s2);
    const std::vector<double>& a = c.get("coefficients");
    // The fixture lists A_1..A_p row-major one after another, so element i of A_k sits at (k-1)*4
    // + i. For example, k = 2 and i = 3 gives index 7, which is element (2,2).
    for (int k = 1; k <= p; ++k)
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(coefficients[k](1 + i / 2, 1 + i % 2), a[static_cast<std::size_t>((k - 1) * 4 + i)],
                    ac.coefficientTolerance)
            << "absolute, A_" << k << " element " << i;
  }
}

TEST(GrangerMeasures, PlantedInfluenceShowsInItsDirection) {
  Fit forward(3);
  accumulateCase(fixtureCase("ar_p3"), forward); // y(t) = 0.5 x(t-1) + ...
  const Measures f = measure(forward);
  EXPECT_GT(f.ref2Vox, 10.0f * f.vox2Ref);

  Fit reverse(3);
  accumulateCase(fixtureCase("ar_p3_reverse"), reverse); // x(t) = 0.5 y(t-1) + ...
  const Measures r = measure(reverse);
  EXPECT_GT(r.vox2Ref, 10.0f * r.ref2Vox);

  // Blocks of 10 samples, each 7 effective time points at order 3: pooled, they still show it.
  Fit blocks(3);
  // Short blocks leave few effective points, so here the margin asked for is only 2 instead of 10.
  accumulateCase(fixtureCase("ar_p3_blocks30"), blocks);
  const Measures b = measure(blocks);
  EXPECT_GT(b.ref2Vox, 2.0f * b.vox2Ref);
  Fit reverseBlocks(3);
  accumulateCase(fixtureCase("ar_p3_blocks11_reverse"), reverseBlocks);
  const Measures rb = measure(reverseBlocks);
  EXPECT_GT(rb.vox2Ref, 2.0f * rb.ref2Vox);
}

TEST(GrangerMeasures, ExchangingTheSeriesExchangesTheDirections) {
  const Case& c = fixtureCase("ar_p3");
  Fit fit(3);
  accumulateCase(c, fit);
  const Measures m = measure(fit);
  // Asking for rows 1 and 0 should give the same result as physically swapping the series. Inst
  // stays the same either way, while the two directions trade places.
  const Measures byIndex = measure(fit, 1, 0);
  Fit swapped(3);
  accumulateCase(c, swapped, true);
  const Measures s = measure(swapped);
  for (const Measures& other : {byIndex, s}) {
    EXPECT_NEAR(other.ref2Vox, m.vox2Ref, 1e-6);
    EXPECT_NEAR(other.vox2Ref, m.ref2Vox, 1e-6);
    EXPECT_NEAR(other.inst, m.inst, 1e-6);
  }
}

TEST(GrangerMeasures, TwoIdenticalSegmentsAveragedEqualOne) {
  const Case& c = fixtureCase("ar_p1");
  Fit once(1);
  accumulateCase(c, once);
  // The copied segment, x and y lines go after the originals. Because get returns the n-th line in
  // file order, segment 1 is an exact copy of segment 0.
  Case doubled = c;
  std::vector<std::pair<std::string, std::vector<double>>> lines;
  for (const auto& line : c.lines)
    if (line.first == "segment" || line.first == "x" || line.first == "y")
      lines.push_back(line);
  doubled.lines.insert(doubled.lines.end(), lines.begin(), lines.end());
  Fit twice(1);
  accumulateCase(doubled, twice);
  const Measures a = measure(once);
  const Measures b = measure(twice);
  // The comparison is exact, not within a tolerance: the average of two equal sums must equal the
  // single sum.
  EXPECT_EQ(a.ref2Vox, b.ref2Vox);
  EXPECT_EQ(a.vox2Ref, b.vox2Ref);
  EXPECT_EQ(a.inst, b.inst);
}

TEST(GrangerArFit, OrderOneOfOneSeriesIsTheScalarFormula) {
  const std::vector<double>& x = fixtureCase("ar_p1").get("x");
  const int t = static_cast<int>(x.size());
  RangeMatrix work(1, t, 0, 0);
  for (int i = 0; i < t; ++i)
    work(0, i) = static_cast<float>(x[static_cast<std::size_t>(i)]);
  removeMeanAndTrend(work, 0, 1, 0, t, work, 0, 0);
  LaggedCovariance acc(1, 1);
  accumulateSegment(acc, work, 0, 1, 0, t);
  ArModel model(1, 1);
  ASSERT_TRUE(fitMultivariateAr(acc.lagCov, 0, 0, acc.lagPairs, 0, 0, 1, model));
  residualCovariance(acc.lagCov, 0, 0, model.factor, 1, model.residual, model.scratchSeries);
  MatrixSeries a(1, 1, RangeMatrix(1, 1, 0, 0));
  arCoefficientsFromFactor(model, a, model.scratchSeries, model.scratch1, model.scratch2);

  // g0 sums squares over all t samples. g1 pairs each sample with the one before it, and c11 sums
  // the squares of samples 0 to t-2. All three are divided by t, the same scaling the accumulator
  // uses for lagPairs.
  double g0 = 0.0, g1 = 0.0, c11 = 0.0;
  for (int i = 0; i < t; ++i)
    g0 += static_cast<double>(work(0, i)) * work(0, i);
  for (int i = 1; i < t; ++i) {
    g1 += static_cast<double>(work(0, i)) * work(0, i - 1);
    c11 += static_cast<double>(work(0, i - 1)) * work(0, i - 1);
  }
  g0 /= t;
  g1 /= t;
  c11 /= t;
  EXPECT_NEAR(acc.lagPairs(1, 1)(0, 0), c11, 1e-6 * c11);
  // At order 1 the AR coefficient is g1 / c11, and the residual variance is g0 - g1^2 / c11.
  EXPECT_NEAR(a[1](0, 0), g1 / c11, 1e-6);
  EXPECT_NEAR(model.residual(0, 0), g0 - g1 * g1 / c11, 1e-6 * g0);
}

// Where the engine's estimator stops degenerating on noise, from its numpy twin
// (fixtures/make_fit_minimum.py): a set of intervals is sound when at most 5% of its noise draws
// degenerate.
constexpr double kSound = 0.05;

TEST(GrangerArFit, IntervalsOfTwoAndThreeVolumesCountNoEffectivePoints) {
  const Case& c = fitMinimumCase("lagged_information");
  ASSERT_GT(c.countOf("pooled"), 0);
  for (int i = 0; i < c.countOf("pooled"); ++i) {
    // Each row holds an interval length, an order, and a flag for whether that interval is sound.
    // The interval should have effective points exactly when the flag is set.
    const std::vector<double>& row = c.get("pooled", i); // length, order, eight pooled are sound
    const int length = static_cast<int>(row[0]);
    const int p = static_cast<int>(row[1]);
    EXPECT_EQ(effectiveTimePoints(length, p) > 0, row[2] != 0.0) << length << " volumes at order " << p;
  }
}

TEST(GrangerArFit, FewestEffectivePointsOfEachOrderAreWhereOneIntervalFitsSoundly) {
  const std::vector<double>& minimum = fitMinimumCase("single_minimum").get("minimum");
  // The fixture gives one minimum for each order from 1 to 20, with order p at index p - 1.
  ASSERT_EQ(minimum.size(), 20u);
  for (int p = 1; p <= 20; ++p)
    EXPECT_EQ(minimumEffectiveTimePoints(p), static_cast<int>(minimum[static_cast<std::size_t>(p - 1)])) << p;
}

// Every set of intervals the count accepts is sound, every degenerate one is refused (among them
// four of 2 volumes at order 1 and eight of 3 at order 2; one of 10 at order 3 is accepted).
TEST(GrangerArFit, PooledIntervalsTheCountAcceptsFitSoundly) {
  const Case& c = fitMinimumCase("pooled");
  int accepted = 0, refused = 0;
  for (int i = 0; i < c.countOf("pooled"); ++i) {
    const std::vector<double>& row = c.get("pooled", i); // order, degenerate share, lengths
    const int p = static_cast<int>(row[0]);
    long long points = 0;
    std::string lengths;
    for (std::size_t k = 2; k < row.size(); ++k) {
      // Effective points are summed over all the row's intervals, whose lengths start at index 2.
      // The pooled set is accepted once the total reaches the minimum for its order.
      points += effectiveTimePoints(static_cast<long long>(row[k]), p);
      lengths += " " + std::to_string(static_cast<int>(row[k]));
    }
    const bool accepts = points >= minimumEffectiveTimePoints(p);
    (accepts ? accepted : refused) += 1;
    // Only rows that are accepted or clearly degenerate are checked. A sound set that the count
    // refuses does not fail the test.
    if (accepts || row[1] > kSound) {
      EXPECT_EQ(accepts, row[1] <= kSound) << "order " << p << ", volumes" << lengths << ": " << row[1];
    }
  }
  // Both bounds make sure the fixture exercises acceptance and refusal alike.
  EXPECT_GT(accepted, 10);
  EXPECT_GT(refused, 10);
}

TEST(GrangerArFit, ConstantSeriesFailsWithoutWritingMeasures) {
  const Case& c = fixtureCase("ar_p3");
  const std::vector<double>& x = c.get("x");
  const int t = 120;
  // The voxel row is a constant 100, which detrending turns into all zeros.
  RangeMatrix course(2, t, 1, 1, 100.0f); // the voxel series is constant
  for (int i = 0; i < t; ++i)
    course(1, 1 + i) = static_cast<float>(x[static_cast<std::size_t>(i)]);
  // Filling work with 1 beforehand shows that detrending really wrote the zeros.
  RangeMatrix work(2, t, 0, 0, 1.0f);
  removeMeanAndTrend(course, 1, 3, 1, 1 + t, work, 0, 0);
  for (int i = 0; i < t; ++i)
    ASSERT_EQ(work(1, i), 0.0f) << i;
  Fit fit(3);
  accumulateSegment(fit.acc, work, 0, 2, 0, t);
  // The measures are preset to 7 so the test can show that a failed fit leaves them untouched.
  float r2v = 7.0f, v2r = 7.0f, inst = 7.0f;
  EXPECT_FALSE(gewekeMeasures(fit.acc, 0, 1, fit.full, fit.reference, fit.voxel, r2v, v2r, inst));
  EXPECT_EQ(r2v, 7.0f);
  EXPECT_EQ(v2r, 7.0f);
  EXPECT_EQ(inst, 7.0f);
}

TEST(GrangerArFit, NotANumberInTheDataMakesTheVoxelIllDefined) {
  const Case& c = fixtureCase("ar_p1");
  Fit fit(1);
  accumulateCase(c, fit);
  // A single NaN in the accumulated covariances is enough to make gewekeMeasures refuse the voxel.
  fit.acc.lagCov[1](1, 1) = std::nanf("");
  float r2v = 7.0f, v2r = 7.0f, inst = 7.0f;
  EXPECT_FALSE(gewekeMeasures(fit.acc, 0, 1, fit.full, fit.reference, fit.voxel, r2v, v2r, inst));
  EXPECT_EQ(r2v, 7.0f);
}

TEST(GrangerDetrend, ShortSegmentsAndLinesVanish) {
  RangeMatrix m(3, 3, 1, 1);
  m(1, 1) = 0.0f;
  m(1, 2) = 1.0f;
  m(1, 3) = 2.0f; // a line: 0, 1, 2 -> 0, 0, 0
  m(2, 1) = 5.0f;
  m(2, 2) = -3.0f; // T = 2: the trend regressor is -0.5, 0.5, any pair vanishes
  RangeMatrix out(2, 3, 0, 0, 9.0f);
  // Row 1 uses columns 1 to 3 and goes to out row 0. Row 2 uses only columns 1 and 2 and goes to
  // out row 1, so out(1, 2) lies outside the segment.
  removeMeanAndTrend(m, 1, 2, 1, 4, out, 0, 0);
  removeMeanAndTrend(m, 2, 3, 1, 3, out, 1, 0);
  for (int t = 0; t < 3; ++t)
    EXPECT_EQ(out(0, t), 0.0f) << t;
  EXPECT_EQ(out(1, 0), 0.0f);
  EXPECT_EQ(out(1, 1), 0.0f);
  EXPECT_EQ(out(1, 2), 9.0f); // past the segment: untouched
}

TEST(GrangerDetrend, ResultIsOrthogonalToMeanAndTrend) {
  const std::vector<double>& x = fixtureCase("ar_p3_offset").get("x");
  const int t = 300;
  RangeMatrix m(1, t, 1, 1);
  for (int i = 0; i < t; ++i)
    m(1, 1 + i) = static_cast<float>(x[static_cast<std::size_t>(i)]);
  // Input and output are the same matrix, so this checks that the detrend works in place.
  removeMeanAndTrend(m, 1, 2, 1, 1 + t, m, 1, 1); // in place
  double sum = 0.0, trend = 0.0;
  for (int i = 0; i < t; ++i) {
    sum += m(1, 1 + i);
    // The trend regressor runs from -0.5 at the first sample to 0.5 at the last. After detrending,
    // both the sum and the trend projection should vanish.
    trend += m(1, 1 + i) * (static_cast<double>(i) / (t - 1) - 0.5);
  }
  EXPECT_NEAR(sum / t, 0.0, 1e-4);
  EXPECT_NEAR(trend / t, 0.0, 1e-4);
}

} // namespace
} // namespace granger
