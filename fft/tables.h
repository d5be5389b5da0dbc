// Process-wide tables of the FFT engine: kernel cosines, the bit-reversal cache and the twiddle table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fft {

constexpr int kKernelCosineCount = 15;
constexpr int kBitReversalSlots = 32;
// Exponents from this one up get a cached bit-reversal table (the drivers of 128 points and more).
constexpr int kMinDriverExponent = 7;

// cos(2 pi k / M) for M = 8, 16, 32, 64 and, within each M, the odd k below M/4 in ascending order.
extern double kernelCosines[kKernelCosineCount];

// The growing state. It is never shrunk; tables live until the process ends.
struct EngineTables {
  bool initialised = false;
  // Slot n: 2^n entries, entry j = 2 * rev_n(j), the position in doubles of complex value rev_n(j).
  std::unique_ptr<std::uint32_t[]> bitReversalCache[kBitReversalSlots];
  // Length the twiddle table serves (0 = none); set only once the table below exists.
  std::int32_t twiddleSize = 0;
  // twiddleSize / 4 entries: entry t = cos(2 pi t / twiddleSize). The sine of 2 pi k / L for L <= twiddleSize
  // is entry twiddleSize/4 - k * (twiddleSize / L).
  std::unique_ptr<double[]> twiddleCosines;
  // The same values regrouped per butterfly level for locality: for L = 2^l, 2 <= l <= levelTwiddleTop,
  // pairs (cos, sin) of 2 pi k / L for k = 0 .. L/4 - 1 from pair index 2^(l-2) - 1 on. Copies of
  // twiddleCosines entries (k * stride and twiddleSize/4 - k * stride), so results do not change.
  std::unique_ptr<double[]> levelTwiddles;
  int levelTwiddleTop = 0;
};

// Largest level that gets regrouped twiddles (8 MB at most); longer levels read twiddleCosines.
constexpr int kLevelTwiddleTopLimit = 20;

// Pairs (cos, sin) of level 2^l, l <= levelTwiddleTop.
inline const double* levelTwiddlePairs(const EngineTables& tables, int l) {
  return tables.levelTwiddles.get() + 2 * ((std::size_t{1} << (l - 2)) - 1);
}

// Read-only view of the state, for the transforms and for tests.
const EngineTables& engineTables();

// Makes the twiddle table cover 2^n (2 <= n <= 30); false if n is out of range or allocation fails,
// in which case the previous table stays in force.
bool growTwiddleCosines(int n);

// Builds the bit-reversal table of exponent n into its cache slot; false on allocation failure.
bool buildBitReversal(int n);

// Bit-reversal table of n plus a twiddle table covering 2^n; does the work only for what is missing.
bool prepareTransformTables(int n);

} // namespace fft
