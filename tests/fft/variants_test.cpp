// The engine's variants: the test seam that picks one, and the same doubles from each.
#include <gtest/gtest.h>

#include <cstddef>

#include "fft/fft.h"
#include "fft/variant.h"
#include "tests/fft/reference.h"

namespace {

using fft_test::Values;

TEST(Variants, SeamPicksOnlyWhatTheMachineRuns) {
  const fft::Variant before = fft::activeVariant();
  EXPECT_TRUE(fft::variantAvailable(fft::Variant::Baseline));
  {
    const fft_test::VariantScope scope(fft::Variant::Baseline);
    EXPECT_EQ(fft::activeVariant(), fft::Variant::Baseline);
    if (!fft::variantAvailable(fft::Variant::Avx2)) {
      EXPECT_FALSE(fft::useVariant(fft::Variant::Avx2));
      EXPECT_EQ(fft::activeVariant(), fft::Variant::Baseline);
    }
  }
  EXPECT_EQ(fft::activeVariant(), before);
}

Values onVariant(fft::Variant variant, bool (*transform)(double*, int), const Values& input, int n) {
  const fft_test::VariantScope scope(variant);
  Values data(input);
  EXPECT_TRUE(transform(data.data(), n));
  return data;
}

// Both variants run the same operations in the same order, so they must agree to the bit. (The levels
// whose twiddles are read by stride, from 2^21 complex points on, are checked per variant by the large
// real transforms.)
TEST(Variants, GiveTheSameDoubles) {
  if (!fft::variantAvailable(fft::Variant::Avx2)) {
    GTEST_SKIP() << "this machine runs the baseline variant only";
  }
  struct Transform {
    const char* name;
    bool (*run)(double*, int);
    bool real;
  };
  const Transform transforms[] = {{"complexFft", fft::complexFft, false},
                                  {"inverseComplexFft", fft::inverseComplexFft, false},
                                  {"realFft", fft::realFft, true},
                                  {"inverseRealFft", fft::inverseRealFft, true}};
  for (const Transform& t : transforms) {
    for (int n = t.real ? fft::kMinRealExponent : fft::kMinComplexExponent; n <= 16; ++n) {
      const Values input = fft_test::randomValues((t.real ? std::size_t{1} : std::size_t{2}) << n, 300 + n);
      EXPECT_TRUE(fft_test::sameDoubles(onVariant(fft::Variant::Avx2, t.run, input, n),
                                        onVariant(fft::Variant::Baseline, t.run, input, n)))
          << t.name << ", exponent " << n;
    }
  }
}

} // namespace
