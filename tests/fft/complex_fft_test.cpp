// Complex transforms and their drivers: references, mirror property, round trip, refusals and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "fft/fft.h"
#include "tests/fft/reference.h"

namespace {

using fft_test::Values;

// The exponent n means 2ⁿ interleaved complex points. The copy sits in a guarded buffer so that
// writes past the block are caught, and only the data block is returned.
Values transformed(bool (*transform)(double*, int), const Values& z, int n) {
  fft_test::GuardedBuffer buffer(z);
  EXPECT_TRUE(transform(buffer.data(), n));
  EXPECT_TRUE(buffer.guardsIntact()) << "exponent " << n << " wrote outside its data";
  return buffer.block();
}

std::size_t doublesOf(int n) {
  // 2 · 2ⁿ doubles, real and imaginary interleaved. For example, n = 10 gives 2048 doubles.
  return std::size_t{2} << n;
}

class ComplexFft : public fft_test::OnVariant {};
class InverseComplexFft : public fft_test::OnVariant {};

TEST_P(ComplexFft, MatchesLongDoubleDftThroughEveryDispatchPath) {
  // 4 to 64 points: whole kernels; 128 to 512: size drivers; 1024 and 2048: general driver.
  for (int n = 2; n <= 11; ++n) {
    // The seed depends on n, so each size gets different data.
    const Values z = fft_test::randomValues(doublesOf(n), 10 + n);
    // Forward uses the −1 exponent sign and inverse uses +1. Neither is normalised.
    EXPECT_TRUE(
        fft_test::closeToLargest(transformed(fft::complexFft, z, n), fft_test::longDoubleDft(z, -1), 1e-13))
        << "forward, exponent " << n;
    EXPECT_TRUE(fft_test::closeToLargest(transformed(fft::inverseComplexFft, z, n),
                                         fft_test::longDoubleDft(z, +1), 1e-13))
        << "inverse, exponent " << n;
  }
}

TEST_P(ComplexFft, MatchesFftwForLargerSizes) {
  for (int n : {12, 13, 16, 20}) {
    const Values z = fft_test::randomValues(doublesOf(n), 20 + n);
    EXPECT_TRUE(
        fft_test::closeToLargest(transformed(fft::complexFft, z, n), fft_test::fftwComplexForward(z), 1e-13))
        << "exponent " << n;
  }
}

TEST_P(ComplexFft, InverseIsExactMirrorOfForward) {
  for (int n = 2; n <= 14; ++n) {
    const Values z = fft_test::randomValues(doublesOf(n), 30 + n);
    // The inverse transform equals conj(forward(conj z)). Bit equality requires the two directions
    // to produce identical results, not just results within rounding.
    EXPECT_TRUE(
        fft_test::sameDoubles(transformed(fft::inverseComplexFft, z, n),
                              fft_test::conjugated(transformed(fft::complexFft, fft_test::conjugated(z), n))))
        << "exponent " << n;
  }
}

TEST_P(ComplexFft, ForwardThenInverseReturnsNTimesInput) {
  for (int n = 2; n <= 16; ++n) {
    const Values z = fft_test::randomValues(doublesOf(n), 40 + n);
    Values expected(z);
    for (double& x : expected) {
      // Neither direction divides by the point count, so a round trip scales the input by 2ⁿ.
      x *= std::ldexp(1.0, n);
    }
    EXPECT_TRUE(fft_test::closeToLargest(
        transformed(fft::inverseComplexFft, transformed(fft::complexFft, z, n), n), expected, 1e-14))
        << "exponent " << n;
  }
}

TEST_P(ComplexFft, ToneLandsInItsBinInBothDirections) {
  const double pi = 3.141592653589793;
  for (int n : {7, 8, 9, 10}) {
    const std::size_t points = std::size_t{1} << n;
    Values tone(2 * points), forwardExpected(2 * points, 0.0), inverseExpected(2 * points, 0.0);
    for (std::size_t j = 0; j < points; ++j) {
      // A unit tone at frequency 3: e^{2πi·3j/N}.
      tone[2 * j] = std::cos(2 * pi * 3.0 * static_cast<double>(j) / static_cast<double>(points));
      tone[2 * j + 1] = std::sin(2 * pi * 3.0 * static_cast<double>(j) / static_cast<double>(points));
    }
    // The forward transform puts N on the real part of bin 3, and the inverse puts it on bin N −
    // 3.
    forwardExpected[2 * 3] = static_cast<double>(points);
    inverseExpected[2 * (points - 3)] = static_cast<double>(points);
    EXPECT_TRUE(fft_test::closeToLargest(transformed(fft::complexFft, tone, n), forwardExpected, 1e-13))
        << "exponent " << n;
    EXPECT_TRUE(
        fft_test::closeToLargest(transformed(fft::inverseComplexFft, tone, n), inverseExpected, 1e-13))
        << "exponent " << n;
  }
}

TEST_P(ComplexFft, SizeDriversEqualTheDispatch) {
  bool (*const forward[])(double*) = {fft::complexFft128, fft::complexFft256, fft::complexFft512};
  bool (*const inverse[])(double*) = {fft::inverseComplexFft128, fft::inverseComplexFft256,
                                      fft::inverseComplexFft512};
  for (int i = 0; i < 3; ++i) {
    const int n = 7 + i;
    const Values z = fft_test::randomValues(doublesOf(n), 50 + n);
    Values viaDriver(z), viaInverseDriver(z);
    // The drivers run on plain copies, and their output must equal the dispatch results bit for
    // bit.
    EXPECT_TRUE(forward[i](viaDriver.data()));
    EXPECT_TRUE(inverse[i](viaInverseDriver.data()));
    EXPECT_TRUE(fft_test::sameDoubles(viaDriver, transformed(fft::complexFft, z, n)));
    EXPECT_TRUE(fft_test::sameDoubles(viaInverseDriver, transformed(fft::inverseComplexFft, z, n)));
  }
}

// Runs in its own process under CTest, where no forward transform of exponent 15 came first.
TEST_P(InverseComplexFft, WorksWithoutPrecedingForwardTransform) {
  const int n = 15;
  const Values z = fft_test::randomValues(doublesOf(n), 77);
  // The unnormalised inverse is built from FFTW's forward transform with conjugation on both
  // sides.
  const Values expected = fft_test::conjugated(fft_test::fftwComplexForward(fft_test::conjugated(z)));
  EXPECT_TRUE(fft_test::closeToLargest(transformed(fft::inverseComplexFft, z, n), expected, 1e-13));
}

TEST_P(ComplexFft, RefusesExponentsOutsideRangeAndLeavesDataAlone) {
  const Values z = fft_test::randomValues(8, 1);
  for (int n : {-1, 0, 1, 31, 32, 64, 1000}) {
    // The same copy is reused for every exponent, so a write by any refused call shows up at the
    // next comparison.
    Values copy(z);
    EXPECT_FALSE(fft::complexFft(copy.data(), n)) << "exponent " << n;
    EXPECT_FALSE(fft::inverseComplexFft(copy.data(), n)) << "exponent " << n;
    EXPECT_TRUE(fft_test::sameDoubles(copy, z));
  }
  EXPECT_FALSE(fft::complexFft(nullptr, 4));
  EXPECT_FALSE(fft::inverseComplexFft(nullptr, 4));
}

// One instance per available variant, named by variantCaseName.
INSTANTIATE_TEST_SUITE_P(Variants, ComplexFft, ::testing::ValuesIn(fft_test::availableVariants()),
                         fft_test::variantCaseName);
INSTANTIATE_TEST_SUITE_P(Variants, InverseComplexFft, ::testing::ValuesIn(fft_test::availableVariants()),
                         fft_test::variantCaseName);

} // namespace
