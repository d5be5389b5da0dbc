// EEG/MEG helper routines of the Basisclean library: a dipole forward value, series resampling
// and averaging, principal-component whitening, matrix functions, text writers, a token reader,
// a two-gamma response and a two-predictor design matrix. The run calls none of them.
#pragma once

#include <cstdio>
#include <string>

namespace basisclean {

// Potential of a current dipole q at p, seen at sensor r, in a spherical model (double 3-vectors).
double dipolePotential(const double* p, const double* q, const double* r);

// dst[0..n-1] = src[0..n-1]; dst[n..m-1] = 0 when n < m.
void copyZeroPadded(const float* src, int n, float* dst, int m);

// ys[0..m-1] from the natural cubic spline through the n knots (x ascending, n >= 2); the last
// m / n values are y[n-1]. With one knot every value is y[0]; with none nothing is written.
void resampleBySpline(const float* x, const float* y, int n, const float* xs, int m, float* ys);

// Whitening of the N x D rows of X (0-based): covariance (also written to "Covariance.txt"),
// eigen-decomposition, W (M x D) and Dw (D x M) from the leading M components; M in count. M
// never reaches an eigenvalue <= 0.
void pcaWhitening(float* const* x, int n, int d, float fraction, float* const* w, float* const* dw,
                  int& count);

// Text writers; each saves beside the named file and renames it over it. Values in width 5.
bool writeDoubleRange(const std::string& fileName, const double* v, int n, int base);
bool writeFloatRange(const std::string& fileName, const float* v, int n, int base);
bool writeFloatMatrixRange(const std::string& fileName, const float* const* m, int nr, int nc, int base);

// x[1..n] rescaled in place by per-position least-squares fits over p lags (1 <= p <= n).
void lagRegressionFilter(float* x, int n, int p);

// A (n x n double block) := pseudoInverse(A + lambda I), through single precision.
void regularizedInverse(double* a, int n, float lambda);

// Re + i Im (n x n double blocks) := its pseudo-inverse, through the real 2n x 2n block form.
void complexPseudoInverse(double* re, double* im, int n);

// out[b s + r][v] = sum over l < k of A[b s + r][l] B[l][b s + v], for b < nb, r, v < s.
void multiplyBlockDiagonal(const float* const* a, const float* const* b, float* const* out, int nb, int k,
                           int s);

// A (0-based n x n) := its square root by iteration; returns the iterations taken (at most 10000).
int matrixSquareRoot(float* const* a, int n);

// out = V diag(f(w)) U^T from A = U diag(w) V^T: values at or below 10^e of the largest become 0,
// the others their reciprocal when invert, then their root when root. Returns true.
bool matrixPowerBySvd(const float* const* a, float* const* out, int n, int invert, int root, int e);
bool pseudoInverseWithThreshold(const float* const* a, float* const* out, int n, int e);

// x (double) := its causal moving average of width w, in place; false (x unchanged) when w <= 0.
bool movingAverage(double* x, int n, int w);

// The text between the next two delimiters of stream, at most maxLen bytes kept (out holds
// maxLen + 1); false at the end of the file or for a negative maxLen. out is always terminated
// inside its maxLen + 1 bytes.
bool readDelimitedToken(char delimiter, char* out, std::FILE* stream, int maxLen);

// Two-gamma response at t milliseconds (shapes 5 and 15, undershoot 1/6), 1 at 4 seconds.
double twoGammaValue(double t);

// 1.0 when halfWidth > |x|, else 0.0.
double insideWindow(double x, double halfWidth);

// SDM text file of the predictor values[0..n-1] and a constant.
bool writeSdmFile(const std::string& fileName, const float* values, int n);

// out[m] for m k < n: the mean of k samples ending at m k, mirrored at the first sample; a
// mirrored index past the last sample reads the last sample. Nothing for k < 1.
void boxcarDecimate(const float* in, float* out, int n, int k);

} // namespace basisclean
