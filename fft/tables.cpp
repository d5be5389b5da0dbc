// Set-up and growth of the FFT engine's process-wide tables.
#include "fft/tables.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "fft/fft.h"

namespace fft {

double kernelCosines[kKernelCosineCount];

namespace {

// The double nearest 2 pi; every table value is cos(t * kTwoPi / length) so that a value depends only
// on the angle's reduced fraction and not on the length a table was built for.
constexpr double kTwoPi = 6.283185307179586;
constexpr int kKernelTableSizes[] = {8, 16, 32, 64};

EngineTables tables;

} // namespace

const EngineTables& engineTables() {
  return tables;
}

void initFftTables() {
  if (tables.initialised) {
    return;
  }
  for (auto& slot : tables.bitReversalCache) {
    slot.reset();
  }
  tables.twiddleSize = 0;
  tables.twiddleCosines.reset();
  tables.levelTwiddles.reset();
  tables.levelTwiddleTop = 0;
  int entry = 0;
  for (int m : kKernelTableSizes) {
    for (int k = 1; k < m / 4; k += 2) {
      kernelCosines[entry++] = std::cos(k * kTwoPi / m);
    }
  }
  tables.initialised = true;
}

bool growTwiddleCosines(int n) {
  if (n < kMinComplexExponent || n > kMaxExponent) {
    return false;
  }
  initFftTables(); // a later first initialisation would drop the table
  const std::int32_t length = std::int32_t{1} << n;
  if (tables.twiddleSize >= length) {
    return true;
  }
  const std::size_t count = static_cast<std::size_t>(length) / 4;
  std::unique_ptr<double[]> cosines(new (std::nothrow) double[count]);
  if (!cosines) {
    return false;
  }
  for (std::size_t t = 0; t < count; ++t) {
    cosines[t] = std::cos(static_cast<double>(t) * kTwoPi / static_cast<double>(length));
  }
  const int top = n < kLevelTwiddleTopLimit ? n : kLevelTwiddleTopLimit;
  std::unique_ptr<double[]> pairs(new (std::nothrow) double[2 * ((std::size_t{1} << (top - 1)) - 1)]);
  if (!pairs) {
    return false;
  }
  for (int l = 2; l <= top; ++l) {
    const std::size_t stride = static_cast<std::size_t>(length) >> l;
    double* level = pairs.get() + 2 * ((std::size_t{1} << (l - 2)) - 1);
    level[0] = 1.0;
    level[1] = 0.0;
    for (std::size_t k = 1; k < (std::size_t{1} << (l - 2)); ++k) {
      level[2 * k] = cosines[k * stride];
      level[2 * k + 1] = cosines[count - k * stride];
    }
  }
  tables.twiddleCosines = std::move(cosines);
  tables.levelTwiddles = std::move(pairs);
  tables.levelTwiddleTop = top;
  tables.twiddleSize = length;
  return true;
}

bool buildBitReversal(int n) {
  if (n < kMinComplexExponent || n > kMaxExponent) {
    return false;
  }
  initFftTables();
  const std::uint32_t points = std::uint32_t{1} << n;
  std::unique_ptr<std::uint32_t[]> r(new (std::nothrow) std::uint32_t[points]);
  if (!r) {
    return false;
  }
  r[0] = 0;
  r[1] = points / 2;
  r[2] = points / 4;
  r[3] = r[1] + r[2];
  // The complement of m within k bits reverses to the complement of rev(m).
  for (int k = 3; k <= n; ++k) {
    const std::uint32_t top = (std::uint32_t{1} << k) - 1;
    r[top] = r[(top >> 1)] + (points >> k);
    for (std::uint32_t m = 1; m <= (top >> 1); ++m) {
      r[top - m] = r[top] - r[m];
    }
  }
  for (std::uint32_t j = 0; j < points; ++j) {
    r[j] *= 2;
  }
  tables.bitReversalCache[n] = std::move(r);
  return true;
}

bool prepareTransformTables(int n) {
  if (!tables.bitReversalCache[n] && !buildBitReversal(n)) {
    return false;
  }
  return growTwiddleCosines(n);
}

} // namespace fft
