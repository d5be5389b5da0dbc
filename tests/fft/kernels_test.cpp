// Straight-line kernels against a long-double DFT, their mirror property and their block contract.
#include "fft/kernels.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "fft/fft.h"
#include "tests/fft/reference.h"

namespace {

using fft_test::Values;

// Which input order a kernel expects. Whole takes samples in time order, Leaf takes them
// bit-reversed, and DelayedLeaf takes them bit-reversed and shifted by one sample, as sampleOfSlot
// spells out.
enum class Family { Whole, Leaf, DelayedLeaf };

// One kernel under test: in-place forward and inverse functions on `points` interleaved complex
// values, and the family that fixes which time sample each slot holds.
struct KernelCase {
  const char* name;
  void (*forward)(double*);
  void (*inverse)(double*);
  int points;
  Family family;
};

// Every straight-line kernel with its inverse. The parameterised suite crosses this table with
// each available variant.
const KernelCase kKernels[] = {
    {"complexFft4", fft::complexFft4, fft::inverseComplexFft4, 4, Family::Whole},
    {"complexFft8", fft::complexFft8, fft::inverseComplexFft8, 8, Family::Whole},
    {"complexFft16", fft::complexFft16, fft::inverseComplexFft16, 16, Family::Whole},
    {"complexFft32", fft::complexFft32, fft::inverseComplexFft32, 32, Family::Whole},
    {"complexFft64", fft::complexFft64, fft::inverseComplexFft64, 64, Family::Whole},
    {"leafFft16", fft::leafFft16, fft::inverseLeafFft16, 16, Family::Leaf},
    {"leafFft32", fft::leafFft32, fft::inverseLeafFft32, 32, Family::Leaf},
    {"leafFft64", fft::leafFft64, fft::inverseLeafFft64, 64, Family::Leaf},
    {"delayedLeafFft16", fft::delayedLeafFft16, fft::inverseDelayedLeafFft16, 16, Family::DelayedLeaf},
    {"delayedLeafFft32", fft::delayedLeafFft32, fft::inverseDelayedLeafFft32, 32, Family::DelayedLeaf},
    {"delayedLeafFft64", fft::delayedLeafFft64, fft::inverseDelayedLeafFft64, 64, Family::DelayedLeaf},
};

// Reverses the low log2(points) bits of j, taking one bit per doubling of `bit`, so points must be
// a power of two. With points 8, j = 1 (001) gives 4 (100) and j = 6 (110) gives 3 (011). With
// points 1 the loop never runs and the result is 0.
int bitReverse(int j, int points) {
  int r = 0;
  for (int bit = 1; bit < points; bit <<= 1) {
    r = (r << 1) | ((j & bit) ? 1 : 0);
  }
  return r;
}

// Time index of the sample that slot j holds before the call.
int sampleOfSlot(Family family, int j, int points) {
  // For DelayedLeaf with 16 points, slot 0 holds sample rev(0) + 1 = 1 and slot 15 holds (15 + 1)
  // mod 16 = 0; the impulse test below relies on both.
  switch (family) {
  case Family::Whole:
    return j;
  case Family::Leaf:
    return bitReverse(j, points);
  case Family::DelayedLeaf:
    return (bitReverse(j, points) + 1) % points;
  }
  // Reached only for a value outside the three enumerators, which is then treated as time-ordered.
  return j;
}

// The time sequence that the block's slots hold, in time order, for the reference DFT.
Values timeOrder(const KernelCase& kernel, const Values& block) {
  // Scatters each complex slot j to position m = sampleOfSlot(j), giving the plain time sequence
  // the reference DFT expects; the block must hold 2 * points doubles.
  Values sequence(block.size());
  for (int j = 0; j < kernel.points; ++j) {
    const int m = sampleOfSlot(kernel.family, j, kernel.points);
    sequence[2 * m] = block[2 * j];
    sequence[2 * m + 1] = block[2 * j + 1];
  }
  return sequence;
}

// Runs a kernel in place on a guarded copy of the block and returns the transformed block. A write
// into the guards is recorded as a failure without aborting the case.
Values run(void (*kernel)(double*), const Values& block) {
  fft_test::GuardedBuffer buffer(block);
  kernel(buffer.data());
  EXPECT_TRUE(buffer.guardsIntact()) << "a kernel wrote outside its block";
  return buffer.block();
}

// Lets GoogleTest print a case by its kernel name instead of as raw bytes.
void PrintTo(const KernelCase& kernel, std::ostream* out) {
  *out << kernel.name;
}

// Every kernel on every variant.
class Kernels : public ::testing::TestWithParam<std::tuple<KernelCase, fft::Variant>> {
protected:
  // scope_ is built with the fixture, before SetUp, so the tables are prepared with the case's
  // variant already active. The previous variant returns when the fixture is destroyed.
  void SetUp() override { fft::initFftTables(); }
  const KernelCase& kernel() const { return std::get<0>(GetParam()); }

private:
  fft_test::VariantScope scope_{std::get<1>(GetParam())};
};

// Cases on one variant that need no kernel parameter.
class KernelsOnVariant : public fft_test::OnVariant {
protected:
  void SetUp() override { fft::initFftTables(); }
};

// The forward kernel must match the exp(-2 pi i jk/N) DFT and the inverse the exp(+2 pi i jk/N)
// DFT of the time-ordered samples. Each must be within 1e-15 of the reference's largest magnitude,
// with no normalisation in either direction.
TEST_P(Kernels, MatchLongDoubleDftInBothDirections) {
  const KernelCase& kernel = this->kernel();
  const Values block = fft_test::randomValues(2 * kernel.points, 7 + kernel.points);
  const Values sequence = timeOrder(kernel, block);
  EXPECT_TRUE(
      fft_test::closeToLargest(run(kernel.forward, block), fft_test::longDoubleDft(sequence, -1), 1e-15));
  EXPECT_TRUE(
      fft_test::closeToLargest(run(kernel.inverse, block), fft_test::longDoubleDft(sequence, +1), 1e-15));
}

// Conjugating the input and output of the forward transform gives the inverse transform
// mathematically. Requiring this bit for bit over four seeds checks that the inverse does the
// mirrored arithmetic of the forward kernel, not merely that the values agree.
TEST_P(Kernels, InverseIsExactMirrorOfForward) {
  const KernelCase& kernel = this->kernel();
  for (int seed = 0; seed < 4; ++seed) {
    const Values block = fft_test::randomValues(2 * kernel.points, 100 + seed);
    EXPECT_TRUE(fft_test::sameDoubles(
        run(kernel.inverse, block), fft_test::conjugated(run(kernel.forward, fft_test::conjugated(block)))));
  }
}

// Only the Whole family is round-tripped: the leaf kernels take permuted input but give
// natural-order output, so their output cannot be fed straight back. Neither direction scales, so
// the round trip multiplies by N, for example 8 for complexFft8.
TEST_P(KernelsOnVariant, WholeForwardThenInverseReturnsNTimesInput) {
  for (const KernelCase& kernel : kKernels) {
    if (kernel.family != Family::Whole) {
      continue;
    }
    const Values block = fft_test::randomValues(2 * kernel.points, 3);
    Values expected(block);
    for (double& x : expected) {
      x *= kernel.points;
    }
    EXPECT_TRUE(fft_test::closeToLargest(run(kernel.inverse, run(kernel.forward, block)), expected, 1e-15))
        << kernel.name;
  }
}

// Names each case by its kernel and variant joined directly, such as complexFft4Baseline.
INSTANTIATE_TEST_SUITE_P(AllSizes, Kernels,
                         ::testing::Combine(::testing::ValuesIn(kKernels),
                                            ::testing::ValuesIn(fft_test::availableVariants())),
                         [](const ::testing::TestParamInfo<std::tuple<KernelCase, fft::Variant>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  fft_test::variantName(std::get<1>(info.param));
                         });

// A block of `points` complex zeros with 1 + 0i in the given slot.
Values impulse(int points, int slot) {
  Values v(2 * points, 0.0);
  v[2 * slot] = 1.0;
  return v;
}

TEST_P(KernelsOnVariant, FourPointKernelsOnImpulses) {
  // An impulse in slot 0 is x_0 and gives a flat spectrum. One in slot 1 gives X_k = exp(-2 pi i
  // k/4), that is 1, -i, -1, i, and the inverse gives the conjugates. All are small integers, so
  // they are compared exactly.
  EXPECT_TRUE(fft_test::sameDoubles(run(fft::complexFft4, impulse(4, 0)), {1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_TRUE(fft_test::sameDoubles(run(fft::complexFft4, impulse(4, 1)), {1, 0, 0, -1, -1, 0, 0, 1}));
  EXPECT_TRUE(fft_test::sameDoubles(run(fft::inverseComplexFft4, impulse(4, 1)), {1, 0, 0, 1, -1, 0, 0, -1}));
}

TEST_P(KernelsOnVariant, LeafImpulsesGiveAlternatingSignsAndDelayTwiddles) {
  // Slot 1 of a 16-point leaf block holds sample rev(1) = 8, so X_k = exp(-pi i k) = (-1)^k. Slot
  // 15 of a delayed block holds sample 0, giving all ones. Slot 0 holds sample 1, giving the
  // twiddles exp(-/+2 pi i k/16), which are compared with a tolerance.
  const Values leaf = run(fft::leafFft16, impulse(16, 1));
  const Values delayedLast = run(fft::delayedLeafFft16, impulse(16, 15));
  const Values delayedFirst = run(fft::delayedLeafFft16, impulse(16, 0));
  const Values inverseDelayedFirst = run(fft::inverseDelayedLeafFft16, impulse(16, 0));
  const double pi = 3.141592653589793;
  Values alternating(32, 0.0), ones(32, 0.0), forwardTwiddle(32), inverseTwiddle(32);
  for (int k = 0; k < 16; ++k) {
    alternating[2 * k] = (k % 2 == 0) ? 1.0 : -1.0;
    ones[2 * k] = 1.0;
    forwardTwiddle[2 * k] = std::cos(2 * pi * k / 16);
    forwardTwiddle[2 * k + 1] = -std::sin(2 * pi * k / 16);
    inverseTwiddle[2 * k] = std::cos(2 * pi * k / 16);
    inverseTwiddle[2 * k + 1] = std::sin(2 * pi * k / 16);
  }
  EXPECT_TRUE(fft_test::sameDoubles(leaf, alternating));
  EXPECT_TRUE(fft_test::sameDoubles(delayedLast, ones));
  EXPECT_TRUE(fft_test::closeToLargest(delayedFirst, forwardTwiddle, 1e-15));
  EXPECT_TRUE(fft_test::closeToLargest(inverseDelayedFirst, inverseTwiddle, 1e-15));
}

// The tone exp(+2 pi i 3j/16) sums to 16 only in forward bin 3. Under the inverse sign its
// frequency adds to k, so it lands where 3 + k = 16, that is bin 13.
TEST_P(KernelsOnVariant, SixteenPointToneLandsInItsBin) {
  const double pi = 3.141592653589793;
  Values tone(32);
  for (int j = 0; j < 16; ++j) {
    tone[2 * j] = std::cos(2 * pi * 3 * j / 16);
    tone[2 * j + 1] = std::sin(2 * pi * 3 * j / 16);
  }
  Values forwardExpected(32, 0.0), inverseExpected(32, 0.0);
  forwardExpected[2 * 3] = 16.0;
  inverseExpected[2 * 13] = 16.0;
  EXPECT_TRUE(fft_test::closeToLargest(run(fft::complexFft16, tone), forwardExpected, 1e-15));
  EXPECT_TRUE(fft_test::closeToLargest(run(fft::inverseComplexFft16, tone), inverseExpected, 1e-15));
}

// A pair kernel leaves each of its two blocks, to the bit, as the single kernel of that block's kind does,
// whether the blocks lie side by side (as in the drivers) or apart, and writes nothing else.
struct PairCase {
  const char* name;
  void (*forward)(double*, double*);
  void (*inverse)(double*, double*);
  int points;
  // The single kernels the pair must reproduce: A on the first block and B on the second.
  void (*forwardA)(double*);
  void (*inverseA)(double*);
  void (*forwardB)(double*);
  void (*inverseB)(double*);
};

// Each pair joins a plain leaf block with a delayed leaf block of the same size.
const PairCase kPairs[] = {
    {"mixedLeafPairFft16", fft::mixedLeafPairFft16, fft::inverseMixedLeafPairFft16, 16, fft::leafFft16,
     fft::inverseLeafFft16, fft::delayedLeafFft16, fft::inverseDelayedLeafFft16},
    {"mixedLeafPairFft32", fft::mixedLeafPairFft32, fft::inverseMixedLeafPairFft32, 32, fft::leafFft32,
     fft::inverseLeafFft32, fft::delayedLeafFft32, fft::inverseDelayedLeafFft32},
    {"mixedLeafPairFft64", fft::mixedLeafPairFft64, fft::inverseMixedLeafPairFft64, 64, fft::leafFft64,
     fft::inverseLeafFft64, fft::delayedLeafFft64, fft::inverseDelayedLeafFft64},
};

// Both blocks are cut from one random buffer with a gap of 0 or 6 doubles between them, and the
// pair must leave the gap untouched. For 16 points and gap 6 the buffer holds 70 doubles and the
// second block starts at double 38. The expectation starts as the untouched buffer, with each
// single kernel's output copied over its block.
TEST_P(KernelsOnVariant, PairsEqualTheirSingleKernels) {
  for (const PairCase& pair : kPairs) {
    const std::size_t doubles = 2 * static_cast<std::size_t>(pair.points);
    for (const std::size_t gap : {std::size_t{0}, std::size_t{6}}) {
      const Values both = fft_test::randomValues(2 * doubles + gap, 200 + pair.points + gap);
      const Values a(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(doubles));
      const Values b(both.end() - static_cast<std::ptrdiff_t>(doubles), both.end());
      for (const bool forward : {true, false}) {
        fft_test::GuardedBuffer buffer(both);
        (forward ? pair.forward : pair.inverse)(buffer.data(), buffer.data() + doubles + gap);
        EXPECT_TRUE(buffer.guardsIntact()) << pair.name;
        Values expected = both;
        const Values singleA = run(forward ? pair.forwardA : pair.inverseA, a);
        const Values singleB = run(forward ? pair.forwardB : pair.inverseB, b);
        std::copy(singleA.begin(), singleA.end(), expected.begin());
        std::copy(singleB.begin(), singleB.end(), expected.end() - static_cast<std::ptrdiff_t>(doubles));
        EXPECT_TRUE(fft_test::sameDoubles(buffer.block(), expected))
            << pair.name << (forward ? " forward" : " inverse") << ", gap " << gap;
      }
    }
  }
}

// The array of 2^exponent values after a bit reversal of the whole (complex slot j holds value rev(j)).
Values bitReversed(const Values& array, int exponent) {
  // Gathers: slot j takes the value at rev(j). Bit reversal is its own inverse, so a scatter would
  // give the same array.
  const int points = 1 << exponent;
  Values reversed(array.size());
  for (int j = 0; j < points; ++j) {
    const int from = bitReverse(j, points);
    reversed[2 * static_cast<std::size_t>(j)] = array[2 * static_cast<std::size_t>(from)];
    reversed[2 * static_cast<std::size_t>(j) + 1] = array[2 * static_cast<std::size_t>(from) + 1];
  }
  return reversed;
}

// A gathering kernel reads the blocks at complex slots p (plain) and q (delayed) of the array before its
// bit reversal and must leave them, to the bit, as the single leaf kernels leave them after it.
struct GatherCase {
  // The gathered array holds 2^exponent complex values, and each block holds `points` of them.
  int exponent;
  int points;
  // Members of KernelSet indexed by the int `forward`. They are applied to the variant's table
  // through kernels.*member.
  fft::GatherKernel fft::KernelSet::*plain[2]; // inverse, forward
  fft::GatherKernel fft::KernelSet::*delayed[2];
  fft::GatherPairKernel fft::KernelSet::*pair[2];
  fft::Kernel fft::KernelSet::*singlePlain[2];
  fft::Kernel fft::KernelSet::*singleDelayed[2];
};

using KS = fft::KernelSet;
// Block sizes 32 and 64 gathered from arrays of 1024 and 2048 values. Each row also names the
// single leaf kernels that produce the expected blocks.
const GatherCase kGathers[] = {
    {10,
     32,
     {&KS::inverseGatherLeafFft32Of1024, &KS::gatherLeafFft32Of1024},
     {&KS::inverseGatherDelayedLeafFft32Of1024, &KS::gatherDelayedLeafFft32Of1024},
     {&KS::inverseGatherMixedLeafPairFft32Of1024, &KS::gatherMixedLeafPairFft32Of1024},
     {&KS::inverseLeafFft32, &KS::leafFft32},
     {&KS::inverseDelayedLeafFft32, &KS::delayedLeafFft32}},
    {10,
     64,
     {&KS::inverseGatherLeafFft64Of1024, &KS::gatherLeafFft64Of1024},
     {&KS::inverseGatherDelayedLeafFft64Of1024, &KS::gatherDelayedLeafFft64Of1024},
     {&KS::inverseGatherMixedLeafPairFft64Of1024, &KS::gatherMixedLeafPairFft64Of1024},
     {&KS::inverseLeafFft64, &KS::leafFft64},
     {&KS::inverseDelayedLeafFft64, &KS::delayedLeafFft64}},
    {11,
     32,
     {&KS::inverseGatherLeafFft32Of2048, &KS::gatherLeafFft32Of2048},
     {&KS::inverseGatherDelayedLeafFft32Of2048, &KS::gatherDelayedLeafFft32Of2048},
     {&KS::inverseGatherMixedLeafPairFft32Of2048, &KS::gatherMixedLeafPairFft32Of2048},
     {&KS::inverseLeafFft32, &KS::leafFft32},
     {&KS::inverseDelayedLeafFft32, &KS::delayedLeafFft32}},
    {11,
     64,
     {&KS::inverseGatherLeafFft64Of2048, &KS::gatherLeafFft64Of2048},
     {&KS::inverseGatherDelayedLeafFft64Of2048, &KS::gatherDelayedLeafFft64Of2048},
     {&KS::inverseGatherMixedLeafPairFft64Of2048, &KS::gatherMixedLeafPairFft64Of2048},
     {&KS::inverseLeafFft64, &KS::leafFft64},
     {&KS::inverseDelayedLeafFft64, &KS::delayedLeafFft64}},
};

TEST_P(KernelsOnVariant, GatheringLeavesEqualLeavesAfterBitReversal) {
  // Takes the kernel table of the case's variant directly, and resolves every member pointer
  // against it.
  const fft::KernelSet& kernels = fft::kernelSet(GetParam());
  for (const GatherCase& g : kGathers) {
    const int points = 1 << g.exponent;
    const std::size_t doubles = 2 * static_cast<std::size_t>(g.points);
    // The source stays in natural order. `reversed` only serves as the model from which the
    // expected blocks are cut.
    const Values array = fft_test::randomValues(2 * static_cast<std::size_t>(points), 400 + g.exponent);
    const Values reversed = bitReversed(array, g.exponent);
    // The g.points complex values starting at complex slot `slot` of the reversed array.
    const auto blockOf = [&](int slot) {
      const auto start = reversed.begin() + 2 * static_cast<std::ptrdiff_t>(slot);
      return Values(start, start + static_cast<std::ptrdiff_t>(doubles));
    };
    // First, inner and last blocks; the pair takes two of them in either order.
    for (const auto& [p, q] : {std::pair{0, points - g.points}, std::pair{5 * g.points, 2 * g.points},
                               std::pair{points - g.points, 0}}) {
      // Slot p of the reversed array holds array value rev(p), so the gatherer's source is that
      // value's address. With 1024 points and p = 992 (1111100000), it points at value 31.
      const double* srcP = array.data() + bitReverse(p, points) * 2;
      const double* srcQ = array.data() + bitReverse(q, points) * 2;
      for (const int forward : {0, 1}) {
        const std::string what = std::to_string(g.points) + " of " + std::to_string(points) + ", blocks " +
                                 std::to_string(p) + ", " + std::to_string(q) +
                                 (forward ? " forward" : " inverse");
        const Values expectedP = run(kernels.*g.singlePlain[forward], blockOf(p));
        const Values expectedQ = run(kernels.*g.singleDelayed[forward], blockOf(q));
        // Destinations start as zeros between guard doubles, and the pair writes its two blocks
        // side by side.
        fft_test::GuardedBuffer plain{Values(doubles)}, delayed{Values(doubles)}, pair{Values(2 * doubles)};
        (kernels.*g.plain[forward])(srcP, plain.data());
        (kernels.*g.delayed[forward])(srcQ, delayed.data());
        (kernels.*g.pair[forward])(srcP, srcQ, pair.data(), pair.data() + doubles);
        EXPECT_TRUE(plain.guardsIntact() && delayed.guardsIntact() && pair.guardsIntact()) << what;
        // The plain and delayed gatherers must each equal their single leaf kernel bit for bit,
        // and the pair must give both results in order.
        EXPECT_TRUE(fft_test::sameDoubles(plain.block(), expectedP)) << "plain, " << what;
        EXPECT_TRUE(fft_test::sameDoubles(delayed.block(), expectedQ)) << "delayed, " << what;
        Values expectedPair(expectedP);
        expectedPair.insert(expectedPair.end(), expectedQ.begin(), expectedQ.end());
        EXPECT_TRUE(fft_test::sameDoubles(pair.block(), expectedPair)) << "pair, " << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelsOnVariant, ::testing::ValuesIn(fft_test::availableVariants()),
                         fft_test::variantCaseName);

// Checks the helpers themselves. With a largest reference magnitude of 4, an error of 1e-9 fails a
// 1e-13 tolerance (limit 4e-13) but passes 1e-9 (limit 4e-9). A size mismatch fails exact
// comparison, and writing index 4 of a four-double block hits the first upper guard.
TEST(Comparators, DetectDifferences) {
  const Values reference{1.0, -2.0, 0.5, 4.0};
  Values off(reference);
  off[2] += 1e-9;
  EXPECT_TRUE(fft_test::closeToLargest(reference, reference, 1e-15));
  EXPECT_FALSE(fft_test::closeToLargest(off, reference, 1e-13));
  EXPECT_TRUE(fft_test::closeToLargest(off, reference, 1e-9));
  EXPECT_FALSE(fft_test::sameDoubles(off, reference));
  EXPECT_FALSE(fft_test::sameDoubles(Values{1.0}, reference));
  fft_test::GuardedBuffer buffer(reference);
  buffer.data()[4] = 0.0;
  EXPECT_FALSE(buffer.guardsIntact());
}

} // namespace
