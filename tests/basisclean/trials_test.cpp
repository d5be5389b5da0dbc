// The run's arithmetic: the copy's name, the epoch window, trigger samples, trial-list times and names.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "hostsim/runner/loader.h"

#include "plugins/basisclean/trials.h"

namespace {

using namespace basisclean;

TEST(OutputPath, ReplacesTheLastFourCharactersWhateverTheyAre) {
  EXPECT_EQ(outputPathFor("C:\\data\\rec.ctc"), "C:\\data\\rec_OBS.ctc");
  EXPECT_EQ(outputPathFor("recording"), "recor_OBS.ctc");
  EXPECT_EQ(outputPathFor("abcd"), "_OBS.ctc");
  EXPECT_EQ(outputPathFor("abc"), "") << "an input under four characters is refused";
  EXPECT_EQ(outputPathFor(""), "");
  EXPECT_EQ(outputPathFor(std::string(503, 'a') + ".ctc").size(), 511u);
  EXPECT_EQ(outputPathFor(std::string(504, 'a') + ".ctc"), "") << "an output past 511 characters is refused";
}

TEST(Window, SamplesAreTruncatedInSinglePrecision) {
  int pre = 0;
  int post = 0;
  ASSERT_TRUE(windowSamples(500, 256.0f, pre));
  ASSERT_TRUE(windowSamples(1200, 256.0f, post));
  EXPECT_EQ(pre, 128);
  EXPECT_EQ(post, 307);
  EXPECT_EQ(pre + 1 + post, 436);
  int samples = 7;
  EXPECT_FALSE(windowSamples(-1, 1000.0f, samples)) << "a cancelled window prompt";
  EXPECT_FALSE(windowSamples(5000, 1e9f, samples)) << "beyond int";
  EXPECT_FALSE(windowSamples(10, -1000.0f, samples));
  EXPECT_FALSE(windowSamples(10, std::numeric_limits<float>::quiet_NaN(), samples));
  EXPECT_EQ(samples, 7) << "a refused window leaves the count alone";
}

TEST(Triggers, SamplePositionsMillisecondsAndMicroseconds) {
  EXPECT_EQ(triggerSample(2, 1, 1000.0f), 2) << "TimeUnit 1: the start itself";
  EXPECT_EQ(triggerSample(999, 3, 5000.0f), 4);
  EXPECT_EQ(triggerSample(999, 0, 5000.0f), 4)
      << "every unit but samples and milliseconds counts microseconds";
  EXPECT_EQ(triggerSample(999, 2, 5000.0f), 4995) << "TimeUnit 2 counts milliseconds";
  EXPECT_EQ(triggerSample(7, 2, 2048.0f), 14) << "7 ms at 2048 Hz: sample 14.336, rounded down";
  EXPECT_EQ(triggerSample(2147483647, 2, 1000.0f), 2147483647) << "clamped, never wrapped";
  EXPECT_EQ(triggerSample(2147483647, 3, 1e9f), 2147483647) << "clamped, never wrapped";
  EXPECT_LT(triggerSample(-1, 3, 5000.0f), 0) << "a start before the recording stays before it";
}

// Starts lying exactly on a sample at 5 kHz land on that sample, never one early.
TEST(Triggers, StartsOnASampleNeverLoseIt) {
  for (int k = 0; k < 200000; ++k)
    ASSERT_EQ(triggerSample(200 * k, 3, 5000.0f), k) << "start " << 200 * k << " us";
}

// At 2048 Hz a sample lasts 488.28125 us, so a start written at the nearest whole microsecond of a
// sample time (as Gradscrub writes its triggers) lies up to 0.5 us before it for some samples:
// truncating the start alone would anchor those trials one sample early.
TEST(Triggers, StartsRoundedToTheMicrosecondLandOnTheirSample) {
  for (int k = 0; k < 200000; ++k) {
    const int start = static_cast<int>(std::floor(k * 1e6 / 2048.0 + 0.5));
    ASSERT_EQ(triggerSample(start, 3, 2048.0f), k) << "start " << start << " us";
  }
}

TEST(TrialList, TimesInMicroseconds) {
  EXPECT_EQ(trialTimeText(2, 1, 1000.0f), "1000");
  EXPECT_EQ(trialTimeText(2, 1, 2048.0f), "488.281");
  EXPECT_EQ(trialTimeText(1001, 1, 1000.0f), "1e+06") << "one second or more: exponent notation";
  EXPECT_EQ(trialTimeText(1, 1, 1000.0f), "0");
  EXPECT_EQ(trialTimeText(999, 3, 5000.0f), "999");
  EXPECT_EQ(trialTimeText(999, 2, 5000.0f), "999000") << "milliseconds written as microseconds";
  EXPECT_EQ(trialTimeText(2147483647, 2, 5000.0f), "2147483647000");
  EXPECT_EQ(trialListText(std::vector<int>{2, 3}.data(), 2, 1, 1000.0f, "Artifact"),
            "1000 Artifact\n2000 Artifact\n");
}

// The file name is cut to what the file system takes, with room for the temporary file it is
// written through, and the whole path to 511 characters; a name that cannot fit at all is refused.
TEST(TrialList, NameIsSafeAndBounded) {
  EXPECT_EQ(trialListPath("/d/rec_OBS.ctc", "Artifact", 255), "/d/rec_OBS_Artifact.trl");
  EXPECT_EQ(trialListPath("/d/rec_OBS.ctc", "../x/y", 255), "/d/rec_OBS_.__x_y.trl");
  EXPECT_EQ(trialListPath("rec_OBS.ctc", "a\\b:c\td", 255), "rec_OBS_a_b_c_d.trl");
  const auto fileName = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  const std::string cut = trialListPath("/d/rec_OBS.ctc", std::string(600, 'n'), 255);
  EXPECT_EQ(fileName(cut).size(), 255u - safefile::kTemporarySuffixLength);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".trl");
  const std::string deep = "/" + std::string(400, 'd') + "/rec_OBS.ctc";
  EXPECT_EQ(trialListPath(deep, std::string(600, 'n'), 255).size(), kMaxOutputPath) << "the whole path";
  // Two-byte characters are never cut in two.
  std::string twoByte;
  for (int i = 0; i < 200; ++i)
    twoByte += "\xc3\xa4";
  // Room for 255 less the fixed name: "rx" or "r", "_", ".trl" and the temporary's suffix.
  constexpr std::size_t suffix = safefile::kTemporarySuffixLength;
  static_assert((255 - 7 - suffix) % 2 == 0, "an even room for \"rx\", an odd one for \"r\"");
  EXPECT_EQ(fileName(trialListPath("/d/rx.ctc", twoByte, 255)),
            "rx_" + twoByte.substr(0, 255 - 7 - suffix) + ".trl");
  EXPECT_EQ(fileName(trialListPath("/d/r.ctc", twoByte, 255)),
            "r_" + twoByte.substr(0, 255 - 7 - suffix) + ".trl")
      << 255 - 6 - suffix << " bytes of room, cut to " << 255 - 7 - suffix;
  EXPECT_EQ(trialListPath("/d/" + std::string(251 - suffix, 'r') + ".ctc", "Artifact", 255), "")
      << "no room for the list beside an output name of " << 255 - suffix << " bytes";
  EXPECT_EQ(fileName(trialListPath("/d/" + std::string(250 - suffix, 'r') + ".ctc", "Artifact", 255)),
            std::string(250 - suffix, 'r') + "_.trl");
  EXPECT_EQ(fileNameLimit("/tmp/x.ctc"), 255u);
}

TEST(CopyFile, CopiesEveryByteOrLeavesTheTargetAlone) {
  hostsim::ScopedTempWorkDir dir;
  std::string bytes;
  for (int i = 0; i < 3000000; ++i)
    bytes += static_cast<char>(i * 7);
  std::ofstream("in.ctc", std::ios::binary) << bytes;
  std::string error;
  ASSERT_TRUE(copyFile("in.ctc", "in_OBS.ctc", error)) << error;
  std::ifstream copied("in_OBS.ctc", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), bytes);

  std::ofstream("kept.ctc") << "kept";
  std::filesystem::create_directory("folder.ctc");
  EXPECT_FALSE(copyFile("folder.ctc", "kept.ctc", error)) << "no regular file: refused before it is read";
  EXPECT_EQ(error, "'folder.ctc' is not a regular file");
  EXPECT_FALSE(copyFile("missing.ctc", "kept.ctc", error));
  std::ifstream kept("kept.ctc");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  // in.ctc, in_OBS.ctc, kept.ctc and folder.ctc: no temporary file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 4);
}

} // namespace
