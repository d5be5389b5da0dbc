// Leadlag's saves: one run of 48 VOIs through the simulated host over the small synthetic scene
// (8×8×4 voxels, 120 volumes) with the fewest surrogates (10), so that the 48 saves of a ".gcm"
// and a ".log" (each flushed to the disk, with its folder) weigh most in the run. Into a new
// folder (arg 0), and over the 96 files of an earlier run (arg 1). Meant to be pinned to one core
// (taskset) and run alternately with the build it is compared to.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/leadlag/run.h"
#include "granger/demo/synthetic.h"
#include "hostsim/runner/loader.h"

namespace {

using granger_demo::SceneSpec;

constexpr int kVois = 48;

std::string voiName(int v) {
  return (v < 10 ? "V0" : "V") + std::to_string(v);
}

void BM_LeadlagSaves48Vois(benchmark::State& state) {
  const bool overEarlier = state.range(0) != 0;
  hostsim::ScopedTempWorkDir dir;
  const SceneSpec spec;
  const std::string vtc = dir.path() + "/scene.vtc";
  if (!leadlag_bench::writeVtcInChild(vtc, spec)) {
    state.SkipWithError("could not write the VTC");
    return;
  }
  std::ofstream(dir.path() + "/Leadlag.ini") << "NumSurrogateSimulations= 10\nShowVerboseProgressLog= 0\n";
  std::vector<leadlag_bench::Voi> vois;
  for (int v = 1; v <= kVois; ++v)
    vois.emplace_back(voiName(v), granger_demo::blockCoordinates(spec, spec.seedRegion));
  hostsim::PluginSession session;
  std::string error;
  if (!leadlag_bench::openScene(session, "64", vtc, vois, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // "Add all" at the VOI prompt.
  const auto run = [&](const std::string& folder) {
    leadlag_bench::queueRun(session.control(), {kVois + 1}, vtc, spec.volumes, folder + "/out");
    return session.object().execute();
  };
  const std::string earlier = dir.path() + "/earlier";
  if (overEarlier && (!std::filesystem::create_directory(earlier) || !run(earlier))) {
    state.SkipWithError("the earlier run failed");
    return;
  }
  int round = 0;
  std::string folder = earlier;
  for (auto _ : state) {
    if (!overEarlier) {
      state.PauseTiming();
      folder = dir.path() + "/new-" + std::to_string(round++);
      std::filesystem::create_directory(folder);
      state.ResumeTiming();
    }
    if (!run(folder)) {
      state.SkipWithError("the Leadlag run failed");
      break;
    }
  }
  // Every VOI saved, up to the last one's log.
  if (!std::filesystem::is_regular_file(folder + "/out_" + voiName(kVois) + ".log"))
    state.SkipWithError("the last VOI's log is missing");
}
BENCHMARK(BM_LeadlagSaves48Vois)
    ->ArgName("over_earlier")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
