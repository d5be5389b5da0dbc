// Twiddle factors of one level (or of one real transform's split) as the vector loops take them: for
// value k, wr = (c, c) and ws = (s, -s) with c = cos(2 pi k / L), s = sin(2 pi k / L), so that w^-+k z is
// wr z +- ws swapped(z) lane by lane: (c zr + s zi, c zi - s zr) and (c zr - s zi, c zi + s zr). IEEE
// arithmetic defines x - y as x + (-y) and (-x) y as -(x y), so these are the doubles of the scalar
// formulas.
#pragma once

#include <cstddef>

#include "fft/complex_pair.h"
#include "fft/tables.h"

// ComplexQuad passes by value only into forced-inline helpers (see complex_pair.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace fft {

// From the regrouped table of a level (see levelTwiddles).
struct LevelTwiddles {
  const double* level;
  FFT_ALWAYS_INLINE ComplexPair cosines(std::size_t k) const { return loadPair(level + 4 * k - 2 * (k % 2)); }
  FFT_ALWAYS_INLINE ComplexPair signedSines(std::size_t k) const {
    return loadPair(level + 4 * k - 2 * (k % 2) + 4);
  }
  // Values k and k + 1, k even.
  FFT_ALWAYS_INLINE void twoTwiddles(std::size_t k, ComplexQuad& wr, ComplexQuad& ws) const {
    wr = loadQuad(level + 4 * k);
    ws = loadQuad(level + 4 * k + 4);
  }
};

// From the shared cosine table by stride, for levels longer than the regrouped ones.
struct StridedTwiddles {
  const double* table;
  const double* sineEnd; // one past the last entry; sin(2 pi k / L) is *(sineEnd - k * stride)
  std::size_t stride;
  FFT_ALWAYS_INLINE ComplexPair cosines(std::size_t k) const { return splat(table[k * stride]); }
  FFT_ALWAYS_INLINE ComplexPair signedSines(std::size_t k) const {
    const double s = *(sineEnd - k * stride);
    return ComplexPair{s, -s};
  }
  FFT_ALWAYS_INLINE void twoTwiddles(std::size_t k, ComplexQuad& wr, ComplexQuad& ws) const {
    const double c0 = table[k * stride], c1 = table[(k + 1) * stride];
    const double s0 = *(sineEnd - k * stride), s1 = *(sineEnd - (k + 1) * stride);
    wr = ComplexQuad{c0, c0, c1, c1};
    ws = ComplexQuad{s0, -s0, s1, -s1};
  }
};

// The twiddles of length L = 2^l, 3 <= l <= twiddleSize's exponent, with twiddleSize the table's length.
inline StridedTwiddles stridedTwiddles(const EngineTables& tables, std::size_t length) {
  const double* cosines = tables.twiddleCosines.get();
  const std::size_t size = static_cast<std::size_t>(tables.twiddleSize);
  return {cosines, cosines + size / 4, size / length};
}

} // namespace fft

#pragma GCC diagnostic pop
