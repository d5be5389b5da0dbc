// Linear-kernel regression of one fold: the kernel design, fixed-lambda solves and generalised
// cross-validation.
#pragma once

#include <vector>

#include "plugins/sparsefit/products.h"

namespace sparsefit {

// Phi = [kappa * Xtr Xtr^T | 1] (N x (N + 1)) and G = Phi^T Phi ((N + 1) x (N + 1)), row-major.
struct KernelDesign {
  Index n = 0;
  std::vector<double> phi;
  std::vector<double> gram;
};

KernelDesign buildKernelDesign(const double* xtr, Index n, Index voxels, double kappa,
                               const MatrixProducts& products);

// r = Phi^T y for the N training targets y.
std::vector<double> projectTargets(const KernelDesign& design, const double* y,
                                   const MatrixProducts& products);

// The shared pseudo-inverse of A = G + lambda * I (lambda on all N + 1 diagonal elements, the bias
// included); row-major (N + 1) x (N + 1).
std::vector<double> regularisedInverse(const KernelDesign& design, double lambda);

// w = inverse * r with the shared matrix-vector product.
std::vector<double> applyInverse(const std::vector<double>& inverse, const std::vector<double>& r);

// GCV(lambda) = (rss / (N + 1)) / (tr(I - H) / (N + 1))^2 with H = Phi (G + lambda I)^+ Phi^T.
// A criterion whose residual trace is zero comes out infinite (never NaN).
double gcvCriterion(double rss, double trace, Index n);

// The criterion by one pseudo-inverse per lambda, with the hat matrix formed explicitly; weights
// (N + 1) for that lambda are returned through w when it is not null. Slow (a decomposition of order
// N + 1 per lambda and predictor): the fallback when the eigen-decomposition fails, and the reference
// that the spectral form is checked against.
double gcvByPseudoInverse(const KernelDesign& design, double lambda, const double* y,
                          const MatrixProducts& products, std::vector<double>* w);

// The same criterion and weights from one eigen-decomposition G = Q diag(d) Q^T per fold: the
// pseudo-inverse of G + lambda I is Q diag(f) Q^T with f = 1 / (d + lambda), dropping the values below
// 1e-6 of the largest |d + lambda| as the shared pseudo-inverse does; tr(H) = sum f d.
class SpectralRidge {
public:
  SpectralRidge(const KernelDesign& design, const MatrixProducts& products);
  // False when the decomposition did not converge (non-finite input); use gcvByPseudoInverse then.
  bool decomposed() const { return decomposed_; }
  // c = Q^T r, computed once per predictor.
  std::vector<double> rotate(const std::vector<double>& r) const;
  // Criterion at lambda for targets y (N values) with c = rotate(Phi^T y); w receives the weights.
  double criterion(double lambda, const double* y, const std::vector<double>& c,
                   std::vector<double>& w) const;

private:
  const KernelDesign& design_;
  MatrixProducts products_;
  bool decomposed_ = false;
  std::vector<double> eigenvalues_;  // d, N + 1
  std::vector<double> eigenvectors_; // Q, row-major (N + 1) x (N + 1), eigenvectors in columns
};

// Voxel weights beta = Xtr^T (kappa * w[0..N-1]) (V values); w[N] is the bias.
std::vector<double> voxelWeights(const double* xtr, Index n, Index voxels, double kappa,
                                 const std::vector<double>& w, const MatrixProducts& products);

} // namespace sparsefit
