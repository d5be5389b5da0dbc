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

// ComplexQuad passes by value only into forced-inline helpers (see complex_pair.h), so the note that
// 32-byte vectors pass differently without AVX is moot; GCC reports it at the end of the unit.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace fft {
namespace {

using Kernel = void (*)(double*);

// Whole kernels by exponent 2 .. 6.
constexpr Kernel kForwardWhole[] = {complexFft4, complexFft8, complexFft16, complexFft32, complexFft64};
constexpr Kernel kInverseWhole[] = {inverseComplexFft4, inverseComplexFft8, inverseComplexFft16,
                                    inverseComplexFft32, inverseComplexFft64};

// Leaves of one driver: blocks of 2^largeLog points get the large leaves, the quarter blocks beside
// them (2^(largeLog - 1) points) the small ones.
struct Leaves {
  Kernel small;
  Kernel smallDelayed;
  Kernel large;
  Kernel largeDelayed;
  int largeLog;
};

// Size drivers (128 to 512 points) use leaves of 16 and 32 points, the general driver 32 and 64.
constexpr Leaves kForwardSizeLeaves{leafFft16, delayedLeafFft16, leafFft32, delayedLeafFft32, 5};
constexpr Leaves kInverseSizeLeaves{inverseLeafFft16, inverseDelayedLeafFft16, inverseLeafFft32,
                                    inverseDelayedLeafFft32, 5};
constexpr Leaves kForwardGeneralLeaves{leafFft32, delayedLeafFft32, leafFft64, delayedLeafFft64, 6};
constexpr Leaves kInverseGeneralLeaves{inverseLeafFft32, inverseDelayedLeafFft32, inverseLeafFft64,
                                       inverseDelayedLeafFft64, 6};
constexpr int kFirstGeneralExponent = 10;

struct Driver {
  double* data;
  const Leaves& leaves;
  std::size_t twiddleSize;
};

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

FFT_TARGET_CLONES void bitReverse(double* data, const std::uint32_t* r, int n) {
  const int rowShift = n - kTileBits;
  const std::size_t middleCount = std::size_t{1} << (n - 2 * kTileBits);
  for (std::size_t b = 0; b < middleCount; ++b) {
    const std::size_t base = b << kTileBits;
    const std::size_t partnerBase = static_cast<std::size_t>(r[base] / 2);
    if (partnerBase < base) {
      continue; // that pair of tiles was exchanged from the other side
    }
    if (partnerBase == base) {
      for (const TileSwap& swap : kSelfTileSwaps) {
        swapValues(data, (std::size_t{swap.a} << rowShift) + base + swap.c,
                   (kTileReversed[swap.c] << rowShift) + base + kTileReversed[swap.a]);
      }
      continue;
    }
    for (std::size_t a = 0; a < kTileSide; ++a) {
      const std::size_t row = (a << rowShift) + base;
      const std::size_t partnerColumn = partnerBase + kTileReversed[a];
      for (std::size_t c = 0; c < kTileSide; ++c) {
        swapValues(data, row + c, (kTileReversed[c] << rowShift) + partnerColumn);
      }
    }
  }
}

// Twiddles (cos, sin) of 2 pi k / L for one level, for butterflies k and k + 1 at once: regrouped pairs
// where they exist, otherwise the shared cosine table by stride. Both give the same doubles.
struct PairedTwiddles {
  const double* pairs;
  ComplexPair cosine(std::size_t k) const { return splat(pairs[2 * k]); }
  ComplexPair sine(std::size_t k) const { return splat(pairs[2 * k + 1]); }
  void twoTwiddles(std::size_t k, ComplexQuad& wr, ComplexQuad& wi) const {
    wr = ComplexQuad{pairs[2 * k], pairs[2 * k], pairs[2 * k + 2], pairs[2 * k + 2]};
    wi = ComplexQuad{pairs[2 * k + 1], pairs[2 * k + 1], pairs[2 * k + 3], pairs[2 * k + 3]};
  }
};

struct StridedTwiddles {
  const double* table;
  const double* sineEnd; // one past the last entry; sin(2 pi k / L) is *(sineEnd - k * stride)
  std::size_t stride;
  ComplexPair cosine(std::size_t k) const { return splat(table[k * stride]); }
  ComplexPair sine(std::size_t k) const { return splat(*(sineEnd - k * stride)); }
  void twoTwiddles(std::size_t k, ComplexQuad& wr, ComplexQuad& wi) const {
    const double c0 = table[k * stride], c1 = table[(k + 1) * stride];
    const double s0 = *(sineEnd - k * stride), s1 = *(sineEnd - (k + 1) * stride);
    wr = ComplexQuad{c0, c0, c1, c1};
    wi = ComplexQuad{s0, s0, s1, s1};
  }
};

// t1 = w^k z and t2 = w^-k y with w = exp(-+2 pi i / L), lane by lane the scalar formulas
// t1 = (wr zr + wi zi, wr zi - wi zr), t2 = (wr yr - wi yi, wr yi + wi yr) forward, signs of wi
// reversed backward. V is ComplexPair (one butterfly) or ComplexQuad (two).
template <bool Forward, class V> inline void rotate(const V& wr, const V& wi, V& z, V& y) {
  const V a = wr * z, b = wi * swapped(z);
  const V c = wr * y, e = wi * swapped(y);
  if constexpr (Forward) {
    z = lanes(a + b, a - b);
    y = lanes(c - e, c + e);
  } else {
    z = lanes(a - b, a + b);
    y = lanes(c + e, c - e);
  }
}

// X_k = U_k + S, X_{k+L/2} = U_k - S, X_{k+L/4} = U' -+ i D, X_{k+3L/4} = U' +- i D.
template <bool Forward, class V>
inline void combine(double* x0, double* x1, double* x2, double* x3, const V& u, const V& v, const V& t1,
                    const V& t2) {
  const V sum = t1 + t2;
  const V crossed = swapped(t1 - t2);
  const V plus = v + crossed;
  const V minus = v - crossed;
  storeValue(x0, u + sum);
  storeValue(x2, u - sum);
  if constexpr (Forward) {
    storeValue(x1, lanes(plus, minus));
    storeValue(x3, lanes(minus, plus));
  } else {
    storeValue(x1, lanes(minus, plus));
    storeValue(x3, lanes(plus, minus));
  }
}

// The butterflies of one block of L = 2^logL points (quarter = L/4 >= 4). A plain block holds U, Z, Z'
// on [0, L/2), [L/2, 3L/4), [3L/4, L); a delayed one Z, Z', U on [0, L/4), [L/4, L/2), [L/2, L).
// Either way the four slots of butterfly k are read and then rewritten, in natural order. k = 0 takes
// no multiplication; from k = 2 on two butterflies go together. The inverse is the exact mirror: same
// operations, signs of the imaginary unit and sine reversed.
template <bool Forward, class Twiddles>
FFT_ALWAYS_INLINE void butterflies(double* block, std::size_t quarter, bool delayed,
                                   const Twiddles& twiddles) {
  double* x0 = block;
  double* x1 = x0 + 2 * quarter;
  double* x2 = x1 + 2 * quarter;
  double* x3 = x2 + 2 * quarter;
  const double* u0 = delayed ? x2 : x0;
  const double* u1 = delayed ? x3 : x1;
  const double* z0 = delayed ? x0 : x2;
  const double* z1 = delayed ? x1 : x3;
  combine<Forward>(x0, x1, x2, x3, loadPair(u0), loadPair(u1), loadPair(z0), loadPair(z1));
  {
    ComplexPair t1 = loadPair(z0 + 2);
    ComplexPair t2 = loadPair(z1 + 2);
    const ComplexPair wr = twiddles.cosine(1), wi = twiddles.sine(1);
    rotate<Forward>(wr, wi, t1, t2);
    combine<Forward>(x0 + 2, x1 + 2, x2 + 2, x3 + 2, loadPair(u0 + 2), loadPair(u1 + 2), t1, t2);
  }
  for (std::size_t k = 2; k < quarter; k += 2) {
    const std::size_t at = 2 * k;
    ComplexQuad t1 = loadQuad(z0 + at);
    ComplexQuad t2 = loadQuad(z1 + at);
    ComplexQuad wr, wi;
    twiddles.twoTwiddles(k, wr, wi);
    rotate<Forward>(wr, wi, t1, t2);
    combine<Forward>(x0 + at, x1 + at, x2 + at, x3 + at, loadQuad(u0 + at), loadQuad(u1 + at), t1, t2);
  }
}

// The butterfly loops, built per machine (see FFT_TARGET_CLONES) for both twiddle sources.
FFT_TARGET_CLONES void forwardPairedButterflies(double* block, std::size_t quarter, bool delayed,
                                                const double* pairs) {
  butterflies<true>(block, quarter, delayed, PairedTwiddles{pairs});
}

FFT_TARGET_CLONES void inversePairedButterflies(double* block, std::size_t quarter, bool delayed,
                                                const double* pairs) {
  butterflies<false>(block, quarter, delayed, PairedTwiddles{pairs});
}

FFT_TARGET_CLONES void forwardStridedButterflies(double* block, std::size_t quarter, bool delayed,
                                                 StridedTwiddles twiddles) {
  butterflies<true>(block, quarter, delayed, twiddles);
}

FFT_TARGET_CLONES void inverseStridedButterflies(double* block, std::size_t quarter, bool delayed,
                                                 StridedTwiddles twiddles) {
  butterflies<false>(block, quarter, delayed, twiddles);
}

template <bool Forward> void butterflies(const Driver& drv, std::size_t p, int logL, bool delayed) {
  const std::size_t length = std::size_t{1} << logL;
  const EngineTables& tables = engineTables();
  double* block = drv.data + 2 * p;
  if (logL <= tables.levelTwiddleTop) {
    const double* pairs = levelTwiddlePairs(tables, logL);
    (Forward ? forwardPairedButterflies : inversePairedButterflies)(block, length / 4, delayed, pairs);
  } else {
    const double* cosines = tables.twiddleCosines.get();
    const StridedTwiddles twiddles{cosines, cosines + drv.twiddleSize / 4, drv.twiddleSize / length};
    (Forward ? forwardStridedButterflies : inverseStridedButterflies)(block, length / 4, delayed, twiddles);
  }
}

// One block of the split: start (complex slot), size 2^logL, kind, and whether its pieces are done.
struct PendingBlock {
  std::size_t start;
  int logL;
  bool delayed;
  bool piecesDone;
};

// Each open block holds its own entry plus at most three pieces, and blocks shrink by at least one level
// per step down, so 4 * 31 entries always suffice.
constexpr int kPendingCapacity = 4 * (kMaxExponent + 1);

// Transforms the whole array depth first, without recursion: a block's pieces (U, then Z, then Z')
// and then its own butterflies. Depth first keeps a block in cache from its leaves up; the butterflies
// of different blocks are independent, so results equal those of a level-by-level sweep.
template <bool Forward> void transformAll(const Driver& drv, int n) {
  const Leaves& leaves = drv.leaves;
  PendingBlock pending[kPendingCapacity];
  int count = 0;
  pending[count++] = {0, n, false, false};
  while (count > 0) {
    PendingBlock block = pending[--count];
    double* first = drv.data + 2 * block.start;
    if (block.logL == leaves.largeLog) {
      (block.delayed ? leaves.largeDelayed : leaves.large)(first);
    } else if (block.logL == leaves.largeLog - 1) {
      (block.delayed ? leaves.smallDelayed : leaves.small)(first);
    } else if (block.piecesDone) {
      butterflies<Forward>(drv, block.start, block.logL, block.delayed);
    } else {
      const std::size_t length = std::size_t{1} << block.logL;
      const std::size_t p = block.start;
      block.piecesDone = true;
      pending[count++] = block;
      // Pushed last to first, so that U runs first, then Z, then Z'.
      if (block.delayed) {
        pending[count++] = {p + length / 4, block.logL - 2, true, false};
        pending[count++] = {p, block.logL - 2, false, false};
        pending[count++] = {p + length / 2, block.logL - 1, true, false};
      } else {
        pending[count++] = {p + 3 * length / 4, block.logL - 2, true, false};
        pending[count++] = {p + length / 2, block.logL - 2, false, false};
        pending[count++] = {p, block.logL - 1, false, false};
      }
    }
  }
}

// Both directions prepare what they miss; the tables depend only on n, so results of forward then
// inverse are the same whichever direction built them.
template <bool Forward> bool runDriver(double* data, int n, const Leaves& leaves) {
  initFftTables();
  if (!prepareTransformTables(n)) {
    std::fprintf(stderr, "fft: tables for exponent %d could not be allocated\n", n);
    return false;
  }
  const EngineTables& tables = engineTables();
  bitReverse(data, tables.bitReversalCache[n].get(), n);
  const Driver drv{data, leaves, static_cast<std::size_t>(tables.twiddleSize)};
  transformAll<Forward>(drv, n);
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
    (Forward ? kForwardWhole : kInverseWhole)[n - kMinComplexExponent](data);
    return true;
  }
  if (n < kFirstGeneralExponent) {
    return runDriver<Forward>(data, n, Forward ? kForwardSizeLeaves : kInverseSizeLeaves);
  }
  return runDriver<Forward>(data, n, Forward ? kForwardGeneralLeaves : kInverseGeneralLeaves);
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
