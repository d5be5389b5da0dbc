// Who may read Gradscrub's outputs: a recording, CCD or protocol that its user makes private while a
// conversion writes it (its conversion takes long) is saved private. The flushes of the plug-in are
// interposed.
#include "tests/gradscrub/run_fixture.h"
#include "tests/support/made_private.h"

namespace {

using GradscrubSaves = gradscrub_test::ConversionFixture;

TEST_F(GradscrubSaves, AnOutputMadePrivateWhileItIsWrittenIsSavedPrivate) {
  load(gradscrub_test::kNoArtifactModule);
  writeSource(1000.0f, 0.5f, "usec.prt");
  testsupport::expectOutputsMadePrivateStayPrivate(dir(), {"rec_GRA.prt", "rec_GRA.ctc", "rec_GRA.ccd"},
                                                   [&] { return convert(); });
}

} // namespace
