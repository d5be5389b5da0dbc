// Cross-validated kernel regression of every predictor on the voxel patterns: the run's computation.
#pragma once

#include <string>
#include <vector>

#include "plugins/sparsefit/listener.h"
#include "plugins/sparsefit/products.h"
#include "plugins/sparsefit/settings.h"

namespace sparsefit {

struct RunInput {
  const double* dataMatrix = nullptr;      // T x V, row-major, as assembled (not normalised)
  const double* predictorMatrix = nullptr; // T x P, row-major, already scaled
  DataShape shape;
};

enum class RunStatus {
  Completed,                // results filled; the busy cursor is still shown
  NotImplemented,           // cross-validation method 3 (the run returns true)
  NotSelected,              // algorithm 0 (the run returns true)
  Refused,                  // a choice that cannot run; message says why
  ZeroMeanOrVarianceVoxels, // a fold holds a voxel with zero mean or zero variance
  RvmNoUsableWeights,       // the relevance vector machine gave only zero or undefined weights
  OutOfMemory,              // an allocation failed; everything allocated was released
};

// Results of fold k and predictor p sit at row m = k * P + p.
struct RunResult {
  RunStatus status = RunStatus::Refused;
  std::string message;
  Index folds = 0;
  Index predictors = 0;
  Index voxels = 0;
  Index timePoints = 0;
  std::vector<float> foldCorrelations; // K x P
  std::vector<float> foldErrors;       // K x P: (sse / L) / variance of the prediction
  std::vector<float> mapValues;        // (K * P) x V, weights normalised by "OutMapNormType"
  std::vector<float> predictedCourses; // (K * P) x T, normalised by "OutPredNormType"
  std::vector<std::string> warnings;   // degenerate values kept finite (also logged)
};

// Runs the folds with the algorithm the settings choose. Every exit is reported through the
// listener in the order the user sees it (log lines, message boxes, busy cursor, criterion plots);
// the caller has shown the busy cursor, and on any status but Completed it has been stopped. No
// exception leaves this call: a failed allocation gives OutOfMemory.
RunResult runCrossValidation(const RunInput& input, const Settings& settings, const MatrixProducts& products,
                             RunListener& listener);

} // namespace sparsefit
