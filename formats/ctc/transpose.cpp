// Transposes of fixed-width elements between file rows and channel-major samples.
#include "formats/ctc/transpose.h"

#include <algorithm>
#include <cstring>

#ifdef __x86_64__
#include <immintrin.h>
#elif defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace ctc {

namespace {

// Tile by tile, so that both sides stay in the first-level cache; 4-byte elements (the usual
// float samples) move in register blocks, 8 x 8 where the processor has AVX, else 4 x 4.
constexpr uint64_t kTile = 64;

// Copies the sub-rectangle rows r0..r1, columns c0..c1 one W-byte element at a time with memcpy,
// so any width works. Columns are the outer loop, so each pass writes one row of b in order. It
// serves as the whole kernel for scalarFor and for the ragged edges in transposeTile.
template <std::size_t W>
void transposeScalar(const unsigned char* a, std::size_t aStride, uint64_t r0, uint64_t r1, uint64_t c0,
                     uint64_t c1, unsigned char* b, std::size_t bStride) {
  for (uint64_t c = c0; c < c1; ++c) {
    for (uint64_t r = r0; r < r1; ++r)
      std::memcpy(b + c * bStride + r * W, a + r * aStride + c * W, W);
  }
}

using BlockKernel = void (*)(const unsigned char*, std::size_t, uint64_t, uint64_t, uint64_t, uint64_t,
                             unsigned char*, std::size_t);

#ifdef __SSE2__
// Needs r1 - r0 and c1 - c0 to be multiples of 4, which transposeTile ensures; a partial block
// would read and write past the range. Each step loads rows r..r+3 (four elements from column c)
// unaligned, transposes them in registers, and stores them as rows c..c+3 of b at column r.
void transposeBlocks4(const unsigned char* a, std::size_t aStride, uint64_t r0, uint64_t r1, uint64_t c0,
                      uint64_t c1, unsigned char* b, std::size_t bStride) {
  for (uint64_t r = r0; r < r1; r += 4) {
    for (uint64_t c = c0; c < c1; c += 4) {
      const unsigned char* in = a + r * aStride + c * 4;
      __m128 x0 = _mm_loadu_ps(reinterpret_cast<const float*>(in));
      __m128 x1 = _mm_loadu_ps(reinterpret_cast<const float*>(in + aStride));
      __m128 x2 = _mm_loadu_ps(reinterpret_cast<const float*>(in + 2 * aStride));
      __m128 x3 = _mm_loadu_ps(reinterpret_cast<const float*>(in + 3 * aStride));
      _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
      unsigned char* out = b + c * bStride + r * 4;
      _mm_storeu_ps(reinterpret_cast<float*>(out), x0);
      _mm_storeu_ps(reinterpret_cast<float*>(out + bStride), x1);
      _mm_storeu_ps(reinterpret_cast<float*>(out + 2 * bStride), x2);
      _mm_storeu_ps(reinterpret_cast<float*>(out + 3 * bStride), x3);
    }
  }
}
#endif

#ifdef __x86_64__
// Same contract as transposeBlocks4 with multiples of 8. The target attribute lets this compile
// without AVX enabled for the whole build, so it must run only where haveAvx() holds, as
// transposeWith checks. unpacklo/hi interleave pairs of rows within each 128-bit lane. Shuffle
// 0x44 takes elements 0,1 and 0xEE takes elements 2,3 of both inputs, finishing a 4 x 4 transpose
// per lane. permute2f128 then joins the low lanes (0x20) into output rows 0..3 and the high lanes
// (0x31) into rows 4..7.
__attribute__((target("avx"))) void transposeBlocks8(const unsigned char* a, std::size_t aStride, uint64_t r0,
                                                     uint64_t r1, uint64_t c0, uint64_t c1, unsigned char* b,
                                                     std::size_t bStride) {
  for (uint64_t r = r0; r < r1; r += 8) {
    for (uint64_t c = c0; c < c1; c += 8) {
      const unsigned char* in = a + r * aStride + c * 4;
      __m256 x[8];
      for (int i = 0; i < 8; ++i)
        x[i] = _mm256_loadu_ps(reinterpret_cast<const float*>(in + i * aStride));
      __m256 t[8], u[8];
      for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_ps(x[2 * i], x[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_ps(x[2 * i], x[2 * i + 1]);
      }
      for (int i = 0; i < 2; ++i) {
        u[4 * i] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
        u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
        u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
        u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
      }
      unsigned char* out = b + c * bStride + r * 4;
      for (int i = 0; i < 4; ++i) {
        _mm256_storeu_ps(reinterpret_cast<float*>(out + i * bStride),
                         _mm256_permute2f128_ps(u[i], u[i + 4], 0x20));
        _mm256_storeu_ps(reinterpret_cast<float*>(out + (i + 4) * bStride),
                         _mm256_permute2f128_ps(u[i], u[i + 4], 0x31));
      }
    }
  }
}
#endif

// Whole blocks in registers, then the ragged edges element by element.
template <std::size_t W, uint64_t B, BlockKernel kernel>
void transposeTile(const unsigned char* a, std::size_t aStride, uint64_t r0, uint64_t r1, uint64_t c0,
                   uint64_t c1, unsigned char* b, std::size_t bStride) {
  // rb and cb end the part that splits into whole B x B blocks. For example, r0 = 0, r1 = 61, B =
  // 8 gives rb = 56. The kernel takes [r0, rb) x [c0, cb). The first scalar call takes every row
  // of columns cb..c1, and the second takes rows rb..r1 of columns c0..cb, so each element is
  // moved exactly once.
  const uint64_t rb = r0 + (r1 - r0) / B * B;
  const uint64_t cb = c0 + (c1 - c0) / B * B;
  kernel(a, aStride, r0, rb, c0, cb, b, bStride);
  transposeScalar<W>(a, aStride, r0, r1, cb, c1, b, bStride);
  transposeScalar<W>(a, aStride, rb, r1, c0, cb, b, bStride);
}

template <std::size_t W, BlockKernel tile>
void transpose(const unsigned char* a, std::size_t aStride, uint64_t nr, uint64_t nc, unsigned char* b,
               std::size_t bStride) {
  // Splits the matrix into 64 x 64 tiles, clipping the last ones. For example, nr = 100 gives row
  // tiles 0..64 and 64..100. With nr or nc of 0 nothing is moved.
  for (uint64_t r0 = 0; r0 < nr; r0 += kTile) {
    for (uint64_t c0 = 0; c0 < nc; c0 += kTile)
      tile(a, aStride, r0, std::min(nr, r0 + kTile), c0, std::min(nc, c0 + kTile), b, bStride);
  }
}

// The plain kernel under the same tiling as the register kernels.
template <std::size_t W> Transpose scalarFor() {
  return transpose<W, transposeScalar<W>>;
}

// A run-time check, so one x86-64 build can pick the AVX kernel only on processors that have it.
bool haveAvx() {
#ifdef __x86_64__
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

} // namespace

// Only 4-byte elements have register kernels. Blocks4 depends on SSE2 at build time, and Blocks8
// depends on an x86-64 build and AVX at run time. Scalar covers widths 1, 2, 4 and 8.
Transpose transposeWith(uint32_t width, TransposeKernel kernel) {
  if (kernel != TransposeKernel::Scalar) {
    if (width != 4)
      return nullptr;
#ifdef __SSE2__
    if (kernel == TransposeKernel::Blocks4)
      return transpose<4, transposeTile<4, 4, transposeBlocks4>>;
#endif
#ifdef __x86_64__
    if (kernel == TransposeKernel::Blocks8 && haveAvx())
      return transpose<4, transposeTile<4, 8, transposeBlocks8>>;
#endif
    return nullptr;
  }
  switch (width) {
  case 1:
    return scalarFor<1>();
  case 2:
    return scalarFor<2>();
  case 4:
    return scalarFor<4>();
  case 8:
    return scalarFor<8>();
  default:
    return nullptr;
  }
}

// Tries the kernels from fastest to plainest. A width of 4 gets 8 x 8 blocks on an AVX processor
// and 4 x 4 blocks elsewhere with SSE2. Other widths fall through to Scalar, because the block
// kernels return null for them.
Transpose transposeFor(uint32_t width) {
  for (TransposeKernel k : {TransposeKernel::Blocks8, TransposeKernel::Blocks4, TransposeKernel::Scalar}) {
    if (Transpose t = transposeWith(width, k))
      return t;
  }
  // Reached only for widths that Scalar lacks too, such as 3.
  return nullptr;
}

} // namespace ctc
