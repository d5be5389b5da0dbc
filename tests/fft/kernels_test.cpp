// Straight-line kernels against a long-double DFT, their mirror property and their block contract.
#include "fft/kernels.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fft/fft.h"
#include "tests/fft/reference.h"

namespace {

using fft_test::Values;

enum class Family { Whole, Leaf, DelayedLeaf };

struct KernelCase {
  const char* name;
  void (*forward)(double*);
  void (*inverse)(double*);
  int points;
  Family family;
};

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

int bitReverse(int j, int points) {
  int r = 0;
  for (int bit = 1; bit < points; bit <<= 1) {
    r = (r << 1) | ((j & bit) ? 1 : 0);
  }
  return r;
}

// Time index of the sample that slot j holds before the call.
int sampleOfSlot(Family family, int j, int points) {
  switch (family) {
  case Family::Whole:
    return j;
  case Family::Leaf:
    return bitReverse(j, points);
  case Family::DelayedLeaf:
    return (bitReverse(j, points) + 1) % points;
  }
  return j;
}

// The time sequence that the block's slots hold, in time order, for the reference DFT.
Values timeOrder(const KernelCase& kernel, const Values& block) {
  Values sequence(block.size());
  for (int j = 0; j < kernel.points; ++j) {
    const int m = sampleOfSlot(kernel.family, j, kernel.points);
    sequence[2 * m] = block[2 * j];
    sequence[2 * m + 1] = block[2 * j + 1];
  }
  return sequence;
}

Values run(void (*kernel)(double*), const Values& block) {
  fft_test::GuardedBuffer buffer(block);
  kernel(buffer.data());
  EXPECT_TRUE(buffer.guardsIntact()) << "a kernel wrote outside its block";
  return buffer.block();
}

void PrintTo(const KernelCase& kernel, std::ostream* out) {
  *out << kernel.name;
}

class Kernels : public ::testing::TestWithParam<KernelCase> {
protected:
  void SetUp() override { fft::initFftTables(); }
};

TEST_P(Kernels, MatchLongDoubleDftInBothDirections) {
  const KernelCase& kernel = GetParam();
  const Values block = fft_test::randomValues(2 * kernel.points, 7 + kernel.points);
  const Values sequence = timeOrder(kernel, block);
  EXPECT_TRUE(
      fft_test::closeToLargest(run(kernel.forward, block), fft_test::longDoubleDft(sequence, -1), 1e-15));
  EXPECT_TRUE(
      fft_test::closeToLargest(run(kernel.inverse, block), fft_test::longDoubleDft(sequence, +1), 1e-15));
}

TEST_P(Kernels, InverseIsExactMirrorOfForward) {
  const KernelCase& kernel = GetParam();
  for (int seed = 0; seed < 4; ++seed) {
    const Values block = fft_test::randomValues(2 * kernel.points, 100 + seed);
    EXPECT_TRUE(fft_test::sameDoubles(
        run(kernel.inverse, block), fft_test::conjugated(run(kernel.forward, fft_test::conjugated(block)))));
  }
}

TEST(WholeKernels, ForwardThenInverseReturnsNTimesInput) {
  fft::initFftTables();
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

INSTANTIATE_TEST_SUITE_P(AllSizes, Kernels, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return info.param.name; });

Values impulse(int points, int slot) {
  Values v(2 * points, 0.0);
  v[2 * slot] = 1.0;
  return v;
}

TEST(KernelEdges, FourPointKernelsOnImpulses) {
  fft::initFftTables();
  EXPECT_TRUE(fft_test::sameDoubles(run(fft::complexFft4, impulse(4, 0)), {1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_TRUE(fft_test::sameDoubles(run(fft::complexFft4, impulse(4, 1)), {1, 0, 0, -1, -1, 0, 0, 1}));
  EXPECT_TRUE(fft_test::sameDoubles(run(fft::inverseComplexFft4, impulse(4, 1)), {1, 0, 0, 1, -1, 0, 0, -1}));
}

TEST(KernelEdges, LeafImpulsesGiveAlternatingSignsAndDelayTwiddles) {
  fft::initFftTables();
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

TEST(KernelEdges, SixteenPointToneLandsInItsBin) {
  fft::initFftTables();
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
