// The run's choices as the dialog gives them, their validation and the values derived from them.
#pragma once

#include <string>
#include <vector>

#include "plugins/sparsefit/products.h"

namespace sparsefit {

enum class CrossValidation { Folds = 1, ByStudy = 2, NotImplemented = 3 };
enum class Algorithm {
  None = 0,
  KernelLeastSquares = 1,
  KernelRidge = 2,
  KernelRidgeGcv = 3,
  RelevanceVectorMachine = 4
};

// Dialog values, unconverted ("CrossValidationMethod", "NrOfFolds", "Algorithm", ...).
struct Settings {
  int crossValidationMethod = 1;
  int nrOfFolds = 0;
  int algorithm = 0;
  float logLambda = 0.0f;
  float logMinLambda = 0.0f;
  float logStpLambda = 0.0f;
  int nrOfLambdaPoints = 0;
  int eMinDeltaLogAlpha = 0;
  int eAlphaMax = 0;
  int maxNrOfIterations = 0;
  int kernelScale = 0;
  int tcScaleFactor = 0;
  int tcNormType = 0;
  int outMapNormType = 0;
  int outPredNormType = 0;
};

// Sizes of the assembled data: T time points of S studies, V voxels, P predictors.
struct DataShape {
  Index timePoints = 0;
  Index voxels = 0;
  Index predictors = 0;
  Index studies = 0;
};

enum class PlanStatus {
  Ready,
  NotImplemented, // cross-validation method 3: the run ends with true
  NotSelected,    // algorithm 0: the run ends with true
  Refused,        // a value that would divide by zero or leave a quantity undefined
};

struct RunPlan {
  PlanStatus status = PlanStatus::Refused;
  std::string message; // the refusal, for a message box and a log line
  CrossValidation method = CrossValidation::Folds;
  Algorithm algorithm = Algorithm::None;
  Index folds = 0;          // K
  Index testLength = 0;     // L = floor(T / K)
  Index trainingLength = 0; // N = T - L
  double lambda = 0.0;
  std::vector<double> lambdaGrid;
  double kernelScale = 1.0;
  double tcFactor = 1.0;
  double alphaMax = 0.0;
  double minDeltaLogAlpha = 0.0;
  int maxIterations = 0;
};

// Largest "NrOfLambdaPoints": every point of the grid costs a criterion per fold and predictor (a
// pseudo-inverse each when the eigen-decomposition fails), and a grid of a few hundred points already
// resolves the criterion's minimum; larger counts are refused before anything is allocated.
constexpr int kMaxLambdaPoints = 2000;

// Checks the choices in the order the dialog gives them and derives the run's constants.
RunPlan planRun(const Settings& settings, const DataShape& shape);

// 10^e for an integer e by repeated squaring (a negative e gives the reciprocal).
double integerPowerOfTen(int exponent);

// The kernel scale for "KernelScale" and V voxels (v = V / 10).
double kernelScaleFor(int choice, Index voxels);

// Training and test time points of fold k (0-based): test k*L .. k*L+L-1, training all others;
// the T - K*L trailing points train in every fold and are never tested.
void foldPoints(Index timePoints, Index folds, Index fold, std::vector<Index>& training,
                std::vector<Index>& test);

} // namespace sparsefit
