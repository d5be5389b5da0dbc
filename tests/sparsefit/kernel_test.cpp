// Kernel least squares, ridge and generalised cross-validation against numpy and scikit-learn.
#include "plugins/sparsefit/kernel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/sparsefit/cblas_products.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace sparsefit {
namespace {

using testsupport::allNear;
using testsupport::Blocks;
using testsupport::CaseFile;
using testsupport::relativeToLargest;

// The three results of one fixed-lambda solve, compared block by block with the fixture.
struct Solved {
  // Holds n + 1 entries: the loop below reads w[n] as the bias added to each prediction.
  std::vector<double> w;
  std::vector<double> beta;
  std::vector<double> prediction;
};

// Weights at a fixed lambda, the voxel weights and the test predictions Xte beta + bias.
Solved solveFixed(const Blocks& f, double lambda) {
  const MatrixProducts products = cblasProducts();
  // Shapes come from the fixture's blocks: xtr is n x v and xte is l x v, both row-major.
  const Index n = f.block("xtr").rows;
  const Index v = f.block("xtr").cols;
  const Index l = f.block("xte").rows;
  const double kappa = f.scalar("kappa");
  const KernelDesign design = buildKernelDesign(f["xtr"].data(), n, v, kappa, products);
  Solved s;
  // The weights are the regularised inverse at this lambda applied to the projected targets. A
  // lambda of 0 is used for the pseudo-inverse fixture.
  s.w = applyInverse(regularisedInverse(design, lambda), projectTargets(design, f["y"].data(), products));
  s.beta = voxelWeights(f["xtr"].data(), n, v, kappa, s.w, products);
  // Each prediction is the bias w[n] plus test row i dotted with beta. Row i's voxel j sits at
  // index i * v + j.
  for (Index i = 0; i < l; ++i) {
    double sum = s.w[static_cast<std::size_t>(n)];
    for (Index j = 0; j < v; ++j)
      sum += f["xte"][static_cast<std::size_t>(i * v + j)] * s.beta[static_cast<std::size_t>(j)];
    s.prediction.push_back(sum);
  }
  return s;
}

TEST(KernelRidge, MatchesScikitLearnRidgeWithBiasColumn) {
  const Blocks f = CaseFile("kernel_ridge.txt").blocks();
  ASSERT_TRUE(f.ok());
  const Solved s = solveFixed(f, f.scalar("lambda"));
  // Each tolerance is relative to the largest magnitude in the expected block, so near-zero
  // entries do not fail on rounding.
  EXPECT_ALL_CLOSE(s.w, f["w"], relativeToLargest(1e-9, f["w"]));
  EXPECT_ALL_CLOSE(s.beta, f["beta"], relativeToLargest(1e-9, f["beta"]));
  EXPECT_ALL_CLOSE(s.prediction, f["prediction"], relativeToLargest(1e-9, f["prediction"]));
}

TEST(KernelLeastSquares, MatchesNumpyPinvOnRankDeficientDesign) {
  const Blocks f = CaseFile("kernel_pinv.txt").blocks();
  ASSERT_TRUE(f.ok());
  // Lambda 0 gives plain least squares on the rank-deficient design. The tolerance is looser than
  // the ridge case.
  const Solved s = solveFixed(f, 0.0);
  EXPECT_ALL_CLOSE(s.w, f["w"], relativeToLargest(1e-7, f["w"]));
  EXPECT_ALL_CLOSE(s.beta, f["beta"], relativeToLargest(1e-7, f["beta"]));
  EXPECT_ALL_CLOSE(s.prediction, f["prediction"], relativeToLargest(1e-7, f["prediction"]));
}

TEST(GeneralisedCrossValidation, CurveMatchesClosedFormFromSvd) {
  const Blocks f = CaseFile("gcv_curve.txt").blocks();
  ASSERT_TRUE(f.ok());
  const MatrixProducts products = cblasProducts();
  const Index n = f.block("xtr").rows;
  const KernelDesign design =
      buildKernelDesign(f["xtr"].data(), n, f.block("xtr").cols, f.scalar("kappa"), products);
  // The decomposition is done once. Every criterion call below reuses it and the rotated targets
  // c.
  const SpectralRidge spectral(design, products);
  ASSERT_TRUE(spectral.decomposed());
  const std::vector<double> c = spectral.rotate(projectTargets(design, f["y"].data(), products));
  std::vector<double> curve;
  std::vector<double> w;
  std::vector<double> chosenWeights;
  // The fixture stores the chosen index as a value, so it is cast back to an index.
  const std::size_t chosen = static_cast<std::size_t>(f.scalar("chosen"));
  for (std::size_t i = 0; i < f["lambdas"].size(); ++i) {
    // Each criterion call overwrites w with the weights at that lambda. Only the chosen lambda's
    // weights are kept.
    curve.push_back(spectral.criterion(f["lambdas"][i], f["y"].data(), c, w));
    if (i == chosen)
      chosenWeights = w;
  }
  EXPECT_ALL_CLOSE(curve, f["gcv"], relativeToLargest(1e-9, f["gcv"]));
  std::size_t best = 0;
  // Strict < keeps the first minimum on ties, so `best` is the lowest index with the smallest
  // criterion.
  for (std::size_t i = 1; i < curve.size(); ++i)
    best = curve[i] < curve[best] ? i : best;
  EXPECT_EQ(best, chosen);
  EXPECT_ALL_CLOSE(chosenWeights, f["w"], relativeToLargest(1e-8, f["w"]));
}

// The spectral form must give what one pseudo-inverse per lambda with the explicit hat matrix
// gives, to rounding: on a full-rank kernel and on a rank-deficient one, where the cut-off of the
// pseudo-inverse drops eigenvalues.
TEST(GeneralisedCrossValidation, SpectralFormAgreesWithPseudoInversePerLambda) {
  const MatrixProducts products = cblasProducts();
  // One full-rank kernel and one rank-deficient kernel run through the same checks.
  for (const char* name : {"gcv_curve.txt", "kernel_pinv.txt"}) {
    SCOPED_TRACE(name);
    const Blocks f = CaseFile(name).blocks();
    ASSERT_TRUE(f.ok());
    const Index n = f.block("xtr").rows;
    const KernelDesign design =
        buildKernelDesign(f["xtr"].data(), n, f.block("xtr").cols, f.scalar("kappa"), products);
    const SpectralRidge spectral(design, products);
    ASSERT_TRUE(spectral.decomposed());
    const std::vector<double> c = spectral.rotate(projectTargets(design, f["y"].data(), products));
    // Nine lambdas, from 1e-4 to 1e4 in factors of ten.
    for (int e = -4; e <= 4; ++e) {
      const double lambda = std::pow(10.0, e);
      std::vector<double> fast;
      std::vector<double> direct;
      const double a = spectral.criterion(lambda, f["y"].data(), c, fast);
      const double b = gcvByPseudoInverse(design, lambda, f["y"].data(), products, &direct);
      // The two scalar criteria are wrapped as one-element vectors so the same relative check
      // applies.
      EXPECT_TRUE(allNear(std::vector<double>{a}, std::vector<double>{b},
                          relativeToLargest(1e-9, std::vector<double>{b})))
          << "lambda " << lambda;
      EXPECT_ALL_CLOSE(fast, direct, relativeToLargest(1e-8, direct)) << "lambda " << lambda;
    }
  }
}

TEST(GeneralisedCrossValidation, VanishingResidualTraceGivesInfinityNotNan) {
  // A zero second argument yields infinity even when the first is also zero, where a plain
  // quotient would give 0/0 = NaN.
  EXPECT_TRUE(std::isinf(gcvCriterion(0.0, 0.0, 10)));
  EXPECT_TRUE(std::isinf(gcvCriterion(1.0, 0.0, 10)));
  // Equal first and second arguments give exactly 1 here.
  EXPECT_DOUBLE_EQ(gcvCriterion(11.0, 11.0, 10), 1.0);
}

} // namespace
} // namespace sparsefit
