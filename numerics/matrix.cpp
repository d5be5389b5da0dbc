// Dense matrix helpers, the pseudo-inverse by singular value decomposition, 4 x 4 transforms.
#include "numerics/matrix.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "numerics/linalg.h"
#include "numerics/toolkit.h"

namespace numerics {
namespace {

template <typename T> void transposeImpl(const T* const* a, T** t, int rows, int cols) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j)
      t[j][i] = a[i][j];
  }
}

// Loops i, l, j so the inner loop runs along rows; each out[i][j] still sums over l in order.
template <typename Out, typename In>
void multiplyImpl(const In* const* a, const In* const* b, Out** out, int n, int k, int m) {
  // Rows of out in blocks of four, so that a long b is read once per block rather than once per
  // row; every element still sums its products in order of l.
  for (int i0 = 0; i0 < n; i0 += 4) {
    // n = 10 gives the blocks 0..3, 4..7 and 8..9.
    const int i1 = std::min(n, i0 + 4);
    // Zeroing first is what makes out all zeros when k < 1.
    for (int i = i0; i < i1; ++i) {
      Out* row = out[i];
      for (int j = 0; j < m; ++j)
        row[j] = 0;
    }
    for (int l = 0; l < k; ++l) {
      const In* bl = b[l];
      for (int i = i0; i < i1; ++i) {
        // Converting a[i][l] and b[l][j] to Out before multiplying makes the float-to-double
        // product exact in double rather than rounded to float.
        const Out ail = static_cast<Out>(a[i][l]);
        Out* row = out[i];
        for (int j = 0; j < m; ++j)
          row[j] += ail * static_cast<Out>(bl[j]);
      }
    }
  }
}

// Rows first .. first + N - 1 of a x; each row's sum runs in order, N of them at once so that
// long rows do not wait on one sum's additions.
template <typename T, int N> void multiplyRowsByVector(const T* const* a, const T* x, T* y, int cols) {
  // Zero-initialised, so cols < 1 leaves y[0..N-1] at zero.
  T sums[N] = {};
  for (int j = 0; j < cols; ++j) {
    for (int r = 0; r < N; ++r)
      sums[r] += a[r][j] * x[j];
  }
  for (int r = 0; r < N; ++r)
    y[r] = sums[r];
}

template <typename T> void multiplyVectorImpl(const T* const* a, const T* x, T* y, int rows, int cols) {
  int i = 0;
  // rows = 10 runs two blocks of four over rows 0..7 and leaves 2 for the switch; rows < 1 skips
  // the loop and falls to the default.
  for (; i + 4 <= rows; i += 4)
    multiplyRowsByVector<T, 4>(a + i, x, y + i, cols);
  switch (rows - i) {
  case 3:
    return multiplyRowsByVector<T, 3>(a + i, x, y + i, cols);
  case 2:
    return multiplyRowsByVector<T, 2>(a + i, x, y + i, cols);
  case 1:
    return multiplyRowsByVector<T, 1>(a + i, x, y + i, cols);
  default:
    return;
  }
}

template <typename T> void copyLayoutImpl(const T* const* src, T** dst, int rows, int cols, int mode) {
  // Offsets of the source and destination indices per mode.
  static constexpr int kOffsets[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
  // The check comes before the table lookup, so an out-of-range mode never indexes past kOffsets.
  if (mode < 0 || mode > 3)
    return;
  const int so = kOffsets[mode][0];
  const int dof = kOffsets[mode][1];
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j)
      dst[i + dof][j + dof] = src[i + so][j + so];
  }
}

// w is 0-based with one factor per row.
template <typename T> void scaleRowsImpl(const T* w, T** a, int rows, int cols) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j)
      a[i][j] *= w[i];
  }
}

template <typename T> using RowMajor = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The toolkit's 1-based n x n matrix as an Eigen view: rows lie contiguously n + 1 apart.
template <typename T>
Eigen::Map<const RowMajor<T>, Eigen::Unaligned, Eigen::OuterStride<>> viewOneBased(T** m, int n) {
  // The map starts at element (1, 1) and steps n + 1 per row, skipping each row's unused element
  // 0; it copies nothing.
  return {m[1] + 1, n, n, Eigen::OuterStride<>(n + 1)};
}

// The reciprocal singular values with the cut-off applied. The threshold and reciprocals are
// formed in double and rounded to the working precision.
template <typename T> void invertSingularValues(T* w, int n) {
  // An unconverged decomposition may leave negative singular values (the test seam negates the
  // last one), so magnitudes are taken before the largest is sought.
  if (svdNotConverged<T>()) {
    for (int i = 1; i <= n; ++i)
      w[i] = std::fabs(w[i]);
  }
  // Starting from 0, an all-zero w gives threshold 0.
  T wmax = 0;
  for (int i = 1; i <= n; ++i) {
    if (w[i] > wmax)
      wmax = w[i];
  }
  const T threshold = static_cast<T>(1e-6 * static_cast<double>(wmax));
  for (int i = 1; i <= n; ++i) {
    // The == 0 test covers threshold 0, where w < threshold is false and 1/0 would give infinity.
    // w = {5, 3e-6, 0}: threshold 5e-6, giving {0.2, 0, 0}.
    w[i] = (w[i] < threshold || w[i] == 0) ? T(0) : static_cast<T>(1.0 / static_cast<double>(w[i]));
  }
}

template <typename T> bool pseudoInverseImpl(const T* const* a, T** out, int n) {
  // n < 1 writes nothing to out.
  if (n < 1)
    return true;
  RangeMatrix<T> u(1, n, 1, n);
  RangeMatrix<T> v(1, n, 1, n);
  RangeVector<T> w(1, n);
  // Mode 2 copies the 0-based a into the 1-based u, so the decomposition overwrites u and a stays
  // unchanged.
  copyMatrixLayout(a, u.get(), n, n, 2);
  // Must come right before invertSingularValues, which reads the svdNotConverged flag this call
  // sets or clears.
  svdDecompose(u.get(), n, n, w.get(), v.get());
  invertSingularValues(w.get(), n);
  try {
    const Eigen::Map<const Eigen::Matrix<T, Eigen::Dynamic, 1>> wv(w.get() + 1, n);
    // result(i, j) sums v[i][k] w'[k] u[j][k] over k; it is written back 0-based.
    const RowMajor<T> result =
        (viewOneBased(v.get(), n) * wv.asDiagonal()) * viewOneBased(u.get(), n).transpose();
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j)
        out[i][j] = result(i, j);
    }
  } catch (const std::bad_alloc&) {
    throw AllocationError("out of memory in the pseudo-inverse");
  }
  return true;
}

// Holds the row count given at allocation so the owner can free every row.
struct RowMatrixDeleter {
  int rows;
  void operator()(float** m) const { freeRowMatrix(m, rows, 0); }
};
using RowMatrixOwner = std::unique_ptr<float*, RowMatrixDeleter>;

// allocateRowMatrix throws rather than returning null, and the owner frees the rows on every exit,
// including invertMatrix4's early NaN return and a thrown AllocationError.
RowMatrixOwner ownedRowMatrix(int rows, int cols) {
  return RowMatrixOwner(allocateRowMatrix(rows, cols), RowMatrixDeleter{rows});
}

} // namespace

void transposeMatrix(const double* const* a, double** t, int rows, int cols) {
  transposeImpl(a, t, rows, cols);
}
void transposeMatrix(const float* const* a, float** t, int rows, int cols) {
  transposeImpl(a, t, rows, cols);
}

void multiplyMatrices(const double* const* a, const double* const* b, double** out, int n, int k, int m) {
  multiplyImpl<double, double>(a, b, out, n, k, m);
}
void multiplyMatrices(const float* const* a, const float* const* b, float** out, int n, int k, int m) {
  multiplyImpl<float, float>(a, b, out, n, k, m);
}
void multiplyFloatMatricesToDouble(const float* const* a, const float* const* b, double** out, int n, int k,
                                   int m) {
  multiplyImpl<double, float>(a, b, out, n, k, m);
}

void multiplyMatrixVector(const double* const* a, const double* x, double* y, int rows, int cols) {
  multiplyVectorImpl(a, x, y, rows, cols);
}
void multiplyMatrixVector(const float* const* a, const float* x, float* y, int rows, int cols) {
  multiplyVectorImpl(a, x, y, rows, cols);
}
void matrixTimesVector(const float* const* a, const float* x, float* y, int rows, int cols) {
  multiplyVectorImpl(a, x, y, rows, cols);
}

void copyMatrixLayout(const double* const* src, double** dst, int rows, int cols, int mode) {
  copyLayoutImpl(src, dst, rows, cols, mode);
}
void copyMatrixLayout(const float* const* src, float** dst, int rows, int cols, int mode) {
  copyLayoutImpl(src, dst, rows, cols, mode);
}

void scaleMatrixRows(const double* w, double** a, int rows, int cols) {
  scaleRowsImpl(w, a, rows, cols);
}
void scaleMatrixRows(const float* w, float** a, int rows, int cols) {
  scaleRowsImpl(w, a, rows, cols);
}

bool pseudoInverse(const double* const* a, double** out, int n) {
  return pseudoInverseImpl(a, out, n);
}
bool pseudoInverse(const float* const* a, float** out, int n) {
  return pseudoInverseImpl(a, out, n);
}

void multiplyByTranspose(const float* const* a, float** out, int n, int k) {
  // Only j <= i is summed, n (n + 1) / 2 sums in all (6 for n = 3); the second loop copies them
  // across, so out[j][i] equals out[i][j] bit for bit.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      float sum = 0;
      for (int l = 0; l < k; ++l)
        sum += a[i][l] * a[j][l];
      out[i][j] = sum;
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j)
      out[j][i] = out[i][j];
  }
}

void matrixTimesOwnTranspose(const float* const* a, const float* const* /*b*/, float** out, int n, int /*m*/,
                             int k) {
  // The parameters come as n, m, k, and k is the count forwarded as the columns of a.
  multiplyByTranspose(a, out, n, k);
}

float dotProduct(const float* a, const float* b, int n) {
  float sum = 0;
  for (int i = 0; i < n; ++i)
    sum += a[i] * b[i];
  return sum;
}

void setIdentity4(float* m) {
  setScaling4(m, 1.0f, 1.0f, 1.0f);
}

void setScaling4(float* m, float sx, float sy, float sz) {
  for (int i = 0; i < 16; ++i)
    m[i] = 0.0f;
  // Element (r, r) sits at 4r + r: indices 0, 5, 10, 15.
  m[0] = sx;
  m[5] = sy;
  m[10] = sz;
  m[15] = 1.0f;
}

void copyMatrix4(const float* src, float* dst) {
  for (int i = 0; i < 16; ++i)
    dst[i] = src[i];
}

void transposeMatrix4(const float* src, float* dst) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c)
      dst[4 * r + c] = src[4 * c + r];
  }
}

void multiplyMatrices4(const float* a, const float* b, float* out) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int l = 0; l < 4; ++l)
        sum += a[4 * r + l] * b[4 * l + c];
      out[4 * r + c] = sum;
    }
  }
}

void multiplyMatrixVector4(const float* m, const float* x, float* y) {
  for (int r = 0; r < 4; ++r) {
    float sum = 0.0f;
    for (int c = 0; c < 4; ++c)
      sum += m[4 * r + c] * x[c];
    y[r] = sum;
  }
}

// The inverse of x -> L x + t is y -> L^-1 y - L^-1 t: the pseudo-inverse of L fills the linear
// part and -(L^-1 t) the translation.
void invertAffineTransform(const float* m, float* out) {
  RangeMatrix<float> linear(0, 2, 0, 2);
  RangeMatrix<float> inverse(0, 2, 0, 2);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      linear[r][c] = m[4 * r + c];
  }
  const float t[3] = {m[3], m[7], m[11]};
  float u[3] = {0.0f, 0.0f, 0.0f};
  pseudoInverse(linear.get(), inverse.get(), 3);
  multiplyMatrixVector(inverse.get(), t, u, 3, 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      out[4 * r + c] = inverse[r][c];
    out[4 * r + 3] = -u[r];
  }
  // The bottom row is set here whatever m's bottom row holds.
  out[12] = out[13] = out[14] = 0.0f;
  out[15] = 1.0f;
}

void invertRigidTransform(const float* m, float* out) {
  float shift[16];
  setIdentity4(shift);
  // out = L^T times a shift by -t, which maps y to L^T (y - t), the inverse when L^T L = I.
  shift[3] = -m[3];
  shift[7] = -m[7];
  shift[11] = -m[11];
  float linear[16];
  copyMatrix4(m, linear);
  // Zeroing the translation leaves m's bottom row in linear; with 0, 0, 0, 1 there, the transpose
  // keeps that row and column as they are.
  linear[3] = linear[7] = linear[11] = 0.0f;
  float transposed[16];
  transposeMatrix4(linear, transposed);
  multiplyMatrices4(transposed, shift, out);
}

void invertMatrix4(const float* m, float* out) {
  RowMatrixOwner a = ownedRowMatrix(4, 4);
  RowMatrixOwner inverse = ownedRowMatrix(4, 4);
  // Element i goes to row i / 4, column i % 4: i = 6 lands at [1][2]. The copy shields m, since
  // invertMatrixBySvd overwrites its input.
  for (int i = 0; i < 16; ++i)
    a.get()[i / 4][i % 4] = m[i];
  if (!invertMatrixBySvd(a.get(), inverse.get(), 4)) {
    for (int i = 0; i < 16; ++i)
      out[i] = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  for (int i = 0; i < 16; ++i)
    out[i] = inverse.get()[i / 4][i % 4];
}

float** allocateRowMatrix(int rows, int cols) {
  if (rows < 0 || cols < 0)
    throw AllocationError("negative row matrix size");
  // calloc: zero pages are mapped lazily, and a refused size comes back as null.
  auto** m = static_cast<float**>(std::calloc(rows > 0 ? static_cast<std::size_t>(rows) : 1, sizeof(float*)));
  if (m == nullptr)
    throw AllocationError("row matrix allocation failure");
  for (int i = 0; i < rows; ++i) {
    m[i] = static_cast<float*>(std::calloc(cols > 0 ? static_cast<std::size_t>(cols) : 1, sizeof(float)));
    if (m[i] == nullptr) {
      // Frees only the i rows allocated so far and then the pointer array.
      freeRowMatrix(m, i, cols);
      throw AllocationError("row matrix allocation failure");
    }
  }
  return m;
}

void freeRowMatrix(float** m, int rows, int /*cols*/) {
  if (m == nullptr)
    return;
  for (int i = 0; i < rows; ++i)
    std::free(m[i]);
  std::free(m);
}

bool invertMatrixBySvd(float** a, float** out, int n) {
  if (n < 1)
    return true;
  // w and v are 0-based, as svdDecomposeZeroBased expects; a becomes U.
  RangeVector<float> w(0, n - 1);
  RowMatrixOwner v = ownedRowMatrix(n, n);
  // On non-convergence out is left unwritten, but a already holds the partial U.
  if (!svdDecomposeZeroBased(a, n, n, w.get(), v.get()))
    return false;
  float** vm = v.get();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      float sum = 0.0f;
      // out[i][j] sums v[i][k] u[j][k] / w[k], that is V diag(1/w) U^T; unlike pseudoInverse no
      // small value is cut off, only exact zeros are skipped.
      for (int k = 0; k < n; ++k) {
        if (w[k] != 0.0f)
          sum += vm[i][k] * a[j][k] / w[k];
      }
      out[i][j] = sum;
    }
  }
  return true;
}

double fmin(double x, double y) {
  // Unlike std::fmin, which returns the other argument when one is NaN, a NaN in either place
  // returns y.
  return y >= x ? x : y;
}

} // namespace numerics
