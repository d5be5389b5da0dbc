// The EEG/MEG helper routines: scipy/numpy references (fixtures/emeg.txt) and their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "hostsim/runner/loader.h"
#include "numerics/toolkit.h"
#include "plugins/basisclean/emeg.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using namespace basisclean;
using numerics::RangeMatrix;
using testsupport::absolute;

// Parsed once on first use and shared by every test in this file.
const testsupport::Blocks& fixture() {
  static const testsupport::Blocks blocks = testsupport::CaseFile("emeg.txt").blocks();
  return blocks;
}

// A 0-based float matrix from a block.
RangeMatrix<float> matrixOf(const std::string& name) {
  const testsupport::Block& b = fixture().block(name);
  // The bounds are inclusive, so rows 0 to rows - 1 and columns 0 to cols - 1; block values are
  // row-major, at i * cols + j.
  RangeMatrix<float> m(0, b.rows - 1, 0, b.cols - 1);
  for (long i = 0; i < b.rows; ++i)
    for (long j = 0; j < b.cols; ++j)
      m[i][j] = static_cast<float>(b.values[static_cast<std::size_t>(i * b.cols + j)]);
  return m;
}

// Flattens the top-left rows by cols corner row by row into doubles, the form the fixture blocks
// are compared in.
std::vector<double> valuesOf(const RangeMatrix<float>& m, long rows, long cols) {
  std::vector<double> v;
  for (long i = 0; i < rows; ++i)
    for (long j = 0; j < cols; ++j)
      v.push_back(m[i][j]);
  return v;
}

TEST(EmegReferences, TwoGammaAgreesWithScipy) {
  const auto& t = fixture()["two_gamma_t"];
  const auto& expected = fixture()["two_gamma"];
  std::vector<double> actual;
  for (double v : t)
    actual.push_back(twoGammaValue(v));
  EXPECT_ALL_CLOSE(actual, expected, absolute(1e-9));
  // Beyond the fixture's points: 4000 gives 1 to within 1e-12, and the sign turns negative between
  // 10700 and 10900.
  EXPECT_NEAR(twoGammaValue(4000.0), 1.0, 1e-12);
  EXPECT_LT(twoGammaValue(10900.0), 0.0);
  EXPECT_GT(twoGammaValue(10700.0), 0.0);
}

TEST(EmegReferences, NaturalSplineResamplingAgreesWithScipy) {
  const auto x = testsupport::toFloats(fixture()["spline_x"]);
  const auto y = testsupport::toFloats(fixture()["spline_y"]);
  const auto xs = testsupport::toFloats(fixture()["spline_xs"]);
  std::vector<float> ys(xs.size());
  resampleBySpline(x.data(), y.data(), static_cast<int>(x.size()), xs.data(), static_cast<int>(xs.size()),
                   ys.data());
  EXPECT_ALL_CLOSE(ys, fixture()["spline_ys"], absolute(1e-5));
}

// Each matrix function against its scipy/numpy reference: square root, pseudo-inverse, the
// regularised and the complex pseudo-inverse.
TEST(EmegReferences, MatrixFunctionsAgreeWithScipy) {
  auto root = matrixOf("sqrt_in");
  matrixSquareRoot(root.get(), 3);
  EXPECT_ALL_CLOSE(valuesOf(root, 3, 3), fixture()["sqrt_out"], absolute(1e-4));

  const auto a = matrixOf("pinv_in");
  RangeMatrix<float> inverse(0, 3, 0, 3);
  // A 4 by 4 input with -6 passed as the threshold; the result must be accepted before its values
  // are compared.
  EXPECT_TRUE(pseudoInverseWithThreshold(a.get(), inverse.get(), 4, -6));
  // The tolerance is scaled by the largest expected entry, since the entries differ widely in
  // size.
  EXPECT_ALL_CLOSE(valuesOf(inverse, 4, 4), fixture()["pinv_out"],
                   testsupport::relativeToLargest(1e-4, fixture()["pinv_out"]));

  std::vector<double> reg = fixture()["reg_in"];
  // The 3 by 3 buffer is replaced in place by its regularised inverse.
  regularizedInverse(reg.data(), 3, static_cast<float>(fixture().scalar("reg_lambda")));
  EXPECT_ALL_CLOSE(reg, fixture()["reg_out"], absolute(1e-5));

  std::vector<double> re = fixture()["cpinv_re"];
  std::vector<double> im = fixture()["cpinv_im"];
  complexPseudoInverse(re.data(), im.data(), 3);
  EXPECT_ALL_CLOSE(re, fixture()["cpinv_out_re"],
                   testsupport::relativeToLargest(1e-4, fixture()["cpinv_out_re"]));
  EXPECT_ALL_CLOSE(im, fixture()["cpinv_out_im"],
                   testsupport::relativeToLargest(1e-4, fixture()["cpinv_out_im"]));
}

// Each whitening row flipped so that its largest entry is positive (eigenvectors have no sign).
std::vector<double> signFixed(std::vector<double> v, long rows, long cols, bool byColumn) {
  // With byColumn each column r of rows entries is one vector, otherwise each row r of cols
  // entries; at(i) reaches entry i of it. Ties keep the first largest. Example: row (1, -3, 2) has
  // its largest magnitude at index 1, which is negative, so it becomes (-1, 3, -2).
  for (long r = 0; r < (byColumn ? cols : rows); ++r) {
    auto at = [&](long i) -> double& {
      return byColumn ? v[static_cast<std::size_t>(i * cols + r)] : v[static_cast<std::size_t>(r * cols + i)];
    };
    const long n = byColumn ? rows : cols;
    long largest = 0;
    for (long i = 1; i < n; ++i)
      largest = std::fabs(at(i)) > std::fabs(at(largest)) ? i : largest;
    if (at(largest) < 0)
      for (long i = 0; i < n; ++i)
        at(i) = -at(i);
  }
  return v;
}

TEST(EmegReferences, WhiteningAgreesWithNumpyAndWritesTheCovariance) {
  hostsim::ScopedTempWorkDir dir;
  const auto x = matrixOf("white_x");
  const testsupport::Block& xb = fixture().block("white_x");
  const int n = static_cast<int>(xb.rows);
  const int d = static_cast<int>(xb.cols);
  RangeMatrix<float> w(0, d - 1, 0, d - 1);
  RangeMatrix<float> dw(0, d - 1, 0, d - 1);
  // Starts at -1 so the assertion shows pcaWhitening set it.
  int count = -1;
  pcaWhitening(x.get(), n, d, static_cast<float>(fixture().scalar("white_fraction")), w.get(), dw.get(),
               count);
  ASSERT_EQ(count, static_cast<int>(fixture().scalar("white_count")));
  // Only the first count rows of w hold components, so only those are compared.
  EXPECT_ALL_CLOSE(signFixed(valuesOf(w, count, d), count, d, false),
                   signFixed(fixture()["white_w"], count, d, false), absolute(2e-4));
  std::vector<double> dwValues;
  // dw is read as d rows by count columns, so its sign is fixed column by column.
  for (int j = 0; j < d; ++j)
    for (int m = 0; m < count; ++m)
      dwValues.push_back(dw[j][m]);
  EXPECT_ALL_CLOSE(signFixed(dwValues, d, count, true), signFixed(fixture()["white_dw"], d, count, true),
                   absolute(2e-4));
  // pcaWhitening writes Covariance.txt into the current folder; every whitespace-separated number
  // is read until the first failure.
  std::ifstream covariance("Covariance.txt");
  std::vector<double> written;
  for (double v; covariance >> v;)
    written.push_back(v);
  EXPECT_ALL_CLOSE(written, fixture()["white_cov"], testsupport::relative(1e-5));
}

// Eigenvalues (10, 5, 0.5, 0.1) and fraction 0.1 give M = 3; all-equal columns give no component.
TEST(EmegEdges, WhiteningCountsAndNeverKeepsANonPositiveEigenvalue) {
  hostsim::ScopedTempWorkDir dir;
  const float sd[4] = {std::sqrt(10.0f), std::sqrt(5.0f), std::sqrt(0.5f), std::sqrt(0.1f)};
  RangeMatrix<float> x(0, 7, 0, 3);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j)
      x[i][j] = (i == 2 * j ? 2.0f : i == 2 * j + 1 ? -2.0f : 0.0f) * sd[j];
  RangeMatrix<float> w(0, 3, 0, 3);
  RangeMatrix<float> dw(0, 3, 0, 3);
  int count = 0;
  pcaWhitening(x.get(), 8, 4, 0.1f, w.get(), dw.get(), count);
  EXPECT_EQ(count, 3);
  // Five samples of three channels, left as constructed; the count must come back as 0.
  RangeMatrix<float> flat(0, 4, 0, 2);
  pcaWhitening(flat.get(), 5, 3, 0.1f, w.get(), dw.get(), count);
  EXPECT_EQ(count, 0);
}

TEST(EmegEdges, SmallRoutinesOnTheirWorkedExamples) {
  // A point on the window's edge gives 0 and one inside gives 1.
  EXPECT_EQ(insideWindow(0.5, 0.5), 0.0);
  EXPECT_EQ(insideWindow(-0.4, 0.5), 1.0);

  const float in[5] = {1, 2, 3, 4, 5};
  float out[3] = {};
  boxcarDecimate(in, out, 5, 2);
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1.5f, 2.5f, 4.5f}));
  float wide[1] = {};
  // Two input samples averaged over a width of 6: indices 2 to 5 mirror back onto the last sample,
  // so the mean is (1 + 5·2) / 6.
  boxcarDecimate(in, wide, 2, 6);
  EXPECT_FLOAT_EQ(wide[0], (1 + 2 + 2 + 2 + 2 + 2) / 6.0f)
      << "mirrored indices past the input read its last sample";

  double series[4] = {1, 2, 3, 4};
  // Width 3 averages each sample with up to two before it: 1; (1+2)/2 = 1.5; (1+2+3)/3 = 2;
  // (2+3+4)/3 = 3.
  EXPECT_TRUE(movingAverage(series, 4, 3));
  EXPECT_ALL_CLOSE(std::vector<double>(series, series + 4), (std::vector<double>{1, 1.5, 2, 3}),
                   testsupport::ulps(4));
  EXPECT_FALSE(movingAverage(series, 4, 0));
  EXPECT_NEAR(series[3], 3.0, 1e-12) << "a refused width leaves the series alone";

  float padded[4] = {9, 9, 9, 9};
  // Two values copied into four slots; the remaining two become 0.
  copyZeroPadded(in, 2, padded, 4);
  EXPECT_EQ(std::vector<float>(padded, padded + 4), (std::vector<float>{1, 2, 0, 0}));
  copyZeroPadded(in, 4, padded, 2);
  EXPECT_EQ(std::vector<float>(padded, padded + 4), (std::vector<float>{1, 2, 3, 4}));

  const float x[4] = {0, 1, 2, 3};
  const float y[4] = {5, 6, 7, 8};
  const float xs[8] = {0, 0.5f, 1, 1.5f, 2, 2.5f, 0, 0};
  float ys[8] = {};
  // The points lie on y = x + 5, so the spline is exact there and 2.5 gives 7.5; the last two
  // queries, 0 after 2.5, must come back as the last value, 8.
  resampleBySpline(x, y, 4, xs, 8, ys);
  EXPECT_NEAR(ys[5], 7.5f, 1e-5);
  EXPECT_EQ(ys[6], 8.0f);
  EXPECT_EQ(ys[7], 8.0f);

  for (float value : {9.0f, 4.0f}) {
    RangeMatrix<float> m(0, 0, 0, 0);
    m[0][0] = value;
    // A 1 by 1 matrix returns 4 for both 9 and 4 and leaves the square root in place.
    EXPECT_EQ(matrixSquareRoot(m.get(), 1), 4);
    EXPECT_NEAR(m[0][0], std::sqrt(value), 1e-4);
  }
}

TEST(EmegEdges, DipoleOnTheSourceAxisStaysFinite) {
  const double origin[3] = {0, 0, 0};
  const double moment[3] = {0, 0, 1};
  const double sensor[3] = {0, 0, 9};
  // A source at the origin, a moment along z and a sensor 9 away on that axis give 44.2464·9 /
  // (9·81).
  EXPECT_NEAR(dipolePotential(origin, moment, sensor), 44.2464 * 9 / (9 * 81.0), 1e-12);
  const double source[3] = {0, 0, 3};
  // The source 6 away on the sensor's axis, and again 1e-9 off it, must still give a finite value.
  EXPECT_TRUE(std::isfinite(dipolePotential(source, moment, sensor)));
  const double off[3] = {1e-9, 0, 3};
  EXPECT_TRUE(std::isfinite(dipolePotential(off, moment, sensor)));
}

class EmegFiles : public ::testing::Test {
protected:
  std::string text(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  hostsim::ScopedTempWorkDir dir_;
};

TEST_F(EmegFiles, WritersAndTheTokenReader) {
  const float values[2] = {0.5f, -1.0f};
  ASSERT_TRUE(writeSdmFile("p.sdm", values, 2));
  const std::string sdm = text("p.sdm");
  EXPECT_EQ(sdm.substr(0, 25), "FileVersion:            1");
  EXPECT_NE(sdm.find("NrOfDataPoints:         2\n"), std::string::npos);
  EXPECT_NE(sdm.find("\"EMEG\" \"Constant\"\n"), std::string::npos);
  // The last 37 characters are the two data lines, each value followed by 1.000000.
  EXPECT_EQ(sdm.substr(sdm.size() - 37), "0.500000 1.000000\n-1.000000 1.000000\n");

  const double d[4] = {0, 1.5, 2, 3};
  ASSERT_TRUE(writeDoubleRange("d.txt", d, 2, 1));
  // Two entries from index 1, 1.5 and 2, each right-aligned to a width of five characters on its
  // own line.
  EXPECT_EQ(text("d.txt"), "  1.5\n    2\n");

  std::ofstream("t.txt") << "x\"abcdef\"y";
  std::FILE* in = std::fopen("t.txt", "r");
  ASSERT_NE(in, nullptr);
  char out[4] = {'?', '?', '?', '?'};
  EXPECT_TRUE(readDelimitedToken('"', out, in, 3));
  EXPECT_STREQ(out, "abc");
  // The token stops at 3 characters, "abc", yet the read goes on through the closing quote, so the
  // next character is y.
  EXPECT_EQ(std::fgetc(in), 'y');
  EXPECT_FALSE(readDelimitedToken('"', out, in, 3)) << "the end of the file";
  std::fclose(in);
}

} // namespace
