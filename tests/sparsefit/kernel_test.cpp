// Kernel least squares, ridge and generalised cross-validation against numpy and scikit-learn.
#include "plugins/sparsefit/kernel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/sparsefit/cblas_products.h"
#include "tests/sparsefit/fixture.h"

namespace sparsefit {
namespace {

struct Solved {
  std::vector<double> w;
  std::vector<double> beta;
  std::vector<double> prediction;
};

// Weights at a fixed lambda, the voxel weights and the test predictions Xte beta + bias.
Solved solveFixed(const Fixture& f, double lambda) {
  const MatrixProducts products = cblasProducts();
  const Index n = f.block("xtr").rows;
  const Index v = f.block("xtr").cols;
  const Index l = f.block("xte").rows;
  const double kappa = f.scalar("kappa");
  const KernelDesign design = buildKernelDesign(f["xtr"].data(), n, v, kappa, products);
  Solved s;
  s.w = applyInverse(regularisedInverse(design, lambda), projectTargets(design, f["y"].data(), products));
  s.beta = voxelWeights(f["xtr"].data(), n, v, kappa, s.w, products);
  for (Index i = 0; i < l; ++i) {
    double sum = s.w[static_cast<std::size_t>(n)];
    for (Index j = 0; j < v; ++j)
      sum += f["xte"][static_cast<std::size_t>(i * v + j)] * s.beta[static_cast<std::size_t>(j)];
    s.prediction.push_back(sum);
  }
  return s;
}

TEST(KernelRidge, MatchesScikitLearnRidgeWithBiasColumn) {
  const Fixture f("kernel_ridge.txt");
  ASSERT_TRUE(f.loaded());
  const Solved s = solveFixed(f, f.scalar("lambda"));
  EXPECT_TRUE(closeRelative(s.w, f["w"], 1e-9));
  EXPECT_TRUE(closeRelative(s.beta, f["beta"], 1e-9));
  EXPECT_TRUE(closeRelative(s.prediction, f["prediction"], 1e-9));
}

TEST(KernelLeastSquares, MatchesNumpyPinvOnRankDeficientDesign) {
  const Fixture f("kernel_pinv.txt");
  ASSERT_TRUE(f.loaded());
  const Solved s = solveFixed(f, 0.0);
  EXPECT_TRUE(closeRelative(s.w, f["w"], 1e-7));
  EXPECT_TRUE(closeRelative(s.beta, f["beta"], 1e-7));
  EXPECT_TRUE(closeRelative(s.prediction, f["prediction"], 1e-7));
}

TEST(GeneralisedCrossValidation, CurveMatchesClosedFormFromSvd) {
  const Fixture f("gcv_curve.txt");
  ASSERT_TRUE(f.loaded());
  const MatrixProducts products = cblasProducts();
  const Index n = f.block("xtr").rows;
  const KernelDesign design =
      buildKernelDesign(f["xtr"].data(), n, f.block("xtr").cols, f.scalar("kappa"), products);
  const SpectralRidge spectral(design, products);
  ASSERT_TRUE(spectral.decomposed());
  const std::vector<double> c = spectral.rotate(projectTargets(design, f["y"].data(), products));
  std::vector<double> curve;
  std::vector<double> w;
  std::vector<double> chosenWeights;
  const std::size_t chosen = static_cast<std::size_t>(f.scalar("chosen"));
  for (std::size_t i = 0; i < f["lambdas"].size(); ++i) {
    curve.push_back(spectral.criterion(f["lambdas"][i], f["y"].data(), c, w));
    if (i == chosen)
      chosenWeights = w;
  }
  EXPECT_TRUE(closeRelative(curve, f["gcv"], 1e-9));
  std::size_t best = 0;
  for (std::size_t i = 1; i < curve.size(); ++i)
    best = curve[i] < curve[best] ? i : best;
  EXPECT_EQ(best, chosen);
  EXPECT_TRUE(closeRelative(chosenWeights, f["w"], 1e-8));
}

// The spectral form must give what one pseudo-inverse per lambda with the explicit hat matrix
// gives, to rounding: on a full-rank kernel and on a rank-deficient one, where the cut-off of the
// pseudo-inverse drops eigenvalues.
TEST(GeneralisedCrossValidation, SpectralFormAgreesWithPseudoInversePerLambda) {
  const MatrixProducts products = cblasProducts();
  for (const char* name : {"gcv_curve.txt", "kernel_pinv.txt"}) {
    SCOPED_TRACE(name);
    const Fixture f(name);
    ASSERT_TRUE(f.loaded());
    const Index n = f.block("xtr").rows;
    const KernelDesign design =
        buildKernelDesign(f["xtr"].data(), n, f.block("xtr").cols, f.scalar("kappa"), products);
    const SpectralRidge spectral(design, products);
    ASSERT_TRUE(spectral.decomposed());
    const std::vector<double> c = spectral.rotate(projectTargets(design, f["y"].data(), products));
    for (int e = -4; e <= 4; ++e) {
      const double lambda = std::pow(10.0, e);
      std::vector<double> fast;
      std::vector<double> direct;
      const double a = spectral.criterion(lambda, f["y"].data(), c, fast);
      const double b = gcvByPseudoInverse(design, lambda, f["y"].data(), products, &direct);
      EXPECT_TRUE(closeRelative(std::vector<double>{a}, std::vector<double>{b}, 1e-9)) << "lambda " << lambda;
      EXPECT_TRUE(closeRelative(fast, direct, 1e-8)) << "lambda " << lambda;
    }
  }
}

TEST(GeneralisedCrossValidation, VanishingResidualTraceGivesInfinityNotNan) {
  EXPECT_TRUE(std::isinf(gcvCriterion(0.0, 0.0, 10)));
  EXPECT_TRUE(std::isinf(gcvCriterion(1.0, 0.0, 10)));
  EXPECT_DOUBLE_EQ(gcvCriterion(11.0, 11.0, 10), 1.0);
}

} // namespace
} // namespace sparsefit

namespace sparsefit {
namespace {

// The comparator itself: relative to the largest expected magnitude, and a size mismatch fails.
TEST(FixtureComparator, FailsBeyondToleranceAndOnSizeMismatch) {
  const std::vector<double> expected = {100.0, 1.0};
  EXPECT_TRUE(closeRelative(std::vector<double>{100.0, 1.0 + 1e-9}, expected, 1e-10));
  EXPECT_FALSE(closeRelative(std::vector<double>{100.0, 1.1}, expected, 1e-4));
  EXPECT_FALSE(closeRelative(std::vector<double>{100.0}, expected, 1.0));
  EXPECT_FALSE(closeRelative(std::vector<double>{100.0, std::nan("")}, expected, 1.0));
}

} // namespace
} // namespace sparsefit
