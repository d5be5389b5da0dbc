// Single-precision singular value decomposition by Eigen.
#include "numerics/linalg_detail.h"

namespace numerics {
namespace detail {

Decomposition<float> decompose(const Mat<float>& a) {
  return decomposeByEigen(a);
}

} // namespace detail
} // namespace numerics
