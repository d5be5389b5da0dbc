// One complex double (re, im) in a two-lane vector: the arithmetic of the kernels and butterflies.
// Each lane does exactly the scalar operation of the formula it implements, so results are those of
// the scalar formulas, and sign-mirrored code stays the exact conjugate of its twin.
#pragma once

#include <cstring>

// Hot loops and kernels are built twice on x86-64, for AVX2 and for the baseline, and the loader picks
// one per machine. Both run the same IEEE operations in the same order (no contraction), so results are
// identical; AVX2 only brings wider and three-operand instructions.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define FFT_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FFT_TARGET_CLONES
#endif

#define FFT_ALWAYS_INLINE inline __attribute__((always_inline))

namespace fft {

typedef double ComplexPair __attribute__((vector_size(16)));

inline ComplexPair loadPair(const double* p) {
  ComplexPair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storePair(double* p, ComplexPair v) {
  std::memcpy(p, &v, sizeof v);
}

inline ComplexPair splat(double x) {
  return ComplexPair{x, x};
}

// (im, re)
inline ComplexPair swapped(ComplexPair a) {
  return __builtin_shufflevector(a, a, 1, 0);
}

// (real lane of re, imaginary lane of im)
inline ComplexPair lanes(ComplexPair re, ComplexPair im) {
  return __builtin_shufflevector(re, im, 0, 3);
}

inline void storeValue(double* p, ComplexPair v) {
  storePair(p, v);
}

// Two consecutive complex doubles (re0, im0, re1, im1); on machines without AVX2 the compiler splits each
// operation into two ComplexPair ones, lane for lane the same arithmetic. A 32-byte vector passes
// differently between code built with and without AVX, and the two builds of a hot loop call the same
// helpers: so these are forced inline, and everything else takes ComplexQuad by reference.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double ComplexQuad __attribute__((vector_size(32)));

FFT_ALWAYS_INLINE ComplexQuad loadQuad(const double* p) {
  ComplexQuad v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

FFT_ALWAYS_INLINE void storeValue(double* p, const ComplexQuad& v) {
  std::memcpy(p, &v, sizeof v);
}

// (im0, re0, im1, re1)
FFT_ALWAYS_INLINE ComplexQuad swapped(const ComplexQuad& a) {
  return __builtin_shufflevector(a, a, 1, 0, 3, 2);
}

// Real lanes of re, imaginary lanes of im.
FFT_ALWAYS_INLINE ComplexQuad lanes(const ComplexQuad& re, const ComplexQuad& im) {
  return __builtin_shufflevector(re, im, 0, 5, 2, 7);
}
#pragma GCC diagnostic pop

} // namespace fft
