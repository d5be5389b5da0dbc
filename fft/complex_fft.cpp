// Complex transforms: size dispatch, bit reversal and the split-radix drivers of 128 points and more.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "fft/complex_pair.h"
#include "fft/fft.h"
#include "fft/kernels.h"
#include "fft/tables.h"
#include "fft/twiddles.h"
#include "fft/variant.h"

// ComplexQuad passes by value only into forced-inline helpers (see complex_pair.h), so the note that
// 32-byte vectors pass differently without AVX is moot; GCC reports it at the end of the unit.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace fft {
namespace {

// Leaf kernels of one size and direction, as members of a variant's kernel set.
struct LeafKernels {
  Kernel KernelSet::*plain;
  Kernel KernelSet::*delayed;
  PairKernel KernelSet::*mixedPair; // first block plain, second delayed
};

// By direction (inverse, forward) and size (16, 32, 64 points).
constexpr LeafKernels kLeafKernels[2][3] = {
    {{&KernelSet::inverseLeafFft16, &KernelSet::inverseDelayedLeafFft16,
      &KernelSet::inverseMixedLeafPairFft16},
     {&KernelSet::inverseLeafFft32, &KernelSet::inverseDelayedLeafFft32,
      &KernelSet::inverseMixedLeafPairFft32},
     {&KernelSet::inverseLeafFft64, &KernelSet::inverseDelayedLeafFft64,
      &KernelSet::inverseMixedLeafPairFft64}},
    {{&KernelSet::leafFft16, &KernelSet::delayedLeafFft16, &KernelSet::mixedLeafPairFft16},
     {&KernelSet::leafFft32, &KernelSet::delayedLeafFft32, &KernelSet::mixedLeafPairFft32},
     {&KernelSet::leafFft64, &KernelSet::delayedLeafFft64, &KernelSet::mixedLeafPairFft64}}};
constexpr int kSmallestLeafLog = 4;

// The leaves of the drivers that gather (see runGatheredPlan), by exponent, direction (inverse, forward)
// and size (small, large).
struct GatherLeafKernels {
  GatherKernel KernelSet::*plain;
  GatherKernel KernelSet::*delayed;
  GatherPairKernel KernelSet::*mixedPair;
};

constexpr GatherLeafKernels kGatherLeafKernels[2][2][2] = {
    {{{&KernelSet::inverseGatherLeafFft32Of1024, &KernelSet::inverseGatherDelayedLeafFft32Of1024,
       &KernelSet::inverseGatherMixedLeafPairFft32Of1024},
      {&KernelSet::inverseGatherLeafFft64Of1024, &KernelSet::inverseGatherDelayedLeafFft64Of1024,
       &KernelSet::inverseGatherMixedLeafPairFft64Of1024}},
     {{&KernelSet::gatherLeafFft32Of1024, &KernelSet::gatherDelayedLeafFft32Of1024,
       &KernelSet::gatherMixedLeafPairFft32Of1024},
      {&KernelSet::gatherLeafFft64Of1024, &KernelSet::gatherDelayedLeafFft64Of1024,
       &KernelSet::gatherMixedLeafPairFft64Of1024}}},
    {{{&KernelSet::inverseGatherLeafFft32Of2048, &KernelSet::inverseGatherDelayedLeafFft32Of2048,
       &KernelSet::inverseGatherMixedLeafPairFft32Of2048},
      {&KernelSet::inverseGatherLeafFft64Of2048, &KernelSet::inverseGatherDelayedLeafFft64Of2048,
       &KernelSet::inverseGatherMixedLeafPairFft64Of2048}},
     {{&KernelSet::gatherLeafFft32Of2048, &KernelSet::gatherDelayedLeafFft32Of2048,
       &KernelSet::gatherMixedLeafPairFft32Of2048},
      {&KernelSet::gatherLeafFft64Of2048, &KernelSet::gatherDelayedLeafFft64Of2048,
       &KernelSet::gatherMixedLeafPairFft64Of2048}}}};
static_assert(sizeof kGatherExponents / sizeof kGatherExponents[0] == 2 &&
                  kGatherExponents[1] == kGatherExponents[0] + 1 &&
                  largeLeafLog(kGatherExponents[0]) == kGatherLeafLogs[1] &&
                  largeLeafLog(kGatherExponents[1]) == kGatherLeafLogs[1] &&
                  kGatherLeafLogs[0] == kGatherLeafLogs[1] - 1,
              "the gathering kernels are the leaves of their drivers");

// Whole kernels by exponent 2 .. 6.
constexpr Kernel KernelSet::*kForwardWhole[] = {&KernelSet::complexFft4, &KernelSet::complexFft8,
                                                &KernelSet::complexFft16, &KernelSet::complexFft32,
                                                &KernelSet::complexFft64};
constexpr Kernel KernelSet::*kInverseWhole[] = {
    &KernelSet::inverseComplexFft4, &KernelSet::inverseComplexFft8, &KernelSet::inverseComplexFft16,
    &KernelSet::inverseComplexFft32, &KernelSet::inverseComplexFft64};

bool exponentInRange(int n, int low, const char* operation) {
  if (n >= low && n <= kMaxExponent) {
    return true;
  }
  std::fprintf(stderr, "fft: %s refused: exponent %d outside %d..%d\n", operation, n, low, kMaxExponent);
  return false;
}

// In-place bit-reversal permutation of 2^n complex values (n >= 7), in tiles for locality. Index
// j = (a, b, c) with a the top and c the bottom kTileBits bits reverses to (rev c, rev b, rev a), so the
// 8 x 8 tile of middle part b trades places, element by element, with the tile of rev b: each pass
// touches 16 short rows instead of one cache line per element. rev b comes from the cached table.
constexpr int kTileBits = 3;
constexpr std::size_t kTileSide = std::size_t{1} << kTileBits;
constexpr std::size_t kTileReversed[kTileSide] = {0, 4, 2, 6, 1, 5, 3, 7};

inline void swapValues(double* data, std::size_t j, std::size_t k) {
  const ComplexPair a = loadPair(data + 2 * j);
  storePair(data + 2 * j, loadPair(data + 2 * k));
  storePair(data + 2 * k, a);
}

// Inside a tile that is its own partner (rev b = b), the element (a, c) trades with (rev c, rev a):
// the 28 pairs below are those with (a, c) first; the 8 elements with c = rev a stay.
struct TileSwap {
  unsigned char a, c;
};

constexpr std::size_t kSelfTileSwapCount = 28;

constexpr TileSwap selfTileSwap(std::size_t index) {
  std::size_t found = 0;
  for (unsigned char a = 0; a < kTileSide; ++a) {
    for (unsigned char c = 0; c < kTileSide; ++c) {
      const std::size_t ra = kTileReversed[c], rc = kTileReversed[a];
      if ((a < ra || (a == ra && c < rc)) && found++ == index) {
        return {a, c};
      }
    }
  }
  return {kTileSide, kTileSide}; // no such pair
}

template <std::size_t... I>
constexpr std::array<TileSwap, sizeof...(I)> selfTileSwaps(std::index_sequence<I...>) {
  return {selfTileSwap(I)...};
}

constexpr std::array<TileSwap, kSelfTileSwapCount> kSelfTileSwaps =
    selfTileSwaps(std::make_index_sequence<kSelfTileSwapCount>{});
static_assert(kSelfTileSwaps.back().a < kTileSide && selfTileSwap(kSelfTileSwapCount).a == kTileSide,
              "a self-partnered tile has exactly 28 exchanges");

// The exchange of one tile pair (or of a tile with itself) a value at a time.
FFT_ALWAYS_INLINE void exchangeTiles(double* data, std::size_t base, std::size_t partnerBase, int rowShift) {
  if (partnerBase == base) {
    for (const TileSwap& swap : kSelfTileSwaps) {
      swapValues(data, (std::size_t{swap.a} << rowShift) + base + swap.c,
                 (kTileReversed[swap.c] << rowShift) + base + kTileReversed[swap.a]);
    }
    return;
  }
  for (std::size_t a = 0; a < kTileSide; ++a) {
    const std::size_t row = (a << rowShift) + base;
    const std::size_t partnerColumn = partnerBase + kTileReversed[a];
    for (std::size_t c = 0; c < kTileSide; ++c) {
      swapValues(data, row + c, (kTileReversed[c] << rowShift) + partnerColumn);
    }
  }
}

// The same exchange two values per vector. For even c and a < 4, rev(c + 1) = rev(c) + 4 and
// rev(a + 4) = rev(a) + 1, so the 2 x 2 block of rows a, a + 4 and columns c, c + 1 goes, transposed, to
// rows rev c, rev c + 4 and columns rev a, rev a + 1 of the partner: four-lane loads and stores, and
// two half exchanges per pair of rows.
FFT_ALWAYS_INLINE void exchangeBlocks(double* x, double* y, std::size_t rowGap) {
  double* xNext = x + 2 * rowGap;
  double* yNext = y + 2 * rowGap;
  const ComplexQuad xRow = loadQuad(x), xNextRow = loadQuad(xNext);
  const ComplexQuad yRow = loadQuad(y), yNextRow = loadQuad(yNext);
  storeValue(y, __builtin_shufflevector(xRow, xNextRow, 0, 1, 4, 5));
  storeValue(yNext, __builtin_shufflevector(xRow, xNextRow, 2, 3, 6, 7));
  storeValue(x, __builtin_shufflevector(yRow, yNextRow, 0, 1, 4, 5));
  storeValue(xNext, __builtin_shufflevector(yRow, yNextRow, 2, 3, 6, 7));
}

FFT_ALWAYS_INLINE void exchangeTilesWide(double* data, std::size_t base, std::size_t partnerBase,
                                         int rowShift) {
  const std::size_t rowGap = std::size_t{kTileSide / 2} << rowShift;
  for (std::size_t c = 0; c < kTileSide; c += 2) {
    for (std::size_t a = 0; a < kTileSide / 2; ++a) {
      const std::size_t ra = kTileReversed[a], rc = kTileReversed[c];
      if (partnerBase == base && (rc < a || (rc == a && ra < c))) {
        continue; // within a self-partnered tile, that block was exchanged from the other side
      }
      exchangeBlocks(data + 2 * ((a << rowShift) + base + c),
                     data + 2 * ((rc << rowShift) + partnerBase + ra), rowGap);
    }
  }
}

// Wide exchanges are twice as fast while the array fits the first-level data cache (2^11 values take
// 32 KB); on larger arrays, where rows lie multiples of 4 KB apart, they ran slower than the narrow ones
// (measured up to 2^18 values).
constexpr int kWideBitReversalTop = 11;

template <bool Wide> FFT_ALWAYS_INLINE void bitReverse(double* data, const std::uint32_t* r, int n) {
  const bool wide = Wide && n <= kWideBitReversalTop;
  const int rowShift = n - kTileBits;
  const std::size_t middleCount = std::size_t{1} << (n - 2 * kTileBits);
  for (std::size_t b = 0; b < middleCount; ++b) {
    const std::size_t base = b << kTileBits;
    const std::size_t partnerBase = static_cast<std::size_t>(r[base] / 2);
    if (partnerBase < base) {
      continue; // that pair of tiles was exchanged from the other side
    }
    if (wide) {
      exchangeTilesWide(data, base, partnerBase, rowShift);
    } else {
      exchangeTiles(data, base, partnerBase, rowShift);
    }
  }
}

// t1 = w^k z and t2 = w^-k y with w = exp(-+2 pi i / L), lane by lane the scalar formulas
// t1 = (wr zr + wi zi, wr zi - wi zr), t2 = (wr yr - wi yi, wr yi + wi yr) forward, signs of wi
// reversed backward (see fft/twiddles.h). V is ComplexPair (one butterfly) or ComplexQuad (two).
template <bool Forward, class V> inline void rotate(const V& wr, const V& ws, V& z, V& y) {
  if constexpr (Forward) {
    z = wr * z + ws * swapped(z);
    y = wr * y - ws * swapped(y);
  } else {
    z = wr * z - ws * swapped(z);
    y = wr * y + ws * swapped(y);
  }
}

// X_k = U_k + S, X_{k+L/2} = U_k - S, X_{k+L/4} = U' -+ i D, X_{k+3L/4} = U' +- i D.
template <bool Forward, class V>
inline void combine(double* x0, double* x1, double* x2, double* x3, const V& u, const V& v, const V& t1,
                    const V& t2) {
  const V sum = t1 + t2;
  const V crossed = swapped(t1 - t2); // (Im D, Re D)
  const V negatedCrossed = negated(crossed);
  storeValue(x0, u + sum);
  storeValue(x2, u - sum);
  // U' - i D = (Re U' + Im D, Im U' - Re D); U' + i D = (Re U' - Im D, Im U' + Re D)
  storeValue(x1, addSub(v, Forward ? negatedCrossed : crossed));
  storeValue(x3, addSub(v, Forward ? crossed : negatedCrossed));
}

// The butterflies of one block of L = 2^logL points (quarter = L/4 >= 4). A plain block holds U, Z, Z'
// on [0, L/2), [L/2, 3L/4), [3L/4, L); a delayed one Z, Z', U on [0, L/4), [L/4, L/2), [L/2, L).
// Either way the four slots of butterfly k are read and then rewritten, in natural order. k = 0 takes
// no multiplication; Wide, from k = 2 on two butterflies go together. The inverse is the exact mirror:
// same operations, signs of the imaginary unit and sine reversed.
// The results go to out, which is block itself or a block of another array.
template <bool Forward, bool Wide, class Twiddles>
FFT_ALWAYS_INLINE void butterflies(const double* block, double* out, std::size_t quarter, bool delayed,
                                   const Twiddles& twiddles) {
  double* x0 = out;
  double* x1 = x0 + 2 * quarter;
  double* x2 = x1 + 2 * quarter;
  double* x3 = x2 + 2 * quarter;
  const double* in1 = block + 2 * quarter;
  const double* in2 = in1 + 2 * quarter;
  const double* in3 = in2 + 2 * quarter;
  const double* u0 = delayed ? in2 : block;
  const double* u1 = delayed ? in3 : in1;
  const double* z0 = delayed ? block : in2;
  const double* z1 = delayed ? in1 : in3;
  combine<Forward>(x0, x1, x2, x3, loadPair(u0), loadPair(u1), loadPair(z0), loadPair(z1));
  const std::size_t singleEnd = Wide ? 2 : quarter;
  for (std::size_t k = 1; k < singleEnd; ++k) {
    const std::size_t at = 2 * k;
    ComplexPair t1 = loadPair(z0 + at);
    ComplexPair t2 = loadPair(z1 + at);
    rotate<Forward>(twiddles.cosines(k), twiddles.signedSines(k), t1, t2);
    combine<Forward>(x0 + at, x1 + at, x2 + at, x3 + at, loadPair(u0 + at), loadPair(u1 + at), t1, t2);
  }
#pragma GCC unroll 2
  for (std::size_t k = singleEnd; k < quarter; k += 2) {
    const std::size_t at = 2 * k;
    ComplexQuad t1 = loadQuad(z0 + at);
    ComplexQuad t2 = loadQuad(z1 + at);
    ComplexQuad wr, ws;
    twiddles.twoTwiddles(k, wr, ws);
    rotate<Forward>(wr, ws, t1, t2);
    combine<Forward>(x0 + at, x1 + at, x2 + at, x3 + at, loadQuad(u0 + at), loadQuad(u1 + at), t1, t2);
  }
}

// The hot loops of one variant (see FFT_AVX2), the butterflies for both twiddle sources.
struct DriverLoops {
  void (*bitReverse)(double* data, const std::uint32_t* r, int n);
  // By direction: inverse, forward.
  void (*levelButterflies[2])(double* block, std::size_t quarter, bool delayed, const double* level);
  void (*stridedButterflies[2])(double* block, std::size_t quarter, bool delayed, StridedTwiddles twiddles);
  // A plain block's butterflies from block into out.
  void (*levelButterfliesInto[2])(const double* block, double* out, std::size_t quarter, const double* level);
};

void bitReverseBaseline(double* data, const std::uint32_t* r, int n) {
  bitReverse<false>(data, r, n);
}

template <bool Forward>
void levelButterfliesBaseline(double* block, std::size_t quarter, bool delayed, const double* level) {
  butterflies<Forward, false>(block, block, quarter, delayed, LevelTwiddles{level});
}

template <bool Forward>
void levelButterfliesIntoBaseline(const double* block, double* out, std::size_t quarter,
                                  const double* level) {
  butterflies<Forward, false>(block, out, quarter, false, LevelTwiddles{level});
}

template <bool Forward>
void stridedButterfliesBaseline(double* block, std::size_t quarter, bool delayed, StridedTwiddles twiddles) {
  butterflies<Forward, false>(block, block, quarter, delayed, twiddles);
}

constexpr DriverLoops kBaselineLoops{
    bitReverseBaseline,
    {levelButterfliesBaseline<false>, levelButterfliesBaseline<true>},
    {stridedButterfliesBaseline<false>, stridedButterfliesBaseline<true>},
    {levelButterfliesIntoBaseline<false>, levelButterfliesIntoBaseline<true>}};

#if FFT_AVX2_VARIANT
FFT_AVX2 void bitReverseAvx2(double* data, const std::uint32_t* r, int n) {
  bitReverse<true>(data, r, n);
}

template <bool Forward>
FFT_AVX2 void levelButterfliesAvx2(double* block, std::size_t quarter, bool delayed, const double* level) {
  butterflies<Forward, true>(block, block, quarter, delayed, LevelTwiddles{level});
}

template <bool Forward>
FFT_AVX2 void levelButterfliesIntoAvx2(const double* block, double* out, std::size_t quarter,
                                       const double* level) {
  butterflies<Forward, true>(block, out, quarter, false, LevelTwiddles{level});
}

template <bool Forward>
FFT_AVX2 void stridedButterfliesAvx2(double* block, std::size_t quarter, bool delayed,
                                     StridedTwiddles twiddles) {
  butterflies<Forward, true>(block, block, quarter, delayed, twiddles);
}

constexpr DriverLoops kAvx2Loops{bitReverseAvx2,
                                 {levelButterfliesAvx2<false>, levelButterfliesAvx2<true>},
                                 {stridedButterfliesAvx2<false>, stridedButterfliesAvx2<true>},
                                 {levelButterfliesIntoAvx2<false>, levelButterfliesIntoAvx2<true>}};
#endif

const DriverLoops& driverLoops(Variant variant) {
#if FFT_AVX2_VARIANT
  if (variant == Variant::Avx2) {
    return kAvx2Loops;
  }
#endif
  (void)variant;
  return kBaselineLoops;
}

struct Driver {
  double* data;
  const DriverLoops& loops;
};

template <bool Forward> void butterflies(const Driver& drv, std::size_t p, int logL, bool delayed) {
  const std::size_t length = std::size_t{1} << logL;
  const EngineTables& tables = engineTables();
  double* block = drv.data + 2 * p;
  if (logL <= tables.levelTwiddleTop) {
    drv.loops.levelButterflies[Forward](block, length / 4, delayed, levelTwiddles(tables, logL));
  } else {
    drv.loops.stridedButterflies[Forward](block, length / 4, delayed, stridedTwiddles(tables, length));
  }
}

// Runs the plan of the exponent: its order keeps a block in cache from its leaves up, and since the
// butterflies of different blocks are independent, results equal those of a level-by-level sweep.
template <bool Forward>
void runPlan(const Driver& drv, const DriverPlan& plan, const KernelSet& kernels, int n) {
  const int largeLog = largeLeafLog(n);
  const LeafKernels& small = kLeafKernels[Forward][largeLog - 1 - kSmallestLeafLog];
  const LeafKernels& large = kLeafKernels[Forward][largeLog - kSmallestLeafLog];
  for (std::size_t i = 0; i < plan.count; ++i) {
    const DriverStep& step = plan.steps[i];
    double* first = drv.data + 2 * std::size_t{step.first};
    double* second = drv.data + 2 * std::size_t{step.second};
    const LeafKernels& leaves = step.logL == largeLog ? large : small;
    switch (step.action) {
    case DriverAction::Leaf:
      (kernels.*leaves.plain)(first);
      break;
    case DriverAction::DelayedLeaf:
      (kernels.*leaves.delayed)(first);
      break;
    case DriverAction::MixedLeafPair:
      (kernels.*leaves.mixedPair)(first, second);
      break;
    case DriverAction::Butterflies:
    case DriverAction::DelayedButterflies:
      butterflies<Forward>(drv, step.first, step.logL, step.action == DriverAction::DelayedButterflies);
      break;
    }
  }
}

// For 2^10 and 2^11 values the leaves gather their samples from the array into a scratch array, in place
// of the bit reversal (a pass of its own), and the last level's butterflies write back: the same
// operations on the same values, in 12 % less time at 2^10 and 5 % less at 2^11 (bench/fft). Above, the
// scratch would not share the first-level data cache with the array.
constexpr int kLastGatherExponent = kGatherExponents[1];

template <bool Forward>
void runGatheredPlan(double* data, const std::uint32_t* r, const DriverLoops& loops, const DriverPlan& plan,
                     const KernelSet& kernels, int n) {
  alignas(64) double scratch[std::size_t{2} << kLastGatherExponent];
  const Driver drv{scratch, loops};
  const auto& byExponent = kGatherLeafKernels[n - kGatherExponents[0]][Forward];
  // The walk ends with the butterflies of the whole array (see buildDriverPlan).
  for (std::size_t i = 0; i + 1 < plan.count; ++i) {
    const DriverStep& step = plan.steps[i];
    double* first = scratch + 2 * std::size_t{step.first};
    double* second = scratch + 2 * std::size_t{step.second};
    const GatherLeafKernels& leaves = byExponent[step.logL == kGatherLeafLogs[1]];
    switch (step.action) {
    case DriverAction::Leaf:
      (kernels.*leaves.plain)(data + r[step.first], first);
      break;
    case DriverAction::DelayedLeaf:
      (kernels.*leaves.delayed)(data + r[step.first], first);
      break;
    case DriverAction::MixedLeafPair:
      (kernels.*leaves.mixedPair)(data + r[step.first], data + r[step.second], first, second);
      break;
    case DriverAction::Butterflies:
    case DriverAction::DelayedButterflies:
      butterflies<Forward>(drv, step.first, step.logL, step.action == DriverAction::DelayedButterflies);
      break;
    }
  }
  loops.levelButterfliesInto[Forward](scratch, data, std::size_t{1} << (n - 2),
                                      levelTwiddles(engineTables(), n));
}

// Both directions prepare what they miss; the tables depend only on n, so results of forward then
// inverse are the same whichever direction built them.
template <bool Forward> bool runDriver(double* data, int n) {
  initFftTables();
  if (!prepareTransformTables(n)) {
    std::fprintf(stderr, "fft: tables for exponent %d could not be allocated\n", n);
    return false;
  }
  const EngineTables& tables = engineTables();
  const Variant variant = activeVariant();
  const DriverLoops& loops = driverLoops(variant);
  if (n >= kGatherExponents[0] && n <= kLastGatherExponent) {
    runGatheredPlan<Forward>(data, tables.bitReversalCache[n].get(), loops, tables.driverPlans[n],
                             kernelSet(variant), n);
    return true;
  }
  loops.bitReverse(data, tables.bitReversalCache[n].get(), n);
  const Driver drv{data, loops};
  runPlan<Forward>(drv, tables.driverPlans[n], kernelSet(variant), n);
  return true;
}

template <bool Forward> bool transform(double* data, int n) {
  const char* name = Forward ? "complexFft" : "inverseComplexFft";
  if (data == nullptr) {
    std::fprintf(stderr, "fft: %s refused: no data\n", name);
    return false;
  }
  if (!exponentInRange(n, kMinComplexExponent, name)) {
    return false;
  }
  if (n < kMinDriverExponent) {
    initFftTables();
    (kernelSet(activeVariant()).*(Forward ? kForwardWhole : kInverseWhole)[n - kMinComplexExponent])(data);
    return true;
  }
  return runDriver<Forward>(data, n);
}

} // namespace

bool complexFft(double* data, int n) {
  return transform<true>(data, n);
}
bool inverseComplexFft(double* data, int n) {
  return transform<false>(data, n);
}

bool complexFft128(double* data) {
  return transform<true>(data, 7);
}
bool complexFft256(double* data) {
  return transform<true>(data, 8);
}
bool complexFft512(double* data) {
  return transform<true>(data, 9);
}
bool inverseComplexFft128(double* data) {
  return transform<false>(data, 7);
}
bool inverseComplexFft256(double* data) {
  return transform<false>(data, 8);
}
bool inverseComplexFft512(double* data) {
  return transform<false>(data, 9);
}

} // namespace fft
