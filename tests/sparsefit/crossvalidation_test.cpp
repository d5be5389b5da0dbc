// Whole cross-validated runs: an independent reference, the synthetic pattern scene, and the exits.
#include "plugins/sparsefit/crossvalidation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>

#include "plugins/sparsefit/demo/synthetic.h"
#include "tests/sparsefit/cblas_products.h"
#include "tests/sparsefit/recording_listener.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace sparsefit {
namespace {

using testsupport::Blocks;
using testsupport::CaseFile;
using testsupport::relativeToLargest;

// Runs whole cross-validations through runCrossValidation, using CBLAS products and a
// RecordingListener. Inputs come either from a reference case file or from a synthetic scene split
// into a pattern VOI and a control VOI. baseSettings supplies the shared settings, and each test
// changes only what its case needs. fixtureInput and decodeScene build RunInput objects that point
// into vectors kept alive until the run returns. The tests check the returned status, result
// vectors and warnings, along with the listener's event sequence, busy count and criterion curves;
// for exit paths they compare only the last events, in order.
Settings baseSettings(int algorithm) {
  Settings s;
  s.crossValidationMethod = 2;
  s.algorithm = algorithm;
  s.logLambda = 0.0f;
  s.logMinLambda = -3.0f;
  s.logStpLambda = 0.5f;
  s.nrOfLambdaPoints = 13;
  s.eMinDeltaLogAlpha = -3;
  s.eAlphaMax = 9;
  s.maxNrOfIterations = 200;
  s.kernelScale = 2;
  s.tcScaleFactor = 0;
  s.tcNormType = 1;
  s.outMapNormType = 1;
  s.outPredNormType = 1;
  return s;
}

// The fixture's data and predictor blocks as one study.
RunInput fixtureInput(const Blocks& f) {
  RunInput in;
  in.dataMatrix = f["data"].data();
  in.predictorMatrix = f["predictors"].data();
  // The shape is time points × voxels, then the predictor count, then one study: the data block's
  // rows and columns and the predictor block's column count.
  in.shape = DataShape{f.block("data").rows, f.block("data").cols, f.block("predictors").cols, 1};
  return in;
}

// Returns false at the first NaN or infinity; an empty vector counts as finite.
bool allFinite(const std::vector<float>& v) {
  for (float x : v) {
    if (!std::isfinite(x))
      return false;
  }
  return true;
}

TEST(CrossValidation, MatchesIndependentReferenceAtFixedLambda) {
  const Blocks f = CaseFile("cross_validation.txt").blocks();
  ASSERT_TRUE(f.ok());
  Settings s = baseSettings(2);
  s.crossValidationMethod = 1;
  // Method 1 takes its fold count and fixed logLambda from the case file, so the results can be
  // compared value by value with the reference blocks.
  s.nrOfFolds = static_cast<int>(f.scalar("folds"));
  s.logLambda = static_cast<float>(f.scalar("logLambda"));
  const RunInput in = fixtureInput(f);
  RecordingListener listener;
  const RunResult r = runCrossValidation(in, s, cblasProducts(), listener);
  ASSERT_EQ(r.status, RunStatus::Completed) << r.message;
  // Each tolerance scales with the largest reference value; fold errors are allowed 1e-4 while the
  // others are allowed 1e-5.
  EXPECT_ALL_CLOSE(r.foldCorrelations, f["correlations"], relativeToLargest(1e-5, f["correlations"]));
  EXPECT_ALL_CLOSE(r.foldErrors, f["errors"], relativeToLargest(1e-4, f["errors"]));
  EXPECT_ALL_CLOSE(r.mapValues, f["maps"], relativeToLargest(1e-5, f["maps"]));
  EXPECT_ALL_CLOSE(r.predictedCourses, f["courses"], relativeToLargest(1e-5, f["courses"]));
  EXPECT_TRUE(r.warnings.empty());
  // A completed run ends with the busy count at 1, whereas every early exit tested below ends at
  // 0.
  EXPECT_EQ(listener.busy, 1) << "the cursor stays shown for the maps";
}

struct Decoded {
  RunResult pattern;
  RunResult control;
};

// Decodes the pattern VOI first and the control VOI second, with the same settings, so results[0]
// is the pattern and results[1] is the control.
Decoded decodeScene(const SyntheticScene& scene, const Settings& s) {
  std::vector<RunResult> results;
  for (const std::vector<std::int64_t>* voxels : {&scene.patternVoxels, &scene.controlVoxels}) {
    // data lives only for one iteration, but each run finishes before the vector is destroyed.
    const std::vector<double> data = sceneDataMatrix(scene, *voxels);
    RunInput in;
    in.dataMatrix = data.data();
    in.predictorMatrix = scene.predictors.data();
    in.shape = DataShape{scene.timePoints(), static_cast<Index>(voxels->size()), scene.options.predictors,
                         scene.options.studies};
    RecordingListener listener;
    results.push_back(runCrossValidation(in, s, cblasProducts(), listener));
  }
  return Decoded{results[0], results[1]};
}

// The pattern has zero mean over its VOI, so only the multivariate decoder can find it; the
// control VOI holds noise only.
TEST(CrossValidation, SyntheticPatternIsFoundByEveryAlgorithm) {
  const SyntheticScene scene = makeSyntheticScene(SyntheticOptions());
  for (int algorithm = 1; algorithm <= 4; ++algorithm) {
    SCOPED_TRACE(algorithm);
    const Decoded d = decodeScene(scene, baseSettings(algorithm));
    ASSERT_EQ(d.pattern.status, RunStatus::Completed);
    ASSERT_EQ(d.control.status, RunStatus::Completed);
    // The pattern must correlate above 0.9 for every fold and predictor, while the control must
    // stay within ±0.3.
    for (std::size_t m = 0; m < d.pattern.foldCorrelations.size(); ++m) {
      EXPECT_GT(d.pattern.foldCorrelations[m], 0.9f) << "fold and predictor " << m;
      EXPECT_LT(std::fabs(d.control.foldCorrelations[m]), 0.3f) << "fold and predictor " << m;
    }
  }
}

// For each predictor, computes the Pearson correlation between the VOI-average time course and
// that predictor and requires its magnitude to stay under 0.2, so the pattern cannot be seen by
// averaging.
TEST(CrossValidation, SyntheticPatternHasNoMeanActivation) {
  const SyntheticScene scene = makeSyntheticScene(SyntheticOptions());
  const std::vector<double> data = sceneDataMatrix(scene, scene.patternVoxels);
  const Index t = scene.timePoints();
  const Index v = static_cast<Index>(scene.patternVoxels.size());
  const int np = scene.options.predictors;
  for (int p = 0; p < np; ++p) {
    // data is stored time × voxel (index i*v+j) and predictors time × np; mx is the grand mean
    // over every sample and my is the predictor's mean over time.
    double mx = 0.0;
    double my = 0.0;
    for (Index i = 0; i < t; ++i) {
      for (Index j = 0; j < v; ++j)
        mx += data[i * v + j] / static_cast<double>(v * t);
      my += scene.predictors[i * np + p] / static_cast<double>(t);
    }
    double sxy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    for (Index i = 0; i < t; ++i) {
      // The per-time-point VOI mean feeds the sums of products and squares around the two means.
      double mean = 0.0;
      for (Index j = 0; j < v; ++j)
        mean += data[i * v + j] / static_cast<double>(v);
      const double dy = scene.predictors[i * np + p] - my;
      sxy += (mean - mx) * dy;
      sxx += (mean - mx) * (mean - mx);
      syy += dy * dy;
    }
    // A flat average makes sxx zero and the ratio NaN, and the comparison then fails.
    EXPECT_LT(std::fabs(sxy / std::sqrt(sxx * syy)), 0.2) << "VOI-average correlation with predictor " << p;
  }
}

// All-zero targets: the split's warning box, then zeros (not NaN) in every result, and a
// warning for each degenerate normalisation or skipped machine.
TEST(CrossValidation, AllZeroTargetsKeepEveryResultFinite) {
  SyntheticOptions o;
  o.volumesPerStudy = 40;
  const SyntheticScene scene = makeSyntheticScene(o);
  const std::vector<double> data = sceneDataMatrix(scene, scene.patternVoxels);
  // The all-zero predictors have the same size as the scene's real ones, so the shape stays valid.
  const std::vector<double> zeros(scene.predictors.size(), 0.0);
  for (int algorithm = 1; algorithm <= 4; ++algorithm) {
    SCOPED_TRACE(algorithm);
    RunInput in;
    in.dataMatrix = data.data();
    in.predictorMatrix = zeros.data();
    in.shape = DataShape{scene.timePoints(), static_cast<Index>(scene.patternVoxels.size()), o.predictors,
                         o.studies};
    RecordingListener listener;
    const RunResult r = runCrossValidation(in, baseSettings(algorithm), cblasProducts(), listener);
    ASSERT_EQ(r.status, RunStatus::Completed);
    EXPECT_TRUE(allFinite(r.foldCorrelations) && allFinite(r.foldErrors) && allFinite(r.mapValues) &&
                allFinite(r.predictedCourses));
    EXPECT_FALSE(r.warnings.empty());
    const long box = listener.find("box:Warning: all training predictors are zero in this split.\nNext time, "
                                   "please try using less folds!");
    ASSERT_GE(box, 0);
    // The busy cursor is stopped before the warning box appears. Yet the count ends at 1, so busy
    // is shown again afterwards and the run goes on to completion.
    EXPECT_EQ(listener.events[box - 1], "busy:stop");
    EXPECT_EQ(listener.busy, 1);
  }
}

TEST(CrossValidation, ConstantVoxelInATestFoldEndsTheRun) {
  const Blocks f = CaseFile("cross_validation.txt").blocks();
  ASSERT_TRUE(f.ok());
  std::vector<double> data = f["data"];
  const Index v = f.block("data").cols;
  for (Index t = 0; t < 12; ++t)
    data[t * v + 3] = 100.0; // fold 1's test rows
  RunInput in;
  in.dataMatrix = data.data();
  in.predictorMatrix = f["predictors"].data();
  in.shape = DataShape{f.block("data").rows, v, f.block("predictors").cols, 1};
  Settings s = baseSettings(2);
  s.crossValidationMethod = 1;
  s.nrOfFolds = 4;
  RecordingListener listener;
  const RunResult r = runCrossValidation(in, s, cblasProducts(), listener);
  EXPECT_EQ(r.status, RunStatus::ZeroMeanOrVarianceVoxels);
  const long line = listener.find("log:// Plugin>>>>>> Number of zero variance testing voxels : 1 (5.00%)");
  ASSERT_GE(line, 0);
  // The exit is a fixed sequence of four events: the count line, stopping the busy cursor, the
  // box, and the exit log line.
  EXPECT_EQ(listener.events[line + 1], "busy:stop");
  EXPECT_EQ(
      listener.events[line + 2],
      "box:Voxels with zero mean or zero variance detected!\nPlease check the voxel selection (e. g. use a "
      "different mask or VOI).");
  EXPECT_EQ(listener.events[line + 3],
            "log:// Plugin > Voxels with zero mean or zero variance detected. Exiting plugiin.");
  EXPECT_EQ(listener.busy, 0);
}

// tail holds the expected last events of the run, compared in order.
struct ExitCase {
  const char* name;
  int method;
  int algorithm;
  int folds;
  RunStatus status;
  std::vector<std::string> tail; // the last events, in order
};

TEST(CrossValidation, EarlyExitsInTheOrderTheUserSeesThem) {
  // The fixture's 50 time points allow 2 to 25 folds, so 26 is the first count refused.
  const std::string refusal = "The number of folds must lie between 2 and 25 (half of the 50 time points).";
  // Method 3 logs its line before stopping the busy cursor; every other case stops the cursor
  // first.
  const ExitCase cases[] = {
      {"method 3",
       3,
       2,
       4,
       RunStatus::NotImplemented,
       {"log:// Plugin> Method not implemented yet. Exiting plugin.", "busy:stop"}},
      {"algorithm 0",
       1,
       0,
       4,
       RunStatus::NotSelected,
       {"busy:stop", "log:// Plugin> Method not selected. Exiting plugin."}},
      {"too many folds",
       1,
       2,
       26,
       RunStatus::Refused,
       {"busy:stop", "box:" + refusal, "log:// Plugin> " + refusal + " Exiting plugin."}},
      {"machine without iterations",
       1,
       4,
       4,
       RunStatus::RvmNoUsableWeights,
       {"busy:stop", "log:// Plugin> RVM numerical issues encountered! Exiting plugin"}},
  };
  const Blocks f = CaseFile("cross_validation.txt").blocks();
  ASSERT_TRUE(f.ok());
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = baseSettings(c.algorithm);
    s.crossValidationMethod = c.method;
    s.nrOfFolds = c.folds;
    // Every case runs with zero iterations; the algorithm-4 case is the one labelled by that
    // condition.
    s.maxNrOfIterations = 0;
    const RunInput in = fixtureInput(f);
    RecordingListener listener;
    const RunResult r = runCrossValidation(in, s, cblasProducts(), listener);
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(listener.events.size(), c.tail.size());
    // The assertion above guarantees there are enough events to take this tail.
    const std::vector<std::string> tail(listener.events.end() - static_cast<long>(c.tail.size()),
                                        listener.events.end());
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(listener.busy, 0);
  }
}

// A listener whose log line fails to allocate stands in for any allocation failing inside the run.
class FailingListener : public RecordingListener {
public:
  void log(const std::string& line) override {
    if (line.find("Crossvalidation/Training") != std::string::npos)
      throw std::bad_alloc();
    RecordingListener::log(line);
  }
};

TEST(CrossValidation, AllocationFailureEndsCleanly) {
  const Blocks f = CaseFile("cross_validation.txt").blocks();
  ASSERT_TRUE(f.ok());
  Settings s = baseSettings(3);
  s.crossValidationMethod = 1;
  s.nrOfFolds = 4;
  const RunInput in = fixtureInput(f);
  FailingListener listener;
  const RunResult r = runCrossValidation(in, s, cblasProducts(), listener);
  EXPECT_EQ(r.status, RunStatus::OutOfMemory);
  EXPECT_TRUE(r.mapValues.empty() && r.predictedCourses.empty());
  const std::vector<std::string> tail(listener.events.end() - 3, listener.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"busy:stop", "box:Working memory full. Exiting plugin.",
                                            "log:// Plugin > Working memory full. Exiting plugin."}));
  EXPECT_EQ(listener.busy, 0);
}

TEST(CrossValidation, CriterionCurveOfEveryFoldAndPredictorComesBeforeItsTrainingLine) {
  const Blocks f = CaseFile("cross_validation.txt").blocks();
  ASSERT_TRUE(f.ok());
  Settings s = baseSettings(3);
  s.crossValidationMethod = 1;
  s.nrOfFolds = 4;
  const RunInput in = fixtureInput(f);
  RecordingListener listener;
  const RunResult r = runCrossValidation(in, s, cblasProducts(), listener);
  ASSERT_EQ(r.status, RunStatus::Completed);
  // Algorithm 3 with four folds must produce eight curves, each with one criterion per lambda
  // point.
  ASSERT_EQ(listener.curves.size(), 8U);
  for (const CriterionCurve& c : listener.curves) {
    ASSERT_EQ(c.criteria.size(), 13U);
    for (double v : c.criteria)
      EXPECT_TRUE(std::isfinite(v));
    // The chosen index must hold the smallest criterion of its curve.
    for (double v : c.criteria)
      EXPECT_GE(v, c.criteria[static_cast<std::size_t>(c.chosen)]);
  }
  for (std::size_t i = 0; i < listener.events.size(); ++i) {
    if (listener.events[i] != "curve")
      continue;
    ASSERT_LT(i + 4, listener.events.size());
    // rfind at position 0 tests for a prefix: the training line must come exactly four events
    // after each curve marker.
    EXPECT_EQ(listener.events[i + 4].rfind("log:// Plugin>  Training on data (fold n.", 0), 0U)
        << listener.events[i + 4];
  }
}

} // namespace
} // namespace sparsefit
