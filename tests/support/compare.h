// Named-tolerance comparisons of numbers and of number sequences, as GoogleTest predicate
// formatters: every failure names the tolerance and prints the values at 17 significant digits.
//
//   EXPECT_CLOSE(got, want, testsupport::relative(1e-12));
//   EXPECT_ALL_CLOSE(values, reference, testsupport::mixed(1e-7, 1e-6));
//   EXPECT_TRUE(testsupport::isNear(got, want, testsupport::ulps(4))) << "bin " << k;
//
// A NaN is close only to a NaN; equal values (infinities too) are always close.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

namespace testsupport {

class Tolerance {
public:
  enum class Kind { Absolute, Relative, Mixed, Ulps, FloatUlps };

  constexpr Tolerance(Kind kind, double absolute, double relative, std::uint64_t ulps)
      : kind_(kind), absolute_(absolute), relative_(relative), ulps_(ulps) {}

  Kind kind() const { return kind_; }

  // The largest difference allowed against expected; for ulps, the number of units in the last place.
  double allowed(double expected) const {
    switch (kind_) {
    case Kind::Absolute:
      return absolute_;
    case Kind::Relative:
      return relative_ * std::fabs(expected);
    case Kind::Mixed:
      return std::fmax(absolute_, relative_ * std::fabs(expected));
    default:
      return static_cast<double>(ulps_);
    }
  }

  // How far actual lies from expected in this tolerance's measure: a difference, or ulps.
  double distance(double actual, double expected) const;

  bool accepts(double actual, double expected) const {
    if (std::isnan(actual) || std::isnan(expected))
      return std::isnan(actual) && std::isnan(expected);
    if (actual == expected)
      return true;
    if (std::isinf(actual) || std::isinf(expected))
      return false;
    return distance(actual, expected) <= allowed(expected);
  }

  std::string describe() const {
    std::ostringstream text;
    switch (kind_) {
    case Kind::Absolute:
      text << "absolute tolerance " << absolute_;
      break;
    case Kind::Relative:
      text << "relative tolerance " << relative_;
      break;
    case Kind::Mixed:
      text << "mixed tolerance (absolute " << absolute_ << ", relative " << relative_ << ")";
      break;
    case Kind::Ulps:
      text << ulps_ << " ulps of double";
      break;
    case Kind::FloatUlps:
      text << ulps_ << " ulps of float";
      break;
    }
    return text.str();
  }

private:
  Kind kind_;
  double absolute_;
  double relative_;
  std::uint64_t ulps_;
};

// |actual - expected| <= tolerance.
constexpr Tolerance absolute(double tolerance) {
  return {Tolerance::Kind::Absolute, tolerance, 0.0, 0};
}

// |actual - expected| <= tolerance * |expected|: an expected zero demands an exact zero.
constexpr Tolerance relative(double tolerance) {
  return {Tolerance::Kind::Relative, 0.0, tolerance, 0};
}

// |actual - expected| <= max(absolute, relative * |expected|): absolute near zero, relative beyond.
constexpr Tolerance mixed(double absolute, double relative) {
  return {Tolerance::Kind::Mixed, absolute, relative, 0};
}

// The same tolerance absolute below magnitude 1 and relative above it.
constexpr Tolerance mixed(double tolerance) {
  return mixed(tolerance, tolerance);
}

// At most count representable doubles (or floats) apart; +0 and -0 are the same.
constexpr Tolerance ulps(std::uint64_t count) {
  return {Tolerance::Kind::Ulps, 0.0, 0.0, count};
}
constexpr Tolerance floatUlps(std::uint64_t count) {
  return {Tolerance::Kind::FloatUlps, 0.0, 0.0, count};
}

// The number of representable values between a and b (finite, not NaN).
inline std::uint64_t ulpDistance(double a, double b) {
  auto ordered = [](double x) {
    std::int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits < 0 ? -(bits & std::numeric_limits<std::int64_t>::max()) : bits;
  };
  const std::int64_t x = ordered(a);
  const std::int64_t y = ordered(b);
  return x >= y ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)
                : static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(x);
}

inline std::uint64_t ulpDistance(float a, float b) {
  auto ordered = [](float x) {
    std::int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<std::int64_t>(bits < 0 ? -(bits & std::numeric_limits<std::int32_t>::max()) : bits);
  };
  const std::int64_t x = ordered(a);
  const std::int64_t y = ordered(b);
  return static_cast<std::uint64_t>(x >= y ? x - y : y - x);
}

inline double Tolerance::distance(double actual, double expected) const {
  switch (kind_) {
  case Kind::Ulps:
    return static_cast<double>(ulpDistance(actual, expected));
  case Kind::FloatUlps:
    return static_cast<double>(ulpDistance(static_cast<float>(actual), static_cast<float>(expected)));
  default:
    return std::fabs(actual - expected);
  }
}

namespace detail {

inline void describeMiss(std::ostream& out, double actual, double expected, const Tolerance& tolerance) {
  const bool inUlps =
      tolerance.kind() == Tolerance::Kind::Ulps || tolerance.kind() == Tolerance::Kind::FloatUlps;
  out << std::setprecision(17) << "actual " << actual << ", expected " << expected;
  if (std::isnan(actual) || std::isnan(expected) || std::isinf(actual) || std::isinf(expected)) {
    out << " (not close under " << tolerance.describe() << ")";
  } else if (inUlps) {
    out << ": " << tolerance.distance(actual, expected) << " ulps apart, " << tolerance.describe();
  } else {
    out << ": difference " << tolerance.distance(actual, expected) << " exceeds " << tolerance.describe()
        << " (allowed " << tolerance.allowed(expected) << ")";
  }
}

} // namespace detail

// Whether actual is close to expected; the failure message holds both at 17 digits.
inline ::testing::AssertionResult isNear(double actual, double expected, const Tolerance& tolerance) {
  if (tolerance.accepts(actual, expected))
    return ::testing::AssertionSuccess();
  std::ostringstream text;
  detail::describeMiss(text, actual, expected, tolerance);
  return ::testing::AssertionFailure() << text.str();
}

// Predicate formatter of EXPECT_CLOSE.
inline ::testing::AssertionResult closeFormat(const char* actualText, const char* expectedText,
                                              const char* /*toleranceText*/, double actual, double expected,
                                              const Tolerance& tolerance) {
  if (tolerance.accepts(actual, expected))
    return ::testing::AssertionSuccess();
  std::ostringstream text;
  text << actualText << " is not close to " << expectedText << ": ";
  detail::describeMiss(text, actual, expected, tolerance);
  return ::testing::AssertionFailure() << text.str();
}

// Predicate formatter of EXPECT_ALL_CLOSE: two sequences (size() and operator[]) of the same
// length, element by element; the failure counts the misses and shows the worst one.
template <typename Actual, typename Expected>
::testing::AssertionResult allCloseFormat(const char* actualText, const char* expectedText,
                                          const char* /*toleranceText*/, const Actual& actual,
                                          const Expected& expected, const Tolerance& tolerance) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actualText << " has " << actual.size() << " elements, "
                                         << expectedText << " has " << expected.size();
  }
  std::size_t misses = 0;
  std::size_t worst = 0;
  double worstExcess = -1.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double a = static_cast<double>(actual[i]);
    const double e = static_cast<double>(expected[i]);
    if (tolerance.accepts(a, e))
      continue;
    ++misses;
    const double excess = std::isfinite(a) && std::isfinite(e)
                              ? tolerance.distance(a, e) / std::fmax(tolerance.allowed(e), 1e-300)
                              : std::numeric_limits<double>::infinity();
    if (excess > worstExcess || misses == 1) {
      worstExcess = excess;
      worst = i;
    }
  }
  if (misses == 0)
    return ::testing::AssertionSuccess();
  std::ostringstream text;
  text << actualText << " is not close to " << expectedText << " at " << misses << " of " << actual.size()
       << " elements; worst at index " << worst << ": ";
  detail::describeMiss(text, static_cast<double>(actual[worst]), static_cast<double>(expected[worst]),
                       tolerance);
  return ::testing::AssertionFailure() << text.str();
}

// Whether two sequences are close element by element, for EXPECT_TRUE with a message of its own.
template <typename Actual, typename Expected>
::testing::AssertionResult allNear(const Actual& actual, const Expected& expected,
                                   const Tolerance& tolerance) {
  return allCloseFormat("actual", "expected", "", actual, expected, tolerance);
}

// The largest magnitude of a sequence, to scale an absolute tolerance by the data's size.
template <typename Values> double largestMagnitude(const Values& values) {
  double largest = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i)
    largest = std::fmax(largest, std::fabs(static_cast<double>(values[i])));
  return largest;
}

// An absolute tolerance of tolerance times the largest magnitude of reference (tolerance itself
// when reference is all zeros): relative to the data's size, so entries near zero do not dominate.
template <typename Values> Tolerance relativeToLargest(double tolerance, const Values& reference) {
  const double largest = largestMagnitude(reference);
  return absolute(largest > 0.0 ? tolerance * largest : tolerance);
}

} // namespace testsupport

#define EXPECT_CLOSE(actual, expected, tolerance)                                                            \
  EXPECT_PRED_FORMAT3(::testsupport::closeFormat, actual, expected, tolerance)
#define ASSERT_CLOSE(actual, expected, tolerance)                                                            \
  ASSERT_PRED_FORMAT3(::testsupport::closeFormat, actual, expected, tolerance)
#define EXPECT_ALL_CLOSE(actual, expected, tolerance)                                                        \
  EXPECT_PRED_FORMAT3(::testsupport::allCloseFormat, actual, expected, tolerance)
#define ASSERT_ALL_CLOSE(actual, expected, tolerance)                                                        \
  ASSERT_PRED_FORMAT3(::testsupport::allCloseFormat, actual, expected, tolerance)
