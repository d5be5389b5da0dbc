// Proximap core against numpy/scipy references (fixtures/make_fixtures.py) and the labelling schemes.
#include "plugins/proximap/intake.h"
#include "plugins/proximap/labels.h"
#include "plugins/proximap/mds.h"
#include "plugins/proximap/similarity.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

#include "numerics/correlation.h"
#include "numerics/linalg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::CaseFile;

// Within the larger of an absolute and a relative bound.
::testing::AssertionResult isClose(double actual, double expected, double relTol, double absTol) {
  // Forwards the bounds to testsupport::mixed with the absolute bound first, so that a value near
  // zero is held to absTol and a large one to relTol times its size.
  return testsupport::isNear(actual, expected, testsupport::mixed(absTol, relTol));
}

// Reads the whole file in binary mode, so that the writers' line endings are compared byte for
// byte; a file that cannot be opened gives an empty string, which then fails the comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Distances between the rows of an n x n coordinate matrix.
double rowDistance(const std::vector<double>& y, int n, int a, int b) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) {
    const double d = y[static_cast<std::size_t>(a) * n + k] - y[static_cast<std::size_t>(b) * n + k];
    s += d * d;
  }
  return std::sqrt(s);
}

// Each case holds n, then x and y, then the expected r and p-value; the first record gives the
// number of cases.
TEST(ProximapSimilarity, PearsonAndPValuesMatchNumpyAndScipy) {
  CaseFile file("correlation_cases.txt");
  ASSERT_TRUE(file.ok());
  // at(0) throws on an empty record, so a malformed fixture fails the test instead of reading past
  // the end.
  const int cases = static_cast<int>(file.numbers().at(0));
  for (int c = 0; c < cases; ++c) {
    const int n = static_cast<int>(file.numbers().at(0));
    std::vector<double> x = file.numbers();
    std::vector<double> y = file.numbers();
    const std::vector<double> expected = file.numbers();
    // pearsonCorrelation reads indices 1 .. n, so a dummy zero is put in front of each vector and
    // its element 0 is never used.
    x.insert(x.begin(), 0.0); // 1-based
    y.insert(y.begin(), 0.0);
    double r = 0.0;
    proximap::pearsonCorrelation(x.data(), y.data(), n, &r);
    EXPECT_TRUE(isClose(r, expected[0], 1e-12, 1e-12)) << "case " << c;
    // The p-value is taken from single-precision |r|, so it is held to 1e-4 relative instead of
    // the 1e-12 used for r.
    const float p = numerics::correlationPValue(static_cast<float>(std::fabs(r)), n);
    EXPECT_TRUE(isClose(p, expected[1], 1e-4, 1e-7)) << "case " << c;
  }
}

// The first element of each array is the unused 1-based slot; x is constant over 1 .. 4, so its
// variance is zero.
TEST(ProximapSimilarity, ConstantMapHasNoSimilarity) {
  const double x[] = {0.0, 1.0, 1.0, 1.0, 1.0};
  const double y[] = {0.0, 1.0, 2.0, 3.0, 5.0};
  // r starts at 7 so that the check proves the call writes 0 rather than leaving r untouched.
  double r = 7.0;
  proximap::pearsonCorrelation(x, y, 4, &r);
  EXPECT_EQ(r, 0.0);
}

// Every pair's |r| at once, on varied map sets (means far from zero with a small spread, scales
// from 1e-3 to 1e3, values that are not finite, a constant map, a map and its negative), after
// the finite-value check: against numpy, and against the pairwise correlation, in blocks of every
// width down to one place. Similarities lie in [0, 1], so the bound is absolute.
TEST(ProximapSimilarity, MatrixMatchesNumpyAndThePairwiseCorrelation) {
  CaseFile file("similarity_cases.txt");
  ASSERT_TRUE(file.ok());
  const int cases = static_cast<int>(file.numbers().at(0));
  for (int c = 0; c < cases; ++c) {
    // The head is n, a value the test does not use, and the remove-mean flag, in that order.
    const std::vector<double> head = file.numbers();
    ASSERT_EQ(head.size(), 3u);
    const int n = static_cast<int>(head[0]);
    const bool removeMean = head[2] != 0.0;
    std::vector<std::vector<float>> values;
    for (int m = 0; m < n; ++m) {
      const std::vector<double> row = file.numbers();
      values.emplace_back(row.begin(), row.end());
    }
    const std::vector<double> expected = file.numbers();
    std::vector<const float*> maps;
    for (const std::vector<float>& v : values)
      maps.push_back(v.data());
    // Every index of the first map is a candidate place; keepFinitePlaces then drops each place
    // where any map is not finite, and both references are built over the places left.
    std::vector<int> places(values[0].size());
    std::iota(places.begin(), places.end(), 0);
    proximap::keepFinitePlaces(maps, places);
    const int count = static_cast<int>(places.size());
    // The pairwise form: the mean map off, then one correlation per pair over 1-based vectors.
    std::vector<std::vector<double>> taken(static_cast<std::size_t>(n), std::vector<double>(count + 1, 0.0));
    for (int k = 0; k < count; ++k) {
      // The mean over all n maps at one place (the mean map) is taken off each map only when
      // removeMean is set; otherwise the values are copied as they are.
      double mean = 0.0;
      for (int m = 0; m < n; ++m)
        mean += values[m][places[k]];
      for (int m = 0; m < n; ++m)
        taken[m][k + 1] = values[m][places[k]] - (removeMean ? mean / n : 0.0);
    }
    std::vector<double> pairwise;
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        double r = 0.0;
        proximap::pearsonCorrelation(taken[i].data(), taken[j].data(), count, &r);
        pairwise.push_back(std::fabs(r));
      }
    }
    // The same matrix is built at each block width, and every width must reproduce both references
    // to 1e-12.
    for (int width : {0, 1, 7, 64}) {
      SCOPED_TRACE("case " + std::to_string(c) + ", block width " + std::to_string(width));
      const proximap::Matrix s =
          proximap::similarityMatrix(maps, places, removeMean, proximap::eigenGramUpdate, nullptr, width);
      std::vector<double> pairs;
      for (int i = 0; i < n; ++i) {
        // The diagonal must be exactly 1 and the matrix exactly symmetric, so these two checks use
        // equality, not a bound.
        EXPECT_EQ(s[static_cast<std::size_t>(i) * n + i], 1.0);
        for (int j = i + 1; j < n; ++j) {
          pairs.push_back(s[static_cast<std::size_t>(i) * n + j]);
          EXPECT_EQ(s[static_cast<std::size_t>(j) * n + i], pairs.back());
        }
      }
      EXPECT_ALL_CLOSE(pairs, expected, testsupport::absolute(1e-12));
      EXPECT_ALL_CLOSE(pairs, pairwise, testsupport::absolute(1e-12));
    }
  }
}

TEST(ProximapSimilarity, CriticalCorrelationMatchesScipyTQuantile) {
  CaseFile file("critical_cases.txt");
  ASSERT_TRUE(file.ok());
  // Rows of p, n and the expected r are read until an empty record ends the file.
  for (std::vector<double> row = file.numbers(); !row.empty(); row = file.numbers()) {
    const float r = numerics::criticalCorrelation(static_cast<float>(row[0]), static_cast<int>(row[1]));
    EXPECT_TRUE(isClose(r, row[2], 1e-4, 1e-5)) << "p " << row[0] << " n " << row[1];
  }
}

// Each case's head carries the FDR level q at index 1 and the sample count at index 2; the
// expected record is the number of pairs passed and the threshold.
TEST(ProximapFdr, WalkMatchesNumpyTwinIncludingNothingPassed) {
  CaseFile file("fdr_cases.txt");
  ASSERT_TRUE(file.ok());
  const int cases = static_cast<int>(file.numbers().at(0));
  for (int c = 0; c < cases; ++c) {
    const std::vector<double> head = file.numbers();
    const std::vector<float> similarities = testsupport::toFloats(file.numbers());
    const std::vector<float> p = testsupport::toFloats(file.numbers());
    const std::vector<double> expected = file.numbers();
    const proximap::FdrResult fdr =
        proximap::fdrThreshold(similarities, p, static_cast<float>(head[1]), static_cast<int>(head[2]));
    EXPECT_EQ(fdr.passed, static_cast<int>(expected[0])) << "case " << c;
    EXPECT_TRUE(isClose(fdr.threshold, expected[1], 1e-4, 1e-5)) << "case " << c;
  }
}

// Over 480 voxels single-precision p-values of |r| >= 0.6 are 0: the strongest pairs must stay.
TEST(ProximapFdr, ZeroPValuesAreTheStrongestEvidence) {
  const int samples = 480;
  const std::vector<float> similarities = {0.9f, 0.7f, 0.65f, 0.02f, 0.01f, 0.03f};
  std::vector<float> p;
  for (float r : similarities)
    p.push_back(numerics::correlationPValue(r, samples));
  // p[1] is the p-value for r = 0.7; asserting it is zero confirms the case actually reaches
  // single-precision underflow.
  ASSERT_EQ(p[1], 0.0f);
  const proximap::FdrResult fdr = proximap::fdrThreshold(similarities, p, 0.05f, samples);
  // Only the three strong pairs may pass, and the threshold must lie between the strongest weak
  // pair (0.03) and the weakest strong one (0.65).
  EXPECT_EQ(fdr.passed, 3);
  EXPECT_LT(fdr.threshold, 1.0f);
  EXPECT_LE(fdr.threshold, 0.65f);
  EXPECT_GT(fdr.threshold, 0.03f);
}

TEST(ProximapScaling, ReproducesEigenReferenceAndSvdRule) {
  CaseFile file("scaling_cases.txt");
  ASSERT_TRUE(file.ok());
  const int cases = static_cast<int>(file.numbers().at(0));
  for (int c = 0; c < cases; ++c) {
    // The head is a word naming the kind of distance set, then n; classicalScaling returns an n x
    // n coordinate matrix, one map per row.
    const std::vector<std::string> head = file.words();
    const int n = std::stoi(head.at(1));
    const std::vector<double> d = file.numbers();
    const std::vector<double> reference = file.numbers();
    const std::vector<double> y = proximap::classicalScaling(d, n);
    // For a Euclidean set the coordinates must give back every input distance, including the zeros
    // on the diagonal.
    if (head[0] == "euclid") {
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
          EXPECT_TRUE(isClose(rowDistance(y, n, a, b), d[static_cast<std::size_t>(a) * n + b], 1e-9, 1e-9))
              << "case " << c << " pair " << a << "," << b;
    }
    // Leading axes agree up to sign (the square's two axes share a value: compare distances only).
    const int axes = head[0] == "euclid" && n == 4 ? 0 : 2;
    for (int k = 0; k < axes; ++k) {
      // The dot product of column k with the reference's column k gives its sign; a negative one
      // flips y before comparing, since an eigenvector is fixed only up to sign.
      double dot = 0.0;
      for (int i = 0; i < n; ++i)
        dot += y[static_cast<std::size_t>(i) * n + k] * reference[static_cast<std::size_t>(i) * n + k];
      const double sign = dot < 0.0 ? -1.0 : 1.0;
      for (int i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * n + k;
        EXPECT_TRUE(isClose(sign * y[at], reference[at], 1e-9, 1e-9)) << "case " << c << " axis " << k;
      }
    }
  }
}

TEST(ProximapScaling, UnconvergedNegativeSingularValuesStayFinite) {
  // The four points are the corners of a unit square: sides 1, diagonals sqrt(2).
  const int n = 4;
  const std::vector<double> d = {
      0, 1, 1.4142135623730951, 1, 1, 0, 1, 1.4142135623730951, 1.4142135623730951, 1, 0,
      1, 1, 1.4142135623730951, 1, 0};
  // The forced non-convergence is switched off again before the checks, so that a failing
  // expectation does not leave it set for later tests.
  numerics::forceSvdNonConvergenceForTesting(true);
  const std::vector<double> y = proximap::classicalScaling(d, n);
  numerics::forceSvdNonConvergenceForTesting(false);
  for (double v : y)
    EXPECT_TRUE(std::isfinite(v));
}

TEST(ProximapProjection, SeededCcaAndSammonMatchTwin) {
  CaseFile file("projection_cases.txt");
  ASSERT_TRUE(file.ok());
  const int cases = static_cast<int>(file.numbers().at(0));
  for (int c = 0; c < cases; ++c) {
    // The head holds the method (0 for CCA), n, the seed, Alpha, the CCA radius, and the epoch
    // count; the next records are the distances, CCA's start positions and the expected plane.
    const std::vector<double> head = file.numbers();
    const int n = static_cast<int>(head[1]);
    const std::vector<double> d = file.numbers();
    const std::vector<double> y = file.numbers();
    const std::vector<double> expected = file.numbers();
    proximap::UniformGenerator rng;
    rng.seed(static_cast<long>(head[2]));
    const int epochs = static_cast<int>(head[5]);
    proximap::ProjectionListener quiet;
    // Only CCA uses the start positions y and the radius; Sammon gets the distances, step and
    // epochs alone.
    const proximap::Plane p = head[0] == 0
                                  ? proximap::ccaProjection(y, d, n, head[3], head[4], epochs, rng, quiet)
                                  : proximap::sammonProjection(d, n, head[3], epochs, rng, quiet);
    ASSERT_EQ(p.size(), expected.size());
    for (std::size_t i = 0; i < p.size(); ++i)
      EXPECT_TRUE(isClose(p[i], expected[i], 1e-9, 1e-9)) << "case " << c << " value " << i;
  }
}

// The progress lines and repaints a projection reports, in order.
struct ProgressRecord : proximap::ProjectionListener {
  std::vector<std::string> events;
  void log(const std::string& line) override { events.push_back(line); }
  void updateActiveWindow() override { events.push_back("repaint"); }
};

TEST(ProximapProjection, CcaCountsOneEpochPerMapsSteps) {
  // Ten maps, every pair at distance 0.5, start at (i, i mod 3) in the first two columns of y,
  // which holds one row of n coordinates per map.
  const int n = 10;
  std::vector<double> d(n * n, 0.5);
  std::vector<double> y(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    d[i * n + i] = 0.0;
    y[i * n] = i;
    y[i * n + 1] = i % 3;
  }
  ProgressRecord seen;
  proximap::UniformGenerator rng;
  rng.seed(5);
  proximap::ccaProjection(y, d, n, 0.5, 1.0, 1, rng, seen);
  // One epoch must give exactly one numbered log line followed by one repaint, however many steps
  // it takes inside.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"// Plugin>>>> CCA iteration 1", "repaint"}));
}

TEST(ProximapProjection, SammonWithCoincidentMapsStaysFinite) {
  const int n = 3;
  // Maps 0 and 1 are at distance 0 from each other and at 1 from map 2, so two points start out
  // coincident.
  const std::vector<double> d = {0, 0, 1, 0, 0, 1, 1, 1, 0};
  proximap::UniformGenerator rng;
  rng.seed(1);
  proximap::ProjectionListener quiet;
  const proximap::Plane p = proximap::sammonProjection(d, n, 0.3, 10, rng, quiet);
  for (double v : p)
    EXPECT_TRUE(std::isfinite(v));
}

TEST(ProximapProjection, GeneratorStaysInsideTheOpenInterval) {
  proximap::UniformGenerator rng;
  // Seeds include zero, a negative value and the largest 32-bit value; every draw must lie
  // strictly inside (0, 1).
  for (long seed : {0L, 1L, -7L, 2147483647L}) {
    rng.seed(seed);
    for (int i = 0; i < 1000; ++i) {
      const double u = rng.next();
      ASSERT_GT(u, 0.0);
      ASSERT_LT(u, 1.0);
    }
  }
}

TEST(ProximapDistance, SimilarityToDistance) {
  // The three values agree with sqrt(1 - s^p): 0.6 with p = 2 gives sqrt(0.64) = 0.8, 0.25 with p
  // = 1 gives sqrt(0.75), and s = 1 gives 0.
  EXPECT_NEAR(proximap::similarityToDistance(0.6, 2), 0.8, 1e-15);
  EXPECT_NEAR(proximap::similarityToDistance(0.25, 1), std::sqrt(0.75), 1e-15);
  EXPECT_EQ(proximap::similarityToDistance(1.0, 3), 0.0);
}

class ProximapWriters : public ::testing::Test {
protected:
  void SetUp() override {
    // A folder named after the current test keeps each test's written files apart from the
    // others'.
    dir_ = ::testing::TempDir() + "proximap_writers_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
  }
  std::string dir_;
};

TEST_F(ProximapWriters, NumbersHaveWidthEightAndFifteenDigits) {
  CaseFile file("writer_case.txt");
  ASSERT_TRUE(file.ok());
  // The same values are written as a vector and as a 2 x 3 matrix, and both files must equal the
  // one expected file byte for byte.
  const std::vector<double> values = file.numbers();
  std::string error;
  ASSERT_TRUE(proximap::writeVectorText(dir_ + "/CCValues.txt", values, error)) << error;
  const std::string expected = slurp(testsupport::fixturePath("writer_expected.txt"));
  EXPECT_EQ(slurp(dir_ + "/CCValues.txt"), expected);
  ASSERT_TRUE(proximap::writeMatrixText(dir_ + "/DistanceMatrix.txt", values, 2, 3, error)) << error;
  EXPECT_EQ(slurp(dir_ + "/DistanceMatrix.txt"), expected);
}

TEST_F(ProximapWriters, ClassesListsEveryStudyPerClass) {
  std::string error;
  // Two classes of two studies each; every class block lists each study with that class's number.
  ASSERT_TRUE(proximap::writeClassesText(dir_ + "/Classes.txt", 2, 2, error)) << error;
  EXPECT_EQ(slurp(dir_ + "/Classes.txt"), "// // Class n. 1 // //\nStudy 1 : IC n. 1\nStudy 2 : IC n. 1\n"
                                          "// // Class n. 2 // //\nStudy 1 : IC n. 2\nStudy 2 : IC n. 2\n");
}

TEST_F(ProximapWriters, UnwritableTargetFailsWithMessage) {
  std::string error;
  // The parent folder does not exist, so the write must fail and fill in the error text.
  EXPECT_FALSE(proximap::writeVectorText(dir_ + "/missing/CCValues.txt", {1.0}, error));
  EXPECT_FALSE(error.empty());
}

TEST(ProximapLabels, SplitsByFirstSeparator) {
  struct Case {
    const char* name;
    const char* first;
    char separator;
    const char* second;
  };
  // The label splits at whichever of ':' and '_' comes first; a tab ends the second part, a
  // missing separator gives separator 0 and an empty second part, and a missing side stays empty.
  const Case cases[] = {
      {"S1 : A", "S1 ", ':', "A"}, {"A_12", "A", '_', "12"}, {"Face_1\tjunk", "Face", '_', "1"},
      {":B", "", ':', "B"},        {"S1:", "S1", ':', ""},   {"plain", "plain", 0, ""},
      {"a_b:c", "a", '_', "b:c"},
  };
  for (const Case& c : cases) {
    const proximap::MapLabel label = proximap::parseMapLabel(c.name);
    EXPECT_EQ(label.first, c.first) << c.name;
    EXPECT_EQ(label.separator, c.separator) << c.name;
    EXPECT_EQ(label.second, c.second) << c.name;
  }
  // Each side of an 801-character name is cut to 255 characters.
  const std::string longName = std::string(400, 'x') + "_" + std::string(400, 'y');
  const proximap::MapLabel label = proximap::parseMapLabel(longName.c_str());
  EXPECT_EQ(label.first.size(), 255u);
  EXPECT_EQ(label.second.size(), 255u);
}

TEST(ProximapLabels, LayoutOfBothSchemes) {
  // In the GLM scheme a name is "study : class", and the maps here run study by study, so mapOf(1,
  // 0), class B of study S1, is map 1.
  const proximap::MapLayout glm = proximap::readMapLayout({"S1 : A", "S1 : B", "S2 : A", "S2 : B"});
  ASSERT_EQ(glm.error, proximap::LayoutError::None);
  EXPECT_EQ(glm.scheme, proximap::LabelScheme::Glm);
  EXPECT_EQ(glm.studies, 2);
  EXPECT_EQ(glm.classes, 2);
  EXPECT_EQ(glm.classNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(glm.studyNames, (std::vector<std::string>{"S1 ", "S2 "}));
  EXPECT_EQ(glm.mapOf(1, 0), 1);

  // In the MVP scheme a name is "class_study", and the maps run class by class, so mapOf(1, 0),
  // class B of study 1, is map 3.
  const proximap::MapLayout mvp = proximap::readMapLayout({"A_1", "A_2", "A_3", "B_1", "B_2", "B_3"});
  ASSERT_EQ(mvp.error, proximap::LayoutError::None);
  EXPECT_EQ(mvp.scheme, proximap::LabelScheme::Mvp);
  EXPECT_EQ(mvp.classes, 2);
  EXPECT_EQ(mvp.studies, 3);
  EXPECT_EQ(mvp.classNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(mvp.studyNames, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(mvp.mapOf(1, 0), 3);
}

TEST(ProximapLabels, RefusedLayouts) {
  struct Case {
    std::vector<std::string> names;
    proximap::LayoutError error;
  };
  const Case cases[] = {
      {{"S1 : A", "S1 : B", "S2 : A", "S2 : B", "S3 : A"}, proximap::LayoutError::Inconsistent},
      {{"S1 : A", "nolabel"}, proximap::LayoutError::Scheme},
      {{}, proximap::LayoutError::Inconsistent},
      {{"S1 : A"}, proximap::LayoutError::Inconsistent},
  };
  for (const Case& c : cases)
    EXPECT_EQ(proximap::readMapLayout(c.names).error, c.error) << c.names.size() << " maps";
}

TEST(ProximapLabels, StripDirectory) {
  EXPECT_EQ(proximap::stripDirectory("C:\\data/maps\\set.vmp"), "set.vmp");
  EXPECT_EQ(proximap::stripDirectory("/a/b.voi"), "b.voi");
  EXPECT_EQ(proximap::stripDirectory("plain.smp"), "plain.smp");
  // Both '/' and '\' count as separators; a 300-character name without any is cut to 254
  // characters.
  EXPECT_EQ(proximap::stripDirectory(std::string(300, 'z')).size(), 254u);
}

} // namespace
