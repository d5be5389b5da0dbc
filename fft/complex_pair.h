// One complex double (re, im) in a two-lane vector: the arithmetic of the kernels and butterflies.
// Each lane does exactly the scalar operation of the formula it implements, so results are those of
// the scalar formulas, and sign-mirrored code stays the exact conjugate of its twin.
#pragma once

#include <cstring>

namespace fft {

typedef double ComplexPair __attribute__((vector_size(16)));
typedef long long LaneIndex __attribute__((vector_size(16)));

inline ComplexPair loadPair(const double* p) {
  ComplexPair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storePair(double* p, ComplexPair v) { std::memcpy(p, &v, sizeof v); }

inline ComplexPair splat(double x) { return ComplexPair{x, x}; }

// (im, re)
inline ComplexPair swapped(ComplexPair a) { return __builtin_shuffle(a, LaneIndex{1, 0}); }

// (real lane of re, imaginary lane of im)
inline ComplexPair lanes(ComplexPair re, ComplexPair im) { return __builtin_shuffle(re, im, LaneIndex{0, 3}); }

} // namespace fft
