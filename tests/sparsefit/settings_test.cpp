// The run's choices: refusals of values that would divide by zero, derived constants and fold lists.
#include "plugins/sparsefit/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sparsefit {
namespace {

// A plan that is Ready on kShape; each case below changes one or two fields of it.
Settings ridgeSettings() {
  Settings s;
  s.crossValidationMethod = 1;
  s.nrOfFolds = 4;
  s.algorithm = 2;
  s.logLambda = 1.0f;
  s.kernelScale = 2;
  return s;
}

// From the cases, the first field counts time points, the second is the V of the kernel-scale
// case, and the fourth counts studies.
const DataShape kShape{100, 1000, 2, 2};

struct PlanCase {
  const char* name;
  // Applied to a copy of ridgeSettings() before planning.
  void (*change)(Settings&);
  DataShape shape;
  PlanStatus status;
};

TEST(RunPlan, RefusesValuesThatLeaveTheRunUndefined) {
  // Folds must number at least two and at most half the time points (50 of 100 passes, 51 does
  // not), and splitting by study needs two studies.
  const PlanCase cases[] = {
      {"valid", [](Settings&) {}, kShape, PlanStatus::Ready},
      {"method 3", [](Settings& s) { s.crossValidationMethod = 3; }, kShape, PlanStatus::NotImplemented},
      {"method 0", [](Settings& s) { s.crossValidationMethod = 0; }, kShape, PlanStatus::Refused},
      {"method 4", [](Settings& s) { s.crossValidationMethod = 4; }, kShape, PlanStatus::Refused},
      {"no folds", [](Settings& s) { s.nrOfFolds = 0; }, kShape, PlanStatus::Refused},
      {"one fold (no training)", [](Settings& s) { s.nrOfFolds = 1; }, kShape, PlanStatus::Refused},
      {"negative folds", [](Settings& s) { s.nrOfFolds = -3; }, kShape, PlanStatus::Refused},
      {"half the time points", [](Settings& s) { s.nrOfFolds = 50; }, kShape, PlanStatus::Ready},
      {"above half the time points", [](Settings& s) { s.nrOfFolds = 51; }, kShape, PlanStatus::Refused},
      {"by study, two studies", [](Settings& s) { s.crossValidationMethod = 2; }, kShape, PlanStatus::Ready},
      {"by study, one study", [](Settings& s) { s.crossValidationMethod = 2; }, DataShape{100, 1000, 2, 1},
       PlanStatus::Refused},
      {"algorithm 0", [](Settings& s) { s.algorithm = 0; }, kShape, PlanStatus::NotSelected},
      {"algorithm 5", [](Settings& s) { s.algorithm = 5; }, kShape, PlanStatus::Refused},
      {"algorithm -1", [](Settings& s) { s.algorithm = -1; }, kShape, PlanStatus::Refused},
      {"lambda overflows", [](Settings& s) { s.logLambda = 400.0f; }, kShape, PlanStatus::Refused},
      {"lambda not a number", [](Settings& s) { s.logLambda = std::numeric_limits<float>::quiet_NaN(); },
       kShape, PlanStatus::Refused},
      {"least squares ignores lambda",
       [](Settings& s) {
         s.algorithm = 1;
         s.logLambda = 400.0f;
       },
       kShape, PlanStatus::Ready},
      {"no lambda points",
       [](Settings& s) {
         s.algorithm = 3;
         s.nrOfLambdaPoints = 0;
       },
       kShape, PlanStatus::Refused},
      {"lambda points at the limit",
       [](Settings& s) {
         s.algorithm = 3;
         s.nrOfLambdaPoints = kMaxLambdaPoints;
         // The small step keeps the grid at the largest point count finite.
         s.logStpLambda = 0.001f;
       },
       kShape, PlanStatus::Ready},
      {"lambda points past the limit",
       [](Settings& s) {
         s.algorithm = 3;
         s.nrOfLambdaPoints = kMaxLambdaPoints + 1;
       },
       kShape, PlanStatus::Refused},
      {"lambda points at the int limit",
       [](Settings& s) {
         s.algorithm = 3;
         s.nrOfLambdaPoints = std::numeric_limits<int>::max();
       },
       kShape, PlanStatus::Refused},
      {"lambda grid overflows",
       [](Settings& s) {
         s.algorithm = 3;
         s.nrOfLambdaPoints = 5;
         // 300 plus four steps of 5 puts the last grid exponent at 320.
         s.logMinLambda = 300.0f;
         s.logStpLambda = 5.0f;
       },
       kShape, PlanStatus::Refused},
      {"kernel scale infinite (V = 10)", [](Settings& s) { s.kernelScale = 1; }, DataShape{100, 10, 2, 2},
       PlanStatus::Refused},
      {"time-course factor infinite", [](Settings& s) { s.tcScaleFactor = 400; }, kShape,
       PlanStatus::Refused},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = ridgeSettings();
    c.change(s);
    const RunPlan plan = planRun(s, c.shape);
    EXPECT_EQ(plan.status, c.status) << plan.message;
    // A message is required for every refusal and is forbidden for every other status.
    EXPECT_EQ(plan.message.empty(), c.status != PlanStatus::Refused);
  }
}

TEST(RunPlan, DerivesTheRunConstants) {
  Settings s = ridgeSettings();
  s.nrOfFolds = 5;
  s.algorithm = 3;
  s.logMinLambda = -3.0f;
  s.logStpLambda = 0.5f;
  s.nrOfLambdaPoints = 13;
  // 103 points in 5 folds give 103 / 5 = 20 test points per fold in integer arithmetic, leaving 83
  // for training.
  const RunPlan plan = planRun(s, DataShape{103, 1000, 2, 1});
  ASSERT_EQ(plan.status, PlanStatus::Ready);
  EXPECT_EQ(plan.testLength, 20);
  EXPECT_EQ(plan.trainingLength, 83);
  ASSERT_EQ(plan.lambdaGrid.size(), 13U);
  // The grid runs from 10^-3 in 12 steps of 0.5 up to 10^3.
  EXPECT_NEAR(plan.lambdaGrid.front(), 1e-3, 1e-18) << "absolute";
  EXPECT_NEAR(plan.lambdaGrid.back(), 1e3, 1e-12) << "absolute";
  // A kernelScale of 2 with V = 1000 gives 0.01.
  EXPECT_EQ(plan.kernelScale, 0.01);
  EXPECT_EQ(integerPowerOfTen(9), 1e9);
  EXPECT_EQ(integerPowerOfTen(-3), 0.001);
  EXPECT_EQ(integerPowerOfTen(0), 1.0);
  // Choices 7 and 0 both give 1.0, while 3 gives 1e-4.
  EXPECT_EQ(kernelScaleFor(7, 1000), 1.0);
  EXPECT_EQ(kernelScaleFor(0, 1000), 1.0);
  EXPECT_EQ(kernelScaleFor(3, 1000), 1e-4);
}

// With 103 points and 5 folds, fold k tests points 20k to 20k + 19; points 100 to 102 fall in no
// test block, so every training set holds them.
TEST(Folds, TrailingPointsTrainEverywhereAndAreNeverTested) {
  std::vector<Index> training;
  std::vector<Index> test;
  for (Index k = 0; k < 5; ++k) {
    foldPoints(103, 5, k, training, test);
    ASSERT_EQ(test.size(), 20U);
    EXPECT_EQ(test.front(), 20 * k);
    EXPECT_EQ(training.size(), 83U);
    EXPECT_EQ(training.back(), 102);
  }
}

} // namespace
} // namespace sparsefit
