// The demo's verdict fails a copy that was not cleaned and one changed outside the epochs.
#include <gtest/gtest.h>

#include <filesystem>

#include "plugins/basisclean/demo/synthetic.h"
#include "tests/support/plugin_fixture.h"

namespace {

const std::string kDemo = std::string(SYLVANE_BINARY_DIR) + "/plugins/basisclean/demo";

// The verdict's standard input comes from /dev/null, so a prompt on it meets end of input at once
// instead of waiting; the result carries the exit status and the captured output.
testsupport::RunnerResult verdictOn(const std::string& folder) {
  return testsupport::runShell(kDemo + "/basisclean-demo-verdict " + folder + " < /dev/null");
}

TEST(BasiscleanDemoVerdict, FailsAnUncleanedCopyAndAChangeOutsideTheEpochs) {
  hostsim::ScopedTempWorkDir dir;
  for (const char* name : {"recording.ctc", "clean.ctc", "artifacts.prt"})
    std::filesystem::copy_file(kDemo + "/" + name, dir.path() + "/" + name);
  const basisclean_demo::DemoRecording d = basisclean_demo::makeDemoRecording();

  // First case: the recording copied unchanged as the cleaned output must fail, and the output
  // must begin with the FAIL line (rfind at position 0 tests a prefix).
  std::filesystem::copy_file("recording.ctc", "recording_OBS.ctc");
  testsupport::RunnerResult result = verdictOn(dir.path());
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(result.output.rfind("Basisclean verdict: FAIL: ", 0), 0u) << result.output;

  // The artifact removed perfectly inside the epochs, one sample before the first epoch moved.
  basisclean_demo::Channels cleaned = d.recorded;
  // Marks samples t - preSamples through t + postSamples inclusive around every trigger; the
  // indices assume each epoch lies inside the recording.
  std::vector<bool> inEpoch(cleaned[0].size(), false);
  for (int t : d.triggers)
    for (int s = t - d.preSamples; s <= t + d.postSamples; ++s)
      inEpoch[static_cast<std::size_t>(s)] = true;
  for (std::size_t ch = 0; ch < cleaned.size(); ++ch)
    for (std::size_t s = 0; s < inEpoch.size(); ++s)
      cleaned[ch][s] = inEpoch[s] ? d.clean[ch][s] : cleaned[ch][s];
  // Channel 3 at the sample just before the first epoch starts is raised by 0.5, so the only
  // change outside the epochs is 0.5, the value the verdict must report.
  cleaned[3][static_cast<std::size_t>(d.triggers[0] - d.preSamples - 1)] += 0.5f;
  ASSERT_TRUE(basisclean_demo::saveFloatRecording("recording_OBS.ctc", cleaned, d.fs, 2));
  result = verdictOn(dir.path());
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("largest change outside the epochs 0.5 "), std::string::npos) << result.output;
}

} // namespace
