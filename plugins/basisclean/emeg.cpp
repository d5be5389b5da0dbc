// EEG/MEG helper routines of the Basisclean library.
#include "plugins/basisclean/emeg.h"

#include <cmath>
#include <vector>

#include "numerics/datafile.h"
#include "numerics/linalg.h"
#include "numerics/matrix.h"
#include "numerics/sort.h"
#include "numerics/special.h"
#include "numerics/spline.h"
#include "numerics/toolkit.h"
#include "safefile/safefile.h"

namespace basisclean {

namespace {

using numerics::RangeMatrix;
using numerics::RangeVector;

double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Row pointers of a 0-based matrix view starting at (base, base).
std::vector<const float*> shiftedRows(const float* const* m, int nr, int base) {
  // A non-positive nr yields an empty list.
  std::vector<const float*> rows(static_cast<std::size_t>(nr > 0 ? nr : 0));
  for (int i = 0; i < nr; ++i)
    rows[static_cast<std::size_t>(i)] = m[base + i] + base;
  return rows;
}

double gammaShape(double x, double a) {
  return std::pow(x, a - 1.0) * std::exp(-x) / std::exp(numerics::logGamma(a));
}

} // namespace

double dipolePotential(const double* p, const double* q, const double* r) {
  constexpr double k1 = 44.2464, k2 = 24.114385316954, k3 = 2.094413085618, k4 = 0.05342974625,
                   k5 = 0.06141320805, k6 = 0.212973206782, k7 = 0.015140880154, k8 = 0.02582167642,
                   k9 = 0.000311147671;
  const double r2 = dot3(r, r);
  const double rr = std::sqrt(r2);
  const double pp = dot3(p, p);
  const double a = std::sqrt(pp);
  // For a source at the origin, the potential reduces to k1 times q·r over |r|^3.
  if (a == 0.0)
    return k1 * dot3(q, r) / (rr * r2);
  const double s = dot3(p, r);
  double w[3];
  for (int i = 0; i < 3; ++i)
    w[i] = pp * r[i] - s * p[i];
  const double wn = std::sqrt(dot3(w, w));
  const double qt = wn != 0.0 ? dot3(w, q) / wn : 0.0;
  // f is |p|/|r|, g the cosine of the angle between p and r, and qr the component of q along p.
  const double f = a / rr;
  const double qr = dot3(q, p) / a;
  const double g = s / (a * rr);
  // h = 1/(1 - 2fg + f²); e1, e3, e5 and e7 are its powers 1/2, 3/2, 5/2 and 7/2.
  const double h = 1.0 / (1.0 - 2.0 * f * g + f * f);
  const double e1 = std::sqrt(h);
  const double e3 = e1 * h;
  const double e5 = e3 * h;
  const double e7 = e5 * h;
  // Rounding can push |g| just past 1 for a sensor on the source's axis.
  const double sn = std::sqrt(std::fmax(0.0, 1.0 - g * g));
  const double f2 = f * f;
  const double g2 = g * g;
  const double t = k3 * e1 * (e1 + 1.0) / (e1 - e1 * f * g + 1.0) + (1.5 * k4 * f * g - k5) - k6 * e3 +
                   k7 * e5 * (1.0 - 2.0 * f2 + f * g) + 0.5 * k8 * f2 * (5.0 * g2 - 1.0) -
                   k9 * e7 * ((4.0 * f2 - f * g + g2 - 10.0) * f2 + 1.0 + 5.0 * f * g);
  const double u =
      k4 * f * (1.5 * g2 - 0.5) - k5 * g + k3 * (e1 - 1.0) / f - k6 * (g - f) * e3 +
      k7 * e5 * ((g2 + f2 - 2.0) * f + (1.0 - f2) * g) + k8 * f2 * g * (2.5 * g2 - 1.5) -
      k9 * e7 * ((((10.0 - 2.0 * g2 - f * g - f2) * f + (g2 - 9.0) * g) * f + 5.0 * g2 - 4.0) * f + g);
  // The tangential part (sn·t·qt) and the radial part (u·qr) are combined and scaled by k2/|r|².
  return (sn * t * qt + u * qr) * k2 / r2;
}

void copyZeroPadded(const float* src, int n, float* dst, int m) {
  for (int i = 0; i < n; ++i)
    dst[i] = src[i];
  // A negative n is treated as 0, so dst[0..m-1] is entirely zeroed.
  for (int i = n < 0 ? 0 : n; i < m; ++i)
    dst[i] = 0.0f;
}

void resampleBySpline(const float* x, const float* y, int n, const float* xs, int m, float* ys) {
  if (n < 1 || m < 1)
    return;
  if (n < 2) {
    for (int k = 0; k < m; ++k)
      ys[k] = y[0];
    return;
  }
  std::vector<float> y2(static_cast<std::size_t>(n));
  numerics::splineSecondDerivatives(x, y, n, 1e30f, 1e30f, y2.data());
  // The last q = m/n outputs are set to y[n-1] instead of being interpolated; n = 10, m = 40 gives
  // outputs 36..39.
  const int q = m / n;
  for (int k = 0; k < m - q; ++k)
    numerics::splineInterpolate(x, y, y2.data(), n, xs[k], &ys[k]);
  for (int k = m - q; k < m; ++k)
    ys[k] = y[n - 1];
}

void pcaWhitening(float* const* x, int n, int d, float fraction, float* const* w, float* const* dw,
                  int& count) {
  count = 0;
  if (n < 1 || d < 1)
    return;
  std::vector<float> means(static_cast<std::size_t>(d));
  // column is 1-based, matching the indexing meanVariance receives through get().
  RangeVector<float> column(1, n);
  for (int j = 0; j < d; ++j) {
    for (int i = 0; i < n; ++i)
      column[i + 1] = x[i][j];
    float variance = 0.0f;
    numerics::meanVariance(column.get(), static_cast<unsigned>(n), &means[static_cast<std::size_t>(j)],
                           &variance);
  }
  RangeMatrix<float> c(1, d, 1, d);
  for (int a = 1; a <= d; ++a) {
    for (int b = a; b <= d; ++b) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) {
        const float db = x[i][b - 1] - means[static_cast<std::size_t>(b - 1)];
        const float da = x[i][a - 1] - means[static_cast<std::size_t>(a - 1)];
        sum += static_cast<double>(db) * static_cast<double>(da);
      }
      // Covariance uses divisor n; each pair is computed once and mirrored.
      c[a][b] = c[b][a] = static_cast<float>(sum / n);
    }
  }
  // As a side effect, the covariance matrix is written to Covariance.txt under the working
  // directory.
  writeFloatMatrixRange("Covariance.txt", c.get(), d, d, 1);
  RangeVector<float> values(1, d);
  RangeMatrix<float> vectors(1, d, 1, d);
  numerics::symmetricEigen(c.get(), d, values.get(), vectors.get());
  int m = d + 1;
  for (int i = 1; i <= d; ++i) {
    // The loop stops at the first eigenvalue not above fraction times values[1], NaN included.
    // With values 10, 5, 0.5, 0.1 and fraction 0.1, i = 3 and the components for 10, 5 and 0.5 are
    // written.
    if (!(values[i] > fraction * values[1])) {
      m = i;
      break;
    }
  }
  if (m >= d)
    m = d;
  // A whitening scale of an eigenvalue <= 0 would be infinite or NaN.
  while (m > 0 && !(values[m] > 0.0f))
    --m;
  // Row k of w is eigenvector k divided by the root of its eigenvalue; column k of dw is the same
  // vector multiplied by it.
  for (int k = 0; k < m; ++k) {
    const float inverseRoot = std::pow(values[k + 1], -0.5f);
    const float root = std::pow(values[k + 1], 0.5f);
    for (int j = 0; j < d; ++j) {
      w[k][j] = inverseRoot * vectors[j + 1][k + 1];
      dw[j][k] = root * vectors[j + 1][k + 1];
    }
  }
  count = m;
}

bool writeDoubleRange(const std::string& fileName, const double* v, int n, int base) {
  return numerics::writeDoubleArray(fileName, v + base, n);
}

bool writeFloatRange(const std::string& fileName, const float* v, int n, int base) {
  return numerics::writeFloatArray(fileName, v + base, n);
}

bool writeFloatMatrixRange(const std::string& fileName, const float* const* m, int nr, int nc, int base) {
  // The base offset lets a matrix indexed from 1 be written through a 0-based row view.
  const std::vector<const float*> rows = shiftedRows(m, nr, base);
  return numerics::writeFloatRows(fileName, rows.data(), nr, nc);
}

void lagRegressionFilter(float* x, int n, int p) {
  if (p < 1 || p > n)
    return;
  // x is read 1-based; positions before 1 read as zero.
  auto at = [x](int k) { return k < 1 ? 0.0f : x[k]; };
  RangeMatrix<float> r(0, p - 1, 0, p - 1);
  RangeMatrix<float> rrt(0, p - 1, 0, p - 1);
  RangeMatrix<float> inverse(0, p - 1, 0, p - 1);
  RangeVector<float> target(0, p - 1);
  RangeVector<float> rTarget(0, p - 1);
  RangeVector<float> beta(0, p - 1);
  RangeVector<float> out(1, n);
  // For each t, target holds x[t], x[t-1], ..., x[t-p+1], and r holds the lags after each, solved
  // through the pseudo-inverse.
  for (int t = 1; t <= n; ++t) {
    for (int j = 0; j < p; ++j) {
      target[j] = at(t - j);
      for (int l = 0; l < p; ++l)
        r[l][j] = at(t - 1 - j - l);
    }
    numerics::multiplyByTranspose(r.get(), rrt.get(), p, p);
    numerics::pseudoInverse(rrt.get(), inverse.get(), p);
    numerics::multiplyMatrixVector(r.get(), target.get(), rTarget.get(), p, p);
    numerics::multiplyMatrixVector(inverse.get(), rTarget.get(), beta.get(), p, p);
    // Results go to out, not x, so every fit reads the original series. Later t overwrite earlier
    // ones: out[k] ends from t = min(n, k+p-1).
    for (int j = 0; j < p && t - j >= 1; ++j)
      out[t - j] = target[j] - x[t - j] * beta[j];
  }
  for (int k = 1; k <= n; ++k)
    x[k] = out[k];
}

void regularizedInverse(double* a, int n, float lambda) {
  if (n < 1)
    return;
  RangeMatrix<float> m(0, n - 1, 0, n - 1);
  RangeMatrix<float> inverse(0, n - 1, 0, n - 1);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // The matrix is row-major; lambda is added on the diagonal and the work is done in float
      // precision.
      const double value = a[i * n + j] + (i == j ? static_cast<double>(lambda) : 0.0);
      m[i][j] = static_cast<float>(value);
    }
  }
  numerics::pseudoInverse(m.get(), inverse.get(), n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      a[i * n + j] = inverse[i][j];
  }
}

void complexPseudoInverse(double* re, double* im, int n) {
  if (n < 1)
    return;
  const int n2 = 2 * n;
  RangeMatrix<float> m(0, n2 - 1, 0, n2 - 1);
  RangeMatrix<float> inverse(0, n2 - 1, 0, n2 - 1);
  // The complex matrix R + iI is embedded as the real 2n×2n block matrix [[R, -I], [I, R]]. For an
  // invertible matrix, its inverse has the same pattern, so the top-left block gives the real part
  // and the bottom-left the imaginary part.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const float r = static_cast<float>(re[i * n + j]);
      const float c = static_cast<float>(im[i * n + j]);
      m[i][j] = r;
      m[i + n][j + n] = r;
      m[i][j + n] = -c;
      m[i + n][j] = c;
    }
  }
  numerics::pseudoInverse(m.get(), inverse.get(), n2);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      re[i * n + j] = inverse[i][j];
      im[i * n + j] = inverse[i + n][j];
    }
  }
}

void multiplyBlockDiagonal(const float* const* a, const float* const* b, float* const* out, int nb, int k,
                           int s) {
  // Only the nb diagonal s×s blocks of a·b are formed. With s = 2, block 1 is rows 2..3 of a
  // against columns 2..3 of b, stored in out rows 2..3, columns 0..1.
  for (int blk = 0; blk < nb; ++blk) {
    for (int r = 0; r < s; ++r) {
      for (int v = 0; v < s; ++v) {
        float sum = 0.0f;
        for (int l = 0; l < k; ++l)
          sum += a[blk * s + r][l] * b[l][blk * s + v];
        out[blk * s + r][v] = sum;
      }
    }
  }
}

int matrixSquareRoot(float* const* a, int n) {
  if (n < 1)
    return 0;
  RangeMatrix<float> y(0, n - 1, 0, n - 1);
  RangeMatrix<float> yPlus(0, n - 1, 0, n - 1);
  RangeMatrix<float> h(0, n - 1, 0, n - 1);
  RangeMatrix<float> product(0, n - 1, 0, n - 1);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      y[i][j] = a[i][j];
  }
  int iterations = 0;
  while (iterations < 10000) {
    ++iterations;
    // yPlus must come from the old y before y is updated in place below.
    numerics::pseudoInverse(y.get(), yPlus.get(), n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const float identity = i == j ? 1.0f : 0.0f;
        h[i][j] = (identity + yPlus[i][j]) * 0.5f;
        y[i][j] = ((yPlus[i][j] + y[i][j]) * 0.5f + identity) * 0.5f;
      }
    }
    // The product goes through a separate buffer because a is also an input. The loop stops when
    // the squared Frobenius distance of y from the identity is at most 1e-8, or after 10000
    // passes, and the pass count is returned.
    numerics::multiplyMatrices(a, h.get(), product.get(), n, n, n);
    double distance = 0.0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        a[i][j] = product[i][j];
        const float difference = y[i][j] - (i == j ? 1.0f : 0.0f);
        distance += static_cast<double>(difference * difference);
      }
    }
    if (distance <= 1e-8)
      break;
  }
  return iterations;
}

bool matrixPowerBySvd(const float* const* a, float* const* out, int n, int invert, int root, int e) {
  if (n < 1)
    return true;
  RangeMatrix<float> u(1, n, 1, n);
  RangeMatrix<float> v(1, n, 1, n);
  RangeVector<float> w(1, n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j)
      u[i][j] = a[i - 1][j - 1];
  }
  numerics::svdDecompose(u.get(), n, n, w.get(), v.get());
  if (numerics::svdNotConverged<float>()) {
    for (int i = 1; i <= n; ++i)
      w[i] = std::fabs(w[i]);
  }
  float largest = 0.0f;
  for (int i = 1; i <= n; ++i)
    largest = w[i] > largest ? w[i] : largest;
  // e is a power of ten relative to the largest singular value. e = -6 with largest 4 gives 4e-6,
  // and values at or below it, or NaN, are zeroed rather than inverted.
  const float threshold = static_cast<float>(std::pow(10.0, e)) * largest;
  for (int i = 1; i <= n; ++i) {
    if (!(w[i] > threshold)) {
      w[i] = 0.0f;
      continue;
    }
    if (invert != 0)
      w[i] = static_cast<float>(1.0 / static_cast<double>(w[i]));
    // With invert and root both set, each kept value becomes 1/√w.
    if (root != 0)
      w[i] = std::sqrt(w[i]);
  }
  // out is V·diag(w)·Uᵀ assembled from the factors, shifted back to 0-based.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (int k = 1; k <= n; ++k)
        sum += v[i + 1][k] * w[k] * u[j + 1][k];
      out[i][j] = sum;
    }
  }
  return true;
}

bool pseudoInverseWithThreshold(const float* const* a, float* const* out, int n, int e) {
  return matrixPowerBySvd(a, out, n, 1, 0, e);
}

bool movingAverage(double* x, int n, int w) {
  if (w <= 0)
    return false;
  std::vector<double> o(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    // The trailing window is shorter at the start. With w = 3: o[0] = x0, o[1] = (x0+x1)/2, o[2] =
    // (x0+x1+x2)/3; the buffer o keeps the inputs unchanged until all are done.
    const int width = i < w ? i + 1 : w;
    double sum = 0.0;
    for (int l = i; l > i - width; --l)
      sum += x[l] / width;
    o[static_cast<std::size_t>(i)] = sum;
  }
  for (int i = 0; i < n; ++i)
    x[i] = o[static_cast<std::size_t>(i)];
  return true;
}

bool readDelimitedToken(char delimiter, char* out, std::FILE* stream, int maxLen) {
  if (maxLen < 0)
    return false;
  int c = 0;
  // Everything up to and including the first delimiter is skipped.
  do {
    c = std::fgetc(stream);
    if (c == EOF)
      return false;
  } while (static_cast<char>(c) != delimiter);
  for (int i = 0;; ++i) {
    c = std::fgetc(stream);
    if (c == EOF)
      return false;
    if (static_cast<char>(c) == delimiter) {
      out[i < maxLen ? i : maxLen] = '\0';
      return true;
    }
    // Characters past maxLen are read and dropped, so out needs maxLen + 1 slots. EOF before the
    // closing delimiter returns false.
    if (i < maxLen)
      out[i] = static_cast<char>(c);
    else if (i == maxLen)
      out[i] = '\0';
  }
}

double twoGammaValue(double t) {
  if (t < 0.0)
    return 0.0;
  // Scaling by 0.001 puts t = 4000 at the normalising point, where the result is exactly 1.
  const double u = t * 0.001;
  return (gammaShape(u, 5.0) - gammaShape(u, 15.0) / 6.0) /
         (gammaShape(4.0, 5.0) - gammaShape(4.0, 15.0) / 6.0);
}

double insideWindow(double x, double halfWidth) {
  // Strict comparison: x = ±halfWidth gives 0.
  return halfWidth > std::fabs(x) ? 1.0 : 0.0;
}

bool writeSdmFile(const std::string& fileName, const float* values, int n) {
  // The header declares two predictors: the values, then a constant column of 1. The whole text is
  // built in memory and written in one call.
  std::string text = "FileVersion:            1\n\nNrOfPredictors:         2\n";
  text += "NrOfDataPoints:         " + std::to_string(n) + "\n";
  text +=
      "IncludesConstant:       1\nFirstConfoundPredictor: 2\n\n255 0 0 255 255 255\n\"EMEG\" \"Constant\"\n";
  char line[96];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "%.6f %.6f\n", static_cast<double>(values[i]), 1.0);
    text += line;
  }
  std::string error;
  return safefile::writeFile(fileName, text.data(), text.size(), error);
}

void boxcarDecimate(const float* in, float* out, int n, int k) {
  if (k < 1 || n < 1)
    return;
  // Produces ceil(n/k) outputs; the long long product keeps m*k from overflowing int.
  for (int m = 0; static_cast<long long>(m) * k < n; ++m) {
    float sum = 0.0f;
    for (int i = 0; i < k; ++i) {
      int index = m * k - i;
      // out[m] averages in[m·k], in[m·k-1], ..., in[m·k-k+1]. Negative indices are mirrored and
      // indices past the end use in[n-1]; with k = 4, out[0] averages in[0..3].
      index = index < 0 ? -index : index;
      sum += in[index < n ? index : n - 1];
    }
    out[m] = sum / static_cast<float>(k);
  }
}

} // namespace basisclean
