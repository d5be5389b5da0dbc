// Test helpers of the FFT suites: long-double DFT, FFTW references, random data and comparators.
#pragma once

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fft/variant.h"
#include "tests/support/compare.h"

namespace fft {

// Names the variant in GoogleTest's messages.
inline void PrintTo(Variant variant, std::ostream* out) {
  *out << (variant == Variant::Avx2 ? "Avx2" : "Baseline");
}

} // namespace fft

namespace fft_test {

// Interleaved complex values (re, im) as the engine stores them.
using Values = std::vector<double>;

inline Values randomValues(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Values v(count);
  for (double& x : v) {
    x = uniform(generator);
  }
  return v;
}

// O(N^2) DFT in long double of `points` complex values: X_k = sum_j z_j exp(sign 2 pi i jk / N).
inline Values longDoubleDft(const Values& z, int sign) {
  const std::size_t points = z.size() / 2;
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<long double> cosine(points), sine(points);
  for (std::size_t t = 0; t < points; ++t) {
    const long double angle = 2.0L * pi * static_cast<long double>(t) / static_cast<long double>(points);
    cosine[t] = std::cos(angle);
    sine[t] = sign * std::sin(angle);
  }
  Values out(z.size());
  for (std::size_t k = 0; k < points; ++k) {
    long double re = 0.0L, im = 0.0L;
    for (std::size_t j = 0; j < points; ++j) {
      const std::size_t t = (j * k) % points;
      const long double zr = z[2 * j], zi = z[2 * j + 1];
      re += zr * cosine[t] - zi * sine[t];
      im += zr * sine[t] + zi * cosine[t];
    }
    out[2 * k] = static_cast<double>(re);
    out[2 * k + 1] = static_cast<double>(im);
  }
  return out;
}

// FFTW forward complex transform (unnormalised, exp(-2 pi i jk / N)).
inline Values fftwComplexForward(const Values& z) {
  const int points = static_cast<int>(z.size() / 2);
  Values in(z), out(z.size());
  fftw_plan plan = fftw_plan_dft_1d(points, reinterpret_cast<fftw_complex*>(in.data()),
                                    reinterpret_cast<fftw_complex*>(out.data()), FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  return out;
}

// FFTW real-to-complex transform of x, repacked in the engine's layout (X_0, X_{N/2}, Re X_1, Im X_1, ...).
inline Values fftwRealPacked(const Values& x) {
  const std::size_t points = x.size();
  Values in(x), out(points + 2);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(points), in.data(),
                                        reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  Values packed(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(points));
  packed[1] = out[points];
  return packed;
}

// Absolute tolerance scaled by the largest magnitude of the reference: |a - e| <= relTol * max |e|.
inline ::testing::AssertionResult closeToLargest(const Values& actual, const Values& expected,
                                                 double relTol) {
  return testsupport::allNear(actual, expected,
                              testsupport::absolute(relTol * testsupport::largestMagnitude(expected)));
}

// Exact equality of every double (the sign of a zero aside, as a sum of opposite values is +0 in
// both directions of a mirrored computation).
inline ::testing::AssertionResult sameDoubles(const Values& actual, const Values& expected) {
  return testsupport::allNear(actual, expected, testsupport::ulps(0));
}

inline Values conjugated(Values v) {
  for (std::size_t i = 1; i < v.size(); i += 2) {
    v[i] = -v[i];
  }
  return v;
}

// The variants of the engine this machine runs; the suites run every case once per variant.
inline std::vector<fft::Variant> availableVariants() {
  std::vector<fft::Variant> variants{fft::Variant::Baseline};
  if (fft::variantAvailable(fft::Variant::Avx2)) {
    variants.push_back(fft::Variant::Avx2);
  }
  return variants;
}

inline std::string variantName(fft::Variant variant) {
  return ::testing::PrintToString(variant);
}

inline std::string variantCaseName(const ::testing::TestParamInfo<fft::Variant>& info) {
  return variantName(info.param);
}

// Runs the engine's variant `variant` until the end of the scope, then the one that ran before.
class VariantScope {
public:
  explicit VariantScope(fft::Variant variant) : previous_(fft::activeVariant()) {
    EXPECT_TRUE(fft::useVariant(variant)) << variantName(variant) << " is not available";
  }
  ~VariantScope() { fft::useVariant(previous_); }
  VariantScope(const VariantScope&) = delete;
  VariantScope& operator=(const VariantScope&) = delete;

private:
  fft::Variant previous_;
};

// A case that runs on the variant its parameter names.
class OnVariant : public ::testing::TestWithParam<fft::Variant> {
private:
  VariantScope scope_{GetParam()};
};

// A buffer with guard doubles on both sides, to prove that a transform writes only its own block.
class GuardedBuffer {
public:
  static constexpr std::size_t kGuard = 8;
  static constexpr double kGuardValue = -12345.678;

  explicit GuardedBuffer(const Values& block) : storage_(block.size() + 2 * kGuard, kGuardValue) {
    std::memcpy(storage_.data() + kGuard, block.data(), block.size() * sizeof(double));
  }
  double* data() { return storage_.data() + kGuard; }
  Values block() const {
    return Values(storage_.begin() + kGuard, storage_.end() - static_cast<std::ptrdiff_t>(kGuard));
  }
  bool guardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (storage_[i] != kGuardValue || storage_[storage_.size() - 1 - i] != kGuardValue) {
        return false;
      }
    }
    return true;
  }

private:
  Values storage_;
};

} // namespace fft_test
