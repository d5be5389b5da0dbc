// Relevance vector machine: sparse Bayesian regression with one precision per design column.
#pragma once

#include "plugins/sparsefit/listener.h"

namespace sparsefit {

// Fits t (N) on the columns of phi (N x M, row-major) by fixed-point updates of the column
// precisions alpha and the noise precision beta, pruning a column for good once its alpha reaches
// alphaMax. b = Phi^T t. Writes all M weights (0 for pruned columns); logs progress every 20
// iterations and a summary through listener. Reports no failure: weights that diverge keep the
// values of the last completed iteration.
void runRelevanceVectorMachine(const double* phi, int n, int m, const double* t, const double* b,
                               double alpha0, double beta0, double* w, int maxIterations, double alphaMax,
                               double minDeltaLogAlpha, RunListener& listener);

// Cholesky factor of the symmetric matrix in the upper triangle (with the diagonal) of the 0-based
// n x n a: the diagonal goes to p, the strictly lower triangle of a receives the rest of the factor,
// the upper triangle stays. No pivot is tested: a non-positive one spreads NaN or infinity.
void choleskyInPlace(double** a, int n, double* p);

} // namespace sparsefit
