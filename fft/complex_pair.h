// One complex double (re, im) in a two-lane vector: the arithmetic of the kernels and butterflies.
// Each lane does exactly the scalar operation of the formula it implements, so results are those of
// the scalar formulas, and sign-mirrored code stays the exact conjugate of its twin. Where a formula
// adds in one lane and subtracts in the other, it is written as addSub, on a negated operand if need
// be: IEEE arithmetic defines x - y as x + (-y), and (-x) y as -(x y), so the doubles do not change.
#pragma once

#include <cstring>

// Hot loops and kernels are built twice on x86-64, for AVX2 (functions marked FFT_AVX2) and for the
// baseline, and fft/variant.h picks one per process. Both run the same IEEE operations in the same order
// (no contraction), so results are identical; AVX2 brings wider and three-operand instructions.
#if defined(__x86_64__) && defined(__GNUC__)
#define FFT_AVX2_VARIANT 1
#define FFT_AVX2 __attribute__((target("avx2")))
#else
#define FFT_AVX2_VARIANT 0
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

// (re a - re b, im a + im b): one instruction with AVX.
inline ComplexPair addSub(ComplexPair a, ComplexPair b) {
  return lanes(a - b, a + b);
}

// -x, by flipping the sign bits: the compiler would fold a plain negation into addSub's subtraction and
// addition and lose the single instruction.
typedef long long PairBits __attribute__((vector_size(16)));

inline ComplexPair negated(ComplexPair x) {
  constexpr long long sign = static_cast<long long>(0x8000000000000000ull);
  return reinterpret_cast<ComplexPair>(reinterpret_cast<PairBits>(x) ^ PairBits{sign, sign});
}

// Two complex doubles (re0, im0, re1, im1): two consecutive values, or one value of each of two blocks.
// Only the AVX2 variant works on them: without AVX the compiler lowers four-lane shuffles through memory,
// so the baseline variant takes one value at a time. A 32-byte vector passes differently between code
// built with and without AVX, and both variants call the same helpers: so these are forced inline, and
// everything else takes ComplexQuad by reference.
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

FFT_ALWAYS_INLINE ComplexQuad addSub(const ComplexQuad& a, const ComplexQuad& b) {
  return lanes(a - b, a + b);
}

typedef long long QuadBits __attribute__((vector_size(32)));

FFT_ALWAYS_INLINE ComplexQuad negated(const ComplexQuad& x) {
  constexpr long long sign = static_cast<long long>(0x8000000000000000ull);
  return reinterpret_cast<ComplexQuad>(reinterpret_cast<QuadBits>(x) ^ QuadBits{sign, sign, sign, sign});
}

// One complex double of each of two blocks: a's in the first half, b's in the second.
FFT_ALWAYS_INLINE ComplexQuad loadTwo(const double* a, const double* b) {
  return __builtin_shufflevector(loadPair(a), loadPair(b), 0, 1, 2, 3);
}

FFT_ALWAYS_INLINE void storeTwo(double* a, double* b, const ComplexQuad& v) {
  storePair(a, __builtin_shufflevector(v, v, 0, 1));
  storePair(b, __builtin_shufflevector(v, v, 2, 3));
}

FFT_ALWAYS_INLINE ComplexQuad splatQuad(double x) {
  return ComplexQuad{x, x, x, x};
}
#pragma GCC diagnostic pop

} // namespace fft
