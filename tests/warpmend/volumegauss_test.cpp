// Gaussian kernels and smoothing: against a numpy rfftn reference built from the same sampled,
// unnormalised kernel; no wrap-around into the edge rows; host FFT buffers and plans balanced
// and their failures reported; binding through the simulated host's exports.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "hostsim/runner/loader.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/volumegauss.h"
#include "tests/support/compare.h"
#include "tests/warpmend/support.h"

namespace warpmend {
namespace {

using warpmendtest::FftwBinding;
using warpmendtest::gridOf;
using warpmendtest::valuesOf;
using warpmendtest::volumeOf;

// The square root of 2 pi, the normaliser of a unit Gaussian.
constexpr double kSqrt2Pi = 2.5066282746310002;

// Each test rebinds the FFT table to the counting test binding. The exact counts asserted later
// rely on bind starting them afresh. expectBalanced requires each host buffer to be freed and each
// plan to be destroyed.
class GaussSmoothing : public ::testing::Test {
protected:
  void SetUp() override { FftwBinding::bind(); }
  void expectBalanced() {
    EXPECT_EQ(FftwBinding::mallocs(), FftwBinding::frees());
    EXPECT_EQ(FftwBinding::plans(), FftwBinding::destroys());
  }
};

// For length 5 the centre is index 2, so sample i sits at t = i - 2 with value exp(-t^2 / 2
// sigma^2) / (sigma sqrt(2 pi)). The first derivative carries -t / sigma^2, so d[1] at t = -1 is
// positive and d[3] is negative.
TEST(GaussKernels, OneDimensionalSamples) {
  const auto k = gaussKernel1d(5, 1.0, 0);
  ASSERT_EQ(k.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_DOUBLE_EQ(k[static_cast<std::size_t>(i)], std::exp(-(i - 2) * (i - 2) / 2.0) / kSqrt2Pi);
  const auto d = gaussKernel1d(5, 1.0, 1);
  EXPECT_DOUBLE_EQ(d[1], std::exp(-0.5) / kSqrt2Pi);
  EXPECT_DOUBLE_EQ(d[3], -std::exp(-0.5) / kSqrt2Pi);
  // An even length puts the centre at n / 2: even[0] is at t = -2.
  const auto even = gaussKernel1d(4, 1.0, 0);
  EXPECT_DOUBLE_EQ(even[2], 1.0 / kSqrt2Pi); // centre at index 2, t from -2 to 1
  EXPECT_DOUBLE_EQ(even[0], std::exp(-2.0) / kSqrt2Pi);
  // At the centre of the second derivative with sigma 2, the factor is (0 - 4) / 16 applied to 1 /
  // (2 sqrt(2 pi)).
  const auto second = gaussKernel1d(3, 2.0, 2);
  EXPECT_DOUBLE_EQ(second[1], -4.0 / 16.0 / (kSqrt2Pi * 2.0));
  EXPECT_TRUE(gaussKernel1d(0, 1.0, 0).empty());
}

// Wrapping moves the centre to index 0, so negative offsets land at the far end: index 8 is t =
// -1, and (8, 8, 8) equals (1, 1, 1) by symmetry.
TEST(GaussKernels, WrappedKernelHasItsCentreAtTheOrigin) {
  const Volume k = gaussKernel3d({9, 9, 9}, {1.0, 1.0, 1.0}, {0, 0, 0}, true);
  const double c = 1.0 / kSqrt2Pi;
  EXPECT_FLOAT_EQ(k.at(0, 0, 0), static_cast<float>(c * c * c));
  EXPECT_FLOAT_EQ(k.at(8, 0, 0), static_cast<float>(c * c * c * std::exp(-0.5)));
  EXPECT_FLOAT_EQ(k.at(8, 8, 8), k.at(1, 1, 1));
  const Volume centred = gaussKernel3d({9, 9, 9}, {1.0, 1.0, 1.0}, {0, 0, 0}, false);
  EXPECT_EQ(centred.at(4, 4, 4), k.at(0, 0, 0));
  // Outside +-6 sigma the kernel is 0: a 21-sample axis with sigma 1 fills indices 4 to 16.
  const Matrix m = gaussKernel2d({21, 3}, {1.0, 1.0}, {0, 0}, false);
  EXPECT_EQ(m(3, 1), 0.0f);
  EXPECT_GT(m(4, 1), 0.0f);
  EXPECT_GT(m(16, 1), 0.0f);
  EXPECT_EQ(m(17, 1), 0.0f);
}

TEST(GaussKernels, MarginReachesPastTheKernel) {
  // The margins are pinned for three sigmas. A non-positive, NaN, infinite or huge sigma throws
  // runtime_error.
  EXPECT_EQ(smoothingMargin(0.5), 7);
  EXPECT_EQ(smoothingMargin(1.5), 10);
  EXPECT_EQ(smoothingMargin(4.0), 25);
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e12})
    EXPECT_THROW(smoothingMargin(bad), std::runtime_error) << bad;
}

// Each case supplies three sigmas followed by three derivative orders. The case count comes from
// the file.
TEST_F(GaussSmoothing, AgreesWithTheNumpyReference) {
  const testsupport::Blocks b = testsupport::CaseFile("gauss.txt").blocks();
  const Volume input = volumeOf(b["input"], gridOf(b));
  const int cases = static_cast<int>(b.scalar("cases"));
  for (int c = 0; c < cases; ++c) {
    const std::vector<double>& p = b["case" + std::to_string(c)];
    const std::vector<double>& expected = b["smoothed" + std::to_string(c)];
    SCOPED_TRACE("sigmas " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
    // This form takes a const volume and returns a new one; other tests use the in-place form.
    const Volume out = gaussSmooth(input, {p[0], p[1], p[2]},
                                   {static_cast<int>(p[3]), static_cast<int>(p[4]), static_cast<int>(p[5])});
    ASSERT_EQ(out.dimensions(), input.dimensions());
    // Single-precision FFTs of values up to 1000: relative to the largest reference value.
    EXPECT_ALL_CLOSE(valuesOf(out), expected, testsupport::relativeToLargest(2e-5, expected));
  }
  EXPECT_EQ(input.at(0, 0, 0), static_cast<float>(b["input"][0])); // the copying form leaves its argument
  expectBalanced();
  // Each smoothing call makes exactly three host allocations and three plan executions.
  EXPECT_EQ(FftwBinding::mallocs(), 3 * cases);
  EXPECT_EQ(FftwBinding::executes(), 3 * cases);
}

// A sigma of 4 along y needs a wide margin. The reference built with a 7-voxel margin differs at
// row 0 by more than 10, so matching wide shows the edge rows were not polluted by wrap-around.
TEST_F(GaussSmoothing, EdgeRowsShowNoWrapAround) {
  const testsupport::Blocks b = testsupport::CaseFile("gauss_edge.txt").blocks();
  Volume v = volumeOf(b["input"], gridOf(b));
  const std::vector<double>& wide = b["wide"];
  const std::vector<double>& sevenMargin = b["seven_margin"];
  gaussSmooth(v, {0.5, 4.0, 0.5}, {0, 0, 0});                       // a column sigma at 1 mm voxels
  EXPECT_ALL_CLOSE(valuesOf(v), wide, testsupport::absolute(1e-3)); // values up to 1000
  // The check can fail: a fixed 7-voxel margin wraps the bright far border into row 0.
  EXPECT_GT(std::fabs(sevenMargin[0] - wide[0]), 10.0);
  EXPECT_LT(v.at(0, 0, 0), 5.0f); // the true tail of the step twelve rows away
}

// A constant stays constant within 1e-3. A single NaN reaches every voxel, because each output of
// an FFT convolution depends on every input.
TEST_F(GaussSmoothing, ConstantsStayAndNotANumberSpreads) {
  Volume c(6, 5, 4, 100.0f);
  gaussSmooth(c, {1.5, 1.5, 1.5}, {0, 0, 0});
  for (std::size_t i = 0; i < c.voxelCount(); ++i)
    ASSERT_NEAR(c[i], 100.0f, 1e-3) << i; // absolute; the sampled Gaussian sums to 1 within 1e-6
  Volume v(6, 5, 4, 1.0f);
  v.at(5, 4, 3) = std::nanf("");
  gaussSmooth(v, {1.0, 1.0, 1.0}, {0, 0, 0});
  for (std::size_t i = 0; i < v.voxelCount(); ++i)
    ASSERT_TRUE(std::isnan(v[i])) << i;
}

// failing selects which host allocation or plan creation fails (0, 1 or 2). Each combination
// rebinds to reset the counters. Every failure must throw, release what was acquired, and leave v
// unchanged.
TEST_F(GaussSmoothing, HostBufferAndPlanFailuresAreReportedAndGivenBack) {
  for (int failing = 0; failing < 3; ++failing) {
    for (bool plan : {false, true}) {
      SCOPED_TRACE(std::string(plan ? "plan " : "buffer ") + std::to_string(failing));
      FftwBinding::bind();
      (plan ? FftwBinding::failPlanAfter() : FftwBinding::failMallocAfter()) = failing;
      Volume v(4, 4, 4, 1.0f);
      EXPECT_THROW(gaussSmooth(v, {1.0, 1.0, 1.0}, {0, 0, 0}), std::runtime_error);
      expectBalanced();
      EXPECT_EQ(v.at(0, 0, 0), 1.0f); // the volume is replaced only on success
    }
  }
}

// The dimension check runs before any host allocation, so the count stays at 0.
TEST_F(GaussSmoothing, MismatchedKernelFailsItsCheckBeforeAllocating) {
  Volume input(4, 4, 4, 1.0f);
  const Volume kernel(4, 4, 3, 1.0f);
  try {
    fftConvolve(input, kernel);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "assertion failure (volumegauss:195): input.dimensions() == kernel.dimensions()");
  }
  EXPECT_EQ(FftwBinding::mallocs(), 0);
}

// An empty function table makes smoothing throw runtime_error.
TEST_F(GaussSmoothing, UnboundTableIsAnError) {
  hostFftApi = HostFftApi{};
  Volume v(4, 4, 4, 1.0f);
  EXPECT_THROW(gaussSmooth(v, {1.0, 1.0, 1.0}, {0, 0, 0}), std::runtime_error);
}

// Values are 2y + x, so the central difference (v(y+1) - v(y-1)) / 2 is 2 inside. The first and
// last rows are set to 0.
TEST(DerivativeY, CentralDifferencesWithZeroEdgeRows) {
  Volume v(3, 5, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 3; ++x)
        v.at(x, y, z) = 2.0f * y + x;
  const Volume d = derivativeY(v);
  for (int y = 0; y < 5; ++y)
    EXPECT_EQ(d.at(1, y, 1), (y == 0 || y == 4) ? 0.0f : 2.0f) << y;
}

// A uniform weight of 0.25 cancels in the normalisation, leaving the kernel-weighted mean over the
// part of the window inside the grid.
TEST(SmoothWeighted, UniformWeightsGiveTheNormalisedSmoothing) {
  Volume values(5, 4, 3);
  for (std::size_t i = 0; i < values.voxelCount(); ++i)
    values[i] = static_cast<float>((i * 7) % 13);
  const Volume kernel = gaussKernel3d({3, 3, 3}, {1.0, 1.0, 1.0}, {0, 0, 0}, false);
  Volume quarter = values;
  smoothWeighted(quarter, kernel, Volume(values.dimensions(), 0.25f), true);
  // Reference: the kernel-weighted mean over the window inside the grid.
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        double sum = 0.0, norm = 0.0;
        for (int m = -1; m <= 1; ++m)
          for (int j = -1; j <= 1; ++j)
            for (int l = -1; l <= 1; ++l) {
              if (x + l < 0 || x + l >= 5 || y + j < 0 || y + j >= 4 || z + m < 0 || z + m >= 3)
                continue;
              sum += kernel.at(l + 1, j + 1, m + 1) * values.at(x + l, y + j, z + m);
              norm += kernel.at(l + 1, j + 1, m + 1);
            }
        ASSERT_NEAR(quarter.at(x, y, z), sum / norm, 1e-5) << x << y << z; // absolute, values below 13
      }
  // With all weights zero, the volume form is expected to give 0 at an interior voxel.
  Volume zero = values;
  smoothWeighted(zero, kernel, Volume(values.dimensions(), 0.0f), true);
  EXPECT_EQ(zero.at(2, 2, 1), 0.0f);

  Matrix m(3, 3);
  for (int i = 0; i < 9; ++i)
    m.data()[i] = static_cast<float>(i);
  const Matrix k2 = gaussKernel2d({3, 3}, {1.0, 1.0}, {0, 0}, false);
  // With all weights zero, the matrix form is expected to keep every element.
  Matrix kept = m;
  smoothWeighted(kept, k2, Matrix(3, 3, 0.0f), true);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(kept.data()[i], m.data()[i]);
  // Only element (0, 0) is weighted. (1, 1) has it in its window and takes its value, while the
  // window of (2, 2) excludes it, so that element keeps its own value.
  Matrix w(3, 3, 0.0f);
  w(0, 0) = 1.0f;
  Matrix one = m;
  smoothWeighted(one, k2, w, true);
  EXPECT_EQ(one(1, 1), m(0, 0)); // only the weighted element contributes
  EXPECT_EQ(one(2, 2), m(2, 2)); // no weighted element in its window
}

// Binding fails while no host is loaded. Once the simulated host module loads, the table is filled
// from its exports, and smoothing through it must match the direct binding bit for bit.
TEST(HostFftBinding, ThroughTheSimulatedHost) {
  hostFftApi = HostFftApi{};
  EXPECT_FALSE(loadFftFunctions()); // no host loaded
  hostsim::HostModule host(hostsim::builtHostPath("Sylvane.exe"));
  ASSERT_TRUE(host.loaded()) << host.error();
  ASSERT_TRUE(loadFftFunctions());
  EXPECT_NE(hostFftApi.zl_fftwf_destroy_plan, nullptr);
  Volume viaHost(7, 6, 5);
  for (std::size_t i = 0; i < viaHost.voxelCount(); ++i)
    viaHost[i] = static_cast<float>((i * 31) % 17);
  Volume direct = viaHost;
  gaussSmooth(viaHost, {1.5, 1.5, 1.5}, {0, 1, 0});
  FftwBinding::bind();
  gaussSmooth(direct, {1.5, 1.5, 1.5}, {0, 1, 0});
  for (std::size_t i = 0; i < direct.voxelCount(); ++i)
    ASSERT_EQ(viaHost[i], direct[i]) << i;
}

} // namespace
} // namespace warpmend
