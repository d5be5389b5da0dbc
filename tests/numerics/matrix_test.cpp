// Dense matrix helpers, pseudo-inverse and 4 x 4 transforms against numpy references.
#include "numerics/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "numerics/linalg.h"
#include "numerics/toolkit.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using testsupport::isNear;
using testsupport::mixed;
using testsupport::relative;

using numerics::RangeMatrix;
using FixtureCase = testsupport::Case;

// Builds a rows x cols matrix indexed from 0 out of a row-major fixture list. Entry (i, j) is
// values[i * cols + j], so for a 2 x 3 matrix the entry (1, 2) is values[5]. A list that is too
// short throws from at().
template <typename T> RangeMatrix<T> matrixOf(const std::vector<double>& values, int rows, int cols) {
  RangeMatrix<T> m(0, rows - 1, 0, cols - 1);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j)
      m[i][j] = static_cast<T>(values.at(static_cast<std::size_t>(i * cols + j)));
  }
  return m;
}

// Compares every entry of got against the same row-major layout. A mismatch reports both the
// position and the quantity named by what.
template <typename M>
void expectMatrixNear(const M& got, const std::vector<double>& want, int rows, int cols, double tol,
                      const std::string& what) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      EXPECT_TRUE(isNear(got[i][j], want.at(static_cast<std::size_t>(i * cols + j)), mixed(tol)))
          << what << " at (" << i << ", " << j << ")";
    }
  }
}

// Keeps only the cases whose first two header words are the kind and the precision. The
// expectation makes an absent or misnamed fixture group fail instead of passing with no cases.
std::vector<FixtureCase> casesOf(const char* kind, const char* precision) {
  std::vector<FixtureCase> selected;
  for (const FixtureCase& c : testsupport::CaseFile("matrix.txt").cases()) {
    if (c.header.size() >= 2 && c.header[0] == kind && c.header[1] == precision)
      selected.push_back(c);
  }
  EXPECT_FALSE(selected.empty()) << kind << " " << precision;
  return selected;
}

// Header words 2, 3 and 4 give n, k and m, so a is n x k, b is k x m and x has k entries. Both a b
// (n x m) and a x (n entries) are checked against numpy. The transpose is checked with exact
// equality because transposing only moves values.
template <typename T> void checkProducts(const char* precision, double tol) {
  for (const FixtureCase& c : casesOf("product", precision)) {
    SCOPED_TRACE(c.name());
    const int n = c.integer(2), k = c.integer(3), m = c.integer(4);
    const RangeMatrix<T> a = matrixOf<T>(c.at("a"), n, k);
    const RangeMatrix<T> b = matrixOf<T>(c.at("b"), k, m);
    std::vector<T> x(c.at("x").begin(), c.at("x").end());
    RangeMatrix<T> ab(0, n - 1, 0, m - 1);
    numerics::multiplyMatrices(a.get(), b.get(), ab.get(), n, k, m);
    expectMatrixNear(ab, c.at("ab"), n, m, tol, "a b");
    std::vector<T> y(static_cast<std::size_t>(n));
    numerics::multiplyMatrixVector(a.get(), x.data(), y.data(), n, k);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(isNear(y[i], c.at("ax")[i], mixed(tol))) << "a x at " << i;
    RangeMatrix<T> t(0, k - 1, 0, n - 1);
    numerics::transposeMatrix(a.get(), t.get(), n, k);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < k; ++j)
        EXPECT_EQ(t[j][i], a[i][j]);
    }
  }
}

// Tolerances follow the element type: 1e-14 for double here, 1e-5 for float below.
TEST(MatrixProducts, DoubleProductsMatchNumpy) {
  checkProducts<double>("double", 1e-14);
}

TEST(MatrixProducts, FloatProductsMatchNumpy) {
  checkProducts<float>("float", 1e-5);
}

// Reuses the float product cases for routines that exist only in float: the widened product, a a^T
// computed two ways, a x by a second routine, and one dot product.
TEST(MatrixProducts, FloatOnlyRoutinesMatchNumpy) {
  for (const FixtureCase& c : casesOf("product", "float")) {
    SCOPED_TRACE(c.name());
    const int n = c.integer(2), k = c.integer(3), m = c.integer(4);
    const RangeMatrix<float> a = matrixOf<float>(c.at("a"), n, k);
    const RangeMatrix<float> b = matrixOf<float>(c.at("b"), k, m);
    RangeMatrix<double> wide(0, n - 1, 0, m - 1);
    numerics::multiplyFloatMatricesToDouble(a.get(), b.get(), wide.get(), n, k, m);
    // Products of floats are exact in double: only the summation rounds.
    expectMatrixNear(wide, c.at("ab"), n, m, 1e-14, "widened a b");
    RangeMatrix<float> aat(0, n - 1, 0, n - 1);
    // a a^T is n x n. Besides matching numpy it must be exactly symmetric, which the equality
    // check below demands.
    numerics::multiplyByTranspose(a.get(), aat.get(), n, k);
    expectMatrixNear(aat, c.at("aat"), n, n, 1e-5, "a a^T");
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j)
        EXPECT_EQ(aat[i][j], aat[j][i]) << "not exactly symmetric";
    }
    RangeMatrix<float> own(0, n - 1, 0, n - 1);
    // Called with a null second matrix and 0 as the fifth argument, it must still reproduce the
    // fixture's a a^T.
    numerics::matrixTimesOwnTranspose(a.get(), nullptr, own.get(), n, 0, k);
    expectMatrixNear(own, c.at("aat"), n, n, 1e-5, "matrixTimesOwnTranspose");
    std::vector<float> x(c.at("x").begin(), c.at("x").end());
    std::vector<float> y(static_cast<std::size_t>(n));
    numerics::matrixTimesVector(a.get(), x.data(), y.data(), n, k);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(isNear(y[i], c.at("ax")[i], mixed(1e-5)));
    // Row 0 of a dotted with x is the first entry of a x.
    EXPECT_TRUE(isNear(numerics::dotProduct(a[0], x.data(), k), c.at("ax")[0], mixed(1e-5)));
  }
}

// With inner dimension 0 each output is an empty sum, so out entries preset to 7 and y entries
// preset to 5 must become 0. With 0 rows nothing may be written, so y[0] keeps 5. A zero-length
// dot product on null pointers must return 0.
TEST(MatrixProducts, EmptyInnerDimensionWritesZerosAndEmptyRowsWriteNothing) {
  RangeMatrix<double> a(0, 1, 0, 1), b(0, 1, 0, 1), out(0, 1, 0, 1);
  out[0][0] = out[1][1] = 7.0;
  numerics::multiplyMatrices(a.get(), b.get(), out.get(), 2, 0, 2);
  EXPECT_EQ(out[0][0], 0.0);
  EXPECT_EQ(out[1][1], 0.0);
  double x[2] = {1.0, 1.0};
  double y[2] = {5.0, 5.0};
  numerics::multiplyMatrixVector(a.get(), x, y, 2, 0);
  EXPECT_EQ(y[0], 0.0);
  EXPECT_EQ(y[1], 0.0);
  y[0] = 5.0;
  numerics::multiplyMatrixVector(a.get(), x, y, 0, 2);
  EXPECT_EQ(y[0], 5.0);
  EXPECT_EQ(numerics::dotProduct(nullptr, nullptr, 0), 0.0f);
}

TEST(MatrixLayout, CopiesBetweenZeroAndOneBasedLayouts) {
  struct Row {
    int mode;
    int srcBase;
    int dstBase;
    bool copies;
  };
  // Each row gives a mode, the bases at which source and destination are read, and whether a copy
  // happens. For mode 2, dst[1][1] must equal src[0][0] = 0 and dst[3][4] must equal src[2][3] =
  // 23. Modes 4 and -1 must leave every -1 in place.
  const Row table[] = {{0, 0, 0, true}, {1, 1, 1, true},  {2, 0, 1, true},
                       {3, 1, 0, true}, {4, 0, 0, false}, {-1, 0, 0, false}};
  for (const Row& row : table) {
    SCOPED_TRACE(row.mode);
    // The matrices are 4 x 5, so a 3 x 4 block fits at either base. dst starts at -1 to show which
    // entries were written.
    RangeMatrix<float> src(0, 3, 0, 4), dst(0, 3, 0, 4);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 5; ++j) {
        src[i][j] = static_cast<float>(10 * i + j);
        dst[i][j] = -1.0f;
      }
    }
    numerics::copyMatrixLayout(src.get(), dst.get(), 3, 4, row.mode);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 4; ++j) {
        const float want = row.copies ? src[i + row.srcBase][j + row.srcBase] : -1.0f;
        EXPECT_EQ(dst[i + row.dstBase][j + row.dstBase], want);
      }
    }
  }
}

TEST(MatrixLayout, ScalesRowsInPlace) {
  RangeMatrix<double> a(0, 1, 0, 2);
  for (int j = 0; j < 3; ++j)
    a[0][j] = a[1][j] = j + 1.0;
  const double w[2] = {2.0, -0.5};
  // Row i is multiplied by w[i]. Row 0 holds 1, 2, 3, so a[0][2] becomes 3 * 2 = 6, and a[1][1]
  // becomes 2 * -0.5 = -1.
  numerics::scaleMatrixRows(w, a.get(), 2, 3);
  EXPECT_EQ(a[0][2], 6.0);
  EXPECT_EQ(a[1][1], -1.0);
}

template <typename T> void checkPseudoInverses(const char* precision, double tol) {
  for (const FixtureCase& c : casesOf("pinv", precision)) {
    SCOPED_TRACE(c.name());
    const int n = c.integer(2);
    const RangeMatrix<T> a = matrixOf<T>(c.at("a"), n, n);
    RangeMatrix<T> out(0, n - 1, 0, n - 1);
    EXPECT_TRUE(numerics::pseudoInverse(a.get(), out.get(), n));
    EXPECT_FALSE(numerics::svdNotConverged<T>());
    // The tolerance passed is tol * scale, where scale is the largest absolute expected entry but
    // at least 1. With entries up to 50, a double case is checked at 5e-10.
    double scale = 1.0;
    for (double v : c.at("pinv"))
      scale = std::fmax(scale, std::fabs(v));
    expectMatrixNear(out, c.at("pinv"), n, n, tol * scale, "pinv");
    // A tolerance of 0 here checks that pseudoInverse left its input as it was.
    expectMatrixNear(a, c.at("a"), n, n, 0.0, "input changed");
  }
}

TEST(PseudoInverse, DoubleMatchesNumpyAwayFromCutoff) {
  checkPseudoInverses<double>("double", 1e-11);
}

TEST(PseudoInverse, FloatMatchesNumpyAwayFromCutoff) {
  checkPseudoInverses<float>("float", 2e-4);
}

template <typename T> void checkCutoff(const char* precision) {
  for (const FixtureCase& c : casesOf("cutoff", precision)) {
    SCOPED_TRACE(c.name());
    const int n = c.integer(2);
    // Only the diagonal is set, so the test relies on a new RangeMatrix starting zero-filled. Each
    // out[i][i] must equal the fixture's inverse entry for that diagonal value, and every
    // off-diagonal entry must be 0.
    RangeMatrix<T> a(0, n - 1, 0, n - 1), out(0, n - 1, 0, n - 1);
    for (int i = 0; i < n; ++i)
      a[i][i] = static_cast<T>(c.at("diag")[i]);
    numerics::pseudoInverse(a.get(), out.get(), n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const T want = i == j ? static_cast<T>(c.at("inverse")[i]) : T(0);
        // Exact: the diagonal decomposes without rounding, so only the rule decides.
        EXPECT_EQ(out[i][j], want) << "(" << i << ", " << j << ") diagonal " << c.at("diag")[i];
      }
    }
  }
}

TEST(PseudoInverse, DoubleCutoffKeepsThresholdAndDropsBelowIt) {
  checkCutoff<double>("double");
}

TEST(PseudoInverse, FloatCutoffKeepsThresholdAndDropsBelowIt) {
  checkCutoff<float>("float");
}

// Sizes 1, 3 and 20 are run in both precisions. out[0][0] is preset to 9, so an all-zero result
// shows that the routine wrote the whole output.
TEST(PseudoInverse, AllZeroMatrixGivesAllZero) {
  for (int n : {1, 3, 20}) {
    RangeMatrix<float> a(0, n - 1, 0, n - 1), out(0, n - 1, 0, n - 1);
    RangeMatrix<double> ad(0, n - 1, 0, n - 1), outd(0, n - 1, 0, n - 1);
    out[0][0] = 9.0f;
    outd[0][0] = 9.0;
    EXPECT_TRUE(numerics::pseudoInverse(a.get(), out.get(), n));
    EXPECT_TRUE(numerics::pseudoInverse(ad.get(), outd.get(), n));
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(out[i][j], 0.0f);
        EXPECT_EQ(outd[i][j], 0.0);
      }
    }
  }
}

// A single NaN off the diagonal must not make the call fail. At both sizes it returns true, raises
// the non-convergence flag and leaves NaN in the result.
TEST(PseudoInverse, NonFiniteInputGivesNaNAndSetsTheFlag) {
  for (int n : {2, 20}) {
    RangeMatrix<double> a(0, n - 1, 0, n - 1), out(0, n - 1, 0, n - 1);
    for (int i = 0; i < n; ++i)
      a[i][i] = 1.0;
    a[0][1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(numerics::pseudoInverse(a.get(), out.get(), n));
    EXPECT_TRUE(numerics::svdNotConverged<double>());
    EXPECT_TRUE(std::isnan(out[1][1])) << n;
  }
}

// With the decomposition forced to stop unconverged, its last singular value comes out
// negative; the pseudo-inverse must use |w| with U and V as they stand.
template <typename T> void checkUnconverged() {
  const int n = 3;
  const double values[9] = {4, 1, 0.5, 1, 3, 0.25, 0.5, 0.25, 2};
  RangeMatrix<T> a(0, n - 1, 0, n - 1), out(0, n - 1, 0, n - 1);
  // u and v are indexed 1..n, so u receives a shifted copy of a: a[i/3][i%3] and u[i/3+1][i%3+1]
  // get the same value.
  RangeMatrix<T> u(1, n, 1, n), v(1, n, 1, n);
  numerics::RangeVector<T> w(1, n);
  for (int i = 0; i < 9; ++i)
    a[i / 3][i % 3] = u[i / 3 + 1][i % 3 + 1] = static_cast<T>(values[i]);
  // The switch is global, so it is cleared again after the forced calls. If it were left on, later
  // tests would see unconverged decompositions.
  numerics::forceSvdNonConvergenceForTesting(true);
  numerics::svdDecompose(u.get(), n, n, w.get(), v.get());
  EXPECT_TRUE(numerics::svdNotConverged<T>());
  EXPECT_LT(w[n], T(0));
  // The switch is still forced here, so this pseudoInverse also runs unconverged and keeps the
  // flag set.
  numerics::pseudoInverse(a.get(), out.get(), n);
  EXPECT_TRUE(numerics::svdNotConverged<T>());
  numerics::forceSvdNonConvergenceForTesting(false);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Each expected entry is the sum over k of v[i][k] * u[j][k] / |w[k]|, that is V diag(1/|w|)
      // U^T built from the unconverged factors and accumulated in double.
      double want = 0.0;
      for (int k = 1; k <= n; ++k)
        want += double(v[i + 1][k]) * double(u[j + 1][k]) / std::fabs(double(w[k]));
      // sizeof(T) == 4 selects the float tolerance.
      EXPECT_TRUE(isNear(out[i][j], want, mixed(sizeof(T) == 4 ? 1e-5 : 1e-12))) << i << "," << j;
    }
  }
  // A converged decomposition clears the flag again.
  numerics::pseudoInverse(a.get(), out.get(), n);
  EXPECT_FALSE(numerics::svdNotConverged<T>());
}

TEST(PseudoInverse, UnconvergedDecompositionUsesAbsoluteSingularValuesDouble) {
  checkUnconverged<double>();
}

TEST(PseudoInverse, UnconvergedDecompositionUsesAbsoluteSingularValuesFloat) {
  checkUnconverged<float>();
}

// Inverts a 3 x 3 symmetric matrix and checks that A times the result is the identity.
TEST(RowMatrix, InvertMatrixBySvdInvertsAndReportsFailure) {
  const float values[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
  float** a = numerics::allocateRowMatrix(3, 3);
  float** out = numerics::allocateRowMatrix(3, 3);
  for (int i = 0; i < 9; ++i)
    a[i / 3][i % 3] = values[i];
  ASSERT_TRUE(numerics::invertMatrixBySvd(a, out, 3));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k)
        sum += values[3 * i + k] * out[k][j];
      EXPECT_TRUE(isNear(sum, i == j ? 1.0 : 0.0, mixed(1e-5))) << "A A^-1 at " << i << "," << j;
    }
  }
  // a is refilled before the second call, so that call sees the original values whatever the first
  // call left in a.
  for (int i = 0; i < 9; ++i)
    a[i / 3][i % 3] = values[i];
  // The sentinel 42 shows that a failed inversion leaves out unwritten.
  out[1][1] = 42.0f;
  numerics::forceSvdNonConvergenceForTesting(true);
  EXPECT_FALSE(numerics::invertMatrixBySvd(a, out, 3));
  numerics::forceSvdNonConvergenceForTesting(false);
  EXPECT_EQ(out[1][1], 42.0f);
  numerics::freeRowMatrix(a, 3, 3);
  numerics::freeRowMatrix(out, 3, 3);
  // A negative row count must throw AllocationError.
  EXPECT_THROW(numerics::allocateRowMatrix(-1, 3), numerics::AllocationError);
}

TEST(Transform4, InvertsTranslationScalingAndRigidMotion) {
  float m[16], inv[16], product[16];
  // Matrices are 16 floats, row-major, with the translation in entries 3, 7 and 11. Inverting a
  // pure translation negates those entries and keeps 1 in entry 15.
  numerics::setIdentity4(m);
  m[3] = 1.0f;
  m[7] = 2.0f;
  m[11] = 3.0f;
  numerics::invertAffineTransform(m, inv);
  EXPECT_FLOAT_EQ(inv[3], -1.0f);
  EXPECT_FLOAT_EQ(inv[7], -2.0f);
  EXPECT_FLOAT_EQ(inv[11], -3.0f);
  EXPECT_EQ(inv[15], 1.0f);

  // A rotation about z by 30 degrees, then a shift.
  const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
  const float rigid[16] = {c, -s, 0, 4, s, c, 0, -2, 0, 0, 1, 0.5f, 0, 0, 0, 1};
  float scaled[16];
  numerics::setScaling4(scaled, 2.0f, 4.0f, 0.5f);
  // Adds a shift of 1 along x to the scaling, so the affine inverse has to handle both scale and
  // shift.
  scaled[3] = 1.0f;
  const float* cases[] = {rigid, scaled};
  for (const float* t : cases) {
    numerics::invertAffineTransform(t, inv);
    numerics::multiplyMatrices4(t, inv, product);
    for (int i = 0; i < 16; ++i)
      EXPECT_TRUE(isNear(product[i], i % 5 == 0 ? 1.0 : 0.0, mixed(1e-6))) << i;
    // invertMatrix4 is checked as a left inverse with a looser 1e-5, while invertAffineTransform
    // is checked as a right inverse.
    numerics::invertMatrix4(t, inv);
    numerics::multiplyMatrices4(inv, t, product);
    for (int i = 0; i < 16; ++i)
      EXPECT_TRUE(isNear(product[i], i % 5 == 0 ? 1.0 : 0.0, mixed(1e-5))) << i;
  }
  // The rigid inverse is checked only on the rotation-plus-shift matrix.
  numerics::invertRigidTransform(rigid, inv);
  numerics::multiplyMatrices4(rigid, inv, product);
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(isNear(product[i], i % 5 == 0 ? 1.0 : 0.0, mixed(1e-6))) << i;

  float x[4] = {1, 2, 3, 1}, y[4];
  // y = scaled x, so y[0] = 2 * 1 + 1 * 1 = 3, y[1] = 4 * 2 = 8 and y[2] = 0.5 * 3 = 1.5.
  numerics::multiplyMatrixVector4(scaled, x, y);
  EXPECT_EQ(y[0], 3.0f);
  EXPECT_EQ(y[1], 8.0f);
  EXPECT_EQ(y[2], 1.5f);
  numerics::transposeMatrix4(rigid, product);
  numerics::copyMatrix4(product, inv);
  // Entry 12 of the transpose is entry 3 of rigid, the x shift 4, and copyMatrix4 must carry it
  // over.
  EXPECT_EQ(inv[12], 4.0f);

  // With the decomposition forced not to converge, invertMatrix4 is expected to leave NaN in its
  // output, checked at entry 0.
  numerics::forceSvdNonConvergenceForTesting(true);
  numerics::invertMatrix4(rigid, inv);
  numerics::forceSvdNonConvergenceForTesting(false);
  EXPECT_TRUE(std::isnan(inv[0]));
}

// The cases fit one rule: return the first argument when it is less than or equal to the second,
// otherwise the second. A NaN makes the comparison false, so fmin(nan, 1) is 1 but fmin(1, nan) is
// NaN. fmin(0.0, -0.0) returns +0.0 because 0.0 <= -0.0 holds.
TEST(Fmin, ReturnsFirstUnlessSecondIsSmallerOrUndefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(numerics::fmin(2, 1), 1);
  EXPECT_EQ(numerics::fmin(1, 2), 1);
  EXPECT_EQ(numerics::fmin(1, 1), 1);
  EXPECT_EQ(numerics::fmin(nan, 1), 1);
  EXPECT_TRUE(std::isnan(numerics::fmin(1, nan)));
  EXPECT_FALSE(std::signbit(numerics::fmin(0.0, -0.0)));
}

} // namespace
