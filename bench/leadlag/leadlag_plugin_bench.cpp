// A whole Leadlag run through the simulated host: one VOI (the 27-voxel seed region), one condition
// over all 300 volumes of a 60×70×60 float VTC read by the engine from disk, maps saved as ".gcm"
// and ".log", AR orders 1 and 20, the default 1000 surrogates, one core. The host links a small
// VTC (the VOIs need one); the large one is only named in the file dialog. Reports wall time and
// the process's peak resident memory, host and plug-in included.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench/leadlag/run.h"
#include "bench/support/process.h"
#include "granger/demo/synthetic.h"
#include "hostsim/runner/loader.h"

namespace {

using granger_demo::SceneSpec;

SceneSpec wholeBrain() {
  SceneSpec spec;
  spec.dimX = 60;
  spec.dimY = 70;
  spec.dimZ = 60;
  spec.volumes = 300;
  spec.seedRegion = {20, 23, 20, 23, 20, 23};
  spec.targetBlock = {30, 40, 30, 40, 20, 30};
  spec.otherRegion = {40, 43, 10, 13, 40, 43};
  spec.dimVoxels = {0, 60, 0, 70, 0, 1};
  spec.constantVoxels = {59, 60, 69, 70, 59, 60};
  return spec;
}

void BM_LeadlagRunWholeBrain(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  hostsim::ScopedTempWorkDir dir;
  const SceneSpec spec = wholeBrain();
  const std::string large = dir.path() + "/large.vtc";
  const std::string small = dir.path() + "/small.vtc";
  if (!leadlag_bench::writeVtcInChild(large, spec) || !leadlag_bench::writeVtcInChild(small, SceneSpec())) {
    state.SkipWithError("could not write the VTCs");
    return;
  }
  std::ofstream(dir.path() + "/Leadlag.ini")
      << "AutoRegressionOrder= " << order << "\nShowVerboseProgressLog= 0\n";
  hostsim::PluginSession session;
  std::string error;
  if (!leadlag_bench::openScene(session, "256", small,
                                {{"Seed", granger_demo::blockCoordinates(spec, spec.seedRegion)}}, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double before = benchsupport::statusBytes("VmRSS");
  for (auto _ : state) {
    leadlag_bench::queueRun(session.control(), {1, 0}, large, spec.volumes, dir.path() + "/out");
    if (!session.object().execute())
      state.SkipWithError("the Leadlag run failed");
  }
  state.counters["peak_MiB"] = benchsupport::statusBytes("VmHWM") / 1048576.0;
  state.counters["rss_before_MiB"] = before / 1048576.0;
}
BENCHMARK(BM_LeadlagRunWholeBrain)->Arg(1)->Arg(20)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
