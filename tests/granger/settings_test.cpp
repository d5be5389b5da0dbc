// The settings record's defaults, the reader of "Leadlag.ini" with its messages, hostile lines,
// and the front ends' loading from the plug-ins folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "granger/settings.h"
#include "tests/granger/support.h"

namespace granger {
namespace {

using granger_test::kCohortlagProfile;
using granger_test::kLeadlagProfile;

// Checks every default a fresh settings record starts with. Map types hang on the profile: with
// mapTypesFixed set (Cohortlag) the record starts with INST and DGCM only, otherwise with all six
// types 0 to 5. The loading tests call it again after a dismissed file to prove the record was put
// back to these values.
void expectDefaults(const GrangerSettings& s) {
  if (s.profile->mapTypesFixed)
    EXPECT_EQ(s.MapTypesComputed, (std::set<int>{kInst, kDgcm}));
  else
    EXPECT_EQ(s.MapTypesComputed, (std::set<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(s.QThresholdsForFDR, (std::vector<float>{0.01f, 0.05f, 0.1f}));
  EXPECT_EQ(s.CVConstantForFDR, 2);
  EXPECT_EQ(s.AutoRegressionOrder, 1);
  EXPECT_EQ(s.FirstTimePointInclusionThres, 100);
  EXPECT_TRUE(s.ShowVerboseProgressLog);
  EXPECT_EQ(s.NumSurrogateSimulations, 1000u);
  EXPECT_EQ(s.NumDiscardedSimulatedTimePoints, 100u);
  EXPECT_EQ(s.DGCM_ITInstLowerThres, 0.05f);
  EXPECT_EQ(s.DGCM_RCUpperThres, 0.7f);
  EXPECT_FALSE(s.SeparateSourceTargetVTCs);
  EXPECT_EQ(s.MapScaleFactor, 100.0f);
}

// Leadlag's frame fields XStart, Resolution and maxNrOfVolumes start at -1 and outputPrefix starts
// empty. Cohortlag is checked only through the shared defaults.
TEST(GrangerSettings, DefaultsOfBothPlugins) {
  const GrangerSettings leadlag(kLeadlagProfile);
  expectDefaults(leadlag);
  EXPECT_EQ(leadlag.XStart, -1);
  EXPECT_EQ(leadlag.Resolution, -1);
  EXPECT_EQ(leadlag.maxNrOfVolumes, -1);
  EXPECT_TRUE(leadlag.outputPrefix.empty());
  expectDefaults(GrangerSettings(kCohortlagProfile));
  EXPECT_STREQ(mapTypeWord(kDgcmRc), "DGCM_RC");
}

// Bundles the reader's return, everything it wrote to the message stream, and the record it
// filled, so each case can check all three.
struct ReadResult {
  bool ok;
  std::string message;
  GrangerSettings settings;
};

// Reads text through an istringstream into a fresh record of the given profile, Leadlag unless
// named. Any field the text does not set keeps its default, which is what the predicates below
// rely on.
ReadResult readText(const std::string& text, const GrangerProfile& profile = kLeadlagProfile) {
  std::istringstream in(text);
  std::ostringstream messages;
  // ok starts false and is overwritten by the reader's return on the next line.
  ReadResult r{false, "", GrangerSettings(profile)};
  r.ok = readSettingsFile(in, r.settings, messages);
  r.message = messages.str();
  return r;
}

// Accepted lines and the field they set.
struct Accepted {
  // text is the whole file, which may hold several lines; holds tests the record the reader
  // leaves.
  std::string text;
  std::function<bool(const GrangerSettings&)> holds;
};

// Each case must read as ok and write no message. Worked values: "4.9" gives 4 and "+0003x" gives
// 3, so an integer key takes the sign and leading digits and ignores what follows. "-0" reads as
// 0. Of two lines with one key the later wins (3 then 5 gives 5). Range ends are inclusive, for
// example 10 and 10000 simulations and 0 and 65535 for the threshold.
TEST(GrangerSettingsFile, AcceptedEntries) {
  const Accepted cases[] = {
      {"", [](const GrangerSettings& s) { return s.AutoRegressionOrder == 1; }},
      {"\n   \n// a comment\n//AutoRegressionOrder= 7\n\t\n",
       [](const GrangerSettings& s) { return s.AutoRegressionOrder == 1; }},
      {"AutoRegressionOrder= 2 // trailing comment",
       [](const GrangerSettings& s) { return s.AutoRegressionOrder == 2; }},
      {"AutoRegressionOrder= 4.9", [](const GrangerSettings& s) { return s.AutoRegressionOrder == 4; }},
      {"AutoRegressionOrder= +0003x", [](const GrangerSettings& s) { return s.AutoRegressionOrder == 3; }},
      {"FirstTimePointInclusionThres= -0",
       [](const GrangerSettings& s) { return s.FirstTimePointInclusionThres == 0; }},
      {"AutoRegressionOrder= 3\nAutoRegressionOrder= 5\n",
       [](const GrangerSettings& s) { return s.AutoRegressionOrder == 5; }},
      {"QThresholdsForFDR= 0.1 0.01 0.1",
       [](const GrangerSettings& s) {
         // The q-values are a vector, so order and the repeated 0.1 are kept as written.
         return s.QThresholdsForFDR == std::vector<float>{0.1f, 0.01f, 0.1f};
       }},
      {"MapTypesComputed= DGCM REF2VOX DGCM",
       [](const GrangerSettings& s) {
         // The map types are a set, so the second DGCM collapses into the first.
         return s.MapTypesComputed == std::set<int>{kRef2Vox, kDgcm};
       }},
      {"NumSurrogateSimulations= 10",
       [](const GrangerSettings& s) { return s.NumSurrogateSimulations == 10; }},
      {"NumSurrogateSimulations= 10000",
       [](const GrangerSettings& s) { return s.NumSurrogateSimulations == 10000; }},
      {"NumDiscardedSimulatedTimePoints= 1000",
       [](const GrangerSettings& s) { return s.NumDiscardedSimulatedTimePoints == 1000; }},
      {"MapScaleFactor= 0.01", [](const GrangerSettings& s) { return s.MapScaleFactor == 0.01f; }},
      {"MapScaleFactor= 1000", [](const GrangerSettings& s) { return s.MapScaleFactor == 1000.0f; }},
      {"DGCM_RCUpperThres= 0", [](const GrangerSettings& s) { return s.DGCM_RCUpperThres == 0.0f; }},
      {"DGCM_ITInstLowerThres= 2.5",
       [](const GrangerSettings& s) { return s.DGCM_ITInstLowerThres == 2.5f; }},
      {"FirstTimePointInclusionThres= 0",
       [](const GrangerSettings& s) { return s.FirstTimePointInclusionThres == 0; }},
      {"FirstTimePointInclusionThres= 65535",
       [](const GrangerSettings& s) { return s.FirstTimePointInclusionThres == 65535; }},
      {"ShowVerboseProgressLog= 0", [](const GrangerSettings& s) { return !s.ShowVerboseProgressLog; }},
      {"SeparateSourceTargetVTCs= 1", [](const GrangerSettings& s) { return s.SeparateSourceTargetVTCs; }},
      {"CVConstantForFDR= 1", [](const GrangerSettings& s) { return s.CVConstantForFDR == 1; }},
      // A last line without its line end.
      {"// x\nAutoRegressionOrder= 6", [](const GrangerSettings& s) { return s.AutoRegressionOrder == 6; }},
      // A long comment line is still a comment.
      {"//" + std::string(400, 'c') + "\nAutoRegressionOrder= 2\n",
       [](const GrangerSettings& s) { return s.AutoRegressionOrder == 2; }},
  };
  for (const Accepted& c : cases) {
    // Names the failing case in gtest's output.
    SCOPED_TRACE(c.text);
    const ReadResult r = readText(c.text);
    EXPECT_TRUE(r.ok) << r.message;
    // A file that is accepted writes nothing to the message stream.
    EXPECT_EQ(r.message, "");
    EXPECT_TRUE(c.holds(r.settings));
  }
}

// One refused input and the exact text of the one message it must produce.
struct Refused {
  std::string text;
  std::string message;
};

TEST(GrangerSettingsFile, RefusedEntriesGiveExactlyOneMessage) {
  // Traced rules: a key counts only with exact case and "= " followed by a space, and an unknown
  // one is quoted up to the first space. Numbers too big for 32 bits are quoted whole, with
  // leading zeros, a plus sign and trailing letters dropped. A line over 255 characters is named
  // by its first word, and a 64-character word is quoted cut to 63. Binary bytes are echoed
  // verbatim; the NUL cases use length constructors (13 and 43) so the literal does not end at the
  // NUL.
  const Refused cases[] = {
      {"AutoRegressionOrder=3", "Unknown entry in Leadlag.ini: 'AutoRegressionOrder=3'"},
      {"autoregressionorder= 3", "Unknown entry in Leadlag.ini: 'autoregressionorder='"},
      {"AutoRegressionOrder=", "No valid entry for 'AutoRegressionOrder=' found in Leadlag.ini"},
      {"AutoRegressionOrder= abc", "Invalid entry for 'AutoRegressionOrder=' in Leadlag.ini: abc"},
      {"AutoRegressionOrder= 21",
       "Invalid value for 'AutoRegressionOrder=' in Leadlag.ini: 21 (valid range 1 - 20)"},
      // Integers beyond 32 bits are numbers out of range, written back whole, never wrapped.
      {"AutoRegressionOrder= 99999999999",
       "Invalid value for 'AutoRegressionOrder=' in Leadlag.ini: 99999999999 (valid range 1 - 20)"},
      {"NumSurrogateSimulations= -000099999999999999999999999x",
       "Invalid value for 'NumSurrogateSimulations=' in Leadlag.ini: -99999999999999999999999 (valid range "
       "10 - 10000)"},
      {"FirstTimePointInclusionThres= 4294967296",
       "Invalid value for 'FirstTimePointInclusionThres=' in Leadlag.ini: 4294967296 (must be <= 65535)"},
      {"ShowVerboseProgressLog= +4294967297",
       "Invalid value for 'ShowVerboseProgressLog=' in Leadlag.ini: 4294967297 (must be 0 or 1)"},
      {"CVConstantForFDR= +x", "Invalid entry for 'CVConstantForFDR=' in Leadlag.ini: '+x'"},
      {"CVConstantForFDR= abc", "Invalid entry for 'CVConstantForFDR=' in Leadlag.ini: 'abc'"},
      {"CVConstantForFDR= 3", "Invalid value for 'CVConstantForFDR=' in Leadlag.ini: 3 (must be 1 or 2)"},
      {"QThresholdsForFDR= 0.1 // comment", "Invalid entry for 'QThresholdsForFDR=' in Leadlag.ini: '//'"},
      {"QThresholdsForFDR= 0.1 1", "Invalid q-value for 'QThresholdsForFDR=' in Leadlag.ini: 1"},
      {"QThresholdsForFDR= 0", "Invalid q-value for 'QThresholdsForFDR=' in Leadlag.ini: 0"},
      {"QThresholdsForFDR=", "No valid q-values for 'QThresholdsForFDR=' found in Leadlag.ini"},
      {"MapTypesComputed= INST dgcm", "Unknown type-string for 'MapTypesComputed=' in Leadlag.ini: 'dgcm'"},
      {"MapTypesComputed=", "No valid map-types for 'MapTypesComputed='  found in Leadlag.ini"},
      {"NumSurrogateSimulations= 9",
       "Invalid value for 'NumSurrogateSimulations=' in Leadlag.ini: 9 (valid range 10 - 10000)"},
      {"NumSurrogateSimulations= 10001",
       "Invalid value for 'NumSurrogateSimulations=' in Leadlag.ini: 10001 (valid range 10 - 10000)"},
      {"NumDiscardedSimulatedTimePoints= -5",
       "Invalid value for 'NumDiscardedSimulatedTimePoints=' in Leadlag.ini: -5 (valid range 10 - 1000)"},
      {"ShowVerboseProgressLog= 2",
       "Invalid value for 'ShowVerboseProgressLog=' in Leadlag.ini: 2 (must be 0 or 1)"},
      {"SeparateSourceTargetVTCs= -1",
       "Invalid value for 'SeparateSourceTargetVTCs=' in Leadlag.ini: -1 (must be 0 or 1)"},
      {"FirstTimePointInclusionThres= -1",
       "Invalid value for 'FirstTimePointInclusionThres=' in Leadlag.ini: -1 (must be >= 0)"},
      {"FirstTimePointInclusionThres= 65536",
       "Invalid value for 'FirstTimePointInclusionThres=' in Leadlag.ini: 65536 (must be <= 65535)"},
      {"MapScaleFactor= 0.0099", "Invalid value for 'MapScaleFactor=' in Leadlag.ini: 0.0099 (must be "
                                 "bewteen 0.01 and 1000, inclusive)"},
      {"MapScaleFactor= 1000.5", "Invalid value for 'MapScaleFactor=' in Leadlag.ini: 1000.5 (must be "
                                 "bewteen 0.01 and 1000, inclusive)"},
      {"MapScaleFactor= nan", "Invalid entry for 'MapScaleFactor=' in Leadlag.ini: nan"},
      {"DGCM_RCUpperThres= 1",
       "Invalid value for 'DGCM_RCUpperThres=' in Leadlag.ini: 1 (valid range [0, 1) )"},
      {"DGCM_ITInstLowerThres= 0", "Invalid value for 'DGCM_ITInstLowerThres=' in Leadlag.ini: 0 (must be "
                                   ">0, high values not recommended)"},
      // A valid entry before an invalid one: the reading still fails.
      {"AutoRegressionOrder= 4\nBogus= 1\n", "Unknown entry in Leadlag.ini: 'Bogus='"},
      // Hostile lines: overlong, overlong words, binary bytes.
      {"AutoRegressionOrder= " + std::string(300, '1'),
       "Line longer than 255 characters in Leadlag.ini, beginning 'AutoRegressionOrder='"},
      {"AutoRegressionOrder= " + std::string(64, '2'),
       "Word longer than 63 characters in Leadlag.ini: '" + std::string(63, '2') + "'"},
      {std::string("\x01\xff\x7f= 3"), std::string("Unknown entry in Leadlag.ini: '\x01\xff\x7f='")},
      {std::string("Auto\0Order= 3", 13), std::string("Unknown entry in Leadlag.ini: 'Auto\0Order='", 43)},
  };
  // Each case starts from a fresh record, so one case's values never reach the next.
  for (const Refused& c : cases) {
    // Only 80 characters are traced, so the 300-character cases stay readable.
    SCOPED_TRACE(c.text.substr(0, 80));
    const ReadResult r = readText(c.text);
    EXPECT_FALSE(r.ok);
    // Comparing the whole stream proves exactly one message: a second message, or none at all,
    // would fail here.
    EXPECT_EQ(r.message, c.message);
  }
}

// A list line that fails on any value leaves the list as the previous line set it, not partly
// replaced: 0.4 is valid, yet the list stays 0.2 0.3 because 2 fails. The reader itself does not
// roll back earlier lines even when it returns false; the dismissing happens in
// loadGrangerSettings.
TEST(GrangerSettingsFile, ListKeysAreAllOrNothing) {
  const ReadResult r = readText("QThresholdsForFDR= 0.2 0.3\nQThresholdsForFDR= 0.4 2\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.settings.QThresholdsForFDR, (std::vector<float>{0.2f, 0.3f}));
  const ReadResult m = readText("MapTypesComputed= INST\nMapTypesComputed= DGCM bogus\n");
  // Only INST remains; DGCM from the failed line is not added.
  EXPECT_EQ(m.settings.MapTypesComputed, std::set<int>{kInst});
}

// Builds a copy of the file with a carriage return before every line end. Every field must then
// read the same as from the Unix text.
TEST(GrangerSettingsFile, WindowsLineEndsReadAsUnixOnes) {
  const std::string unix = "// settings\nAutoRegressionOrder= 3\nQThresholdsForFDR= 0.2 0.3\n"
                           "MapTypesComputed= INST DGCM_IT\nCVConstantForFDR= 1\nMapScaleFactor= 10\n\n";
  std::string windows;
  for (char c : unix) {
    if (c == '\n')
      windows += '\r';
    windows += c;
  }
  const ReadResult a = readText(unix);
  const ReadResult b = readText(windows);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok) << b.message;
  EXPECT_EQ(b.settings.AutoRegressionOrder, 3);
  EXPECT_EQ(b.settings.QThresholdsForFDR, a.settings.QThresholdsForFDR);
  EXPECT_EQ(b.settings.MapTypesComputed, (std::set<int>{kInst, kDgcmIt}));
  EXPECT_EQ(b.settings.CVConstantForFDR, 1);
  EXPECT_EQ(b.settings.MapScaleFactor, 10.0f);
  // A value followed by nothing but the carriage return is still a value.
  const ReadResult c = readText("QThresholdsForFDR=\r\n");
  // The expected message is the one for an empty list, so the trailing carriage return is stripped
  // rather than read as a q-value word.
  EXPECT_EQ(c.message, "No valid q-values for 'QThresholdsForFDR=' found in Leadlag.ini");
}

// With mapTypesFixed the MapTypesComputed line is accepted and ignored, including an empty value
// that Leadlag refuses and a 400-character line beyond the 255 limit.
TEST(GrangerSettingsFile, CohortlagAlwaysComputesInstAndDgcm) {
  // The words are discarded unchecked, so neither their number nor their length refuses the line.
  for (const std::string& text :
       {std::string("MapTypesComputed= REF2VOX"), std::string("MapTypesComputed= whatever words"),
        std::string("MapTypesComputed="), "MapTypesComputed= " + std::string(70, 'w') + " INST",
        "MapTypesComputed= " + std::string(400, 'x') + "\nAutoRegressionOrder= 2"}) {
    SCOPED_TRACE(text.substr(0, 80));
    const ReadResult r = readText(text, kCohortlagProfile);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.settings.MapTypesComputed, (std::set<int>{kInst, kDgcm}));
  }
  // The ignored overlong line does not swallow the line after it: order 2 is still applied.
  EXPECT_EQ(
      readText("MapTypesComputed= " + std::string(400, 'x') + "\nAutoRegressionOrder= 2", kCohortlagProfile)
          .settings.AutoRegressionOrder,
      2);
  // Other keys are still checked under Cohortlag: 0 is below the range 1 to 20.
  EXPECT_FALSE(readText("AutoRegressionOrder= 0", kCohortlagProfile).ok);
  // Every other overlong line is still refused.
  EXPECT_FALSE(readText("QThresholdsForFDR= " + std::string(300, '1'), kCohortlagProfile).ok);
}

// Each test gets a fresh folder made by mkdtemp under /tmp that stands in for the plug-ins folder;
// TearDown removes it with everything in it.
class GrangerSettingsLoading : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array, not a
    // literal.
    char pattern[] = "/tmp/leadlag-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    pluginsFolder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(pluginsFolder); }

  // Runs the loader with a listener that keeps its lines and returns the warnings it was given.
  std::vector<std::string> load(GrangerSettings& settings) {
    granger_test::LineRecorder warnings;
    loadGrangerSettings(settings, pluginsFolder, warnings);
    return warnings.lines;
  }
  void writeFile(const std::string& text) {
    // Binary mode writes the text byte for byte, so carriage returns reach the reader unchanged.
    std::ofstream(pluginsFolder + "/Leadlag.ini", std::ios::binary) << text;
  }

  std::string pluginsFolder;
};

// A valid file with Windows line ends is taken with no warning at all.
TEST_F(GrangerSettingsLoading, PresentFileIsTakenSilently) {
  writeFile("AutoRegressionOrder= 4\r\nNumSurrogateSimulations= 20\r\n");
  GrangerSettings s(kLeadlagProfile);
  EXPECT_TRUE(load(s).empty());
  EXPECT_EQ(s.AutoRegressionOrder, 4);
  EXPECT_EQ(s.NumSurrogateSimulations, 20u);
}

// With no file the loader gives three warnings: the first names the full path and the last ends in
// a line feed. The record is reset to defaults even though a field was set to 9 beforehand.
TEST_F(GrangerSettingsLoading, AbsentFileWarnsAndKeepsDefaults) {
  GrangerSettings s(kLeadlagProfile);
  s.AutoRegressionOrder = 9; // left over: the load starts from the defaults
  const std::vector<std::string> lines = load(s);
  const std::vector<std::string> expected = {
      "WARNING: Could not find or open " + pluginsFolder + "/Leadlag.ini",
      "WARNING: Dismissing .ini-file: it was invalid or could not be found",
      "WARNING: Using default global parameters, see written .log files\n"};
  EXPECT_EQ(lines, expected);
  expectDefaults(s);
}

// The reader applies order 4 and then refuses 5000, but the loader dismisses the whole file, so
// expectDefaults sees order 1 again. The VOI list and XStart, which no key of the file sets, keep
// their values. The reader's message comes through prefixed with "WARNING: ".
TEST_F(GrangerSettingsLoading, InvalidFileIsDismissedWholeAndSelectionsStay) {
  writeFile("AutoRegressionOrder= 4\nMapScaleFactor= 5000\n");
  GrangerSettings s(kCohortlagProfile);
  s.vois.push_back(VoiSelection{"FFA", 0, 0, nullptr, 0});
  s.XStart = 57;
  const std::vector<std::string> lines = load(s);
  const std::vector<std::string> expected = {
      "WARNING: Invalid value for 'MapScaleFactor=' in Leadlag.ini: 5000 (must be bewteen 0.01 and 1000, "
      "inclusive)",
      "WARNING: Dismissing .ini-file: it was invalid or could not be found",
      "WARNING: Using default global parameters, see written .log files\n"};
  EXPECT_EQ(lines, expected);
  expectDefaults(s);
  ASSERT_EQ(s.vois.size(), 1u);
  EXPECT_EQ(s.XStart, 57);
}

// A folder at the file's name gives the same three-line refusal. Only the middle line is pinned,
// so the wording of the first is left open.
TEST_F(GrangerSettingsLoading, FolderInPlaceOfTheFileIsARefusal) {
  std::filesystem::create_directory(pluginsFolder + "/Leadlag.ini");
  GrangerSettings s(kLeadlagProfile);
  const std::vector<std::string> lines = load(s);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "WARNING: Dismissing .ini-file: it was invalid or could not be found");
  expectDefaults(s);
}

} // namespace
} // namespace granger
