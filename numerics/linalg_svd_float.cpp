// Single-precision singular value decomposition by Eigen behind the toolkit's interface.
#include "numerics/linalg_detail.h"

namespace numerics {

void svdDecompose(float** a, int m, int n, float* w, float** v) {
  detail::svdDecomposeImpl(a, m, n, w, v);
}

bool svdDecomposeZeroBased(float** a, int m, int n, float* w, float** v) {
  return detail::decomposeInto(a, m, n, w, v, 0);
}

} // namespace numerics
