// The input both FFT benchmarks transform: uniform doubles in [-1, 1) from a fixed seed.
#pragma once

#include <cstddef>
#include <random>

inline void fillInput(double* x, std::size_t count) {
  std::mt19937_64 generator(42);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t i = 0; i < count; ++i) {
    x[i] = uniform(generator);
  }
}
