// Column-wise VDM estimation.
#include "plugins/warpmend/simplevdmestimate.h"

#include <cfloat>
#include <cstddef>

#include "plugins/warpmend/distance.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/progress.h"
#include "plugins/warpmend/vdm.h"
#include "plugins/warpmend/volumegauss.h"

namespace warpmend {

namespace {

// Each pass fits every column again, starting from scale and shift maps smoothed after the
// previous pass.
constexpr int kPasses = 10;
// The most Gauss-Newton steps a column takes in one pass.
constexpr int kSteps = 10;

void insertColumn(Volume& vol, const Vector& vec, int32_t row, int32_t slice) {
  require(vec.size() == vol.ny(), Check::InsertedColumnLength);
  // Both bounds are checked so that a negative row or slice is refused as well as one past the
  // end.
  require(row < vol.nx() && slice < vol.nz() && row >= 0 && slice >= 0, Check::InsertedColumnPlace);
  for (int32_t y = 0; y < vol.ny(); ++y)
    vol.at(row, y, slice) = vec[static_cast<std::size_t>(y)];
}

// The four filtered runs the fit samples: the smoothed intensities and their y derivatives.
struct FilteredRuns {
  // The two s volumes are smoothed with the requested order on every axis; the two d volumes are
  // always the first derivative along y alone ({0, 1, 0}), which is what the Jacobian needs.
  Volume sAp, sPa, dAp, dPa;
};

struct ColumnFit {
  float a;
  float b;
};

// Gauss-Newton steps on one column from (a, b); the last step is undone when it raised the cost.
ColumnFit fitColumn(const Vector& x, const Vector& u, const Vector& t, const Vector& du, const Vector& dt,
                    ColumnFit start) {
  const int32_t ny = x.size();
  float a = start.a;
  float b = start.b;
  // Starting from DBL_MAX, (cost - DBL_MAX) * 100 overflows to minus infinity, so any finite first
  // cost passes the stopping test.
  double best = DBL_MAX;
  double cost = 0.0;
  Vector delta(2, 0.0f);
  // Set only when the loop stops at the test; only then was the cost after the last step measured,
  // and so only then may that step be undone.
  bool endedAtTest = false;
  for (int step = 0; step < kSteps; ++step) {
    const Vector g = scaleShift(x, a, b);
    const Vector f = scaleShift(x, 1.0f / a, -b);
    const Vector p = resampleColumn(u, g) * a;
    const Vector q = resampleColumn(t, f) * (1.0f / a);
    cost = meanSsdNonZero(p, q);
    // Stops unless the cost fell by more than 0.01 percent: with best 2.0 and cost 1.9999, the
    // value is -0.005, so the loop stops.
    if ((cost - best) * 100.0 / best > -0.01) {
      endedAtTest = true;
      break;
    }
    best = cost;
    const Vector e1 = resampleColumn(du, g);
    const Vector e2 = resampleColumn(dt, f);
    Matrix jacobian(ny, 2);
    for (int32_t i = 0; i < ny; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      // Column 0 is the derivative of the residual p - q with respect to a, which acts through x,
      // so it is multiplied by x; column 1 is the derivative with respect to b.
      jacobian(i, 0) = (a * e1[k] - (1.0f / a) * e2[k] * (-1.0f / (a * a))) * x[k];
      jacobian(i, 1) = a * e1[k] - (-1.0f / a) * e2[k];
    }
    const Matrix jt = jacobian.transpose();
    const Matrix n = jt * jacobian;
    require(n.columns() == 2 && n.rows() == 2, Check::NormalMatrix);
    // The 2 x 2 normal matrix is inverted through its adjugate divided by this determinant.
    const float det = n(1, 1) * n(0, 0) - n(0, 1) * n(1, 0);
    Matrix inverse(2, 2);
    inverse(0, 0) = n(1, 1) / det;
    inverse(0, 1) = -n(0, 1) / det;
    inverse(1, 0) = -n(1, 0) / det;
    inverse(1, 1) = n(0, 0) / det;
    // The Gauss-Newton step -(JᵀJ)⁻¹ Jᵀ (p - q).
    delta = ((-inverse) * jt) * (p - q);
    a += delta[0];
    b += delta[1];
  }
  // When the cost merely equals best, the step is kept.
  if (endedAtTest && cost > best) {
    a -= delta[0];
    b -= delta[1];
  }
  return {a, b};
}

} // namespace

Vector extractColumn(const Volume& vol, int32_t row, int32_t slice) {
  require(row < vol.nx() && slice < vol.nz() && row >= 0 && slice >= 0, Check::ExtractedColumn);
  Vector column(vol.ny());
  for (int32_t y = 0; y < vol.ny(); ++y)
    column[static_cast<std::size_t>(y)] = vol.at(row, y, slice);
  return column;
}

namespace {

// The four filtered runs; left-out columns first take their nearest fitted column's values, so
// the smoothing carries nothing of them into their neighbours.
FilteredRuns filterRuns(const Volume& volAp, const Volume& volPa, std::array<double, 3> sigma, int order,
                        const ColumnMask& leftOut) {
  if (!leftOut.empty()) {
    Volume ap = volAp, pa = volPa;
    replicateIntoColumns(ap, leftOut);
    replicateIntoColumns(pa, leftOut);
    // The copies are passed with an empty mask, so the recursion stops after one level.
    return filterRuns(ap, pa, sigma, order, {});
  }
  return {gaussSmooth(volAp, sigma, {order, order, order}), gaussSmooth(volPa, sigma, {order, order, order}),
          gaussSmooth(volAp, sigma, {0, 1, 0}), gaussSmooth(volPa, sigma, {0, 1, 0})};
}

} // namespace

Volume estimateVdmColumnwise(const Volume& volAp, const Volume& volPa, std::array<double, 3> sigma,
                             std::ostream& log, int order, const ColumnMask& leftOut) {
  require(volAp.dimensions() == volPa.dimensions(), Check::ColumnwiseRuns);
  const FilteredRuns runs = filterRuns(volAp, volPa, sigma, order, leftOut);
  logLine(log, "Column-wise optimisation, sigma: x: ", sigma[0], ", y: ", sigma[1], ", sigma.z: ", sigma[2]);
  logLine(log, "SSD of original AP and PA volumes: ", meanSsd(volAp, volPa));

  const int32_t nx = volAp.nx();
  const int32_t nz = volAp.nz();
  const Vector x = centredRamp(volAp.ny());
  Matrix scale(nx, nz, 1.0f);
  Matrix shift(nx, nz, 0.0f);
  Matrix fitted(nx, nz, 1.0f);
  Volume vdm(volAp.dimensions(), 0.0f);
  const Matrix kernel = gaussKernel2d({5, 5}, {1.0, 1.0}, {0, 0}, false);

  for (int pass = 0; pass < kPasses; ++pass) {
    if (pass > 0) {
      // The third argument holds the 1/0 marks of the previous pass as weights.
      smoothWeighted(scale, kernel, fitted, true);
      smoothWeighted(shift, kernel, fitted, true);
    }
    for (int32_t z = 0; z < nz; ++z)
      for (int32_t row = 0; row < nx; ++row) {
        // Cleared first, so that a column skipped in this pass carries no weight into the next
        // smoothing.
        fitted(row, z) = 0.0f;
        if (isMarked(leftOut, nx, row, z))
          continue;
        const Vector u = extractColumn(runs.sAp, row, z);
        const Vector t = extractColumn(runs.sPa, row, z);
        // Written as a negation, so a NaN maximum also skips the column.
        if (!(u.max() > kSignalFloor && t.max() > kSignalFloor))
          continue;
        fitted(row, z) = 1.0f;
        const ColumnFit fit = fitColumn(x, u, t, extractColumn(runs.dAp, row, z),
                                        extractColumn(runs.dPa, row, z), {scale(row, z), shift(row, z)});
        scale(row, z) = fit.a;
        shift(row, z) = fit.b;
        const Vector g = scaleShift(x, fit.a, fit.b);
        const Vector f = scaleShift(x, 1.0f / fit.a, -fit.b);
        // The displacement is half the difference between the two runs' sampling positions; this
        // column is written again in each pass.
        insertColumn(vdm, (g - f) / 2.0f, row, z);
      }
  }

  Volume correctedAp(volAp.dimensions());
  Volume correctedPa(volPa.dimensions());
  // The corrected volumes serve only the SSD logged below; PA is corrected with the flag set.
  applyVdmLinear(correctedAp, volAp, vdm, false);
  applyVdmLinear(correctedPa, volPa, vdm, true);
  logLine(log, "SSD after applying column wise VDM: ", meanSsd(correctedAp, correctedPa));
  return vdm;
}

} // namespace warpmend
