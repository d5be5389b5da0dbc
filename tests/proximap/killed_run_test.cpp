// Proximap plots killed part-way through their saves: the earlier "CCValues.txt", "Classes.txt" and
// "DistanceMatrix.txt" stay reachable after the kill and after the runs that follow it.
#include "tests/proximap/plot_fixture.h"
#include "tests/support/killed_run.h"

namespace {

using ProximapKilled = proximap_test::PlotFixture;

TEST_F(ProximapKilled, TheEarlierSimilarityFilesStayReachable) {
  start();
  openDemoMaps(2);
  ASSERT_TRUE(command("Plot"));
  // A third study: other similarities, classes and distances.
  openDemoMaps(3);
  testsupport::expectKilledRunsLoseNoEarlierFile(dir(), {"CCValues.txt", "Classes.txt", "DistanceMatrix.txt"},
                                                 [&] { return command("Plot"); });
}

} // namespace
