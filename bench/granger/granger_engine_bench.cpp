// The Granger engine's per-voxel work over a whole 60×70×60 VTC of 300 time points read from disk
// plane by plane: real and surrogate fits against one reference, as the voxel loop does them, for
// AR orders 1 and 20 and float and 16-bit samples, on one core. Reports wall time and peak memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "granger/armodel.h"
#include "granger/random.h"
#include "granger/run.h"
#include "granger/surrogates.h"
#include "granger/vtcaccess.h"

namespace {

using namespace granger;

constexpr int kDimX = 60, kDimY = 70, kDimZ = 60, kVolumes = 300, kResolution = 3;

void put16(std::FILE* f, int v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v & 0xff),
                              static_cast<unsigned char>((v >> 8) & 0xff)};
  std::fwrite(b, 1, 2, f);
}

// A version-3 VTC with AR(1) noise around 1000 in every voxel and, in a block of voxels, a lagged
// copy of a seed region's course; written one plane at a time so the writer stays small.
std::string writeBenchVtc(bool floats) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            (floats ? "leadlag-bench-float.vtc" : "leadlag-bench-int16.vtc"))
                               .string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return "";
  put16(f, 3);
  std::fputs("bench.fmr", f);
  std::fputc(0, f);
  put16(f, 0); // no protocol
  put16(f, 0);
  put16(f, floats ? 2 : 1);
  for (int v :
       {kVolumes, kResolution, 0, kDimX * kResolution, 0, kDimY * kResolution, 0, kDimZ * kResolution})
    put16(f, v);
  put16(f, 0);
  const float tr = 2000.0f;
  std::fwrite(&tr, 4, 1, f);

  uint32_t state = 12345;
  auto noise = [&state]() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  };
  std::vector<float> seed(kVolumes);
  float s = 0.0f;
  for (float& v : seed)
    v = s = 0.6f * s + 10.0f * noise();
  std::vector<float> plane(static_cast<std::size_t>(kDimX) * kDimY * kVolumes);
  std::vector<uint16_t> plane16(plane.size());
  for (int z = 0; z < kDimZ; ++z) {
    for (int y = 0; y < kDimY; ++y)
      for (int x = 0; x < kDimX; ++x) {
        const bool target = x >= 30 && x < 40 && y >= 30 && y < 40 && z >= 20 && z < 30;
        float a = 0.0f;
        float* course = plane.data() + (static_cast<std::size_t>(y) * kDimX + x) * kVolumes;
        for (int t = 0; t < kVolumes; ++t) {
          a = 0.4f * a + 8.0f * noise();
          course[t] = 1000.0f + a + (target && t > 0 ? 0.5f * seed[static_cast<std::size_t>(t - 1)] : 0.0f);
        }
      }
    if (floats) {
      std::fwrite(plane.data(), 4, plane.size(), f);
    } else {
      for (std::size_t i = 0; i < plane.size(); ++i)
        plane16[i] = static_cast<uint16_t>(std::lround(plane[i]));
      std::fwrite(plane16.data(), 2, plane16.size(), f);
    }
  }
  std::fclose(f);
  return path;
}

long peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The settings of the run: AR order p, a seed region of 27 voxels, one condition over the whole VTC.
const GrangerProfile kBenchProfile = {"GCM>", "", "", kAllMapTypes, false, false, false};

struct BenchRun {
  GrangerSettings settings{kBenchProfile};
  std::vector<int32_t> seedVoxels; // the seed region's coordinates, which settings points into
};

bool setUpRun(BenchRun& bench, const std::string& path, int p) {
  GrangerSettings& settings = bench.settings;
  settings.AutoRegressionOrder = p;
  settings.ShowVerboseProgressLog = false;
  if (!checkVtcGrid(path, settings)) {
    return false;
  }
  settings.DimX = kDimX;
  settings.DimY = kDimY;
  settings.DimZ = kDimZ;
  for (int z = 10; z < 13; ++z)
    for (int y = 10; y < 13; ++y)
      for (int x = 10; x < 13; ++x)
        bench.seedVoxels.insert(bench.seedVoxels.end(), {x * kResolution, y * kResolution, z * kResolution});
  settings.vois.push_back(VoiSelection{"Seed", 0, 27, bench.seedVoxels.data(), 0});
  ConditionSelection condition;
  condition.Name = "All";
  condition.vtcs.push_back(VtcIntervals{path, path, {{1, kVolumes}}, nullptr, nullptr});
  settings.conditions.push_back(condition);
  return true;
}

// One voxel as the voxel loop does it: the real fit against the reference and one against a
// surrogate drawn at random; false when the real fit is ill-defined.
bool fitVoxel(GrangerRun& run, const GrangerSettings& settings, const ReferenceTimeCourse& reference,
              VtcReader& reader, RangeMatrix& work, int x, int y, int z) {
  resetLaggedCovariance(run.realCovariance, 0, 2, 0, 2);
  resetLaggedCovariance(run.nullCovariance, 0, 2, 0, 2);
  reader.copyVoxelCourse();
  removeMeanAndTrend(reference.course, 1, 2, 1, 1 + kVolumes, work, 0, 0);
  removeMeanAndTrend(reader.voxelCourse, 1, 2, 1, 1 + kVolumes, work, 1, 0);
  accumulateSegment(run.realCovariance, work, 0, 2, 0, kVolumes);
  const int s = nextRandom() % static_cast<int>(settings.NumSurrogateSimulations);
  removeMeanAndTrend(reference.surrogates, 1 + s, 2 + s, 1, 1 + kVolumes, work, 0, 0);
  accumulateSegment(run.nullCovariance, work, 0, 2, 0, kVolumes);
  float r2v = 0.0f, v2r = 0.0f, inst = 0.0f;
  if (!gewekeMeasures(run.realCovariance, 0, 1, run.fullModel, run.referenceModel, run.voxelModel, r2v, v2r,
                      inst)) {
    return false;
  }
  run.realMeasures.ref2Vox(z, y, x) = r2v;
  run.realMeasures.vox2Ref(z, y, x) = v2r;
  run.realMeasures.inst(z, y, x) = inst;
  if (gewekeMeasures(run.nullCovariance, 0, 1, run.fullModel, run.referenceModel, run.voxelModel, r2v, v2r,
                     inst))
    run.nullMeasures.ref2Vox(z, y, x) = r2v;
  return true;
}

// Every voxel of the VTC, plane by plane from disk; returns how many fits were ill-defined.
int fitEveryVoxel(GrangerRun& run, const GrangerSettings& settings, VtcReader& reader) {
  const ReferenceTimeCourse& reference = *run.referenceCourses[0];
  RangeMatrix work(2, kVolumes, 0, 0);
  reader.rewind();
  int illDefined = 0;
  for (int z = 0; z < kDimZ; ++z) {
    reader.readNextPlane();
    for (int y = 0; y < kDimY; ++y)
      for (int x = 0; x < kDimX; ++x) {
        illDefined += fitVoxel(run, settings, reference, reader, work, x, y, z) ? 0 : 1;
        reader.advanceVoxel();
      }
  }
  return illDefined;
}

void voxelFits(benchmark::State& state) {
  const bool floats = state.range(0) != 0;
  const std::string path = writeBenchVtc(floats);
  if (path.empty()) {
    state.SkipWithError("cannot write the benchmark VTC");
    return;
  }
  BenchRun bench;
  if (!setUpRun(bench, path, static_cast<int>(state.range(1)))) {
    state.SkipWithError("benchmark VTC refused");
    return;
  }
  GrangerSettings& settings = bench.settings;

  for (auto _ : state) {
    GrangerRun run;
    run.coordinateCapacity = 1000;
    run.coordinateBuffer.assign(3000, 0);
    std::ostringstream messages;
    VtcIntervals& entry = settings.conditions[0].vtcs[0];
    if (openIntervalVtcs(run, settings, messages) != 1 ||
        buildReferenceTimeCourse(run, settings, settings.vois[0], entry, messages) != 1) {
      state.SkipWithError(messages.str().c_str());
      return;
    }
    createRunWorkspace(run, settings);
    generateSurrogateReferences(run, settings, messages);
    const int illDefined = fitEveryVoxel(run, settings, *entry.targetReader);
    benchmark::DoNotOptimize(run.realMeasures.ref2Vox.data());
    state.counters["ill_defined"] = illDefined;
  }
  state.counters["voxels"] = kDimX * kDimY * kDimZ;
  state.counters["peak_MB"] = static_cast<double>(peakMegabytes());
  std::filesystem::remove(path);
}

BENCHMARK(voxelFits)
    ->ArgNames({"float", "p"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 20})
    ->Args({0, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
