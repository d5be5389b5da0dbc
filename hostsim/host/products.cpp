// The host's dense matrix products, row-major, on OpenBLAS's CBLAS.
#include <cblas.h>

#include <algorithm>
#include <mutex>

#include "hostsim/host/exports.h"

namespace {

// The plug-ins run on the host's thread; keep the library from starting a thread pool per call.
void singleThreaded() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

CBLAS_TRANSPOSE op(bool transpose) {
  return transpose ? CblasTrans : CblasNoTrans;
}

// C = op(A)·op(B) with op(A) m×k and op(B) k×n; A stored m×k (k×m when transposed), B k×n (n×k).
template <typename T, typename Gemm>
void matrixMatrix(Gemm gemm, const T* a, const T* b, T* c, int m, int n, int k, bool transA, bool transB) {
  if (m <= 0 || n <= 0) {
    return;
  }
  if (k <= 0) {
    std::fill(c, c + static_cast<long>(m) * n, T(0));
    return;
  }
  singleThreaded();
  const int lda = std::max(1, transA ? m : k);
  const int ldb = std::max(1, transB ? k : n);
  gemm(CblasRowMajor, op(transA), op(transB), m, n, k, T(1), a, lda, b, ldb, T(0), c, n);
}

// y = A·x (A stored m×n) or Aᵀ·x.
template <typename T, typename Gemv>
void matrixVector(Gemv gemv, const T* a, const T* x, T* y, int m, int n, bool transA) {
  const int rows = transA ? n : m;
  if (rows <= 0) {
    return;
  }
  if (m <= 0 || n <= 0) {
    std::fill(y, y + rows, T(0));
    return;
  }
  singleThreaded();
  gemv(CblasRowMajor, op(transA), m, n, T(1), a, std::max(1, n), x, 1, T(0), y, 1);
}

} // namespace

extern "C" void zl_intel_matrix_matrix_mult_f(const float* a, const float* b, float* c, int m, int n, int k,
                                              bool transA, bool transB) {
  matrixMatrix(cblas_sgemm, a, b, c, m, n, k, transA, transB);
}

extern "C" void zl_intel_matrix_matrix_mult_d(const double* a, const double* b, double* c, int m, int n,
                                              int k, bool transA, bool transB) {
  matrixMatrix(cblas_dgemm, a, b, c, m, n, k, transA, transB);
}

extern "C" void zl_intel_matrix_vector_mult_f(const float* a, const float* x, float* y, int m, int n,
                                              bool transA) {
  matrixVector(cblas_sgemv, a, x, y, m, n, transA);
}

extern "C" void zl_intel_matrix_vector_mult_d(const double* a, const double* x, double* y, int m, int n,
                                              bool transA) {
  matrixVector(cblas_dgemv, a, x, y, m, n, transA);
}
