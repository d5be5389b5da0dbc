// Who may read Proximap's text files: "CCValues.txt", "Classes.txt" or "DistanceMatrix.txt" made
// private by its user while a plot saves it is saved private. The flushes of the plug-in are
// interposed.
#include "tests/proximap/plot_fixture.h"
#include "tests/support/made_private.h"

namespace {

using ProximapSaves = proximap_test::PlotFixture;

TEST_F(ProximapSaves, AFileMadePrivateWhileItIsSavedIsSavedPrivate) {
  start();
  openDemoMaps(2);
  testsupport::expectOutputsMadePrivateStayPrivate(
      dir(), {"CCValues.txt", "Classes.txt", "DistanceMatrix.txt"}, [&] { return command("Plot"); });
}

} // namespace
