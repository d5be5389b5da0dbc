// The host's double-precision matrix products, stood in for by CBLAS (row-major, same flags).
#pragma once

#include <cblas.h>

#include "plugins/sparsefit/products.h"

namespace sparsefit {

// Wraps CBLAS dgemm and dgemv as the MatrixProducts pair, row-major, with alpha 1 and beta 0 so
// the outputs are overwritten. The transpose flags select CblasTrans, and the leading dimensions
// follow the stored, untransposed shapes.
inline void cblasMatrixMatrix(const double* a, const double* b, double* c, int m, int n, int k, bool transA,
                              bool transB) {
  // The leading dimension is the stored row length. For example, with m=2 and k=3 and no
  // transpose, A is stored 2×3 and lda is 3; when transposed, A is stored k×m and lda becomes m.
  cblas_dgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, m, n, k,
              1.0, a, transA ? m : k, b, transB ? k : n, 0.0, c, n);
}

inline void cblasMatrixVector(const double* a, const double* x, double* y, int m, int n, bool transA) {
  // A is stored m×n, so lda is n. With transA set, y receives n values from an x of length m.
  cblas_dgemv(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, m, n, 1.0, a, n, x, 1, 0.0, y, 1);
}

inline MatrixProducts cblasProducts() {
  return MatrixProducts{&cblasMatrixMatrix, &cblasMatrixVector};
}

} // namespace sparsefit
