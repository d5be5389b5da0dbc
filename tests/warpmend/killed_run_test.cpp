// Warpmend estimates killed part-way through their saves: the earlier maps, which the host writes in
// place of their targets before the set commits, and the earlier corrected copies stay reachable
// after the kill and after the runs that follow it.
#include <string>

#include "tests/support/killed_run.h"
#include "tests/warpmend/plugin_support.h"

namespace {

class WarpmendKilled : public warpmendtest::WarpmendPlugin {};

TEST_F(WarpmendKilled, TheEarlierMapsAndCopiesStayReachable) {
  warpmend::demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  writePair(spec);
  start({warpmendtest::openRun(file("run_ap.fmr"))});
  warpmendtest::EstimateOptions options;
  options.fastAlgorithm = true;
  options.applyToInput = true;
  setEstimate(file("run_ap.fmr"), file("run_pa.fmr"), options);
  ASSERT_TRUE(task("estimate"));
  // A pair distorted by another field: other maps, other copies.
  spec.field = warpmend::demo::FieldKind::Column;
  writePair(spec);
  testsupport::expectKilledRunsLoseNoEarlierFile(
      dir(), {"run_ap_vdm.map", "run_pa_vdm.map", "run_ap_undist.stc", "run_pa_undist.stc"},
      [&] { return task("estimate"); });
}

} // namespace
