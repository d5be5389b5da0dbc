// Sparsefit through the simulated host on the synthetic scene, whose files every case has in its
// working folder: a host with an anatomical volume, and the parameters of a run.
#pragma once

#include <string>
#include <utility>

#include "plugins/sparsefit/demo/scene_files.h"
#include "plugins/sparsefit/demo/synthetic.h"
#include "tests/support/plugin_fixture.h"

namespace sparsefit_test {

// The scene of every case: 16 x 16 x 8 voxels, two runs of 120 volumes, two predictors.
inline const sparsefit::SyntheticScene& scene() {
  static const sparsefit::SyntheticScene s = sparsefit::makeSyntheticScene(sparsefit::SyntheticOptions{});
  return s;
}

class PluginFixture : public testsupport::PluginTest {
protected:
  PluginFixture() : PluginTest("Sparsefit") {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sparsefit::writeSceneFiles(scene(), dir(), files_, error)) << error;
  }

  // A host with an anatomical volume and a plug-in past initPlugin; records cleared after it.
  void start() {
    load();
    apply({"vmr", "synthetic", "anatomy.vmr", "128", "128", "128"});
    ASSERT_TRUE(init());
  }

  // What every command but the first two reads.
  void setFileNames(const std::string& vois) {
    control().setStringParameter("VTCFile0Name", files_.vtcs[0]);
    control().setStringParameter("MSKFileName", files_.mask);
    control().setStringParameter("VOIFileName", vois);
    control().setStringParameter("MLKRFileName", "result.vmp");
  }

  // A run on the pattern VOI within the mask, 4 folds, with every choice the run reads.
  void setRunParameters(int algorithm) {
    setFileNames(files_.vois);
    hostsim::HostControl& c = control();
    c.setIntParameter("NrOfVTCs", 2);
    for (int i = 0; i < 2; ++i) {
      c.setStringParameter("VTCFile" + std::to_string(i) + "Name", files_.vtcs[static_cast<std::size_t>(i)]);
      c.setStringParameter("SDMFile" + std::to_string(i) + "Name", files_.sdms[static_cast<std::size_t>(i)]);
    }
    const std::pair<const char*, int> ints[] = {{"UseMask", 1},
                                                {"UseVOIs", 1},
                                                {"SelectedVOIIndex", 0},
                                                {"ExcNPred", 0},
                                                {"TCNormType", 1},
                                                {"OutMapNormType", 1},
                                                {"OutPredNormType", 1},
                                                {"PredScaleType", 1},
                                                {"CrossValidationMethod", 1},
                                                {"NrOfFolds", 4},
                                                {"Algorithm", algorithm},
                                                {"NrOfLambdaPoints", 13},
                                                {"eMIN_DELTA_LOGALPHA", -3},
                                                {"eALPHA_MAX", 9},
                                                {"MaxNrOfIterations", 200},
                                                {"KernelScale", 0},
                                                {"TCScaleFactor", 0}};
    for (const auto& [name, value] : ints)
      c.setIntParameter(name, value);
    c.setFloatParameter("LogLambda", 0.0f);
    c.setFloatParameter("LogMinLambda", -3.0f);
    c.setFloatParameter("LogStpLambda", 0.5f);
  }

  sparsefit::SceneFilePaths files_;
};

} // namespace sparsefit_test
