// Decomposition templates shared by the per-type units of linalg (kept apart so the heavy
// Eigen instantiations compile in parallel). Internal to numerics.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <algorithm>
#include <limits>
#include <new>

#include "numerics/linalg.h"
#include "numerics/toolkit.h"

namespace numerics {
namespace detail {

template <typename T> using Mat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
template <typename T> using Vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// Test seam shared by every decomposition unit (linalg.cpp owns it).
extern bool forcedNonConvergence;

// Below this size the one-sided Jacobi method is both faster and more accurate.
constexpr int kJacobiLimit = 16;

template <typename T> struct Decomposition {
  Mat<T> u; // m x n
  Vec<T> w; // n
  Mat<T> v; // n x n
  bool converged = true;
};

template <typename Solver, typename T> void takeResult(const Solver& svd, Decomposition<T>& d) {
  const Eigen::Index p = svd.singularValues().size();
  d.converged = svd.info() == Eigen::Success;
  if (svd.info() == Eigen::InvalidInput) {
    d.u.setConstant(std::numeric_limits<T>::quiet_NaN());
    d.w.setConstant(std::numeric_limits<T>::quiet_NaN());
    d.v.setConstant(std::numeric_limits<T>::quiet_NaN());
    return;
  }
  d.u.leftCols(p) = svd.matrixU().leftCols(p);
  d.w.head(p) = svd.singularValues();
  d.v = svd.matrixV();
}

template <typename T> Decomposition<T> decompose(const Mat<T>& a) {
  const Eigen::Index m = a.rows();
  const Eigen::Index n = a.cols();
  Decomposition<T> d;
  d.u = Mat<T>::Zero(m, n);
  d.w = Vec<T>::Zero(n);
  d.v = Mat<T>::Identity(n, n);
  if (m == 0 || n == 0)
    return d;
  // A wide matrix needs the full V: its extra columns span the null space (w = 0 there).
  const unsigned options = Eigen::ComputeThinU | (m >= n ? Eigen::ComputeThinV : Eigen::ComputeFullV);
  if (std::min(m, n) < kJacobiLimit) {
    takeResult(Eigen::JacobiSVD<Mat<T>>(a, options), d);
  } else {
    takeResult(Eigen::BDCSVD<Mat<T>>(a, options), d);
  }
  if (forcedNonConvergence) {
    d.converged = false;
    const Eigen::Index last = std::min(m, n) - 1;
    d.w(last) = -d.w(last);
    d.u.col(last) = -d.u.col(last);
  }
  return d;
}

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

template <typename T> bool decomposeInto(T** a, int m, int n, T* w, T** v, int base) {
  if (m < 0)
    m = 0;
  if (n < 1)
    return true;
  try {
    const Decomposition<T> d = decompose<T>(fromRows<T>(a, m, n, base));
    toRows<T>(d.u, a, base);
    for (int k = 0; k < n; ++k)
      w[k + base] = d.w(k);
    toRows<T>(d.v, v, base);
    return d.converged;
  } catch (const std::bad_alloc&) {
    throw AllocationError("out of memory in the singular value decomposition");
  }
}

template <typename T> void svdDecomposeImpl(T** a, int m, int n, T* w, T** v) {
  svdNotConverged<T>() = false;
  svdNotConverged<T>() = !decomposeInto(a, m, n, w, v, 1);
}

template <typename T> bool symmetricEigenImpl(const T* const* a, int n, T* d, T** v) {
  if (n < 1)
    return true;
  try {
    Mat<T> s(n, n);
    for (int i = 0; i < n; ++i) {
      for (int j = i; j < n; ++j)
        s(i, j) = s(j, i) = a[i + 1][j + 1];
    }
    if (!s.allFinite())
      return false;
    Eigen::SelfAdjointEigenSolver<Mat<T>> solver(s);
    if (solver.info() != Eigen::Success)
      return false;
    // Eigen sorts ascending; the toolkit hands them out largest first.
    for (int k = 0; k < n; ++k) {
      const int src = n - 1 - k;
      d[k + 1] = solver.eigenvalues()(src);
      for (int i = 0; i < n; ++i)
        v[i + 1][k + 1] = solver.eigenvectors()(i, src);
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw AllocationError("out of memory in the symmetric eigen-decomposition");
  }
}

} // namespace detail
} // namespace numerics
