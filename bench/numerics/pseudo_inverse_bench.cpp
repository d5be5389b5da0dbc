// Pseudo-inverse timings at the sizes the plug-ins use: double per fold, float per voxel.
#include <benchmark/benchmark.h>

#include <cmath>

#include "numerics/matrix.h"
#include "numerics/toolkit.h"

namespace {

// Builds a square matrix with rows and columns indexed 0 to n-1, where each entry is sin(0.37 i +
// 1.3 j) plus 2 on the diagonal; for example, a[0][0] = sin 0 + 2 = 2.
template <typename T> numerics::RangeMatrix<T> testMatrix(int n) {
  numerics::RangeMatrix<T> a(0, n - 1, 0, n - 1);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      a[i][j] = static_cast<T>(std::sin(0.37 * i + 1.3 * j) + (i == j ? 2.0 : 0.0));
  }
  return a;
}

template <typename T> void pseudoInverse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const numerics::RangeMatrix<T> a = testMatrix<T>(n);
  numerics::RangeMatrix<T> out(0, n - 1, 0, n - 1);
  // Input and output are built once before the loop, so each iteration times only the call.
  // Passing out[0][0] to DoNotOptimize keeps the result live.
  for (auto _ : state) {
    numerics::pseudoInverse(a.get(), out.get(), n);
    benchmark::DoNotOptimize(out[0][0]);
  }
}

// Double runs at 500 and 1500 points, in milliseconds; float runs at 10, 20 and 30 points, in
// microseconds.
BENCHMARK(pseudoInverse<double>)->Arg(500)->Arg(1500)->Unit(benchmark::kMillisecond);
BENCHMARK(pseudoInverse<float>)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
