// Warpmend's estimators and correction at a size the goal names: a 96 x 96 x 60 pair of
// single-volume runs with the Gaussian-bump field (2 x 2 x 2.5 mm voxels), estimated by the
// multi-level path with order 0, use_ssd 0 and use_ic 0, and by the fast path; the B-spline
// correction of a 10-volume run. The FFT functions are the simulated host's (FFTW 3).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "hostsim/runner/loader.h"
#include "plugins/warpmend/demo/pair.h"
#include "plugins/warpmend/simplevdmestimate.h"
#include "plugins/warpmend/vdm.h"
#include "plugins/warpmend/vdmestimate.h"
#include "plugins/warpmend/volumegauss.h"

namespace {

using warpmend::Volume;
namespace demo = warpmend::demo;

void bindHost() {
  static std::unique_ptr<hostsim::HostModule> host;
  if (!host) {
    host = std::make_unique<hostsim::HostModule>(hostsim::builtHostPath("Sylvane.exe"));
    if (!host->loaded() || !warpmend::loadFftFunctions())
      std::abort();
  }
}

demo::PairSpec spec() {
  demo::PairSpec s;
  s.dims = {96, 96, 60};
  s.voxelSize = {2.0, 2.0, 2.5};
  return s;
}

struct Pair {
  Volume ap, pa;
};

const Pair& pair() {
  static const Pair p{demo::distortedVolume(spec(), 1), demo::distortedVolume(spec(), -1)};
  return p;
}

// The process's peak resident size in MiB.
double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void EstimateMultiLevel(benchmark::State& state) {
  bindHost();
  const Pair& p = pair();
  const demo::PairSpec s = spec();
  demo::MapScore score;
  for (auto _ : state) {
    std::ostringstream log;
    const Volume vdm = warpmend::estimateVdm(p.ap, p.pa, warpmend::columnSigma(s.voxelSize), false,
                                             warpmend::defaultSchedule(s.voxelSize), false, log, 0);
    state.PauseTiming();
    score = demo::scoreMap(vdm, demo::trueVdm(s), demo::erodedObjectMask(s));
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peakMiB();
  state.counters["median_error"] = score.median;
  state.counters["p95_error"] = score.p95;
}
BENCHMARK(EstimateMultiLevel)->Unit(benchmark::kSecond)->Iterations(1)->MeasureProcessCPUTime();

void EstimateFastPath(benchmark::State& state) {
  bindHost();
  const Pair& p = pair();
  for (auto _ : state) {
    std::ostringstream log;
    Volume vdm = warpmend::estimateVdmColumnwise(p.ap, p.pa, warpmend::columnSigma(spec().voxelSize), log, 0);
    warpmend::gaussSmooth(vdm, {1.5, 1.5, 1.5}, {0, 0, 0});
    benchmark::DoNotOptimize(vdm.data());
  }
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(EstimateFastPath)->Unit(benchmark::kSecond)->Iterations(2)->MeasureProcessCPUTime();

// The correction the tasks make of every volume of a project: 10 volumes of the pair's grid.
void ApplyTenVolumes(benchmark::State& state) {
  const Volume vdm = demo::trueVdm(spec());
  std::vector<Volume> run(10, pair().ap);
  for (auto _ : state) {
    for (Volume& volume : run) {
      Volume out(vdm.dimensions());
      warpmend::applyVdmBspline(out, volume, vdm, false);
      volume = std::move(out);
    }
  }
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(ApplyTenVolumes)->Unit(benchmark::kSecond)->Iterations(3)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
