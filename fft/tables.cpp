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
  for (DriverPlan& plan : tables.driverPlans) {
    plan = DriverPlan{};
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
  // Level l takes 2^l doubles from 2^l - 8 on, so levels 3 .. top take 2^(top + 1) - 8.
  const int top = n < kLevelTwiddleTopLimit ? n : kLevelTwiddleTopLimit;
  const std::size_t levelDoubles = top < 3 ? 0 : (std::size_t{2} << top) - 8;
  std::unique_ptr<double[]> levels(new (std::nothrow) double[levelDoubles]);
  if (!levels) {
    return false;
  }
  for (int l = 3; l <= top; ++l) {
    const std::size_t stride = static_cast<std::size_t>(length) >> l;
    double* level = levels.get() + (std::size_t{1} << l) - 8;
    for (std::size_t k = 0; k < (std::size_t{1} << (l - 2)); ++k) {
      double* block = level + 8 * (k / 2) + 2 * (k % 2);
      block[0] = block[1] = cosines[k * stride];
      block[4] = k == 0 ? 0.0 : cosines[count - k * stride];
      block[5] = -block[4];
    }
  }
  tables.twiddleCosines = std::move(cosines);
  tables.levelTwiddles = std::move(levels);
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

namespace {

// A block of the split, or two blocks of the same size taken together (second != kAlone), waiting for
// its pieces or, once they are done, for its butterflies.
constexpr std::size_t kAlone = ~std::size_t{0};

struct PendingBlock {
  std::size_t first;
  std::size_t second;
  int logL;
  bool firstDelayed;
  bool secondDelayed;
  bool piecesDone;
};

// Each open entry holds itself plus at most three pieces, and blocks shrink by at least one level per
// step down, so 4 * 31 entries always suffice.
constexpr int kPendingCapacity = 4 * (kMaxExponent + 1);

struct Pieces {
  std::size_t u, z, zPrime;
};

// Starts of U, Z and Z' of the block at p: a plain block holds them on [0, L/2), [L/2, 3L/4), [3L/4, L),
// a delayed one on [L/2, L), [0, L/4), [L/4, L/2).
Pieces piecesOf(std::size_t p, int logL, bool delayed) {
  const std::size_t quarter = std::size_t{1} << (logL - 2);
  return delayed ? Pieces{p + 2 * quarter, p, p + quarter} : Pieces{p, p + 2 * quarter, p + 3 * quarter};
}

DriverStep leafStep(const PendingBlock& block) {
  const auto first = static_cast<std::uint32_t>(block.first);
  const auto second = static_cast<std::uint32_t>(block.second);
  const auto logL = static_cast<std::uint8_t>(block.logL);
  if (block.second == kAlone) {
    return {first, 0, block.firstDelayed ? DriverAction::DelayedLeaf : DriverAction::Leaf, logL};
  }
  // The walk pairs a plain block with a delayed one only.
  return block.firstDelayed ? DriverStep{second, first, DriverAction::MixedLeafPair, logL}
                            : DriverStep{first, second, DriverAction::MixedLeafPair, logL};
}

DriverStep butterflyStep(std::size_t start, int logL, bool delayed) {
  return {static_cast<std::uint32_t>(start), 0,
          delayed ? DriverAction::DelayedButterflies : DriverAction::Butterflies,
          static_cast<std::uint8_t>(logL)};
}

// Walks the split of 2^n points without recursion and hands each step to visit, in driver order.
template <class Visit> void walkSplit(int n, Visit visit) {
  const int largeLog = largeLeafLog(n);
  PendingBlock pending[kPendingCapacity];
  int count = 0;
  pending[count++] = {0, kAlone, n, false, false, false};
  while (count > 0) {
    PendingBlock block = pending[--count];
    if (block.logL <= largeLog) {
      visit(leafStep(block));
      continue;
    }
    if (block.piecesDone) {
      visit(butterflyStep(block.first, block.logL, block.firstDelayed));
      if (block.second != kAlone) {
        visit(butterflyStep(block.second, block.logL, block.secondDelayed));
      }
      continue;
    }
    block.piecesDone = true;
    pending[count++] = block;
    const Pieces a = piecesOf(block.first, block.logL, block.firstDelayed);
    // Pushed last to first, so that U runs first, then Z and Z'. A pair's blocks are one plain and one
    // delayed, so are their U halves, and each block's Z and Z' are paired with each other.
    if (block.second == kAlone) {
      pending[count++] = {a.z, a.zPrime, block.logL - 2, false, true, false};
      pending[count++] = {a.u, kAlone, block.logL - 1, block.firstDelayed, false, false};
    } else {
      const Pieces b = piecesOf(block.second, block.logL, block.secondDelayed);
      pending[count++] = {b.z, b.zPrime, block.logL - 2, false, true, false};
      pending[count++] = {a.z, a.zPrime, block.logL - 2, false, true, false};
      pending[count++] = {a.u, b.u, block.logL - 1, block.firstDelayed, block.secondDelayed, false};
    }
  }
}

} // namespace

bool buildDriverPlan(int n) {
  if (n < kMinDriverExponent || n > kMaxExponent) {
    return false;
  }
  initFftTables();
  std::size_t count = 0;
  walkSplit(n, [&count](const DriverStep&) { ++count; });
  std::unique_ptr<DriverStep[]> steps(new (std::nothrow) DriverStep[count]);
  if (!steps) {
    return false;
  }
  std::size_t next = 0;
  walkSplit(n, [&steps, &next](const DriverStep& step) { steps[next++] = step; });
  tables.driverPlans[n] = DriverPlan{std::move(steps), count};
  return true;
}

bool prepareTransformTables(int n) {
  if (!tables.bitReversalCache[n] && !buildBitReversal(n)) {
    return false;
  }
  if (!tables.driverPlans[n].steps && !buildDriverPlan(n)) {
    return false;
  }
  return growTwiddleCosines(n);
}

} // namespace fft
