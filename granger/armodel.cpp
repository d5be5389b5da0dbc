// Autoregressive fit and Geweke measures, all in single precision.
#include "granger/armodel.h"

#include <cmath>

namespace granger {

// raw and lagCov hold p + 1 matrices for lags 0..p; lagPairs holds p(p+1)/2 matrices indexed from
// (1, 1), one per pair 1 <= j <= k <= p, so 6 for p = 3.
LaggedCovariance::LaggedCovariance(int n_, int p_)
    : n(n_), p(p_), raw(p_ + 1, 0, RangeMatrix(n_, n_, 0, 0)), lagCov(p_ + 1, 0, RangeMatrix(n_, n_, 0, 0)),
      lagPairs(p_, 1, 1, RangeMatrix(n_, n_, 0, 0)), scratch1(n_, n_, 0, 0), scratch2(n_, n_, 0, 0) {}

// offDiagonal is a triangle of count p - 1 indexed from (2, 1): empty at p = 1, and at p = 3 it
// holds the three blocks W[2][1], W[3][1] and W[3][2].
ArModel::ArModel(int n_, int p_)
    : n(n_), p(p_), factor(p_, 1, RangeMatrix(n_, n_, 0, 0)), inverseDiagonal(p_, 1, LowerTriangle(n_, 0, 0)),
      offDiagonal(p_ - 1, 2, 1, RangeMatrix(n_, n_, 0, 0)), scratch1(n_, n_, 0, 0), scratch2(n_, n_, 0, 0),
      cholesky(n_, 0, 0), residual(n_, n_, 0, 0), scratchSeries(p_, 1, RangeMatrix(n_, n_, 0, 0)) {}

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
    // Source and target may coincide: the sum has read every from[t] before this loop, which reads
    // from[t] only at the same t it writes.
    for (int t = 0; t < count; ++t)
      to[t] = from[t] - mean;
    // A single sample has no trend; its regressor would be 0/0.
    if (count < 2)
      continue;
    // u runs from -0.5 to 0.5 and sums to zero over t, so regressing the mean-free samples on u
    // gives the slope with no intercept to refit. For 1, 2, 4: mean 7/3, uy = 1.5, uu = 0.5, slope
    // 3, leaving (1, -2, 1)/6.
    const float span = static_cast<float>(count - 1);
    float uy = 0.0f;
    float uu = 0.0f;
    for (int t = 0; t < count; ++t) {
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

// lagCov and lagPairs are accumulated with +=, so this block must be cleared before the first
// segment of a new accumulation.
void resetLaggedCovariance(LaggedCovariance& acc, int r1, int r2, int c1, int c2) {
  auto clear = [&](RangeMatrix& m) {
    for (int r = r1; r < r2; ++r) {
      float* row = m.at(r, c1);
      for (int c = 0; c < c2 - c1; ++c)
        row[c] = 0.0f;
    }
  };
  clear(acc.scratch1);
  clear(acc.scratch2);
  for (int m = 0; m <= acc.p; ++m) {
    clear(acc.raw[m]);
    clear(acc.lagCov[m]);
  }
  for (int k = 1; k <= acc.p; ++k) {
    for (int j = 1; j <= k; ++j)
      clear(acc.lagPairs(k, j));
  }
}

namespace {

// The lag products of P (row a, row b) pairs, two lags per pass over the samples: 2·P independent
// sums hide the latency of the additions, while each sum still runs over t in order.
template <int P>
void pairedLagProducts(const float* const* xs, const float* const* ys, const int* rows, const int* columns,
                       int count, MatrixSeries& target, int p) {
  auto store = [&](int m, const float* sums) {
    for (int q = 0; q < P; ++q)
      target[m](rows[q], columns[q]) = sums[q];
  };
  int m = 0;
  // Lags m and m + 1 share one pass: the t = m term belongs to lag m only, as lag m + 1 starts at
  // t = m + 1. When m >= count both sums stay zero.
  for (; m + 1 <= p; m += 2) {
    float lag0[P] = {};
    float lag1[P] = {};
    if (m < count) {
      for (int q = 0; q < P; ++q)
        lag0[q] += xs[q][m] * ys[q][0];
    }
    // Each sum adds its terms in increasing t, the same order as the general loop in
    // laggedProducts.
    for (int t = m + 1; t < count; ++t) {
      for (int q = 0; q < P; ++q) {
        lag0[q] += xs[q][t] * ys[q][t - m];
        lag1[q] += xs[q][t] * ys[q][t - m - 1];
      }
    }
    store(m, lag0);
    store(m + 1, lag1);
  }
  // Lags 0..p are odd in number when p is even, so the last is done alone: p = 2 pairs lags 0 and
  // 1 and ends here at m = 2, while p = 3 leaves m = 4 and skips this.
  if (m == p) {
    float lag0[P] = {};
    for (int t = m; t < count; ++t) {
      for (int q = 0; q < P; ++q)
        lag0[q] += xs[q][t] * ys[q][t - m];
    }
    store(m, lag0);
  }
}

} // namespace

void laggedProducts(const RangeMatrix& x, int xr1, int xr2, int xc1, int xc2, const RangeMatrix& y, int yr1,
                    int yr2, int yc1, MatrixSeries& target, int tr, int tc, int p) {
  const int count = xc2 - xc1;
  const int na = xr2 - xr1;
  const int nb = yr2 - yr1;
  // The paired path takes 1 or 4 row pairs (1×1, 1×4, 2×2, 4×1), so q equals na·nb afterwards; any
  // other shape goes to the general loop, which writes nothing for an empty block.
  if (na > 0 && nb > 0 && (na * nb == 1 || na * nb == 4)) {
    const float* xs[4];
    const float* ys[4];
    int rows[4];
    int columns[4];
    int q = 0;
    for (int a = 0; a < na; ++a) {
      for (int b = 0; b < nb; ++b, ++q) {
        xs[q] = x.at(xr1 + a, xc1);
        ys[q] = y.at(yr1 + b, yc1);
        rows[q] = tr + a;
        columns[q] = tc + b;
      }
    }
    if (q == 4)
      pairedLagProducts<4>(xs, ys, rows, columns, count, target, p);
    else
      pairedLagProducts<1>(xs, ys, rows, columns, count, target, p);
    return;
  }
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

void accumulateLaggedCovariances(const RangeMatrix& x, int xr1, int xr2, int xc1, int xc2,
                                 const RangeMatrix& y, int yr1, int yr2, int yc1, const MatrixSeries& raw,
                                 int rawR, int rawC, MatrixSeries& lagCov, int gR, int gC,
                                 MatrixTriangle& lagPairs, int cR, int cC, int p, RangeMatrix& s1, int s1R,
                                 int s1C, RangeMatrix& s2, int s2R, int s2C) {
  const int count = xc2 - xc1;
  const int na = xr2 - xr1;
  const int nb = yr2 - yr1;
  const float inverseCount = 1.0f / static_cast<float>(count);
  // Per lag pair: scratch2 = R_{k-j}ᵀ, scratch1 = the end terms, scratch2 -= scratch1,
  // scratch2 ×= 1/T, C[k][j] += scratch2; element by element, in that order.
  for (int k = 1; k <= p; ++k) {
    for (int j = 1; j <= k; ++j) {
      const RangeMatrix& r = raw[k - j];
      RangeMatrix& c = lagPairs(k, j);
      for (int a = 0; a < na; ++a) {
        const float* xa = x.at(xr1 + a, xc1);
        for (int b = 0; b < nb; ++b) {
          const float* yb = y.at(yr1 + b, yc1);
          float sum = 0.0f;
          // Transposed R_{k-j} sums x_a(s)·y_b(s+k-j) over all s it covers; this removes s = T-k
          // .. T-k+j-1, whose time t = s + k lies at or past T, so C[k][j] = (1/T)·Σ_{t<T}
          // x(t-k)·y(t-j)ᵀ. For T = 5, k = 2, j = 1 it removes one term, x_a(3)·y_b(4).
          for (int t = count - k; t < count - k + j; ++t)
            sum += xa[t] * yb[t + k - j];
          s1(s1R + a, s1C + b) = sum;
          float value = r(rawR + b, rawC + a);
          value -= sum;
          value *= inverseCount;
          s2(s2R + a, s2C + b) = value;
          c(cR + a, cC + b) += value;
        }
      }
    }
  }
  // G_m gains R_m / T per segment; scratch2 only mirrors each added value.
  for (int m = 0; m <= p; ++m) {
    const RangeMatrix& r = raw[m];
    RangeMatrix& g = lagCov[m];
    for (int a = 0; a < na; ++a) {
      for (int b = 0; b < nb; ++b) {
        float value = r(rawR + a, rawC + b);
        value *= inverseCount;
        s2(s2R + a, s2C + b) = value;
        g(gR + a, gC + b) += value;
      }
    }
  }
}

// laggedProducts runs first because the accumulation reads the segment's products from raw; raw
// holds only the latest segment, while lagCov and lagPairs keep adding.
void accumulateSegment(LaggedCovariance& acc, const RangeMatrix& segment, int r1, int r2, int c1, int c2) {
  laggedProducts(segment, r1, r2, c1, c2, segment, r1, r2, c1, acc.raw, 0, 0, acc.p);
  accumulateLaggedCovariances(segment, r1, r2, c1, c2, segment, r1, r2, c1, acc.raw, 0, 0, acc.lagCov, 0, 0,
                              acc.lagPairs, 0, 0, acc.p, acc.scratch1, 0, 0, acc.scratch2, 0, 0);
}

// raw is left unscaled: it only carries one segment's products into the accumulation.
void scaleLaggedCovariance(LaggedCovariance& acc, float factor) {
  for (int m = 0; m <= acc.p; ++m)
    scaleBlock(acc.lagCov[m], squareBlock(acc.n), factor);
  for (int k = 1; k <= acc.p; ++k) {
    for (int j = 1; j <= k; ++j)
      scaleBlock(acc.lagPairs(k, j), squareBlock(acc.n), factor);
  }
}

namespace {

// The fit's hot loops on the models' 0-based n×n matrices, which are contiguous row after row.
// N is the block size when known at compile time (the engine fits 1 and 2 series), else 0.
template <int N> struct FitBlock {
  int n;
  // A nonzero N replaces the runtime n as every loop bound.
  int size() const { return N > 0 ? N : n; }

  // t(i, m) -= sum_j a(i, j) · b(m, j): t -= a · bᵀ.
  void subtractProductTransposed(float* t, const float* a, const float* b) const {
    const int s = size();
    for (int i = 0; i < s; ++i)
      for (int m = 0; m < s; ++m) {
        float sum = 0.0f;
        for (int j = 0; j < s; ++j)
          sum += a[i * s + j] * b[m * s + j];
        t[i * s + m] -= sum;
      }
  }

  // t = a · lᵀ for a packed lower triangle l: t(i, k) = sum_{j<=k} a(i, j) · l(k, j).
  void productLowerTransposed(float* t, const float* a, const float* l) const {
    const int s = size();
    for (int i = 0; i < s; ++i)
      for (int k = 0; k < s; ++k) {
        // The triangle's data is read as rows packed one after another, row k starting after 1 + 2
        // + … + k values, at k(k+1)/2: row 2 starts at 3.
        const float* lk = l + k * (k + 1) / 2;
        float sum = 0.0f;
        for (int j = 0; j <= k; ++j)
          sum += a[i * s + j] * lk[j];
        t[i * s + k] = sum;
      }
  }

  // t = the s×s block of m at (r, c).
  void copyFrom(float* t, const RangeMatrix& m, int r, int c) const {
    const int s = size();
    for (int i = 0; i < s; ++i) {
      const float* from = m.at(r + i, c);
      for (int j = 0; j < s; ++j)
        t[i * s + j] = from[j];
    }
  }

  void copy(float* t, const float* from) const {
    for (int i = 0; i < size() * size(); ++i)
      t[i] = from[i];
  }
};

// Builds the block lower factor of the lag-pair matrix one block row m at a time; row m uses the
// inverse diagonal factors of rows j < m from earlier passes, so m must rise from 1.
template <int N>
bool fitBlocks(const MatrixSeries& lagCov, int gR, int gC, const MatrixTriangle& lagPairs, int cR, int cC,
               int p, ArModel& model) {
  const FitBlock<N> block{model.n};
  const int n = block.size();
  // scratch1 receives each product before it is copied back, because productLowerTransposed would
  // overwrite row i of its input while still reading it.
  float* s = model.scratch1.at(0, 0);
  for (int m = 1; m <= p; ++m) {
    for (int j = 1; j < m; ++j) {
      // W[m][j] = (C[m][j] - Σ_{kk<j} W[m][kk]·W[j][kk]ᵀ)·inverseDiagonal[j]ᵀ; every W[m][·] is
      // finished before the diagonal block below subtracts them all.
      float* w = model.offDiagonal(m, j).at(0, 0);
      block.copyFrom(w, lagPairs(m, j), cR, cC);
      for (int kk = 1; kk < j; ++kk)
        block.subtractProductTransposed(w, model.offDiagonal(m, kk).at(0, 0),
                                        model.offDiagonal(j, kk).at(0, 0));
      block.productLowerTransposed(s, w, model.inverseDiagonal[j].data());
      block.copy(w, s);
    }
    block.copyFrom(s, lagPairs(m, m), cR, cC);
    for (int kk = 1; kk < m; ++kk) {
      const float* w = model.offDiagonal(m, kk).at(0, 0);
      block.subtractProductTransposed(s, w, w);
    }
    // The pivot block is C[m][m] - Σ W[m][kk]·W[m][kk]ᵀ; a non-positive or NaN pivot returns
    // false, leaving factor and the triangles partly written.
    if (!choleskyDecompose(model.scratch1, 0, n, model.cholesky))
      return false;
    invertLowerTriangle(model.cholesky, model.inverseDiagonal[m]);

    // Y_m = (G_m - Σ_{kk<m} Y_kk·W[m][kk]ᵀ)·inverseDiagonal[m]ᵀ, with G_m read at (gR, gC).
    float* y = model.factor[m].at(0, 0);
    block.copyFrom(y, lagCov[m], gR, gC);
    for (int kk = 1; kk < m; ++kk)
      block.subtractProductTransposed(y, model.factor[kk].at(0, 0), model.offDiagonal(m, kk).at(0, 0));
    block.productLowerTransposed(s, y, model.inverseDiagonal[m].data());
    block.copy(y, s);
  }
  return true;
}

} // namespace

bool fitMultivariateAr(const MatrixSeries& lagCov, int gR, int gC, const MatrixTriangle& lagPairs, int cR,
                       int cC, int p, ArModel& model) {
  // n of 1 and 2 get fixed-size blocks; any other n uses the runtime size.
  switch (model.n) {
  case 1:
    return fitBlocks<1>(lagCov, gR, gC, lagPairs, cR, cC, p, model);
  case 2:
    return fitBlocks<2>(lagCov, gR, gC, lagPairs, cR, cC, p, model);
  default:
    return fitBlocks<0>(lagCov, gR, gC, lagPairs, cR, cC, p, model);
  }
}

void residualCovariance(const MatrixSeries& lagCov, int gR, int gC, const MatrixSeries& factor, int p,
                        RangeMatrix& target, MatrixSeries& scratch) {
  // Σ goes to target's own first row and column, while lagCov is read at (gR, gC) and scratch at
  // (0, 0).
  const int n = target.rowCount();
  const int tr = target.firstRow();
  const int tc = target.firstColumn();
  const Block block{tr, tr + n, tc, tc + n};
  copyBlock(target, block, lagCov[0], {gR, gC});
  for (int m = 1; m <= p; ++m) {
    RangeMatrix& product = scratch[m];
    // multiplyTransposedAddBlock adds into product, so it is zeroed first.
    fillBlock(product, squareBlock(n), 0.0f);
    multiplyTransposedAddBlock(product, {0, 0}, factor[m], squareBlock(n), factor[m], squareBlock(n));
    subtractBlock(target, block, product, {0, 0});
  }
}

void arCoefficientsFromFactor(const ArModel& model, MatrixSeries& target, MatrixSeries& scratch,
                              RangeMatrix& s1, RangeMatrix& s2) {
  const int n = model.n;
  const int p = model.p;
  const Block square = squareBlock(n);
  // Each A_m is solved on its own, the P chain rebuilt from P_m = I, so only scratch[m..p] are
  // read. For p = 2, m = 1: P_2 = -(W[2][1]·inverseDiagonal[1]) and A_1 = Y_1·inverseDiagonal[1] +
  // Y_2·inverseDiagonal[2]·P_2; at m = p, A_p = Y_p·inverseDiagonal[p].
  for (int m = 1; m <= p; ++m) {
    RangeMatrix& a = target[m];
    const int ar = a.firstRow();
    const int ac = a.firstColumn();
    // P_m = identity; P_mm = -sum_{kk=m}^{mm-1} (W[mm][kk] · D_kk^-1) · P_kk.
    fillBlock(scratch[m], square, 0.0f);
    for (int i = 0; i < n; ++i)
      scratch[m](i, i) = 1.0f;
    for (int mm = m + 1; mm <= p; ++mm) {
      // s2 sums the kk terms; scratch[mm] becomes its negative by zeroing and subtracting.
      fillBlock(s2, square, 0.0f);
      for (int kk = m; kk < mm; ++kk) {
        fillBlock(s1, square, 0.0f);
        multiplyLowerAddBlock(s1, {0, 0}, model.offDiagonal(mm, kk), square, model.inverseDiagonal[kk],
                              {0, 0});
        multiplyAddBlock(s2, {0, 0}, s1, square, scratch[kk], square);
      }
      fillBlock(scratch[mm], square, 0.0f);
      subtractBlock(scratch[mm], square, s2, {0, 0});
    }
    // A_m = sum_{kk=m}^{p} (Y_kk · D_kk^-1) · P_kk.
    fillBlock(a, Block{ar, ar + n, ac, ac + n}, 0.0f);
    for (int kk = m; kk <= p; ++kk) {
      fillBlock(s1, square, 0.0f);
      multiplyLowerAddBlock(s1, {0, 0}, model.factor[kk], square, model.inverseDiagonal[kk], {0, 0});
      multiplyAddBlock(a, {ar, ac}, s1, square, scratch[kk], square);
    }
  }
}

// Row i's pivot is found first (j starts at i) and each later j divides by it: L(j, i) = (S(i, j)
// - Σ_{k<i} L(i, k)·L(j, k)) / L(i, i). For S = [[4, 2], [2, 5]]: L = [[2, 0], [1, 2]].
bool choleskyDecompose(const RangeMatrix& s, int first, int end, LowerTriangle& triangle) {
  // S's columns lie at the same distance from its first column as the rows from its first row.
  const int columnShift = s.firstColumn() - s.firstRow();
  // Row i of S maps to triangle row firstRow + (i - first), so the triangle needs end - first
  // rows.
  const int lr = triangle.firstRow() - first;
  const int lc = triangle.firstColumn() - first;
  for (int i = first; i < end; ++i) {
    for (int j = i; j < end; ++j) {
      float sum = s(i, j + columnShift);
      for (int k = first; k < i; ++k)
        sum -= triangle(lr + i, lc + k) * triangle(lr + j, lc + k);
      if (j == i) {
        // !(sum > 0) is also true for NaN, so a NaN pivot fails like a negative one.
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

// Column i of the inverse by forward substitution: diagonal first, then each row k from rows
// i..k-1 already found. For L = [[2, 0], [1, 4]]: 0.5, -(1·0.5)/4 = -0.125, then 0.25. The
// diagonal must be nonzero, as after a successful choleskyDecompose.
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

// det S = (det L)², det L being the diagonal's product; a large product can overflow, which
// gewekeMeasures rejects.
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

// Fits three models on one accumulator: full at (0, 0) over all its series, reference and voxel on
// their own diagonal blocks at referenceIndex and voxelIndex.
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

  // detXX and detYY are one-series blocks of the full residual, factored into the reference and
  // voxel triangles only after those models' own determinants are taken.
  float detFull = 0.0f, detX = 0.0f, detY = 0.0f, detXX = 0.0f, detYY = 0.0f;
  if (!choleskyDeterminant(full.residual, full.cholesky, detFull) ||
      !choleskyDeterminant(reference.residual, reference.cholesky, detX) ||
      !choleskyDeterminant(voxel.residual, voxel.cholesky, detY) ||
      !choleskyDeterminantOfBlock(full.residual, referenceIndex, referenceIndex + 1, reference.cholesky,
                                  detXX) ||
      !choleskyDeterminantOfBlock(full.residual, voxelIndex, voxelIndex + 1, voxel.cholesky, detYY))
    return false;
  // Ref2Vox compares the voxel's residual variance from its own fit with that in the full fit,
  // Vox2Ref the same for the reference, Inst the two full-fit variances with the full determinant.
  const float r2v = std::log(detY / detYY);
  const float v2r = std::log(detX / detXX);
  const float in = std::log(detYY * detXX / detFull);
  // An overflowing or vanishing determinant gives no usable measure: the voxel is ill-defined.
  if (!std::isfinite(detFull) || !std::isfinite(detX) || !std::isfinite(detY) || !std::isfinite(detXX) ||
      !std::isfinite(detYY) || !std::isfinite(r2v) || !std::isfinite(v2r) || !std::isfinite(in))
    return false;
  // Outputs are written only after every check, so on false the caller's values stay.
  ref2Vox = r2v;
  vox2Ref = v2r;
  inst = in;
  return true;
}

} // namespace granger
