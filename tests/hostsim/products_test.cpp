// The host's matrix products against a plain triple loop, for every transpose combination.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "tests/support/compare.h"
#include "tests/support/plugin_fixture.h"

namespace {

// Deterministic values in [-1, 1).
template <typename T> std::vector<T> values(std::size_t count, std::uint32_t seed) {
  std::vector<T> out(count);
  for (T& value : out) {
    // A linear congruential step, modulo 2^32 through unsigned wrap-around, so the same seed
    // always yields the same vector.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits are scaled into [0, 1) and then mapped to [-1, 1); for example, seed >> 8 ==
    // 1 << 23 gives 0.5 * 2 - 1 = 0.
    value = static_cast<T>(static_cast<double>(seed >> 8) / double(1u << 24) * 2.0 - 1.0);
  }
  return out;
}

// Element (i, j) of op(X) where X is stored row-major with `columns` columns.
template <typename T> T at(const std::vector<T>& x, int columns, int i, int j, bool transpose) {
  // With transpose, X is stored as op(X) transposed, so (i, j) is read at row j, column i.
  // Example: op(X) of 3 x 5 is stored 5 x 3 with columns 3, so (0, 4) is read at index 4 * 3 + 0 =
  // 12.
  return transpose ? x[static_cast<std::size_t>(j * columns + i)]
                   : x[static_cast<std::size_t>(i * columns + j)];
}

template <typename T>
void expectNear(const std::vector<T>& actual, const std::vector<double>& expected, double tolerance,
                const std::string& label) {
  // The tolerance is absolute per element, and the label names the flag combination that failed.
  EXPECT_ALL_CLOSE(actual, expected, testsupport::absolute(tolerance)) << label;
}

class Products : public testsupport::HostTest {
protected:
  void SetUp() override {
    HostTest::SetUp();
    // Binding must succeed before any product is called through frame::hostMatrixApi; a failing
    // assert in SetUp skips the test body.
    ASSERT_TRUE(frame::bindMatrixFunctions(frame::kSylvaneThenZl));
  }

  template <typename T, typename Product> void checkMatrixMatrix(Product product, double tolerance) {
    const int m = 3, n = 4, k = 5;
    // Bit 0 of flags transposes A and bit 1 transposes B, so 0..3 covers all four combinations.
    // The seeds vary with flags, so each combination gets its own data.
    for (int flags = 0; flags < 4; ++flags) {
      const bool transA = (flags & 1) != 0;
      const bool transB = (flags & 2) != 0;
      // op(A) is m x k (3 x 5) either way. Transposed, A is stored k x m, which is why at() is
      // given m columns for transA and k otherwise.
      const std::vector<T> a = values<T>(static_cast<std::size_t>(m * k), 7u + flags);
      const std::vector<T> b = values<T>(static_cast<std::size_t>(k * n), 11u + flags);
      // C starts at 99 rather than zero, so a product that accumulates into C instead of
      // overwriting it fails.
      std::vector<T> c(static_cast<std::size_t>(m * n), T(99));
      product(a.data(), b.data(), c.data(), m, n, k, transA, transB);
      // The reference sums in double whatever T is, so float results are judged against a more
      // precise value.
      std::vector<double> expected(c.size(), 0.0);
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
          for (int p = 0; p < k; ++p) {
            expected[static_cast<std::size_t>(i * n + j)] +=
                double(at(a, transA ? m : k, i, p, transA)) * double(at(b, transB ? k : n, p, j, transB));
          }
        }
      }
      std::ostringstream label;
      label << "transA=" << transA << " transB=" << transB;
      expectNear(c, expected, tolerance, label.str());
    }
  }

  template <typename T, typename Product> void checkMatrixVector(Product product, double tolerance) {
    const int m = 4, n = 3;
    for (const bool transA : {false, true}) {
      const std::vector<T> a = values<T>(static_cast<std::size_t>(m * n), 5u);
      // With transA the product is A^T x, taking m = 4 inputs and giving n = 3 outputs; otherwise
      // it takes 3 inputs and gives 4 outputs.
      const std::vector<T> x = values<T>(static_cast<std::size_t>(transA ? m : n), 9u);
      std::vector<T> y(static_cast<std::size_t>(transA ? n : m), T(99));
      product(a.data(), x.data(), y.data(), m, n, transA);
      std::vector<double> expected(y.size(), 0.0);
      for (int i = 0; i < (transA ? n : m); ++i) {
        for (int p = 0; p < (transA ? m : n); ++p) {
          // A is stored m x n in both cases, so at() always gets n columns and swaps the indices
          // only when transposing.
          expected[static_cast<std::size_t>(i)] +=
              double(at(a, n, i, p, transA)) * double(x[static_cast<std::size_t>(p)]);
        }
      }
      expectNear(y, expected, tolerance, transA ? "transA=1" : "transA=0");
    }
  }
};

TEST_F(Products, DoubleMatrixProductMatchesLoopForAllFlags) {
  // Tolerances are absolute: 1e-13 for double and 1e-5 for float.
  checkMatrixMatrix<double>(frame::hostMatrixApi.zl_intel_matrix_matrix_mult_d, 1e-13);
}

TEST_F(Products, SingleMatrixProductMatchesLoopForAllFlags) {
  checkMatrixMatrix<float>(frame::hostMatrixApi.zl_intel_matrix_matrix_mult_f, 1e-5);
}

TEST_F(Products, DoubleMatrixVectorProductMatchesLoopForBothFlags) {
  checkMatrixVector<double>(frame::hostMatrixApi.zl_intel_matrix_vector_mult_d, 1e-13);
}

TEST_F(Products, SingleMatrixVectorProductMatchesLoopForBothFlags) {
  checkMatrixVector<float>(frame::hostMatrixApi.zl_intel_matrix_vector_mult_f, 1e-5);
}

TEST_F(Products, EmptyInnerDimensionGivesZeros) {
  std::vector<double> c(6, 99.0);
  // With k = 0 nothing is read, so null A and B are passed; the 2 x 3 result must still be
  // overwritten with zeros.
  frame::hostMatrixApi.zl_intel_matrix_matrix_mult_d(nullptr, nullptr, c.data(), 2, 3, 0, false, false);
  EXPECT_EQ(c, std::vector<double>(6, 0.0));
}

} // namespace
