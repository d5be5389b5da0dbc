// Relevance vector machine by fixed-point updates, with its Cholesky factorisation.
#include "plugins/sparsefit/rvm.h"

#include <cmath>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/toolkit.h"

namespace sparsefit {
namespace {

using numerics::RangeMatrix;
using numerics::RangeVector;

struct RvmState {
  std::vector<double> alpha;
  double beta = 0.0;
  double logMin = 0.0;
  double logMax = 0.0;
  int completed = 0;
  int nonZero = 0; // columns in use in the last completed iteration
};

enum class Step { Continue, Converged, Stop };

// The inverse of the Cholesky factor, produced as its transpose U (row i of U is column i of the
// inverse) so that both factors of every sum are read along rows; the sums run over k ascending
// exactly as a column-by-column inversion does.
void invertFactorTransposed(double* const* l, const double* p, int k, double* const* u) {
  for (int i = 0; i < k; ++i) {
    double* ui = u[i];
    for (int j = 0; j < i; ++j)
      ui[j] = 0.0;
    ui[i] = 1.0 / p[i];
    for (int j = i + 1; j < k; ++j) {
      const double* lj = l[j];
      double sum = 0.0;
      for (int q = i; q < j; ++q)
        sum -= lj[q] * ui[q];
      ui[j] = sum / p[j];
    }
  }
}

// One iteration over the k columns in use (listed in cols). Returns Stop on divergence.
Step iterate(const double* phi, int n, int m, const double* t, const double* b, double* w,
             const std::vector<int>& cols, double minDeltaLogAlpha, RvmState& s, RunListener& listener) {
  const int k = static_cast<int>(cols.size());
  RangeMatrix<double> phiK(0, n - 1, 0, k - 1);
  RangeMatrix<double> phiKT(0, k - 1, 0, n - 1);
  RangeVector<double> alphaK(0, k - 1);
  RangeVector<double> bK(0, k - 1);
  for (int c = 0; c < k; ++c) {
    alphaK[c] = s.alpha[cols[c]];
    bK[c] = b[cols[c]];
  }
  for (int r = 0; r < n; ++r) {
    const double* row = phi + static_cast<std::ptrdiff_t>(r) * m;
    for (int c = 0; c < k; ++c)
      phiK[r][c] = row[cols[c]];
  }
  numerics::transposeMatrix(phiK.get(), phiKT.get(), n, k);
  RangeMatrix<double> a(0, k - 1, 0, k - 1);
  numerics::multiplyMatrices(phiKT.get(), phiK.get(), a.get(), k, n, k);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j)
      a[i][j] *= s.beta;
    a[i][i] += alphaK[i];
  }
  RangeVector<double> p(0, k - 1);
  choleskyInPlace(a.get(), k, p.get());
  RangeMatrix<double> u(0, k - 1, 0, k - 1);
  invertFactorTransposed(a.get(), p.get(), k, u.get());
  RangeMatrix<double> lInv(0, k - 1, 0, k - 1);
  numerics::transposeMatrix(u.get(), lInv.get(), k, k);

  RangeVector<double> half(0, k - 1);
  RangeVector<double> mu(0, k - 1);
  numerics::multiplyMatrixVector(lInv.get(), bK.get(), half.get(), k, k);
  numerics::multiplyMatrixVector(u.get(), half.get(), mu.get(), k, k);
  bool diverged = false;
  for (int c = 0; c < k; ++c) {
    mu[c] = s.beta * mu[c];
    diverged = diverged || std::isnan(mu[c]);
  }
  if (diverged) {
    listener.log("");
    listener.log("// Plugin>>>>> Warning: some weights diverge. Using data from penultimate iteration!");
    listener.log("");
    return Step::Stop;
  }

  RangeVector<double> fitted(0, n - 1);
  numerics::multiplyMatrixVector(phiK.get(), mu.get(), fitted.get(), n, k);
  double error = 0.0;
  for (int r = 0; r < n; ++r)
    error += (t[r] - fitted[r]) * (t[r] - fitted[r]);

  double sumLogP = 0.0;
  double sumLogAlpha = 0.0;
  double sumAlphaMu2 = 0.0;
  for (int c = 0; c < k; ++c) {
    sumLogP += std::log(p[c]);
    sumLogAlpha += std::log(alphaK[c]);
    sumAlphaMu2 += alphaK[c] * mu[c] * mu[c];
  }
  const double evidence =
      0.5 * (n * std::log(s.beta) - s.beta * error) - 0.5 * (2.0 * sumLogP - sumLogAlpha + sumAlphaMu2);

  double gammaSum = 0.0;
  double largestChange = 0.0;
  bool anyNonZero = false;
  for (int c = 0; c < k; ++c) {
    double sigma = 0.0;
    for (int j = 0; j < k; ++j)
      sigma += u[c][j] * u[c][j];
    const double gamma = 1.0 - alphaK[c] * sigma;
    gammaSum += gamma;
    const double old = s.alpha[cols[c]];
    const double updated = gamma / (mu[c] * mu[c]);
    w[cols[c]] = mu[c];
    s.alpha[cols[c]] = updated;
    if (updated != 0.0) {
      anyNonZero = true;
      const double change = std::fabs(std::log(old) - std::log(updated));
      if (change > largestChange)
        largestChange = change;
    }
  }
  const bool converged = !anyNonZero || largestChange <= minDeltaLogAlpha;
  s.beta = (n - gammaSum) / error;
  const double noiseSd = std::sqrt(1.0 / s.beta);
  const int number = s.completed + 1;
  if (number % 20 == 0) {
    listener.log(formatText("// Plugin>> RVM iter. %d : L=%.3f Gamma=%.2f nz=%d s=%.3f", number,
                            static_cast<double>(static_cast<float>(evidence)),
                            static_cast<double>(static_cast<float>(gammaSum)), k,
                            static_cast<double>(static_cast<float>(noiseSd))));
  }
  s.completed = number;
  s.nonZero = k;
  return converged ? Step::Converged : Step::Continue;
}

void logSummary(const RvmState& s, RunListener& listener) {
  for (int i = 0; i < 3; ++i)
    listener.log("");
  listener.log(formatText("Total number of RVM iterations: %i", s.completed));
  listener.log(formatText("Number of non-zero parameters: %i", s.nonZero));
  listener.log(formatText("log10-alpha min/max: %.2f / %.2f",
                          static_cast<double>(static_cast<float>(s.logMin)),
                          static_cast<double>(static_cast<float>(s.logMax))));
  for (int i = 0; i < 3; ++i)
    listener.log("");
}

} // namespace

void choleskyInPlace(double** a, int n, double* p) {
  for (int i = 0; i < n; ++i) {
    const double* ai = a[i];
    for (int j = i; j < n; ++j) {
      double* aj = a[j];
      double s = ai[j];
      for (int k = i - 1; k >= 0; --k)
        s -= ai[k] * aj[k];
      if (j == i) {
        p[i] = std::sqrt(s);
      } else {
        aj[i] = s / p[i];
      }
    }
  }
}

void runRelevanceVectorMachine(const double* phi, int n, int m, const double* t, const double* b,
                               double alpha0, double beta0, double* w, int maxIterations, double alphaMax,
                               double minDeltaLogAlpha, RunListener& listener) {
  RvmState s;
  s.alpha.assign(static_cast<std::size_t>(m), alpha0);
  for (int i = 0; i < m; ++i)
    w[i] = 0.0;
  s.beta = std::fabs(beta0);
  s.logMin = s.logMax = std::log10(alpha0);
  s.nonZero = m;
  std::vector<int> cols;
  while (s.completed < maxIterations) {
    cols.clear();
    for (int i = 0; i < m; ++i) {
      if (s.alpha[i] < alphaMax)
        cols.push_back(i);
    }
    if (cols.empty()) {
      s.nonZero = 0;
      break;
    }
    for (int i = 0, c = 0; i < m; ++i) {
      if (c < static_cast<int>(cols.size()) && cols[c] == i) {
        const double l = std::log10(s.alpha[i]);
        s.logMin = std::fmin(s.logMin, l);
        s.logMax = std::fmax(s.logMax, l);
        ++c;
      } else {
        w[i] = 0.0;
      }
    }
    if (iterate(phi, n, m, t, b, w, cols, minDeltaLogAlpha, s, listener) != Step::Continue)
      break;
  }
  logSummary(s, listener);
}

} // namespace sparsefit
