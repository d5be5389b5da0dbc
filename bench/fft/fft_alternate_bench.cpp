// The engine's transform pairs against FFTW's, alternated in one process: per size and round, a batch of
// realFft + inverseRealFft pairs, then a batch of in-place FFTW r2c + c2r pairs (FFTW_MEASURE plans, made
// before any timing), and the same for complexFft + inverseComplexFft against FFTW's forward + backward
// complex pair; the order within a round swaps every round so that drift falls on both. Each round gives
// one time ratio (engine / FFTW); the table holds the minimum and the median ratio over the rounds, and the
// shortest time per pair of each. Times are thread CPU time, so that a busy machine disturbs them less.
//
// Usage: fft_alternate_bench [first exponent] [last exponent] [rounds] [real|complex|both]
//                            [baseline|avx2]
//        (defaults 10 22 15 both and the widest variant the machine runs; pin it to one core with taskset)
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/fft/fft_input.h"
#include "fft/fft.h"
#include "fft/variant.h"

namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One side of a comparison: a buffer, the pair it runs in place, and the gain 2^gainLog that one pair
// puts on the data (taken off again, untimed, by an exact power of two before it could overflow).
struct Side {
  double* data;
  std::size_t count;
  int gainLog;
  void (*pair)(const Side&);
  int n;
  fftw_plan forward = nullptr;
  fftw_plan backward = nullptr;
};

void enginePairReal(const Side& s) {
  fft::realFft(s.data, s.n);
  fft::inverseRealFft(s.data, s.n);
}

void enginePairComplex(const Side& s) {
  fft::complexFft(s.data, s.n);
  fft::inverseComplexFft(s.data, s.n);
}

void fftwPair(const Side& s) {
  fftw_execute(s.forward);
  fftw_execute(s.backward);
}

// CPU seconds of `pairs` pairs, run in stretches short enough for the gain to stay far from overflow.
double timePairs(const Side& s, long pairs) {
  const long stretch = std::max(1, 600 / s.gainLog);
  double total = 0.0;
  for (long done = 0; done < pairs;) {
    const long now = std::min(stretch, pairs - done);
    const double start = threadSeconds();
    for (long i = 0; i < now; ++i) {
      s.pair(s);
    }
    total += threadSeconds() - start;
    done += now;
    const int scale = -static_cast<int>(now) * s.gainLog;
    for (std::size_t i = 0; i < s.count; ++i) {
      s.data[i] = std::ldexp(s.data[i], scale);
    }
  }
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

void compare(bool real, int n, int rounds) {
  const std::size_t points = std::size_t{1} << n;
  // Real: N doubles for the engine, N + 2 for FFTW's in-place r2c; complex: 2N doubles each.
  const std::size_t engineCount = real ? points : 2 * points;
  const std::size_t fftwCount = real ? points + 2 : 2 * points;
  auto* engineData = static_cast<double*>(fftw_malloc(sizeof(double) * engineCount));
  auto* fftwData = static_cast<double*>(fftw_malloc(sizeof(double) * fftwCount));
  Side engine{engineData, engineCount, real ? n - 1 : n, real ? enginePairReal : enginePairComplex, n};
  Side other{fftwData, fftwCount, n, fftwPair, n};
  auto* spectrum = reinterpret_cast<fftw_complex*>(fftwData);
  const int size = static_cast<int>(points);
  if (real) {
    other.forward = fftw_plan_dft_r2c_1d(size, fftwData, spectrum, FFTW_MEASURE);
    other.backward = fftw_plan_dft_c2r_1d(size, spectrum, fftwData, FFTW_MEASURE);
  } else {
    other.forward = fftw_plan_dft_1d(size, spectrum, spectrum, FFTW_FORWARD, FFTW_MEASURE);
    other.backward = fftw_plan_dft_1d(size, spectrum, spectrum, FFTW_BACKWARD, FFTW_MEASURE);
  }
  fillInput(engineData, real ? points : 2 * points);
  fillInput(fftwData, real ? points : 2 * points);
  if (real) {
    fftwData[points] = fftwData[points + 1] = 0.0;
  }
  fft::initFftTables();
  // Warm-up pairs (tables, pages, caches), then a batch size of about 20 ms of the engine per round.
  timePairs(engine, 2);
  timePairs(other, 2);
  const double once = timePairs(engine, 3) / 3.0;
  const long pairs = std::max(1L, static_cast<long>(0.02 / std::max(once, 1e-9)));
  std::vector<double> ratios, engineTimes, fftwTimes;
  for (int r = 0; r < rounds; ++r) {
    double ours, theirs;
    if (r % 2 == 0) {
      ours = timePairs(engine, pairs);
      theirs = timePairs(other, pairs);
    } else {
      theirs = timePairs(other, pairs);
      ours = timePairs(engine, pairs);
    }
    engineTimes.push_back(1e6 * ours / static_cast<double>(pairs));
    fftwTimes.push_back(1e6 * theirs / static_cast<double>(pairs));
    ratios.push_back(ours / theirs);
  }
  std::printf("| %s | %d | %zu | %ld | %.2f | %.2f | %.2f | %.2f | %.3f | %.3f |\n",
              real ? "real" : "complex", n, points, pairs,
              *std::min_element(engineTimes.begin(), engineTimes.end()), median(engineTimes),
              *std::min_element(fftwTimes.begin(), fftwTimes.end()), median(fftwTimes),
              *std::min_element(ratios.begin(), ratios.end()), median(ratios));
  std::fflush(stdout);
  fftw_destroy_plan(other.forward);
  fftw_destroy_plan(other.backward);
  fftw_free(engineData);
  fftw_free(fftwData);
}

} // namespace

int main(int argc, char** argv) {
  const int first = argc > 1 ? std::atoi(argv[1]) : 10;
  const int last = argc > 2 ? std::atoi(argv[2]) : 22;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
  const std::string kinds = argc > 4 ? argv[4] : "both";
  const std::string variant = argc > 5 ? argv[5] : "";
  const bool variantRuns = variant.empty() ||
                           (variant == "baseline" && fft::useVariant(fft::Variant::Baseline)) ||
                           (variant == "avx2" && fft::useVariant(fft::Variant::Avx2));
  if (first < fft::kMinRealExponent || last > 26 || first > last || rounds < 1 ||
      (kinds != "real" && kinds != "complex" && kinds != "both") || !variantRuns) {
    std::fprintf(stderr,
                 "usage: fft_alternate_bench [first >= 3] [last <= 26] [rounds >= 1] [real|complex|both] "
                 "[baseline|avx2, one this machine runs]\n");
    return 2;
  }
  std::printf(
      "| kind | n | points | pairs per round | engine min (us) | engine median (us) | FFTW min (us) | "
      "FFTW median (us) | ratio min | ratio median |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const bool real : {true, false}) {
    if (kinds != "both" && (kinds == "real") != real) {
      continue;
    }
    for (int n = first; n <= last; ++n) {
      compare(real, n, rounds);
    }
  }
  return 0;
}
