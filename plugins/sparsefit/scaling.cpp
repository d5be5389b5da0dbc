// Predictor scaling and the normalisation formulas of the regression run.
#include "plugins/sparsefit/scaling.h"

#include <algorithm>
#include <cmath>

#include "plugins/sparsefit/listener.h"

namespace sparsefit {
namespace {

// The per-column map new = (v - offset) / divisor. When degenerate is set, the caller writes zero
// instead of dividing.
struct Affine {
  double offset = 0.0; // new = (v - offset) / divisor
  double divisor = 1.0;
  bool degenerate = false;
};

// Walks one column of the row-major matrix, reading element t at p[t * stride]. lo and hi start
// from p[0], the column's first row. Worked example for the column {1, 3}: type 1 gives mean 2 and
// sd sqrt(2 / 1) = 1.414, so the values become -0.707 and 0.707. Type 2 gives offset 1 and divisor
// 2, so they become 0 and 1. Type 3 divides by 3, giving 0.333 and 1.
Affine predictorScaling(const double* p, Index rows, Index stride, int scaleType) {
  double sum = 0.0;
  double lo = p[0];
  double hi = p[0];
  for (Index t = 0; t < rows; ++t) {
    const double y = p[t * stride];
    sum += y;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  const double mean = sum / static_cast<double>(rows);
  Affine a;
  if (scaleType == 1) {
    double ss = 0.0;
    for (Index t = 0; t < rows; ++t)
      ss += (p[t * stride] - mean) * (p[t * stride] - mean);
    const double sd = std::sqrt(ss / static_cast<double>(rows - 1));
    a.offset = mean;
    a.divisor = sd;
  } else if (scaleType == 2) {
    a.offset = lo;
    a.divisor = hi - lo;
  } else if (scaleType == 3) {
    const double m = std::fabs(hi) > std::fabs(lo) ? std::fabs(hi) : std::fabs(lo);
    a.offset = 0.0;
    a.divisor = m;
  }
  // Written as !(divisor > 0) so that a NaN divisor counts as degenerate too. A constant column
  // gives sd 0 or hi - lo = 0, and an all-zero column under type 3 gives 0.
  a.degenerate = !(a.divisor > 0.0) || !std::isfinite(a.divisor);
  return a;
}

} // namespace

std::vector<std::string> scalePredictors(double* predictors, Index timePoints, Index predictorCount,
                                         int scaleType) {
  std::vector<std::string> warnings;
  // An unknown scale type or fewer than two time points leaves the matrix untouched with no
  // warnings, so predictorScaling always gets at least two rows and its divisor rows - 1 is never
  // zero.
  if (scaleType < 1 || scaleType > 3 || timePoints < 2)
    return warnings;
  for (Index c = 0; c < predictorCount; ++c) {
    // The column starts at offset c, and its rows are predictorCount elements apart.
    double* column = predictors + c;
    const Affine a = predictorScaling(column, timePoints, predictorCount, scaleType);
    for (Index t = 0; t < timePoints; ++t) {
      double& y = column[t * predictorCount];
      y = a.degenerate ? 0.0 : (y - a.offset) / a.divisor;
    }
    if (a.degenerate) {
      warnings.push_back(
          formatText("Warning: predictor n.%lld is constant; its scaling was skipped and it is kept at zero.",
                     static_cast<long long>(c + 1)));
    }
  }
  return warnings;
}

bool normaliseToFloat(const double* values, Index n, int normType, float* out) {
  if (normType != 1 && normType != 2) {
    for (Index i = 0; i < n; ++i)
      out[i] = static_cast<float>(values[i]);
    return true;
  }
  double sum = 0.0;
  for (Index i = 0; i < n; ++i)
    sum += values[i];
  const double mean = sum / static_cast<double>(n);
  // For type 2 this divisor only feeds the test below: the output formula ((v - mean) / mean) *
  // 100 equals (v - mean) / divisor. A zero mean is therefore refused.
  double divisor = mean / 100.0;
  if (normType == 1) {
    double ss = 0.0;
    for (Index i = 0; i < n; ++i)
      ss += (values[i] - mean) * (values[i] - mean);
    divisor = std::sqrt(ss / static_cast<double>(n - 1));
  }
  // NaN passes the != test but fails isfinite. With n = 0 the mean is 0 / 0, and with n = 1 under
  // type 1 the sd is 0 / 0, so both return false. Example {90, 110}: type 1 gives -0.707 and
  // 0.707, and type 2 gives -10 and 10.
  if (!(divisor != 0.0) || !std::isfinite(divisor)) {
    std::fill(out, out + n, 0.0f);
    return false;
  }
  for (Index i = 0; i < n; ++i) {
    out[i] = static_cast<float>(normType == 1 ? (values[i] - mean) / divisor
                                              : ((values[i] - mean) / mean) * 100.0);
  }
  return true;
}

// Two passes: the means first, then the squared deviations from them.
ColumnMoments columnMoments(const double* block, Index rows, Index cols) {
  ColumnMoments m;
  m.mean.assign(static_cast<std::size_t>(cols), 0.0);
  m.variance.assign(static_cast<std::size_t>(cols), 0.0);
  for (Index r = 0; r < rows; ++r) {
    const double* row = block + r * cols;
    for (Index c = 0; c < cols; ++c)
      m.mean[c] += row[c];
  }
  for (Index c = 0; c < cols; ++c)
    m.mean[c] /= static_cast<double>(rows);
  for (Index r = 0; r < rows; ++r) {
    const double* row = block + r * cols;
    for (Index c = 0; c < cols; ++c) {
      const double d = row[c] - m.mean[c];
      m.variance[c] += d * d;
    }
  }
  for (Index c = 0; c < cols; ++c)
    m.variance[c] /= static_cast<double>(rows - 1);
  return m;
}

void normaliseColumns(double* block, Index rows, Index cols, const ColumnMoments& moments, int normType,
                      double factor) {
  // sd and the percent multiplier are computed once per column, so the element loop has no sqrt or
  // division. The initial 1.0 is overwritten for every column.
  std::vector<double> sd(static_cast<std::size_t>(cols), 1.0);
  std::vector<double> percent(static_cast<std::size_t>(cols), 1.0);
  for (Index c = 0; c < cols; ++c) {
    sd[c] = std::sqrt(moments.variance[c]);
    // Multiplying (v - mean) by 100 / mean gives the percent change: a mean of 50 and v = 55 give
    // 10.
    percent[c] = 100.0 / moments.mean[c];
  }
  for (Index r = 0; r < rows; ++r) {
    double* row = block + r * cols;
    for (Index c = 0; c < cols; ++c) {
      double v = row[c];
      if (normType == 1) {
        v = (v - moments.mean[c]) / sd[c];
      } else if (normType == 2) {
        v = (v - moments.mean[c]) * percent[c];
      }
      // factor applies under every type, including the unchanged one.
      row[c] = v * factor;
    }
  }
}

} // namespace sparsefit
