// Real transforms: packing and sign, FFTW reference for every exponent, N/2 round trip and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <tuple>

#include "fft/fft.h"
#include "fft/tables.h"
#include "tests/fft/reference.h"

namespace {

using fft_test::Values;

constexpr double kPi = 3.141592653589793;

// Transforms a guarded copy of 2^n reals in place. The call must report success and must write
// nothing outside the data.
Values realTransformed(bool (*transform)(double*, int), const Values& x, int n) {
  fft_test::GuardedBuffer buffer(x);
  EXPECT_TRUE(transform(buffer.data(), n));
  EXPECT_TRUE(buffer.guardsIntact()) << "exponent " << n << " wrote outside its data";
  return buffer.block();
}

// Builds 2^n real samples, each from f(j, N).
Values signal(int n, double (*f)(std::size_t, std::size_t)) {
  const std::size_t points = std::size_t{1} << n;
  Values x(points);
  for (std::size_t j = 0; j < points; ++j) {
    x[j] = f(j, points);
  }
  return x;
}

class RealFft : public fft_test::OnVariant {};
class InverseRealFft : public fft_test::OnVariant {};

// Uses the same seed rule, 60 + n, as the large cases. The result is compared with FFTW's
// real-to-complex output in the engine's packed layout, within 1e-13 of its largest magnitude.
void expectMatchesFftw(int n) {
  const Values x = fft_test::randomValues(std::size_t{1} << n, 60 + n);
  EXPECT_TRUE(
      fft_test::closeToLargest(realTransformed(fft::realFft, x, n), fft_test::fftwRealPacked(x), 1e-13))
      << "exponent " << n;
}

TEST_P(RealFft, MatchesFftwForSmallAndMediumExponents) {
  for (int n = 3; n <= 20; ++n) {
    expectMatchesFftw(n);
  }
}

// One process per large exponent and variant, with no copies beyond the reference: these buffers reach
// 128 MB. From 2^22 points on, the top butterfly levels read their twiddles by stride.
class RealFftLarge : public ::testing::TestWithParam<std::tuple<int, fft::Variant>> {};

// The reference is built in place, avoiding the copies fftwRealPacked makes. N/2 + 1 complex
// outputs need N + 2 doubles; the real X_{N/2} then moves into slot 1, which held Im X_0 (zero for
// real input), and the tail is cut off.
TEST_P(RealFftLarge, MatchesFftw) {
  const int n = std::get<0>(GetParam());
  const fft_test::VariantScope variant(std::get<1>(GetParam()));
  const std::size_t points = std::size_t{1} << n;
  Values x = fft_test::randomValues(points, 60 + n);
  Values reference(points + 2);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(points), x.data(),
                                        reinterpret_cast<fftw_complex*>(reference.data()), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  reference[1] = reference[points];
  reference.resize(points);
  // ASSERT ends the case on refusal, so the comparison never runs on untransformed data.
  ASSERT_TRUE(fft::realFft(x.data(), n));
  EXPECT_TRUE(fft_test::closeToLargest(x, reference, 1e-13)) << "exponent " << n;
}

// Range(21, 25) yields exponents 21 to 24. Cases are named by exponent and variant, such as
// 21Avx2.
INSTANTIATE_TEST_SUITE_P(Exponents21To24, RealFftLarge,
                         ::testing::Combine(::testing::Range(21, 25),
                                            ::testing::ValuesIn(fft_test::availableVariants())),
                         [](const ::testing::TestParamInfo<std::tuple<int, fft::Variant>>& info) {
                           return std::to_string(std::get<0>(info.param)) +
                                  fft_test::variantName(std::get<1>(info.param));
                         });

// Real input is embedded as complex values with zero imaginary parts. The first N doubles of the
// full spectrum hold X_0 to X_{N/2-1}, and slot 1 (Im X_0) is overwritten with Re X_{N/2}, found
// at full[N].
TEST_P(RealFft, MatchesLongDoubleDftForSmallExponents) {
  for (int n = 3; n <= 10; ++n) {
    const Values x = fft_test::randomValues(std::size_t{1} << n, 70 + n);
    Values z(2 * x.size(), 0.0);
    for (std::size_t j = 0; j < x.size(); ++j) {
      z[2 * j] = x[j];
    }
    const Values full = fft_test::longDoubleDft(z, -1);
    Values packed(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(x.size()));
    packed[1] = full[x.size()];
    EXPECT_TRUE(fft_test::closeToLargest(realTransformed(fft::realFft, x, n), packed, 1e-13))
        << "exponent " << n;
  }
}

// One input whose packed spectrum has exactly one nonzero slot.
struct PackingCase {
  const char* what;
  double (*input)(std::size_t j, std::size_t points);
  std::size_t slot; // the only nonzero slot of the packed output (value = expected)
  double (*expected)(std::size_t points);
};

// With N samples, a constant 2.5 gives X_0 = 2.5N in slot 0, and +1, -1 alternation gives X_{N/2}
// = N in slot 1. cos(2 pi 3j/N) gives Re X_3 = N/2 in slot 6. sin gives Im X_3 = -N/2 in slot 7,
// the minus sign coming from the exp(-2 pi i jk/N) convention.
const PackingCase kPackingCases[] = {
    {"constant", [](std::size_t, std::size_t) { return 2.5; }, 0,
     [](std::size_t points) { return 2.5 * static_cast<double>(points); }},
    {"alternating", [](std::size_t j, std::size_t) { return (j % 2 == 0) ? 1.0 : -1.0; }, 1,
     [](std::size_t points) { return static_cast<double>(points); }},
    {"cosine of bin 3",
     [](std::size_t j, std::size_t points) { return std::cos(2 * kPi * 3.0 * j / points); }, 6,
     [](std::size_t points) { return points / 2.0; }},
    {"sine of bin 3", [](std::size_t j, std::size_t points) { return std::sin(2 * kPi * 3.0 * j / points); },
     7, [](std::size_t points) { return -(points / 2.0); }},
};

TEST_P(RealFft, PacksDcNyquistAndBinsWithNegativeExponentSign) {
  for (const PackingCase& c : kPackingCases) {
    for (int n : {6, 10}) {
      const Values x = signal(n, c.input);
      Values expected(x.size(), 0.0);
      expected[c.slot] = c.expected(x.size());
      EXPECT_TRUE(fft_test::closeToLargest(realTransformed(fft::realFft, x, n), expected, 1e-13))
          << c.what << ", exponent " << n;
    }
  }
}

// A unit impulse gives X_k = 1 for every k. Every even slot, including X_0 in slot 0, is 1, slot 1
// carries X_{N/2} = 1, and the imaginary parts stay 0.
TEST_P(RealFft, ImpulseGivesFlatSpectrum) {
  for (int n : {3, 4, 8, 11}) {
    const Values x = signal(n, [](std::size_t j, std::size_t) { return j == 0 ? 1.0 : 0.0; });
    Values expected(x.size(), 0.0);
    for (std::size_t k = 0; k < x.size(); k += 2) {
      expected[k] = 1.0;
    }
    expected[1] = 1.0;
    EXPECT_TRUE(fft_test::closeToLargest(realTransformed(fft::realFft, x, n), expected, 1e-15))
        << "exponent " << n;
  }
}

// Neither direction normalises, and the inverse returns 2^(n-1) = N/2 times the input, for example
// 4 for n = 3.
TEST_P(RealFft, InverseOfForwardReturnsHalfNTimesInput) {
  for (int n = 3; n <= 18; ++n) {
    const Values x = fft_test::randomValues(std::size_t{1} << n, 80 + n);
    Values expected(x);
    for (double& v : expected) {
      v *= std::ldexp(1.0, n - 1);
    }
    const Values back = realTransformed(fft::inverseRealFft, realTransformed(fft::realFft, x, n), n);
    EXPECT_TRUE(fft_test::closeToLargest(back, expected, 1e-14)) << "exponent " << n;
  }
}

// After the twiddle table is grown to 2^12, a 2^10 transform must still match FFTW and must leave
// the larger table in place.
TEST_P(RealFft, SmallerTransformAfterLargerGivesSameSpectrum) {
  const Values x = fft_test::randomValues(1024, 5);
  const Values reference = fft_test::fftwRealPacked(x);
  fft::initFftTables();
  ASSERT_TRUE(fft::growTwiddleCosines(12));
  EXPECT_GE(fft::engineTables().twiddleSize, 4096);
  EXPECT_TRUE(fft_test::closeToLargest(realTransformed(fft::realFft, x, 10), reference, 1e-13));
  EXPECT_GE(fft::engineTables().twiddleSize, 4096);
}

// Runs in its own process under CTest, where no forward transform of exponent 17 came first.
TEST_P(InverseRealFft, WorksWithoutPrecedingForwardTransform) {
  const int n = 17;
  const Values x = fft_test::randomValues(std::size_t{1} << n, 90);
  const Values spectrum = fft_test::fftwRealPacked(x);
  Values expected(x);
  for (double& v : expected) {
    v *= std::ldexp(1.0, n - 1);
  }
  EXPECT_TRUE(fft_test::closeToLargest(realTransformed(fft::inverseRealFft, spectrum, n), expected, 1e-13));
  EXPECT_GE(fft::engineTables().twiddleSize, 1 << n);
  EXPECT_NE(fft::engineTables().bitReversalCache[n - 1], nullptr);
}

// Both directions refuse each listed exponent, below 3 or 31 and beyond, and leave the data bit
// for bit unchanged. Null data is refused even with a valid exponent.
TEST_P(RealFft, RefusesBadExponentsAndNullDataLeavingDataAlone) {
  const Values x = fft_test::randomValues(16, 2);
  for (int n : {-5, 0, 1, 2, 31, 33, 1 << 20}) {
    Values copy(x);
    EXPECT_FALSE(fft::realFft(copy.data(), n)) << "exponent " << n;
    EXPECT_FALSE(fft::inverseRealFft(copy.data(), n)) << "exponent " << n;
    EXPECT_TRUE(fft_test::sameDoubles(copy, x));
  }
  EXPECT_FALSE(fft::realFft(nullptr, 4));
  EXPECT_FALSE(fft::inverseRealFft(nullptr, 4));
}

INSTANTIATE_TEST_SUITE_P(Variants, RealFft, ::testing::ValuesIn(fft_test::availableVariants()),
                         fft_test::variantCaseName);
INSTANTIATE_TEST_SUITE_P(Variants, InverseRealFft, ::testing::ValuesIn(fft_test::availableVariants()),
                         fft_test::variantCaseName);

} // namespace
