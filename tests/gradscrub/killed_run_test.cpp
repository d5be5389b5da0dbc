// Gradscrub conversions killed part-way through their saves: the earlier recording, CCD and
// protocols, committed as one set, stay reachable after the kill and after the runs that follow it.
#include "tests/gradscrub/run_fixture.h"
#include "tests/support/killed_run.h"

namespace {

using GradscrubKilled = gradscrub_test::ConversionFixture;

TEST_F(GradscrubKilled, TheEarlierRecordingCcdAndProtocolsStayReachable) {
  load(gradscrub_test::kNoArtifactModule);
  writeSource(1000.0f, 0.5f, "usec.prt");
  ASSERT_TRUE(convert());
  // Other samples at another rate, another protocol.
  writeSource(500.0f, 0.25f, "msec.prt");
  testsupport::expectKilledRunsLoseNoEarlierFile(dir(), {"rec_GRA.ctc", "rec_GRA.ccd", "rec_GRA.prt"},
                                                 [&] { return convert(); });
}

} // namespace
