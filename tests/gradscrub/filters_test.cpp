// The FFT band filters: gain properties, the end extension, and the filtered channel against a
// numpy twin (same extension, same single-precision gain) and, in the interior, against scipy's
// Butterworth filters run forwards and backwards.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugins/gradscrub/filters.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using gradscrub::FilterKind;
using testsupport::absolute;

// The channel of the fixture script.
std::vector<double> testChannel(int64_t length, int64_t bufferLength) {
  // Only the first length samples are set. The rest of the buffer stays zero, for the filter to
  // overwrite with its end extension.
  std::vector<double> x(static_cast<std::size_t>(bufferLength), 0.0);
  for (int64_t k = 0; k < length; ++k) {
    const double kk = static_cast<double>(k);
    x[static_cast<std::size_t>(k)] =
        std::sin(0.0314159 * kk) + 0.5 * std::cos(0.9425 * kk + 0.3) + 0.002 * kk;
  }
  return x;
}

// The process-wide stage list is cleared and given this one stage, so the gain reflects that stage
// alone. The stage stays in the list afterwards.
std::vector<float> singleStageGain(FilterKind kind, double cutoff, double order, int n) {
  gradscrub::clearFilterStages();
  EXPECT_TRUE(gradscrub::addFilterStage(kind, cutoff, order));
  std::vector<float> gain;
  EXPECT_TRUE(gradscrub::buildFilterGain(n, gain));
  return gain;
}

TEST(BandFilterGain, HighPassRemovesTheMeanAndLowPassKeepsIt) {
  const int n = 8;
  const float m = 128.0f;
  // The gain carries the transform pair's scale, 1/2^(n−1), which is 1/128 for n = 8. The low pass
  // keeps the mean at that scale, while the high pass zeroes it.
  EXPECT_EQ(singleStageGain(FilterKind::HighPass, 0.1, 3, n)[0], 0.0f);
  EXPECT_EQ(singleStageGain(FilterKind::LowPass, 0.1, 3, n)[0], 1.0f / m);
}

TEST(BandFilterGain, HalfAtTheCutoffAndOneSixtyFifthAtTwiceTheCutoff) {
  // M = 512, cut-off at bin 64; bin 128 is twice the cut-off.
  const std::vector<float> gain = singleStageGain(FilterKind::LowPass, 0.125, 3, 10);
  // Each bin has two equal entries. The order-3 gain falls to 1/(1 + 2^6) = 1/65 at twice the
  // cut-off.
  EXPECT_CLOSE(gain[2 * 64] * 512.0, 0.5, testsupport::floatUlps(2));
  EXPECT_EQ(gain[2 * 64], gain[2 * 64 + 1]);
  EXPECT_CLOSE(gain[2 * 128] * 512.0, 1.0 / 65.0, testsupport::floatUlps(2));
  const std::vector<float> high = singleStageGain(FilterKind::HighPass, 0.125, 3, 10);
  EXPECT_CLOSE(high[2 * 64] * 512.0, 0.5, testsupport::floatUlps(2));
}

// With no stages, every entry is the scale alone: 1/2^4 for n = 5. Transform sizes of n = 3 and n
// = 31 are refused.
TEST(BandFilterGain, EmptyListIsTheIdentityOfTheTransformPair) {
  gradscrub::clearFilterStages();
  std::vector<float> gain;
  ASSERT_TRUE(gradscrub::buildFilterGain(5, gain));
  for (float g : gain)
    EXPECT_EQ(g, 1.0f / 16.0f);
  EXPECT_FALSE(gradscrub::buildFilterGain(3, gain));
  EXPECT_FALSE(gradscrub::buildFilterGain(31, gain));
}

// Stages are kept sorted by cut-off, and ties keep their adding order. Here 0.2 (high, order 2),
// 0.2 (low, order 3), 0.5 (order 1) and 0.9 (order 4) give orders 2, 3, 1, 4. Once
// kMaxFilterStages are held, a further stage is refused.
TEST(BandFilterStages, SortedByCutoffAndEqualCutoffsInAddingOrder) {
  gradscrub::clearFilterStages();
  gradscrub::addFilterStage(FilterKind::LowPass, 0.5, 1);
  gradscrub::addFilterStage(FilterKind::HighPass, 0.2, 2);
  gradscrub::addFilterStage(FilterKind::LowPass, 0.2, 3);
  gradscrub::addFilterStage(FilterKind::HighPass, 0.9, 4);
  ASSERT_EQ(gradscrub::filterStageCount(), 4);
  const double orders[] = {2, 3, 1, 4};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(gradscrub::filterStage(i).order, orders[i]);
  for (int i = 4; i < gradscrub::kMaxFilterStages; ++i)
    EXPECT_TRUE(gradscrub::addFilterStage(FilterKind::LowPass, 0.3, 1));
  EXPECT_FALSE(gradscrub::addFilterStage(FilterKind::LowPass, 0.3, 1));
  gradscrub::clearFilterStages();
}

// The gain is built and then the list is emptied. With no stages, applyFftFilter succeeds without
// touching the buffer, whatever gain it is handed.
TEST(BandFilterApply, EmptyListLeavesTheBufferBitForBit) {
  const std::vector<float> gain = singleStageGain(FilterKind::LowPass, 0.1, 3, 6);
  gradscrub::clearFilterStages();
  std::vector<double> x = testChannel(40, 64);
  const std::vector<double> before = x;
  ASSERT_TRUE(gradscrub::applyFftFilter(x.data(), 6, 40, gain));
  EXPECT_EQ(x, before);
}

TEST(BandFilterApply, IdentityGainReturnsTheChannel) {
  gradscrub::clearFilterStages();
  std::vector<float> identity;
  ASSERT_TRUE(gradscrub::buildFilterGain(6, identity));
  // A stage must be in the list for the transform to run; its gain is not used.
  gradscrub::addFilterStage(FilterKind::LowPass, 0.5, 1);
  std::vector<double> x = testChannel(50, 64);
  const std::vector<double> before = x;
  ASSERT_TRUE(gradscrub::applyFftFilter(x.data(), 6, 50, identity));
  for (int k = 0; k < 50; ++k)
    EXPECT_CLOSE(x[k], before[k], absolute(1e-12));
}

// The buffer for n = 4 holds 16 values. At length 15, the one extra sample must come back as 169,
// which is x[13]. At length 16 there is no extension, so x[15] keeps −7. Length 17, length 1, and
// n = 5 with a gain built for n = 4 are all refused.
TEST(BandFilterApply, OneExtraSampleRepeatsTheThirdLastAndFullLengthHasNoExtension) {
  // With the identity gain the round trip hands back what the transform saw, extension included.
  gradscrub::clearFilterStages();
  std::vector<float> flat;
  ASSERT_TRUE(gradscrub::buildFilterGain(4, flat));
  gradscrub::addFilterStage(FilterKind::LowPass, 0.5, 1);
  std::vector<double> x(16);
  for (int k = 0; k < 15; ++k)
    x[k] = k * k;
  ASSERT_TRUE(gradscrub::applyFftFilter(x.data(), 4, 15, flat));
  EXPECT_CLOSE(x[15], 13.0 * 13.0, absolute(1e-9)); // x[N - 3]
  x[15] = -7.0;
  ASSERT_TRUE(gradscrub::applyFftFilter(x.data(), 4, 16, flat));
  EXPECT_CLOSE(x[15], -7.0, absolute(1e-9));
  EXPECT_FALSE(gradscrub::applyFftFilter(x.data(), 4, 17, flat));
  EXPECT_FALSE(gradscrub::applyFftFilter(x.data(), 4, 1, flat));
  EXPECT_FALSE(gradscrub::applyFftFilter(x.data(), 5, 16, flat));
}

// The mirroring repeats with period 2 × (length − 1) = 6. For example, −1 maps to 1, 4 to 2 and 6
// to 0.
TEST(BandFilterApply, MirroredIndexReflectsBackAndForth) {
  const int64_t length = 4; // period 6: 0 1 2 3 2 1 | 0 1 2 3 ...
  const int64_t expected[] = {3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 1, 2};
  for (int64_t p = -3; p < 9; ++p)
    EXPECT_EQ(gradscrub::mirroredIndex(p, length), expected[p + 3]) << "position " << p;
}

// Whatever the padding, every extension value is a blend of two channel samples, so it stays
// inside the channel's range (the reference twin then pins the exact values).
TEST(BandFilterApply, ExtensionLongerThanTheChannelStaysInsideIt) {
  gradscrub::clearFilterStages();
  std::vector<float> flat;
  ASSERT_TRUE(gradscrub::buildFilterGain(6, flat));
  gradscrub::addFilterStage(FilterKind::LowPass, 0.5, 1);
  // The padding starts at 1e300, so any slot the extension left unwritten would break the bounds
  // below.
  std::vector<double> x(64, 1e300);
  for (int k = 0; k < 5; ++k)
    x[k] = k + 1.0;
  ASSERT_TRUE(gradscrub::applyFftFilter(x.data(), 6, 5, flat));
  for (int k = 0; k < 64; ++k) {
    EXPECT_GE(x[k], 1.0 - 1e-9);
    EXPECT_LE(x[k], 5.0 + 1e-9);
  }
}

// A filter used once works its gain out bin by bin; the result must be the stored gain's, bit for
// bit, for one stage, two stages in list order and the empty list.
TEST(BandFilterApply, GainWorkedOutPerBinGivesTheStoredGainsResultBitForBit) {
  // applyFilterStages works its gain out from the current stage list. In the last case, with no
  // stages, n = 6 covers 33 samples.
  const struct {
    std::vector<gradscrub::FilterStage> stages;
    int64_t length;
    int n;
  } cases[] = {
      {{{FilterKind::HighPass, 0.08, 5.0}}, 1000, 10},
      {{{FilterKind::LowPass, 0.3, 3.0}, {FilterKind::HighPass, 0.01, 2.0}}, 700, 10},
      {{}, 33, 6},
  };
  for (const auto& c : cases) {
    gradscrub::clearFilterStages();
    for (const gradscrub::FilterStage& stage : c.stages)
      ASSERT_TRUE(gradscrub::addFilterStage(stage.kind, stage.cutoff, stage.order));
    std::vector<float> gain;
    ASSERT_TRUE(gradscrub::buildFilterGain(c.n, gain));
    std::vector<double> stored = testChannel(c.length, int64_t{1} << c.n);
    std::vector<double> perBin = stored;
    ASSERT_TRUE(gradscrub::applyFftFilter(stored.data(), c.n, c.length, gain));
    ASSERT_TRUE(gradscrub::applyFilterStages(perBin.data(), c.n, c.length));
    for (int64_t k = 0; k < c.length; ++k)
      ASSERT_EQ(perBin[static_cast<std::size_t>(k)], stored[static_cast<std::size_t>(k)]) << "sample " << k;
  }
  gradscrub::clearFilterStages();
  ASSERT_TRUE(gradscrub::addFilterStage(FilterKind::LowPass, 0.2, 3.0));
  std::vector<double> x = testChannel(16, 32);
  const std::vector<double> before = x;
  // Lengths beyond the buffer or below 2, and n = 31, must be refused and leave x unchanged.
  EXPECT_FALSE(gradscrub::applyFilterStages(x.data(), 4, 17));
  EXPECT_FALSE(gradscrub::applyFilterStages(x.data(), 4, 1));
  EXPECT_FALSE(gradscrub::applyFilterStages(x.data(), 31, 16));
  EXPECT_EQ(x, before);
}

TEST(BandFilterReference, MatchesTheNumpyTwinAroundAPowerOfTwo) {
  // A twin case's header gives the kind, cut-off, order, length and n. Its "at" values pair a
  // sample index with the expected value. The tolerance scales with the channel's peak, here 1e-6
  // of it.
  for (const testsupport::Case& c : testsupport::CaseFile("filter_cases.txt").cases()) {
    if (c.header[0] != "twin")
      continue;
    SCOPED_TRACE(c.name());
    const FilterKind kind = c.header[1] == "low" ? FilterKind::LowPass : FilterKind::HighPass;
    const double cutoff = testsupport::number(c.header[2]);
    const int64_t length = c.integer(4);
    const int n = c.integer(5);
    const std::vector<float> gain = singleStageGain(kind, cutoff, testsupport::number(c.header[3]), n);
    std::vector<double> x = testChannel(length, int64_t{1} << n);
    double peak = 0.0;
    for (int64_t k = 0; k < length; ++k)
      peak = std::max(peak, std::fabs(x[static_cast<std::size_t>(k)]));
    ASSERT_TRUE(gradscrub::applyFftFilter(x.data(), n, length, gain));
    const std::vector<double>& at = c.at("at");
    for (std::size_t p = 0; p + 1 < at.size(); p += 2)
      EXPECT_CLOSE(x[static_cast<std::size_t>(at[p])], at[p + 1], absolute(1e-6 * peak))
          << "sample " << at[p];
  }
}

// The scipy filters start from rest rather than from the extension, so only interior samples are
// listed and the tolerance is looser, 1e-3 of the peak.
TEST(BandFilterReference, InteriorMatchesScipyButterworthForwardsAndBackwards) {
  for (const testsupport::Case& c : testsupport::CaseFile("filter_cases.txt").cases()) {
    if (c.header[0] != "scipy")
      continue;
    SCOPED_TRACE(c.name());
    const FilterKind kind = c.header[1] == "low" ? FilterKind::LowPass : FilterKind::HighPass;
    const int64_t length = c.integer(4);
    const int n = c.integer(5);
    const std::vector<float> gain =
        singleStageGain(kind, testsupport::number(c.header[2]), testsupport::number(c.header[3]), n);
    std::vector<double> x = testChannel(length, int64_t{1} << n);
    double peak = 0.0;
    for (int64_t k = 0; k < length; ++k)
      peak = std::max(peak, std::fabs(x[static_cast<std::size_t>(k)]));
    ASSERT_TRUE(gradscrub::applyFftFilter(x.data(), n, length, gain));
    const std::vector<double>& at = c.at("at");
    // The list must not be empty, so a case with no samples cannot pass without checking anything.
    ASSERT_FALSE(at.empty());
    for (std::size_t p = 0; p + 1 < at.size(); p += 2)
      EXPECT_CLOSE(x[static_cast<std::size_t>(at[p])], at[p + 1], absolute(1e-3 * peak))
          << "sample " << at[p];
  }
}

} // namespace
