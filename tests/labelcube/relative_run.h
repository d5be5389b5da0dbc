// Labelcube processing of the demo's labelling runs as pulsed ones without calibration, through the
// simulated host: the fixture of the suites that break or stop its saves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "plugins/labelcube/demo/synthetic.h"
#include "tests/support/plugin_fixture.h"

namespace labelcubetest {

class RelativeRunTest : public testsupport::PluginTest {
protected:
  RelativeRunTest() : PluginTest("Labelcube") {}

  // The demo's labelling run of the model given written and opened as "asl.fmr", to be processed
  // as a pulsed one without calibration.
  void openRun(const labelcube_demo::Model& model) {
    namespace demo = labelcube_demo;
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

  // The pulsed model's relative runs made, then the continuous model's run opened over them.
  void processPulsedThenOpenContinuous() {
    load();
    apply({"vmr", "synthetic", "anatomy.vmr", "24", "24", "18"});
    ASSERT_TRUE(init());
    control().setFloatParameter("FMRBias", 100.0f);
    openRun(labelcube_demo::pulsedModel());
    ASSERT_TRUE(processed());
    openRun(labelcube_demo::continuousModel());
  }
};

} // namespace labelcubetest
