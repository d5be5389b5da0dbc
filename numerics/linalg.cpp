// The toolkit's decompositions on row-pointer matrices: the copies to and from Eigen, the
// non-convergence flags and the test seam. Eigen's own work is in linalg_svd_*.cpp and
// linalg_eigen.cpp.
#include "numerics/linalg.h"

#include <algorithm>
#include <new>

#include "numerics/linalg_detail.h"
#include "numerics/toolkit.h"

namespace numerics {

namespace {
// Shared by both precisions and both index bases; the two flags after it are reached only through
// the svdNotConverged specializations below.
bool forcedNonConvergence = false;
bool singleNotConverged = false;
bool doubleNotConverged = false;

using detail::Mat;

// Copies between a row-pointer matrix (rows from r0, columns from c0) and Eigen.
template <typename T> Mat<T> fromRows(const T* const* a, int m, int n, int base) {
  Mat<T> out(m, n);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j)
      out(i, j) = a[i + base][j + base];
  }
  return out;
}

template <typename T> void toRows(const Mat<T>& src, T** dst, int base) {
  for (Eigen::Index i = 0; i < src.rows(); ++i) {
    for (Eigen::Index j = 0; j < src.cols(); ++j)
      dst[i + base][j + base] = src(i, j);
  }
}

// base 1 shifts every index of a, w and v by one. n < 1 writes nothing and reports convergence; m
// < 0 counts as 0, which still writes zero singular values and the identity into v.
template <typename T> bool decomposeInto(T** a, int m, int n, T* w, T** v, int base) {
  if (m < 0)
    m = 0;
  if (n < 1)
    return true;
  try {
    detail::Decomposition<T> d = detail::decompose(fromRows<T>(a, m, n, base));
    // The m > 0 guard matters: with no rows, min(m, n) - 1 would be -1. Negating w and its column
    // of U together leaves U diag(w) V^T unchanged.
    if (forcedNonConvergence && m > 0) {
      d.converged = false;
      // For a wide matrix this is the last computed value: m = 2, n = 3 gives index 1, while w(2)
      // keeps its zero fill.
      const Eigen::Index last = std::min(m, n) - 1;
      d.w(last) = -d.w(last);
      d.u.col(last) = -d.u.col(last);
    }
    toRows<T>(d.u, a, base);
    for (int k = 0; k < n; ++k)
      w[k + base] = d.w(k);
    toRows<T>(d.v, v, base);
    // Also false for non-finite input, whose outputs are then all NaN.
    return d.converged;
  } catch (const std::bad_alloc&) {
    throw AllocationError("out of memory in the singular value decomposition");
  }
}

template <typename T> void svdDecomposeImpl(T** a, int m, int n, T* w, T** v) {
  svdNotConverged<T>() = false;
  // The flag reflects only the latest decomposition of this precision; the 0-based form below
  // returns its result instead and leaves the flag alone.
  svdNotConverged<T>() = !decomposeInto(a, m, n, w, v, 1);
}

template <typename T> bool symmetricEigenImpl(const T* const* a, int n, T* d, T** v) {
  if (n < 1)
    return true;
  try {
    Mat<T> s(n, n);
    for (int i = 0; i < n; ++i) {
      // Only the upper triangle is read; mirroring it means the solver sees a symmetric matrix
      // whatever a's lower triangle holds.
      for (int j = i; j < n; ++j)
        s(i, j) = s(j, i) = a[i + 1][j + 1];
    }
    if (!s.allFinite())
      return false;
    detail::Vec<T> values;
    Mat<T> vectors;
    if (!detail::selfAdjointEigen(s, values, vectors))
      return false;
    // Eigen sorts ascending; the toolkit hands them out largest first.
    for (int k = 0; k < n; ++k) {
      // With n = 3, k = 0 takes values(2), the largest, together with its eigenvector column.
      const int src = n - 1 - k;
      d[k + 1] = values(src);
      for (int i = 0; i < n; ++i)
        v[i + 1][k + 1] = vectors(i, src);
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw AllocationError("out of memory in the symmetric eigen-decomposition");
  }
}
} // namespace

template <> bool& svdNotConverged<float>() {
  return singleNotConverged;
}
template <> bool& svdNotConverged<double>() {
  return doubleNotConverged;
}

void forceSvdNonConvergenceForTesting(bool on) {
  forcedNonConvergence = on;
}

void svdDecompose(float** a, int m, int n, float* w, float** v) {
  svdDecomposeImpl(a, m, n, w, v);
}
void svdDecompose(double** a, int m, int n, double* w, double** v) {
  svdDecomposeImpl(a, m, n, w, v);
}

bool svdDecomposeZeroBased(float** a, int m, int n, float* w, float** v) {
  return decomposeInto(a, m, n, w, v, 0);
}

bool symmetricEigen(const float* const* a, int n, float* d, float** v) {
  return symmetricEigenImpl(a, n, d, v);
}
bool symmetricEigen(const double* const* a, int n, double* d, double** v) {
  return symmetricEigenImpl(a, n, d, v);
}

} // namespace numerics
