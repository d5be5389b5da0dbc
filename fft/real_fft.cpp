// Real transforms of 2^n doubles through a complex transform of 2^(n-1) values and a split or merge step.
#include <cstddef>
#include <cstdio>

#include "fft/complex_pair.h"
#include "fft/fft.h"
#include "fft/tables.h"
#include "fft/twiddles.h"
#include "fft/variant.h"

// ComplexQuad passes by value only into forced-inline helpers (see complex_pair.h), so the note that
// 32-byte vectors pass differently without AVX is moot; GCC reports it at the end of the unit.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace fft {
namespace {

bool acceptReal(const double* x, int n, const char* operation) {
  if (x == nullptr) {
    std::fprintf(stderr, "fft: %s refused: no data\n", operation);
    return false;
  }
  if (n < kMinRealExponent || n > kMaxExponent) {
    std::fprintf(stderr, "fft: %s refused: exponent %d outside %d..%d\n", operation, n, kMinRealExponent,
                 kMaxExponent);
    return false;
  }
  initFftTables();
  if (!growTwiddleCosines(n)) {
    std::fprintf(stderr, "fft: %s: twiddle table for exponent %d could not be allocated\n", operation, n);
    return false;
  }
  return true;
}

// (a1, b0): the imaginary lane of a, then the real lane of b; per complex value for ComplexQuad.
inline ComplexPair crossLanes(ComplexPair a, ComplexPair b) {
  return __builtin_shufflevector(a, b, 1, 2);
}

FFT_ALWAYS_INLINE ComplexQuad crossLanes(const ComplexQuad& a, const ComplexQuad& b) {
  return __builtin_shufflevector(a, b, 1, 4, 3, 6);
}

// The slots m = N - 2k run downwards: a four-lane load at the slot of k + 1 holds k + 1, then k.
FFT_ALWAYS_INLINE ComplexQuad reversedPairs(const ComplexQuad& v) {
  return __builtin_shufflevector(v, v, 2, 3, 0, 1);
}

// One step of the split for the values a (slot i = 2k) and b (slot m = N - 2k), in the formulas
//   h1r = (x[i] + x[m]) / 2,    h1i = (x[i+1] - x[m+1]) / 2,
//   h2r = (x[i+1] + x[m+1]) / 2, h2i = (x[m] - x[i]) / 2,
//   x[i] = h1r + wr h2r + wi h2i,  x[i+1] = h1i + wr h2i - wi h2r,
//   x[m] = h1r - wr h2r - wi h2i,  x[m+1] = -h1i + wr h2i - wi h2r,
// h1 being the transform of the even samples, h2 that of the odd ones, (wr, -wi) = exp(-2 pi i k / N).
// Each lane evaluates one formula left to right; ws = (wi, -wi) (see fft/twiddles.h).
template <class V> inline void splitStep(const V& wr, const V& ws, V& a, V& b) {
  const V half = V{} + 0.5;
  const V sum = (a + b) * half;  // (h1r, h2r)
  const V dif = (a - b) * half;  // (., h1i)
  const V back = (b - a) * half; // (h2i, .)
  const V h1 = lanes(sum, dif);
  const V wrH2 = wr * crossLanes(sum, back);
  const V wsH2 = ws * lanes(back, sum); // (wi h2i, -wi h2r)
  a = (h1 + wrH2) + wsH2;
  b = addSub(lanes(h1 - wrH2, -h1 + wrH2), wsH2);
}

// One step of the merge, the inverse of splitStep up to the factor 1/2 it leaves on z:
//   h1r, h1i, h2r as in the split, h2i = (x[i] - x[m]) / 2,
//   x[i] = h1r - wr h2r - wi h2i,  x[i+1] = h1i + wr h2i - wi h2r,
//   x[m] = h1r + wr h2r + wi h2i,  x[m+1] = -h1i + wr h2i - wi h2r.
template <class V> inline void mergeStep(const V& wr, const V& ws, V& a, V& b) {
  const V half = V{} + 0.5;
  const V sum = (a + b) * half; // (h1r, h2r)
  const V dif = (a - b) * half; // (h2i, h1i)
  const V h1 = lanes(sum, dif);
  const V wrH2 = wr * crossLanes(sum, dif);
  const V wsH2 = ws * lanes(dif, sum); // (wi h2i, -wi h2r)
  a = addSub(addSub(h1, wrH2), wsH2);
  b = lanes(h1 + wrH2, -h1 + wrH2) + wsH2;
}

// Runs STEP for k = 1 .. N/4 - 1 on the slots i = 2k and m = N - 2k: one k at a time, or, Wide, k = 1
// alone and then two k at a time.
template <bool Wide, class Twiddles, class PairStep, class QuadStep>
FFT_ALWAYS_INLINE void sweepHalves(double* x, std::size_t points, const Twiddles& twiddles, PairStep pairStep,
                                   QuadStep quadStep) {
  const std::size_t quarter = points / 4;
  const std::size_t singleEnd = Wide ? 2 : quarter; // quarter >= 2, as N >= 8
  for (std::size_t k = 1; k < singleEnd; ++k) {
    double* xi = x + 2 * k;
    double* xm = x + points - 2 * k;
    ComplexPair a = loadPair(xi), b = loadPair(xm);
    pairStep(twiddles.cosines(k), twiddles.signedSines(k), a, b);
    storePair(xi, a);
    storePair(xm, b);
  }
  for (std::size_t k = singleEnd; k < quarter; k += 2) {
    double* xi = x + 2 * k;
    double* xm = x + points - 2 * k - 2;
    ComplexQuad a = loadQuad(xi), b = reversedPairs(loadQuad(xm));
    ComplexQuad wr, ws;
    twiddles.twoTwiddles(k, wr, ws);
    quadStep(wr, ws, a, b);
    storeValue(xi, a);
    storeValue(xm, reversedPairs(b));
  }
}

// The sweep with the twiddles of length N: the regrouped ones where they exist, else by stride.
template <bool Wide, class PairStep, class QuadStep>
FFT_ALWAYS_INLINE void sweepHalves(double* x, std::size_t points, PairStep pairStep, QuadStep quadStep) {
  const EngineTables& tables = engineTables();
  const int n = __builtin_ctzll(points);
  if (n <= tables.levelTwiddleTop) {
    sweepHalves<Wide>(x, points, LevelTwiddles{levelTwiddles(tables, n)}, pairStep, quadStep);
  } else {
    sweepHalves<Wide>(x, points, stridedTwiddles(tables, points), pairStep, quadStep);
  }
}

// Turns Z (the N/2-point transform of z_j = x[2j] + i x[2j+1]) into the packed spectrum of x.
template <bool Wide> FFT_ALWAYS_INLINE void splitSpectrum(double* x, std::size_t points) {
  sweepHalves<Wide>(x, points, splitStep<ComplexPair>, splitStep<ComplexQuad>);
  x[points / 2 + 1] = -x[points / 2 + 1];
  const double a = x[0];
  const double b = x[1];
  x[0] = a + b;
  x[1] = a - b;
}

// Inverse of splitSpectrum up to a factor 1/2 on z, so that the final result is (N/2) x.
template <bool Wide> FFT_ALWAYS_INLINE void mergeSpectrum(double* x, std::size_t points) {
  sweepHalves<Wide>(x, points, mergeStep<ComplexPair>, mergeStep<ComplexQuad>);
  x[points / 2 + 1] = -x[points / 2 + 1];
  const double a = x[0];
  const double b = x[1];
  x[0] = (a + b) * 0.5;
  x[1] = (a - b) * 0.5;
}

// Both steps of one variant (see FFT_AVX2).
struct SpectrumSteps {
  void (*split)(double* x, std::size_t points);
  void (*merge)(double* x, std::size_t points);
};

void splitSpectrumBaseline(double* x, std::size_t points) {
  splitSpectrum<false>(x, points);
}

void mergeSpectrumBaseline(double* x, std::size_t points) {
  mergeSpectrum<false>(x, points);
}

#if FFT_AVX2_VARIANT
FFT_AVX2 void splitSpectrumAvx2(double* x, std::size_t points) {
  splitSpectrum<true>(x, points);
}

FFT_AVX2 void mergeSpectrumAvx2(double* x, std::size_t points) {
  mergeSpectrum<true>(x, points);
}
#endif

const SpectrumSteps& spectrumSteps() {
  static constexpr SpectrumSteps baseline{splitSpectrumBaseline, mergeSpectrumBaseline};
#if FFT_AVX2_VARIANT
  static constexpr SpectrumSteps avx2{splitSpectrumAvx2, mergeSpectrumAvx2};
  if (activeVariant() == Variant::Avx2) {
    return avx2;
  }
#endif
  return baseline;
}

} // namespace

bool realFft(double* x, int n) {
  if (!acceptReal(x, n, "realFft") || !complexFft(x, n - 1)) {
    return false;
  }
  spectrumSteps().split(x, std::size_t{1} << n);
  return true;
}

bool inverseRealFft(double* x, int n) {
  if (!acceptReal(x, n, "inverseRealFft")) {
    return false;
  }
  // The complex transform's tables are prepared before x changes, so a refusal leaves x as it was.
  if (n - 1 >= kMinDriverExponent && !prepareTransformTables(n - 1)) {
    std::fprintf(stderr, "fft: inverseRealFft: tables for exponent %d could not be allocated\n", n - 1);
    return false;
  }
  spectrumSteps().merge(x, std::size_t{1} << n);
  return inverseComplexFft(x, n - 1);
}

} // namespace fft
