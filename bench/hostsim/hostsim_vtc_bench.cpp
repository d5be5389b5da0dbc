// Linking a VTC through the simulated host: a 20,000-voxel, 600-volume float run (48 MB of
// samples) from a warm page cache, beside what memory allows for the same bytes: read() into a
// buffer and a memcpy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/vtc.h"
#include "hostsim/runner/loader.h"

namespace {

constexpr int kVolumes = 600;
constexpr int kDims[3] = {40, 25, 20}; // 20,000 voxels at resolution 3

struct RunFile {
  hostsim::ScopedTempWorkDir dir;
  std::string path = dir.path() + "/run.vtc";
  std::size_t sampleBytes = 0;
  RunFile() {
    formats::VtcFile vtc;
    vtc.dataType = 2;
    vtc.nrOfVolumes = kVolumes;
    vtc.resolution = 3;
    vtc.xEnd = static_cast<int16_t>(kDims[0] * 3);
    vtc.yEnd = static_cast<int16_t>(kDims[1] * 3);
    vtc.zEnd = static_cast<int16_t>(kDims[2] * 3);
    vtc.tr = 2000.0f;
    vtc.floatSamples.resize(static_cast<std::size_t>(kDims[0]) * kDims[1] * kDims[2] * kVolumes);
    for (std::size_t i = 0; i < vtc.floatSamples.size(); ++i) {
      vtc.floatSamples[i] = static_cast<float>(i % 977) * 0.5f;
    }
    sampleBytes = vtc.floatSamples.size() * sizeof(float);
    std::string error;
    if (!formats::writeVtc(path, vtc, error)) {
      throw std::runtime_error(error);
    }
  }
};

RunFile& runFile() {
  static RunFile file;
  return file;
}

// zlLinkVTCToCurrentVMR through the host module, on a volume that is current.
void HostLinksVtc(benchmark::State& state) {
  RunFile& file = runFile();
  hostsim::HostModule host(hostsim::builtHostPath("Sylvane.exe"));
  if (!host.loaded()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  auto link = reinterpret_cast<int (*)(const char*, int)>(host.library().symbol("zlLinkVTCToCurrentVMR"));
  std::string error;
  if (link == nullptr ||
      !host.control().applySceneDirective({"vmr", "synthetic", "anat", "120", "75", "60"}, error) ||
      link(file.path.c_str(), 1) != 1) { // warms the page cache
    state.SkipWithError(("link failed: " + error).c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(link(file.path.c_str(), 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.sampleBytes));
}
BENCHMARK(HostLinksVtc)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shared reader of formats/ (the whole file read into a vector, then decoded value by value),
// which the host used before it mapped its files.
void FormatsReadVtc(benchmark::State& state) {
  RunFile& file = runFile();
  for (auto _ : state) {
    formats::VtcFile vtc;
    std::string error;
    benchmark::DoNotOptimize(formats::readVtc(file.path, vtc, error));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.sampleBytes));
}
BENCHMARK(FormatsReadVtc)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file read() whole into a buffer: the page cache's speed on this machine.
void ReadWholeFile(benchmark::State& state) {
  RunFile& file = runFile();
  std::vector<char> buffer(file.sampleBytes + 4096);
  for (auto _ : state) {
    const int fd = ::open(file.path.c_str(), O_RDONLY);
    std::size_t total = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data() + total, buffer.size() - total)) > 0) {
      total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.sampleBytes));
}
BENCHMARK(ReadWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A copy of the samples between two buffers in memory, freshly allocated as the host's are.
void CopyInMemory(benchmark::State& state) {
  RunFile& file = runFile();
  std::vector<char> source(file.sampleBytes, 1);
  for (auto _ : state) {
    std::vector<char> target(file.sampleBytes);
    std::memcpy(target.data(), source.data(), file.sampleBytes);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.sampleBytes));
}
BENCHMARK(CopyInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
