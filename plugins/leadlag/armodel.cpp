// Autoregressive fit and Geweke measures, all in single precision.
#include "plugins/leadlag/armodel.h"

#include <cmath>

namespace leadlag {

// raw and lagCov hold one n×n block for each lag 0..p. lagPairs holds one block for each pair (k,
// j) with 1 <= j <= k <= p, which is how the reset and accumulate loops index them.
LaggedCovariance::LaggedCovariance(int n_, int p_)
    : n(n_), p(p_), raw(p_ + 1, 0, RangeMatrix(n_, n_, 0, 0)), lagCov(p_ + 1, 0, RangeMatrix(n_, n_, 0, 0)),
      lagPairs(p_, 1, 1, RangeMatrix(n_, n_, 0, 0)), scratch1(n_, n_, 0, 0), scratch2(n_, n_, 0, 0) {}

// factor and inverseDiagonal are indexed by lag 1..p and offDiagonal by pairs (m, j) with j < m,
// as fitMultivariateAr fills them.
ArModel::ArModel(int n_, int p_)
    : n(n_), p(p_), factor(p_, 1, RangeMatrix(n_, n_, 0, 0)), inverseDiagonal(p_, 1, LowerTriangle(n_, 0, 0)),
      offDiagonal(p_ - 1, 2, 1, RangeMatrix(n_, n_, 0, 0)), scratch1(n_, n_, 0, 0), scratch2(n_, n_, 0, 0),
      cholesky(n_, 0, 0), residual(n_, n_, 0, 0), scratchSeries(p_, 1, RangeMatrix(n_, n_, 0, 0)) {}

// Each row from r1 to r2 of source is one series whose samples lie in columns c1..c2. Its mean and
// least-squares linear trend are removed, and the result goes to the matching row of target from
// (tr, tc). For samples 1, 2, 3: the mean 2 leaves -1, 0, 1; u is -0.5, 0, 0.5, so uy = 1, uu =
// 0.5 and the slope is 2; subtracting u·2 leaves 0, 0, 0. An empty column range writes nothing.
void removeMeanAndTrend(const RangeMatrix& source, int r1, int r2, int c1, int c2, RangeMatrix& target,
                        int tr, int tc) {
  const int count = c2 - c1;
  if (count < 1)
    return;
  for (int r = r1; r < r2; ++r) {
    const float* from = source.at(r, c1);
    float* to = target.at(tr + (r - r1), tc);
    float sum = 0.0f;
    for (int t = 0; t < count; ++t)
      sum += from[t];
    const float mean = sum / static_cast<float>(count);
    for (int t = 0; t < count; ++t)
      to[t] = from[t] - mean;
    // A single sample has no trend; its regressor would be 0/0.
    if (count < 2)
      continue;
    const float span = static_cast<float>(count - 1);
    float uy = 0.0f;
    float uu = 0.0f;
    for (int t = 0; t < count; ++t) {
      // u runs from -0.5 to 0.5 and sums to zero, so once the mean is gone the slope needs no
      // intercept term.
      const float u = static_cast<float>(t) / span - 0.5f;
      uy += u * to[t];
      uu += u * u;
    }
    const float slope = uy / uu;
    for (int t = 0; t < count; ++t) {
      const float u = static_cast<float>(t) / span - 0.5f;
      to[t] -= u * slope;
    }
  }
}

// This must run before a new set of segments, because accumulateLaggedCovariances adds into lagCov
// and lagPairs rather than overwriting them.
void resetLaggedCovariance(LaggedCovariance& acc, int r1, int r2, int c1, int c2) {
  fillBlock(acc.scratch1, r1, r2, c1, c2, 0.0f);
  fillBlock(acc.scratch2, r1, r2, c1, c2, 0.0f);
  for (int m = 0; m <= acc.p; ++m) {
    fillBlock(acc.raw[m], r1, r2, c1, c2, 0.0f);
    fillBlock(acc.lagCov[m], r1, r2, c1, c2, 0.0f);
  }
  for (int k = 1; k <= acc.p; ++k) {
    for (int j = 1; j <= k; ++j)
      fillBlock(acc.lagPairs(k, j), r1, r2, c1, c2, 0.0f);
  }
}

// For each lag m in 0..p, target[m](a, b) is overwritten with the sum over t from m to count - 1
// of x_a[t]·y_b[t - m]. With count 4 and m = 1 that is x[1]y[0] + x[2]y[1] + x[3]y[2]; a lag at or
// beyond count gives 0.
void laggedProducts(const RangeMatrix& x, int xr1, int xr2, int xc1, int xc2, const RangeMatrix& y, int yr1,
                    int yr2, int yc1, MatrixSeries& target, int tr, int tc, int p) {
  const int count = xc2 - xc1;
  for (int m = 0; m <= p; ++m) {
    RangeMatrix& r = target[m];
    for (int a = xr1; a < xr2; ++a) {
      const float* xa = x.at(a, xc1);
      for (int b = yr1; b < yr2; ++b) {
        const float* yb = y.at(b, yc1);
        float sum = 0.0f;
        for (int t = m; t < count; ++t)
          sum += xa[t] * yb[t - m];
        r(tr + (a - xr1), tc + (b - yr1)) = sum;
      }
    }
  }
}

// Adds one segment's contribution, divided by its own sample count, into lagCov and lagPairs; raw
// must already hold laggedProducts of the same data. With x and y the same rows, as
// accumulateSegment passes them, lagPairs(k, j)(a, b) gains the sum over t from k to count - 1 of
// x_a[t - k]·x_b[t - j].
void accumulateLaggedCovariances(const RangeMatrix& x, int xr1, int xr2, int xc1, int xc2,
                                 const RangeMatrix& y, int yr1, int yr2, int yc1, const MatrixSeries& raw,
                                 int rawR, int rawC, MatrixSeries& lagCov, int gR, int gC,
                                 MatrixTriangle& lagPairs, int cR, int cC, int p, RangeMatrix& s1, int s1R,
                                 int s1C, RangeMatrix& s2, int s2R, int s2C) {
  const int count = xc2 - xc1;
  const int na = xr2 - xr1;
  const int nb = yr2 - yr1;
  const float inverseCount = 1.0f / static_cast<float>(count);
  for (int k = 1; k <= p; ++k) {
    for (int j = 1; j <= k; ++j) {
      // That sum is the lag k - j product with its last j terms dropped, so it is taken from raw
      // rather than recomputed.
      const RangeMatrix& r = raw[k - j];
      for (int a = 0; a < na; ++a) {
        const float* xa = x.at(xr1 + a, xc1);
        for (int b = 0; b < nb; ++b) {
          s2(s2R + a, s2C + b) = r(rawR + b, rawC + a);
          const float* yb = y.at(yr1 + b, yc1);
          float sum = 0.0f;
          // These are the dropped terms. With count 5, k = 2 and j = 1, only t = 3 is removed, so
          // the sum keeps the terms for 0..2.
          for (int t = count - k; t < count - k + j; ++t)
            sum += xa[t] * yb[t + k - j];
          s1(s1R + a, s1C + b) = sum;
        }
      }
      subtractBlock(s2, s2R, s2R + na, s2C, s2C + nb, s1, s1R, s1C);
      scaleBlock(s2, s2R, s2R + na, s2C, s2C + nb, inverseCount);
      addBlock(lagPairs(k, j), cR, cR + na, cC, cC + nb, s2, s2R, s2C);
    }
  }
  // lagCov[m] gains raw[m]/count, and going through s2 leaves raw itself unscaled.
  for (int m = 0; m <= p; ++m) {
    copyBlock(s2, s2R, s2R + na, s2C, s2C + nb, raw[m], rawR, rawC);
    scaleBlock(s2, s2R, s2R + na, s2C, s2C + nb, inverseCount);
    addBlock(lagCov[m], gR, gR + na, gC, gC + nb, s2, s2R, s2C);
  }
}

// Both helpers write at offset (0, 0), so r2 - r1 must not exceed n. laggedProducts runs first
// because the second call reads acc.raw. Repeated calls sum each segment's normalised covariances.
void accumulateSegment(LaggedCovariance& acc, const RangeMatrix& segment, int r1, int r2, int c1, int c2) {
  laggedProducts(segment, r1, r2, c1, c2, segment, r1, r2, c1, acc.raw, 0, 0, acc.p);
  accumulateLaggedCovariances(segment, r1, r2, c1, c2, segment, r1, r2, c1, acc.raw, 0, 0, acc.lagCov, 0, 0,
                              acc.lagPairs, 0, 0, acc.p, acc.scratch1, 0, 0, acc.scratch2, 0, 0);
}

// A factor of 1/s after s segments turns their sum into an average; raw is left as it is.
void scaleLaggedCovariance(LaggedCovariance& acc, float factor) {
  for (int m = 0; m <= acc.p; ++m)
    scaleBlock(acc.lagCov[m], 0, acc.n, 0, acc.n, factor);
  for (int k = 1; k <= acc.p; ++k) {
    for (int j = 1; j <= k; ++j)
      scaleBlock(acc.lagPairs(k, j), 0, acc.n, 0, acc.n, factor);
  }
}

// Works through lags m = 1..p as a block Cholesky factorisation of the lag-pair blocks.
// offDiagonal(m, j) is lagPairs(m, j) less products of earlier off-diagonal blocks, times
// inverseDiagonal[j]. The reduced diagonal block is factorised and inverted into
// inverseDiagonal[m], and factor[m] is lagCov[m] reduced the same way. Every block used at lag m
// comes from lower lags, which fixes the loop order. Returns false, with the model partly filled,
// when a reduced diagonal block is not positive definite.
bool fitMultivariateAr(const MatrixSeries& lagCov, int gR, int gC, const MatrixTriangle& lagPairs, int cR,
                       int cC, int p, ArModel& model) {
  const int n = model.n;
  RangeMatrix& s = model.scratch1;
  for (int m = 1; m <= p; ++m) {
    for (int j = 1; j < m; ++j) {
      RangeMatrix& w = model.offDiagonal(m, j);
      copyBlock(w, 0, n, 0, n, lagPairs(m, j), cR, cC);
      for (int kk = 1; kk < j; ++kk)
        multiplyTransposedSubtractBlock(w, 0, 0, model.offDiagonal(m, kk), 0, n, 0, model.offDiagonal(j, kk),
                                        0, 0, n);
      fillBlock(s, 0, n, 0, n, 0.0f);
      multiplyLowerTransposedAddBlock(s, 0, 0, w, 0, n, 0, n, model.inverseDiagonal[j], 0, 0);
      // The product is formed in s and copied back because w is one of its operands.
      copyBlock(w, 0, n, 0, n, s, 0, 0);
    }
    copyBlock(s, 0, n, 0, n, lagPairs(m, m), cR, cC);
    for (int kk = 1; kk < m; ++kk)
      multiplyTransposedSubtractBlock(s, 0, 0, model.offDiagonal(m, kk), 0, n, 0, model.offDiagonal(m, kk), 0,
                                      0, n);
    if (!choleskyDecompose(s, 0, n, model.cholesky))
      return false;
    invertLowerTriangle(model.cholesky, model.inverseDiagonal[m]);

    RangeMatrix& y = model.factor[m];
    copyBlock(y, 0, n, 0, n, lagCov[m], gR, gC);
    for (int kk = 1; kk < m; ++kk)
      multiplyTransposedSubtractBlock(y, 0, 0, model.factor[kk], 0, n, 0, model.offDiagonal(m, kk), 0, 0, n);
    fillBlock(s, 0, n, 0, n, 0.0f);
    multiplyLowerTransposedAddBlock(s, 0, 0, y, 0, n, 0, n, model.inverseDiagonal[m], 0, 0);
    copyBlock(y, 0, n, 0, n, s, 0, 0);
  }
  return true;
}

// target becomes the lag-0 covariance block less each factor[m] multiplied with itself. Where it
// is written comes from target's own first row and column.
void residualCovariance(const MatrixSeries& lagCov, int gR, int gC, const MatrixSeries& factor, int p,
                        RangeMatrix& target, MatrixSeries& scratch) {
  const int n = target.rowCount();
  const int tr = target.firstRow();
  const int tc = target.firstColumn();
  copyBlock(target, tr, tr + n, tc, tc + n, lagCov[0], gR, gC);
  for (int m = 1; m <= p; ++m) {
    RangeMatrix& product = scratch[m];
    fillBlock(product, 0, n, 0, n, 0.0f);
    multiplyTransposedAddBlock(product, 0, 0, factor[m], 0, n, 0, factor[m], 0, 0, n);
    subtractBlock(target, tr, tr + n, tc, tc + n, product, 0, 0);
  }
}

// For each m the chain P is rebuilt from identity at scratch[m] upward, so only scratch[m..p] is
// read.
void arCoefficientsFromFactor(const ArModel& model, MatrixSeries& target, MatrixSeries& scratch,
                              RangeMatrix& s1, RangeMatrix& s2) {
  const int n = model.n;
  const int p = model.p;
  for (int m = 1; m <= p; ++m) {
    RangeMatrix& a = target[m];
    const int ar = a.firstRow();
    const int ac = a.firstColumn();
    // P_m = identity; P_mm = -sum_{kk=m}^{mm-1} (W[mm][kk] · D_kk^-1) · P_kk.
    fillBlock(scratch[m], 0, n, 0, n, 0.0f);
    for (int i = 0; i < n; ++i)
      scratch[m](i, i) = 1.0f;
    for (int mm = m + 1; mm <= p; ++mm) {
      fillBlock(s2, 0, n, 0, n, 0.0f);
      for (int kk = m; kk < mm; ++kk) {
        fillBlock(s1, 0, n, 0, n, 0.0f);
        multiplyLowerAddBlock(s1, 0, 0, model.offDiagonal(mm, kk), 0, n, 0, n, model.inverseDiagonal[kk], 0,
                              0);
        multiplyAddBlock(s2, 0, 0, s1, 0, n, 0, n, scratch[kk], 0, 0, n);
      }
      fillBlock(scratch[mm], 0, n, 0, n, 0.0f);
      subtractBlock(scratch[mm], 0, n, 0, n, s2, 0, 0);
    }
    // A_m = sum_{kk=m}^{p} (Y_kk · D_kk^-1) · P_kk.
    fillBlock(a, ar, ar + n, ac, ac + n, 0.0f);
    for (int kk = m; kk <= p; ++kk) {
      fillBlock(s1, 0, n, 0, n, 0.0f);
      multiplyLowerAddBlock(s1, 0, 0, model.factor[kk], 0, n, 0, n, model.inverseDiagonal[kk], 0, 0);
      multiplyAddBlock(a, ar, ac, s1, 0, n, 0, n, scratch[kk], 0, 0, n);
    }
  }
}

// Fills the lower factor L with S = L·Lᵀ row by row, reading only the diagonal and upper part of
// block first..end of s. For [[4, 2], [2, 5]] it gives L00 = 2, L10 = 2/2 = 1 and L11 = sqrt(5 -
// 1) = 2. On failure the triangle is left partly written.
bool choleskyDecompose(const RangeMatrix& s, int first, int end, LowerTriangle& triangle) {
  // S's columns lie at the same distance from its first column as the rows from its first row.
  const int columnShift = s.firstColumn() - s.firstRow();
  const int lr = triangle.firstRow() - first;
  const int lc = triangle.firstColumn() - first;
  for (int i = first; i < end; ++i) {
    for (int j = i; j < end; ++j) {
      float sum = s(i, j + columnShift);
      for (int k = first; k < i; ++k)
        sum -= triangle(lr + i, lc + k) * triangle(lr + j, lc + k);
      if (j == i) {
        // The negated test also rejects a NaN pivot, not only zero or negative ones.
        if (!(sum > 0.0f))
          return false;
        triangle(lr + i, lc + i) = std::sqrt(sum);
      } else {
        triangle(lr + j, lc + i) = sum / triangle(lr + i, lc + i);
      }
    }
  }
  return true;
}

// Inverts by forward substitution column by column, and each entry uses the entries above it in
// that column. For [[2, 0], [1, 2]] it gives 0.5, -(1·0.5)/2 = -0.25 and 0.5. Only the lower
// triangle of target is written.
void invertLowerTriangle(const LowerTriangle& l, LowerTriangle& target) {
  const int n = l.size();
  const int lr = l.firstRow();
  const int lc = l.firstColumn();
  const int mr = target.firstRow();
  const int mc = target.firstColumn();
  for (int i = 0; i < n; ++i) {
    target(mr + i, mc + i) = 1.0f / l(lr + i, lc + i);
    for (int k = i + 1; k < n; ++k) {
      float sum = 0.0f;
      for (int j = i; j < k; ++j)
        sum += l(lr + k, lc + j) * target(mr + j, mc + i);
      target(mr + k, mc + i) = -sum / l(lr + k, lc + k);
    }
  }
}

namespace {

// Since S = L·Lᵀ, det S is the square of the product of L's diagonal. In single precision this can
// overflow or vanish.
float squaredDiagonalProduct(const LowerTriangle& l) {
  float product = 1.0f;
  for (int i = 0; i < l.size(); ++i)
    product *= l(l.firstRow() + i, l.firstColumn() + i);
  return product * product;
}

} // namespace

bool choleskyDeterminant(const RangeMatrix& s, LowerTriangle& triangle, float& out) {
  return choleskyDeterminantOfBlock(s, s.firstRow(), s.endRow(), triangle, out);
}

bool choleskyDeterminantOfBlock(const RangeMatrix& s, int first, int end, LowerTriangle& triangle,
                                float& out) {
  if (!choleskyDecompose(s, first, end, triangle))
    return false;
  out = squaredDiagonalProduct(triangle);
  return true;
}

// Fits the full model, then the reference and voxel models on the blocks starting at their
// indices, each with its residual covariance. ref2Vox compares the voxel model's residual
// determinant (detY) with the voxel's one-row block of the full residual (detYY). vox2Ref does the
// same for the reference, and inst compares the two one-row blocks with the full determinant. For
// detY = 2 and detYY = 1, ref2Vox = ln 2 ≈ 0.69. Outputs are written only on success.
bool gewekeMeasures(const LaggedCovariance& acc, int referenceIndex, int voxelIndex, ArModel& full,
                    ArModel& reference, ArModel& voxel, float& ref2Vox, float& vox2Ref, float& inst) {
  const int p = acc.p;
  if (!fitMultivariateAr(acc.lagCov, 0, 0, acc.lagPairs, 0, 0, p, full))
    return false;
  residualCovariance(acc.lagCov, 0, 0, full.factor, p, full.residual, full.scratchSeries);
  if (!fitMultivariateAr(acc.lagCov, referenceIndex, referenceIndex, acc.lagPairs, referenceIndex,
                         referenceIndex, p, reference))
    return false;
  residualCovariance(acc.lagCov, referenceIndex, referenceIndex, reference.factor, p, reference.residual,
                     reference.scratchSeries);
  if (!fitMultivariateAr(acc.lagCov, voxelIndex, voxelIndex, acc.lagPairs, voxelIndex, voxelIndex, p, voxel))
    return false;
  residualCovariance(acc.lagCov, voxelIndex, voxelIndex, voxel.factor, p, voxel.residual,
                     voxel.scratchSeries);

  float detFull = 0.0f, detX = 0.0f, detY = 0.0f, detXX = 0.0f, detYY = 0.0f;
  // The reference and voxel triangles are reused for the one-row blocks only after their own
  // determinants are read, which the left-to-right || order ensures.
  if (!choleskyDeterminant(full.residual, full.cholesky, detFull) ||
      !choleskyDeterminant(reference.residual, reference.cholesky, detX) ||
      !choleskyDeterminant(voxel.residual, voxel.cholesky, detY) ||
      !choleskyDeterminantOfBlock(full.residual, referenceIndex, referenceIndex + 1, reference.cholesky,
                                  detXX) ||
      !choleskyDeterminantOfBlock(full.residual, voxelIndex, voxelIndex + 1, voxel.cholesky, detYY))
    return false;
  const float r2v = std::log(detY / detYY);
  const float v2r = std::log(detX / detXX);
  const float in = std::log(detYY * detXX / detFull);
  // An overflowing or vanishing determinant gives no usable measure: the voxel is ill-defined.
  if (!std::isfinite(detFull) || !std::isfinite(detX) || !std::isfinite(detY) || !std::isfinite(detXX) ||
      !std::isfinite(detYY) || !std::isfinite(r2v) || !std::isfinite(v2r) || !std::isfinite(in))
    return false;
  ref2Vox = r2v;
  vox2Ref = v2r;
  inst = in;
  return true;
}

} // namespace leadlag
