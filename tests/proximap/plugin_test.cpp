// The Proximap plug-in through the simulated host: its checks and listings, a whole plot run with
// its text files and plots, and the refusals of values it cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/formats/ownformats.h"
#include "hostsim/runner/loader.h"
#include "plugins/proximap/demo/demo_maps.h"

namespace {

using Strings = std::vector<std::string>;

std::string pluginPath() {
  return std::string(SYLVANE_BINARY_DIR) + "/plugins/proximap/Proximap.so";
}

bool contains(const Strings& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line)
      return true;
  return false;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int lineCount(const std::string& text) {
  int n = 0;
  for (char c : text)
    n += c == '\n' ? 1 : 0;
  return n;
}

constexpr int kDim = 4; // 4 x 4 x 4 voxels of 3 mm

class ProximapPlugin : public testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(session_.load(pluginPath(), hostsim::builtHostPath("Sylvane.exe", "full"), error)) << error;
  }

  hostsim::HostControl& control() { return session_.control(); }

  void apply(const Strings& words) {
    std::string error;
    ASSERT_TRUE(session_.apply(words, error)) << error;
  }

  std::string dir() const { return workDir_.path(); }

  // A 256^3 volume with maps of two classes: class k follows its own pattern, each study adds a
  // small pattern of its own.
  void openMaps(const Strings& names, int volumeDim = 256) {
    apply({"vmr", "synthetic", "anatomy.vmr", std::to_string(volumeDim), std::to_string(volumeDim),
           std::to_string(volumeDim)});
    hostformats::VolumeMapSet set;
    set.grid = {0, 3 * kDim, 0, 3 * kDim, 0, 3 * kDim, 3};
    for (std::size_t m = 0; m < names.size(); ++m) {
      hostformats::VolumeMap map;
      map.name = names[m];
      const int kind = static_cast<int>(m % 2);
      for (int v = 0; v < kDim * kDim * kDim; ++v) {
        const double base = kind == 0 ? std::sin(0.7 * v) : std::cos(1.9 * v + 0.3);
        map.values.push_back(static_cast<float>(base + 0.2 * std::sin(0.31 * v * (m + 2))));
      }
      set.maps.push_back(map);
    }
    std::string error;
    ASSERT_TRUE(hostformats::writeVolumeMapSet(dir() + "/maps.vmp", set, error)) << error;
    apply({"vmp", "load", dir() + "/maps.vmp"});
  }

  // Every parameter a plot run reads, as the dialog sets them.
  void setPlotParameters(int classes, int studies) {
    control().setIntParameter("UseMask", 0);
    control().setStringParameter("MaskFileName", "");
    control().setIntParameter("UseROI", 0);
    control().setIntParameter("SelectedROIIndex", 0);
    control().setIntParameter("RemoveMeanMap", 0);
    control().setIntParameter("UseFDR", 0);
    control().setFloatParameter("qFDR", 0.05f);
    control().setIntParameter("Sim2Dis", 0);
    control().setIntParameter("p", 2);
    control().setIntParameter("ProjectionMethod", 1);
    control().setFloatParameter("Alpha", 0.5f);
    control().setFloatParameter("Radius", 2.0f);
    control().setIntParameter("Epochs", 5);
    control().setIntParameter("dim1st", 1);
    control().setIntParameter("dim2nd", 2);
    control().setIntParameter("NrOfClasses", classes);
    for (int k = 1; k <= classes; ++k)
      control().setIntParameter("SelectionClass-" + std::to_string(k), 1);
    control().setIntParameter("UseGroupAssignment", 1);
    for (int s = 1; s <= studies; ++s)
      control().setStringParameter("GPA-" + std::to_string(s), std::to_string(s));
  }

  bool command(const std::string& name) {
    control().setStringParameter("Command", name);
    const bool result = session_.object().execute();
    control().endCall("execute " + name);
    return result;
  }

  void expectBalancedAndClean() {
    EXPECT_EQ(control().busyCursorShows(), control().busyCursorStops());
    EXPECT_FALSE(control().busyCursorShown());
    std::string text;
    for (const std::string& v : control().violations())
      text += v + "\n";
    EXPECT_TRUE(text.empty()) << text;
  }

  hostsim::ScopedTempWorkDir workDir_;
  hostsim::PluginSession session_;
};

TEST_F(ProximapPlugin, DescribesItself) {
  EXPECT_STREQ(session_.plugin().text("getPluginName"), "Multidimensional Scaling Similarity (PXM) Plot ...");
  EXPECT_STREQ(session_.plugin().text("getGUIScript"), "Proximap.js");
  EXPECT_STREQ(session_.plugin().text("getHelpFile"), "");
  EXPECT_STREQ(session_.plugin().text("getRegistrationOfGenericComponentLoader"), "");
}

TEST_F(ProximapPlugin, StartCheckReportsClassesStudiesAndFiles) {
  openMaps({"S1 : A", "S1 : B", "S2 : A", "S2 : B"});
  EXPECT_TRUE(command("StartCheck"));
  EXPECT_EQ(control().intParameter("MODE"), 1);
  EXPECT_EQ(control().intParameter("MapFound"), 1);
  EXPECT_EQ(control().intParameter("NrOfClasses"), 2);
  EXPECT_EQ(control().intParameter("NrOfStudies"), 2);
  EXPECT_EQ(control().stringParameter("NameOfClass-2"), "B");
  EXPECT_EQ(control().stringParameter("NameOfStudy-1"), "S1 ");
  EXPECT_EQ(control().stringParameter("VMPFileName"), "maps.vmp");
  EXPECT_EQ(control().stringParameter("VOIFileName"), "");
  EXPECT_EQ(control().intParameter("ROILoaded"), 0);
  EXPECT_TRUE(contains(control().logLines(), "// Plugin> Number of studies: 2"));
  expectBalancedAndClean();
}

TEST_F(ProximapPlugin, MapNamesOutsideTheSchemesAreRefused) {
  struct Case {
    Strings names;
    std::string messageStart;
  };
  const Case cases[] = {
      {{"S1 : A", "S1 : B", "S2 : A", "S2 : B", "S3 : A"},
       "The current maps cannot be interpreted for PXM.\nThe"},
      {{"S1 : A", "loose"}, "The current maps cannot be interpreted for PXM.\nPlease"},
      {{"A_1"}, "The current maps cannot be interpreted for PXM.\nThe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size());
    control().reset();
    openMaps(c.names);
    EXPECT_TRUE(command("StartCheck"));
    ASSERT_EQ(control().messageBoxes().size(), 1u);
    EXPECT_EQ(control().messageBoxes()[0].rfind(c.messageStart, 0), 0u) << control().messageBoxes()[0];
    expectBalancedAndClean();
  }
}

TEST_F(ProximapPlugin, VolumeGateRefusesOtherDimensions) {
  openMaps({"S1 : A", "S1 : B", "S2 : A", "S2 : B"}, 128);
  EXPECT_FALSE(command("StartCheck"));
  EXPECT_EQ(
      control().messageBoxes(),
      (Strings{
          "This plugin requires a VMR with \"256\" dimensions, preferentially a VMR in Talairach space."}));
  expectBalancedAndClean();
}

TEST_F(ProximapPlugin, PlotRunWritesItsFilesAndThreePlots) {
  openMaps({"S1 : A", "S1 : B", "S2 : A", "S2 : B"});
  setPlotParameters(2, 2);
  EXPECT_TRUE(command("Plot"));
  EXPECT_TRUE(contains(control().logLines(),
                       "// Plugin> Multidimensional scaling similarity (PXM) plot plugin completed!"));
  EXPECT_EQ(lineCount(slurp(dir() + "/CCValues.txt")), 6);
  EXPECT_EQ(lineCount(slurp(dir() + "/DistanceMatrix.txt")), 16);
  EXPECT_EQ(slurp(dir() + "/Classes.txt"), "// // Class n. 1 // //\nStudy 1 : IC n. 1\nStudy 2 : IC n. 1\n"
                                           "// // Class n. 2 // //\nStudy 1 : IC n. 2\nStudy 2 : IC n. 2\n");
  const std::vector<hostsim::PlotView> plots = control().plots();
  ASSERT_EQ(plots.size(), 3u);
  EXPECT_EQ(plots[0].title, "Similarity plot [whole brain volume]");
  ASSERT_EQ(plots[0].series.size(), 1u);
  EXPECT_EQ(plots[0].series[0].name, "Unclassified");
  ASSERT_EQ(plots[1].series.size(), 2u);
  EXPECT_EQ(plots[1].series[0].name, "A");
  EXPECT_EQ(plots[1].series[0].x.size(), 2u);
  Strings labels;
  for (const hostsim::PlotSeries& s : plots[2].series)
    labels.push_back(s.name);
  EXPECT_EQ(labels, (Strings{"A (Group 1)", "A (Group 2)", "B (Group 1)", "B (Group 2)"}));
  // Shared axis ranges: a margin of one N-th of the spread on each side.
  float minX = plots[0].series[0].x[0];
  float maxX = minX;
  for (float x : plots[0].series[0].x) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
  }
  ASSERT_TRUE(plots[1].xRange.has_value());
  EXPECT_NEAR(plots[1].xRange->first, minX - (maxX - minX) / 4, 1e-5);
  EXPECT_NEAR(plots[1].xRange->second, maxX + (maxX - minX) / 4, 1e-5);
  // The classes lie apart: both A maps on one side of the first axis, both B maps on the other.
  const std::vector<float>& a = plots[1].series[0].x;
  const std::vector<float>& b = plots[1].series[1].x;
  EXPECT_TRUE((std::max(a[0], a[1]) < std::min(b[0], b[1])) || (std::max(b[0], b[1]) < std::min(a[0], a[1])));
  expectBalancedAndClean();
}

TEST_F(ProximapPlugin, CcaAndSammonRunsLogTheirIterations) {
  struct Case {
    int method;
    std::string line;
  };
  for (const Case& c :
       {Case{2, "// Plugin>>>> CCA iteration 5"}, Case{3, "// Plugin>>>> Sammon iteration 5"}}) {
    control().reset();
    openMaps({"A_1", "A_2", "A_3", "B_1", "B_2", "B_3"});
    setPlotParameters(2, 3);
    control().setIntParameter("ProjectionMethod", c.method);
    EXPECT_TRUE(command("Plot"));
    EXPECT_TRUE(contains(control().logLines(), c.line));
    EXPECT_EQ(control().plots().size(), 3u);
    expectBalancedAndClean();
  }
}

TEST_F(ProximapPlugin, RefusalsLeaveMapsAndPlotsUntouched) {
  struct Case {
    const char* name;
    const char* parameter;
    int value;
    const char* text; // a string parameter's value instead, when set
    bool result;
    std::string line;
    size_t plots;
  };
  const Case cases[] = {
      {"mask flag", "UseMask", 2, nullptr, false, "// Plugin> \"UseMask\" must be 0 or 1. Exiting plugin.",
       0},
      {"roi flag", "UseROI", 3, nullptr, false, "// Plugin> \"UseROI\" must be 0 or 1. Exiting plugin.", 0},
      {"roi index", "UseROI", 1, nullptr, false,
       "// Plugin> The selected ROI does not exist. Exiting plugin.", 0},
      {"axis", "dim1st", 5, nullptr, false,
       "// Plugin> \"dim1st\" and \"dim2nd\" must lie in 1 .. 4. Exiting plugin.", 0},
      {"exponent", "p", 0, nullptr, false, "// Plugin> The exponent \"p\" must be 1 or more. Exiting plugin.",
       0},
      {"no method", "ProjectionMethod", 0, nullptr, false,
       "// Plugin> No MDS projection method selected! Exiting plugin.", 0},
      {"unknown method", "ProjectionMethod", 4, nullptr, true,
       "// Plugin> No MDS method specified. Exiting plugin.", 0},
      {"group text", "GPA-2", 0, "two", true,
       "// Wrong group assignment or too many groups assigned (>99). Exiting plugin", 2},
      {"group range", "GPA-2", 0, "100", true,
       "// Wrong group assignment or too many groups assigned (>99). Exiting plugin", 2},
      {"classes", "NrOfClasses", 3, nullptr, false,
       "// Plugin> Inconsistent class selection. Exiting plugin.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control().reset();
    openMaps({"S1 : A", "S1 : B", "S2 : A", "S2 : B"});
    setPlotParameters(2, 2);
    control().setIntParameter("Sim2Dis", 1);
    if (c.text != nullptr)
      control().setStringParameter(c.parameter, c.text);
    else
      control().setIntParameter(c.parameter, c.value);
    EXPECT_EQ(command("Plot"), c.result);
    EXPECT_TRUE(contains(control().logLines(), c.line));
    EXPECT_EQ(control().plots().size(), c.plots);
    ASSERT_TRUE(control().volumeMaps(0).has_value());
    EXPECT_EQ(control().volumeMaps(0)->maps.size(), 4u);
    expectBalancedAndClean();
  }
}

// The demo's map set: the FDR threshold lies inside (0, 1) and the first classical axis parts the classes.
TEST_F(ProximapPlugin, DemoMapsSeparateTheClasses) {
  proximap_demo::DemoSpec spec;
  spec.studies = 4;
  std::string error;
  ASSERT_TRUE(proximap_demo::writeDemoMaps(spec, dir() + "/demo.vmp", error)) << error;
  apply({"vmr", "synthetic", "anatomy.vmr", "256", "256", "256"});
  apply({"vmp", "load", dir() + "/demo.vmp"});
  setPlotParameters(2, 4);
  control().setIntParameter("UseFDR", 1);
  EXPECT_TRUE(command("Plot"));
  bool thresholded = false;
  for (const std::string& line : control().logLines()) {
    float q = 0.0f;
    float threshold = 0.0f;
    if (std::sscanf(line.c_str(), "// Plugin>>>> q(FDR) = %f >>>>> cc(th) = %f", &q, &threshold) == 2) {
      thresholded = true;
      EXPECT_GT(threshold, 0.0f);
      EXPECT_LT(threshold, 1.0f);
    }
  }
  EXPECT_TRUE(thresholded);
  const std::vector<hostsim::PlotView> plots = control().plots();
  ASSERT_GE(plots.size(), 2u);
  ASSERT_EQ(plots[1].series.size(), 2u);
  const std::vector<float>& a = plots[1].series[0].x;
  const std::vector<float>& b = plots[1].series[1].x;
  const float aMax = *std::max_element(a.begin(), a.end());
  const float aMin = *std::min_element(a.begin(), a.end());
  const float bMax = *std::max_element(b.begin(), b.end());
  const float bMin = *std::min_element(b.begin(), b.end());
  EXPECT_TRUE(aMax < bMin || bMax < aMin);
  expectBalancedAndClean();
}

// With a mesh open the surface maps are used, even when volume maps are overlaid too.
TEST_F(ProximapPlugin, SurfaceModePlotsAndRefusesAPoiOfTwoVertices) {
  openMaps({"S1 : A", "S1 : B", "S2 : A", "S2 : B"});
  apply({"surface", "open", "mesh.srf", "8"});
  const char* values[4][8] = {{"1", "2", "3", "4", "5", "6", "7", "9"},
                              {"5", "1", "4", "2", "8", "1", "0", "3"},
                              {"1", "2", "3", "4", "5", "7", "7", "8"},
                              {"5", "1", "4", "3", "8", "1", "0", "2"}};
  const Strings names = {"S1 : A", "S1 : B", "S2 : A", "S2 : B"};
  for (int m = 0; m < 4; ++m) {
    Strings words = {"smps", "map", names[m]};
    words.insert(words.end(), values[m], values[m] + 8);
    apply(words);
  }
  apply({"pois", "region", "inside", "0", "1", "2", "3"});
  apply({"pois", "region", "short", "0", "1"});
  EXPECT_TRUE(command("StartCheck"));
  EXPECT_EQ(control().intParameter("MODE"), 2);
  EXPECT_EQ(control().intParameter("NrOfPOIsAvailable"), 2);
  EXPECT_EQ(control().stringParameter("NameOfROI-2"), "short");
  setPlotParameters(2, 2);
  control().setIntParameter("UseROI", 1);
  EXPECT_TRUE(command("Plot"));
  ASSERT_EQ(control().plots().size(), 3u);
  EXPECT_EQ(control().plots()[0].title, "Similarity plot [cortex: ROI inside]");
  control().setIntParameter("SelectedROIIndex", 1);
  EXPECT_FALSE(command("Plot"));
  EXPECT_TRUE(
      contains(control().logLines(), "// Plugin> Not enough vertices in the selected POI. Exiting plugin."));
  EXPECT_EQ(control().plots().size(), 3u);
  expectBalancedAndClean();
}

TEST_F(ProximapPlugin, PlotWithoutMapsEndsFalse) {
  apply({"vmr", "synthetic", "anatomy.vmr", "256", "256", "256"});
  EXPECT_FALSE(command("Plot"));
  EXPECT_TRUE(contains(control().logLines(), "// Plugin> No maps currently overlaid. Exiting plugin."));
  expectBalancedAndClean();
}

} // namespace
