// Resampling and cubic B-splines against scipy: trilinear sampling by map_coordinates
// (order 1, grid-constant), the B-spline prefilter and sampling by a solve_banded reference of
// the zero-boundary band system (no map_coordinates mode has these edges).
#include <gtest/gtest.h>

#include <limits>

#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/volumetransform.h"
#include "tests/support/compare.h"
#include "tests/warpmend/support.h"

namespace warpmend {
namespace {

using warpmendtest::gridOf;
using warpmendtest::volumeOf;

// Groups the flat list into x, y, z triples. One or two trailing values are dropped.
std::vector<SamplePoint> pointsOf(const std::vector<double>& flat) {
  std::vector<SamplePoint> points;
  for (std::size_t i = 0; i + 2 < flat.size(); i += 3)
    points.push_back(
        {static_cast<float>(flat[i]), static_cast<float>(flat[i + 1]), static_cast<float>(flat[i + 2])});
  return points;
}

// scipy's grid-constant mode reads outside the grid as the constant value. The tolerance is 2e-6
// relative to the largest volume value, 10.
TEST(Trilinear, AgreesWithScipyGridConstant) {
  const testsupport::Blocks b = testsupport::CaseFile("trilinear.txt").blocks();
  const Volume v = volumeOf(b["volume"], gridOf(b));
  std::vector<float> actual;
  for (const auto& p : pointsOf(b["points"]))
    actual.push_back(v.sampleTrilinear(p[0], p[1], p[2]));
  // Single-precision weights against scipy's double: relative to the largest value, 10.
  EXPECT_ALL_CLOSE(actual, b["expected"], testsupport::absolute(2e-6 * 10.0));
}

// Parameterised over the case files named in the instantiation below.
class Bspline : public ::testing::TestWithParam<const char*> {};

// The coefficients are compared in double at 1e-12 relative to the largest one, and the samples in
// single precision at 1e-6 relative to the largest one.
TEST_P(Bspline, PrefilterAndSamplingAgreeWithTheBandSolution) {
  const testsupport::Blocks b = testsupport::CaseFile(GetParam()).blocks();
  const Dimensions d = gridOf(b);
  const Volume v = volumeOf(b["volume"], d);
  const std::vector<double>& coefficients = b["coefficients"];
  const std::vector<SamplePoint> points = pointsOf(b["points"]);
  const std::vector<double>& expected = b["samples"];

  const std::vector<double> c = bsplineCoefficients(v.data(), d);
  // Double-precision solutions of the same system: relative to the largest coefficient.
  ASSERT_ALL_CLOSE(c, coefficients, testsupport::relativeToLargest(1e-12, coefficients));
  std::vector<float> out(points.size());
  bsplineSample(c, d, points, out.data());
  // The single-precision total: relative to the largest sample.
  EXPECT_ALL_CLOSE(out, expected, testsupport::relativeToLargest(1e-6, expected));
}

INSTANTIATE_TEST_SUITE_P(Grids, Bspline, ::testing::Values("bspline.txt", "bspline_flat.txt"));

// Sampling at every grid point must reproduce the values. Points 3.01 voxels beyond an edge, at
// 1e30 or at minus infinity give 0. A NaN coordinate gives NaN, which is why the last point is
// checked apart.
TEST(Bspline, InterpolatesAtGridPointsAndVanishesFarOutside) {
  Volume v(5, 4, 3);
  for (std::size_t i = 0; i < v.voxelCount(); ++i)
    v[i] = static_cast<float>((i * 37) % 11) - 4.0f;
  const auto c = bsplineCoefficients(v.data(), v.dimensions());
  std::vector<SamplePoint> points;
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        points.push_back({float(x), float(y), float(z)});
  const float inf = std::numeric_limits<float>::infinity();
  points.push_back({-3.01f, 1, 1});
  points.push_back({2, 6.01f, 1});
  points.push_back({2, 1, 1e30f});
  points.push_back({-inf, 1, 1});
  points.push_back({2, std::nanf(""), 1});
  std::vector<float> out(points.size());
  bsplineSample(c, v.dimensions(), points, out.data());
  for (std::size_t i = 0; i < v.voxelCount(); ++i)
    ASSERT_NEAR(out[i], v[i], 1e-5) << i; // absolute, values of magnitude <= 6
  for (std::size_t i = v.voxelCount(); i + 1 < out.size(); ++i)
    EXPECT_EQ(out[i], 0.0f) << i;
  EXPECT_TRUE(std::isnan(out.back()));
}

// With one sample, each axis solves (4 / 6) c = v, so c = 2 * 1.5^3 = 6.75. Sampling at the origin
// returns 2. A grid with a zero-size axis yields no coefficients and does not read the null
// pointer.
TEST(Bspline, AxesOfSizeOneAndEmptyGrids) {
  Volume one(1, 1, 1, 2.0f);
  const auto c = bsplineCoefficients(one.data(), one.dimensions());
  ASSERT_EQ(c.size(), 1u);
  EXPECT_DOUBLE_EQ(c[0], 2.0 * 1.5 * 1.5 * 1.5); // (4 / 6) c = v along each of the three axes
  float out = 0.0f;
  bsplineSample(c, one.dimensions(), {{0, 0, 0}}, &out);
  EXPECT_FLOAT_EQ(out, 2.0f);
  EXPECT_TRUE(bsplineCoefficients(nullptr, {0, 4, 4}).empty());
}

// Padding adds the given count on both sides of each axis: 1 + 2 * 7 = 15. The 2 x 2 grid padded
// by (1, 2, 0) becomes 4 x 6 x 1, and (2, 2) maps back to source (1, 0), which holds 2.
TEST(Resampling, PadReplicateRepeatsTheBorder) {
  Volume one(1, 1, 1, 5.0f);
  padReplicate(one, 7, 7, 7);
  EXPECT_EQ(one.dimensions(), (Dimensions{15, 15, 15}));
  for (std::size_t i = 0; i < one.voxelCount(); ++i)
    ASSERT_EQ(one[i], 5.0f);
  Volume v(2, 2, 1);
  v.at(0, 0, 0) = 1;
  v.at(1, 0, 0) = 2;
  v.at(0, 1, 0) = 3;
  v.at(1, 1, 0) = 4;
  padReplicate(v, 1, 2, 0);
  EXPECT_EQ(v.dimensions(), (Dimensions{4, 6, 1}));
  EXPECT_EQ(v.at(0, 0, 0), 1.0f);
  EXPECT_EQ(v.at(3, 5, 0), 4.0f);
  EXPECT_EQ(v.at(2, 2, 0), 2.0f);
}

// Centres are aligned, so destination x samples source x / 2 - 0.25. Reads outside the source
// count as 0, so x = 0 gives 0.75 * 4 and x = 3 gives 0.75 * 8.
TEST(Resampling, ResizeKeepsCentresAndCopiesEqualGrids) {
  Volume src(2, 1, 1);
  src.at(0, 0, 0) = 4.0f;
  src.at(1, 0, 0) = 8.0f;
  Volume dst(4, 1, 1);
  resizeVolume(dst, src);
  // Samples at x = -0.25, 0.25, 0.75, 1.25 of the source.
  EXPECT_FLOAT_EQ(dst.at(0, 0, 0), 0.75f * 4.0f);
  EXPECT_FLOAT_EQ(dst.at(1, 0, 0), 0.75f * 4.0f + 0.25f * 8.0f);
  EXPECT_FLOAT_EQ(dst.at(3, 0, 0), 0.75f * 8.0f);

  // Equal grids must copy exactly.
  Volume a(5, 4, 3);
  for (std::size_t i = 0; i < a.voxelCount(); ++i)
    a[i] = static_cast<float>(i);
  Volume b(5, 4, 3);
  resizeVolume(b, a);
  for (std::size_t i = 0; i < a.voxelCount(); ++i)
    ASSERT_EQ(b[i], a[i]) << i;
}

// The flip acts about the centre x = 2, so the point at x = 3 moves to x = 1.
TEST(Resampling, TransformActsAboutTheCentres) {
  Volume src(5, 5, 1, 0.0f);
  src.at(3, 2, 0) = 1.0f;
  Volume dst(5, 5, 1);
  Transform4 flip = identity4x4();
  flip[0] = -1.0f; // x -> -x about the centre
  transformVolume(dst, src, flip);
  EXPECT_EQ(dst.at(1, 2, 0), 1.0f);
  EXPECT_EQ(dst.at(3, 2, 0), 0.0f);
}

// Each case pairs an operation given the same volume as destination and source with its expected
// message. ADD_FAILURE records an operation that returns without throwing.
TEST(Resampling, SameVolumeAsDestinationAndSourceFailsItsCheck) {
  Volume v(2, 2, 2, 1.0f);
  const struct {
    void (*operation)(Volume&);
    const char* message;
  } cases[] = {
      {[](Volume& x) { resampleAffine(x, x, identity4x4()); },
       "assertion failure (volumetransform:14): &dst != &src"},
      {[](Volume& x) { transformVolume(x, x, identity4x4()); },
       "assertion failure (volumetransform:27): &dst != &src"},
      {[](Volume& x) { resizeVolume(x, x); }, "assertion failure (volumetransform:38): &dst != &src"}};
  for (const auto& c : cases) {
    try {
      c.operation(v);
      ADD_FAILURE() << c.message;
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

} // namespace
} // namespace warpmend
