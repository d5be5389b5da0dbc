// The two double-precision matrix products the regression core computes with, as the host exports them.
#pragma once

#include <cstdint>

namespace sparsefit {

using Index = std::int64_t;

// C = op(A) op(B) on contiguous row-major arrays; op(A) is m x k, op(B) is k x n, C is m x n.
using MatrixMatrixProduct = void (*)(const double* a, const double* b, double* c, int m, int n, int k,
                                     bool transA, bool transB);
// y = A x (transA false) or y = A^T x (transA true); A is stored m x n.
using MatrixVectorProduct = void (*)(const double* a, const double* x, double* y, int m, int n, bool transA);

// The plug-in passes its bound host entries (zl_intel_matrix_matrix_mult_d and
// zl_intel_matrix_vector_mult_d); tests and benchmarks pass a CBLAS-backed pair.
struct MatrixProducts {
  MatrixMatrixProduct matrixMatrix = nullptr;
  MatrixVectorProduct matrixVector = nullptr;
};

} // namespace sparsefit
