// Double-precision singular value decomposition by Eigen behind the toolkit's interface.
#include "numerics/linalg_detail.h"

namespace numerics {

void svdDecompose(double** a, int m, int n, double* w, double** v) {
  detail::svdDecomposeImpl(a, m, n, w, v);
}

} // namespace numerics
