// Labelcube processing killed part-way through its saves: the earlier relative runs and map, which
// the host writes in place of their targets before the set commits, stay reachable after the kill
// and after the runs that follow it.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "plugins/labelcube/demo/synthetic.h"
#include "tests/support/killed_run.h"
#include "tests/support/plugin_fixture.h"

namespace {

namespace demo = labelcube_demo;

class LabelcubeKilled : public testsupport::PluginTest {
protected:
  LabelcubeKilled() : PluginTest("Labelcube") {}

  // The demo's labelling run of the model given written and opened as "asl.fmr", to be processed
  // as a pulsed one without calibration.
  void openRun(const demo::Model& model) {
    std::string error;
    ASSERT_TRUE(demo::writeFloatRun(dir() + "/asl.fmr",
                                    {demo::kDimX, demo::kDimY, demo::kSlices, demo::kVolumes}, demo::kRunTr,
                                    demo::labellingRun(model), error))
        << error;
    apply({"fmr", "open", dir() + "/asl.fmr"});
    const demo::Model m = demo::pulsedModel();
    for (const auto& [name, value] : {std::pair<const char*, double>{"TR", m.tr},
                                      {"TE", m.te},
                                      {"TI1", m.ti1},
                                      {"TI2", m.ti2},
                                      {"alpha", m.alpha},
                                      {"lambda_gm", m.lambda},
                                      {"T1_gm", m.t1gm},
                                      {"T1A", m.t1a},
                                      {"T2s_gm", m.t2s}})
      control().setFloatParameter(name, static_cast<float>(value));
    for (const auto& [name, value] : {std::pair<const char*, int>{"ControlOdd", 1},
                                      {"IntType", 2},
                                      {"PSCScaling", 0},
                                      {"PASL", 1},
                                      {"CASL", 0}})
      control().setIntParameter(name, value);
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"ASLFileName", "asl.fmr"},
                                      {"CALFileName", ""},
                                      {"VMRFileName", "anatomy.vmr"},
                                      {"MaskFileName", ""}})
      control().setStringParameter(name, value);
  }

  // Without a calibration run the command ends false once the relative runs are saved.
  bool processed() {
    const std::size_t before = control().logLines().size();
    command("Process");
    const testsupport::Strings log = control().logLines();
    return std::find(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(),
                     "// Labelflow>  2D ASL data processing (rCBF) completed.") != log.end();
  }
};

TEST_F(LabelcubeKilled, TheEarlierRelativeRunsStayReachable) {
  load();
  apply({"vmr", "synthetic", "anatomy.vmr", "24", "24", "18"});
  ASSERT_TRUE(init());
  control().setFloatParameter("FMRBias", 100.0f);
  openRun(demo::pulsedModel());
  ASSERT_TRUE(processed());
  // Other samples, opened anew (the processing renamed the run's document): other runs and map.
  openRun(demo::continuousModel());
  testsupport::expectKilledRunsLoseNoEarlierFile(dir(), {"rCBF.stc", "T2s.stc", "dM.stc", "asl_rCBF.map"},
                                                 [&] { return processed(); });
}

} // namespace
