// Gamma densities and two-gamma responses against scipy.stats, Legendre bases against scipy.special.
#include "numerics/response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using testsupport::isNear;
using testsupport::mixed;
using testsupport::relative;

using testsupport::CaseFile;

// One fixture entry: the words of its header line and the number lines that follow it.
struct Block {
  std::vector<std::string> head;
  std::vector<std::vector<double>> rows;
};

std::vector<Block> blocks(const std::string& kind) {
  CaseFile file("response_cases.txt");
  EXPECT_TRUE(file.ok());
  std::vector<Block> found;
  for (auto head = file.words(); !head.empty(); head = file.words()) {
    Block b{head, {}};
    // Gamma entries carry two number lines (the u values, then the densities) and all other kinds
    // carry one. Every entry is consumed even when its kind is not wanted, so the reader stays
    // aligned with the next header.
    const int lines = head[0] == "gamma" ? 2 : 1;
    for (int l = 0; l < lines; ++l)
      b.rows.push_back(file.numbers());
    if (head[0] == kind)
      found.push_back(b);
  }
  EXPECT_FALSE(found.empty()) << kind;
  return found;
}

TEST(GammaDensity, MatchesScipyGammaPdf) {
  for (const Block& b : blocks("gamma")) {
    const double shape = std::stod(b.head[1]);
    const double rate = std::stod(b.head[2]);
    const std::vector<double>& u = b.rows[0];
    // Preset to -1 so any unwritten density shows up as a mismatch.
    std::vector<double> out(u.size(), -1.0);
    EXPECT_TRUE(numerics::gammaDensity(static_cast<int>(u.size()), u.data(), shape, rate, out.data()));
    for (size_t k = 0; k < u.size(); ++k) {
      EXPECT_TRUE(isNear(out[k], b.rows[1][k], mixed(1e-300, 1e-12)))
          << "shape " << shape << " rate " << rate << " u " << u[k];
    }
  }
}

TEST(TwoGammaResponse, MatchesScipySampledResponse) {
  for (const Block& b : blocks("twogamma")) {
    const float tr = std::stof(b.head[1]);
    const int f = std::stoi(b.head[2]);
    float p[7];
    for (int i = 0; i < 7; ++i)
      p[i] = std::stof(b.head[3 + i]);
    // The header holds TR, f, seven parameters in words 3 to 9, and then the sample count. That
    // count must be int(p[6] / tr) + 1, so for p[6] = 10 and tr = 2 it is 6 samples.
    const size_t count = std::stoul(b.head[10]);
    ASSERT_EQ(count, static_cast<size_t>(static_cast<int>(p[6] / tr) + 1));
    std::vector<double> out(count, 99.0);
    EXPECT_TRUE(numerics::twoGammaResponse(tr, p, f, out.data()));
    double peak = 0;
    for (size_t j = 0; j < count; ++j) {
      // The divisor is rounded to single precision, so samples carry a relative error of about 6e-8.
      EXPECT_TRUE(isNear(out[j], b.rows[0][j], mixed(1e-12, 2e-7))) << "TR " << tr << " sample " << j;
      peak = std::max(peak, std::fabs(out[j]));
    }
    // The largest absolute sample must be 1, so the response is normalised to a unit peak.
    EXPECT_TRUE(isNear(peak, 1.0, relative(1e-7))) << "TR " << tr;
  }
}

TEST(TwoGammaResponse, RefusesInvalidParametersWithoutWriting) {
  const float good[7] = {6, 16, 1, 1, 6, 0, 10};
  struct Bad {
    float tr;
    int f;
    int index;
    float value;
  };
  // An index of -1 changes only tr or f; otherwise one parameter is replaced. The cases are tr
  // zero, negative or NaN, f zero, p[2] zero, p[3] negative, p[6] infinite, and a tiny tr with a
  // huge p[6] whose sample count lies far outside int range.
  const Bad cases[] = {{0.0f, 2, -1, 0},
                       {-2.0f, 2, -1, 0},
                       {2.0f, 0, -1, 0},
                       {2.0f, 2, 2, 0.0f},
                       {2.0f, 2, 3, -1.0f},
                       {2.0f, 2, 6, std::numeric_limits<float>::infinity()},
                       {std::numeric_limits<float>::quiet_NaN(), 2, -1, 0},
                       {1e-30f, 2, 6, 1e30f}};
  for (const Bad& c : cases) {
    float p[7];
    std::copy(good, good + 7, p);
    if (c.index >= 0)
      p[c.index] = c.value;
    double out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(numerics::twoGammaResponse(c.tr, p, c.f, out)) << c.tr << " " << c.f << " " << c.index;
    // out[0] still holding 7 shows that nothing was written before the refusal.
    EXPECT_EQ(out[0], 7.0);
  }
}

TEST(TwoGammaResponse, TinyResponseStaysUnnormalised) {
  // Onset far beyond the length: every sample is 0, so nothing is scaled (and nothing divides by 0).
  const float p[7] = {6, 16, 1, 1, 6, 100, 10};
  // Six samples match int(10 / 2.0) + 1.
  std::vector<double> out(6, 99.0);
  ASSERT_TRUE(numerics::twoGammaResponse(2.0f, p, 4, out.data()));
  for (double v : out)
    EXPECT_EQ(v, 0.0);
}

TEST(LegendreBasis, MatchesScipyLegendrePolynomials) {
  for (const char* kind : {"legendre2d", "legendre3d"}) {
    const bool planar = std::string(kind) == "legendre2d";
    const int count = planar ? numerics::legendreBasis2dCount : numerics::legendreBasis3dCount;
    for (const Block& b : blocks(kind)) {
      const float position = std::stof(b.head[1]);
      // Terms are stored from index 1, so the buffer has count + 1 entries and term k is compared
      // with row entry k - 1.
      std::vector<float> afunc(count + 1, 99.0f);
      ASSERT_TRUE(planar ? numerics::legendreBasis2d(position, afunc.data())
                         : numerics::legendreBasis3d(position, afunc.data()));
      ASSERT_EQ(b.rows[0].size(), static_cast<size_t>(count));
      for (int k = 1; k <= count; ++k) {
        EXPECT_TRUE(isNear(afunc[k], b.rows[0][k - 1], mixed(1e-6, 1e-6)))
            << kind << " " << position << " term " << k;
      }
    }
  }
}

TEST(LegendreBasis, CornerPixelAndCounts) {
  float afunc[7] = {};
  ASSERT_TRUE(numerics::legendreBasis2d(1.0f, afunc));
  // At position 1.0 the six planar terms are exactly 1, -1, 1, -1, 1, 1, and they are compared
  // without tolerance.
  const float expected[] = {1, -1, 1, -1, 1, 1};
  for (int k = 1; k <= 6; ++k)
    EXPECT_EQ(afunc[k], expected[k - 1]) << k;
  EXPECT_EQ(numerics::legendreBasis3dCount, 10);
}

TEST(LegendreBasis, RefusesPositionsOutsideIntRange) {
  for (float position :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e9f, -3e9f}) {
    float afunc[11] = {};
    EXPECT_FALSE(numerics::legendreBasis2d(position, afunc));
    EXPECT_FALSE(numerics::legendreBasis3d(position, afunc));
  }
}

} // namespace
