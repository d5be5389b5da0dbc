// Symmetric eigen-decomposition by Eigen.
#include <Eigen/Eigenvalues>

#include "numerics/linalg_detail.h"

namespace numerics {
namespace detail {
namespace {

// Returns before assigning when the solver fails, so values and vectors keep what the caller held.
// The solver reads only s's lower triangle, which symmetricEigen fills by mirroring.
template <typename T> bool solve(const Mat<T>& s, Vec<T>& values, Mat<T>& vectors) {
  Eigen::SelfAdjointEigenSolver<Mat<T>> solver(s);
  if (solver.info() != Eigen::Success)
    return false;
  values = solver.eigenvalues();
  vectors = solver.eigenvectors();
  return true;
}

} // namespace

bool selfAdjointEigen(const Mat<float>& s, Vec<float>& values, Mat<float>& vectors) {
  return solve(s, values, vectors);
}
bool selfAdjointEigen(const Mat<double>& s, Vec<double>& values, Mat<double>& vectors) {
  return solve(s, values, vectors);
}

} // namespace detail
} // namespace numerics
