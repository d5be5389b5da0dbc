// Real transforms of 2^n doubles through a complex transform of 2^(n-1) values and a split or merge step.
#include <cstddef>
#include <cstdio>

#include "fft/complex_pair.h"
#include "fft/fft.h"
#include "fft/tables.h"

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

// Twiddles of a real transform of `points` values, read from the shared table by stride.
struct SplitTwiddles {
  const double* cosine;
  const double* sine; // one past the last entry; entry k is *(sine - k * stride)
  std::size_t stride;
};

SplitTwiddles splitTwiddles(std::size_t points) {
  const EngineTables& tables = engineTables();
  const std::size_t size = static_cast<std::size_t>(tables.twiddleSize);
  const double* cosine = tables.twiddleCosines.get();
  return {cosine, cosine + size / 4, size / points};
}

// (a1, b0): the imaginary lane of a, then the real lane of b.
inline ComplexPair crossLanes(ComplexPair a, ComplexPair b) {
  return __builtin_shuffle(a, b, LaneIndex{1, 2});
}

// Turns Z (the N/2-point transform of z_j = x[2j] + i x[2j+1]) into the packed spectrum of x, for
// k = 1 .. N/4 - 1 with i = 2k and m = N - 2k:
//   h1r = (x[i] + x[m]) / 2, h1i = (x[i+1] - x[m+1]) / 2, h2r = (x[i+1] + x[m+1]) / 2, h2i = (x[m] - x[i]) /
//   2 x[i] = h1r + wr h2r + wi h2i,   x[i+1] = h1i + wr h2i - wi h2r, x[m] = h1r - wr h2r - wi h2i,   x[m+1]
//   = -h1i + wr h2i - wi h2r,
// h1 being the transform of the even samples, h2 that of the odd ones, (wr, -wi) = exp(-2 pi i k / N).
// Each lane below evaluates one of these formulas left to right.
FFT_TARGET_CLONES void splitSpectrum(double* x, std::size_t points) {
  const SplitTwiddles w = splitTwiddles(points);
  const ComplexPair half = splat(0.5);
  for (std::size_t k = 1; 2 * k < points / 2; ++k) {
    double* xi = x + 2 * k;
    double* xm = x + points - 2 * k;
    const ComplexPair wr = splat(w.cosine[k * w.stride]);
    const ComplexPair wi = splat(*(w.sine - k * w.stride));
    const ComplexPair a = loadPair(xi), b = loadPair(xm);
    const ComplexPair sum = (a + b) * half;  // (h1r, h2r)
    const ComplexPair dif = (a - b) * half;  // (., h1i)
    const ComplexPair back = (b - a) * half; // (h2i, .)
    const ComplexPair h1 = lanes(sum, dif);
    const ComplexPair wrH2 = wr * crossLanes(sum, back);
    const ComplexPair wiH2Swapped = wi * lanes(back, sum);
    const ComplexPair up = h1 + wrH2;
    storePair(xi, lanes(up + wiH2Swapped, up - wiH2Swapped));
    storePair(xm, lanes(h1 - wrH2, -h1 + wrH2) - wiH2Swapped);
  }
  x[points / 2 + 1] = -x[points / 2 + 1];
  const double a = x[0];
  const double b = x[1];
  x[0] = a + b;
  x[1] = a - b;
}

// Inverse of splitSpectrum up to the factor 1/2 it leaves on z, so that the final result is (N/2) x:
//   h1r, h1i, h2r as above, h2i = (x[i] - x[m]) / 2,
//   x[i] = h1r - wr h2r - wi h2i,   x[i+1] = h1i + wr h2i - wi h2r,
//   x[m] = h1r + wr h2r + wi h2i,   x[m+1] = -h1i + wr h2i - wi h2r.
FFT_TARGET_CLONES void mergeSpectrum(double* x, std::size_t points) {
  const SplitTwiddles w = splitTwiddles(points);
  const ComplexPair half = splat(0.5);
  for (std::size_t k = 1; 2 * k < points / 2; ++k) {
    double* xi = x + 2 * k;
    double* xm = x + points - 2 * k;
    const ComplexPair wr = splat(w.cosine[k * w.stride]);
    const ComplexPair wi = splat(*(w.sine - k * w.stride));
    const ComplexPair a = loadPair(xi), b = loadPair(xm);
    const ComplexPair sum = (a + b) * half; // (h1r, h2r)
    const ComplexPair dif = (a - b) * half; // (h2i, h1i)
    const ComplexPair h1 = lanes(sum, dif);
    const ComplexPair wrH2 = wr * crossLanes(sum, dif);
    const ComplexPair wiH2Swapped = wi * lanes(dif, sum);
    storePair(xi, lanes(h1 - wrH2, h1 + wrH2) - wiH2Swapped);
    const ComplexPair down = lanes(h1 + wrH2, -h1 + wrH2);
    storePair(xm, lanes(down + wiH2Swapped, down - wiH2Swapped));
  }
  x[points / 2 + 1] = -x[points / 2 + 1];
  const double a = x[0];
  const double b = x[1];
  x[0] = (a + b) * 0.5;
  x[1] = (a - b) * 0.5;
}

} // namespace

bool realFft(double* x, int n) {
  if (!acceptReal(x, n, "realFft") || !complexFft(x, n - 1)) {
    return false;
  }
  splitSpectrum(x, std::size_t{1} << n);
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
  mergeSpectrum(x, std::size_t{1} << n);
  return inverseComplexFft(x, n - 1);
}

} // namespace fft
