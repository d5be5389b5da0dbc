// Residual variances, residual courses and degrees of freedom against independent least-squares fits.
#include "plugins/edgewise/residuals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/support/case_file.h"

namespace {

using edgewise::GlmModel;
using edgewise::TimeCourses;
using edgewise::VolumeShape;

// Exclusion mark that the variance outputs must hold for voxels with no usable variance: voxels
// outside the mask, voxels whose a1 is 1 or NaN, and voxels whose residual course is all zero, as
// the tests below check.
constexpr float noVariance = 1e20f;

// One case of fixtures/residuals_cases.txt (made by fixtures/make_residuals.py).
struct FixtureCase {
  std::string name;
  VolumeShape shape;
  // Number of design columns p. It sizes design (t·p), inverse (p·p), weights (p) and the betas
  // output (p·voxels).
  int predictors = 0;
  int order = 0;
  bool percent = false;
  bool int16 = false;
  // design is t rows of p values each, and inverse is p rows of p. maps is map-major, so map k of
  // voxel v sits at k·voxels + v, and the betas are expected to equal maps 2 onward. floatCourses
  // is voxel-major: time i of voxel v sits at v·t + i.
  std::vector<float> design, inverse, weights, maps, floatCourses;
  // Only one of the two course vectors is filled, chosen by the int16 flag of the "shape" line.
  std::vector<int16_t> intCourses;
  // Reference results per voxel. residuals uses the same voxel-major layout as the courses.
  std::vector<double> variances, residuals;
  double df = 0.0;
  // Row pointers into design and inverse, built only at "end". Because they point into those
  // vectors' buffers, neither vector may be resized afterwards. Moving the case keeps the buffers,
  // but copying it would leave the pointers aimed at the source.
  std::vector<const float*> designRows, inverseRows;

  // The first factor is widened to size_t before multiplying, so the whole product is computed in
  // size_t rather than int.
  std::size_t voxels() const { return static_cast<std::size_t>(shape.dimX) * shape.dimY * shape.dimZ; }

  // Non-owning view. Every pointer refers to this case's vectors, so the returned model must not
  // outlive the case.
  GlmModel glm() const {
    GlmModel g;
    g.nrOfTimePoints = shape.nrOfTimePoints;
    g.nrOfPredictors = predictors;
    g.serialCorrelationOrder = order;
    g.percentSignalChange = percent;
    g.designMatrix = designRows.data();
    g.inverseXtX = inverseRows.data();
    g.maps = maps.data();
    return g;
  }
};

// count values of a line from word from on; words the line lacks read as 0.
template <typename T>
std::vector<T> valuesOf(const testsupport::Words& line, std::size_t from, std::size_t count) {
  // The conditional yields a double, so each word goes through double before the cast to T. For
  // integer T, including int16_t, that cast truncates toward zero. Words past count are ignored.
  std::vector<T> v(count);
  for (std::size_t i = 0; i < count; ++i)
    v[i] = static_cast<T>(from + i < line.size() ? testsupport::number(line[from + i]) : 0.0);
  return v;
}

// Reads the file as a line-keyed state machine. "case" starts a fresh case, the keyword lines fill
// it, and "end" builds the row pointers and stores it under its name. The "shape" line must come
// before design, inverse, weights, maps, courses and residuals, because their sizes come from it.
// A case without "end" is dropped, and a repeated name replaces the earlier case.
std::map<std::string, FixtureCase> loadCases() {
  std::map<std::string, FixtureCase> cases;
  FixtureCase c;
  for (const testsupport::Words& line : testsupport::CaseFile("residuals_cases.txt").lines()) {
    const std::string& key = line[0];
    // t and p are re-read from the current case on every line. They reflect the last "shape" line,
    // and they are 0 before any shape line, which makes the sized reads empty.
    const std::size_t t = static_cast<std::size_t>(c.shape.nrOfTimePoints);
    const std::size_t p = static_cast<std::size_t>(c.predictors);
    if (key == "case") {
      c = FixtureCase{};
      c.name = line.size() > 1 ? line[1] : "";
    } else if (key == "shape") {
      // Words 1 to 7 are dimX, dimY, dimZ, time points, predictors, serial order and the percent
      // flag, and an optional word 8 "int16" selects integer courses. For example, "shape 4 3 2 20
      // 2 1 0 int16" gives 24 voxels, 20 time points, p = 2, order 1, no percent scaling and int16
      // courses.
      const std::vector<int> s = valuesOf<int>(line, 1, 7);
      c.shape = VolumeShape{s[0], s[1], s[2], s[3]};
      c.predictors = s[4];
      c.order = s[5];
      c.percent = s[6] != 0;
      c.int16 = line.size() > 8 && line[8] == "int16";
    } else if (key == "design") {
      c.design = valuesOf<float>(line, 1, t * p);
    } else if (key == "inverse") {
      c.inverse = valuesOf<float>(line, 1, p * p);
    } else if (key == "weights") {
      c.weights = valuesOf<float>(line, 1, p);
    } else if (key == "maps") {
      // The first number is the map count, and count·voxels values follow. For example, 5 maps of
      // 24 voxels read 120 floats starting at word 2.
      const auto count = static_cast<std::size_t>(valuesOf<double>(line, 1, 1)[0]);
      c.maps = valuesOf<float>(line, 2, count * c.voxels());
    } else if (key == "courses") {
      if (c.int16) {
        c.intCourses = valuesOf<int16_t>(line, 1, c.voxels() * t);
      } else {
        c.floatCourses = valuesOf<float>(line, 1, c.voxels() * t);
      }
    } else if (key == "variances") {
      c.variances = valuesOf<double>(line, 1, c.voxels());
    } else if (key == "residuals") {
      c.residuals = valuesOf<double>(line, 1, c.voxels() * t);
    } else if (key == "df") {
      c.df = valuesOf<double>(line, 1, 1)[0];
    } else if (key == "end") {
      // The pointers are built only here, after every vector has its final size, so no later
      // reallocation can leave them dangling. Design row i starts at i·p.
      for (std::size_t i = 0; i < t; ++i)
        c.designRows.push_back(c.design.data() + i * p);
      for (std::size_t i = 0; i < p; ++i)
        c.inverseRows.push_back(c.inverse.data() + i * p);
      cases[c.name] = std::move(c);
    }
  }
  return cases;
}

// The file is parsed once, on first use, and the result is shared by every parameterised instance.
// An unknown name throws, which fails the calling test.
const FixtureCase& fixtureCase(const std::string& name) {
  static const std::map<std::string, FixtureCase> cases = loadCases();
  const auto it = cases.find(name);
  if (it == cases.end())
    throw std::runtime_error("fixture case missing: " + name);
  return it->second;
}

// The same samples laid out per volume, as a functional run hands them out.
template <typename T> struct PerVolume {
  std::vector<std::vector<T>> volumes;
  std::vector<const T*> pointers;
  PerVolume(const std::vector<T>& voxelMajor, std::size_t n, int t) : volumes(t, std::vector<T>(n)) {
    for (std::size_t v = 0; v < n; ++v) {
      for (int i = 0; i < t; ++i)
        volumes[i][v] = voxelMajor[v * t + i];
    }
    for (const auto& vol : volumes)
      pointers.push_back(vol.data());
  }
};

struct Outputs {
  std::vector<float> variances, betas, residuals;
  bool ok = false;
  std::string why;
};

Outputs compute(const FixtureCase& c, const TimeCourses& courses) {
  Outputs o;
  const std::size_t n = c.voxels();
  // The outputs are prefilled with -1, so any entry the function leaves unwritten fails the
  // comparison.
  o.variances.assign(n, -1.0f);
  o.betas.assign(n * c.predictors, -1.0f);
  // Every voxel is in the mask, so every reference voxel is estimated.
  const std::vector<uint8_t> mask(n, 1);
  // residuals is passed empty and sized by the call. ok and why carry the success flag and the
  // refusal text.
  o.ok = edgewise::contrastVarianceAndResiduals(c.glm(), c.shape, courses, mask.data(), c.weights.data(),
                                                static_cast<int>(c.weights.size()), o.variances.data(),
                                                o.betas.data(), o.residuals, o.why);
  return o;
}

// Variances are checked with a relative tolerance. Each residual uses an absolute tolerance scaled
// by the largest magnitude in that voxel's reference course. For example, if a course's largest
// |r| is 3.0, every point of it may differ by 3e-4, so near-zero residuals are not held to a
// relative bound.
void expectMatchesReference(const FixtureCase& c, const Outputs& o, const char* layout) {
  SCOPED_TRACE(c.name + " / " + layout);
  // This stops the check before it reads outputs that a refused call left empty or unset.
  ASSERT_TRUE(o.ok) << o.why;
  const std::size_t n = c.voxels();
  const int t = c.shape.nrOfTimePoints;
  for (std::size_t v = 0; v < n; ++v) {
    const double want = c.variances[v];
    EXPECT_NEAR(o.variances[v], want, 2e-4 * want)
        << "relative tolerance 2e-4, voxel " << v << std::setprecision(17) << ": got " << o.variances[v]
        << ", want " << want;
    double scale = 0.0;
    for (int i = 0; i < t; ++i)
      scale = std::max(scale, std::fabs(c.residuals[v * t + i]));
    for (int i = 0; i < t; ++i) {
      EXPECT_NEAR(o.residuals[v * t + i], c.residuals[v * t + i], 1e-4 * scale)
          << "absolute tolerance 1e-4 of the course's largest residual, voxel " << v << " time " << i
          << std::setprecision(17) << ": got " << o.residuals[v * t + i] << ", want "
          << c.residuals[v * t + i];
    }
  }
  // The betas must be bit-identical to fixture maps 2 onward, so map 0 and map 1 play no part in
  // this check.
  for (int k = 0; k < c.predictors; ++k) {
    for (std::size_t v = 0; v < n; ++v)
      EXPECT_EQ(o.betas[k * n + v], c.maps[(k + 2) * n + v]);
  }
}

class ResidualFixture : public ::testing::TestWithParam<const char*> {};

// Runs the same case once from voxel-major courses and once from per-volume pointers. Both must
// match one reference, and then the degrees of freedom are checked.
TEST_P(ResidualFixture, MatchesIndependentFitInBothLayouts) {
  const FixtureCase& c = fixtureCase(GetParam());
  const std::size_t n = c.voxels();
  const int t = c.shape.nrOfTimePoints;
  if (c.int16) {
    // TimeCourses::voxels takes a single voxel-major block, while TimeCourses::volumes takes the
    // pointer array. vols stays alive through the compute call that reads through its pointers.
    expectMatchesReference(c, compute(c, TimeCourses::voxels(c.intCourses.data())), "volume time course");
    PerVolume<int16_t> vols(c.intCourses, n, t);
    expectMatchesReference(c, compute(c, TimeCourses::volumes(vols.pointers.data())), "functional run");
  } else {
    expectMatchesReference(c, compute(c, TimeCourses::voxels(c.floatCourses.data())), "volume time course");
    PerVolume<float> vols(c.floatCourses, n, t);
    expectMatchesReference(c, compute(c, TimeCourses::volumes(vols.pointers.data())), "functional run");
  }
  const float df = edgewise::effectiveDegreesOfFreedom(c.glm(), c.weights.data(), t);
  EXPECT_NEAR(df, c.df, 1e-5 * c.df) << "relative tolerance 1e-5" << std::setprecision(17) << ": got " << df
                                     << ", want " << c.df;
}

// Each name must match a "case" line of the fixture file, or fixtureCase throws.
INSTANTIATE_TEST_SUITE_P(Cases, ResidualFixture,
                         ::testing::Values("order0_float", "order1_float", "order2_float", "order0_int16",
                                           "order1_int16", "order2_int16_percent"));

// The rows follow the Yule–Walker solution. For a1 = 0.5 and a2 = 0.25, phi1 = a1(1 − a2)/(1 −
// a1²) = 0.375/0.75 = 0.5 and phi2 = (a2 − a1²)/(1 − a1²) = 0. For a2 = 0.5, both come to
// 0.25/0.75 = 1/3. The rows with |a1| of 1 and the NaN rows are expected to be unusable.
TEST(AutoregressiveCoefficients, FollowYuleWalkerAndRefuseNonStationaryCoefficients) {
  struct Row {
    int order;
    float a1, a2;
    bool usable;
    float phi1, phi2;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {1, 0.5f, 0.0f, true, 0.5f, 0.0f},  // an order-1 process: phi1 = a1
      {2, 0.5f, 0.25f, true, 0.5f, 0.0f}, // the same process seen through the order-2 formulas
      {2, 0.5f, 0.5f, true, 1.0f / 3.0f, 1.0f / 3.0f},
      {1, 1.0f, 0.0f, false, 0.0f, 0.0f},
      {2, -1.0f, 0.2f, false, 0.0f, 0.0f},
      {1, nan, 0.0f, false, 0.0f, 0.0f},
      {2, 0.3f, nan, false, 0.0f, 0.0f},
      {0, 1.0f, 1.0f, true, 0.0f, 0.0f}, // no serial-correlation model: coefficients unused
  };
  for (const Row& r : rows) {
    const auto ar = edgewise::autoregressiveCoefficients(r.order, r.a1, r.a2);
    EXPECT_EQ(ar.usable, r.usable) << "order " << r.order << " a1 " << r.a1 << " a2 " << r.a2;
    // phi1 and phi2 are not checked for unusable rows.
    if (!r.usable)
      continue;
    EXPECT_NEAR(ar.phi1, r.phi1, 1e-6f) << "absolute tolerance 1e-6, a1 " << r.a1 << " a2 " << r.a2;
    EXPECT_NEAR(ar.phi2, r.phi2, 1e-6f) << "absolute tolerance 1e-6, a1 " << r.a1 << " a2 " << r.a2;
  }
}

// A small hand-made GLM: constant and one boxcar, T time points, every voxel's course given.
struct SmallGlm {
  // Two columns: a constant and a boxcar.
  static constexpr int p = 2;
  int t;
  int order;
  std::vector<float> design, inverse, maps, courses;
  std::vector<const float*> designRows, inverseRows;
  VolumeShape shape;

  // courses is voxel-major and zero-filled. shape lays the voxels along x, with y and z of 1. maps
  // holds glmMapCount(p, order) zeroed maps per voxel, so every beta starts at 0.
  SmallGlm(int timePoints, int serialOrder, std::size_t voxels)
      : t(timePoints), order(serialOrder), design(static_cast<std::size_t>(timePoints) * p), inverse(p * p),
        maps(static_cast<std::size_t>(edgewise::glmMapCount(p, serialOrder)) * voxels, 0.0f),
        courses(voxels * timePoints, 0.0f), shape{static_cast<int>(voxels), 1, 1, timePoints} {
    for (int i = 0; i < t; ++i) {
      design[i * p] = 1.0f;
      // (i / 2) % 2 gives the boxcar 0,0,1,1,0,0,1,1,…
      design[i * p + 1] = (i / 2) % 2 == 0 ? 0.0f : 1.0f;
    }
    // The identity is set regardless of the design, so q = wᵀ(XᵀX)⁻¹w reduces to the sum of
    // squared weights.
    inverse = {1.0f, 0.0f, 0.0f, 1.0f};
    // The row pointers are taken after the inverse is assigned, so they point into its final
    // buffer. Copying a SmallGlm would leave them pointing into the original.
    for (int i = 0; i < t; ++i)
      designRows.push_back(design.data() + i * p);
    for (int i = 0; i < p; ++i)
      inverseRows.push_back(inverse.data() + i * p);
  }
  GlmModel glm() const {
    GlmModel g;
    g.nrOfTimePoints = t;
    g.nrOfPredictors = p;
    g.serialCorrelationOrder = order;
    g.designMatrix = designRows.data();
    g.inverseXtX = inverseRows.data();
    g.maps = maps.data();
    return g;
  }
};

TEST(ContrastVariance, RefusesInputsThatMakeTheArithmeticUndefined) {
  struct Row {
    const char* what;
    int timePoints;
    int order;
    std::vector<float> weights;
    int nrOfWeights;
    int shapeTimePoints;
  };
  const Row rows[] = {
      {"as many time points as predictors", 2, 0, {1.0f, 0.0f}, 2, 2},
      {"fewer time points than predictors", 1, 1, {1.0f, 0.0f}, 2, 1},
      {"a zero contrast", 8, 1, {0.0f, 0.0f}, 2, 8},
      {"fewer weights than predictors", 8, 0, {1.0f, 1.0f}, 1, 8},
      {"a weight that is not a number", 8, 0, {std::nanf(""), 1.0f}, 2, 8},
      {"an order above 2", 8, 3, {1.0f, 0.0f}, 2, 8},
      {"data and GLM of different lengths", 8, 0, {1.0f, 0.0f}, 2, 9},
  };
  for (const Row& r : rows) {
    // The order is clamped so that glmMapCount gets at most 2. The real order, 3 in one row, is
    // put into the model afterwards so that the call sees it.
    SmallGlm g(r.timePoints, std::min(r.order, 2), 3);
    GlmModel model = g.glm();
    model.serialCorrelationOrder = r.order;
    VolumeShape shape = g.shape;
    // The data's time points can differ from the GLM's, which feeds the length-mismatch row.
    shape.nrOfTimePoints = r.shapeTimePoints;
    // The variances are prefilled with -1 to prove that a refusal writes nothing. betas holds 3
    // voxels × 2 predictors.
    std::vector<float> variances(3, -1.0f), betas(6, -1.0f), residuals;
    const std::vector<uint8_t> mask(3, 1);
    std::string why;
    const bool ok = edgewise::contrastVarianceAndResiduals(
        model, shape, TimeCourses::voxels(g.courses.data()), mask.data(), r.weights.data(), r.nrOfWeights,
        variances.data(), betas.data(), residuals, why);
    EXPECT_FALSE(ok) << r.what;
    EXPECT_FALSE(why.empty()) << r.what;
    EXPECT_EQ(variances, std::vector<float>(3, -1.0f)) << r.what << ": nothing may be written";
    EXPECT_TRUE(residuals.empty()) << r.what;
  }
}

TEST(ContrastVariance, VoxelsWithoutUsableVarianceGetTheExclusionMark) {
  // Voxel 0: an ordinary course; voxel 1: a1 = 1 (no stationary process to whiten with);
  // voxel 2: all zero (no residual energy); voxel 3: a1 = NaN.
  const int t = 12;
  SmallGlm g(t, 1, 4);
  const std::size_t n = 4;
  for (int i = 0; i < t; ++i) {
    g.courses[i] = static_cast<float>((i * 7) % 5);
    g.courses[t + i] = static_cast<float>((i * 3) % 4);
    g.courses[3 * t + i] = static_cast<float>(i % 3);
  }
  // Offset of map 2p + 3 = 7, that is 7 · 4 = 28, which holds each voxel's a1 in this setup. Voxel
  // 2 keeps its zero-initialised course.
  const std::size_t a1 = static_cast<std::size_t>(2 * SmallGlm::p + 3) * n;
  g.maps[a1 + 0] = 0.2f;
  g.maps[a1 + 1] = 1.0f;
  g.maps[a1 + 3] = std::nanf("");
  std::vector<float> variances(n), betas(2 * n), residuals;
  const std::vector<uint8_t> mask(n, 1);
  // The contrast picks the boxcar column only.
  const std::vector<float> weights{0.0f, 1.0f};
  std::string why;
  ASSERT_TRUE(edgewise::contrastVarianceAndResiduals(g.glm(), g.shape, TimeCourses::voxels(g.courses.data()),
                                                     mask.data(), weights.data(), 2, variances.data(),
                                                     betas.data(), residuals, why))
      << why;
  EXPECT_GT(variances[0], 0.0f);
  // A finite positive value well below the mark shows that voxel 0 received an ordinary estimate.
  EXPECT_LT(variances[0], 1e16f);
  EXPECT_EQ(variances[1], noVariance);
  EXPECT_EQ(variances[2], noVariance);
  EXPECT_EQ(variances[3], noVariance);
  // Even excluded voxels, including the one with NaN a1, must leave finite residuals.
  for (float r : residuals)
    EXPECT_TRUE(std::isfinite(r));
}

TEST(ContrastVariance, PercentScalingLeavesACourseWithZeroMeanUnscaled) {
  const int t = 8;
  SmallGlm g(t, 0, 1);
  for (int i = 0; i < t; ++i)
    g.courses[i] = (i % 2 == 0) ? 1.0f : -1.0f;
  GlmModel model = g.glm();
  model.percentSignalChange = true;
  std::vector<float> variances(1), betas(2), residuals;
  const std::vector<uint8_t> mask(1, 1);
  const std::vector<float> weights{1.0f, 0.0f};
  std::string why;
  ASSERT_TRUE(edgewise::contrastVarianceAndResiduals(model, g.shape, TimeCourses::voxels(g.courses.data()),
                                                     mask.data(), weights.data(), 2, variances.data(),
                                                     betas.data(), residuals, why));
  // Betas 0: the residuals are the course itself, sum of squares t; q = 1 from the identity inverse.
  EXPECT_FLOAT_EQ(variances[0], 1.0f / (t - 2) * t) << "ulps tolerance 4";
  for (int i = 0; i < t; ++i)
    EXPECT_EQ(residuals[i], g.courses[i]);
}

TEST(DegreesOfFreedom, UncorrelatedKeepsTMinusPAndFlatWeightedDesignKeepsItToo) {
  SmallGlm g(10, 0, 1);
  const std::vector<float> weights{0.0f, 1.0f};
  // With order 0 the result is t − p = 10 − 2 = 8, exactly.
  EXPECT_EQ(edgewise::effectiveDegreesOfFreedom(g.glm(), weights.data(), 10), 8.0f);
  // A weight on a column of zeros gives no weighted design: no correction instead of 0/0.
  SmallGlm h(10, 1, 1);
  for (int i = 0; i < 10; ++i)
    h.design[i * 2 + 1] = 0.0f;
  // Order 1 with the weighted column zeroed. The expected 8 is again t − p.
  const float df = edgewise::effectiveDegreesOfFreedom(h.glm(), weights.data(), 10);
  EXPECT_EQ(df, 8.0f);
}

TEST(ArrayHelpers, AddScaledContrastMapVarianceMapAndRange) {
  std::vector<float> y{1.0f, 2.0f, 3.0f};
  const std::vector<float> x{1.0f, 1.0f, 1.0f};
  // A zero scale and a zero count must both leave y untouched. The expectation below requires the
  // same of the call with x stride 2 and count 3.
  edgewise::addScaled(3, 0.0f, x.data(), 1, y.data(), 1);
  edgewise::addScaled(0, 2.0f, x.data(), 1, y.data(), 1);
  edgewise::addScaled(3, 2.0f, x.data(), 2, y.data(), 1);
  EXPECT_EQ(y, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  // Adds 2·x to the first two entries only: {1,2} becomes {3,4}, and the third stays 3.
  edgewise::addScaled(2, 2.0f, x.data(), 1, y.data(), 1);
  EXPECT_EQ(y, (std::vector<float>{3.0f, 4.0f, 3.0f}));

  const std::vector<float> betas{1.0f, 2.0f, 10.0f, 20.0f}; // two maps of two voxels
  const std::vector<float> w{1.0f, -0.5f};
  // Map-major betas give -4 and -8. Voxel 0 is 1·1 + (−0.5)·10 = −4, and voxel 1 is 2·1 +
  // (−0.5)·20 = −8.
  EXPECT_EQ(edgewise::contrastEstimateMap(betas.data(), w.data(), 2, 2), (std::vector<float>{-4.0f, -8.0f}));

  const std::vector<float> r{1.0f, 3.0f, 5.0f, 5.0f}; // two voxels of two time points
  const std::vector<uint8_t> mask{1, 0};
  std::vector<float> out(2);
  // Voxel 0's course {1,3} has mean 2 and squared deviations 1 + 1, and their mean is the expected
  // 1. Voxel 1 is outside the mask, so it gets the mark despite its course {5,5}.
  edgewise::residualVarianceMap(r.data(), mask.data(), 2, 1, 1, 2, out.data());
  EXPECT_EQ(out, (std::vector<float>{1.0f, noVariance}));

  const float one = -2.5f;
  const auto single = edgewise::minMaxMean(&one, 1);
  EXPECT_EQ(single.min, one);
  EXPECT_EQ(single.max, one);
  EXPECT_EQ(single.mean, one);
  // An empty range returns the starting values of the scan, with min above max, and a mean of 0.
  const auto empty = edgewise::minMaxMean(nullptr, 0);
  EXPECT_EQ(empty.min, 1e21f);
  EXPECT_EQ(empty.max, -1e21f);
  EXPECT_EQ(empty.mean, 0.0f);
}

} // namespace
