// Complex transforms: size dispatch, bit reversal and the split-radix drivers of 128 points and more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "fft/fft.h"
#include "fft/kernels.h"
#include "fft/tables.h"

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
  const double* cosines;
  std::size_t twiddleSize;
};

bool exponentInRange(int n, int low, const char* operation) {
  if (n >= low && n <= kMaxExponent) {
    return true;
  }
  std::fprintf(stderr, "fft: %s refused: exponent %d outside %d..%d\n", operation, n, low, kMaxExponent);
  return false;
}

void bitReverse(double* data, const std::uint32_t* r, std::size_t points) {
  for (std::size_t j = 0; j < points; ++j) {
    const std::size_t target = r[j];
    if (2 * j < target) {
      std::swap(data[2 * j], data[target]);
      std::swap(data[2 * j + 1], data[target + 1]);
    }
  }
}

// The butterflies of one block of 2^logL points starting at complex slot p. A plain block holds
// U, Z, Z' on [0, L/2), [L/2, 3L/4), [3L/4, L); a delayed one Z, Z', U on [0, L/4), [L/4, L/2),
// [L/2, L). Either way the four slots of butterfly k are read and then rewritten, in natural order.
// The inverse is the exact mirror: same operations, signs of the imaginary unit and sine reversed.
template <bool Forward>
void butterflies(const Driver& drv, std::size_t p, int logL, bool delayed) {
  const std::size_t length = std::size_t{1} << logL;
  const std::size_t quarter = length / 4;
  double* x0 = drv.data + 2 * p;
  double* x1 = x0 + 2 * quarter;
  double* x2 = x1 + 2 * quarter;
  double* x3 = x2 + 2 * quarter;
  double* u0 = delayed ? x2 : x0;
  double* u1 = delayed ? x3 : x1;
  double* z0 = delayed ? x0 : x2;
  double* z1 = delayed ? x1 : x3;
  const std::size_t stride = drv.twiddleSize / length;
  const double* cosine = drv.cosines;
  const double* sine = drv.cosines + drv.twiddleSize / 4;
  for (std::size_t k = 0; k < quarter; ++k) {
    const std::size_t re = 2 * k;
    const std::size_t im = re + 1;
    double t1r = z0[re], t1i = z0[im], t2r = z1[re], t2i = z1[im];
    if (k != 0) {
      const double wr = cosine[k * stride];
      const double wi = *(sine - k * stride);
      const double ar = t1r, ai = t1i, br = t2r, bi = t2i;
      if constexpr (Forward) {
        t1r = wr * ar + wi * ai;
        t1i = wr * ai - wi * ar;
        t2r = wr * br - wi * bi;
        t2i = wr * bi + wi * br;
      } else {
        t1r = wr * ar - wi * ai;
        t1i = wr * ai + wi * ar;
        t2r = wr * br + wi * bi;
        t2i = wr * bi - wi * br;
      }
    }
    const double sr = t1r + t2r, si = t1i + t2i;
    const double dr = t1r - t2r, di = t1i - t2i;
    const double uar = u0[re], uai = u0[im], ubr = u1[re], ubi = u1[im];
    x0[re] = uar + sr;
    x0[im] = uai + si;
    x2[re] = uar - sr;
    x2[im] = uai - si;
    if constexpr (Forward) {
      x1[re] = ubr + di;
      x1[im] = ubi - dr;
      x3[re] = ubr - di;
      x3[im] = ubi + dr;
    } else {
      x1[re] = ubr - di;
      x1[im] = ubi + dr;
      x3[re] = ubr + di;
      x3[im] = ubi - dr;
    }
  }
}

// Transforms one block of the split, depth first: its pieces (U, then Z, then Z') and then its own
// butterflies. Depth first keeps a block in cache from its leaves up; the butterflies of different
// blocks are independent, so results equal those of a level-by-level sweep. Depth is at most 30.
template <bool Forward>
void transformBlock(const Driver& drv, std::size_t p, int logL, bool delayed) {
  const Leaves& leaves = drv.leaves;
  if (logL == leaves.largeLog) {
    (delayed ? leaves.largeDelayed : leaves.large)(drv.data + 2 * p);
    return;
  }
  if (logL == leaves.largeLog - 1) {
    (delayed ? leaves.smallDelayed : leaves.small)(drv.data + 2 * p);
    return;
  }
  const std::size_t length = std::size_t{1} << logL;
  if (delayed) {
    transformBlock<Forward>(drv, p + length / 2, logL - 1, true);
    transformBlock<Forward>(drv, p, logL - 2, false);
    transformBlock<Forward>(drv, p + length / 4, logL - 2, true);
  } else {
    transformBlock<Forward>(drv, p, logL - 1, false);
    transformBlock<Forward>(drv, p + length / 2, logL - 2, false);
    transformBlock<Forward>(drv, p + 3 * length / 4, logL - 2, true);
  }
  butterflies<Forward>(drv, p, logL, delayed);
}

// Both directions prepare what they miss; the tables depend only on n, so results of forward then
// inverse are the same whichever direction built them.
template <bool Forward>
bool runDriver(double* data, int n, const Leaves& leaves) {
  initFftTables();
  if (!prepareTransformTables(n)) {
    std::fprintf(stderr, "fft: tables for exponent %d could not be allocated\n", n);
    return false;
  }
  const EngineTables& tables = engineTables();
  bitReverse(data, tables.bitReversalCache[n].get(), std::size_t{1} << n);
  const Driver drv{data, leaves, tables.twiddleCosines.get(), static_cast<std::size_t>(tables.twiddleSize)};
  transformBlock<Forward>(drv, 0, n, false);
  return true;
}

template <bool Forward>
bool transform(double* data, int n) {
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

bool complexFft(double* data, int n) { return transform<true>(data, n); }
bool inverseComplexFft(double* data, int n) { return transform<false>(data, n); }

bool complexFft128(double* data) { return transform<true>(data, 7); }
bool complexFft256(double* data) { return transform<true>(data, 8); }
bool complexFft512(double* data) { return transform<true>(data, 9); }
bool inverseComplexFft128(double* data) { return transform<false>(data, 7); }
bool inverseComplexFft256(double* data) { return transform<false>(data, 8); }
bool inverseComplexFft512(double* data) { return transform<false>(data, 9); }

} // namespace fft
