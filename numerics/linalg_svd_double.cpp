// Double-precision singular value decomposition by Eigen.
#include "numerics/linalg_detail.h"

namespace numerics {
namespace detail {

Decomposition<double> decompose(const Mat<double>& a) {
  return decomposeByEigen(a);
}

} // namespace detail
} // namespace numerics
