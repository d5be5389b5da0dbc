// Predictor scaling and the normalisations of weights and predictions, zero divisors included.
#include "plugins/sparsefit/scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sparsefit {
namespace {

// A scaling type and the values it must give column 0 of the test matrix.
struct ScaleCase {
  int type;
  std::vector<double> expected; // of the column 1, 2, 3, 4
};

TEST(PredictorScaling, EachTypeOnOneColumnAndConstantColumnsKeptAtZero) {
  // Type 1 centres on 2.5 and divides by the sample sd, type 2 maps min to max onto 0 to 1, type 3
  // divides by the largest magnitude 4, and types 0 and 9 leave the column as it is.
  const double sd = std::sqrt(5.0 / 3.0);
  const ScaleCase cases[] = {
      {0, {1, 2, 3, 4}},
      {1, {-1.5 / sd, -0.5 / sd, 0.5 / sd, 1.5 / sd}},
      {2, {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0}},
      {3, {0.25, 0.5, 0.75, 1.0}},
      {9, {1, 2, 3, 4}},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.type);
    // Column 0 varies, column 1 is constant (5), column 2 all zero.
    std::vector<double> m;
    for (int t = 0; t < 4; ++t)
      m.insert(m.end(), {t + 1.0, 5.0, 0.0});
    const std::vector<std::string> warnings = scalePredictors(m.data(), 4, 3, c.type);
    for (int t = 0; t < 4; ++t) {
      EXPECT_NEAR(m[t * 3], c.expected[t], 1e-15) << "absolute";
      EXPECT_TRUE(std::isfinite(m[t * 3 + 1]) && std::isfinite(m[t * 3 + 2]));
      // Types 1 to 3 must keep the all-zero column at zero rather than producing a NaN.
      if (c.type >= 1 && c.type <= 3) {
        EXPECT_EQ(m[t * 3 + 2], 0.0);
      }
    }
    // Type 3 divides by |max| = 5 for the constant column, which is well defined.
    const std::size_t degenerate = c.type == 1 || c.type == 2 ? 2 : c.type == 3 ? 1 : 0;
    EXPECT_EQ(warnings.size(), degenerate);
    if (c.type == 1 || c.type == 2) {
      // m[1] is row 0 of the constant column, which types 1 and 2 set to zero.
      EXPECT_EQ(m[1], 0.0);
    }
  }
}

TEST(Normalisation, FormulasAndZeroDivisors) {
  // The deviations -2, -1, 0 and 3 square to 14, which is divided by 3.
  const std::vector<double> v = {1.0, 2.0, 3.0, 6.0}; // mean 3, sample variance 14 / 3
  std::vector<float> out(4);
  ASSERT_TRUE(normaliseToFloat(v.data(), 4, 1, out.data()));
  // Type 1 is a z-score: (6 - 3) / sqrt(14 / 3).
  EXPECT_FLOAT_EQ(out[3], static_cast<float>(3.0 / std::sqrt(14.0 / 3.0)));
  ASSERT_TRUE(normaliseToFloat(v.data(), 4, 2, out.data()));
  // Type 2 is percent change from the mean: (1 - 3) / 3 * 100.
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(-200.0 / 3.0));
  for (int type : {0, 5}) {
    ASSERT_TRUE(normaliseToFloat(v.data(), 4, type, out.data()));
    EXPECT_EQ(out[3], 6.0f);
  }
  const std::vector<double> constant = {2.0, 2.0, 2.0};
  const std::vector<double> zeroMean = {-1.0, 0.0, 1.0};
  out.assign(3, 7.0f);
  // A zero sd or a zero mean makes the call return false and zero the output; the prefilled 7s
  // show the output was written.
  EXPECT_FALSE(normaliseToFloat(constant.data(), 3, 1, out.data()));
  EXPECT_EQ(out, std::vector<float>(3, 0.0f));
  out.assign(3, 7.0f);
  EXPECT_FALSE(normaliseToFloat(zeroMean.data(), 3, 2, out.data()));
  EXPECT_EQ(out, std::vector<float>(3, 0.0f));
}

TEST(Normalisation, TimeCourseColumnsUseTheirOwnMomentsThenTheFactor) {
  std::vector<double> block = {1.0, 10.0, 2.0, 20.0, 3.0, 30.0}; // 3 rows, 2 columns
  // Column 0 holds 1, 2, 3 and column 1 holds 10, 20, 30, so the sample variances are 1 and 100.
  const ColumnMoments m = columnMoments(block.data(), 3, 2);
  EXPECT_DOUBLE_EQ(m.mean[1], 20.0);
  EXPECT_DOUBLE_EQ(m.variance[0], 1.0);
  std::vector<double> z = block;
  normaliseColumns(z.data(), 3, 2, m, 1, 10.0);
  // (1 - 2) / 1 times the factor 10 gives -10, and (30 - 20) / 10 * 10 gives 10.
  EXPECT_DOUBLE_EQ(z[0], -10.0);
  EXPECT_DOUBLE_EQ(z[5], 10.0);
  std::vector<double> percent = block;
  normaliseColumns(percent.data(), 3, 2, m, 2, 1.0);
  // (10 - 20) / 20 * 100 gives -50, with a factor of 1.
  EXPECT_DOUBLE_EQ(percent[1], -50.0);
  std::vector<double> unchanged = block;
  normaliseColumns(unchanged.data(), 3, 2, m, 0, 2.0);
  // Type 0 leaves the values unnormalised but still applies the factor: 20 * 2 = 40.
  EXPECT_DOUBLE_EQ(unchanged[3], 40.0);
}

} // namespace
} // namespace sparsefit
