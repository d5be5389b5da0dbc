// Times realFft + inverseRealFft against an in-place FFTW r2c + c2r pair (estimate plans made before the
// timed loop) on the same data for 2^10 to 2^24 points, then prints the time ratio per size.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/fft/fft_input.h"
#include "fft/fft.h"

namespace {

constexpr int kFirstExponent = 10;
constexpr int kLastExponent = 24;

// Each pair multiplies the data by 2^gainLog; every `rounds` pairs it is scaled back by an exact power
// of two outside the timed region, so values stay far from overflow and from subnormals.
class GainGuard {
public:
  explicit GainGuard(int gainLog) : gainLog_(gainLog), rounds_(std::max(1, 600 / gainLog)) {}
  void afterPair(benchmark::State& state, double* x, std::size_t count) {
    if (++done_ < rounds_) {
      return;
    }
    state.PauseTiming();
    for (std::size_t i = 0; i < count; ++i) {
      x[i] = std::ldexp(x[i], -gainLog_ * done_);
    }
    done_ = 0;
    state.ResumeTiming();
  }

private:
  int gainLog_;
  int rounds_;
  int done_ = 0;
};

void sylvanePair(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::size_t points = std::size_t{1} << n;
  std::vector<double> x(points);
  fillInput(x.data(), points);
  fft::initFftTables();
  fft::realFft(x.data(), n);
  fft::inverseRealFft(x.data(), n);
  fillInput(x.data(), points);
  GainGuard guard(n - 1);
  for (auto _ : state) {
    fft::realFft(x.data(), n);
    fft::inverseRealFft(x.data(), n);
    benchmark::ClobberMemory();
    guard.afterPair(state, x.data(), points);
  }
}

void fftwPair(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::size_t points = std::size_t{1} << n;
  double* x = static_cast<double*>(fftw_malloc(sizeof(double) * (points + 2)));
  auto* spectrum = reinterpret_cast<fftw_complex*>(x);
  fftw_plan forward = fftw_plan_dft_r2c_1d(static_cast<int>(points), x, spectrum, FFTW_ESTIMATE);
  fftw_plan backward = fftw_plan_dft_c2r_1d(static_cast<int>(points), spectrum, x, FFTW_ESTIMATE);
  fillInput(x, points);
  GainGuard guard(n);
  for (auto _ : state) {
    fftw_execute(forward);
    fftw_execute(backward);
    benchmark::ClobberMemory();
    guard.afterPair(state, x, points);
  }
  fftw_destroy_plan(forward);
  fftw_destroy_plan(backward);
  fftw_free(x);
}

BENCHMARK(sylvanePair)->DenseRange(kFirstExponent, kLastExponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(fftwPair)->DenseRange(kFirstExponent, kLastExponent)->Unit(benchmark::kMicrosecond);

// Console output as usual, plus the shortest CPU time per pair over repetitions, by benchmark and exponent
// (CPU time rather than wall time, so that a busy machine disturbs the table less).
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const std::string name = run.benchmark_name();
        const std::size_t slash = name.find('/');
        const int n = std::stoi(name.substr(slash + 1));
        const double time = run.GetAdjustedCPUTime();
        auto [entry, fresh] = times_[name.substr(0, slash)].emplace(n, time);
        if (!fresh && time < entry->second) {
          entry->second = time; // with --benchmark_repetitions, the least disturbed run
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    const auto sylvane = times_.find("sylvanePair");
    const auto fftw = times_.find("fftwPair");
    if (sylvane == times_.end() || fftw == times_.end()) {
      return;
    }
    std::printf("\n| n | points | realFft + inverseRealFft (us CPU) | FFTW r2c + c2r (us CPU) | ratio |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const auto& [n, time] : sylvane->second) {
      const auto other = fftw->second.find(n);
      if (other != fftw->second.end()) {
        std::printf("| %d | %zu | %.2f | %.2f | %.2f |\n", n, std::size_t{1} << n, time, other->second,
                    time / other->second);
      }
    }
  }

private:
  std::map<std::string, std::map<int, double>> times_;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
