// Singular value and symmetric eigen-decompositions on the toolkit's row-pointer matrices.
#pragma once

namespace numerics {

// The non-convergence flag of the decomposition of precision T: set by each decomposition that
// did not converge, cleared when one starts; read by the pseudo-inverse right after its own call.
// One flag per precision and per library: plain strong symbols, so that no two plug-ins in one
// process ever share them (an inline or template variable would be merged process-wide).
template <typename T> bool& svdNotConverged();
template <> bool& svdNotConverged<float>();
template <> bool& svdNotConverged<double>();

// A = U diag(w) V^T of the 1-based m x n matrix a[1..m][1..n]: U replaces a, w[1..n], v[1..n][1..n].
// Never fails: an unconverged or non-finite decomposition sets svdNotConverged<T>() and goes on
// (its singular values may then be negative; non-finite input gives NaN outputs).
// Singular values come in descending order. Throws AllocationError when memory runs out.
void svdDecompose(float** a, int m, int n, float* w, float** v);
void svdDecompose(double** a, int m, int n, double* w, double** v);

// The same on a 0-based m x n matrix (a[0..m-1][0..n-1], w[0..n-1], v[0..n-1][0..n-1]);
// returns false, with a holding a partial result, when the decomposition did not converge.
bool svdDecomposeZeroBased(float** a, int m, int n, float* w, float** v);

// Eigenvalues d[1..n] in descending order and unit eigenvectors in the columns of v[1..n][1..n]
// of the symmetric 1-based matrix a (only its upper triangle is read; a is unchanged).
// Returns false when the iteration failed to converge or the input is not finite.
bool symmetricEigen(const float* const* a, int n, float* d, float** v);
bool symmetricEigen(const double* const* a, int n, double* d, double** v);

// Test seam: while on, every decomposition behaves as one that ran out of iterations (the
// flag is set, the 0-based form fails, and the last singular value comes out negated with its
// column of U, so that A = U diag(w) V^T still holds).
void forceSvdNonConvergenceForTesting(bool on);

} // namespace numerics
