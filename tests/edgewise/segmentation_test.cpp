// The smoothing engine's kernels and one step against brute force, its refusals and the output values.
#include "plugins/edgewise/segmentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/edgewise/log_recorder.h"

namespace {

using edgewise::KernelRatios;
using edgewise::SegmentationState;
using edgewise::StepConstants;
using edgewise::VolumeShape;
using edgewise::WindowSize;

TEST(Kernel, PlateauPenaltyAndStepWeightValues) {
  // Plateau of 1 up to u = 0.5, then 2(1 − u) down to 0 at u = 1. For example, 0.75 gives 0.5.
  EXPECT_EQ(edgewise::kernelWeight(0.0f), 1.0f);
  EXPECT_EQ(edgewise::kernelWeight(0.5f), 1.0f);
  EXPECT_EQ(edgewise::kernelWeight(0.75f), 0.5f);
  EXPECT_EQ(edgewise::kernelWeight(1.0f), 0.0f);
  EXPECT_EQ(edgewise::kernelWeight(4.0f), 0.0f);

  // Plateau of 1 up to 0.25, then 1 − (s − 0.25)·4/3. For example, 0.625 gives 1 − 0.375·4/3 =
  // 0.5.
  EXPECT_EQ(edgewise::penaltyWeight(0.0f), 1.0f);
  EXPECT_EQ(edgewise::penaltyWeight(0.25f), 1.0f);
  EXPECT_EQ(edgewise::penaltyWeight(1.0f), 0.0f); // 1 - 0.75 * 1.3333334 rounds to 0 in float
  EXPECT_EQ(edgewise::penaltyWeight(std::nextafter(1.0f, 2.0f)), 0.0f);
  EXPECT_NEAR(edgewise::penaltyWeight(0.625f), 0.5f, 1e-6f) << "absolute tolerance 1e-6";

  // With two steps the first weight is 1.25/2.8125 and the last is exactly 1. Zero steps give no
  // weights.
  const std::vector<float> two = edgewise::bandwidthStepWeights(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(two[0], 1.25f / 2.8125f, 1e-7f) << "absolute tolerance 1e-7";
  EXPECT_EQ(two[1], 1.0f);
  EXPECT_TRUE(edgewise::bandwidthStepWeights(0).empty());

  // The expected sizes equal 2·floor(h/r) + 1 per axis. x is floor(2.7) = 2, giving 5. y is
  // floor(2.7/1.2 = 2.25) = 2, giving 5. z is floor(2.7/2.0 = 1.35) = 1, giving 3.
  const WindowSize w = edgewise::kernelWindowSizes(2.7f, KernelRatios{1.2f, 2.0f});
  EXPECT_EQ(w.x, 5);
  EXPECT_EQ(w.y, 5);
  EXPECT_EQ(w.z, 3);
}

// Kernel sums over every offset of a cube that surely holds the ellipsoid, no bounds of its own.
struct BruteSums {
  double s1 = 0.0, s2 = 0.0;
};
// Cells with u ≥ 1 add nothing, so the reach only has to cover the ellipsoid. For the smallest
// ratio used, 0.8, the y extent is h/0.8 at most: 6.2/0.8 = 7.75, which lies within reach 8.
BruteSums bruteKernelSums(float h, const KernelRatios& r) {
  BruteSums s;
  const int reach = static_cast<int>(h) + 2;
  for (int dz = -reach; dz <= reach; ++dz) {
    for (int dy = -reach; dy <= reach; ++dy) {
      for (int dx = -reach; dx <= reach; ++dx) {
        // Distances are in lattice units, with the y and z offsets stretched by the two ratios. u
        // is then the squared distance over h².
        const double d2 = dx * dx + (dy * r.r1) * (dy * r.r1) + (dz * r.r2) * (dz * r.r2);
        const double u = d2 / (static_cast<double>(h) * h);
        const double w = u <= 0.5 ? 1.0 : (u < 1.0 ? 2.0 * (1.0 - u) : 0.0);
        s.s1 += w;
        s.s2 += w * w;
      }
    }
  }
  return s;
}

TEST(Kernel, VarianceReductionAndLocationWeightsMatchBruteForce) {
  const KernelRatios ratios[] = {{1.0f, 1.0f}, {1.2f, 2.0f}, {0.8f, 1.5f}};
  const float bandwidths[] = {1.0f, 1.37f, 2.5f, 3.9f, 6.2f};
  for (const KernelRatios& r : ratios) {
    for (float h : bandwidths) {
      const BruteSums s = bruteKernelSums(h, r);
      // (Σw)²/Σw² is the factor by which a w-weighted mean of independent, equal-variance values
      // lowers the variance.
      const double want = s.s1 * s.s1 / s.s2;
      const float got = edgewise::kernelVarianceReduction(h, r);
      EXPECT_NEAR(got, want, 1e-5 * want)
          << "relative tolerance 1e-5, h " << h << " r1 " << r.r1 << " r2 " << r.r2 << std::setprecision(17)
          << ": got " << got << ", want " << want;

      const WindowSize w = edgewise::kernelWindowSizes(h, r);
      // Every cell is prefilled with -1, so a cell that locationWeights skips fails the
      // comparison.
      std::vector<float> cells(static_cast<std::size_t>(w.x) * w.y * w.z, -1.0f);
      edgewise::locationWeights(w, r, h * h, cells.data());
      for (int z = 0; z < w.z; ++z) {
        for (int y = 0; y < w.y; ++y) {
          for (int x = 0; x < w.x; ++x) {
            // The window centre is at (size − 1)/2 on each axis. The cells are stored z-major,
            // then y, then x.
            const double dx = x - (w.x - 1) / 2, dy = (y - (w.y - 1) / 2) * r.r1,
                         dz = (z - (w.z - 1) / 2) * r.r2;
            const double u = (dx * dx + dy * dy + dz * dz) / (static_cast<double>(h) * h);
            const double want = u <= 0.5 ? 1.0 : (u < 1.0 ? 2.0 * (1.0 - u) : 0.0);
            EXPECT_NEAR(cells[(static_cast<std::size_t>(z) * w.y + y) * w.x + x], want, 1e-6)
                << "absolute tolerance 1e-6, h " << h << " cell " << x << "," << y << "," << z;
          }
        }
      }
    }
  }
}

TEST(Kernel, FindBandwidthBracketsTheTargetReduction) {
  const KernelRatios ratios[] = {{1.0f, 1.0f}, {1.0f, 1.25f}};
  for (const KernelRatios& r : ratios) {
    for (int j = 1; j <= 24; ++j) {
      // The targets run from 1.25 up to 1.25²⁴.
      const float target = std::pow(1.25f, static_cast<float>(j));
      const float h = edgewise::findBandwidth(1.0f, 10.0f, target, r, 1e-4f);
      ASSERT_TRUE(std::isfinite(h));
      // The reduction jumps where the ellipsoid takes in new lattice points: the target must lie
      // between the values just below and just above h.
      EXPECT_LE(edgewise::kernelVarianceReduction(h * 0.999f, r), target * 1.0001f) << "step " << j;
      EXPECT_GE(edgewise::kernelVarianceReduction(h * 1.001f, r), target * 0.9999f) << "step " << j;
    }
  }
}

// Random inputs for one step on a small anisotropic grid with a partly cleared mask.
struct StepSetup {
  // The grid is 7 × 6 × 5 with 9 time points. n is written out separately and must be kept equal
  // to the product of the dimensions.
  VolumeShape shape{7, 6, 5, 9};
  std::size_t n = 7 * 6 * 5;
  std::vector<float> theta0, residuals;
  std::vector<uint8_t> mask;
  SegmentationState state;
  edgewise::SegmentationInput input;
  StepConstants constants;

  explicit StepSetup(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const int t = shape.nrOfTimePoints;
    theta0.resize(n);
    residuals.resize(n * t);
    mask.resize(n);
    state.precision.resize(n);
    state.estimates.resize(n);
    state.residualVariance.resize(n);
    state.labels.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
      // Since dimX is 7, v % 7 is the x coordinate. Columns x < 3 are shifted up by 2, which gives
      // the step a region to separate.
      theta0[v] = normal(gen) + (v % 7 < 3 ? 2.0f : 0.0f);
      mask[v] = uni(gen) < 0.85f ? 1 : 0;
      state.precision[v] = 0.5f + uni(gen);
      state.estimates[v] = theta0[v] + 0.3f * normal(gen);
      for (int i = 0; i < t; ++i)
        residuals[v * t + i] = normal(gen);
      float sum = 0.0f, sq = 0.0f;
      for (int i = 0; i < t; ++i) {
        sum += residuals[v * t + i];
        sq += residuals[v * t + i] * residuals[v * t + i];
      }
      // The population variance of the voxel's residual course.
      state.residualVariance[v] = sq / t - (sum / t) * (sum / t);
      // Labels cycle through -1, 0 and 1 with the voxel index.
      state.labels[v] = static_cast<int32_t>(v % 3) - 1;
    }
    // The smoothed precision is three times the precision. The scaled variance is the variance
    // times the precision.
    state.smoothedPrecision = state.precision;
    for (float& p : state.smoothedPrecision)
      p *= 3.0f;
    state.scaledResidualVariance.resize(n);
    for (std::size_t v = 0; v < n; ++v)
      state.scaledResidualVariance[v] = state.residualVariance[v] * state.precision[v];
    state.smoothedResidualVariance = state.residualVariance;
    input.contrastMap = theta0.data();
    input.residuals = residuals.data();
    input.mask = mask.data();
    input.shape = shape;
    input.df = 30.0f;
    input.parameters.delta = 0.2f;
    constants.ratios = KernelRatios{1.1f, 1.6f};
    // critical is the bound the label test below compares against. maskCount enters the test
    // coefficients.
    constants.lambda = 5.0f; // small: the penalty cuts and skips many neighbours
    constants.critical = 1.5f;
    constants.maskCount = 150.0f;
  }
};

// The step as a sum over every voxel pair by distance, without windows or cell lists.
struct BruteStep {
  std::vector<double> estimate, w;
};
// Unmasked voxels keep estimate 0 and w = −1. For a masked voxel, the voxel itself always
// contributes, with distance 0 and difference 0, so s0 is positive.
BruteStep bruteStep(const StepSetup& s, float h) {
  const VolumeShape& g = s.shape;
  const int t = g.nrOfTimePoints;
  BruteStep out;
  out.estimate.assign(s.n, 0.0);
  out.w.assign(s.n, -1.0);
  for (std::size_t i = 0; i < s.n; ++i) {
    if (!s.mask[i])
      continue;
    // Index decomposition: x = i % dimX, y = (i / dimX) % dimY, z = i / (dimX·dimY).
    const int xi = static_cast<int>(i % g.dimX), yi = static_cast<int>(i / g.dimX % g.dimY),
              zi = static_cast<int>(i / (g.dimX * g.dimY));
    double s0 = 0.0, s1 = 0.0;
    std::vector<double> u(t, 0.0);
    for (std::size_t j = 0; j < s.n; ++j) {
      if (!s.mask[j])
        continue;
      const double dx = static_cast<int>(j % g.dimX) - xi;
      const double dy =
          (static_cast<int>(j / g.dimX % g.dimY) - yi) * static_cast<double>(s.constants.ratios.r1);
      const double dz =
          (static_cast<int>(j / (g.dimX * g.dimY)) - zi) * static_cast<double>(s.constants.ratios.r2);
      const double uu = (dx * dx + dy * dy + dz * dz) / (static_cast<double>(h) * h);
      double w = uu <= 0.5 ? 1.0 : (uu < 1.0 ? 2.0 * (1.0 - uu) : 0.0);
      if (w <= 0.0)
        continue;
      const double diff = s.state.estimates[i] - s.state.estimates[j];
      // The penalty scales the squared estimate difference by the centre voxel's smoothed
      // precision and divides by lambda. Above 1 the neighbour is skipped, and above 0.25 its
      // weight is cut linearly.
      const double pen = diff * diff * s.state.smoothedPrecision[i] / s.constants.lambda;
      if (pen > 1.0)
        continue;
      if (pen > 0.25)
        w *= 1.0 - (pen - 0.25) * 4.0 / 3.0;
      // The neighbour's own precision scales its weight after the location and penalty factors.
      w *= s.state.precision[j];
      s0 += w;
      s1 += w * s.theta0[j];
      for (int k = 0; k < t; ++k)
        u[k] += w * s.residuals[j * t + k];
    }
    // The new estimate is the weighted mean of theta0. w is the population variance of the
    // weighted mean residual course u/s0.
    out.estimate[i] = s1 / s0;
    double sum = 0.0, sq = 0.0;
    for (int k = 0; k < t; ++k) {
      sum += u[k] / s0;
      sq += (u[k] / s0) * (u[k] / s0);
    }
    out.w[i] = sq / t - (sum / t) * (sum / t);
  }
  return out;
}

TEST(SegmentationStep, MatchesBruteForceSumOverAllVoxelPairs) {
  int changed = 0;
  for (float h : {1.0f, 1.8f, 2.6f, 4.5f}) {
    // Each bandwidth gets a fresh setup, because the step updates the state in place. before keeps
    // the pre-step copy.
    StepSetup s(7u);
    const SegmentationState before = s.state;
    const BruteStep want = bruteStep(s, h);
    std::vector<float> next;
    edgewise::adaptiveSegmentationStep(h, s.input, s.constants, s.state, next);
    for (std::size_t i = 0; i < s.n; ++i) {
      if (!s.mask[i]) {
        EXPECT_EQ(next[i], 0.0f) << "voxel " << i << " outside the mask";
        EXPECT_EQ(s.state.labels[i], before.labels[i]);
        continue;
      }
      EXPECT_NEAR(next[i], want.estimate[i], 2e-5 * std::max(1.0, std::fabs(want.estimate[i])))
          << "relative tolerance 2e-5, h " << h << " voxel " << i << std::setprecision(17);
      EXPECT_NEAR(s.state.smoothedResidualVariance[i], want.w[i], 1e-4 * want.w[i])
          << "relative tolerance 1e-4, h " << h << " voxel " << i << std::setprecision(17);
      // Expected new precision: the old residual variance over the smoothed one, times the old
      // precision.
      const float expectedPrecision =
          before.residualVariance[i] / static_cast<float>(want.w[i]) * before.precision[i];
      EXPECT_NEAR(s.state.smoothedPrecision[i], expectedPrecision, 1e-4f * expectedPrecision)
          << "relative tolerance 1e-4, h " << h << " voxel " << i;
      // The test on the brute-force values; a label once set never returns to 0.
      const auto tc = edgewise::testCoefficients(
          s.input.df, static_cast<float>(want.w[i]) / before.residualVariance[i] * s.constants.maskCount);
      // sigma is the square root of the smoothed variance over the scaled residual variance. The
      // two conditions below mirror the −1 and +1 tests, each shifted by delta.
      const double sigma = std::sqrt(want.w[i] / before.scaledResidualVariance[i]);
      const double v = want.estimate[i];
      int32_t label = before.labels[i];
      const double delta = s.input.parameters.delta;
      if ((v + delta) * tc.a0 / sigma + tc.a1 < -s.constants.critical) {
        label = -1;
      } else if ((v - delta) * tc.a0 / sigma - tc.a1 > s.constants.critical) {
        label = 1;
      }
      EXPECT_EQ(s.state.labels[i], label) << "h " << h << " voxel " << i;
      changed += s.state.labels[i] != before.labels[i];
    }
  }
  // Requires that the labels actually changed, so the label comparison is not passing trivially.
  EXPECT_GT(changed, 8) << "the inputs must make the test fire";
}

// With ratios of 1, every neighbour is at least distance 1 away, so u ≥ 1 gives it weight 0. Each
// masked voxel therefore keeps its own theta0.
TEST(SegmentationStep, UnitBandwidthOnIsotropicVoxelsKeepsEachVoxelAlone) {
  StepSetup s(3u);
  s.constants.ratios = KernelRatios{1.0f, 1.0f};
  std::vector<float> next;
  edgewise::adaptiveSegmentationStep(1.0f, s.input, s.constants, s.state, next);
  for (std::size_t i = 0; i < s.n; ++i) {
    EXPECT_FLOAT_EQ(next[i], s.mask[i] ? s.theta0[i] : 0.0f) << "ulps tolerance 4, voxel " << i;
  }
}

// A pure-noise run of the given grid where every voxel has the same known variance.
struct NoiseRun {
  // Every voxel shares the variance 0.1. The contrast values have standard deviation 0.3, and the
  // residuals are unit normal.
  std::vector<float> theta0, variances, residuals;
  std::vector<uint8_t> mask;
  edgewise::SegmentationInput input;

  explicit NoiseRun(VolumeShape shape) {
    const std::size_t n = static_cast<std::size_t>(shape.dimX) * shape.dimY * shape.dimZ;
    std::mt19937 gen(5u);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    theta0.resize(n);
    variances.assign(n, 0.1f);
    residuals.resize(n * shape.nrOfTimePoints);
    mask.assign(n, 1);
    for (float& v : theta0)
      v = 0.3f * normal(gen);
    for (float& r : residuals)
      r = normal(gen);
    input.contrastMap = theta0.data();
    input.variances = variances.data();
    // The run writes through this mask pointer: the exclusion test reads run.mask after the run.
    input.mask = mask.data();
    input.residuals = residuals.data();
    input.shape = shape;
    input.df = 20.0f;
    input.parameters.edges = {3.0f, 3.0f, 3.0f};
    input.parameters.hmax = 2.0f;
    input.parameters.alpha = 0.05f;
  }
};

TEST(AdaptiveSegmentation, RefusesInputsThatMakeTheArithmeticUndefined) {
  struct Row {
    const char* what;
    // Each row changes one input field. A null line means only the "// EDW> " prefix is checked.
    void (*change)(edgewise::SegmentationInput&);
    const char* line;
  };
  const Row rows[] = {
      {"an empty grid", [](edgewise::SegmentationInput& in) { in.shape.dimZ = 0; },
       "// EDW> Y has to be 3 dimensional "},
      {"df of 2", [](edgewise::SegmentationInput& in) { in.df = 2.0f; }, nullptr},
      {"df not a number", [](edgewise::SegmentationInput& in) { in.df = std::nanf(""); }, nullptr},
      {"alpha of 0", [](edgewise::SegmentationInput& in) { in.parameters.alpha = 0.0f; }, nullptr},
      {"a zero voxel edge", [](edgewise::SegmentationInput& in) { in.parameters.edges.y = 0.0f; }, nullptr},
      {"hmax not a number", [](edgewise::SegmentationInput& in) { in.parameters.hmax = std::nanf(""); },
       nullptr},
      {"hmax beyond the grid", [](edgewise::SegmentationInput& in) { in.parameters.hmax = 1e30f; }, nullptr},
      {"hmax of 0", [](edgewise::SegmentationInput& in) { in.parameters.hmax = 0.0f; }, nullptr},
  };
  for (const Row& r : rows) {
    NoiseRun run(VolumeShape{6, 6, 4, 10});
    r.change(run.input);
    LogRecorder recorder;
    const std::vector<std::string>& log = recorder.lines;
    edgewise::SegmentationResult result;
    EXPECT_FALSE(edgewise::runAdaptiveSegmentation(run.input, result, recorder)) << r.what;
    // Every refusal must write exactly one log line and leave the result empty.
    ASSERT_EQ(log.size(), 1u) << r.what;
    if (r.line != nullptr) {
      EXPECT_EQ(log[0], r.line);
    }
    EXPECT_EQ(log[0].rfind("// EDW> ", 0), 0u) << log[0];
    EXPECT_TRUE(result.estimates.empty()) << r.what;
  }
}

TEST(AdaptiveSegmentation, BandwidthBelowOneStepRunsNoStepAndLabelsNothing) {
  NoiseRun run(VolumeShape{6, 6, 4, 10});
  run.input.parameters.hmax = 1.0f; // the kernel at hmax averages the voxel alone: K = 0
  edgewise::SegmentationResult result;
  LogRecorder recorder;
  const std::vector<std::string>& log = recorder.lines;
  ASSERT_TRUE(edgewise::runAdaptiveSegmentation(run.input, result, recorder));
  // Without any step, no progress line is logged, the estimates equal theta0 exactly and every
  // label stays 0.
  EXPECT_EQ(result.steps, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(result.estimates, run.theta0);
  for (int32_t l : result.labels)
    EXPECT_EQ(l, 0);
}

TEST(AdaptiveSegmentation, VoxelsWithoutVarianceLeaveTheMaskAndProgressIsLogged) {
  NoiseRun run(VolumeShape{6, 6, 4, 10});
  // Voxels 5 to 8 carry the mark, a huge variance, NaN and zero. Voxel 9 has a constant residual
  // course. All five are expected to leave the mask.
  run.variances[5] = 1e20f;
  run.variances[6] = 1e16f;
  run.variances[7] = std::nanf("");
  run.variances[8] = 0.0f;
  for (int i = 0; i < 10; ++i)
    run.residuals[9 * 10 + i] = 1.0f; // a residual course without spread
  run.theta0[5] = 50.0f;              // would pull its neighbours if it took part
  edgewise::SegmentationResult result;
  LogRecorder recorder;
  const std::vector<std::string>& log = recorder.lines;
  ASSERT_TRUE(edgewise::runAdaptiveSegmentation(run.input, result, recorder));
  ASSERT_GT(result.steps, 0);
  // The log holds one progress line per step, ending at 100 %.
  ASSERT_EQ(log.size(), static_cast<std::size_t>(result.steps));
  EXPECT_EQ(log.back(), "// EDW> 100.0 %");
  for (std::size_t v : {5u, 6u, 7u, 8u, 9u}) {
    EXPECT_EQ(run.mask[v], 0) << "voxel " << v;
    EXPECT_EQ(result.estimates[v], 0.0f) << "voxel " << v;
    EXPECT_EQ(result.labels[v], 0) << "voxel " << v;
  }
  for (float e : result.estimates) {
    EXPECT_TRUE(std::isfinite(e));
    // Noise at 0.3 stays far below 5, so no estimate may have been pulled toward voxel 5's value
    // of 50.
    EXPECT_LT(std::fabs(e), 5.0f);
  }
}

TEST(OutputValue, LabelledVoxelsKeepTheSignOfTheirLabel) {
  const float thr = edgewise::outputThreshold(0.0f);
  EXPECT_EQ(thr, 1e-5f);
  struct Row {
    float estimate;
    int32_t label;
    float want;
  };
  // A labelled voxel whose magnitude is below the threshold takes ±thr with the sign of its label,
  // not of its estimate. A label of 0 gives 0.
  const Row rows[] = {
      {-0.00001f, -1, -thr}, // a small deactivation stays a deactivation
      {0.000001f, 1, thr},   {-0.000001f, 1, thr}, {0.000001f, -1, -thr},
      {-3.5f, -1, -3.5f},    {2.0f, 1, 2.0f},      {7.0f, 0, 0.0f},
  };
  for (const Row& r : rows)
    EXPECT_EQ(edgewise::labelledValue(r.estimate, r.label, thr), r.want) << r.estimate;
  // The estimate 0.4 lies below the threshold for 0.5, so it is raised to 0.50001.
  EXPECT_EQ(edgewise::labelledValue(0.4f, 1, edgewise::outputThreshold(0.5f)), 0.50001f);
}

} // namespace
