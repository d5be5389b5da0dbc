// Real transforms of 2^n doubles through a complex transform of 2^(n-1) values and a split or merge step.
#include <cstddef>
#include <cstdio>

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

// Turns Z (the N/2-point transform of z_j = x[2j] + i x[2j+1]) into the packed spectrum of x:
// h1 is the transform of the even samples, h2 that of the odd ones, (wr, -wi) = exp(-2 pi i k / N).
void splitSpectrum(double* x, std::size_t points) {
  const SplitTwiddles w = splitTwiddles(points);
  for (std::size_t k = 1; 2 * k < points / 2; ++k) {
    const std::size_t i = 2 * k;
    const std::size_t m = points - 2 * k;
    const double wr = w.cosine[k * w.stride];
    const double wi = *(w.sine - k * w.stride);
    const double h1r = (x[i] + x[m]) * 0.5;
    const double h1i = (x[i + 1] - x[m + 1]) * 0.5;
    const double h2r = (x[i + 1] + x[m + 1]) * 0.5;
    const double h2i = (x[m] - x[i]) * 0.5;
    x[i] = h1r + wr * h2r + wi * h2i;
    x[i + 1] = h1i + wr * h2i - wi * h2r;
    x[m] = h1r - wr * h2r - wi * h2i;
    x[m + 1] = -h1i + wr * h2i - wi * h2r;
  }
  x[points / 2 + 1] = -x[points / 2 + 1];
  const double a = x[0];
  const double b = x[1];
  x[0] = a + b;
  x[1] = a - b;
}

// Inverse of splitSpectrum up to the factor 1/2 it leaves on z, so that the final result is (N/2) x.
void mergeSpectrum(double* x, std::size_t points) {
  const SplitTwiddles w = splitTwiddles(points);
  for (std::size_t k = 1; 2 * k < points / 2; ++k) {
    const std::size_t i = 2 * k;
    const std::size_t m = points - 2 * k;
    const double wr = w.cosine[k * w.stride];
    const double wi = *(w.sine - k * w.stride);
    const double h1r = (x[i] + x[m]) * 0.5;
    const double h1i = (x[i + 1] - x[m + 1]) * 0.5;
    const double h2r = (x[i + 1] + x[m + 1]) * 0.5;
    const double h2i = (x[i] - x[m]) * 0.5;
    x[i] = h1r - wr * h2r - wi * h2i;
    x[i + 1] = h1i + wr * h2i - wi * h2r;
    x[m] = h1r + wr * h2r + wi * h2i;
    x[m + 1] = -h1i + wr * h2i - wi * h2r;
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
