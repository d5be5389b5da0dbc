// Engine tables: one-time set-up, kernel cosines, twiddle growth and the bit-reversal cache.
#include "fft/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "fft/fft.h"

namespace {

// 2π to double precision. The expected values below are std::cos of fractions of it and are
// compared with exact equality, so the engine must build its tables from these same angles.
constexpr double kTwoPi = 6.283185307179586;

TEST(FftTables, KernelCosinesHoldOddAnglesOfEachKernelSize) {
  fft::initFftTables();
  // The cosines of the odd multiples k·2π/N with k < N/4, for N = 8, 16, 32 and 64: one, two, four
  // and eight entries, 15 in all, in that order.
  const std::vector<double> expected{
      std::cos(kTwoPi / 8),       std::cos(kTwoPi / 16),      std::cos(3 * kTwoPi / 16),
      std::cos(kTwoPi / 32),      std::cos(3 * kTwoPi / 32),  std::cos(5 * kTwoPi / 32),
      std::cos(7 * kTwoPi / 32),  std::cos(kTwoPi / 64),      std::cos(3 * kTwoPi / 64),
      std::cos(5 * kTwoPi / 64),  std::cos(7 * kTwoPi / 64),  std::cos(9 * kTwoPi / 64),
      std::cos(11 * kTwoPi / 64), std::cos(13 * kTwoPi / 64), std::cos(15 * kTwoPi / 64)};
  for (int i = 0; i < fft::kKernelCosineCount; ++i) {
    EXPECT_EQ(fft::kernelCosines[i], expected[i]) << "entry " << i;
  }
}

TEST(FftTables, SecondInitialisationKeepsEverything) {
  fft::initFftTables();
  // Interleaved real and imaginary parts: 2 << 8 = 512 doubles hold the 2^8 complex points that
  // exponent 8 asks for.
  std::vector<double> data(2 << 8, 1.0);
  ASSERT_TRUE(fft::complexFft(data.data(), 8));
  // Running a transform of exponent 8 fills slot 8 of the cache. The pointer is kept so the second
  // set-up can be shown to neither free nor rebuild it.
  const std::uint32_t* cached = fft::engineTables().bitReversalCache[8].get();
  const std::int32_t size = fft::engineTables().twiddleSize;
  fft::initFftTables();
  EXPECT_EQ(fft::engineTables().bitReversalCache[8].get(), cached);
  EXPECT_EQ(fft::engineTables().twiddleSize, size);
}

TEST(FftTables, TwiddleTableGrowsOnlyForLongerLengths) {
  fft::initFftTables();
  // Growing to exponent 12 leaves a table of 2^12 = 4096 cosines. Asking again for 10 must neither
  // shrink nor reallocate it, as the pointer check shows.
  ASSERT_TRUE(fft::growTwiddleCosines(10));
  ASSERT_TRUE(fft::growTwiddleCosines(12));
  EXPECT_EQ(fft::engineTables().twiddleSize, 4096);
  const double* table = fft::engineTables().twiddleCosines.get();
  ASSERT_TRUE(fft::growTwiddleCosines(10));
  EXPECT_EQ(fft::engineTables().twiddleSize, 4096);
  EXPECT_EQ(fft::engineTables().twiddleCosines.get(), table);
  EXPECT_EQ(table[0], 1.0);
  EXPECT_EQ(table[4096 / 8], std::cos(kTwoPi / 8));
  // Entry k holds cos(2πk/size), so entry 512 = 4096/8 is cos(2π/8).
  EXPECT_EQ(table[1000], std::cos(1000 * kTwoPi / 4096));
}

// The regrouped per-level twiddles must be the very entries the stride rule reads (the sines also negated),
// and every value must depend on the angle alone (not on the length the table was built for), or results
// would change with the history of the process.
TEST(FftTables, LevelTwiddlesAreTheStridedEntriesOfEveryLevel) {
  fft::initFftTables();
  // Exponent 14 ensures every level from 3 to 14 has regrouped twiddles. Earlier growth may have
  // left the table larger, which is why the stride is derived from twiddleSize.
  ASSERT_TRUE(fft::growTwiddleCosines(14));
  const fft::EngineTables& tables = fft::engineTables();
  const std::size_t size = static_cast<std::size_t>(tables.twiddleSize);
  ASSERT_GE(tables.levelTwiddleTop, 14);
  for (int l = 3; l <= 14; ++l) {
    const std::size_t length = std::size_t{1} << l;
    // With a table of 16384, level 3 (8 points) reads every 2048th entry: cos(2π/8) is entry 2048.
    const std::size_t stride = size / length;
    const double* level = fft::levelTwiddles(tables, l);
    for (std::size_t k = 0; k < length / 4; ++k) {
      // Each 8-double block holds two consecutive k. k/2 picks the block and k%2 the offset 0 or
      // 2. The cosine sits twice at +0,+1 and the sine and its negation at +4,+5.
      const double* block = level + 8 * (k / 2) + 2 * (k % 2);
      // The sine comes from the cosine table by the quarter-turn shift, sin(2πk/L) = cos at entry
      // size/4 − k·stride. For k = 0 an exact 0 is required, not the table's rounded cos(π/2).
      const double sine = k == 0 ? 0.0 : tables.twiddleCosines[size / 4 - k * stride];
      ASSERT_EQ(block[0], tables.twiddleCosines[k * stride]) << "level " << l << ", k " << k;
      ASSERT_EQ(block[1], block[0]) << "level " << l << ", k " << k;
      ASSERT_EQ(block[4], sine) << "level " << l << ", k " << k;
      ASSERT_EQ(block[5], -sine) << "level " << l << ", k " << k;
      ASSERT_EQ(block[0], std::cos(static_cast<double>(k) * kTwoPi / static_cast<double>(length)))
          << "level " << l << ", k " << k;
    }
  }
}

TEST(FftTables, RefusedGrowthRecordsNoSize) {
  fft::initFftTables();
  const std::int32_t before = fft::engineTables().twiddleSize;
  // Exponents -1, 31 and 40 must all be refused, and a refusal must leave the recorded size as it
  // was.
  for (int n : {-1, 31, 40}) {
    EXPECT_FALSE(fft::growTwiddleCosines(n)) << "exponent " << n;
    EXPECT_EQ(fft::engineTables().twiddleSize, before);
  }
}

TEST(FftTables, BitReversalCacheHoldsDoubledReversedIndices) {
  fft::initFftTables();
  std::vector<double> data(2 << 7, 0.5);
  ASSERT_TRUE(fft::complexFft(data.data(), 7));
  const std::uint32_t* table = fft::engineTables().bitReversalCache[7].get();
  ASSERT_NE(table, nullptr);
  // Entries are twice the bit-reversed index, the position of a complex value's real part among
  // interleaved doubles. With 7 bits, j = 3 (0000011) reverses to 1100000 = 96 and is stored as
  // 192.
  const std::uint32_t first[] = {0, 128, 64, 192, 32, 160, 96, 224};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(table[j], first[j]) << "entry " << j;
  }
  // A second transform of the same length must reuse the cached table rather than rebuild it.
  ASSERT_TRUE(fft::complexFft(data.data(), 7));
  EXPECT_EQ(fft::engineTables().bitReversalCache[7].get(), table);
  for (int n = 7; n <= 16; ++n) {
    // buildBitReversal is called directly for exponents 8 to 16, and each result is checked entry
    // by entry against a bit-by-bit reversal.
    ASSERT_TRUE(fft::buildBitReversal(n));
    const std::uint32_t* r = fft::engineTables().bitReversalCache[n].get();
    for (std::uint32_t j = 0; j < (1u << n); ++j) {
      std::uint32_t reversed = 0;
      for (int bit = 0; bit < n; ++bit) {
        reversed |= ((j >> bit) & 1u) << (n - 1 - bit);
      }
      ASSERT_EQ(r[j], 2 * reversed) << "exponent " << n << ", entry " << j;
    }
  }
}

// The blocks of the driver of 1024 points, each with its kind, as the index rule of the split gives them.
TEST(FftTables, DriverPlanHoldsEveryBlockOfTheSplitAndPairsAllLeavesButOne) {
  fft::initFftTables();
  ASSERT_TRUE(fft::prepareTransformTables(10));
  const fft::DriverPlan& plan = fft::engineTables().driverPlans[10];
  ASSERT_NE(plan.steps, nullptr);
  // (points, delayed, slot) of every leaf and of every block with butterflies.
  std::set<std::tuple<int, bool, std::uint32_t>> leaves, butterflyBlocks;
  int aloneLeaves = 0;
  for (std::size_t i = 0; i < plan.count; ++i) {
    const fft::DriverStep& step = plan.steps[i];
    const int points = 1 << step.logL;
    switch (step.action) {
    case fft::DriverAction::Leaf:
    case fft::DriverAction::DelayedLeaf:
      ++aloneLeaves;
      // A leaf that runs alone is counted, whatever its kind. Its delayed flag still has to match
      // the expected set.
      leaves.insert({points, step.action == fft::DriverAction::DelayedLeaf, step.first});
      break;
    case fft::DriverAction::MixedLeafPair:
      // A mixed pair carries one plain leaf in first and one delayed leaf in second, and both go
      // into the same set as lone leaves.
      leaves.insert({points, false, step.first});
      leaves.insert({points, true, step.second});
      break;
    case fft::DriverAction::Butterflies:
    case fft::DriverAction::DelayedButterflies:
      butterflyBlocks.insert({points, step.action == fft::DriverAction::DelayedButterflies, step.first});
      break;
    }
  }
  std::set<std::tuple<int, bool, std::uint32_t>> expectedLeaves, expectedButterflies;
  for (std::uint32_t slot : {416, 928, 96, 608, 352}) {
    expectedLeaves.insert({32, true, slot});
  }
  for (std::uint32_t slot : {384, 896, 64, 576, 320}) {
    expectedLeaves.insert({32, false, slot});
  }
  for (std::uint32_t slot : {832, 192, 704, 448, 960}) {
    expectedLeaves.insert({64, true, slot});
  }
  for (std::uint32_t slot : {0, 512, 256, 768, 128, 640}) {
    expectedLeaves.insert({64, false, slot});
  }
  expectedButterflies = {{128, true, 384},  {128, true, 896}, {128, false, 0}, {128, false, 512},
                         {128, false, 256}, {256, true, 768}, {256, false, 0}, {256, false, 512},
                         {512, false, 0},   {1024, false, 0}};
  EXPECT_EQ(leaves, expectedLeaves);
  EXPECT_EQ(butterflyBlocks, expectedButterflies);
  // The expected leaves are 11 plain (5 of 32 and 6 of 64 points) and 10 delayed. Pairing one of
  // each therefore leaves exactly one leaf alone.
  EXPECT_EQ(aloneLeaves, 1);
  // 10 butterfly blocks, (21 − 1)/2 = 10 mixed pairs and the one lone leaf: 21 steps in all.
  EXPECT_EQ(plan.count, 10 + (expectedLeaves.size() - 1) / 2 + 1);
}

} // namespace
