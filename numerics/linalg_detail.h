// Eigen's decompositions behind the toolkit's interface. Each precision's singular value
// decomposition and the symmetric eigen-decompositions are instantiated in units of their own
// (linalg_svd_float.cpp, linalg_svd_double.cpp, linalg_eigen.cpp), which hold nothing but
// Eigen's code: they compile in parallel, and the sanitizer build leaves them uninstrumented
// (numerics/CMakeLists.txt). The copies from and to the callers' matrices are in linalg.cpp.
// Internal to numerics.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <limits>

namespace numerics {
namespace detail {

template <typename T> using Mat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
template <typename T> using Vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// Below this size the one-sided Jacobi method is both faster and more accurate.
constexpr int kJacobiLimit = 16;

template <typename T> struct Decomposition {
  Mat<T> u; // m x n
  Vec<T> w; // n
  Mat<T> v; // n x n
  bool converged = true;
};

// A = U diag(w) V^T of an m x n matrix; throws std::bad_alloc when memory runs out.
Decomposition<float> decompose(const Mat<float>& a);
Decomposition<double> decompose(const Mat<double>& a);

// Eigenvalues in ascending order with their unit eigenvectors in the columns of `vectors`, of the
// symmetric matrix s; false when the iteration did not converge.
bool selfAdjointEigen(const Mat<float>& s, Vec<float>& values, Mat<float>& vectors);
bool selfAdjointEigen(const Mat<double>& s, Vec<double>& values, Mat<double>& vectors);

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

// The body of decompose, instantiated by the units of each precision only.
template <typename T> Decomposition<T> decomposeByEigen(const Mat<T>& a) {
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
  return d;
}

} // namespace detail
} // namespace numerics
