// Autoregressive fit of one or two series by a block Cholesky factorisation built lag by lag, and
// Geweke's measures of linear dependence between a reference and a voxel time course.
#pragma once

#include "granger/containers.h"

namespace granger {

// Lag covariances of n series up to lag p, accumulated over segments. All matrices are 0-based n×n.
struct LaggedCovariance {
  LaggedCovariance() = default;
  LaggedCovariance(int n, int p);

  int n = 0;
  int p = 0;
  MatrixSeries raw;        // lag products of the current segment, lags 0..p
  MatrixSeries lagCov;     // G_m, lags 0..p (accumulated)
  MatrixTriangle lagPairs; // C[k][j], 1 <= j <= k <= p (accumulated)
  RangeMatrix scratch1, scratch2;
};

// Work and results of one fit of n series and order p; everything 0-based n×n and zero at first.
struct ArModel {
  ArModel() = default;
  ArModel(int n, int p);

  int n = 0;
  int p = 0;
  MatrixSeries factor;            // Y_1..Y_p, with Y = A·R
  TriangleSeries inverseDiagonal; // inverses of R's diagonal blocks, 1..p
  MatrixTriangle offDiagonal;     // W[m][j] = R's blocks below the diagonal, m = 2..p, j < m
  RangeMatrix scratch1, scratch2;
  LowerTriangle cholesky;
  RangeMatrix residual;       // Σ
  MatrixSeries scratchSeries; // 1..p
};

// Per row of [r1, r2): the samples of columns [c1, c2), mean and linear trend removed, written to
// target row tr + (row - r1) from column tc on. Source and target may be the same place.
void removeMeanAndTrend(const RangeMatrix& source, int r1, int r2, int c1, int c2, RangeMatrix& target,
                        int tr, int tc);

// Sets the block [r1, r2) × [c1, c2) to 0 in every matrix of the accumulator.
void resetLaggedCovariance(LaggedCovariance& acc, int r1, int r2, int c1, int c2);

// R_m(a, b) = sum_{t=m}^{T-1} x_a(t) y_b(t-m) for m = 0..p into the block of each target element.
void laggedProducts(const RangeMatrix& x, int xr1, int xr2, int xc1, int xc2, const RangeMatrix& y, int yr1,
                    int yr2, int yc1, MatrixSeries& target, int tr, int tc, int p);

// Adds one segment's lag covariances (1/T scaled) into lagCov and lagPairs; the segment's lag
// products must be in raw. X and Y are the same segment matrix.
void accumulateLaggedCovariances(const RangeMatrix& x, int xr1, int xr2, int xc1, int xc2,
                                 const RangeMatrix& y, int yr1, int yr2, int yc1, const MatrixSeries& raw,
                                 int rawR, int rawC, MatrixSeries& lagCov, int gR, int gC,
                                 MatrixTriangle& lagPairs, int cR, int cC, int p, RangeMatrix& s1, int s1R,
                                 int s1C, RangeMatrix& s2, int s2R, int s2C);

// Convenience form over a whole accumulator: the rows [r1, r2) of a segment matrix over columns
// [c1, c2), into the accumulator's block at (0, 0).
void accumulateSegment(LaggedCovariance& acc, const RangeMatrix& segment, int r1, int r2, int c1, int c2);

// Multiplies every accumulated lag covariance and lag-pair covariance by factor.
void scaleLaggedCovariance(LaggedCovariance& acc, float factor);

// Solves the block normal equations of order p on the model's n×n blocks of the accumulated
// covariances at the given positions. False when a pivot is not positive (or not a number); the
// model then holds partial results.
bool fitMultivariateAr(const MatrixSeries& lagCov, int gR, int gC, const MatrixTriangle& lagPairs, int cR,
                       int cC, int p, ArModel& model);

// Σ = Γ_0 - sum_m Y_m Y_m^T into target (its own index range).
void residualCovariance(const MatrixSeries& lagCov, int gR, int gC, const MatrixSeries& factor, int p,
                        RangeMatrix& target, MatrixSeries& scratch);

// A_1..A_p = Y·R^-1 into target (its own index range).
void arCoefficientsFromFactor(const ArModel& model, MatrixSeries& target, MatrixSeries& scratch,
                              RangeMatrix& s1, RangeMatrix& s2);

// Factors the diagonal block [first, end) of the symmetric S (upper triangle read) into the
// triangle. False at a pivot that is not positive, including a pivot that is not a number.
bool choleskyDecompose(const RangeMatrix& s, int first, int end, LowerTriangle& triangle);
void invertLowerTriangle(const LowerTriangle& l, LowerTriangle& target);
// det S = (product of the factor's diagonal)^2; out is written only on success.
bool choleskyDeterminant(const RangeMatrix& s, LowerTriangle& triangle, float& out);
bool choleskyDeterminantOfBlock(const RangeMatrix& s, int first, int end, LowerTriangle& triangle,
                                float& out);

// The effective time points an interval of `length` volumes adds to its condition's fit of order
// p: length - p, or none below 4 volumes. Mean and trend removal leaves 2 volumes all zero and 3
// volumes c * (1, -2, 1), so every lag relation inside them is the same for any data.
inline long long effectiveTimePoints(long long length, int order) {
  return length < 4 ? 0 : length - order;
}

// The fewest effective time points of a condition for the fit of order p: p + 2, and 4 at order
// 1. The lagged covariances of all its intervals are pooled before one fit, and the samples before
// an interval count as 0 in it, so one interval of 2p + 2 volumes carries the fit (at order 1, a
// lone interval of 4 leaves its two values per series to a full model that spans them: 5). One
// interval with fewer degenerates on noise: a singular residual covariance, or measures that are
// rounding noise, negative as often as not. The minimum is cautious: some pooled sets below it fit
// soundly (three intervals of 4 volumes at order 3, one of 4 and one of 3 at order 1) and are
// refused all the same.
inline int minimumEffectiveTimePoints(int order) {
  return order + 2 > 4 ? order + 2 : 4;
}

// Ref2Vox, Vox2Ref and Inst of the accumulated (and averaged) covariances. False, with nothing
// written, when a fit or a determinant fails or a determinant or measure is not finite.
bool gewekeMeasures(const LaggedCovariance& acc, int referenceIndex, int voxelIndex, ArModel& full,
                    ArModel& reference, ArModel& voxel, float& ref2Vox, float& vox2Ref, float& inst);

} // namespace granger
