// Basisclean runs killed part-way through their saves: the earlier cleaned copy and trial list stay
// reachable after the kill and after the runs that follow it.
#include "tests/basisclean/protocol_run.h"
#include "tests/support/killed_run.h"

namespace {

using BasiscleanKilled = basiscleantest::ProtocolRunTest;

TEST_F(BasiscleanKilled, TheEarlierCopyAndTrialListStayReachable) {
  setUpRecording();
  ASSERT_TRUE(run("all.prt"));
  testsupport::expectKilledRunsLoseNoEarlierFile(dir(), {"rec_OBS.ctc", "rec_OBS_Artifact.trl"},
                                                 [&] { return run("fewer.prt"); });
}

} // namespace
