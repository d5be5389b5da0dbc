// Process-wide tables of the FFT engine: kernel cosines, the bit-reversal and driver plan caches and the
// twiddle table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fft {

constexpr int kKernelCosineCount = 15;
constexpr int kBitReversalSlots = 32;
// Exponents from this one up get a cached bit-reversal table (the drivers of 128 points and more).
constexpr int kMinDriverExponent = 7;

// The drivers of 2^n points for n below this one take leaves of 16 and 32 points, the others 32 and 64.
constexpr int kFirstGeneralExponent = 10;

// Size of a driver's large leaves (2^largeLeafLog points); its small leaves have half as many.
constexpr int largeLeafLog(int n) {
  return n < kFirstGeneralExponent ? 5 : 6;
}

// One step of a driver: a leaf kernel on a block or on a pair of blocks of the same size, or the
// butterflies of a block. A mixed pair's first block is plain and its second delayed.
enum class DriverAction : std::uint8_t { Leaf, DelayedLeaf, MixedLeafPair, Butterflies, DelayedButterflies };

struct DriverStep {
  std::uint32_t first;  // complex slot of the block
  std::uint32_t second; // complex slot of a pair's second block
  DriverAction action;
  std::uint8_t logL; // the blocks have 2^logL points
};

// The steps of the driver of one exponent, in the order it runs them (see buildDriverPlan).
struct DriverPlan {
  std::unique_ptr<DriverStep[]> steps;
  std::size_t count = 0;
};

// cos(2 pi k / M) for M = 8, 16, 32, 64 and, within each M, the odd k below M/4 in ascending order.
extern double kernelCosines[kKernelCosineCount];

// The growing state. It is never shrunk; tables live until the process ends.
struct EngineTables {
  bool initialised = false;
  // Slot n: 2^n entries, entry j = 2 * rev_n(j), the position in doubles of complex value rev_n(j).
  std::unique_ptr<std::uint32_t[]> bitReversalCache[kBitReversalSlots];
  // Slot n: the plan of the driver of 2^n points, n >= kMinDriverExponent.
  DriverPlan driverPlans[kBitReversalSlots];
  // Length the twiddle table serves (0 = none); set only once the table below exists.
  std::int32_t twiddleSize = 0;
  // twiddleSize / 4 entries: entry t = cos(2 pi t / twiddleSize). The sine of 2 pi k / L for L <= twiddleSize
  // is entry twiddleSize/4 - k * (twiddleSize / L).
  std::unique_ptr<double[]> twiddleCosines;
  // The same values regrouped per level L = 2^l, 3 <= l <= levelTwiddleTop, for locality and for vectors
  // of two complex values (see levelTwiddles). Copies and negations of twiddleCosines entries (k * stride
  // and twiddleSize/4 - k * stride), so results do not change.
  std::unique_ptr<double[]> levelTwiddles;
  int levelTwiddleTop = 0;
};

// Largest level that gets regrouped twiddles (8 MB at most); longer levels read twiddleCosines.
constexpr int kLevelTwiddleTopLimit = 19;

// The twiddles of level 2^l (3 <= l <= levelTwiddleTop), c_k = cos(2 pi k / L) and s_k = sin(2 pi k / L)
// for k = 0 .. L/4 - 1, in blocks of eight doubles per even k: c_k, c_k, c_k+1, c_k+1, then s_k, -s_k,
// s_k+1, -s_k+1. Block k/2 starts at double 4k.
inline const double* levelTwiddles(const EngineTables& tables, int l) {
  return tables.levelTwiddles.get() + (std::size_t{1} << l) - 8;
}

// Read-only view of the state, for the transforms and for tests.
const EngineTables& engineTables();

// Makes the twiddle table cover 2^n (2 <= n <= 30); false if n is out of range or allocation fails,
// in which case the previous table stays in force.
bool growTwiddleCosines(int n);

// Builds the bit-reversal table of exponent n into its cache slot; false on allocation failure.
bool buildBitReversal(int n);

// Builds the plan of the driver of 2^n points (kMinDriverExponent <= n <= 30) into its cache slot; false on
// allocation failure. The split is walked depth first: a block's pieces (U, then Z, then Z'), then its
// butterflies, so that a block stays in cache from its leaves up. The two quarter blocks of a split (Z and
// Z') are taken as a pair, and so are the U halves of a pair's blocks: every leaf but the one at slot 0
// goes to a mixed pair kernel, so that a driver runs only one leaf kernel per size (the kernels are
// long, and the processor's cache of decoded instructions holds few of them).
bool buildDriverPlan(int n);

// Bit-reversal table and driver plan of n plus a twiddle table covering 2^n; does the work only for what
// is missing.
bool prepareTransformTables(int n);

} // namespace fft
