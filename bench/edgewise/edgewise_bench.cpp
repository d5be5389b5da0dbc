// Edgewise core on a whole-brain-sized synthetic run (60 x 70 x 57 voxels, 400 time points, 10 predictors).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "plugins/edgewise/demo/phantom.h"
#include "plugins/edgewise/smoothing.h"

namespace {

using edgewise::Phantom;
using edgewise::PhantomSpec;

// Built once, on the first call from either benchmark, and shared by both; its courses hold 60 *
// 70 * 57 * 400 = 95,760,000 floats, about 365 MiB.
const Phantom& wholeBrain() {
  static const Phantom ph = [] {
    PhantomSpec spec;
    spec.shape = {60, 70, 57, 400};
    spec.nrOfPredictors = 10;
    spec.active = {20, 25, 20, 32, 37, 30};
    spec.effect = 0.6f;
    spec.noiseAutocorrelation = 0.3f;
    spec.serialCorrelationOrder = 1;
    spec.seed = 2026;
    return edgewise::makePhantom(spec);
  }();
  return ph;
}

// Peak resident size since the last reset, from the kernel's high-water mark (bytes).
double peakResidentBytes() {
  // VmHWM is given in kB; stod skips the spaces after the field name and stops at the unit, and
  // the product turns it into bytes. Returns 0 when the field is absent.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stod(line.substr(6)) * 1024.0;
  }
  return 0.0;
}

// The current resident size in bytes, read the same way from VmRSS.
double residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stod(line.substr(6)) * 1024.0;
  }
  return 0.0;
}

// Writing 5 to clear_refs makes the kernel restart the high-water mark at the current resident
// size.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// weights points into ph.contrast, so the run is valid only while the phantom lives; the static
// phantom outlives every run.
edgewise::ContrastRun runOf(const Phantom& ph) {
  edgewise::ContrastRun run;
  run.glm = ph.glm();
  run.shape = ph.spec.shape;
  run.courses = ph.courses();
  run.weights = ph.contrast.data();
  run.nrOfWeights = static_cast<int>(ph.contrast.size());
  run.nrOfVolumes = ph.spec.shape.nrOfTimePoints;
  run.parameters.edges = ph.spec.edges;
  run.parameters.hmax = 4.0f;
  return run;
}

// added_over_courses divides the growth of the peak above the resident size measured before the
// reset by the size of the courses, so memory already held, the phantom included, does not count.
void reportMemory(benchmark::State& state, const Phantom& ph, double before) {
  const double courses = static_cast<double>(ph.floatCourses.size() * sizeof(float));
  const double peak = peakResidentBytes();
  state.counters["courses_MB"] = courses / 1048576.0;
  state.counters["peak_MB"] = peak / 1048576.0;
  state.counters["peak_over_courses"] = peak / courses;
  state.counters["added_over_courses"] = (peak - before) / courses;
}

void contrastVariance(benchmark::State& state) {
  const Phantom& ph = wholeBrain();
  const edgewise::ContrastRun run = runOf(ph);
  const std::size_t n = ph.voxelCount();
  const double before = residentBytes();
  resetPeak();
  for (auto _ : state) {
    // The mask and the outputs are allocated inside the loop, so they count towards the peak; the
    // all-ones mask selects every voxel, and residuals starts empty.
    std::vector<uint8_t> mask(n, 1);
    std::vector<float> variances(n), betas(n * run.glm.nrOfPredictors), residuals;
    std::string why;
    const bool ok = edgewise::contrastVarianceAndResiduals(run.glm, run.shape, run.courses, mask.data(),
                                                           run.weights, run.nrOfWeights, variances.data(),
                                                           betas.data(), residuals, why);
    if (!ok)
      state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(residuals.data());
  }
  reportMemory(state, ph, before);
}

// Keeps the last line the engine logged: the reason of a refusal.
struct LastLine : frame::Listener {
  // Each message overwrites the previous one, so only the last survives.
  void log(const std::string& text) override { line = text; }
  std::string line;
};

void smoothContrast(benchmark::State& state) {
  const Phantom& ph = wholeBrain();
  const edgewise::ContrastRun run = runOf(ph);
  const double before = residentBytes();
  resetPeak();
  int steps = 0;
  double labelled = 0;
  for (auto _ : state) {
    edgewise::ContrastSmoothing out;
    LastLine why;
    if (!edgewise::smoothContrast(run, out, why))
      state.SkipWithError(why.line.c_str());
    // Both counters keep the values of the last iteration; labelled counts the voxels whose label
    // is nonzero.
    steps = out.segmentation.steps;
    labelled = 0;
    for (int32_t l : out.segmentation.labels)
      labelled += l != 0;
  }
  reportMemory(state, ph, before);
  state.counters["steps"] = steps;
  state.counters["labelled"] = labelled;
}

BENCHMARK(contrastVariance)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(smoothContrast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
