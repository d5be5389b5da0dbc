// The settings file: the text the writer makes, and the key-by-key reader reading back what was
// written, whatever the sequence flags and however long the calibration name.
#include <gtest/gtest.h>

#include <string>

#include "plugins/labelcube/settings.h"

namespace {

labelcube::AslSettings pulsed() {
  labelcube::AslSettings s;
  s.calibration = "cal.fmr";
  s.tr = 2500;
  s.te = 13;
  s.ti1 = 700;
  s.ti2 = 1400;
  s.alpha = 0.95f;
  s.lambdaGm = 0.98f;
  s.t2sGm = 44.2f;
  s.t1Gm = 1249;
  s.t1a = 1664;
  s.pasl = 1;
  return s;
}

constexpr const char* kTime = "Tue Dec 15 01:02:03 2026\n";

TEST(SettingsFile, WritesTheLinesInOrder) {
  EXPECT_EQ(labelcube::formatSettings(pulsed(), kTime),
            "Local time and date of calculation: Tue Dec 15 01:02:03 2026\n"
            "\n"
            "ASL Calibration File  : cal.fmr\n"
            "TR  : 2500\n"
            "TE  : 13\n"
            "Sequence Type  : PASL\n"
            "TI1  : 700\n"
            "TI2  : 1400\n"
            "alpha=0.95\n"
            "lambda_gm=0.98\n"
            "lambda_wm=0.84\n"
            "T2s_gm=44.2 ms\n"
            "T2s_wm=44.7 ms\n"
            "T1_gm=1249 ms\n"
            "T1A=1664 ms\n");
  labelcube::AslSettings casl = pulsed();
  casl.pasl = 0;
  casl.casl = 1;
  const std::string text = labelcube::formatSettings(casl, kTime);
  EXPECT_NE(text.find("Sequence Type  : CASL\ntag width  : 700\ntag delay  : 1400\n"), std::string::npos);
}

void expectReadsBack(const labelcube::AslSettings& s) {
  const labelcube::SettingsRead read = labelcube::parseSettings(labelcube::formatSettings(s, kTime));
  EXPECT_EQ(read.firstLine, "Local time and date of calculation: Tue Dec 15 01:02:03 2026");
  EXPECT_EQ(read.tr, s.tr);
  EXPECT_EQ(read.te, s.te);
  EXPECT_EQ(read.ti1, s.ti1);
  EXPECT_EQ(read.ti2, s.ti2);
  EXPECT_EQ(read.alpha, s.alpha);
  EXPECT_EQ(read.lambdaGm, s.lambdaGm);
  EXPECT_EQ(read.t2sGm, s.t2sGm);
  EXPECT_EQ(read.t1Gm, s.t1Gm);
  EXPECT_EQ(read.t1a, s.t1a);
  EXPECT_EQ(read.pasl, s.pasl);
  EXPECT_EQ(read.casl, s.casl);
}

// Both flags write both blocks; a 240-character calibration name used to push the reader out of
// step with a fixed line buffer. Each key is read by its name, so both read back whole.
TEST(SettingsFile, ReadsBackWhatWasWritten) {
  labelcube::AslSettings s = pulsed();
  expectReadsBack(s);
  s.pasl = 0;
  s.casl = 1;
  expectReadsBack(s);
  s.pasl = 1;
  expectReadsBack(s);
  s.calibration = std::string(236, 'c') + ".fmr";
  expectReadsBack(s);
}

TEST(SettingsFile, LinesThatDoNotMatchLeaveTheirValuesUnset) {
  const labelcube::SettingsRead read =
      labelcube::parseSettings("first\n\nASL Calibration File  : TR  : 9\n"
                               "TR  : fast\nTE  : 13\nalpha=\nSequence Type  : \n"
                               "T1A=1664 ms\nSequence Type  : " +
                               std::string(5000, 'Z') + "\n");
  EXPECT_FALSE(read.tr);
  EXPECT_EQ(read.te, 13.0f);
  EXPECT_FALSE(read.alpha);
  EXPECT_EQ(read.t1a, 1664.0f);
  EXPECT_FALSE(read.lambdaGm);
  // A long word sorts after "PASL": pulsed labelling, as the file's one sequence.
  EXPECT_EQ(read.pasl, 1);
  EXPECT_EQ(read.casl, 0);
  const labelcube::SettingsRead empty = labelcube::parseSettings("");
  EXPECT_FALSE(empty.pasl);
  EXPECT_FALSE(empty.tr);
}

} // namespace
