// Wall time and peak memory of each regression algorithm on a whole-brain-sized run, and the
// generalised cross-validation curve by eigen-decomposition against one pseudo-inverse per lambda.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "plugins/sparsefit/crossvalidation.h"
#include "plugins/sparsefit/demo/synthetic.h"
#include "plugins/sparsefit/kernel.h"
#include "tests/sparsefit/cblas_products.h"

namespace sparsefit {
namespace {

// Peak resident memory since the last reset, in MB (VmHWM; the reset needs Linux 4.0 or later).
double peakMegabytes() {
  // Reads whitespace-separated tokens. On "VmHWM:" it takes the next number, in kB, and divides by
  // 1024, so "VmHWM: 2048 kB" gives 2.0. Any other key has the rest of its line discarded. When
  // the key is absent, it returns 0.
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kb = 0.0;
      status >> kb;
      return kb / 1024.0;
    }
    std::getline(status, key);
  }
  return 0.0;
}

void resetPeak() {
  // Called right before the timed loop, after the scene is built, so the later peak covers the run
  // rather than the scene's construction.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// 60,000 voxels (a 50 x 40 x 30 grid, all used), two runs of 900 volumes, four predictors.
struct WholeBrain {
  std::vector<double> data;
  std::vector<double> predictors;
  DataShape shape;
};

// Built on the first call and shared by every algorithm's benchmark. The SyntheticScene lives only
// inside the inner block, so only the data matrix, the predictors and the shape stay resident.
const WholeBrain& wholeBrain() {
  static const std::unique_ptr<WholeBrain> scene = [] {
    SyntheticOptions o;
    o.dimX = 50;
    o.dimY = 40;
    o.dimZ = 30;
    o.studies = 2;
    o.volumesPerStudy = 900;
    o.predictors = 4;
    o.voiEdge = 6;
    o.patternAmplitude = 2.0;
    auto w = std::make_unique<WholeBrain>();
    {
      const SyntheticScene s = makeSyntheticScene(o);
      // Lists every grid index from 0 to 50 x 40 x 30 - 1 = 59,999, so the data matrix holds all
      // 60,000 voxels.
      std::vector<std::int64_t> all(static_cast<std::size_t>(s.gridVoxels()));
      for (std::size_t g = 0; g < all.size(); ++g)
        all[g] = static_cast<std::int64_t>(g);
      w->data = sceneDataMatrix(s, all);
      w->predictors = s.predictors;
      w->shape = DataShape{s.timePoints(), s.gridVoxels(), o.predictors, o.studies};
    }
    return w;
  }();
  return *scene;
}

Settings wholeBrainSettings(int algorithm) {
  Settings s;
  s.crossValidationMethod = 1;
  s.nrOfFolds = 6;
  s.algorithm = algorithm;
  // The 19 points, from log -3 in steps of 0.5, run to -3 + 18 x 0.5 = 6; these are the values
  // 10^(-3 + 0.5 i) that BM_CriterionCurve walks.
  s.logLambda = 0.0f;
  s.logMinLambda = -3.0f;
  s.logStpLambda = 0.5f;
  s.nrOfLambdaPoints = 19;
  s.eMinDeltaLogAlpha = -3;
  s.eAlphaMax = 9;
  s.maxNrOfIterations = 200;
  s.kernelScale = 2;
  s.tcNormType = 1;
  s.outMapNormType = 1;
  s.outPredNormType = 1;
  return s;
}

void BM_WholeBrainRun(benchmark::State& state) {
  const WholeBrain& w = wholeBrain();
  const Settings settings = wholeBrainSettings(static_cast<int>(state.range(0)));
  RunInput in;
  in.dataMatrix = w.data.data();
  in.predictorMatrix = w.predictors.data();
  in.shape = w.shape;
  RunListener quiet;
  // Starts at 1.0 and keeps the minimum of every fold correlation across iterations. If no folds
  // are reported, the counter stays at 1.
  double lowestCorrelation = 1.0;
  resetPeak();
  for (auto _ : state) {
    const RunResult r = runCrossValidation(in, settings, cblasProducts(), quiet);
    // An incomplete run is marked skipped, but its fold correlations are still scanned.
    if (r.status != RunStatus::Completed)
      state.SkipWithError("run did not complete");
    for (float c : r.foldCorrelations)
      lowestCorrelation = std::min(lowestCorrelation, static_cast<double>(c));
  }
  state.counters["peak_MB"] = peakMegabytes();
  // This is the data vector's size in bytes divided by 2^20, not a measured allocation.
  state.counters["data_MB"] = static_cast<double>(w.data.size() * sizeof(double)) / (1024.0 * 1024.0);
  state.counters["min_test_r"] = lowestCorrelation;
}
// DenseRange(1, 4) runs algorithms 1, 2, 3 and 4, each once, in seconds of wall time.
BENCHMARK(BM_WholeBrainRun)
    ->ArgName("algorithm")
    ->DenseRange(1, 4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One fold's criterion curve over 19 lambda points for one predictor: spectral (arg 1) against
// one pseudo-inverse per lambda (arg 0), N training points.
void BM_CriterionCurve(benchmark::State& state) {
  const bool spectral = state.range(0) == 1;
  // n becomes the single study's volume count, so one predictor sees n training points over the
  // scene's pattern voxels.
  const Index n = state.range(1);
  SyntheticOptions o;
  o.volumesPerStudy = static_cast<int>(n);
  o.studies = 1;
  o.predictors = 1;
  const SyntheticScene s = makeSyntheticScene(o);
  const std::vector<double> x = sceneDataMatrix(s, s.patternVoxels);
  const MatrixProducts products = cblasProducts();
  // Built once outside the timed loop, so both paths time only the lambda sweep on the same
  // design.
  const KernelDesign design =
      buildKernelDesign(x.data(), n, static_cast<Index>(s.patternVoxels.size()), 1e-4, products);
  for (auto _ : state) {
    std::vector<double> w;
    // The spectral path decomposes once per iteration and reuses the rotated targets c for all 19
    // lambdas. The other path makes one gcvByPseudoInverse call per lambda. Both write into the
    // same w.
    if (spectral) {
      const SpectralRidge ridge(design, products);
      const std::vector<double> c = ridge.rotate(projectTargets(design, s.predictors.data(), products));
      for (int i = 0; i < 19; ++i)
        benchmark::DoNotOptimize(ridge.criterion(std::pow(10.0, -3.0 + 0.5 * i), s.predictors.data(), c, w));
    } else {
      for (int i = 0; i < 19; ++i) {
        benchmark::DoNotOptimize(
            gcvByPseudoInverse(design, std::pow(10.0, -3.0 + 0.5 * i), s.predictors.data(), products, &w));
      }
    }
  }
}
// Both paths use n = 300, so only the method differs between the two runs.
BENCHMARK(BM_CriterionCurve)
    ->ArgNames({"spectral", "n"})
    ->Args({0, 300})
    ->Args({1, 300})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace sparsefit

BENCHMARK_MAIN();
