// Proximap plots through the simulated host by the plug-in with the projections' seed fixed, so that
// a plot's files are the same every time: "CCValues.txt", "Classes.txt" and "DistanceMatrix.txt".
#pragma once

#include <string>
#include <utility>

#include "plugins/proximap/demo/demo_maps.h"
#include "tests/support/plugin_fixture.h"

namespace proximap_test {

class PlotFixture : public testsupport::PluginTest {
protected:
  PlotFixture() : PluginTest("ProximapSeeded") {}

  // A 256^3 volume, and the plug-in past initPlugin.
  void start() {
    load();
    apply({"vmr", "synthetic", "anatomy.vmr", "256", "256", "256"});
    ASSERT_TRUE(init());
  }

  // The demo's maps of two classes in the given number of studies, checked, with the plot's settings
  // of the demo scene.
  void openDemoMaps(int studies) {
    proximap_demo::DemoSpec spec;
    spec.studies = studies;
    const std::string maps = dir() + "/demo" + std::to_string(studies) + ".vmp";
    std::string error;
    ASSERT_TRUE(proximap_demo::writeDemoMaps(spec, maps, error)) << error;
    apply({"vmp", "load", maps});
    ASSERT_TRUE(command("StartCheck"));
    for (const auto& [name, value] : {std::pair<const char*, int>{"UseMask", 0},
                                      {"UseROI", 0},
                                      {"SelectedROIIndex", 0},
                                      {"RemoveMeanMap", 0},
                                      {"UseFDR", 1},
                                      {"Sim2Dis", 0},
                                      {"p", 2},
                                      {"ProjectionMethod", 1},
                                      {"Epochs", 10},
                                      {"dim1st", 1},
                                      {"dim2nd", 2},
                                      {"SelectionClass-1", 1},
                                      {"SelectionClass-2", 1},
                                      {"UseGroupAssignment", 1}})
      control().setIntParameter(name, value);
    control().setFloatParameter("qFDR", 0.05f);
    control().setFloatParameter("Alpha", 0.5f);
    control().setFloatParameter("Radius", 2.0f);
    control().setStringParameter("MaskFileName", "");
    for (int s = 1; s <= studies; ++s)
      control().setStringParameter("GPA-" + std::to_string(s), std::to_string(s));
  }
};

} // namespace proximap_test
