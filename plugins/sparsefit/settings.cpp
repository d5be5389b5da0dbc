// Validation of the run's choices and the constants derived from them.
#include "plugins/sparsefit/settings.h"

#include <climits>
#include <cmath>

#include "plugins/sparsefit/listener.h"

namespace sparsefit {
namespace {

// Only the status and the message are set; every other field keeps its default.
RunPlan refuse(std::string message) {
  RunPlan plan;
  plan.status = PlanStatus::Refused;
  plan.message = std::move(message);
  return plan;
}

bool finiteValue(double v) {
  return std::isfinite(v);
}

// Number of folds and test length; an empty message means accepted.
std::string planFolds(const Settings& s, const DataShape& shape, RunPlan& plan) {
  // On success it fills folds, testLength and trainingLength. Example T = 10, K = 3: L = 3 and N =
  // 7, and point 9 trains in every fold.
  const Index t = shape.timePoints;
  if (plan.method == CrossValidation::Folds) {
    // At least two test points per fold (a correlation and a sample variance need them) and a
    // training set at least as large as the test set.
    if (s.nrOfFolds < 2 || static_cast<Index>(s.nrOfFolds) > t / 2) {
      // K <= floor(T / 2) ensures floor(T / K) >= 2. For T = 7 the bound is 3, and 7 / 3 = 2.
      return formatText("The number of folds must lie between 2 and %lld (half of the %lld time points).",
                        static_cast<long long>(t / 2), static_cast<long long>(t));
    }
    plan.folds = s.nrOfFolds;
  } else {
    // Each study becomes one fold, and the test length is T / S, which must be at least 2.
    if (shape.studies < 2 || t / shape.studies < 2) {
      return "Cross-validation by study needs at least two studies of at least two time points each.";
    }
    plan.folds = shape.studies;
  }
  // Integer division, so T - K*L trailing points are left out of every test set.
  plan.testLength = t / plan.folds;
  plan.trainingLength = t - plan.testLength;
  return {};
}

std::string planAlgorithm(const Settings& s, RunPlan& plan) {
  switch (plan.algorithm) {
  case Algorithm::KernelLeastSquares:
    plan.lambda = 0.0;
    break;
  case Algorithm::KernelRidge:
    plan.lambda = std::pow(10.0, static_cast<double>(s.logLambda));
    // pow overflows to infinity for a large LogLambda (for example 400), which is refused below.
    if (!finiteValue(plan.lambda))
      return "The ridge parameter (LogLambda) is not a finite number.";
    break;
  case Algorithm::KernelRidgeGcv:
    if (s.nrOfLambdaPoints < 1 || s.nrOfLambdaPoints > kMaxLambdaPoints) {
      return formatText("The number of lambda points (NrOfLambdaPoints) must lie between 1 and %d.",
                        kMaxLambdaPoints);
    }
    for (int i = 0; i < s.nrOfLambdaPoints; ++i) {
      // Each exponent comes from the index rather than a running sum, so rounding does not
      // accumulate. Example: min -3, step 0.5, 3 points give 0.001, 0.00316 and 0.01.
      const double e = static_cast<double>(s.logMinLambda) + i * static_cast<double>(s.logStpLambda);
      const double lambda = std::pow(10.0, e);
      if (!finiteValue(lambda))
        return "A point of the lambda grid is not a finite number.";
      plan.lambdaGrid.push_back(lambda);
    }
    break;
  case Algorithm::RelevanceVectorMachine:
    plan.minDeltaLogAlpha = integerPowerOfTen(s.eMinDeltaLogAlpha);
    plan.alphaMax = integerPowerOfTen(s.eAlphaMax);
    plan.maxIterations = s.maxNrOfIterations;
    break;
  // planRun only casts values 1 to 4, so None is the only value that reaches this case.
  default:
    break;
  }
  return {};
}

// The host products take int dimensions: V, T and N + 1 must fit.
bool fitsProducts(const DataShape& shape) {
  // The strict < on time points leaves room for one more without overflowing int.
  return shape.voxels <= INT_MAX && shape.timePoints < INT_MAX && shape.predictors <= INT_MAX;
}

} // namespace

double integerPowerOfTen(int exponent) {
  double result = 1.0;
  double base = 10.0;
  // The magnitude is taken in long long, so negating INT_MIN cannot overflow.
  unsigned long long n = exponent < 0 ? -static_cast<long long>(exponent) : exponent;
  while (n != 0) {
    if ((n & 1U) != 0)
      result *= base;
    n >>= 1U;
    // Skipping the final squaring avoids an overflow to infinity that the result never uses.
    // Example e = 5 (binary 101): the result takes 10, the base goes to 100 and then 10^4, and the
    // result ends as 10 * 10^4 = 10^5.
    if (n != 0)
      base *= base;
  }
  return exponent < 0 ? 1.0 / result : result;
}

double kernelScaleFor(int choice, Index voxels) {
  const double v = static_cast<double>(voxels) / 10.0;
  switch (choice) {
  case 1:
    // V = 10 gives log10(1) = 0 and an infinite scale, which planRun refuses. V = 1000 gives v =
    // 100, and choices 1, 2 and 3 give 0.5, 0.01 and 1e-4.
    return 1.0 / std::log10(v);
  case 2:
    return 1.0 / v;
  case 3:
    return 1.0 / (v * v);
  case 4:
    return 1.0 / (v * v * v);
  default:
    return 1.0;
  }
}

void foldPoints(Index timePoints, Index folds, Index fold, std::vector<Index>& training,
                std::vector<Index>& test) {
  const Index length = timePoints / folds;
  const Index first = fold * length;
  // Both vectors are cleared first, so callers can reuse them across folds. Example T = 10, K = 3,
  // fold 1: test 3..5, training 0..2 and 6..9.
  training.clear();
  test.clear();
  for (Index t = 0; t < timePoints; ++t) {
    if (t >= first && t < first + length) {
      test.push_back(t);
    } else {
      training.push_back(t);
    }
  }
}

RunPlan planRun(const Settings& s, const DataShape& shape) {
  // The status stays at its default Refused until every check has passed.
  RunPlan plan;
  switch (s.crossValidationMethod) {
  case 1:
    plan.method = CrossValidation::Folds;
    break;
  case 2:
    plan.method = CrossValidation::ByStudy;
    break;
  case 3:
    // Method 3 returns before the data sizes are checked.
    plan.status = PlanStatus::NotImplemented;
    plan.method = CrossValidation::NotImplemented;
    return plan;
  default:
    return refuse(formatText("Unknown cross-validation method %d.", s.crossValidationMethod));
  }
  if (shape.timePoints < 1 || shape.voxels < 1 || shape.predictors < 1) {
    return refuse("No data to cross-validate.");
  }
  if (!fitsProducts(shape))
    return refuse("Too many time points, voxels or predictors for the matrix products.");
  std::string problem = planFolds(s, shape, plan);
  if (!problem.empty())
    return refuse(problem);

  if (s.algorithm == 0) {
    // Algorithm 0 returns only after the folds are validated, so the fold fields are already
    // filled.
    plan.status = PlanStatus::NotSelected;
    return plan;
  }
  if (s.algorithm < 1 || s.algorithm > 4)
    return refuse(formatText("Unknown algorithm %d.", s.algorithm));
  plan.algorithm = static_cast<Algorithm>(s.algorithm);
  problem = planAlgorithm(s, plan);
  if (!problem.empty())
    return refuse(problem);

  plan.kernelScale = kernelScaleFor(s.kernelScale, shape.voxels);
  if (!finiteValue(plan.kernelScale)) {
    return refuse(
        "The kernel scale is not a finite number for this number of voxels (choose another KernelScale).");
  }
  // A large TCScaleFactor overflows to infinity and is refused by the check that follows.
  plan.tcFactor = integerPowerOfTen(s.tcScaleFactor);
  if (!finiteValue(plan.tcFactor))
    return refuse("The time-course scale factor (TCScaleFactor) is not a finite number.");
  plan.status = PlanStatus::Ready;
  return plan;
}

} // namespace sparsefit
