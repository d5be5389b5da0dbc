// Volume, vector and matrix containers: sampling, resizing, transposition, ownership.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>

#include "plugins/warpmend/containers.h"

namespace warpmend {
namespace {

// Each voxel holds its storage index plus one, so no voxel inside is zero and a zero read shows
// the sample fell outside; index 0 holds 1.
Volume ramp(int nx, int ny, int nz) {
  Volume v(nx, ny, nz);
  for (std::size_t i = 0; i < v.voxelCount(); ++i)
    v[i] = static_cast<float>(i) + 1.0f;
  return v;
}

// Outside the grid the neighbour counts as zero rather than repeating the border: at x = -0.5 the
// sample is half of voxel 0, at 3.5 half of voxel 3, and at -2.5 both neighbours are outside,
// giving 0.
TEST(Volume, TrilinearSamplingIsZeroOutsideWithoutBorderReplication) {
  const Volume v = ramp(4, 3, 2);
  // A whole-number position reads its voxel exactly, with no blending.
  EXPECT_EQ(v.sampleTrilinear(2, 1, 1), v.at(2, 1, 1));
  EXPECT_FLOAT_EQ(v.sampleTrilinear(-0.5f, 1, 1), 0.5f * v.at(0, 1, 1));
  EXPECT_FLOAT_EQ(v.sampleTrilinear(3.5f, 1, 1), 0.5f * v.at(3, 1, 1));
  EXPECT_FLOAT_EQ(v.sampleTrilinear(1.5f, 1, 0), 0.5f * (v.at(1, 1, 0) + v.at(2, 1, 0)));
  EXPECT_EQ(v.sampleTrilinear(-2.5f, 1, 1), 0.0f);
}

// Coordinates too large for an int, infinities included, read as zero instead of being cast; NaN
// comes back as NaN. Vector::sampleLinear keeps the same rule.
TEST(Volume, CoordinatesOutsideTheIntRangeAreNeverConverted) {
  const Volume v = ramp(4, 3, 2);
  const float inf = std::numeric_limits<float>::infinity();
  for (float c : {1e30f, -1e30f, inf, -inf, 3e9f, -3e9f})
    EXPECT_EQ(v.sampleTrilinear(1, c, 1), 0.0f) << c;
  EXPECT_TRUE(std::isnan(v.sampleTrilinear(1, std::nanf(""), 1)));
  Vector column(3, 2.0f);
  EXPECT_EQ(column.sampleLinear(1e30f), 0.0f);
  EXPECT_TRUE(std::isnan(column.sampleLinear(std::nanf(""))));
}

// From 64 x 64 x 30 to 78 x 78 x 44 pads (78 - 64) / 2 = 7 and (44 - 30) / 2 = 7 on each low side,
// so old (0,0,0) lands on (7,7,7) and the new corner is padding zero. Shrinking back crops the
// same 7 and restores every voxel.
TEST(Volume, ResizeKeepCentrePadsAndCropsAboutTheCentre) {
  const Volume start = ramp(64, 64, 30);
  Volume v = start;
  v.resizeKeepCentre({78, 78, 44});
  EXPECT_EQ(v.at(7, 7, 7), start.at(0, 0, 0));
  EXPECT_EQ(v.at(0, 0, 0), 0.0f);
  v.resizeKeepCentre({64, 64, 30});
  for (std::size_t i = 0; i < start.voxelCount(); ++i)
    ASSERT_EQ(v[i], start[i]) << i;

  // 2 x 8 x 1 and 4 x 4 x 1 both hold 16 voxels; the test expects the buffer to be reused, not
  // reallocated.
  Volume same = ramp(2, 8, 1);
  const float* buffer = same.data();
  same.resizeKeepCentre({4, 4, 1});
  EXPECT_EQ(same.data(), buffer);
  EXPECT_EQ(same.dimensions(), (Dimensions{4, 4, 1}));
  EXPECT_EQ(same.at(1, 1, 0), 6.0f);
}

// Transposing swaps the x and y sizes and indices: 3 x 5 x 2 becomes 5 x 3 x 2, and t(4,2,1) is
// v(2,4,1).
TEST(Volume, TransposeTwiceReturnsTheStart) {
  const Volume v = ramp(3, 5, 2);
  const Volume t = v.transposeXY();
  EXPECT_EQ(t.dimensions(), (Dimensions{5, 3, 2}));
  EXPECT_EQ(t.at(4, 2, 1), v.at(2, 4, 1));
  const Volume back = t.transposeXY();
  for (std::size_t i = 0; i < v.voxelCount(); ++i)
    ASSERT_EQ(back[i], v[i]);
}

// Assignment copies the voxels, so writing to b leaves a at 1. A move leaves the source without a
// buffer but with its dimensions. A default volume can take a copy by assignment.
TEST(Volume, CopiesAreIndependentAndMovedFromVolumesHoldNoBuffer) {
  Volume a = ramp(2, 2, 2);
  Volume b(1, 1, 1, 0.0f);
  b = a;
  b.at(0, 0, 0) = 100.0f;
  EXPECT_EQ(a.at(0, 0, 0), 1.0f);
  Volume c = std::move(a);
  EXPECT_FALSE(a.hasBuffer());
  EXPECT_EQ(a.dimensions(), (Dimensions{2, 2, 2}));
  EXPECT_EQ(c.at(1, 1, 1), 8.0f);
  Volume d;
  d = b; // from 0 x 0 x 0
  EXPECT_EQ(d.at(0, 0, 0), 100.0f);
}

// ramp(2,1,1) holds 1 and 2: the square of voxel 1 is 4, times 3 is 6, voxel 0 plus 0.5 is 1.5,
// and the negation of voxel 1 is -2.
TEST(Volume, ArithmeticIsVoxelWise) {
  const Volume v = ramp(2, 1, 1);
  EXPECT_EQ((v * v).at(1, 0, 0), 4.0f);
  EXPECT_EQ((v * 3.0f).at(1, 0, 0), 6.0f);
  EXPECT_EQ((v + 0.5f).at(0, 0, 0), 1.5f);
  EXPECT_EQ((-v).at(1, 0, 0), -2.0f);
}

// A negative size, or 2^30 cubed voxels, is reported as std::bad_alloc instead of some other
// error.
TEST(Volume, NegativeSizesFailAsAnAllocation) {
  EXPECT_THROW(Volume(-1, 2, 2), std::bad_alloc);
  EXPECT_THROW(Vector(-3), std::bad_alloc);
  EXPECT_THROW(Volume(1 << 30, 1 << 30, 1 << 30), std::bad_alloc);
}

// Sampling at 1.5 blends 2 and 4 into 3, and at -0.5 blends a zero outside with 1 into 0.5.
// centredRamp(n) is i - n/2: -2..1 for 4 and -2.5..1.5 for 5.
TEST(Vector, SamplingRampsAndMaximum) {
  Vector v(3);
  v[0] = 1.0f;
  v[1] = 2.0f;
  v[2] = 4.0f;
  EXPECT_EQ(v.sampleLinear(-1.0f), 0.0f);
  EXPECT_EQ(v.sampleLinear(2.0f), 4.0f);
  EXPECT_FLOAT_EQ(v.sampleLinear(1.5f), 3.0f);
  EXPECT_FLOAT_EQ(v.sampleLinear(-0.5f), 0.5f);

  const Vector r4 = centredRamp(4);
  const float e4[] = {-2, -1, 0, 1};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(r4[i], e4[i]);
  const Vector r5 = centredRamp(5);
  const float e5[] = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(r5[i], e5[i]);

  // A NaN in a's first element makes max NaN, while b's NaN at index 1 is passed over, giving 7.
  Vector a(2), b(3);
  a[0] = std::nanf("");
  a[1] = 5.0f;
  b[0] = 5.0f;
  b[1] = std::nanf("");
  b[2] = 7.0f;
  EXPECT_TRUE(std::isnan(a.max()));
  EXPECT_EQ(b.max(), 7.0f);
}

// The column holds 10, 20, 30, 40. out[0] = 15 is a sample at 0.5, halfway between 10 and 20;
// out[3] = 20 is half of 40 at 3.5.
TEST(Vector, ResampleColumnSamplesAroundTheCentre) {
  Vector column(4);
  for (int i = 0; i < 4; ++i)
    column[i] = static_cast<float>(10 * (i + 1));
  const Vector positions = scaleShift(centredRamp(4), 1.0f, 0.5f);
  const Vector out = resampleColumn(column, positions);
  EXPECT_FLOAT_EQ(out[0], 15.0f);
  EXPECT_FLOAT_EQ(out[3], 20.0f); // past the end the neighbour reads 0
}

// a(r, c) = 3r + c + 1 gives rows 1 2 3 and 4 5 6. The products work out as 1+4+9 = 14, 4+10+18 =
// 32 and 16+25+36 = 77, and a times ones gives the row sums 6 and 15. A 2 x 2 matrix takes a's 2 x
// 3 shape on assignment.
TEST(Matrix, ProductsTransposeAndColumnMajorLayout) {
  Matrix a(2, 3);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r)
      a(r, c) = static_cast<float>(r * 3 + c + 1);
  EXPECT_EQ(a.data()[1], 4.0f); // (1, 0) follows (0, 0)
  const Matrix t = a.transpose();
  EXPECT_EQ(t.rows(), 3);
  EXPECT_EQ(t(2, 1), 6.0f);
  const Matrix p = a * t;
  EXPECT_EQ(p(0, 0), 14.0f);
  EXPECT_EQ(p(0, 1), 32.0f);
  EXPECT_EQ(p(1, 1), 77.0f);
  Vector v(3, 1.0f);
  const Vector av = a * v;
  EXPECT_EQ(av[0], 6.0f);
  EXPECT_EQ(av[1], 15.0f);
  EXPECT_EQ((-a)(1, 2), -6.0f);
  Matrix filled(std::array<int32_t, 2>{2, 2}, 3.0f);
  filled = a;
  EXPECT_EQ(filled.columns(), 3);
  EXPECT_EQ(filled(1, 2), 6.0f);
}

// Element 0 is the x scale and element 12 the x translation. shift x scale scales first, so the
// translation stays 5; scale x shift scales the translation too, 2 x 5 = 10.
TEST(Transform, ProductsComposeColumnMajorTransforms) {
  Transform4 scale = identity4x4();
  scale[0] = 2.0f;
  Transform4 shift = identity4x4();
  shift[12] = 5.0f;
  const Transform4 m = multiply4x4(shift, scale); // scale first, then shift
  EXPECT_EQ(m[0], 2.0f);
  EXPECT_EQ(m[12], 5.0f);
  const Transform4 n = multiply4x4(scale, shift);
  EXPECT_EQ(n[12], 10.0f);
}

} // namespace
} // namespace warpmend
