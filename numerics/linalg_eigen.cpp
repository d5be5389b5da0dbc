// Symmetric eigen-decomposition by Eigen behind the toolkit's interface.
#include "numerics/linalg_detail.h"

namespace numerics {

bool symmetricEigen(const float* const* a, int n, float* d, float** v) {
  return detail::symmetricEigenImpl(a, n, d, v);
}
bool symmetricEigen(const double* const* a, int n, double* d, double** v) {
  return detail::symmetricEigenImpl(a, n, d, v);
}

} // namespace numerics
