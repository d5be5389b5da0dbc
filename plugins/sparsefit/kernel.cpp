// Kernel design, ridge solves and the generalised cross-validation criterion of one fold.
#include "plugins/sparsefit/kernel.h"

#include <cmath>
#include <limits>

#include "numerics/linalg.h"
#include "numerics/matrix.h"
#include "numerics/toolkit.h"

namespace sparsefit {
namespace {

// Narrowing helpers: the product and toolkit routines take int sizes and std::vector takes size_t
// indices, while the design's sizes are Index.
int asInt(Index v) {
  return static_cast<int>(v);
}
std::size_t asSize(Index v) {
  return static_cast<std::size_t>(v);
}

// A 0-based toolkit copy of G + lambda * I.
numerics::RangeMatrix<double> shiftedGram(const KernelDesign& design, double lambda) {
  // m = N + 1 because Phi carries a bias column; lambda goes onto all m diagonal elements, the
  // bias one included, and the copy is 0-based for pseudoInverse, unlike the 1-based copy the
  // eigen-solver gets.
  const Index m = design.n + 1;
  numerics::RangeMatrix<double> a(0, m - 1, 0, m - 1);
  for (Index i = 0; i < m; ++i) {
    for (Index j = 0; j < m; ++j)
      a[i][j] = design.gram[asSize(i * m + j)];
    a[i][i] += lambda;
  }
  return a;
}

} // namespace

// Forms the N x N kernel Xtr Xtr^T (Xtr is N x V row-major, second operand transposed), then Phi:
// its first N columns are the kernel scaled by kappa, and its last column keeps the 1.0 it was
// filled with, the bias column. With N = 2, row i is [kappa K_i0, kappa K_i1, 1]. G = Phi^T Phi
// uses the first operand transposed over an inner size of N.
KernelDesign buildKernelDesign(const double* xtr, Index n, Index voxels, double kappa,
                               const MatrixProducts& products) {
  KernelDesign d;
  d.n = n;
  const Index m = n + 1;
  std::vector<double> kernel(asSize(n * n));
  products.matrixMatrix(xtr, xtr, kernel.data(), asInt(n), asInt(n), asInt(voxels), false, true);
  d.phi.assign(asSize(n * m), 1.0);
  for (Index i = 0; i < n; ++i) {
    for (Index j = 0; j < n; ++j)
      d.phi[asSize(i * m + j)] = kappa * kernel[asSize(i * n + j)];
  }
  // Assigning an empty vector releases the N x N kernel's storage before the (N + 1)^2 gram is
  // allocated.
  kernel = std::vector<double>();
  d.gram.assign(asSize(m * m), 0.0);
  products.matrixMatrix(d.phi.data(), d.phi.data(), d.gram.data(), asInt(m), asInt(m), asInt(n), true, false);
  return d;
}

std::vector<double> projectTargets(const KernelDesign& design, const double* y,
                                   const MatrixProducts& products) {
  std::vector<double> r(asSize(design.n + 1));
  products.matrixVector(design.phi.data(), y, r.data(), asInt(design.n), asInt(design.n + 1), true);
  return r;
}

// One decomposition per call; the result is flattened row-major so it can be addressed as i * m +
// j.
std::vector<double> regularisedInverse(const KernelDesign& design, double lambda) {
  const Index m = design.n + 1;
  numerics::RangeMatrix<double> a = shiftedGram(design, lambda);
  numerics::RangeMatrix<double> inv(0, m - 1, 0, m - 1);
  numerics::pseudoInverse(a.get(), inv.get(), asInt(m));
  std::vector<double> out(asSize(m * m));
  for (Index i = 0; i < m; ++i) {
    for (Index j = 0; j < m; ++j)
      out[asSize(i * m + j)] = inv[i][j];
  }
  return out;
}

// The size m comes from r, so inverse must hold m * m values row-major; multiplyMatrixVector takes
// one pointer per row.
std::vector<double> applyInverse(const std::vector<double>& inverse, const std::vector<double>& r) {
  const Index m = static_cast<Index>(r.size());
  std::vector<const double*> rows(asSize(m));
  for (Index i = 0; i < m; ++i)
    rows[asSize(i)] = inverse.data() + i * m;
  std::vector<double> w(asSize(m));
  numerics::multiplyMatrixVector(rows.data(), r.data(), w.data(), asInt(m), asInt(m));
  return w;
}

// Both rss and the trace are divided by N + 1, not N. Example: rss = 4, trace = 1, N = 3 gives t =
// 0.25 and (4 / 4) / 0.0625 = 16. With t = 0 the quotient is infinite, or NaN when rss is 0 too;
// both come back as infinity, which compares larger than any finite criterion.
double gcvCriterion(double rss, double trace, Index n) {
  const double m = static_cast<double>(n + 1);
  const double t = trace / m;
  const double criterion = (rss / m) / (t * t);
  // A vanishing residual trace (the fit interpolates) has no finite criterion.
  if (t == 0.0 || std::isnan(criterion))
    return std::numeric_limits<double>::infinity();
  return criterion;
}

// Builds spread = A^+ Phi^T, then H = Phi spread in place, turns it into I - H and takes rss from
// e = (I - H) y; the trace handed on is already tr(I - H).
double gcvByPseudoInverse(const KernelDesign& design, double lambda, const double* y,
                          const MatrixProducts& products, std::vector<double>* w) {
  const Index n = design.n;
  const Index m = n + 1;
  const std::vector<double> inverse = regularisedInverse(design, lambda);
  std::vector<double> spread(asSize(m * n)); // A^+ Phi^T
  products.matrixMatrix(inverse.data(), design.phi.data(), spread.data(), asInt(m), asInt(n), asInt(m), false,
                        true);
  std::vector<double> residual(asSize(n * n)); // H, then I - H
  products.matrixMatrix(design.phi.data(), spread.data(), residual.data(), asInt(n), asInt(n), asInt(m),
                        false, false);
  double trace = 0.0;
  for (Index i = 0; i < n; ++i) {
    for (Index j = 0; j < n; ++j) {
      double& h = residual[asSize(i * n + j)];
      h = (i == j ? 1.0 : 0.0) - h;
    }
    // Read after the inner loop has finished row i, so it sums the diagonal of I - H, not of H.
    trace += residual[asSize(i * n + i)];
  }
  std::vector<double> e(asSize(n));
  products.matrixVector(residual.data(), y, e.data(), asInt(n), asInt(n), false);
  double rss = 0.0;
  for (double v : e)
    rss += v * v;
  // w = spread y = A^+ Phi^T y, the same result as applyInverse on projectTargets, reusing spread.
  if (w != nullptr) {
    std::vector<const double*> rows(asSize(m));
    for (Index i = 0; i < m; ++i)
      rows[asSize(i)] = spread.data() + i * n;
    w->assign(asSize(m), 0.0);
    numerics::multiplyMatrixVector(rows.data(), y, w->data(), asInt(m), asInt(n));
  }
  return gcvCriterion(rss, trace, n);
}

// design_ is held by reference, so the design must outlive this object. On a failed decomposition
// eigenvalues_ and eigenvectors_ stay empty, and rotate and criterion need them filled.
SpectralRidge::SpectralRidge(const KernelDesign& design, const MatrixProducts& products)
    : design_(design), products_(products) {
  const Index m = design.n + 1;
  numerics::RangeMatrix<double> g(1, m, 1, m);
  for (Index i = 0; i < m; ++i) {
    for (Index j = 0; j < m; ++j)
      g[i + 1][j + 1] = design.gram[asSize(i * m + j)];
  }
  numerics::RangeVector<double> d(1, m);
  numerics::RangeMatrix<double> v(1, m, 1, m);
  decomposed_ = numerics::symmetricEigen(g.get(), asInt(m), d.get(), v.get());
  if (!decomposed_)
    return;
  eigenvalues_.resize(asSize(m));
  eigenvectors_.resize(asSize(m * m));
  for (Index i = 0; i < m; ++i) {
    eigenvalues_[asSize(i)] = d[i + 1];
    for (Index j = 0; j < m; ++j)
      eigenvectors_[asSize(i * m + j)] = v[i + 1][j + 1];
  }
}

std::vector<double> SpectralRidge::rotate(const std::vector<double>& r) const {
  const Index m = design_.n + 1;
  std::vector<double> c(asSize(m));
  products_.matrixVector(eigenvectors_.data(), r.data(), c.data(), asInt(m), asInt(m), true);
  return c;
}

// Works in the eigenbasis, w = Q (f c), so no inverse is formed per lambda; tr(H) = tr(A^+ G) =
// sum f d. Example: d = {4, 0, 1e-9}, lambda = 0: cut-off 4e-6, only 4 is kept, f = 0.25, tr(H) =
// 1; with lambda = 1 all three are kept and tr(H) is about 0.8.
double SpectralRidge::criterion(double lambda, const double* y, const std::vector<double>& c,
                                std::vector<double>& w) const {
  const Index n = design_.n;
  const Index m = n + 1;
  // The pseudo-inverse keeps a value equal to the cut-off and drops smaller ones and zeros.
  double largest = 0.0;
  for (double d : eigenvalues_)
    largest = std::fmax(largest, std::fabs(d + lambda));
  const double cutoff = 1e-6 * largest;
  std::vector<double> g(asSize(m));
  double hatTrace = 0.0;
  for (Index j = 0; j < m; ++j) {
    const double s = eigenvalues_[asSize(j)] + lambda;
    // s != 0 matters when every d + lambda is zero: the cut-off is then zero and the first test
    // alone would keep 1 / 0.
    const bool kept = std::fabs(s) >= cutoff && s != 0.0;
    const double f = kept ? 1.0 / s : 0.0;
    g[asSize(j)] = f * c[asSize(j)];
    hatTrace += f * eigenvalues_[asSize(j)];
  }
  w.assign(asSize(m), 0.0);
  products_.matrixVector(eigenvectors_.data(), g.data(), w.data(), asInt(m), asInt(m), false);
  std::vector<double> fitted(asSize(n));
  products_.matrixVector(design_.phi.data(), w.data(), fitted.data(), asInt(n), asInt(m), false);
  double rss = 0.0;
  for (Index i = 0; i < n; ++i) {
    const double e = y[i] - fitted[asSize(i)];
    rss += e * e;
  }
  return gcvCriterion(rss, static_cast<double>(n) - hatTrace, n);
}

// Phi w is kappa Xtr Xtr^T w[0..N-1] plus the bias, so the voxel weights are Xtr^T (kappa
// w[0..N-1]), one per voxel; w[N] is not used.
std::vector<double> voxelWeights(const double* xtr, Index n, Index voxels, double kappa,
                                 const std::vector<double>& w, const MatrixProducts& products) {
  std::vector<double> u(asSize(n));
  for (Index i = 0; i < n; ++i)
    u[asSize(i)] = kappa * w[asSize(i)];
  std::vector<double> beta(asSize(voxels));
  products.matrixVector(xtr, u.data(), beta.data(), asInt(n), asInt(voxels), true);
  return beta;
}

} // namespace sparsefit
