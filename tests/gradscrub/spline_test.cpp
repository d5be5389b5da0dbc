// The uniform cubic spline: its end conditions, knots and straight lines, the misfit, evaluation
// at full rate, and the curve against scipy's CubicSpline (natural left end, right slope equal to
// the last chord) from the second interval on, with the first interval checked by hand; the solve
// bit for bit against a step-by-step replay of its arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugins/gradscrub/spline.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using testsupport::absolute;

struct Fitted {
  std::vector<double> y, b, c, d;
  gradscrub::UniformSpline spline() const {
    return {y.data(), b.data(), c.data(), d.data(), static_cast<int64_t>(y.size())};
  }
};

Fitted fit(std::vector<double> y) {
  Fitted f{std::move(y), {}, {}, {}};
  f.b.assign(f.y.size(), 0.0);
  f.c.assign(f.y.size(), 0.0);
  f.d.assign(f.y.size(), 0.0);
  gradscrub::fitUniformSpline(f.y.data(), f.b.data(), f.c.data(), f.d.data(),
                              static_cast<int64_t>(f.y.size()));
  return f;
}

TEST(UniformSpline, StraightLineHasNoCurvature) {
  const Fitted f = fit({1.0, 3.5, 6.0, 8.5, 11.0, 13.5});
  for (std::size_t j = 0; j + 1 < f.y.size(); ++j) {
    EXPECT_CLOSE(f.b[j], 2.5, absolute(1e-12));
    EXPECT_CLOSE(f.c[j], 0.0, absolute(1e-12));
    EXPECT_CLOSE(f.d[j], 0.0, absolute(1e-12));
  }
}

TEST(UniformSpline, ReproducesKnotsAndHoldsItsEndConditionsExactly) {
  const Fitted f = fit({0.3, -1.2, 2.5, 0.7, 0.9, -3.0, 4.4, 1.0});
  const gradscrub::UniformSpline s = f.spline();
  const std::size_t n = f.y.size();
  for (std::size_t j = 0; j + 1 < n; ++j) {
    EXPECT_EQ(s.value(static_cast<int64_t>(j), 0.0), f.y[j]);
    EXPECT_CLOSE(s.value(static_cast<int64_t>(j), 1.0), f.y[j + 1], absolute(1e-12));
  }
  EXPECT_EQ(f.c[0], -f.c[1] / 2);
  EXPECT_CLOSE(f.c[n - 1], -f.c[n - 2] / 2, absolute(1e-15));
  // Slopes at the end knots equal the end chords.
  EXPECT_CLOSE(s.slope(0, 0.0), f.y[1] - f.y[0], absolute(1e-12));
  EXPECT_CLOSE(s.slope(static_cast<int64_t>(n - 2), 1.0), f.y[n - 1] - f.y[n - 2], absolute(1e-12));
}

TEST(UniformSpline, MisfitOfTheSeriesWithItselfIsZero) {
  const Fitted f = fit({0.3, -1.2, 2.5, 0.7, 0.9, -3.0, 4.4, 1.0});
  EXPECT_EQ(gradscrub::splineMisfit(f.spline(), 2, 2.0, 4), 0.0);
  const double shifted = gradscrub::splineMisfit(f.spline(), 2, 2.5, 3);
  double want = 0.0;
  for (int m = 0; m < 3; ++m) {
    const double diff = f.y[2 + m] - f.spline().value(2 + m, 0.5);
    want += diff * diff;
  }
  EXPECT_CLOSE(shifted, want / 3, testsupport::relative(1e-14));
}

TEST(UniformSpline, FullRateEvaluationSteppedByKnots) {
  // Knots 0, 10, 20, 30, 40 on a line: step 4 puts sample k at k / 4 knots, 2.5 k.
  Fitted f = fit({0.0, 10.0, 20.0, 30.0, 40.0});
  std::vector<double> x(20, 1.0);
  gradscrub::addSplineAtFullRate(f.spline(), 4, 1.0, x.data(), 17);
  for (int k = 0; k < 17; ++k)
    EXPECT_CLOSE(x[k], 1.0 + 2.5 * k, absolute(1e-9)) << "sample " << k;
  // Beyond the last knot the last knot's value holds; the rest of x is untouched.
  EXPECT_EQ(x[17], 1.0);
  std::vector<double> tail(20, 0.0);
  gradscrub::addSplineAtFullRate(f.spline(), 4, -1.0, tail.data(), 20);
  EXPECT_EQ(tail[19], -40.0);
}

// Sample k sits on knot k div s at fraction (k mod s) / s exactly: summing 1/s would drift (0.1
// three times is not 0.3) and, for s above 100000, move to the next knot early.
TEST(UniformSpline, FullRateEvaluationComputesEachKnotAndFraction) {
  const Fitted f = fit({0.3, -1.2, 2.5, 0.7, 0.9, -3.0});
  for (const int step : {10, 200000}) {
    SCOPED_TRACE(step);
    const int64_t count = 5 * int64_t{step};
    std::vector<double> x(static_cast<std::size_t>(count), 0.0);
    gradscrub::addSplineAtFullRate(f.spline(), step, 1.0, x.data(), count);
    for (int64_t k = 0; k < count; ++k) {
      const double want = f.spline().value(k / step, static_cast<double>(k % step) / step);
      ASSERT_EQ(x[static_cast<std::size_t>(k)], want) << "sample " << k;
    }
  }
}

TEST(UniformSpline, ShortSeriesStayFinite) {
  const Fitted two = fit({1.0, 4.0});
  EXPECT_EQ(two.spline().value(0, 0.5), 2.5);
  const Fitted three = fit({1.0, 4.0, 2.0});
  EXPECT_CLOSE(three.spline().value(1, 1.0), 2.0, absolute(1e-12));
  EXPECT_CLOSE(three.c[2], -three.c[1] / 2, absolute(1e-15));
}

// No interval starts at the last knot: its b and d are zero, whatever the arrays held before.
TEST(UniformSpline, LastKnotStartsNoInterval) {
  for (const std::size_t n : {2, 3, 6}) {
    std::vector<double> y(n), b(n, 7.0), c(n, 7.0), d(n, 7.0);
    for (std::size_t j = 0; j < n; ++j)
      y[j] = std::sin(1.3 * static_cast<double>(j)) + 2.0;
    gradscrub::fitUniformSpline(y.data(), b.data(), c.data(), d.data(), static_cast<int64_t>(n));
    EXPECT_EQ(b.back(), 0.0) << n;
    EXPECT_EQ(d.back(), 0.0) << n;
  }
}

TEST(UniformSplineReference, MatchesScipyFromTheSecondIntervalAndTheFirstByHand) {
  for (const testsupport::Case& c : testsupport::CaseFile("spline_cases.txt").cases()) {
    SCOPED_TRACE("n = " + c.name());
    const Fitted f = fit(c.at("y"));
    const gradscrub::UniformSpline s = f.spline();
    const std::vector<double>& at = c.at("at");
    ASSERT_FALSE(at.empty());
    for (std::size_t p = 0; p + 2 < at.size(); p += 3) {
      const auto j = static_cast<int64_t>(std::floor(at[p]));
      const double t = at[p] - static_cast<double>(j);
      EXPECT_CLOSE(s.value(j, t), at[p + 1], absolute(1e-12)) << "at " << at[p];
      EXPECT_CLOSE(s.slope(j, t), at[p + 2], absolute(1e-12)) << "slope at " << at[p];
    }
    // First interval: c[0] = -c[1] / 2 gives S(t) = y0 + D0 t + (c1 / 2)(t^3 - t^2), with c1 half
    // the second derivative at knot 1.
    const double c1 = c.at("second")[0] / 2;
    const double d0 = f.y[1] - f.y[0];
    for (double t : {0.0, 0.3, 0.6, 0.9}) {
      const double want = f.y[0] + d0 * t + c1 / 2 * (t * t * t - t * t);
      EXPECT_CLOSE(s.value(0, t), want, absolute(1e-12)) << "first interval at " << t;
    }
  }
}

// The solve's arithmetic exactly as described (divisions by the diagonal all along), replayed in
// Python floats: a multiplication by the reciprocal shows in the last bits.
TEST(UniformSpline, SolveMatchesAStepByStepReplayBitForBit) {
  for (const testsupport::Case& c : testsupport::CaseFile("spline_solve_cases.txt").cases()) {
    SCOPED_TRACE(c.name());
    const Fitted f = fit(c.at("y"));
    const std::size_t n = f.y.size();
    ASSERT_EQ(c.at("c").size(), n);
    ASSERT_EQ(c.at("b").size(), n - 1);
    ASSERT_EQ(c.at("d").size(), n - 1);
    for (std::size_t j = 0; j < n; ++j) {
      ASSERT_EQ(f.c[j], c.at("c")[j]) << "c[" << j << "]";
      if (j + 1 < n) {
        ASSERT_EQ(f.b[j], c.at("b")[j]) << "b[" << j << "]";
        ASSERT_EQ(f.d[j], c.at("d")[j]) << "d[" << j << "]";
      }
    }
  }
}

} // namespace
