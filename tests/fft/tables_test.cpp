// Engine tables: one-time set-up, kernel cosines, twiddle growth and the bit-reversal cache.
#include "fft/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fft/fft.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

TEST(FftTables, KernelCosinesHoldOddAnglesOfEachKernelSize) {
  fft::initFftTables();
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
  std::vector<double> data(2 << 8, 1.0);
  ASSERT_TRUE(fft::complexFft(data.data(), 8));
  const std::uint32_t* cached = fft::engineTables().bitReversalCache[8].get();
  const std::int32_t size = fft::engineTables().twiddleSize;
  fft::initFftTables();
  EXPECT_EQ(fft::engineTables().bitReversalCache[8].get(), cached);
  EXPECT_EQ(fft::engineTables().twiddleSize, size);
}

TEST(FftTables, TwiddleTableGrowsOnlyForLongerLengths) {
  fft::initFftTables();
  ASSERT_TRUE(fft::growTwiddleCosines(10));
  ASSERT_TRUE(fft::growTwiddleCosines(12));
  EXPECT_EQ(fft::engineTables().twiddleSize, 4096);
  const double* table = fft::engineTables().twiddleCosines.get();
  ASSERT_TRUE(fft::growTwiddleCosines(10));
  EXPECT_EQ(fft::engineTables().twiddleSize, 4096);
  EXPECT_EQ(fft::engineTables().twiddleCosines.get(), table);
  EXPECT_EQ(table[0], 1.0);
  EXPECT_EQ(table[4096 / 8], std::cos(kTwoPi / 8));
  EXPECT_EQ(table[1000], std::cos(1000 * kTwoPi / 4096));
}

// The regrouped per-level pairs must be the very entries the stride rule reads, and every value must
// depend on the angle alone (not on the length the table was built for), or results would change
// with the history of the process.
TEST(FftTables, LevelPairsAreTheStridedEntriesOfEveryLevel) {
  fft::initFftTables();
  ASSERT_TRUE(fft::growTwiddleCosines(14));
  const fft::EngineTables& tables = fft::engineTables();
  const std::size_t size = static_cast<std::size_t>(tables.twiddleSize);
  ASSERT_GE(tables.levelTwiddleTop, 14);
  for (int l = 2; l <= 14; ++l) {
    const std::size_t length = std::size_t{1} << l;
    const std::size_t stride = size / length;
    const double* pairs = fft::levelTwiddlePairs(tables, l);
    for (std::size_t k = 1; k < length / 4; ++k) {
      ASSERT_EQ(pairs[2 * k], tables.twiddleCosines[k * stride]) << "level " << l << ", k " << k;
      ASSERT_EQ(pairs[2 * k + 1], tables.twiddleCosines[size / 4 - k * stride])
          << "level " << l << ", k " << k;
      ASSERT_EQ(pairs[2 * k], std::cos(static_cast<double>(k) * kTwoPi / static_cast<double>(length)))
          << "level " << l << ", k " << k;
    }
  }
}

TEST(FftTables, RefusedGrowthRecordsNoSize) {
  fft::initFftTables();
  const std::int32_t before = fft::engineTables().twiddleSize;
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
  const std::uint32_t first[] = {0, 128, 64, 192, 32, 160, 96, 224};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(table[j], first[j]) << "entry " << j;
  }
  ASSERT_TRUE(fft::complexFft(data.data(), 7));
  EXPECT_EQ(fft::engineTables().bitReversalCache[7].get(), table);
  for (int n = 7; n <= 16; ++n) {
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

} // namespace
