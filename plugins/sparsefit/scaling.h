// Scaling of the predictor columns and the normalisations of time courses, weight maps and predictions.
#pragma once

#include <string>
#include <vector>

#include "plugins/sparsefit/products.h"

namespace sparsefit {

// "PredScaleType" on the T x P row-major predictor matrix, column by column over all T rows:
// 1 z-score (sample sd), 2 to [0, 1] by min and max, 3 divided by the larger of |max| and |min|,
// other values unchanged. A column whose divisor is zero is left at its centred (all-zero) values
// and named in the returned warnings, so no NaN or infinity enters the run.
std::vector<std::string> scalePredictors(double* predictors, Index timePoints, Index predictorCount,
                                         int scaleType);

// "OutMapNormType" (over V weights) and "OutPredNormType" (over T predicted values):
// 0 unchanged, 1 (v - mean) / sd with sd of divisor n - 1, 2 ((v - mean) / mean) * 100; values other
// than 0, 1 and 2 leave the values unchanged. Rounded to single precision into out[0..n-1].
// Returns false, with out all zero, when the divisor is zero or not finite.
bool normaliseToFloat(const double* values, Index n, int normType, float* out);

// Mean and variance (divisor n - 1) of each column of a rows x cols row-major block.
struct ColumnMoments {
  std::vector<double> mean;
  std::vector<double> variance;
};
ColumnMoments columnMoments(const double* block, Index rows, Index cols);

// "TCNormType" of one block with its own moments (1 z-score, 2 percent of the mean, other values
// unchanged), then every element multiplied by factor. The caller has refused zero means and
// variances, so no divisor is zero here.
void normaliseColumns(double* block, Index rows, Index cols, const ColumnMoments& moments, int normType,
                      double factor);

} // namespace sparsefit
