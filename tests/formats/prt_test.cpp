// PRT protocol files: reference files from an independent writer, round trips, malformed input.
#include "formats/prt.h"

#include "support.h"

namespace {

using namespace formatstest;
using formats::PrtCondition;
using formats::PrtFile;
using formats::PrtTimeUnit;

// Compares the colours as one vector, so a mismatch prints all three components.
void expectCondition(const PrtCondition& c, const std::string& name, std::vector<int64_t> starts,
                     std::vector<int64_t> ends, int r, int g, int b) {
  EXPECT_EQ(c.name, name);
  EXPECT_EQ(c.starts, starts) << name;
  EXPECT_EQ(c.ends, ends) << name;
  EXPECT_EQ((std::vector<int>{c.red, c.green, c.blue}), (std::vector<int>{r, g, b})) << name;
}

// The fixture has times in milliseconds and four conditions. One has an end of 3000000000, beyond
// 32-bit range, and one has no intervals. Formatting must reproduce the text exactly.
TEST(PrtReference, ReadsIndependentFileAndWritesItBackByteForByte) {
  const std::string text = fileText(fixture("protocol.prt"));
  PrtFile prt;
  std::string error;
  ASSERT_TRUE(formats::parsePrt(text, prt, error)) << error;
  EXPECT_EQ(prt.timeUnit, PrtTimeUnit::Milliseconds);
  EXPECT_EQ(prt.experiment, "exp/run1.ctc");
  ASSERT_EQ(prt.conditions.size(), 4u);
  expectCondition(prt.conditions[0], "Rest", {1, 31}, {10, 40}, 128, 128, 128);
  expectCondition(prt.conditions[1], "Stim A", {11, 41}, {30, 60}, 255, 0, 0);
  expectCondition(prt.conditions[2], "Long", {1500}, {3000000000LL}, 64, 64, 255);
  expectCondition(prt.conditions[3], "Never", {}, {}, 1, 2, 3);
  std::string written;
  ASSERT_TRUE(formats::formatPrt(prt, written, error)) << error;
  EXPECT_EQ(written, text);
}

// Volumes as the time unit with an empty experiment must still format back to the identical text.
TEST(PrtReference, VolumesFileWithEmptyExperimentWritesBackUnchanged) {
  const std::string text = fileText(fixture("volumes.prt"));
  PrtFile prt;
  std::string error;
  ASSERT_TRUE(formats::parsePrt(text, prt, error)) << error;
  EXPECT_EQ(prt.timeUnit, PrtTimeUnit::Volumes);
  EXPECT_EQ(prt.experiment, "");
  EXPECT_EQ(prt.conditions.size(), 2u);
  std::string written;
  ASSERT_TRUE(formats::formatPrt(prt, written, error)) << error;
  EXPECT_EQ(written, text);
}

class PrtFiles : public TempDirTest {};

TEST_F(PrtFiles, RoundTripKeepsUnitsNamesIntervalsAndColours) {
  // Repeated for each unit. The experiment path has backslashes and a space, one name has leading
  // blanks, and the bounds include negatives and values beyond 32 bits. All of it must come back
  // unchanged.
  for (PrtTimeUnit unit : {PrtTimeUnit::Microseconds, PrtTimeUnit::Milliseconds, PrtTimeUnit::Volumes}) {
    PrtFile prt;
    prt.timeUnit = unit;
    prt.experiment = "C:\\data\\subject 1.ctc";
    prt.conditions.push_back({"  lead blanks", {-5, 0}, {-1, 7}, 10, 20, 30});
    prt.conditions.push_back({"Code 12", {123456789012LL}, {123456789013LL}, 0, 0, 0});
    std::string error;
    ASSERT_TRUE(formats::writePrt(path("p.prt"), prt, error)) << error;
    PrtFile back;
    ASSERT_TRUE(formats::readPrt(path("p.prt"), back, error)) << error;
    EXPECT_EQ(back.timeUnit, unit);
    EXPECT_EQ(back.experiment, prt.experiment);
    ASSERT_EQ(back.conditions.size(), 2u);
    expectCondition(back.conditions[0], "  lead blanks", {-5, 0}, {-1, 7}, 10, 20, 30);
    expectCondition(back.conditions[1], "Code 12", {123456789012LL}, {123456789013LL}, 0, 0, 0);
  }
}

TEST(PrtParsing, ToleratesMissingOptionalKeysAndTrailingBlanks) {
  // Has trailing blanks after the count and the name, blank and whitespace-only lines, and a
  // leading blank in the interval line. There is no ResolutionOfTime key, and microseconds is the
  // expected default.
  const std::string text = "NrOfConditions: 1   \n\n  \nA  \n1\n 3 4\nColor: 1 2 3\n";
  PrtFile prt;
  std::string error;
  ASSERT_TRUE(formats::parsePrt(text, prt, error)) << error;
  EXPECT_EQ(prt.timeUnit, PrtTimeUnit::Microseconds);
  ASSERT_EQ(prt.conditions.size(), 1u);
  expectCondition(prt.conditions[0], "A", {3}, {4}, 1, 2, 3);
}

TEST(PrtParsing, ZeroConditionsIsAValidProtocol) {
  PrtFile prt;
  std::string error;
  ASSERT_TRUE(formats::parsePrt("ResolutionOfTime: Volumes\nNrOfConditions: 0\n", prt, error)) << error;
  EXPECT_EQ(prt.timeUnit, PrtTimeUnit::Volumes);
  EXPECT_TRUE(prt.conditions.empty());
}

// Each case gives malformed text and a substring the error must contain. A count of two billion
// conditions with only one given must fail on the second condition, which is reported as condition
// 2.
TEST(PrtParsing, RefusesMissingOrShortContent) {
  const struct {
    const char* what;
    const char* text;
    const char* message;
  } cases[] = {
      {"no count key", "ResolutionOfTime: msec\n", "NrOfConditions"},
      {"no count", "NrOfConditions:\n", "count"},
      {"no condition", "NrOfConditions: 1\n\n", "missing name"},
      {"no interval count", "NrOfConditions: 1\nA\n", "interval count"},
      {"negative interval count", "NrOfConditions: 1\nA\n-2\n", "interval count"},
      {"missing bound", "NrOfConditions: 1\nA\n2\n1 2\n3\n", "bound"},
      {"missing colour", "NrOfConditions: 1\nA\n1\n1 2\nColor: 1 2\n", "colour"},
      {"colour out of range", "NrOfConditions: 1\nA\n0\nColor: 1 2 99999999999\n", "colour"},
      {"huge count", "NrOfConditions: 2000000000\nA\n0\nColor: 1 2 3\n", "condition 2"},
      {"overflowing number", "NrOfConditions: 99999999999999999999\n", "count"},
  };
  for (const auto& c : cases) {
    PrtFile prt;
    std::string error;
    EXPECT_FALSE(formats::parsePrt(c.text, prt, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(PrtParsing, RefusesEveryTruncationInsideTheConditions) {
  const std::string text = fileText(fixture("protocol.prt"));
  const size_t firstCondition = text.find("NrOfConditions");
  // Prefixes run from the start of NrOfConditions up to two bytes short of the whole text. The cut
  // that removes only the final byte is not tested.
  for (size_t n = firstCondition; n + 1 < text.size(); ++n) {
    PrtFile prt;
    std::string error;
    EXPECT_FALSE(formats::parsePrt(text.substr(0, n), prt, error)) << "cut at " << n;
  }
}

// The formatter must refuse each of these with a message: a line break in a name or in the
// experiment, a name of blanks only, and starts and ends of different lengths.
TEST(PrtWriting, RefusesLineBreaksAndUnpairedBounds) {
  const struct {
    const char* what;
    PrtFile prt;
  } cases[] = {
      {"line break in name", {PrtTimeUnit::Microseconds, "", {{"a\nb", {}, {}, 0, 0, 0}}}},
      {"blank name", {PrtTimeUnit::Microseconds, "", {{"  ", {}, {}, 0, 0, 0}}}},
      {"line break in experiment", {PrtTimeUnit::Microseconds, "x\r", {}}},
      {"unpaired bounds", {PrtTimeUnit::Microseconds, "", {{"a", {1, 2}, {3}, 0, 0, 0}}}},
  };
  for (const auto& c : cases) {
    std::string text, error;
    EXPECT_FALSE(formats::formatPrt(c.prt, text, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

} // namespace
