// Index-range containers and block kernels: ranges, deep copies, and the products against numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "granger/armodel.h"
#include "granger/containers.h"
#include "tests/granger/cases.h"

namespace granger {
namespace {

using granger_test::fixtureCase;

// A matrix over the given first indices from row-major values.
RangeMatrix fromValues(const std::vector<double>& v, int n, int firstRow, int firstColumn) {
  // v is n x n row-major, with element (i, j) at v[i*n + j] placed from the given first indices.
  // For example, with n = 3, firstRow 1 and firstColumn 2, v[4] lands at (2, 3).
  RangeMatrix m(n, n, firstRow, firstColumn);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      m(firstRow + i, firstColumn + j) = static_cast<float>(v[static_cast<std::size_t>(i * n + j)]);
  return m;
}

// Only entries with j <= i are read, so the upper half of v is ignored.
LowerTriangle lowerFromValues(const std::vector<double>& v, int n, int firstRow, int firstColumn) {
  LowerTriangle l(n, firstRow, firstColumn);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      l(firstRow + i, firstColumn + j) = static_cast<float>(v[static_cast<std::size_t>(i * n + j)]);
  return l;
}

// Relative tolerance on the block's largest magnitude (single-precision sums of n products).
void expectBlockNear(const RangeMatrix& m, int r, int c, const std::vector<double>& expected, int n,
                     double relative) {
  // The tolerance is relative * scale, where scale is the largest magnitude in the expected block.
  double scale = 0.0;
  for (double e : expected)
    scale = std::max(scale, std::fabs(e));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(m(r + i, c + j), expected[static_cast<std::size_t>(i * n + j)], relative * scale)
          << "relative tolerance, element (" << i << ", " << j << ")";
}

TEST(GrangerContainers, MatrixTriangleRowsHoldTheirLagPairs) {
  const RangeMatrix zero(2, 2, 0, 0);
  // full covers rows 1 to 5, and row k has k elements. strict covers rows 2 to 5, and row k has k
  // - 1 elements.
  MatrixTriangle full(5, 1, 1, zero);   // rows 1..5, columns 1..k
  MatrixTriangle strict(4, 2, 1, zero); // rows 2..5, columns 1..k-1
  for (int k = 1; k <= 5; ++k)
    EXPECT_EQ(full.rowLength(k), k);
  for (int k = 2; k <= 5; ++k)
    EXPECT_EQ(strict.rowLength(k), k - 1);
  // Every element is its own matrix: writing each once leaves all others as they were.
  float tag = 1.0f;
  for (int k = 2; k <= 5; ++k)
    for (int j = 1; j < k; ++j)
      strict(k, j)(1, 1) = tag++;
  tag = 1.0f;
  for (int k = 2; k <= 5; ++k)
    for (int j = 1; j < k; ++j) {
      EXPECT_EQ(strict(k, j)(1, 1), tag++);
      EXPECT_EQ(strict(k, j)(0, 0), 0.0f);
    }
}

TEST(GrangerContainers, SeriesElementsAreIndependentCopies) {
  RangeMatrix prototype(2, 3, 1, 1, 0.0f);
  MatrixSeries series(4, 1, prototype);
  series[2](1, 3) = 7.0f;
  EXPECT_EQ(series[2](1, 3), 7.0f);
  for (int i : {1, 3, 4})
    EXPECT_EQ(series[i](1, 3), 0.0f);
  EXPECT_EQ(prototype(1, 3), 0.0f);
  // Each element keeps the prototype's index range: its first row is 1, and 3 columns from 1 give
  // a half-open end of 4.
  EXPECT_EQ(series[4].firstRow(), 1);
  EXPECT_EQ(series[4].endColumn(), 4);

  TriangleSeries triangles(2, 0, LowerTriangle(3, 0, 0));
  triangles[1](2, 1) = 5.0f;
  EXPECT_EQ(triangles[0](2, 1), 0.0f);

  // The copy keeps 7 after the series element changes, so copying a RangeMatrix duplicates its
  // values.
  RangeMatrix copy(series[2]);
  series[2](1, 3) = 1.0f;
  EXPECT_EQ(copy(1, 3), 7.0f);
}

TEST(GrangerKernels, CopyMovesBetweenDifferentFirstIndices) {
  RangeMatrix oneBased(3, 4, 1, 1);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      oneBased(r, c) = static_cast<float>(10 * r + c);
  RangeMatrix zeroBased(2, 5, 0, 0, -1.0f);
  // The target block covers rows 0 and 1 and columns 1 to 3, and the source starts at (2, 2). So
  // (0, 1) takes oneBased(2, 2), which is 22, and (1, 3) takes oneBased(3, 4), which is 34.
  copyBlock(zeroBased, {0, 2, 1, 4}, oneBased, {2, 2}); // (2+i, 2+j) -> (0+i, 1+j)
  EXPECT_EQ(zeroBased(0, 0), -1.0f);
  EXPECT_EQ(zeroBased(0, 1), 22.0f);
  EXPECT_EQ(zeroBased(1, 3), 34.0f);
  EXPECT_EQ(zeroBased(1, 4), -1.0f);

  RangeMatrix back(3, 4, 1, 1);
  // back's rows 2 and 3 and columns 2 to 4 come from zeroBased starting at (0, 1), so back(3, 4)
  // takes zeroBased(1, 3), which is 34. The call returns back itself, and (1, 1) is written
  // through that return value.
  copyBlockFrom(back, {2, 4, 2, 5}, zeroBased, {0, 1})(1, 1) = 9.0f;
  EXPECT_EQ(back(3, 4), 34.0f);
  EXPECT_EQ(back(1, 1), 9.0f);

  // Empty blocks are left alone.
  fillBlock(back, {2, 2, 1, 5}, 100.0f);
  scaleBlock(back, {1, 4, 3, 3}, 100.0f);
  // back(2, 2) is still the 22 it was copied as, so neither empty block touched it.
  EXPECT_EQ(back(2, 2), 22.0f);
}

TEST(GrangerKernels, ProductsMatchNumpy) {
  const auto& k = fixtureCase("kernels");
  const int n = static_cast<int>(k.get("size")[0]);
  // Operands over first indices 1 and 2, targets at an offset of their own, to catch index mixes.
  const RangeMatrix b = fromValues(k.get("b"), n, 1, 2);
  const RangeMatrix c = fromValues(k.get("c"), n, 2, 1);
  const LowerTriangle l = lowerFromValues(k.get("lower"), n, 3, 0);
  const double tol = 1e-6;

  RangeMatrix t(n + 1, n + 1, 0, 0, 0.0f);
  multiplyAddBlock(t, {1, 1}, b, {1, 1 + n, 2, 2 + n}, c, {2, 2 + n, 1, 1 + n});
  expectBlockNear(t, 1, 1, k.get("product"), n, tol);
  // Products accumulate: a second call doubles.
  multiplyAddBlock(t, {1, 1}, b, {1, 1 + n, 2, 2 + n}, c, {2, 2 + n, 1, 1 + n});
  std::vector<double> twice = k.get("product");
  for (double& v : twice)
    v *= 2.0;
  expectBlockNear(t, 1, 1, twice, n, tol);

  fillBlock(t, squareBlock(n + 1), 0.0f);
  multiplyTransposedAddBlock(t, {0, 1}, b, {1, 1 + n, 2, 2 + n}, c, {2, 2 + n, 1, 1 + n});
  expectBlockNear(t, 0, 1, k.get("product_transposed"), n, tol);
  // Subtracting the same product again brings the block back to zero, so both calls must agree on
  // which operand is transposed.
  multiplyTransposedSubtractBlock(t, {0, 1}, b, {1, 1 + n, 2, 2 + n}, c, {2, 2 + n, 1, 1 + n});
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(t(i, 1 + j), 0.0f, 1e-5);

  fillBlock(t, squareBlock(n + 1), 0.0f);
  multiplyLowerAddBlock(t, {1, 0}, b, {1, 1 + n, 2, 2 + n}, l, {3, 0});
  expectBlockNear(t, 1, 0, k.get("product_lower"), n, tol);

  fillBlock(t, squareBlock(n + 1), 0.0f);
  multiplyLowerTransposedAddBlock(t, {0, 0}, b, {1, 1 + n, 2, 2 + n}, l, {3, 0});
  expectBlockNear(t, 0, 0, k.get("product_lower_transposed"), n, tol);
}

TEST(GrangerKernels, LowerTransposedProductOfTheFactorRebuildsTheMatrix) {
  const auto& k = fixtureCase("kernels");
  const int n = static_cast<int>(k.get("size")[0]);
  const RangeMatrix s = fromValues(k.get("s"), n, 0, 0);
  LowerTriangle l(n, 0, 0);
  ASSERT_TRUE(choleskyDecompose(s, 0, n, l));
  RangeMatrix lm(n, n, 0, 0, 0.0f); // L's values, zeros above the diagonal
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      lm(i, j) = l(i, j);
  RangeMatrix rebuilt(n, n, 0, 0, 0.0f);
  // lm holds L as a full matrix with zeros above the diagonal. Multiplying it by the triangle
  // transposed must give back s.
  multiplyLowerTransposedAddBlock(rebuilt, {0, 0}, lm, squareBlock(n), l, {0, 0});
  expectBlockNear(rebuilt, 0, 0, k.get("s"), n, 1e-6);
}

TEST(GrangerCholesky, FactorInverseAndDeterminantMatchNumpy) {
  const auto& k = fixtureCase("kernels");
  const int n = static_cast<int>(k.get("size")[0]);
  // The block of a larger matrix, its columns offset like its rows.
  RangeMatrix big(n + 2, n + 2, 1, 3, 99.0f);
  const std::vector<double>& s = k.get("s");
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      big(2 + i, 4 + j) = static_cast<float>(s[static_cast<std::size_t>(i * n + j)]);
  LowerTriangle l(n, 5, 7); // written in its own index range
  ASSERT_TRUE(choleskyDecompose(big, 2, 2 + n, l));
  const std::vector<double>& expected = k.get("cholesky");
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(l(5 + i, 7 + j), expected[static_cast<std::size_t>(i * n + j)],
                  1e-6 * std::fabs(expected[0]));

  const LowerTriangle lf = lowerFromValues(k.get("lower"), n, 0, 0);
  LowerTriangle inverse(n, 1, 1);
  invertLowerTriangle(lf, inverse);
  const std::vector<double>& inv = k.get("inverse_lower");
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(inverse(1 + i, 1 + j), inv[static_cast<std::size_t>(i * n + j)], 1e-6) << i << "," << j;

  float det = 0.0f;
  LowerTriangle work(n, 0, 0);
  ASSERT_TRUE(choleskyDeterminantOfBlock(big, 2, 2 + n, work, det));
  EXPECT_NEAR(det, k.get("determinant")[0], 1e-5 * k.get("determinant")[0]) << "relative tolerance";
}

TEST(GrangerCholesky, NonPositiveAndNotANumberPivotsFail) {
  const float nan = std::nanf("");
  for (float pivot : {0.0f, -1.0f, nan}) {
    RangeMatrix s(2, 2, 0, 0, 0.0f);
    s(0, 0) = 4.0f;
    s(0, 1) = 1.0f;
    // A zero, negative or NaN second pivot must make both the factorisation and the determinant
    // fail.
    s(1, 1) = pivot;
    LowerTriangle l(2, 0, 0);
    EXPECT_FALSE(choleskyDecompose(s, 0, 2, l)) << pivot;
    float det = 123.0f;
    EXPECT_FALSE(choleskyDeterminant(s, l, det));
    EXPECT_EQ(det, 123.0f); // not written on failure
  }
}

TEST(GrangerVolumes, WrappingVolumeLeavesTheHostsValues) {
  std::vector<float> host = {-0.25f, 0.0f, 0.5f, -2.0f, 1.0f, 3.0f};
  {
    VolumeArray wrapped(1, 2, 3, host.data());
    EXPECT_FALSE(wrapped.ownsValues());
    // x is the fastest index, so (0, 1, 0) is host[1*3 + 0], which is host[3] = -2.
    EXPECT_EQ(wrapped(0, 1, 0), -2.0f); // V[z][y][x], x fastest
  }
  EXPECT_EQ(host[3], -2.0f);

  VolumeArray v(1, 2, 3, host.data());
  absVolume(v);
  EXPECT_EQ(host[0], 0.25f);
  EXPECT_EQ(host[1], 0.0f);
  // The absolute value of 0 must not turn it into -0.
  EXPECT_FALSE(std::signbit(host[1]));
  scaleVolume(v, 100.0f);
  EXPECT_EQ(host[2], 50.0f);

  VolumeArray w(1, 2, 3);
  w(0, 0, 2) = 10.0f;
  // Only (0, 0, 2) of w is nonzero, so host[2] goes from 50 to 40 while host[5] stays at 300.
  subtractVolume(v, w);
  EXPECT_EQ(host[2], 40.0f);
  EXPECT_EQ(host[5], 300.0f);

  VolumeArray owned(v); // a copy owns its values
  EXPECT_TRUE(owned.ownsValues());
  owned(0, 0, 0) = -1.0f;
  // Writing to the copy leaves host[0] at 25, so the copy has its own storage.
  EXPECT_EQ(host[0], 25.0f);
}

TEST(GrangerVolumes, TripleIsOverTheGrid) {
  // The arguments are columns, rows and planes in that order, so each of the three volumes holds 4
  // * 3 * 2 = 24 values.
  VolumeTriple triple(4, 3, 2);
  for (const VolumeArray* v : {&triple.ref2Vox, &triple.vox2Ref, &triple.inst}) {
    EXPECT_EQ(v->planes(), 2);
    EXPECT_EQ(v->rows(), 3);
    EXPECT_EQ(v->columns(), 4);
    EXPECT_EQ(v->valueCount(), 24u);
  }
}

} // namespace
} // namespace granger
