// Similarity measures and displacement maps: application, inversion, folds, intensity correction.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "plugins/warpmend/distance.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/vdm.h"

namespace warpmend {
namespace {

const double kPi = 3.14159265358979323846;

// Fills each voxel i with ((i * 37) mod 23) + 0.5, so every value lies between 0.5 and 22.5 and
// none is zero; for example, i = 1 gives 14.5. The values vary, so correlation is defined.
Volume patterned(int nx, int ny, int nz) {
  Volume v(nx, ny, nz);
  for (std::size_t i = 0; i < v.voxelCount(); ++i)
    v[i] = static_cast<float>((i * 37) % 23) + 0.5f;
  return v;
}

// Returns the message of a std::logic_error thrown by the operation, or an empty string if it
// returns normally. Other exception types propagate, so a test comparing against a message also
// fails when nothing is thrown.
std::string failedCheck(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

// b = 2a + 1 is a positive affine copy, so ncc is 1. Negation gives -1. Two constant volumes have
// zero variance, so ncc is NaN.
TEST(Similarity, CorrelationAndSquaredDifferences) {
  const Volume a = patterned(4, 3, 2);
  const Volume b = patterned(4, 3, 2) * 2.0f + 1.0f;
  EXPECT_NEAR(ncc(a, a), 1.0, 1e-6); // absolute; single-precision sums
  EXPECT_NEAR(ncc(a, -a), -1.0, 1e-6);
  EXPECT_NEAR(ncc(a, b), 1.0, 1e-6);
  EXPECT_EQ(ncc(a, b), ncc(b, a));
  EXPECT_TRUE(std::isnan(ncc(Volume(2, 2, 2, 3.0f), Volume(2, 2, 2, 5.0f))));
  // The reference sum is built in double from float differences. meanSsd divides it by the 24 = 4
  // * 3 * 2 voxels.
  double expected = 0.0;
  for (std::size_t i = 0; i < a.voxelCount(); ++i)
    expected += double(a[i] - b[i]) * double(a[i] - b[i]);
  EXPECT_DOUBLE_EQ(ssd(a, b), expected);
  EXPECT_EQ(ssd(a, b), ssd(b, a));
  EXPECT_DOUBLE_EQ(meanSsd(a, b), expected / 24.0);

  // A point list restricts both measures to the listed voxels. An empty list gives an ssd of
  // exactly 0.
  const PointList points = {{0, 0, 0}, {3, 2, 1}, {1, 1, 0}};
  double partial = 0.0;
  for (const auto& p : points)
    partial +=
        double(a.at(p.x, p.y, p.z) - b.at(p.x, p.y, p.z)) * double(a.at(p.x, p.y, p.z) - b.at(p.x, p.y, p.z));
  EXPECT_DOUBLE_EQ(ssd(a, b, points), partial);
  EXPECT_EQ(ssd(a, b, {}), 0.0);
  EXPECT_NEAR(ncc(a, b, points), 1.0, 1e-6);
}

// Only index 1 has both values non-zero, so the mean is (2 - 4)^2 / 1 = 4.
TEST(Similarity, MeanOverElementsThatAreBothNonZero) {
  Vector a(2), b(2);
  a[0] = 0;
  a[1] = 2;
  b[0] = 1;
  b[1] = 4;
  EXPECT_EQ(meanSsdNonZero(a, b), 4.0);
  // With no element non-zero in both vectors, the result is 0, not NaN.
  a[1] = 0;
  EXPECT_EQ(meanSsdNonZero(a, b), 0.0);
  // NaN compares unequal to zero, so the element is counted and the NaN reaches the mean.
  a[0] = std::nanf("");
  EXPECT_TRUE(std::isnan(meanSsdNonZero(a, b)));
}

// Each size mismatch throws a logic_error whose text names the unit and the failed expression. The
// exact strings are pinned.
TEST(Similarity, SizeChecksNameUnitAndExpression) {
  const Volume a(2, 2, 2, 1.0f), b(2, 2, 3, 1.0f);
  EXPECT_EQ(failedCheck([&] { ssd(a, b); }), "assertion failure (distance:15): dim1 == dim2");
  EXPECT_EQ(failedCheck([&] { ncc(a, b); }), "assertion failure (distance:37): dim1 == dim2");
  EXPECT_EQ(failedCheck([&] { ncc(a, b, {}); }),
            "assertion failure (distance:76): vol1.dimensions() == vol2.dimensions()");
  EXPECT_EQ(failedCheck([&] { meanSsdNonZero(Vector(2), Vector(3)); }),
            "assertion failure (distance:133): vec1.size() == vec2.size()");
}

// Linear application with a zero map must copy exactly. The B-spline path goes through a prefilter
// and resampling, so it is compared only within 1e-4.
TEST(ApplyVdm, ZeroMapReproducesTheSource) {
  const Volume src = patterned(5, 6, 3);
  const Volume zero(5, 6, 3, 0.0f);
  Volume linear(5, 6, 3), spline(5, 6, 3);
  applyVdmLinear(linear, src, zero);
  applyVdmBspline(spline, src, zero, false);
  for (std::size_t i = 0; i < src.voxelCount(); ++i) {
    ASSERT_EQ(linear[i], src[i]) << i;
    ASSERT_NEAR(spline[i], src[i], 1e-4) << i; // absolute, values below 23
  }
}

// The column is 10, 20, 30, 40 and the shift is +0.5. For y = 0 the sample at 0.5 gives (10 + 20)
// / 2 = 15, and y = 2 gives 35. At y = 3 the sample at 3.5 mixes 40 with 0, giving 20.
TEST(ApplyVdm, HalfVoxelShiftAveragesNeighbours) {
  Volume src(1, 4, 1);
  for (int y = 0; y < 4; ++y)
    src.at(0, y, 0) = static_cast<float>(10 * (y + 1));
  const Volume half(1, 4, 1, 0.5f);
  Volume dst(1, 4, 1);
  applyVdmLinear(dst, src, half, false);
  EXPECT_FLOAT_EQ(dst.at(0, 0, 0), 15.0f);
  EXPECT_FLOAT_EQ(dst.at(0, 2, 0), 35.0f);
  EXPECT_FLOAT_EQ(dst.at(0, 3, 0), 20.0f); // beyond the column reads 0
  // With the last argument true the shift is reversed: y = 1 samples 0.5, which again gives 15.
  applyVdmLinear(dst, src, half, true);
  EXPECT_FLOAT_EQ(dst.at(0, 1, 0), 15.0f);
  Volume spline(1, 4, 1);
  applyVdmBspline(spline, src, Volume(1, 4, 1, 1.0f), false);
  EXPECT_NEAR(spline.at(0, 1, 0), 30.0f, 1e-4); // a whole-voxel shift lands on the grid
}

// The source is y * y, that is 0, 1, 4, 9, 16. The map is zero, so the sample position g is y plus
// the scale. Each listed point is paired with a local coordinate into box.
TEST(ApplyVdm, PointsOnlyStrictlyInsideTheColumnAreRewritten) {
  Volume src(1, 5, 1);
  for (int y = 0; y < 5; ++y)
    src.at(0, y, 0) = static_cast<float>(y * y);
  const Volume vdm(1, 5, 1, 0.0f);
  const Volume box(3, 3, 3, 1.0f);
  Volume dst(1, 5, 1, -1.0f);
  const PointList points = {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}};
  const PointList local = {{1, 0, 1}, {1, 1, 1}, {1, 2, 1}};
  applyVdmAtPoints(dst, src, vdm, points, box, local, -1.0f, false); // g = y - 1
  EXPECT_EQ(dst.at(0, 1, 0), -1.0f);                                 // g = 0: unchanged
  EXPECT_EQ(dst.at(0, 2, 0), src.at(0, 1, 0));
  EXPECT_EQ(dst.at(0, 0, 0), -1.0f);                                           // not listed
  // g = 4 is not strictly inside, so y = 3 keeps the 4 = src(2) written by the first call.
  applyVdmAtPoints(dst, src, vdm, {{0, 3, 0}}, box, {{1, 1, 1}}, 1.0f, false); // g = 4 = ny - 1
  EXPECT_EQ(dst.at(0, 3, 0), src.at(0, 2, 0));
  // With the reversed flag, g = 2 - 0.25 = 1.75. That weights src(1) by 0.25 and src(2) by 0.75:
  // 0.25 + 3 = 3.25.
  applyVdmAtPoints(dst, src, vdm, {{0, 2, 0}}, box, {{1, 1, 1}}, 0.25f, true); // g = 1.75
  EXPECT_FLOAT_EQ(dst.at(0, 2, 0), 0.25f * 1.0f + 0.75f * 4.0f);
}

// The first failing check decides the message: destination and source dimensions are compared
// before the map, and aliasing dst with src is rejected. The destination c must remain untouched
// by the failed calls.
TEST(ApplyVdm, ChecksRunInOrder) {
  Volume a(2, 2, 2, 1.0f), b(2, 2, 3, 1.0f), c(2, 2, 2, 0.0f);
  EXPECT_EQ(failedCheck([&] { applyVdmLinear(b, a, b); }),
            "assertion failure (vdm:14): dst.dimensions() == src.dimensions()");
  EXPECT_EQ(failedCheck([&] { applyVdmBspline(c, a, b); }),
            "assertion failure (vdm:71): vdm.dimensions() == src.dimensions()");
  EXPECT_EQ(failedCheck([&] { applyVdmAtPoints(a, a, c, {}, c, {}, 0.0f); }),
            "assertion failure (vdm:43): &dst != &src");
  EXPECT_EQ(c.at(0, 0, 0), 0.0f);
}

TEST(InvertVdm, ZeroAndConstantMapsLeaveNoTargetUnset) {
  const Volume inverseOfZero = invertVdm(Volume(2, 6, 2, 0.0f));
  for (std::size_t i = 0; i < inverseOfZero.voxelCount(); ++i)
    ASSERT_EQ(inverseOfZero[i], 0.0f) << i;
  const Volume constant(2, 8, 1, 1.5f);
  const Volume inverse = invertVdm(constant);
  for (std::size_t i = 0; i < inverse.voxelCount(); ++i)
    ASSERT_FLOAT_EQ(inverse[i], -1.5f) << i;
  // Jacobian 1 everywhere inside: the intensity correction of a constant map changes nothing
  // where the shifted sample stays in the column.
  const Volume vol = patterned(2, 8, 1);
  Volume out1(2, 8, 1), out2(2, 8, 1);
  correctIntensity(out1, out2, vol, vol, constant);
  // In out1 the shift of +1.5 stays inside the 8-voxel column for y up to 5 (5 + 1.5 = 6.5). In
  // out2 the shift of -1.5 stays inside for y from 2 (2 - 1.5 = 0.5).
  for (int y = 0; y < 6; ++y)
    EXPECT_FLOAT_EQ(out1.at(1, y, 0), vol.at(1, y, 0)) << y;
  for (int y = 2; y < 8; ++y)
    EXPECT_FLOAT_EQ(out2.at(1, y, 0), vol.at(1, y, 0)) << y;
}

// The amplitude 1.5 + 0.5x is at most 2.5, so the slope is at most 2.5 * 2pi / 64, about 0.25. The
// map therefore stays increasing along y and has an inverse.
TEST(InvertVdm, ComposesWithTheMapToTheIdentity) {
  const int ny = 64;
  Volume vdm(3, ny, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < 3; ++x)
        vdm.at(x, y, z) = static_cast<float>((1.5 + 0.5 * x) * std::sin(2.0 * kPi * y / ny + z));
  const Volume inverse = invertVdm(vdm);
  // The map sends y to y + vdm(y); the inverse sends j back to y* = j + inverse(j).
  for (int z = 0; z < 2; ++z)
    for (int x = 0; x < 3; ++x)
      for (int j = 4; j < ny - 4; ++j) { // inside the object: away from the uncovered ends
        // Mapping the inverse point forward must return j to within 0.05 voxel.
        const double ys = j + inverse.at(x, j, z);
        const double mapped = ys + (1.5 + 0.5 * x) * std::sin(2.0 * kPi * ys / ny + z);
        ASSERT_NEAR(mapped, j, 0.05) << x << " " << j << " " << z; // absolute, voxels
      }
}

// The values 0, 3, 0 give a count of 2; each neighbour pair along y differs by 3. Repair takes
// more than two moves and ends symmetric, with no folds left.
TEST(Folds, CountAndRepair) {
  Volume v(1, 3, 1);
  v.at(0, 0, 0) = 0.0f;
  v.at(0, 1, 0) = 3.0f;
  v.at(0, 2, 0) = 0.0f;
  EXPECT_EQ(countVdmFolds(v), 2);
  const int moves = repairVdmFolds(v);
  EXPECT_GT(moves, 2);
  EXPECT_EQ(countVdmFolds(v), 0);
  EXPECT_FLOAT_EQ(v.at(0, 0, 0), v.at(0, 2, 0));

  // A difference of 1.05 is repaired in one move. Both ends move by 0.05 toward each other,
  // leaving 0.05 and 1.0.
  Volume pair(1, 2, 1);
  pair.at(0, 0, 0) = 0.0f;
  pair.at(0, 1, 0) = 1.05f;
  EXPECT_EQ(repairVdmFolds(pair), 1);
  EXPECT_FLOAT_EQ(pair.at(0, 0, 0), 0.05f);
  EXPECT_FLOAT_EQ(pair.at(0, 1, 0), 1.0f);
  EXPECT_EQ(countVdmFolds(Volume(3, 4, 2, 0.0f)), 0);
}

// Repair must still finish on infinite, very large or NaN entries. The column with the bad value
// must not stop the healthy column at x = 1 from being repaired.
TEST(Folds, RepairEndsOnInfiniteHugeAndMissingValues) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {inf, -inf, 1e30f, 3e8f, std::nanf("")}) {
    SCOPED_TRACE(bad);
    Volume v(2, 4, 1, 0.0f);
    v.at(0, 2, 0) = bad;
    v.at(1, 1, 0) = 2.0f;
    repairVdmFolds(v);
    EXPECT_LE(std::fabs(v.at(1, 1, 0) - v.at(1, 0, 0)), 1.0f); // the healthy column is repaired
    // Only NaN and infinities are checked here. For the large finite values the neighbour may
    // move.
    if (std::isnan(bad) || std::isinf(bad)) {
      EXPECT_EQ(v.at(0, 1, 0), 0.0f); // pairs with a value that is not finite are left alone
    }
  }
}

} // namespace
} // namespace warpmend
