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

// The design columns in use, their precisions and their share of b = Phi^T t.
struct ActiveColumns {
  int k;
  RangeMatrix<double> phi;  // n x k
  RangeMatrix<double> phiT; // k x n
  RangeVector<double> alpha;
  RangeVector<double> b;
};

ActiveColumns gatherActiveColumns(const double* phi, int n, int m, const double* b,
                                  const std::vector<int>& cols, const RvmState& s) {
  const int k = static_cast<int>(cols.size());
  ActiveColumns a{k, RangeMatrix<double>(0, n - 1, 0, k - 1), RangeMatrix<double>(0, k - 1, 0, n - 1),
                  RangeVector<double>(0, k - 1), RangeVector<double>(0, k - 1)};
  for (int c = 0; c < k; ++c) {
    a.alpha[c] = s.alpha[cols[c]];
    a.b[c] = b[cols[c]];
  }
  for (int r = 0; r < n; ++r) {
    const double* row = phi + static_cast<std::ptrdiff_t>(r) * m;
    for (int c = 0; c < k; ++c)
      a.phi[r][c] = row[cols[c]];
  }
  numerics::transposeMatrix(a.phi.get(), a.phiT.get(), n, k);
  return a;
}

// The posterior's precision beta Phi^T Phi + diag(alpha), factorised: the Cholesky diagonal p and
// the inverse factor, both as its transpose u and as lInv.
struct PosteriorFactor {
  RangeVector<double> p;
  RangeMatrix<double> u;
  RangeMatrix<double> lInv;
};

PosteriorFactor factorPosterior(const ActiveColumns& a, int n, double beta) {
  const int k = a.k;
  RangeMatrix<double> precision(0, k - 1, 0, k - 1);
  numerics::multiplyMatrices(a.phiT.get(), a.phi.get(), precision.get(), k, n, k);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j)
      precision[i][j] *= beta;
    precision[i][i] += a.alpha[i];
  }
  PosteriorFactor f{RangeVector<double>(0, k - 1), RangeMatrix<double>(0, k - 1, 0, k - 1),
                    RangeMatrix<double>(0, k - 1, 0, k - 1)};
  choleskyInPlace(precision.get(), k, f.p.get());
  invertFactorTransposed(precision.get(), f.p.get(), k, f.u.get());
  numerics::transposeMatrix(f.u.get(), f.lInv.get(), k, k);
  return f;
}

// The posterior mean mu = beta U (L^-1 b); false when a weight is not a number (divergence).
bool posteriorMean(const ActiveColumns& a, const PosteriorFactor& f, double beta, RangeVector<double>& mu) {
  RangeVector<double> half(0, a.k - 1);
  numerics::multiplyMatrixVector(f.lInv.get(), a.b.get(), half.get(), a.k, a.k);
  numerics::multiplyMatrixVector(f.u.get(), half.get(), mu.get(), a.k, a.k);
  bool diverged = false;
  for (int c = 0; c < a.k; ++c) {
    mu[c] = beta * mu[c];
    diverged = diverged || std::isnan(mu[c]);
  }
  return !diverged;
}

// The squared error of the fit Phi mu to t.
double fitError(const ActiveColumns& a, const RangeVector<double>& mu, const double* t, int n) {
  RangeVector<double> fitted(0, n - 1);
  numerics::multiplyMatrixVector(a.phi.get(), mu.get(), fitted.get(), n, a.k);
  double error = 0.0;
  for (int r = 0; r < n; ++r)
    error += (t[r] - fitted[r]) * (t[r] - fitted[r]);
  return error;
}

// The log evidence of the current precisions, for the progress line.
double logEvidence(const ActiveColumns& a, const PosteriorFactor& f, const RangeVector<double>& mu, int n,
                   double beta, double error) {
  double sumLogP = 0.0;
  double sumLogAlpha = 0.0;
  double sumAlphaMu2 = 0.0;
  for (int c = 0; c < a.k; ++c) {
    sumLogP += std::log(f.p[c]);
    sumLogAlpha += std::log(a.alpha[c]);
    sumAlphaMu2 += a.alpha[c] * mu[c] * mu[c];
  }
  return 0.5 * (n * std::log(beta) - beta * error) - 0.5 * (2.0 * sumLogP - sumLogAlpha + sumAlphaMu2);
}

struct PrecisionUpdate {
  double gammaSum = 0.0; // how many weights the data determine
  bool converged = false;
};

// The fixed-point step: alpha_i = gamma_i / mu_i^2 with gamma_i = 1 - alpha_i Sigma_ii, and the
// weights of the columns in use. Converged when no alpha changed by more than minDeltaLogAlpha in
// log, or none is left non-zero.
PrecisionUpdate updatePrecisions(const ActiveColumns& a, const PosteriorFactor& f,
                                 const RangeVector<double>& mu, const std::vector<int>& cols,
                                 double minDeltaLogAlpha, double* w, RvmState& s) {
  PrecisionUpdate out;
  double largestChange = 0.0;
  bool anyNonZero = false;
  for (int c = 0; c < a.k; ++c) {
    double sigma = 0.0;
    for (int j = 0; j < a.k; ++j)
      sigma += f.u[c][j] * f.u[c][j];
    const double gamma = 1.0 - a.alpha[c] * sigma;
    out.gammaSum += gamma;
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
  out.converged = !anyNonZero || largestChange <= minDeltaLogAlpha;
  return out;
}

// One iteration over the k columns in use (listed in cols). Returns Stop on divergence.
Step iterate(const double* phi, int n, int m, const double* t, const double* b, double* w,
             const std::vector<int>& cols, double minDeltaLogAlpha, RvmState& s, RunListener& listener) {
  const ActiveColumns active = gatherActiveColumns(phi, n, m, b, cols, s);
  const PosteriorFactor factor = factorPosterior(active, n, s.beta);
  RangeVector<double> mu(0, active.k - 1);
  if (!posteriorMean(active, factor, s.beta, mu)) {
    listener.log("");
    listener.log("// Plugin>>>>> Warning: some weights diverge. Using data from penultimate iteration!");
    listener.log("");
    return Step::Stop;
  }
  const double error = fitError(active, mu, t, n);
  const double evidence = logEvidence(active, factor, mu, n, s.beta, error);
  const PrecisionUpdate update = updatePrecisions(active, factor, mu, cols, minDeltaLogAlpha, w, s);
  s.beta = (n - update.gammaSum) / error;
  const int number = s.completed + 1;
  if (number % 20 == 0) {
    const double noiseSd = std::sqrt(1.0 / s.beta);
    listener.log(formatText("// Plugin>> RVM iter. %d : L=%.3f Gamma=%.2f nz=%d s=%.3f", number,
                            static_cast<double>(static_cast<float>(evidence)),
                            static_cast<double>(static_cast<float>(update.gammaSum)), active.k,
                            static_cast<double>(static_cast<float>(noiseSd))));
  }
  s.completed = number;
  s.nonZero = active.k;
  return update.converged ? Step::Converged : Step::Continue;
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
