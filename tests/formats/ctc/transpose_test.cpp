// Every transpose kernel against the element-by-element definition, on ragged sizes and padded
// strides; random bytes include NaNs with payloads, which must pass as bits.
#include "formats/ctc/transpose.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace ctc;

struct Size {
  uint64_t nr, nc;
};

// Below, at and around the 4 x 4 and 8 x 8 blocks and the 64 x 64 tiles.
constexpr Size kSizes[] = {{1, 1},  {3, 5},   {4, 4},    {8, 8},    {17, 9},
                           {9, 31}, {64, 64}, {65, 130}, {200, 19}, {7, 300}};

struct KernelCase {
  uint32_t width;
  TransposeKernel kernel;
  const char* name;
};

constexpr KernelCase kKernels[] = {
    {1, TransposeKernel::Scalar, "1-byte scalar"}, {2, TransposeKernel::Scalar, "2-byte scalar"},
    {4, TransposeKernel::Scalar, "4-byte scalar"}, {8, TransposeKernel::Scalar, "8-byte scalar"},
    {4, TransposeKernel::Blocks4, "4-byte 4 x 4"}, {4, TransposeKernel::Blocks8, "4-byte 8 x 8"},
};

TEST(Transpose, EveryKernelMatchesTheDefinitionAndLeavesPaddingAlone) {
  std::mt19937 rng(17);
  int ran = 0;
  for (const KernelCase& k : kKernels) {
    Transpose t = transposeWith(k.width, k.kernel);
    if (!t) {
      std::cout << k.name << ": not on this processor\n";
      continue;
    }
    ++ran;
    const std::size_t w = k.width;
    for (const Size& s : kSizes) {
      // Padded strides, so that a kernel writing past a row's end shows.
      const std::size_t aStride = (s.nc + 3) * w, bStride = (s.nr + 5) * w;
      std::vector<unsigned char> a(s.nr * aStride), b(s.nc * bStride, 0xA5);
      for (unsigned char& x : a)
        x = static_cast<unsigned char>(rng());
      std::vector<unsigned char> expected = b;
      for (uint64_t r = 0; r < s.nr; ++r) {
        for (uint64_t c = 0; c < s.nc; ++c)
          std::memcpy(&expected[c * bStride + r * w], &a[r * aStride + c * w], w);
      }
      t(a.data(), aStride, s.nr, s.nc, b.data(), bStride);
      EXPECT_EQ(b, expected) << k.name << " " << s.nr << " x " << s.nc;
    }
  }
  EXPECT_GE(ran, 4);
}

TEST(Transpose, FastestChoiceExistsForEveryStoredWidthOnly) {
  for (uint32_t width : {1u, 2u, 4u, 8u})
    EXPECT_NE(transposeFor(width), nullptr) << width;
  for (uint32_t width : {0u, 3u, 16u})
    EXPECT_EQ(transposeFor(width), nullptr) << width;
  EXPECT_EQ(transposeWith(2, TransposeKernel::Blocks8), nullptr);
}

} // namespace
