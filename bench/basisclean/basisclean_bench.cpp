// The Basisclean removal on a 64-channel, 30-minute, 5 kHz float32 interleaved recording with 1,800
// triggers (K = 100, P = 3, the default window of 500 ms before and 1200 ms after): the whole run
// without its prompts (copy, disk-backed open, removal, close), and each phase alone: the copy, the
// channel reads and writes in the removal's order, and the host's products with the
// eigen-decompositions. The host's product is OpenBLAS on one thread. Each case reports its peak
// resident memory (the process's high-water mark, reset before the case).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/ctc/channelruns.h"
#include "formats/ctc/ctcfile.h"
#include "numerics/linalg.h"
#include "numerics/toolkit.h"
#include "plugins/basisclean/removal.h"
#include "plugins/basisclean/trials.h"

namespace {

constexpr uint32_t kChannels = 64;
constexpr uint32_t kRate = 5000;
constexpr uint32_t kSamples = 30u * 60u * kRate;
constexpr int kPre = 2500;
constexpr int kPost = 6000;
constexpr int kEpoch = kPre + 1 + kPost;
constexpr int kTrials = 1800;
constexpr int kK = 100;
constexpr int kP = 3;

std::vector<int> triggers() {
  std::vector<int> t;
  for (int i = 0; i < kTrials; ++i)
    t.push_back(3000 + i * 4990);
  return t;
}

// The recording, written once per process in rows of samples, so that it is never whole in memory.
// BASISCLEAN_BENCH_DIR names a folder that keeps the recording and its copy afterwards (for the
// CTC library's channel-run benchmark on the same file); a recording already there is reused.
class Recording {
public:
  Recording() {
    if (const char* kept = std::getenv("BASISCLEAN_BENCH_DIR")) {
      folder_ = kept;
      keep_ = true;
    } else {
      char pattern[] = "/tmp/basisclean_bench_XXXXXX";
      const char* made = ::mkdtemp(pattern);
      folder_ = made ? made : "/tmp";
    }
    path_ = folder_ + "/recording.ctc";
    std::error_code ec;
    if (keep_ && std::filesystem::file_size(path_, ec) == 32 + uint64_t(4) * kChannels * kSamples) {
      ok_ = true;
      return;
    }
    std::ofstream out(path_, std::ios::binary);
    const float fs = static_cast<float>(kRate);
    uint32_t header[8] = {1, 0, 1, 2, kChannels, kSamples, 0, 0};
    std::memcpy(&header[6], &fs, 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    std::mt19937 rng(1);
    std::vector<float> rows(std::size_t(kChannels) * kRate);
    for (uint32_t s0 = 0; s0 < kSamples; s0 += kRate) {
      for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<float>(rng() % 2001) * 0.01f - 10.0f;
      out.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(4 * rows.size()));
    }
    ok_ = out.good();
  }
  ~Recording() {
    std::error_code ec;
    if (!keep_)
      std::filesystem::remove_all(folder_, ec);
  }
  const std::string& path() const { return path_; }
  std::string copy() const { return folder_ + "/recording_OBS.ctc"; }
  bool ok() const { return ok_; }

private:
  std::string folder_, path_;
  bool keep_ = false;
  bool ok_ = false;
};

Recording& recording() {
  static Recording made;
  return made;
}

void hostProduct(const double* a, const double* b, double* c, int m, int n, int k, bool transA, bool transB) {
  cblas_dgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, m, n, k,
              1.0, a, transA ? m : k, b, transB ? k : n, 0.0, c, n);
}

// Peak resident memory since the last reset, in MiB.
void resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMemoryMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

template <typename Body> void phase(benchmark::State& state, Body body) {
  if (!recording().ok())
    return state.SkipWithError("recording not written");
  openblas_set_num_threads(1);
  resetPeakMemory();
  for (auto _ : state) {
    if (const char* error = body())
      return state.SkipWithError(error);
  }
  state.counters["peak_MiB"] = peakMemoryMiB();
}

void BM_Copy(benchmark::State& state) {
  phase(state, []() -> const char* {
    std::string error;
    return basisclean::copyFile(recording().path(), recording().copy(), error) ? nullptr : "copy failed";
  });
}

// The removal's reads and writes without its arithmetic: per channel and segment every slot's
// epoch read (the last segment's wrapped slots too), then the segment's own epochs written back.
void BM_ChannelRuns(benchmark::State& state) {
  const std::vector<int> t = triggers();
  std::vector<float> x(std::size_t(kK) * kEpoch);
  phase(state, [&]() -> const char* {
    ctc::CtcFile f;
    if (ctc::openCtcFile(f, recording().copy(), 1) != 1)
      return "open failed";
    const int segments = basisclean::segmentCount(kTrials, kK);
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
      for (int s = 0; s < segments; ++s) {
        for (int j = 0; j < kK; ++j) {
          const int u = s * kK + j;
          const int trial = u < kTrials ? u : u - kK;
          ctc::readChannelSamples(&x[std::size_t(j) * kEpoch], f, ch, uint32_t(t[trial] - kPre), kEpoch);
        }
        for (int j = 0; j < kK && s * kK + j < kTrials; ++j)
          ctc::writeChannelSamples(&x[std::size_t(j) * kEpoch], f, ch, uint32_t(t[s * kK + j] - kPre),
                                   kEpoch);
      }
    }
    return ctc::closeCtcFile(f) == 1 ? nullptr : "close failed";
  });
}

// The host's products X X^T and the eigen-decompositions of every channel's segments.
void BM_ProductsAndDecompositions(benchmark::State& state) {
  std::vector<double> xd(std::size_t(kK) * kEpoch);
  std::mt19937 rng(2);
  std::normal_distribution<double> normal;
  for (double& v : xd)
    v = normal(rng);
  std::vector<double> qd(std::size_t(kK) * kK);
  numerics::RangeMatrix<float> q(1, kK, 1, kK);
  numerics::RangeMatrix<float> v(1, kK, 1, kK);
  numerics::RangeVector<float> d(1, kK);
  phase(state, [&]() -> const char* {
    const int segments = basisclean::segmentCount(kTrials, kK);
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
      for (int s = 0; s < segments; ++s) {
        hostProduct(xd.data(), xd.data(), qd.data(), kK, kK, kEpoch, false, true);
        for (int r = 0; r < kK; ++r)
          for (int c = 0; c < kK; ++c)
            q[r + 1][c + 1] = static_cast<float>(qd[std::size_t(r) * kK + c] / kEpoch);
        numerics::symmetricEigen(q.get(), kK, d.get(), v.get());
      }
    }
    benchmark::DoNotOptimize(d.get());
    return nullptr;
  });
}

// Seconds spent inside the timed calls of one whole run, by kind.
struct Split {
  double copy = 0, runs = 0, openClose = 0, products = 0, removal = 0;
};
Split gSplit;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F> auto timed(double& into, F f) {
  const double t0 = now();
  auto result = f();
  into += now() - t0;
  return result;
}

void timedProduct(const double* a, const double* b, double* c, int m, int n, int k, bool transA,
                  bool transB) {
  const double t0 = now();
  hostProduct(a, b, c, m, n, k, transA, transB);
  gSplit.products += now() - t0;
}
uint32_t timedRead(float* dst, ctc::CtcFile& file, uint32_t channel, uint32_t s0, uint32_t n) {
  return timed(gSplit.runs, [&] { return ctc::readChannelSamples(dst, file, channel, s0, n); });
}
uint32_t timedWrite(const float* src, ctc::CtcFile& file, uint32_t channel, uint32_t s0, uint32_t n) {
  return timed(gSplit.runs, [&] { return ctc::writeChannelSamples(src, file, channel, s0, n); });
}

// The run without its prompts: copy, disk-backed open, removal, close. The counters split the last
// repetition's time: the copy, the channel reads and writes inside the removal with the open and
// the close (where the cached channels reach the file), the host's products, and the rest of the
// removal (eigen-decompositions and the removal's own arithmetic).
void BM_WholeRun(benchmark::State& state) {
  const std::vector<int> t = triggers();
  basisclean::RemovalSettings settings;
  settings.triggerSamples = t.data();
  settings.trialCount = kTrials;
  settings.preSamples = kPre;
  settings.postSamples = kPost;
  settings.artifactsPerSegment = kK;
  settings.componentCount = kP;
  settings.readRun = &timedRead;
  settings.writeRun = &timedWrite;
  basisclean::RemovalListener quiet;
  phase(state, [&]() -> const char* {
    gSplit = Split();
    std::string error;
    if (!timed(gSplit.copy,
               [&] { return basisclean::copyFile(recording().path(), recording().copy(), error); }))
      return "copy failed";
    ctc::CtcFile f;
    if (timed(gSplit.openClose, [&] { return ctc::openCtcFile(f, recording().copy(), 1); }) != 1)
      return "open failed";
    const basisclean::RemovalOutcome outcome = timed(gSplit.removal, [&] {
      return basisclean::removeArtifactTemplates(f, settings, &timedProduct, quiet);
    });
    const bool closed = timed(gSplit.openClose, [&] { return ctc::closeCtcFile(f); }) == 1;
    return outcome.completed && closed ? nullptr : "removal failed";
  });
  state.counters["copy_s"] = gSplit.copy;
  state.counters["runs_s"] = gSplit.runs + gSplit.openClose;
  state.counters["products_s"] = gSplit.products;
  state.counters["rest_s"] = gSplit.removal - gSplit.runs - gSplit.products;
}

BENCHMARK(BM_Copy)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelRuns)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductsAndDecompositions)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
