// Index-range arrays, allocation failure, decompositions, sorts, ranks and moments.
#include "numerics/toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numerics/linalg.h"
#include "numerics/matrix.h"
#include "numerics/sort.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

// Let a refused huge allocation come back as null under AddressSanitizer, as it does in a
// plain build, so the failure path is the one under test rather than the sanitizer's abort.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

using testsupport::isNear;
using testsupport::mixed;

TEST(RangeArrays, IndexOverCallerChosenRanges) {
  struct Range {
    long lo, hi;
  };
  for (const Range r : {Range{1, 5}, Range{0, 0}, Range{-3, 4}, Range{7, 9}, Range{1, 0}}) {
    SCOPED_TRACE(::testing::Message() << r.lo << ".." << r.hi);
    // Indexable from lo to hi inclusive and zero-filled. {1, 0} is an empty range, which must
    // still allocate and free.
    double* v = numerics::allocateVector<double>(r.lo, r.hi);
    for (long i = r.lo; i <= r.hi; ++i)
      EXPECT_EQ(v[i], 0.0);
    for (long i = r.lo; i <= r.hi; ++i)
      v[i] = static_cast<double>(i);
    numerics::freeVector(v, r.lo, r.hi);

    // Columns -1 to 2 give 4 floats per row.
    float** m = numerics::allocateMatrix<float>(r.lo, r.hi, -1, 2);
    for (long i = r.lo; i <= r.hi; ++i) {
      for (long j = -1; j <= 2; ++j)
        m[i][j] = static_cast<float>(10 * i + j);
    }
    // Rows lie in one block: the next row starts one stride on.
    if (r.hi > r.lo) {
      EXPECT_EQ(m[r.lo + 1] - m[r.lo], 4);
    }
    for (long i = r.lo; i <= r.hi; ++i)
      EXPECT_EQ(m[i][2], static_cast<float>(10 * i + 2));
    numerics::freeMatrix(m, r.lo, r.hi, -1, 2);

    // Indexable as t[lo..hi][1..3][0..1].
    int*** t = numerics::allocateArray3<int>(r.lo, r.hi, 1, 3, 0, 1);
    for (long i = r.lo; i <= r.hi; ++i) {
      for (long j = 1; j <= 3; ++j)
        t[i][j][0] = t[i][j][1] = static_cast<int>(i * j);
    }
    for (long i = r.lo; i <= r.hi; ++i)
      EXPECT_EQ(t[i][3][1], static_cast<int>(3 * i));
    numerics::freeArray3(t, r.lo, r.hi, 1, 3, 0, 1);
  }
  // Indexing the owning wrapper and indexing its get() pointer reach the same storage.
  numerics::RangeMatrix<double> owned(1, 3, 1, 3);
  owned[3][3] = 1.5;
  EXPECT_EQ(owned.get()[3][3], 1.5);
  // Freeing null must be accepted.
  numerics::freeVector<double>(nullptr, 1, 3);
}

TEST(RangeArrays, AllocationFailureThrowsTheProjectExceptionAndTheProcessGoesOn) {
  // Far beyond any machine, but within the address range, so the allocator itself refuses.
  const long huge = 1L << 44;
  EXPECT_THROW(numerics::allocateVector<double>(1, huge), numerics::AllocationError);
  // huge x huge elements overflow any size computation, which must still end in the exception.
  EXPECT_THROW(numerics::allocateMatrix<double>(1, huge, 1, huge), numerics::AllocationError);
  EXPECT_THROW(numerics::allocateArray3<float>(1, 1 << 20, 1, 1 << 20, 1, 1 << 20),
               numerics::AllocationError);
  // hi below lo - 1 gives a negative size of -6.
  EXPECT_THROW(numerics::RangeVector<float>(1, -5), numerics::AllocationError) << "negative size";
  EXPECT_THROW(numerics::allocateRowMatrix(-1, 4), numerics::AllocationError);
  // Inside a routine: the pseudo-inverse allocates its work arrays before reading its input.
  const int n = 1 << 23;
  EXPECT_THROW(numerics::pseudoInverse(static_cast<const double* const*>(nullptr), nullptr, n),
               numerics::AllocationError);
  // Still working afterwards.
  numerics::RangeVector<double> fine(1, 100);
  fine[100] = 1.0;
  EXPECT_EQ(fine[100], 1.0);
}

TEST(Decompositions, SvdReconstructsTallWideAndLargeMatrices) {
  struct Shape {
    int m, n;
  };
  for (const Shape s : {Shape{4, 3}, Shape{3, 5}, Shape{30, 20}, Shape{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << s.m << " x " << s.n);
    // u starts as a copy of a and is overwritten with U, so a keeps the original for the
    // reconstruction.
    numerics::RangeMatrix<double> a(1, s.m, 1, s.n), u(1, s.m, 1, s.n), v(1, s.n, 1, s.n);
    numerics::RangeVector<double> w(1, s.n);
    for (int i = 1; i <= s.m; ++i) {
      for (int j = 1; j <= s.n; ++j)
        a[i][j] = u[i][j] = std::sin(1.7 * i + 0.3 * j * j) + (i == j ? 2.0 : 0.0);
    }
    numerics::svdDecompose(u.get(), s.m, s.n, w.get(), v.get());
    // The convergence flag is kept per element type and read after the call.
    EXPECT_FALSE(numerics::svdNotConverged<double>());
    // Singular values come out in descending order.
    for (int k = 2; k <= s.n; ++k)
      EXPECT_GE(w[k - 1], w[k]);
    for (int i = 1; i <= s.m; ++i) {
      for (int j = 1; j <= s.n; ++j) {
        double sum = 0.0;
        for (int k = 1; k <= s.n; ++k)
          sum += u[i][k] * w[k] * v[j][k];
        EXPECT_TRUE(isNear(sum, a[i][j], mixed(1e-12))) << i << "," << j;
      }
    }
  }
}

TEST(Decompositions, NonFiniteInputSetsTheFlagAndGivesNaN) {
  numerics::RangeMatrix<float> u(1, 2, 1, 2), v(1, 2, 1, 2);
  numerics::RangeVector<float> w(1, 2);
  u[1][1] = std::numeric_limits<float>::infinity();
  numerics::svdDecompose(u.get(), 2, 2, w.get(), v.get());
  // An infinite entry must raise the float flag and give NaN singular values.
  EXPECT_TRUE(numerics::svdNotConverged<float>());
  EXPECT_TRUE(std::isnan(w[1]));
}

TEST(Decompositions, SymmetricEigenIsDescendingAndReadsTheUpperTriangle) {
  const int n = 3;
  numerics::RangeMatrix<double> a(1, n, 1, n), v(1, n, 1, n);
  numerics::RangeVector<double> d(1, n);
  const double upper[3][3] = {{2, -1, 0}, {0, 2, -1}, {0, 0, 2}};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      a[i + 1][j + 1] = upper[i][j];
  }
  // Only the upper triangle is read, so 100 below the diagonal must not change the result.
  a[3][1] = 100.0; // below the diagonal: ignored
  ASSERT_TRUE(numerics::symmetricEigen(a.get(), n, d.get(), v.get()));
  // Eigenvalues of the tridiagonal (2, -1) matrix: 2 + sqrt(2), 2, 2 - sqrt(2).
  EXPECT_TRUE(isNear(d[1], 2.0 + std::sqrt(2.0), mixed(1e-14)));
  EXPECT_TRUE(isNear(d[2], 2.0, mixed(1e-14)));
  EXPECT_TRUE(isNear(d[3], 2.0 - std::sqrt(2.0), mixed(1e-14)));
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i <= n; ++i) {
      double av = 0.0;
      for (int j = 1; j <= n; ++j)
        av += (j >= i ? a[i][j] : a[j][i]) * v[j][k];
      EXPECT_TRUE(isNear(av, d[k] * v[i][k], mixed(1e-13)));
    }
  }
  a[2][2] = std::nan("");
  // A NaN entry makes the call report failure.
  EXPECT_FALSE(numerics::symmetricEigen(a.get(), n, d.get(), v.get()));
}

TEST(SortsAndRanks, SortRankAndMoments) {
  float x[] = {0, 3, -1, 2, 2, 7, std::nanf("")};
  // Arrays are 1-based: x[1..6] is sorted, the NaN ends last, and x[0] is not touched.
  numerics::sortAscending(x, 6);
  const float sorted[] = {-1, 2, 2, 3, 7};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(x[i + 1], sorted[i]);
  EXPECT_TRUE(std::isnan(x[6]));
  double h[] = {0, 5, 1, 4, 1, 3};
  // h[1..5] = 5, 1, 4, 1, 3 sorted.
  numerics::heapSort(h, 5);
  EXPECT_EQ(h[1], 1.0);
  EXPECT_EQ(h[5], 5.0);

  float a[] = {0, 3, 1, 2, 1}, b[] = {0, 30, 10, 20, 11};
  // a[1..4] = 3, 1, 2, 1 is sorted with b carried along: the tied 1s keep b = 10 then 11.
  numerics::sortByFirst(a, b, 4);
  EXPECT_EQ(b[1], 10.0f);
  EXPECT_EQ(b[2], 11.0f);
  EXPECT_EQ(b[4], 30.0f);
  // a = 1, 1, 2, 3: ranks 1.5, 1.5, 3, 4; one tie of two: 2^3 - 2 = 6.
  EXPECT_EQ(numerics::rankWithTies(a, 4), 6.0f);
  EXPECT_EQ(a[1], 1.5f);
  EXPECT_EQ(a[2], 1.5f);
  EXPECT_EQ(a[4], 4.0f);

  const double values[] = {0, 1e8 + 1, 1e8 + 2, 1e8 + 3, 1e8 + 4};
  double mean = 0, var = 0;
  // A large offset with deviations of ±0.5 and ±1.5: the squares sum to 5, and dividing by n - 1 =
  // 3 gives 5/3.
  numerics::meanVariance(values, 4, &mean, &var);
  EXPECT_EQ(mean, 1e8 + 2.5);
  EXPECT_TRUE(isNear(var, 5.0 / 3.0, mixed(1e-12)));
  // A single value has zero variance.
  numerics::meanVariance(values, 1, &mean, &var);
  EXPECT_EQ(var, 0.0);
  // An empty range gives a mean of 0.
  numerics::meanVariance(values, 0, &mean, &var);
  EXPECT_EQ(mean, 0.0);
}

} // namespace
