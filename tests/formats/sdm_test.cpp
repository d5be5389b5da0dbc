// SDM design matrices: the layout of the data-file helpers, round trips, malformed input.
#include "formats/sdm.h"

#include "support.h"

namespace {

using namespace formatstest;
using formats::SdmFile;

// The one fixture is checked both ways: parsing must give these names, this count and these
// values, and formatting the parsed file must reproduce the fixture's exact text.
TEST(SdmReference, ReadsTheTenLineHeaderLayoutByColumns) {
  SdmFile sdm;
  std::string error;
  ASSERT_TRUE(formats::readSdm(fixture("design.sdm"), sdm, error)) << error;
  EXPECT_EQ(sdm.predictorNames, (std::vector<std::string>{"Rest", "Stim A", "Constant"}));
  EXPECT_EQ(sdm.nrOfDataPoints, 5);
  ASSERT_EQ(sdm.predictors.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    for (int r = 0; r < 5; ++r) {
      // Column k, row r is ((7r + 3k) mod 11) / 8 - 0.5. For example, k=1 and r=2 gives 17 mod 11
      // = 6, and 6 * 0.125 - 0.5 = 0.25. Every value is a multiple of 0.125, so comparing floats
      // for equality is exact.
      const float expected = static_cast<float>(((r * 7 + k * 3) % 11) * 0.125 - 0.5);
      EXPECT_EQ(sdm.predictors[static_cast<size_t>(k)][static_cast<size_t>(r)], expected) << k << "," << r;
    }
  }
  std::string text;
  ASSERT_TRUE(formats::formatSdm(sdm, text, error)) << error;
  // The comparison is against the file's raw bytes, so the number format, spacing and line endings
  // that formatSdm writes must all match the fixture.
  EXPECT_EQ(text, fileText(fixture("design.sdm")));
}

class SdmFiles : public TempDirTest {};

// Twelve columns of four rows hold (k - r) / 4, which spans -0.75 to 2.75. No names are set, and
// none may appear after the read-back.
TEST_F(SdmFiles, RoundTripOfTwelvePredictorsWithoutNames) {
  SdmFile sdm;
  sdm.nrOfDataPoints = 4;
  for (int k = 0; k < 12; ++k) {
    std::vector<float> column;
    for (int r = 0; r < 4; ++r)
      column.push_back(static_cast<float>(k - r) * 0.25f);
    sdm.predictors.push_back(column);
  }
  std::string error;
  ASSERT_TRUE(formats::writeSdm(path("d.sdm"), sdm, error)) << error;
  SdmFile back;
  ASSERT_TRUE(formats::readSdm(path("d.sdm"), back, error)) << error;
  EXPECT_EQ(back.predictors, sdm.predictors); // quarter steps are exact in six decimals
  EXPECT_TRUE(back.predictorNames.empty());
}

TEST(SdmParsing, WithoutADataPointCountEveryRowIsRead) {
  const std::string text = "\n\n\nNrOfPredictors:  2\n\n\n\n\n\n\n1.000000 -0.500000\n\n2.000000 0.250000\n";
  SdmFile sdm;
  std::string error;
  ASSERT_TRUE(formats::parseSdm(text, sdm, error)) << error;
  EXPECT_EQ(sdm.nrOfDataPoints, 2);
  // The second column collects the second value of each row, so each text row is split across the
  // predictors.
  EXPECT_EQ(sdm.predictors[1], (std::vector<float>{-0.5f, 0.25f}));
}

// Each text must be refused, and its error must contain the given fragment so that the message
// points at the broken part.
TEST(SdmParsing, RefusesMalformedFiles) {
  const std::string header = "\nFileVersion: 1\n\n";
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"short header", header + "NrOfPredictors:  1\n", "ten header lines"},
      {"count not on line 4", "NrOfPredictors:  1\n\n\n\n\n\n\n\n\n\n1.0\n", "line 4"},
      {"count not a number", header + "NrOfPredictors:  x\n\n\n\n\n\n\n", "line 4"},
      {"negative count", header + "NrOfPredictors:  -1\n\n\n\n\n\n\n", "line 4"},
      {"huge count", header + "NrOfPredictors:  99999999\n\n\n\n\n\n\n", "line 4"},
      {"bad data-point count", header + "NrOfPredictors:  1\nNrOfDataPoints: z\n\n\n\n\n\n", "line 5"},
      {"too few rows", header + "NrOfPredictors:  1\nNrOfDataPoints:  3\n\n\n\n\n\n1.0\n", "fewer data rows"},
      {"short row", header + "NrOfPredictors:  2\nNrOfDataPoints:  1\n\n\n\n\n\n1.0\n", "row 1"},
      {"carriage return in a name", header + "NrOfPredictors:  2\nNrOfDataPoints:  0\n\n\n\n\n\"a\" \"\r\"\n",
       "names"},
      {"names line short", header + "NrOfPredictors:  2\nNrOfDataPoints:  0\n\n\n\n\n\"a\"\n", "names"},
  };
  for (const auto& c : cases) {
    SdmFile sdm;
    std::string error;
    EXPECT_FALSE(formats::parseSdm(c.text, sdm, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

// Three cases must each make formatSdm fail: a column shorter than nrOfDataPoints, a name holding
// a double quote, and two names for a single predictor.
TEST(SdmWriting, RefusesUnevenColumnsAndBadNames) {
  SdmFile sdm;
  sdm.nrOfDataPoints = 2;
  sdm.predictors = {{1.0f, 2.0f}, {1.0f}};
  std::string text, error;
  EXPECT_FALSE(formats::formatSdm(sdm, text, error));
  sdm.predictors = {{1.0f, 2.0f}};
  sdm.predictorNames = {"a\"b"};
  EXPECT_FALSE(formats::formatSdm(sdm, text, error));
  sdm.predictorNames = {"a", "b"};
  EXPECT_FALSE(formats::formatSdm(sdm, text, error));
}

} // namespace
