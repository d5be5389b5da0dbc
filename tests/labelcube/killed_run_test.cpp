// Labelcube processing killed part-way through its saves: the earlier relative runs and map, which
// the host writes in place of their targets before the set commits, stay reachable after the kill
// and after the runs that follow it.
#include "tests/labelcube/relative_run.h"
#include "tests/support/killed_run.h"

namespace {

using LabelcubeKilled = labelcubetest::RelativeRunTest;

TEST_F(LabelcubeKilled, TheEarlierRelativeRunsStayReachable) {
  processPulsedThenOpenContinuous();
  // Other samples, opened anew (the processing renamed the run's document): other runs and map.
  testsupport::expectKilledRunsLoseNoEarlierFile(dir(), {"rCBF.stc", "T2s.stc", "dM.stc", "asl_rCBF.map"},
                                                 [&] { return processed(); });
}

} // namespace
