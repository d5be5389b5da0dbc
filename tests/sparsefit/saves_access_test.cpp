// Who may read Sparsefit's outputs: the voxel list "ICA.vox", which the plug-in saves, and the result
// maps, which the host's own save writes, made private by their user while a run saves them, are
// saved private. The flushes of the plug-in and the host are interposed.
#include "tests/sparsefit/plugin_fixture.h"
#include "tests/support/made_private.h"

namespace {

using SparsefitSaves = sparsefit_test::PluginFixture;

TEST_F(SparsefitSaves, AnOutputMadePrivateWhileItIsSavedIsSavedPrivate) {
  testsupport::expectOutputsMadePrivateStayPrivate(dir(), {"ICA.vox", "result.vmp"}, [&] {
    start();
    setRunParameters(2);
    return command("Run");
  });
}

} // namespace
