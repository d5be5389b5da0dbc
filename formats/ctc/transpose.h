// Transposes of fixed-width elements between file rows and channel-major samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ctc {

// b(c, r) = a(r, c) for r < nr, c < nc: rows of a lie aStride bytes apart, rows of b bStride.
// Elements move as bits, so NaN payloads and integers pass unchanged.
using Transpose = void (*)(const unsigned char* a, std::size_t aStride, uint64_t nr, uint64_t nc,
                           unsigned char* b, std::size_t bStride);

enum class TransposeKernel {
  Scalar,
  Blocks4, // 4 x 4 blocks of 4-byte elements in SSE registers
  Blocks8, // 8 x 8 blocks of 4-byte elements in AVX registers
};

// The fastest transpose of elements of `width` bytes on this processor; null for widths other
// than 1, 2, 4 and 8.
Transpose transposeFor(uint32_t width);
// A given kernel; null when the width, this build or this processor does not have it.
Transpose transposeWith(uint32_t width, TransposeKernel kernel);

} // namespace ctc
