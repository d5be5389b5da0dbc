// Dense matrix helpers on 0-based row-pointer matrices, the pseudo-inverse, 4 x 4 transforms, fmin.
#pragma once

namespace numerics {

// Row-pointer matrices are 0-based (a[0..rows-1][0..cols-1]) unless stated. Outputs are
// caller-allocated and must not share storage with an input (scaleMatrixRows works in place).
// A dimension below 1 makes the loops over it empty. Double routines accumulate in double,
// float routines in float.

// t[j][i] = a[i][j]; t is cols x rows.
void transposeMatrix(const double* const* a, double** t, int rows, int cols);
void transposeMatrix(const float* const* a, float** t, int rows, int cols);

// out (n x m) = a (n x k) b (k x m); zeros when k < 1.
void multiplyMatrices(const double* const* a, const double* const* b, double** out, int n, int k, int m);
void multiplyMatrices(const float* const* a, const float* const* b, float** out, int n, int k, int m);

// y[rows] = a (rows x cols) x[cols]; zeros when cols < 1.
void multiplyMatrixVector(const double* const* a, const double* x, double* y, int rows, int cols);
void multiplyMatrixVector(const float* const* a, const float* x, float* y, int rows, int cols);

// Copies rows x cols values between layouts. mode 0: 0-based to 0-based; 1: 1-based to
// 1-based; 2: src[i][j] 0-based to dst[i+1][j+1]; 3: src[i+1][j+1] to dst[i][j] 0-based.
// Any other mode copies nothing.
void copyMatrixLayout(const double* const* src, double** dst, int rows, int cols, int mode);
void copyMatrixLayout(const float* const* src, float** dst, int rows, int cols, int mode);

// a[i][j] *= w[i], in place.
void scaleMatrixRows(const double* w, double** a, int rows, int cols);
void scaleMatrixRows(const float* w, float** a, int rows, int cols);

// out (n x n) = V diag(w') U^T from the decomposition of a (unchanged): singular values below
// 1e-6 of the largest (or zero) give 0, the others their reciprocal; after an unconverged
// decomposition the absolute singular values are used. The all-zero matrix gives all zeros.
// Always returns true; throws AllocationError when memory runs out.
bool pseudoInverse(const double* const* a, double** out, int n);
bool pseudoInverse(const float* const* a, float** out, int n);

// out (n x n) = a a^T for the n x k matrix a; exactly symmetric (lower triangle mirrored).
void multiplyByTranspose(const float* const* a, float** out, int n, int k);
// Sum of a[i] b[i] over i < n, in float; 0 when n < 1.
float dotProduct(const float* a, const float* b, int n);
// As multiplyMatrices, each factor widened to double and summed in double.
void multiplyFloatMatricesToDouble(const float* const* a, const float* const* b, double** out, int n, int k,
                                   int m);
// multiplyMatrixVector under a second name.
void matrixTimesVector(const float* const* a, const float* x, float* y, int rows, int cols);
// out = a a^T for the n x k matrix a, as multiplyByTranspose(a, out, n, k); b and m are not read.
void matrixTimesOwnTranspose(const float* const* a, const float* const* b, float** out, int n, int m, int k);

// Contiguous 4 x 4 float matrices, row-major (element (r, c) at 4r + c); an affine transform
// keeps its translation in elements 3, 7 and 11 and the bottom row 0, 0, 0, 1.
void setIdentity4(float* m);
void setScaling4(float* m, float sx, float sy, float sz);
void copyMatrix4(const float* src, float* dst);
void transposeMatrix4(const float* src, float* dst);
void multiplyMatrices4(const float* a, const float* b, float* out);
void multiplyMatrixVector4(const float* m, const float* x, float* y);
// Inverse of the linear part by pseudoInverse (a singular part gives its pseudo-inverse).
void invertAffineTransform(const float* m, float* out);
// Inverse by transposition; correct only for an orthonormal linear part (not checked).
void invertRigidTransform(const float* m, float* out);
// General inverse through invertMatrixBySvd; all 16 values are NaN when that fails.
void invertMatrix4(const float* m, float* out);

// rows x cols float matrix, each row its own array (contents zero). Throws AllocationError on
// failure, a negative count included. Release with freeRowMatrix.
float** allocateRowMatrix(int rows, int cols);
void freeRowMatrix(float** m, int rows, int cols);

// out = inverse of the n x n matrix a through its decomposition, dropping only zero singular
// values. a is overwritten. Returns false, leaving out unwritten, when the decomposition fails.
bool invertMatrixBySvd(float** a, float** out, int n);

// x when y >= x, else y (equal values give x; a comparison with NaN gives y).
double fmin(double x, double y);

} // namespace numerics
