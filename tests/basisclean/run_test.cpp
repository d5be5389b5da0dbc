// The run in this process, on the simulated host, with a close of the copy that fails: the run
// logs it and does not report completion.
#include <gtest/gtest.h>

#include <memory>

#include "plugins/basisclean/run.h"
#include "tests/basisclean/support.h"
#include "tests/support/plugin_fixture.h"

namespace {

using hostsim::Answer;

int gCloses = 0;

// Closes the copy as the library does, then reports the failure a full disk would give.
int closeThatFails(ctc::CtcFile& file) {
  ++gCloses;
  ctc::closeCtcFile(file);
  return 0;
}

TEST(BasiscleanRun, FailingCloseIsLoggedAndNotReportedAsCompleted) {
  hostsim::ScopedTempWorkDir dir;
  auto host = std::make_unique<hostsim::HostModule>(hostsim::builtHostPath("SylvaneZL.exe"));
  ASSERT_TRUE(host->loaded()) << host->error();
  hostsim::HostControl& control = host->control();
  const basiscleantest::RemovalCase c = basiscleantest::removalCases().front();
  std::filesystem::copy_file(c.input(), "rec.ctc");
  std::string error;
  ASSERT_TRUE(control.applySceneDirective({"vmr", "synthetic", "anatomy.vmr", "8", "8", "8"}, error))
      << error;
  ASSERT_TRUE(control.applySceneDirective({"protocol", "new", "volumes"}, error)) << error;
  ASSERT_TRUE(control.applySceneDirective({"protocol", "condition", "Artifact"}, error)) << error;
  for (int t : c.triggers) {
    const std::string at = std::to_string(t);
    ASSERT_TRUE(control.applySceneDirective({"protocol", "interval", "Artifact", at, at}, error)) << error;
  }
  ASSERT_TRUE(control.applySceneDirective({"protocol", "save", "a.prt"}, error)) << error;
  for (const Answer& a : {Answer::ofOpenFile("rec.ctc"), Answer::ofOpenFile("a.prt"), Answer::ofInteger(1),
                          Answer::ofInteger(c.preMs), Answer::ofInteger(c.postMs), Answer::ofInteger(c.k),
                          Answer::ofInteger(c.p)})
    control.queueAnswer(a);

  basisclean::runSeams().closeCopy = &closeThatFails;
  const bool result = basisclean::runArtifactRemoval();
  basisclean::runSeams().closeCopy = &ctc::closeCtcFile;
  control.endCall("execute");

  EXPECT_FALSE(result);
  EXPECT_EQ(gCloses, 1);
  const testsupport::Strings log = control.logLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            "// Tracelane> Could not write the cleaned samples to the output file. Exiting plugin.");
  EXPECT_FALSE(testsupport::contains(log, "// Tracelane> Artifact template removal completed!"));
  EXPECT_TRUE(testsupport::hostContractKept(control));
  EXPECT_EQ(basiscleantest::fileBytes("rec.ctc"), basiscleantest::fileBytes(c.input()));
}

} // namespace
