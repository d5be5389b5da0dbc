// Warpmend's core on a 64 x 64 x 30 run: FFT smoothing through the simulated host, weighted
// smoothing, B-spline correction, inversion, and reading and writing a 100-volume project.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "hostsim/runner/loader.h"
#include "plugins/warpmend/fmrproject.h"
#include "plugins/warpmend/vdm.h"
#include "plugins/warpmend/volumegauss.h"

namespace {

using namespace warpmend;

// Fills a 64 x 64 x 30 volume with 500 + 400 sin(...), so values lie in [100, 900]. The phase
// shifts the pattern, giving distinct volumes: 0 and 0.5 for the pair, and 0.01 t for project
// volume t.
Volume run(float phase) {
  Volume v(64, 64, 30);
  for (int z = 0; z < 30; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        v.at(x, y, z) = 500.0f + 400.0f * std::sin(0.2f * x + 0.13f * y + 0.3f * z + phase);
  return v;
}

// The sine term completes one period over the 64 rows in y, and the map stays within [-2, 2].
Volume smoothMap() {
  Volume v(64, 64, 30);
  for (int z = 0; z < 30; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        v.at(x, y, z) = 2.0f * std::sin(6.2831853f * y / 64.0f) * std::cos(0.1f * x + 0.05f * z);
  return v;
}

// The host module stays loaded for the whole process, as in the plug-in's life.
void bindHost() {
  // Static, so the host is loaded once on the first call and kept until exit. If the host did not
  // load or the FFT functions could not be bound, the process aborts. The two gaussSmooth
  // benchmarks call this first.
  static std::unique_ptr<hostsim::HostModule> host;
  if (!host) {
    host = std::make_unique<hostsim::HostModule>(hostsim::builtHostPath("Sylvane.exe"));
    if (!host->loaded() || !loadFftFunctions())
      std::abort();
  }
}

void GaussSmoothVdm(benchmark::State& state) {
  bindHost();
  const Volume v = smoothMap();
  for (auto _ : state)
    benchmark::DoNotOptimize(gaussSmooth(v, {1.5, 1.5, 1.5}, {0, 0, 0}));
}
BENCHMARK(GaussSmoothVdm)->Unit(benchmark::kMillisecond);

void GaussSmoothColumnSigma(benchmark::State& state) {
  bindHost();
  const Volume v = run(0.0f);
  for (auto _ : state)
    benchmark::DoNotOptimize(gaussSmooth(v, {0.5, 4.0 / 2.0, 0.5}, {0, 1, 0}));
}
BENCHMARK(GaussSmoothColumnSigma)->Unit(benchmark::kMillisecond);

void SmoothWeighted9(benchmark::State& state) {
  // A 9 x 9 x 9 kernel with sigmas 20/sqrt 2, about 14.14, on x and y and 10 on z. The weights are
  // a constant 0.25 over the whole grid.
  const Volume kernel =
      gaussKernel3d({9, 9, 9}, {20.0 / std::sqrt(2.0), 20.0 / std::sqrt(2.0), 20.0 / 2.0}, {0, 0, 0}, false);
  const Volume weights(64, 64, 30, 0.25f);
  for (auto _ : state) {
    // Rebuilt inside the timed loop because smoothWeighted changes v in place, so generating the
    // map is timed along with the smoothing.
    Volume v = smoothMap();
    smoothWeighted(v, kernel, weights, true);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(SmoothWeighted9)->Unit(benchmark::kMillisecond);

void ApplyVdmBspline(benchmark::State& state) {
  const Volume src = run(0.0f);
  const Volume vdm = smoothMap();
  // Allocated once with the source's dimensions; each iteration writes into the same dst.
  Volume dst(src.dimensions());
  for (auto _ : state) {
    applyVdmBspline(dst, src, vdm, false);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(ApplyVdmBspline)->Unit(benchmark::kMillisecond);

void InvertAndCorrectIntensity(benchmark::State& state) {
  const Volume a = run(0.0f), b = run(0.5f);
  const Volume vdm = smoothMap();
  // Default-constructed once and passed back in on every iteration.
  Volume out1, out2;
  for (auto _ : state) {
    correctIntensity(out1, out2, a, b, vdm);
    benchmark::DoNotOptimize(out1.data());
  }
}
BENCHMARK(InvertAndCorrectIntensity)->Unit(benchmark::kMillisecond);

// A 100-volume float run (49 MB of slice data) written by the project writer once, then read.
std::string projectFolder() {
  // Runs once per process. It writes a header-only run.fmr, reads it without data, appends 100
  // volumes of 64 x 64 x 30 floats (4 bytes x 122,880 x 100 = 49,152,000 bytes), then writes them
  // with writeFmr.
  static const std::string folder = [] {
    const std::string dir = std::filesystem::temp_directory_path() / "warpmend_bench";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/run.fmr") << "\nNrOfVolumes: 100\nNrOfSlices: 30\nPrefix: \"run\"\nDataType: 2\n"
                                       "ResolutionX: 64\nResolutionY: 64\n";
    FmrProjectHeader header = readFmr(dir + "/run.fmr", false);
    for (int t = 0; t < 100; ++t)
      header.volumes.push_back(run(0.01f * t));
    header.writeFmr();
    return dir;
  }();
  return folder;
}

void ReadFmrWithData(benchmark::State& state) {
  const std::string dir = projectFolder();
  // Each iteration reads the header and all 100 volumes; the volume count keeps the read live.
  for (auto _ : state)
    benchmark::DoNotOptimize(readFmr(dir + "/run.fmr", true).volumes.size());
}
BENCHMARK(ReadFmrWithData)->Unit(benchmark::kMillisecond);

void SaveFmrAs(benchmark::State& state) {
  const std::string dir = projectFolder();
  // Loaded once with its data before the loop. Every iteration saves that same project under the
  // single name run_undist.fmr.
  FmrProjectHeader header = readFmr(dir + "/run.fmr", true);
  for (auto _ : state)
    header.saveFmrAs(dir + "/run_undist.fmr");
}
BENCHMARK(SaveFmrAs)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
