// The engine's generator against an independent twin, surrogate simulation and generation, and
// the FDR thresholds against a numpy twin of the step rule (fixtures/make_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "granger/random.h"
#include "granger/run.h"
#include "granger/surrogates.h"
#include "tests/granger/cases.h"
#include "tests/granger/support.h"

namespace granger {
namespace {

using granger_test::Case;
using granger_test::fixtureCase;

// Whatever a test stores here is what clockSeconds reports while readFixedClock is installed, so a
// test can pick the clock second, and with it the generation seeds, before each call.
int64_t fixedClock = 0;
int64_t readFixedClock() {
  return fixedClock;
}

// SetUp installs the fixed clock at one known value before every test, and TearDown removes it so
// later tests read the wall clock again.
class GrangerSurrogates : public ::testing::Test {
protected:
  void SetUp() override {
    fixedClock = 1700000000;
    setClockForTesting(readFixedClock);
  }
  void TearDown() override { setClockForTesting(nullptr); }
};

TEST(GrangerRandom, MatchesTheTwinBitForBit) {
  // Each "sequence" line of the fixture holds a seed in element 0, followed by the draws the twin
  // produced after seeding with it. Every draw must match exactly, in order.
  const Case& c = fixtureCase("generator");
  ASSERT_GT(c.countOf("sequence"), 0);
  for (int i = 0; i < c.countOf("sequence"); ++i) {
    const std::vector<double>& line = c.get("sequence", i);
    seedRandom(static_cast<uint32_t>(line[0]));
    for (std::size_t k = 1; k < line.size(); ++k)
      ASSERT_EQ(nextRandom(), static_cast<int>(line[k])) << "seed " << line[0] << " draw " << k;
  }
}

TEST(GrangerRandom, ReseedingRestartsTheSequence) {
  // Ten draws after seed 42 are kept. Reseeding with 42 must reproduce them one for one, and each
  // must lie in 0..kRandomMax.
  seedRandom(42);
  std::vector<int> first;
  for (int i = 0; i < 10; ++i)
    first.push_back(nextRandom());
  seedRandom(42);
  for (int i = 0; i < 10; ++i) {
    const int v = nextRandom();
    EXPECT_EQ(v, first[static_cast<std::size_t>(i)]);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, kRandomMax);
  }
}

TEST_F(GrangerSurrogates, ClockSeamReplacesTheWallClock) {
  // 0xFFFFFFF0 is above the signed 32-bit maximum, so the check passes only if clockSeconds passes
  // the seam's value through as the full unsigned 32-bit number.
  fixedClock = 0xFFFFFFF0ll;
  EXPECT_EQ(clockSeconds(), 0xFFFFFFF0u);
  // With the seam removed, clockSeconds must come from the real clock, which reads well above
  // 1600000000.
  setClockForTesting(nullptr);
  EXPECT_GT(clockSeconds(), 1600000000u);
}

// Zero coefficients and unit variance leave the polar Box-Muller deviates as they were drawn.
TEST_F(GrangerSurrogates, WhiteNoiseIsTheTwinsDeviatesWithPairsUsedWhole) {
  // Each setup row holds the seed, the clock value in force when the twin ran, and the sample
  // count. The rows cover both odd and even counts.
  const Case& c = fixtureCase("generator");
  for (int i = 0; i < c.countOf("normals_setup"); ++i) {
    const std::vector<double>& setup = c.get("normals_setup", i);
    const int count = static_cast<int>(setup[2]);
    SCOPED_TRACE(count);
    fixedClock = static_cast<int64_t>(setup[1]);
    // One row of count samples from column 1. The order-1 coefficient is 0 and the residual
    // variance is 1.
    RangeMatrix target(1, count, 1, 1);
    MatrixSeries coefficients(1, 1, RangeMatrix(1, 1, 1, 1, 0.0f));
    RangeMatrix variance(1, 1, 1, 1, 1.0f);
    // A return of 1 is success; the unfactorable-variance test shows 0 for refusal.
    ASSERT_EQ(simulateSurrogateReference(target, coefficients, variance, static_cast<uint32_t>(setup[0])), 1);
    const std::vector<double>& expected = c.get("normals", i);
    // The tolerance is relative, 2e-6 of each expected value, because the target holds floats and
    // the twin holds doubles.
    for (int t = 0; t < count; ++t)
      EXPECT_NEAR(target(1, 1 + t), expected[static_cast<std::size_t>(t)],
                  2e-6 * std::fabs(expected[static_cast<std::size_t>(t)]))
          << "relative, column " << t;
    // An odd count spends a whole extra pair: the generator continues where the twin does.
    EXPECT_EQ(nextRandom(), static_cast<int>(c.get("next_raw", i)[0]));
  }
}

TEST_F(GrangerSurrogates, OrderOneSurrogateHasTheProcessVarianceAndCorrelation) {
  // AR(1) with coefficient 0.5 and unit noise has stationary variance 1/(1 - 0.5²) = 1.333 and
  // lag-1 autocorrelation 0.5. n = 200000 keeps the sample estimates well inside the tolerances
  // below.
  const int n = 200000;
  RangeMatrix target(1, n, 1, 1);
  MatrixSeries coefficients(1, 1, RangeMatrix(1, 1, 1, 1, 0.5f));
  RangeMatrix variance(1, 1, 1, 1, 1.0f);
  ASSERT_EQ(simulateSurrogateReference(target, coefficients, variance, 3), 1);
  double mean = 0.0;
  for (int t = 1; t <= n; ++t)
    mean += target(1, t);
  mean /= n;
  double var = 0.0, lag1 = 0.0;
  for (int t = 1; t <= n; ++t) {
    var += (target(1, t) - mean) * (target(1, t) - mean);
    if (t > 1)
      lag1 += (target(1, t) - mean) * (target(1, t - 1) - mean);
  }
  EXPECT_NEAR(var / n, 1.0 / (1.0 - 0.25), 0.03);
  EXPECT_NEAR(lag1 / var, 0.5, 0.01);

  // Residual variance 4 scales the driving noise by 2.
  MatrixSeries zero(1, 1, RangeMatrix(1, 1, 1, 1, 0.0f));
  RangeMatrix four(1, 1, 1, 1, 4.0f);
  // Zero coefficient and variance 4 give white noise of standard deviation 2, so the mean square
  // should be 4. The earlier target is overwritten in place.
  ASSERT_EQ(simulateSurrogateReference(target, zero, four, 4), 1);
  double sq = 0.0;
  for (int t = 1; t <= n; ++t)
    sq += target(1, t) * target(1, t);
  // 0.08 is 2% of the expected mean square of 4.
  EXPECT_NEAR(sq / n, 4.0, 0.08);
}

TEST_F(GrangerSurrogates, UnfactorableVarianceLeavesTheTargetUntouched) {
  // Variance 0, -1 and NaN must each return 0 and leave all eight samples at their fill of 3.0.
  for (float v : {0.0f, -1.0f, std::nanf("")}) {
    RangeMatrix target(1, 8, 1, 1, 3.0f);
    MatrixSeries coefficients(1, 1, RangeMatrix(1, 1, 1, 1, 0.5f));
    RangeMatrix variance(1, 1, 1, 1, v);
    EXPECT_EQ(simulateSurrogateReference(target, coefficients, variance, 0), 0);
    for (int t = 1; t <= 8; ++t)
      EXPECT_EQ(target(1, t), 3.0f);
  }
}

// A run context with one record per named region over one source VTC, the course given.
struct SurrogateRun {
  // The settings start from the lead-lag profile. The constructor then fills in a single-voxel
  // grid, one condition, and the surrogate count and discard length.
  GrangerSettings settings{granger_test::kLeadlagProfile};
  GrangerRun run;
  granger_test::LineRecorder host;

  // The run has one condition "Task" whose only entry uses "run.vtc" as both source and target.
  // Every region gets a VoiSelection and a ReferenceTimeCourse holding the given course. Surrogate
  // rows are prefilled with 5.0, so rows that must end as zeros show that generation wrote them.
  SurrogateRun(const std::vector<std::string>& regions, const std::vector<float>& course, int p) {
    settings.AutoRegressionOrder = p;
    settings.NumSurrogateSimulations = 12;
    settings.NumDiscardedSimulatedTimePoints = 30;
    settings.maxNrOfVolumes = static_cast<int>(course.size());
    settings.DimX = settings.DimY = settings.DimZ = 1;
    ConditionSelection condition;
    condition.Name = "Task";
    VtcIntervals entry;
    entry.sourceVtc = entry.targetVtc = "run.vtc";
    condition.vtcs.push_back(entry);
    settings.conditions.push_back(condition);
    createRunWorkspace(run, settings);
    run.listener = &host;
    const int t = static_cast<int>(course.size());
    for (const std::string& name : regions) {
      VoiSelection voi;
      voi.Name = name;
      settings.vois.push_back(voi);
      auto record = std::make_unique<ReferenceTimeCourse>();
      record->regionName = name;
      record->vtcPath = "run.vtc";
      record->course = RangeMatrix(1, t, 1, 1);
      for (int i = 0; i < t; ++i)
        record->course(1, 1 + i) = course[static_cast<std::size_t>(i)];
      record->residualVariance = RangeMatrix(1, 1, 1, 1);
      // p coefficient matrices, each starting from the 1×1 shape of the residual variance.
      record->arCoefficients = MatrixSeries(p, 1, record->residualVariance);
      record->surrogates = RangeMatrix(static_cast<int>(settings.NumSurrogateSimulations), t, 1, 1, 5.0f);
      run.referenceCourses.push_back(std::move(record));
    }
  }
};

std::vector<float> fixtureCourse() {
  // The fixture stores doubles; the records hold floats.
  const std::vector<double>& x = fixtureCase("ar_p1").get("x");
  return std::vector<float>(x.begin(), x.end());
}

TEST_F(GrangerSurrogates, GenerationFitsEachReferenceAndFillsEveryRow) {
  SurrogateRun r({"FFA", "PPA"}, fixtureCourse(), 1);
  std::ostringstream messages;
  // With the default verbose log, generation must return 1, write no message, and send exactly one
  // progress line to the host.
  ASSERT_EQ(generateSurrogateReferences(r.run, r.settings, messages), 1);
  EXPECT_EQ(messages.str(), "");
  ASSERT_EQ(r.host.lines.size(), 1u);
  EXPECT_EQ(r.host.lines[0], "GCM>\nGCM> Generating surrogate ref time-courses...");

  const ReferenceTimeCourse& ffa = *r.run.referenceCourses[0];
  // The reference's own fit, as numpy solves it.
  const double variance = fixtureCase("ar_p1").get("reference_residual")[0];
  // The tolerance is 2e-6 relative to the numpy residual variance. Only a lower bound is checked
  // on the first coefficient.
  EXPECT_NEAR(ffa.residualVariance(1, 1), variance, 2e-6 * variance) << "relative";
  EXPECT_GT(ffa.arCoefficients[1](1, 1), 0.1f);
  const int t = ffa.course.columnCount();
  // Every sample of each of the 12 rows must be nonzero.
  for (int s = 1; s <= ffa.surrogates.rowCount(); ++s) {
    int zeros = 0;
    for (int i = 1; i <= t; ++i)
      zeros += ffa.surrogates(s, i) == 0.0f ? 1 : 0;
    EXPECT_EQ(zeros, 0) << "row " << s;
  }
  // Rows 1 and 2 start differently, so each row gets its own noise rather than a copy.
  EXPECT_NE(ffa.surrogates(1, 1), ffa.surrogates(2, 1));
  // Same clock second, same seeds: two regions with one course get the same surrogates.
  const ReferenceTimeCourse& ppa = *r.run.referenceCourses[1];
  for (int i = 1; i <= t; ++i)
    ASSERT_EQ(ffa.surrogates(7, i), ppa.surrogates(7, i));

  // Another second, other noise.
  SurrogateRun later({"FFA"}, fixtureCourse(), 1);
  // `later` is built under the old second, but the clock moves on before its generation. Only the
  // generation call sees the new second, and its first sample must differ from the earlier run.
  fixedClock += 1;
  ASSERT_EQ(generateSurrogateReferences(later.run, later.settings, messages), 1);
  EXPECT_NE(later.run.referenceCourses[0]->surrogates(1, 1), ffa.surrogates(1, 1));
}

TEST_F(GrangerSurrogates, ConstantReferenceGetsZeroRows) {
  // A constant course of 60 samples at 100, with the verbose log off. Generation still returns 1,
  // the host hears nothing, and every row prefilled with 5.0 must end all zeros.
  SurrogateRun r({"Flat"}, std::vector<float>(60, 100.0f), 1);
  r.settings.ShowVerboseProgressLog = false;
  r.settings.profile = &granger_test::kCohortlagProfile;
  std::ostringstream messages;
  ASSERT_EQ(generateSurrogateReferences(r.run, r.settings, messages), 1);
  EXPECT_TRUE(r.host.lines.empty());
  const RangeMatrix& s = r.run.referenceCourses[0]->surrogates;
  for (int row = 1; row <= s.rowCount(); ++row)
    for (int i = 1; i <= 60; ++i)
      ASSERT_EQ(s(row, i), 0.0f);
}

TEST_F(GrangerSurrogates, MissingRecordIsAnInternalError) {
  // The added VOI "V1" has no reference record, so generation returns 3 and names the VOI and the
  // condition. Under the cohort-lag profile each progress line carries a "// " prefix, unlike the
  // plain line checked earlier.
  SurrogateRun r({"FFA"}, fixtureCourse(), 1);
  VoiSelection extra;
  extra.Name = "V1";
  r.settings.vois.push_back(extra);
  r.settings.profile = &granger_test::kCohortlagProfile;
  std::ostringstream messages;
  EXPECT_EQ(generateSurrogateReferences(r.run, r.settings, messages), 3);
  EXPECT_EQ(messages.str(),
            "Failed to retrieve precomputed voi time-course for VOI 'V1', Condition 'Task' (internal "
            "error)");
  EXPECT_EQ(r.host.lines[0], "// GCM>\n// GCM> Generating surrogate ref time-courses...");
}

// The FDR cases of the fixture: real and null values, q list, selector, thresholds (NaN: the
// walk never failed, so the caller's preset stays).
TEST(GrangerFdr, MatchTheNumpyTwinOfTheStepRule) {
  // Each case runs with every threshold preset to -1. A "noresult" case must return false and
  // leave every preset in place. Otherwise NaN entries in the expectation must keep the preset,
  // and the rest must equal the numpy thresholds exactly as floats.
  const char* names[] = {"fdr_mixed_bh", "fdr_mixed_by", "fdr_example", "fdr_no_null",
                         "fdr_all_pass", "fdr_ties",     "fdr_no_real", "fdr_sparse_null"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Case& c = fixtureCase(name);
    std::vector<float> real(c.get("real").begin(), c.get("real").end());
    std::vector<float> null(c.get("null").begin(), c.get("null").end());
    const std::vector<float> q(c.get("q").begin(), c.get("q").end());
    const VolumeArray realVolume(1, 1, static_cast<int>(real.size()), real.data());
    const VolumeArray nullVolume(1, 1, static_cast<int>(null.size()), null.data());
    const float preset = -1.0f;
    std::vector<float> thresholds(q.size(), preset);
    std::ostringstream messages;
    const bool ok = fdrThresholdsFromNull(q, realVolume, nullVolume, static_cast<int>(c.get("selector")[0]),
                                          thresholds, messages);
    if (c.countOf("noresult") > 0) {
      EXPECT_FALSE(ok);
      for (float t : thresholds)
        EXPECT_EQ(t, preset);
      continue;
    }
    ASSERT_TRUE(ok);
    const std::vector<double>& expected = c.get("thresholds");
    ASSERT_EQ(thresholds.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (std::isnan(expected[i]))
        EXPECT_EQ(thresholds[i], preset) << "q index " << i;
      else
        EXPECT_EQ(thresholds[i], static_cast<float>(expected[i])) << "exact, q index " << i;
    }
    // Only fdr_no_null writes a message; every other case must leave the stream empty.
    const bool noNull = std::string(name) == "fdr_no_null";
    EXPECT_EQ(messages.str().empty(), !noNull) << messages.str();
  }
}

TEST(GrangerFdr, UnknownSelectorIsReportedAndTreatedAsOne) {
  // Selector 1 with q {0.2, 0.6} and selector 3 with q {0.6, 0.2} must give equal vectors. Because
  // the q lists are in opposite order, both q values must also yield the same threshold on this
  // data.
  std::vector<float> real = {5, 4, 3, 2, 1, 0, -6};
  std::vector<float> null = {4.5f, 3.5f, 0.5f, 0.25f};
  const VolumeArray r(1, 1, 7, real.data());
  const VolumeArray z(1, 1, 4, null.data());
  std::vector<float> withOne(2, 0.0f), withThree(2, 0.0f);
  std::ostringstream m1, m3;
  ASSERT_TRUE(fdrThresholdsFromNull({0.2f, 0.6f}, r, z, 1, withOne, m1));
  ASSERT_TRUE(fdrThresholdsFromNull({0.6f, 0.2f}, r, z, 3, withThree, m3));
  EXPECT_EQ(withOne, withThree);
  // A line of its own, so that a message after it starts on the next.
  EXPECT_EQ(m3.str(), "Unknown value for cVconst: 3 , only 1 or 2 allowed\n");
}

TEST(GrangerFdr, NonFiniteValuesTakeNoPart) {
  // NaN, +inf and -inf take no part. What remains is real 3, 2, 1 and null 2.5, 0.5, and the
  // threshold at q = 0.5 must come out as 3.0.
  std::vector<float> real = {3, 2, 1, std::nanf(""), INFINITY};
  std::vector<float> null = {2.5f, 0.5f, -INFINITY};
  const VolumeArray r(1, 1, 5, real.data());
  const VolumeArray z(1, 1, 3, null.data());
  std::vector<float> t(1, 0.0f);
  std::ostringstream messages;
  ASSERT_TRUE(fdrThresholdsFromNull({0.5f}, r, z, 1, t, messages));
  EXPECT_EQ(t[0], 3.0f); // the worked example: 3 passes, 2 fails
}

} // namespace
} // namespace granger
