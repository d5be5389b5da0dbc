// The Proximap plug-in through the simulated host: its checks and listings, a whole plot run with
// its text files and plots, and the refusals of values it cannot use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/formats/ownformats.h"
#include "plugins/proximap/demo/demo_maps.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"
#include "tests/support/bounded_call.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"
#include "tests/support/endless_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/immutable.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/sanitizers.h"

namespace {

using testsupport::contains;
using testsupport::Strings;

// Reads the file whole in binary mode; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts newline characters only, so a last line without one is not counted.
int lineCount(const std::string& text) {
  int n = 0;
  for (char c : text)
    n += c == '\n' ? 1 : 0;
  return n;
}

constexpr int kDim = 4; // 4 x 4 x 4 voxels of 3 mm, the grid starting at 0

// Value v (grid order, x fastest) of map m of the fixture's set: maps of even index follow one
// pattern, odd ones another, and each map adds a small pattern of its own.
float mapValue(std::size_t m, int v) {
  // The base patterns make even and odd maps form two classes; the extra term, whose frequency
  // depends on m, keeps every map different from the others.
  const double base = m % 2 == 0 ? std::sin(0.7 * v) : std::cos(1.9 * v + 0.3);
  return static_cast<float>(base + 0.2 * std::sin(0.31 * v * (static_cast<double>(m) + 2)));
}

// x runs fastest, then y, then z: for example (1, 2, 3) is 1 + 4 * (2 + 4 * 3) = 57.
int gridVoxel(int x, int y, int z) {
  return x + kDim * (y + kDim * z);
}

// |r| of every pair (i < j) of the fixture's first n maps over the given grid voxels, in double
// from the stored floats (two-pass sums): the order of "CCValues.txt".
std::vector<double> pairSimilarities(std::size_t n, const std::vector<int>& voxels) {
  // Means are taken in a first pass and the centred sums in a second; pairs come out as (0,1),
  // (0,2), ..., (1,2), ..., so n = 4 gives six values.
  std::vector<double> out;
  const double count = static_cast<double>(voxels.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      double mi = 0.0, mj = 0.0;
      for (int v : voxels) {
        mi += mapValue(i, v);
        mj += mapValue(j, v);
      }
      mi /= count;
      mj /= count;
      double sij = 0.0, sii = 0.0, sjj = 0.0;
      for (int v : voxels) {
        const double a = mapValue(i, v) - mi;
        const double b = mapValue(j, v) - mj;
        sij += a * b;
        sii += a * a;
        sjj += b * b;
      }
      out.push_back(std::fabs(sij / std::sqrt(sii * sjj)));
    }
  }
  return out;
}

// Reads whitespace-separated numbers and stops at the first text that is not a number.
std::vector<double> numbersOf(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  double v = 0.0;
  while (in >> v)
    values.push_back(v);
  return values;
}

// Changes a map set before the host loads it.
using MapChange = std::function<void(hostformats::VolumeMapSet&)>;

class ProximapPlugin : public testsupport::PluginTest {
protected:
  // Subclasses pass another library name to run the same tests against the seeded build of the
  // plug-in.
  explicit ProximapPlugin(const char* library = "Proximap") : PluginTest(library) {}

  void SetUp() override { load(); }

  // The fixture's map set on the 4 x 4 x 4 grid, written to a file of the working folder.
  void writeMaps(const std::string& file, const Strings& names, const MapChange& change = {}) {
    hostformats::VolumeMapSet set;
    // Each axis spans 0 to 3 * kDim millimetres at 3 mm, giving the 4 x 4 x 4 grid whose voxels
    // mapValue fills.
    set.grid = {0, 3 * kDim, 0, 3 * kDim, 0, 3 * kDim, 3};
    for (std::size_t m = 0; m < names.size(); ++m) {
      hostformats::VolumeMap map;
      map.name = names[m];
      for (int v = 0; v < kDim * kDim * kDim; ++v)
        map.values.push_back(mapValue(m, v));
      set.maps.push_back(map);
    }
    // The change runs after the values and names are filled, so it can overwrite any of them
    // before the file is written.
    if (change)
      change(set);
    std::string error;
    ASSERT_TRUE(hostformats::writeVolumeMapSet(dir() + "/" + file, set, error)) << error;
  }

  // A 256^3 volume with the fixture's maps overlaid.
  void openMaps(const Strings& names, int volumeDim = 256, const MapChange& change = {}) {
    // The anatomy is 256 on each side unless a test asks otherwise; the plug-in refuses other
    // sizes, as the volume-gate test shows.
    apply({"vmr", "synthetic", "anatomy.vmr", std::to_string(volumeDim), std::to_string(volumeDim),
           std::to_string(volumeDim)});
    writeMaps("maps.vmp", names, change);
    apply({"vmp", "load", dir() + "/maps.vmp"});
  }

  // The demo's maps (two classes, the given number of studies) overlaid on a 256^3 volume, with the
  // plot parameters set for them.
  void openDemoMaps(int studies) {
    proximap_demo::DemoSpec spec;
    spec.studies = studies;
    std::string error;
    ASSERT_TRUE(proximap_demo::writeDemoMaps(spec, dir() + "/demo.vmp", error)) << error;
    apply({"vmr", "synthetic", "anatomy.vmr", "256", "256", "256"});
    apply({"vmp", "load", dir() + "/demo.vmp"});
    setPlotParameters(2, studies);
  }

  // Every parameter a plot run reads, as the dialog sets them.
  void setPlotParameters(int classes, int studies) {
    // Every case starts from these settings and changes only what it tests: no mask or ROI, no
    // FDR, classical scaling (method 1) on axes 1 and 2, every class selected.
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
    // Each study s goes into group s, so the group plot has one series per class and group.
    for (int s = 1; s <= studies; ++s)
      control().setStringParameter("GPA-" + std::to_string(s), std::to_string(s));
  }
};

TEST_F(ProximapPlugin, DescribesItself) {
  EXPECT_STREQ(session().plugin().text("getPluginName"),
               "Multidimensional Scaling Similarity (PXM) Plot ...");
  EXPECT_STREQ(session().plugin().text("getGUIScript"), "Proximap.js");
  EXPECT_STREQ(session().plugin().text("getHelpFile"), "");
  EXPECT_STREQ(session().plugin().text("getRegistrationOfGenericComponentLoader"), "");
}

// The four GLM names give two classes of two studies; the reported map file name carries no
// folder.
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
  // Five maps that do not fill the grid, two schemes mixed, and a single MVP map; the second line
  // of the box tells the inconsistency message ("The") apart from the scheme message ("Please").
  const Case cases[] = {
      {{"S1 : A", "S1 : B", "S2 : A", "S2 : B", "S3 : A"},
       "The current maps cannot be interpreted for PXM.\nThe"},
      {{"S1 : A", "loose"}, "The current maps cannot be interpreted for PXM.\nPlease"},
      {{"A_1"}, "The current maps cannot be interpreted for PXM.\nThe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size());
    // The host's state is reset between cases, so that each case sees only its own message box.
    control().reset();
    openMaps(c.names);
    EXPECT_TRUE(command("StartCheck"));
    ASSERT_EQ(control().messageBoxes().size(), 1u);
    // rfind with position 0 checks that the box starts with the expected text.
    EXPECT_EQ(control().messageBoxes()[0].rfind(c.messageStart, 0), 0u) << control().messageBoxes()[0];
    expectBalancedAndClean();
  }
}

TEST_F(ProximapPlugin, VolumeGateRefusesOtherDimensions) {
  // A 128^3 anatomy is refused with a box, and StartCheck returns false.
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
  // Four maps give 4 * 3 / 2 = 6 pairs, one per line, and the distance matrix is written as 4 * 4
  // = 16 lines, one value each.
  EXPECT_EQ(lineCount(slurp(dir() + "/CCValues.txt")), 6);
  EXPECT_EQ(lineCount(slurp(dir() + "/DistanceMatrix.txt")), 16);
  EXPECT_EQ(slurp(dir() + "/Classes.txt"), "// // Class n. 1 // //\nStudy 1 : IC n. 1\nStudy 2 : IC n. 1\n"
                                           "// // Class n. 2 // //\nStudy 1 : IC n. 2\nStudy 2 : IC n. 2\n");
  const std::vector<hostsim::PlotView> plots = control().plots();
  // The first plot shows every map as one series, the second one series per class, and the third
  // one per class and group.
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
  // Either class may fall on either side, so both orders are accepted.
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
  // For each case one parameter is set to a value the plug-in cannot use; plots counts those shown
  // before the refusal, and result is what the command returns.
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
    // Sim2Dis is turned on in every case, so the exponent case reaches its check.
    control().setIntParameter("Sim2Dis", 1);
    if (c.text != nullptr)
      control().setStringParameter(c.parameter, c.text);
    else
      control().setIntParameter(c.parameter, c.value);
    EXPECT_EQ(command("Plot"), c.result);
    EXPECT_TRUE(contains(control().logLines(), c.line));
    EXPECT_EQ(control().plots().size(), c.plots);
    // After any refusal the host must still hold the four overlaid maps.
    ASSERT_TRUE(control().volumeMaps(0).has_value());
    EXPECT_EQ(control().volumeMaps(0)->maps.size(), 4u);
    expectBalancedAndClean();
  }
}

// The demo's map set: the FDR threshold lies inside (0, 1) and the first classical axis parts the classes.
TEST_F(ProximapPlugin, DemoMapsSeparateTheClasses) {
  // Four studies of two classes give eight maps.
  openDemoMaps(4);
  control().setIntParameter("UseFDR", 1);
  EXPECT_TRUE(command("Plot"));
  bool thresholded = false;
  for (const std::string& line : control().logLines()) {
    float q = 0.0f;
    float threshold = 0.0f;
    // Only the FDR line matches the format; both numbers must be read for the line to count.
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
  // Opening a mesh of eight vertices puts the plug-in in surface mode (MODE 2).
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
  // The POI "inside" has four vertices and "short" two, so the first can be plotted and the second
  // is refused.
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
  // The POI with two vertices is refused, and the three plots from the earlier run remain the only
  // ones.
  EXPECT_FALSE(command("Plot"));
  EXPECT_TRUE(
      contains(control().logLines(), "// Plugin> Not enough vertices in the selected POI. Exiting plugin."));
  EXPECT_EQ(control().plots().size(), 3u);
  expectBalancedAndClean();
}

TEST_F(ProximapPlugin, PlotWithoutMapsEndsFalse) {
  apply({"vmr", "synthetic", "anatomy.vmr", "256", "256", "256"});
  // With no maps overlaid, Plot returns false after its log line.
  EXPECT_FALSE(command("Plot"));
  EXPECT_TRUE(contains(control().logLines(), "// Plugin> No maps currently overlaid. Exiting plugin."));
  expectBalancedAndClean();
}

const Strings kGlmMaps = {"S1 : A", "S1 : B", "S2 : A", "S2 : B"};

// ---- Plots and thresholds ----------------------------------------------------------------------

// Group assignments of the two studies of the four GLM maps, and the plots they give.
struct GroupCase {
  // One row of the group cases: the name doubles as the test name, useGroups is
  // UseGroupAssignment, groups are the two studies' texts.
  const char* name;
  int useGroups;
  const char* groups[2]; // "GPA-1", "GPA-2"
  Strings boxes;
  std::string line;
  Strings groupSeries; // labels of the third plot; empty: no third plot
  std::size_t pointsPerSeries;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const GroupCase& c, std::ostream* out) {
  *out << c.name;
}

const GroupCase kGroupCases[] = {
    {"WithoutAssignmentNoGroupPlot",
     0,
     {"1", "2"},
     {},
     "// Plugin> No groups specified. Exiting plugin.",
     {},
     0},
    {"GroupZeroIsLeftOutOfTheGroupPlot",
     1,
     {"0", "1"},
     {},
     "// Plugin> Number of groups: 1",
     {"A (Group 1)", "B (Group 1)"},
     1},
    {"AGroupWithoutStudyIsRefused",
     1,
     {"1", "3"},
     {"Wrong group assignment or groups not assigned!\nDisabling group/pattern coding."},
     "// Wrong group assignment or too many groups assigned. Exiting plugin",
     {},
     0},
    {"ANegativeGroupIsRefused",
     1,
     {"1", "-1"},
     {"Wrong group assignment or too many groups assigned!\nDisabling group/pattern coding."},
     "// Wrong group assignment or too many groups assigned (>99). Exiting plugin",
     {},
     0},
};

class ProximapGroups : public ProximapPlugin, public testing::WithParamInterface<GroupCase> {};

TEST_P(ProximapGroups, ShapeTheGroupPlot) {
  const GroupCase& c = GetParam();
  openMaps(kGlmMaps);
  setPlotParameters(2, 2);
  control().setIntParameter("UseGroupAssignment", c.useGroups);
  control().setStringParameter("GPA-1", c.groups[0]);
  control().setStringParameter("GPA-2", c.groups[1]);
  // Plot returns true even when the group assignment is refused; the refusal shows only in the
  // boxes, the log and the missing third plot.
  EXPECT_TRUE(command("Plot"));
  EXPECT_EQ(control().messageBoxes(), c.boxes);
  EXPECT_TRUE(contains(control().logLines(), c.line)) << c.line;
  const std::vector<hostsim::PlotView> plots = control().plots();
  ASSERT_EQ(plots.size(), c.groupSeries.empty() ? 2u : 3u);
  // Every study is in the first two plots, whatever its group.
  EXPECT_EQ(plots[0].series.at(0).x.size(), 4u);
  ASSERT_EQ(plots[1].series.size(), 2u);
  EXPECT_EQ(plots[1].series[0].x.size(), 2u);
  if (c.groupSeries.empty())
    return;
  Strings labels;
  for (const hostsim::PlotSeries& series : plots[2].series) {
    labels.push_back(series.name);
    EXPECT_EQ(series.x.size(), c.pointsPerSeries) << series.name;
  }
  EXPECT_EQ(labels, c.groupSeries);
}

// Each instantiated test is named after its case's name.
INSTANTIATE_TEST_SUITE_P(Assignments, ProximapGroups, testing::ValuesIn(kGroupCases),
                         [](const testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

TEST_F(ProximapPlugin, SwappedAxesSwapThePlot) {
  openMaps(kGlmMaps);
  setPlotParameters(2, 2);
  // Plots accumulate across runs, so the second run's first plot is plots[3].
  ASSERT_TRUE(command("Plot"));
  control().setIntParameter("dim1st", 2);
  control().setIntParameter("dim2nd", 1);
  ASSERT_TRUE(command("Plot"));
  const std::vector<hostsim::PlotView> plots = control().plots();
  ASSERT_EQ(plots.size(), 6u);
  // Swapping dim1st and dim2nd must swap the two coordinate lists exactly.
  EXPECT_EQ(plots[3].series.at(0).x, plots[0].series.at(0).y);
  EXPECT_EQ(plots[3].series.at(0).y, plots[0].series.at(0).x);
}

// With the FDR threshold applied, a pair below it has similarity 0 and distance 1 in
// "DistanceMatrix.txt", while "CCValues.txt" keeps its correlation.
TEST_F(ProximapPlugin, TheFdrThresholdZeroesWeakPairsInTheDistances) {
  openDemoMaps(4);
  control().setIntParameter("UseFDR", 1);
  ASSERT_TRUE(command("Plot"));
  double threshold = -1.0;
  for (const std::string& line : control().logLines()) {
    float q = 0.0f;
    float th = 0.0f;
    // The last matching line wins; threshold stays -1 if none is logged, which the next check
    // catches.
    if (std::sscanf(line.c_str(), "// Plugin>>>> q(FDR) = %f >>>>> cc(th) = %f", &q, &th) == 2)
      threshold = th;
  }
  ASSERT_GT(threshold, 0.0);
  const std::vector<double> similarities = numbersOf(slurp(dir() + "/CCValues.txt"));
  const std::vector<double> distances = numbersOf(slurp(dir() + "/DistanceMatrix.txt"));
  // Eight maps give 8 * 7 / 2 = 28 similarities and an 8 x 8 = 64-value distance matrix.
  const std::size_t n = 8;
  ASSERT_EQ(similarities.size(), n * (n - 1) / 2);
  ASSERT_EQ(distances.size(), n * n);
  int below = 0;
  std::size_t pair = 0;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(distances[i * n + i], 0.0);
    for (std::size_t j = i + 1; j < n; ++j, ++pair) {
      const double s = similarities[pair];
      if (std::fabs(s - threshold) < 1e-5)
        continue; // the log line rounds the threshold to six decimals
      below += s < threshold ? 1 : 0;
      // With Sim2Dis 0 a pair at or above the threshold has distance 1 - s, and one below it has
      // distance 1; for example s = 0.3 below a threshold of 0.5 gives 1, not 0.7.
      EXPECT_CLOSE(distances[i * n + j], s < threshold ? 1.0 : 1.0 - s, testsupport::absolute(1e-14));
      EXPECT_EQ(distances[i * n + j], distances[j * n + i]);
    }
  }
  // The check is only meaningful if at least one pair fell below the threshold.
  EXPECT_GT(below, 0);
}

// ---- Voxel selection through regions and masks ---------------------------------------------

// Five triples of one VOI. In coordinate system 3 they are read as (128 - c1, 128 - c2, 128 - c0),
// put on the map grid (start 0, 3 mm) by rounding to the nearest voxel and clamped to it:
//   (119, 125, 122) -> (3, 6, 9)    -> voxel (1, 2, 3)
//   (140, 123, 124) -> (5, 4, -12)  -> (2, 1, 0), z clamped
//   (125, -72, 128) -> (200, 0, 3)  -> (3, 0, 1), x clamped
//   (120, 124, 121) -> (4, 7, 8)    -> (1, 2, 3) again, counted once
//   (128, 128, 128) -> (0, 0, 0)    -> (0, 0, 0)
// Read as they stand (any other system) they mark only (3, 3, 3) and (3, 0, 3).
const Strings kTriples = {"119", "125", "122", "140", "123", "124", "125", "-72",
                          "128", "120", "124", "121", "128", "128", "128"};

TEST_F(ProximapPlugin, TalairachVoiIsReadWithItsAxesTurned) {
  openMaps(kGlmMaps);
  apply({"vois", "coordinate-system", "3"});
  Strings region = {"vois", "region", "Tal"};
  region.insert(region.end(), kTriples.begin(), kTriples.end());
  apply(region);
  setPlotParameters(2, 2);
  control().setIntParameter("UseROI", 1);
  EXPECT_TRUE(command("Plot"));
  const Strings log = control().logLines();
  EXPECT_TRUE(contains(log, "// Plugin> Selected ROI n: 1 (Tal)"));
  // Five triples give four voxels, since the fourth rounds to the same voxel as the first.
  EXPECT_TRUE(contains(log, "// Plugin> Number of ROI-masked voxels : 4"));
  EXPECT_TRUE(contains(log, "// Plugin> Adapting the ROI-based selection ..."));
  ASSERT_EQ(control().plots().size(), 3u);
  EXPECT_EQ(control().plots()[0].title, "Similarity plot [volume: ROI Tal]");
  const std::vector<int> voxels = {gridVoxel(0, 0, 0), gridVoxel(2, 1, 0), gridVoxel(3, 0, 1),
                                   gridVoxel(1, 2, 3)};
  // The similarities must be those over exactly the four listed voxels.
  EXPECT_ALL_CLOSE(numbersOf(slurp(dir() + "/CCValues.txt")), pairSimilarities(4, voxels),
                   testsupport::mixed(1e-12));
}

TEST_F(ProximapPlugin, VoiInAnotherSystemIsReadAsItStands) {
  openMaps(kGlmMaps);
  apply({"vois", "coordinate-system", "1"});
  Strings region = {"vois", "region", "Raw"};
  region.insert(region.end(), kTriples.begin(), kTriples.end());
  apply(region);
  setPlotParameters(2, 2);
  control().setIntParameter("UseROI", 1);
  // Two voxels are too few, so Plot returns false before any plot or output file exists.
  EXPECT_FALSE(command("Plot"));
  const Strings log = control().logLines();
  EXPECT_TRUE(contains(log, "// Plugin> Number of ROI-masked voxels : 2"));
  EXPECT_TRUE(contains(log, "// Plugin> Not enough voxels in the selected ROI. Exiting plugin."));
  EXPECT_TRUE(control().plots().empty());
  EXPECT_FALSE(std::filesystem::exists(dir() + "/CCValues.txt"));
}

// A mask of the lower half (z 0 and 1) and regions in system 0 on the map grid's millimetres.
struct MaskedSelection {
  const char* name;
  int useRoi;
  int roiIndex;
  bool result;
  Strings lines;         // log lines that must be there
  std::string title;     // of the plots; "" for none
  std::vector<int> used; // the voxels the similarities are taken over
};

// x is fastest, so the first 2 * 16 = 32 grid indices are the two lowest z layers.
std::vector<int> lowerHalf() {
  std::vector<int> voxels;
  for (int v = 0; v < kDim * kDim * 2; ++v)
    voxels.push_back(v);
  return voxels;
}

void PrintTo(const MaskedSelection& c, std::ostream* out) {
  *out << c.name;
}

class ProximapMask : public ProximapPlugin, public testing::WithParamInterface<MaskedSelection> {};

TEST_P(ProximapMask, SelectsTheMaskedVoxelsOfTheRegion) {
  const MaskedSelection& c = GetParam();
  openMaps(kGlmMaps);
  hostformats::Mask mask;
  // Same grid as the maps, so the host accepts it; 1 on the lower half, 0 above.
  mask.grid = {0, 3 * kDim, 0, 3 * kDim, 0, 3 * kDim, 3};
  for (int v = 0; v < kDim * kDim * kDim; ++v)
    mask.voxels.push_back(v < kDim * kDim * 2 ? 1 : 0);
  std::string error;
  ASSERT_TRUE(hostformats::writeMask(dir() + "/brain.msk", mask, error)) << error;
  // Three of five voxels inside the mask; one of three.
  apply(
      {"vois", "region", "Part", "3", "3", "0", "6", "3", "3", "9", "9", "3", "0", "0", "6", "3", "6", "9"});
  apply({"vois", "region", "Top", "0", "0", "9", "3", "3", "6", "6", "6", "3"});
  setPlotParameters(2, 2);
  control().setIntParameter("UseMask", 1);
  control().setStringParameter("MaskFileName", dir() + "/brain.msk");
  control().setIntParameter("UseROI", c.useRoi);
  control().setIntParameter("SelectedROIIndex", c.roiIndex);
  EXPECT_EQ(command("Plot"), c.result);
  const Strings log = control().logLines();
  // Every case logs the 32 masked voxels before the ROI is applied.
  EXPECT_TRUE(contains(log, "// Plugin> Number of masked voxels : 32"));
  for (const std::string& line : c.lines)
    EXPECT_TRUE(contains(log, line)) << line;
  if (c.title.empty()) {
    EXPECT_TRUE(control().plots().empty());
    return;
  }
  ASSERT_EQ(control().plots().size(), 3u);
  EXPECT_EQ(control().plots()[0].title, c.title);
  EXPECT_ALL_CLOSE(numbersOf(slurp(dir() + "/CCValues.txt")), pairSimilarities(4, c.used),
                   testsupport::mixed(1e-12));
}

const MaskedSelection kMaskedSelections[] = {
    {"MaskOnly",
     0,
     0,
     true,
     {"// Plugin> No ROI selection ...", "// Plugin> Adapting the mask-based selection ..."},
     "Similarity plot [volume with brain mask]",
     lowerHalf()},
    {"MaskAndRegion",
     1,
     0,
     true,
     {"// Plugin> Number of ROI-masked voxels : 5",
      "// Plugin> Performing the intersection of the mask and ROI selection ...",
      "// Plugin> Number of masked voxels in the selected ROI: 3"},
     "Similarity plot [volume with mask: ROI Part]",
     {gridVoxel(1, 1, 0), gridVoxel(2, 1, 1), gridVoxel(3, 3, 1)}},
    {"TooFewInTheIntersection",
     1,
     1,
     false,
     {"// Plugin> Number of masked voxels in the selected ROI: 1",
      "// Plugin> Not enough masked voxels in the selected ROI. Exiting plugin."},
     "",
     {}},
};

// Each instantiated test is named after its case's name.
INSTANTIATE_TEST_SUITE_P(Selections, ProximapMask, testing::ValuesIn(kMaskedSelections),
                         [](const testing::TestParamInfo<MaskedSelection>& info) { return info.param.name; });

// ---- The file commands -------------------------------------------------------------------------

// The dialog hands over the chosen file's path; a cancelled file dialog leaves the name empty.
TEST_F(ProximapPlugin, SelectMapFileReplacesTheMapsAndReportsTheirLayout) {
  openMaps(kGlmMaps);
  writeMaps("trials.vmp", {"A_1", "A_2", "A_3", "B_1", "B_2", "B_3"});
  control().setStringParameter("VMPFileName", dir() + "/trials.vmp");
  // The file's six MVP maps replace the four GLM maps, and the layout reported is now three
  // studies of two classes.
  EXPECT_TRUE(command("SelectMAPFile"));
  EXPECT_EQ(control().intParameter("MODE"), 1);
  EXPECT_EQ(control().intParameter("MapFound"), 0);
  EXPECT_EQ(control().intParameter("NrOfClasses"), 2);
  EXPECT_EQ(control().intParameter("NrOfStudies"), 3);
  EXPECT_EQ(control().stringParameter("NameOfClass-2"), "B");
  EXPECT_EQ(control().stringParameter("NameOfStudy-3"), "3");
  EXPECT_EQ(control().stringParameter("VMPFileName"), "trials.vmp");
  ASSERT_TRUE(control().volumeMaps(0).has_value());
  ASSERT_EQ(control().volumeMaps(0)->maps.size(), 6u);
  EXPECT_EQ(control().volumeMaps(0)->maps[3].name, "B_1");

  // A file that does not load ends the command after its log line, as handled.
  control().setStringParameter("VMPFileName", "");
  EXPECT_TRUE(command("SelectMAPFile"));
  EXPECT_EQ(control().logLines().back(), "// Plugin> file  not found or invalid! Exiting plugin ...");
  expectBalancedAndClean();
}

TEST_F(ProximapPlugin, SelectVoiFileListsTheRegions) {
  openMaps(kGlmMaps);
  hostformats::RegionSet regions;
  // Each region is a list of coordinate triples: "Left" has two, so its log line counts 2 voxels,
  // and "Right" has one.
  regions.regions = {{"Left", {0, 0, 0, 3, 3, 3}}, {"Right", {6, 6, 6}}};
  std::string error;
  ASSERT_TRUE(hostformats::writeRegionSet(dir() + "/regions.voi", regions, error)) << error;
  control().setStringParameter("VOIFileName", dir() + "/regions.voi");
  EXPECT_TRUE(command("SelectVOIFile"));
  EXPECT_EQ(control().intParameter("NrOfVOIsAvailable"), 2);
  EXPECT_EQ(control().stringParameter("NameOfROI-1"), "Left");
  EXPECT_EQ(control().stringParameter("NameOfROI-2"), "Right");
  EXPECT_EQ(control().stringParameter("VOIFileName"), "regions.voi");
  EXPECT_EQ(control().stringParameter("VMPFileName"), "maps.vmp");
  EXPECT_EQ(control().intParameter("ROILoaded"), 1);
  EXPECT_TRUE(contains(control().logLines(), "// Plugin>>>> VOI n. 1 : Left (2 VMR voxels)"));

  // A failed load keeps the regions already loaded.
  control().setStringParameter("VOIFileName", "");
  EXPECT_TRUE(command("SelectVOIFile"));
  EXPECT_EQ(control().logLines().back(), "// Plugin> File  not found or invalid! Exiting plugin ...");
  ASSERT_TRUE(control().vois().has_value());
  EXPECT_EQ(control().vois()->regions.size(), 2u);
  expectBalancedAndClean();
}

TEST_F(ProximapPlugin, SelectPoiFileListsTheSurfaceRegions) {
  apply({"vmr", "synthetic", "anatomy.vmr", "256", "256", "256"});
  apply({"surface", "open", "mesh.srf", "8"});
  hostformats::SurfaceRegionSet regions;
  regions.regions = {{"Patch", {0, 1, 2, 3}}};
  std::string error;
  ASSERT_TRUE(hostformats::writeSurfaceRegionSet(dir() + "/patch.poi", regions, error)) << error;
  control().setStringParameter("POIFileName", dir() + "/patch.poi");
  EXPECT_TRUE(command("SelectPOIFile"));
  // With a mesh open the plug-in reports surface mode, and the POI's four vertices show in its log
  // line.
  EXPECT_EQ(control().intParameter("MODE"), 2);
  EXPECT_EQ(control().intParameter("NrOfPOIsAvailable"), 1);
  EXPECT_EQ(control().stringParameter("NameOfROI-1"), "Patch");
  EXPECT_EQ(control().stringParameter("POIFileName"), "patch.poi");
  EXPECT_EQ(control().stringParameter("SMPFileName"), "");
  EXPECT_TRUE(contains(control().logLines(), "// Plugin>>>> POI n. 1 : Patch (4 vertices)"));

  control().setStringParameter("POIFileName", "");
  EXPECT_TRUE(command("SelectPOIFile"));
  EXPECT_EQ(control().logLines().back(), "// Plugin> File  not found or invalid! Exiting plugin ...");
  expectBalancedAndClean();
}

// ---- Seeded projections ------------------------------------------------------------------------

// The plug-in built with its projections' seed fixed (tests/proximap/seeded/), so that CCA and
// Sammon runs through the host can be checked against numpy (fixtures/make_fixtures.py).
class ProximapSeeded : public ProximapPlugin {
protected:
  // The seeded build fixes the projections' start, so CCA and Sammon runs through the host match
  // fixed references.
  ProximapSeeded() : ProximapPlugin("ProximapSeeded") {}
};

TEST_F(ProximapSeeded, PlanePositionsOfEveryProjectionMatchNumpy) {
  testsupport::CaseFile file("plugin_projections.txt");
  ASSERT_TRUE(file.ok());
  const std::vector<double> head = file.numbers();
  // The head's second number is the map count; three reference planes follow, for methods 1, 2 and
  // 3, as x, y pairs per map.
  ASSERT_EQ(head.size(), 2u);
  const std::size_t n = static_cast<std::size_t>(head[1]);
  const std::vector<double> expected[3] = {file.numbers(), file.numbers(), file.numbers()};
  openMaps({"A_1", "A_2", "A_3", "B_1", "B_2", "B_3"});
  for (int method = 1; method <= 3; ++method) {
    SCOPED_TRACE("ProjectionMethod " + std::to_string(method));
    setPlotParameters(2, 3);
    control().setIntParameter("ProjectionMethod", method);
    // Plots from earlier methods stay, so this run's first plot starts at index before.
    const std::size_t before = control().plots().size();
    ASSERT_TRUE(command("Plot"));
    const std::vector<hostsim::PlotView> plots = control().plots();
    ASSERT_EQ(plots.size(), before + 3);
    const hostsim::PlotSeries& all = plots[before].series.at(0);
    ASSERT_EQ(all.x.size(), n);
    std::vector<double> plane;
    for (std::size_t i = 0; i < n; ++i) {
      plane.push_back(all.x[i]);
      plane.push_back(all.y[i]);
    }
    std::vector<double> reference = expected[method - 1];
    ASSERT_EQ(reference.size(), 2 * n);
    // Classical scaling fixes each axis only up to its sign.
    for (std::size_t axis = 0; method == 1 && axis < 2; ++axis) {
      // The first map's coordinate on each axis sets the sign; if it differs from the reference's,
      // the whole reference axis is negated (a zero coordinate never flips it).
      if (plane[axis] * reference[axis] < 0.0) {
        for (std::size_t i = 0; i < n; ++i)
          reference[2 * i + axis] = -reference[2 * i + axis];
      }
    }
    // The host gets single-precision positions.
    EXPECT_ALL_CLOSE(plane, reference, testsupport::mixed(2e-6));
  }
}

// The similarities come from the host's matrix product, or from the plug-in's own where the host
// has none: the same values either way.
TEST_F(ProximapPlugin, SimilaritiesWithAndWithoutTheHostsProductAgree) {
  // All 64 voxels of the grid, none left out.
  std::vector<int> all(kDim * kDim * kDim);
  std::iota(all.begin(), all.end(), 0);
  for (const char* variant : {"full", "no-single-products"}) {
    SCOPED_TRACE(variant);
    // Each variant reloads the plug-in against another host build; "no-single-products" lacks the
    // host's product, so the plug-in computes its own.
    load(variant);
    openMaps({"A_1", "A_2", "A_3", "B_1", "B_2", "B_3"});
    setPlotParameters(2, 3);
    ASSERT_TRUE(command("Plot"));
    EXPECT_ALL_CLOSE(numbersOf(slurp(dir() + "/CCValues.txt")), pairSimilarities(6, all),
                     testsupport::absolute(1e-12));
    expectBalancedAndClean();
  }
}

// ---- Hostile inputs ------------------------------------------------------------------------------

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The three text files every completed plot writes, in this order.
const Strings kOutputs = {"CCValues.txt", "Classes.txt", "DistanceMatrix.txt"};

// Declared ahead so that Adjust can take the fixture by reference.
class ProximapHostile;
// What a row does to the scene, the parameters or the working folder before its call.
using Adjust = std::function<void(ProximapHostile&)>;

// One row of the hostile table: how the maps are changed, how the scene is adjusted, which command
// runs, and what must follow.
struct HostileCase {
  const char* title;
  MapChange maps;
  Adjust adjust;
  std::string command;
  rlim_t fileLimit; // bytes a file may reach during the call (0: no limit), as on a full disk
  bool result;
  Strings boxes;
  std::string logLine; // a line the call must log
  bool completes;      // the call logs its completion
  Strings added;       // files the call leaves in the working folder
  Strings removed;     // files the call takes away (what killed runs left)
};

// Value v of map m becomes value; v = -1 sets every voxel of the map but the first two.
MapChange valueOf(std::size_t m, int v, float value) {
  return [=](hostformats::VolumeMapSet& set) {
    std::vector<float>& values = set.maps[m].values;
    if (v >= 0)
      values[static_cast<std::size_t>(v)] = value;
    else
      std::fill(values.begin() + 2, values.end(), value);
  };
}

// a runs first, so b can overwrite a voxel a changed.
MapChange both(MapChange a, MapChange b) {
  return [=](hostformats::VolumeMapSet& set) {
    a(set);
    b(set);
  };
}

// Every voxel of map m holds value.
MapChange constantMap(std::size_t m, float value) {
  return [=](hostformats::VolumeMapSet& set) {
    std::fill(set.maps[m].values.begin(), set.maps[m].values.end(), value);
  };
}

// The maps get these names.
MapChange named(const Strings& names) {
  // Only the first names.size() maps are renamed; the rest keep theirs.
  return [=](hostformats::VolumeMapSet& set) {
    for (std::size_t m = 0; m < names.size(); ++m)
      set.maps[m].name = names[m];
  };
}

// The host's map values as bytes, so that NaN compares equal to itself.
std::vector<std::string> hostValues(hostsim::HostControl& control) {
  // Without any volume-map set the result is empty, so comparing before and after also catches a
  // set that appears or vanishes.
  std::vector<std::string> values;
  if (const auto set = control.volumeMaps(0))
    for (const hostsim::VolumeMapView& map : set->maps)
      values.emplace_back(reinterpret_cast<const char*>(map.values.data()),
                          map.values.size() * sizeof(float));
  return values;
}

// Caps the address space at its present size plus room for one call, so that an allocation the
// size of a hostile count fails instead of succeeding on a system that overcommits memory. Not
// under AddressSanitizer, which reserves its shadow memory up front.
class AddressSpaceRoom {
public:
  // The first field of /proc/self/statm is the process's total size in pages; multiplied by the
  // page size it gives the current address space, and the cap is that plus room.
  explicit AddressSpaceRoom(rlim_t room) {
#if !defined(SYLVANE_ADDRESS_SANITIZER)
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    // active_ is set only when both reading and setting the limit succeed, so the destructor
    // restores a limit only when one was changed.
    active_ = getrlimit(RLIMIT_AS, &old_) == 0;
    rlimit cap = old_;
    cap.rlim_cur = size + room;
    active_ = active_ && setrlimit(RLIMIT_AS, &cap) == 0;
#else
    (void)room;
#endif
  }
  ~AddressSpaceRoom() {
    if (active_)
      setrlimit(RLIMIT_AS, &old_);
  }
  // Copying is disabled so that the old limit is restored exactly once.
  AddressSpaceRoom(const AddressSpaceRoom&) = delete;
  AddressSpaceRoom& operator=(const AddressSpaceRoom&) = delete;

private:
  rlimit old_{};
  bool active_ = false;
};

class ProximapHostile : public ProximapPlugin {
public:
  // Public so that the Adjust lambdas, which receive the fixture by reference, can set parameters.
  void setInt(const char* name, int value) { control().setIntParameter(name, value); }
  void setFloat(const char* name, float value) { control().setFloatParameter(name, value); }
  void setText(const char* name, const char* value) { control().setStringParameter(name, value); }

  // Outputs of an earlier run, which a failed call must leave byte for byte.
  void earlierOutputs() {
    // Each file holds "earlier <name>" and a newline, so any change to it shows in a byte
    // comparison.
    for (const std::string& name : kOutputs)
      std::ofstream(dir() + "/" + name) << "earlier " << name << "\n";
  }

  // Earlier outputs, and a folder where one of them would go.
  void folderInTheWay(const char* name) {
    // The output is removed and a folder created in its place, so saving under that name must fail
    // while the other two stay as written.
    earlierOutputs();
    std::filesystem::remove(dir() + "/" + name);
    std::filesystem::create_directory(dir() + "/" + name);
  }

  // Earlier outputs, one of which cannot be replaced: every member is written in full, and the
  // set fails when it is moved in place, at that member.
  void unreplaceable(const char* name) {
    earlierOutputs();
    // If the immutable flag cannot be set, the reason is kept and runCase skips the row instead of
    // failing it.
    const std::string path = dir() + "/" + name;
    if (testsupport::setImmutable(path, true))
      immutable_.push_back(path);
    else
      unavailable_ = "the immutable flag cannot be set here";
  }

  // What killed runs left beside CCValues.txt, and a save of it that a live run still holds.
  void leftovers() {
    // The killed run's part file is plain and must be removed; the live one is created locked and
    // kept open with content, and must survive the run.
    std::ofstream(dir() + "/CCValues.txt.sylvane-part-Killed00") << "left by a killed run\n";
    planted_.push_back(dir() + "/CCValues.txt.sylvane-part-Killed00");
    live_ = safefile::createLocked(dir() + "/CCValues.txt.sylvane-part-Alive100", 0644);
    ASSERT_GE(live_, 0);
    planted_.push_back(dir() + "/CCValues.txt.sylvane-part-Alive100");
    ASSERT_TRUE(safefile::writeAllAt(live_, 0, "being written\n", 14));
  }

  // A mesh of that many vertices (surface mode), with an empty surface-map set when asked.
  void openMesh(int vertices, bool emptyMapSet) {
    // A mesh puts the plug-in in surface mode; an empty surface-map set of the same vertex count
    // can be loaded as well.
    apply({"surface", "open", "mesh.srf", std::to_string(vertices)});
    if (!emptyMapSet)
      return;
    hostformats::SurfaceMapSet empty;
    empty.nrOfVertices = vertices;
    std::string error;
    ASSERT_TRUE(hostformats::writeSurfaceMapSet(dir() + "/empty.smp", empty, error)) << error;
    apply({"smps", "load", dir() + "/empty.smp"});
  }

protected:
  // cleanUp runs here as well, because an assertion inside runCase returns before its own cleanUp,
  // which would leave immutable flags or an open descriptor behind.
  void TearDown() override {
    cleanUp();
    ProximapPlugin::TearDown();
  }

  void runCase(const HostileCase& c) {
    SCOPED_TRACE(c.title);
    // Each row loads the plug-in afresh and destroys it at the end, so no state passes between
    // rows.
    load();
    openMaps(kGlmMaps, 256, c.maps);
    setPlotParameters(2, 2);
    if (c.adjust)
      c.adjust(*this);
    if (!unavailable_.empty()) {
      std::cout << "[ SKIPPED  ] " << c.title << ": " << unavailable_ << "\n";
      cleanUp();
      return;
    }
    // The snapshot is taken after the row's adjustment, so files the row planted count as already
    // there.
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    const std::vector<std::string> maps = hostValues(control());
    bool result = false;
    {
      // The 1 GiB address-space room and any file-size limit last only for the command; the checks
      // after it run unlimited.
      const AddressSpaceRoom room(rlim_t{1} << 30);
      std::optional<testsupport::FileSizeLimit> limit;
      if (c.fileLimit > 0) {
        limit.emplace(c.fileLimit);
        ASSERT_TRUE(limit->active());
      }
      result = command(c.command);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(control().messageBoxes(), c.boxes);
    const Strings log = control().logLines();
    EXPECT_TRUE(contains(log, c.logLine)) << c.logLine << "\n" << testsupport::joinedLines(log);
    EXPECT_EQ(contains(log, "// Plugin> Multidimensional scaling similarity (PXM) plot plugin completed!"),
              c.completes);
    // Earlier outputs and inputs byte for byte; only the row's files added or taken away.
    const testsupport::FolderChanges changes =
        testsupport::compareSnapshots(before, testsupport::snapshotFolder(dir()));
    EXPECT_EQ(changes.added, c.added);
    // Nothing already in the folder may change: earlier outputs, planted files and inputs must
    // stay byte for byte.
    EXPECT_EQ(changes.changed, Strings{});
    EXPECT_EQ(changes.removed, c.removed);
    // "SelectMAPFile" takes the earlier maps off before it loads the file; its rows are failed loads.
    EXPECT_EQ(hostValues(control()), c.command == "SelectMAPFile" ? std::vector<std::string>{} : maps);
    expectBalancedAndClean();
    // The plug-in is destroyed before cleanUp removes the outputs.
    destroy();
    cleanUp();
  }

private:
  // Everything a row put or left in the working folder goes, so that the next row starts clean.
  void cleanUp() {
    // Immutable flags go first, since remove_all cannot delete those files while they are set.
    for (const std::string& path : immutable_)
      testsupport::setImmutable(path, false);
    immutable_.clear();
    unavailable_.clear();
    if (live_ >= 0)
      ::close(live_);
    live_ = -1;
    for (const std::string& path : planted_)
      std::filesystem::remove(path);
    planted_.clear();
    // remove_all, because a row may have left a folder where an output belongs.
    for (const std::string& name : kOutputs)
      std::filesystem::remove_all(dir() + "/" + name);
  }

  std::vector<std::string> immutable_;
  std::vector<std::string> planted_;
  std::string unavailable_; // why the row cannot be set up here
  int live_ = -1;
};

// Builds the log line of a refusal from the text of its box.
std::string refused(const std::string& why) {
  return "// Plugin> " + why + " Exiting plugin.";
}

// The box text for an output that could not be written; the earlier outputs are stated to stay as
// they were.
std::string unwritten(const std::string& name) {
  return "Could not write " + name +
         "; CCValues.txt, Classes.txt and DistanceMatrix.txt are left as they were.";
}

const std::string kNotReplaced = "Could not put the new CCValues.txt, Classes.txt and DistanceMatrix.txt in "
                                 "place; the earlier ones are left as they were.";

Adjust projection(int method, int epochs) {
  return [=](ProximapHostile& t) {
    t.setInt("ProjectionMethod", method);
    t.setInt("Epochs", epochs);
  };
}

Adjust exponent(int p) {
  return [=](ProximapHostile& t) {
    // Sim2Dis is turned on together with p, as in the refusal test's exponent case.
    t.setInt("Sim2Dis", 1);
    t.setInt("p", p);
  };
}

Adjust fdrLevel(int useFdr, float q) {
  return [=](ProximapHostile& t) {
    t.setInt("UseFDR", useFdr);
    t.setFloat("qFDR", q);
  };
}

Adjust text(const char* name, const char* value) {
  return [=](ProximapHostile& t) { t.setText(name, value); };
}

// The parameter names file, made a pipe or a link to /dev/zero (what an earlier row made there goes).
Adjust endlessAt(const char* name, const char* file, testsupport::Endless kind) {
  // A pipe or link left by an earlier row under the same name is removed first, so that
  // makeEndless can create it anew.
  return [=](ProximapHostile& t) {
    std::filesystem::remove(file);
    ASSERT_TRUE(testsupport::makeEndless(file, kind));
    t.setText(name, file);
  };
}

// A map file or a VOI file that is a pipe or a link to /dev/zero: the host refuses it at once, and
// the command ends as for a file that does not load.
HostileCase endlessFile(const char* title, bool maps, testsupport::Endless kind) {
  // Such a row returns true, logs the not-found line, writes no output and shows no box.
  return {title,
          {},
          endlessAt(maps ? "VMPFileName" : "VOIFileName", maps ? "endless.vmp" : "endless.voi", kind),
          maps ? "SelectMAPFile" : "SelectVOIFile",
          0,
          true,
          {},
          maps ? "// Plugin> file endless.vmp not found or invalid! Exiting plugin ..."
               : "// Plugin> File endless.voi not found or invalid! Exiting plugin ...",
          false,
          {},
          {}};
}

Adjust floatValue(int method, const char* name, float value) {
  return [=](ProximapHostile& t) {
    t.setInt("ProjectionMethod", method);
    t.setFloat(name, value);
  };
}

// What "MaskFileName" names instead of a mask file: made in the working folder, or a name left as
// it is (a device, nothing).
enum class OddMask { Pipe, Folder, LinkLoop, DanglingLink, AsItIs };

// AsItIs leaves the named path untouched, for a device or a name that does not exist; every other
// kind first removes what is there and makes its own entry.
Adjust maskAt(const char* name, OddMask kind) {
  return [=](ProximapHostile& t) {
    if (kind != OddMask::AsItIs)
      std::filesystem::remove_all(name);
    switch (kind) {
    case OddMask::Pipe:
      ASSERT_EQ(::mkfifo(name, 0600), 0);
      break;
    case OddMask::Folder:
      ASSERT_TRUE(std::filesystem::create_directory(name));
      break;
    case OddMask::LinkLoop:
      // A link that points to itself makes opening it fail with too many levels of symbolic links.
      ASSERT_EQ(::symlink(name, name), 0);
      break;
    case OddMask::DanglingLink:
      ASSERT_EQ(::symlink("nowhere.msk", name), 0);
      break;
    case OddMask::AsItIs:
      break;
    }
    t.setInt("UseMask", 1);
    t.setText("MaskFileName", name);
  };
}

// The earlier outputs are written first, so the row also checks that a refusal leaves them
// untouched.
Adjust withEarlierOutputs(Adjust adjust) {
  return [=](ProximapHostile& t) {
    t.earlierOutputs();
    adjust(t);
  };
}

Adjust folderInTheWay(const char* name) {
  return [=](ProximapHostile& t) { t.folderInTheWay(name); };
}

Adjust unreplaceable(const char* name) {
  return [=](ProximapHostile& t) { t.unreplaceable(name); };
}

Adjust earlierOutputs() {
  return [](ProximapHostile& t) { t.earlierOutputs(); };
}

Adjust mesh(int vertices, bool emptyMapSet) {
  return [=](ProximapHostile& t) { t.openMesh(vertices, emptyMapSet); };
}

const std::string kEpochs = "The number of epochs (\"Epochs\") must not exceed 10000.";
const std::string kNegativeEpochs = "The number of epochs (\"Epochs\") must not be negative.";
const std::string kExponent = "The exponent \"p\" must not exceed 1000.";
const std::string kQNotANumber = "The FDR level \"qFDR\" must be a number.";
const std::string kMaskInvalid =
    "This mask does not fit the current volume space.\nPlease make sure the correct VTC is linked to this "
    "VMR "
    "and that the mask resolution fits the VMP resolution.\nThen, re-run this plugin.";
const std::string kAlphaNotANumber = "The step size \"Alpha\" must be a number.";
const std::string kSammonAlphaNotANumber = "The step factor \"Alpha\" must be a number.";
const std::string kRadiusNotANumber = "The neighbourhood radius \"Radius\" must be a number.";
const std::string kAlphaInfinite = "The step size \"Alpha\" must be finite.";
const std::string kSammonAlphaInfinite = "The step factor \"Alpha\" must be finite.";
const std::string kTooFew = refused("Not enough voxels with finite values in every map.");
const std::string kInconsistent =
    "The current maps cannot be interpreted for PXM.\nThe labelling scheme is correct but there are some "
    "inconsistencies, such as, e. g.:\n-Duplicate classes for one study.\n-Different number of studies in "
    "two "
    "classes.\nPlease correct these inconsistencies by editing the maps names or generate/load new maps.";
// Four classes of one trial each: "Classes.txt" (164 bytes) is longer than "CCValues.txt" (about 114).
const Strings kFourClasses = {"A_1", "B_1", "C_1", "D_1"};

// A mask that does not load: the box and its line as for a mask of another space, the reason beside.
HostileCase unloadableMask(const char* title, Adjust adjust, const std::string& reason) {
  // The command still returns true and shows the box of a mask of another space; the log line
  // gives the reason, and no output is written.
  return {title, {}, adjust, "Plot", 0, true, {kMaskInvalid}, "// Plugin> The mask " + reason, false, {}, {}};
}

// fileLimit caps each file's size during the call: 40 bytes stops CCValues.txt, 140 lets
// CCValues.txt (about 114 bytes with four classes) through but stops Classes.txt (164), and 200
// stops DistanceMatrix.txt.
const HostileCase kHostileCases[] = {
    {"one NaN voxel in one map and an infinite one in another",
     both(valueOf(1, 5, kNaN), valueOf(2, 9, kInf)),
     {},
     "Plot",
     0,
     true,
     {},
     "// Plugin> 2 voxels hold a value that is not finite in at least one map and are left out of every map.",
     true,
     kOutputs,
     {}},
    {"every voxel of a map but two NaN",
     valueOf(0, -1, kNaN),
     {},
     "Plot",
     0,
     false,
     {},
     kTooFew,
     false,
     {},
     {}},
    {"every voxel of a map but two -Inf, the others finite",
     valueOf(3, -1, -kInf),
     {},
     "Plot",
     0,
     false,
     {},
     kTooFew,
     false,
     {},
     {}},
    {"a constant map is named in the log",
     constantMap(1, 0.25f),
     {},
     "Plot",
     0,
     true,
     {},
     "// Plugin> Map 2 (S1 : B) is constant over the selected voxels: its similarities are 0.",
     true,
     kOutputs,
     {}},
    {"CCA with 10001 epochs",
     {},
     projection(2, 10001),
     "Plot",
     0,
     false,
     {kEpochs},
     refused(kEpochs),
     false,
     kOutputs,
     {}},
    {"Sammon with 2^31 - 1 epochs",
     {},
     projection(3, INT_MAX),
     "Plot",
     0,
     false,
     {kEpochs},
     refused(kEpochs),
     false,
     kOutputs,
     {}},
    {"Sammon with 10000 epochs",
     {},
     projection(3, 10000),
     "Plot",
     0,
     true,
     {},
     "// Plugin>>>> Sammon iteration 10000",
     true,
     kOutputs,
     {}},
    {"CCA with 250 epochs logs every one",
     {},
     projection(2, 250),
     "Plot",
     0,
     true,
     {},
     "// Plugin>>>> CCA iteration 137",
     true,
     kOutputs,
     {}},
    {"CCA with -1 epochs",
     {},
     projection(2, -1),
     "Plot",
     0,
     false,
     {kNegativeEpochs},
     refused(kNegativeEpochs),
     false,
     kOutputs,
     {}},
    {"Sammon with -2^31 epochs",
     {},
     projection(3, INT_MIN),
     "Plot",
     0,
     false,
     {kNegativeEpochs},
     refused(kNegativeEpochs),
     false,
     kOutputs,
     {}},
    {"CCA with 0 epochs keeps the start",
     {},
     projection(2, 0),
     "Plot",
     0,
     true,
     {},
     "// Plugin> CCA completed.",
     true,
     kOutputs,
     {}},
    {"Sammon with 0 epochs keeps the start",
     {},
     projection(3, 0),
     "Plot",
     0,
     true,
     {},
     "// Plugin> Sammon procedure completed.",
     true,
     kOutputs,
     {}},
    {"projection method 4",
     {},
     projection(4, 5),
     "Plot",
     0,
     true,
     {},
     "// Plugin> No MDS method specified. Exiting plugin.",
     false,
     kOutputs,
     {}},
    {"CCA with a NaN Alpha",
     {},
     floatValue(2, "Alpha", kNaN),
     "Plot",
     0,
     false,
     {kAlphaNotANumber},
     refused(kAlphaNotANumber),
     false,
     kOutputs,
     {}},
    {"Sammon with a NaN Alpha",
     {},
     floatValue(3, "Alpha", -kNaN),
     "Plot",
     0,
     false,
     {kSammonAlphaNotANumber},
     refused(kSammonAlphaNotANumber),
     false,
     kOutputs,
     {}},
    {"CCA with an infinite Alpha",
     {},
     floatValue(2, "Alpha", kInf),
     "Plot",
     0,
     false,
     {kAlphaInfinite},
     refused(kAlphaInfinite),
     false,
     kOutputs,
     {}},
    {"Sammon with a negative infinite Alpha",
     {},
     floatValue(3, "Alpha", -kInf),
     "Plot",
     0,
     false,
     {kSammonAlphaInfinite},
     refused(kSammonAlphaInfinite),
     false,
     kOutputs,
     {}},
    {"CCA with a NaN Radius",
     {},
     floatValue(2, "Radius", kNaN),
     "Plot",
     0,
     false,
     {kRadiusNotANumber},
     refused(kRadiusNotANumber),
     false,
     kOutputs,
     {}},
    {"classical axes with a NaN Alpha and Radius, which they do not use",
     {},
     [](ProximapHostile& t) {
       // The shared settings keep ProjectionMethod 1, classical scaling, which reads neither Alpha
       // nor Radius, so the NaN values are accepted.
       t.setFloat("Alpha", kNaN);
       t.setFloat("Radius", kNaN);
     },
     "Plot",
     0,
     true,
     {},
     "// Plugin> Keeping MMDS projection as final MDS projection...",
     true,
     kOutputs,
     {}},
    unloadableMask("a mask that is a pipe", maskAt("pipe.msk", OddMask::Pipe),
                   "'pipe.msk' is not a regular file"),
    unloadableMask("a mask that is a device", maskAt("/dev/null", OddMask::AsItIs),
                   "'/dev/null' is not a regular file"),
    unloadableMask("a mask that is a folder", maskAt("folder.msk", OddMask::Folder),
                   "'folder.msk' is not a regular file"),
    unloadableMask("a mask that is a link loop", maskAt("loop.msk", OddMask::LinkLoop),
                   "'loop.msk' cannot be read: Too many levels of symbolic links"),
    unloadableMask("a mask that is a dangling link", maskAt("dangling.msk", OddMask::DanglingLink),
                   "'dangling.msk' does not exist"),
    unloadableMask("a mask that is not there", maskAt("missing.msk", OddMask::AsItIs),
                   "'missing.msk' does not exist"),
    {"exponent 2^31 - 1",
     {},
     exponent(INT_MAX),
     "Plot",
     0,
     false,
     {kExponent},
     refused(kExponent),
     false,
     kOutputs,
     {}},
    {"exponent 1001",
     {},
     exponent(1001),
     "Plot",
     0,
     false,
     {kExponent},
     refused(kExponent),
     false,
     kOutputs,
     {}},
    {"q(FDR) not a number",
     {},
     withEarlierOutputs(fdrLevel(1, kNaN)),
     "Plot",
     0,
     false,
     {kQNotANumber},
     refused(kQNotANumber),
     false,
     {},
     {}},
    {"q(FDR) not a number without the FDR threshold",
     {},
     fdrLevel(0, kNaN),
     "Plot",
     0,
     true,
     {},
     "// Plugin> No FDR threshold applied to the similarity matrix ...",
     true,
     kOutputs,
     {}},
    {"q(FDR) 0: the threshold of the smallest p-value",
     {},
     fdrLevel(1, 0.0f),
     "Plot",
     0,
     true,
     {},
     "// Plugin> Applying FDR threshold to the similarity matrix:",
     true,
     kOutputs,
     {}},
    {"q(FDR) 1",
     {},
     fdrLevel(1, 1.0f),
     "Plot",
     0,
     true,
     {},
     "// Plugin> Applying FDR threshold to the similarity matrix:",
     true,
     kOutputs,
     {}},
    {"a group text of 1e1 is group 1",
     {},
     text("GPA-2", "1e1"),
     "Plot",
     0,
     true,
     {},
     "// Plugin> Study 2 is assigned to Group 1 ...",
     true,
     kOutputs,
     {}},
    {"CCValues.txt taken by a folder",
     {},
     folderInTheWay("CCValues.txt"),
     "Plot",
     0,
     false,
     {unwritten("CCValues.txt")},
     refused(unwritten("CCValues.txt")),
     false,
     {},
     {}},
    {"Classes.txt taken by a folder",
     {},
     folderInTheWay("Classes.txt"),
     "Plot",
     0,
     false,
     {unwritten("Classes.txt")},
     refused(unwritten("Classes.txt")),
     false,
     {},
     {}},
    {"DistanceMatrix.txt taken by a folder",
     {},
     folderInTheWay("DistanceMatrix.txt"),
     "Plot",
     0,
     false,
     {unwritten("DistanceMatrix.txt")},
     refused(unwritten("DistanceMatrix.txt")),
     false,
     {},
     {}},
    {"a full disk at CCValues.txt",
     {},
     earlierOutputs(),
     "Plot",
     40,
     false,
     {unwritten("CCValues.txt")},
     refused(unwritten("CCValues.txt")),
     false,
     {},
     {}},
    {"a full disk at Classes.txt",
     named(kFourClasses),
     earlierOutputs(),
     "Plot",
     140,
     false,
     {unwritten("Classes.txt")},
     refused(unwritten("Classes.txt")),
     false,
     {},
     {}},
    {"a full disk at DistanceMatrix.txt",
     {},
     earlierOutputs(),
     "Plot",
     200,
     false,
     {unwritten("DistanceMatrix.txt")},
     refused(unwritten("DistanceMatrix.txt")),
     false,
     {},
     {}},
    {"CCValues.txt cannot be replaced",
     {},
     unreplaceable("CCValues.txt"),
     "Plot",
     0,
     false,
     {kNotReplaced},
     refused(kNotReplaced),
     false,
     {},
     {}},
    {"Classes.txt cannot be replaced after CCValues.txt was",
     {},
     unreplaceable("Classes.txt"),
     "Plot",
     0,
     false,
     {kNotReplaced},
     refused(kNotReplaced),
     false,
     {},
     {}},
    {"DistanceMatrix.txt cannot be replaced after the other two were",
     {},
     unreplaceable("DistanceMatrix.txt"),
     "Plot",
     0,
     false,
     {kNotReplaced},
     refused(kNotReplaced),
     false,
     {},
     {}},
    {"leftovers of a killed run go, a live run's save stays",
     {},
     [](ProximapHostile& t) { t.leftovers(); },
     "Plot",
     0,
     true,
     {},
     "// Plugin> Multidimensional scaling similarity (PXM) plot plugin completed!",
     true,
     kOutputs,
     {"CCValues.txt.sylvane-part-Killed00"}},
    endlessFile("a map file that is a pipe", true, testsupport::Endless::Pipe),
    endlessFile("a map file that is a link to /dev/zero", true, testsupport::Endless::Zero),
    endlessFile("a VOI file that is a pipe", false, testsupport::Endless::Pipe),
    endlessFile("a VOI file that is a link to /dev/zero", false, testsupport::Endless::Zero),
    {"a map file that is not there",
     {},
     text("VMPFileName", "missing.vmp"),
     "SelectMAPFile",
     0,
     true,
     {},
     "// Plugin> file missing.vmp not found or invalid! Exiting plugin ...",
     false,
     {},
     {}},
    {"a VOI file that is not there",
     {},
     text("VOIFileName", "missing.voi"),
     "SelectVOIFile",
     0,
     true,
     {},
     "// Plugin> File missing.voi not found or invalid! Exiting plugin ...",
     false,
     {},
     {}},
    {"no POI file (a cancelled file dialog)",
     {},
     [](ProximapHostile& t) {
       // The mesh comes first so that the POI command runs in surface mode; the empty name stands
       // for a cancelled file dialog.
       t.openMesh(8, false);
       t.setText("POIFileName", "");
     },
     "SelectPOIFile",
     0,
     true,
     {},
     "// Plugin> File  not found or invalid! Exiting plugin ...",
     false,
     {},
     {}},
    {"a plot in surface mode with volume maps only",
     {},
     mesh(8, false),
     "Plot",
     0,
     true,
     {kInconsistent},
     "// Plugin> No surface maps currently overlaid.",
     false,
     {},
     {}},
    {"a plot in surface mode with an empty map set of 2^31 - 1 vertices and volume maps",
     {},
     mesh(INT_MAX, true),
     "Plot",
     0,
     true,
     {kInconsistent},
     "// Plugin> No surface maps currently overlaid.",
     false,
     {},
     {}},
    {"the check in surface mode with volume maps only",
     {},
     mesh(8, false),
     "StartCheck",
     0,
     true,
     {kInconsistent},
     "// Plugin> Inconsistent study class assignment. Exiting plugin.",
     false,
     {},
     {}},
};

// Each row bounded, so that an input read for ever fails it instead of holding the suite.
TEST_F(ProximapHostile, HostileInputsAreRefusedWithAMessageOrRunWithoutThem) {
  // endsWithinBounds fails a row that does not end instead of letting it hang the suite.
  for (const HostileCase& c : kHostileCases)
    EXPECT_TRUE(testsupport::endsWithinBounds([&] { runCase(c); })) << c.title;
}

// The similarities leave out the voxels that are not finite in some map, for every map.
TEST_F(ProximapPlugin, NonFiniteVoxelsLeaveTheSelectionOfEveryMap) {
  // Voxel 17 is bad in two maps but counts once, so three voxels are left out: 3, 17 and 40.
  openMaps(kGlmMaps, 256, [](hostformats::VolumeMapSet& set) {
    set.maps[0].values[3] = kNaN;
    set.maps[2].values[17] = -kInf;
    set.maps[3].values[17] = kInf;
    set.maps[3].values[40] = kNaN;
  });
  setPlotParameters(2, 2);
  control().setIntParameter("RemoveMeanMap", 1);
  ASSERT_TRUE(command("Plot"));
  EXPECT_TRUE(contains(control().logLines(),
                       "// Plugin> 3 voxels hold a value that is not finite in at least "
                       "one map and are left out of every map."));
  std::vector<int> finite;
  for (int v = 0; v < kDim * kDim * kDim; ++v)
    if (v != 3 && v != 17 && v != 40)
      finite.push_back(v);
  // With the mean map taken off, the maps' similarities follow from the centred differences.
  std::vector<double> expected;
  // The mean map is the mean of all four maps at a voxel; each map's centred value is taken over
  // the finite voxels only.
  const auto centred = [&](std::size_t m, int v) {
    double mean = 0.0;
    for (std::size_t k = 0; k < 4; ++k)
      mean += mapValue(k, v);
    return mapValue(m, v) - mean / 4.0;
  };
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = i + 1; j < 4; ++j) {
      double mi = 0.0, mj = 0.0;
      for (int v : finite) {
        mi += centred(i, v);
        mj += centred(j, v);
      }
      mi /= static_cast<double>(finite.size());
      mj /= static_cast<double>(finite.size());
      double sij = 0.0, sii = 0.0, sjj = 0.0;
      for (int v : finite) {
        sij += (centred(i, v) - mi) * (centred(j, v) - mj);
        sii += (centred(i, v) - mi) * (centred(i, v) - mi);
        sjj += (centred(j, v) - mj) * (centred(j, v) - mj);
      }
      expected.push_back(std::fabs(sij / std::sqrt(sii * sjj)));
    }
  }
  EXPECT_ALL_CLOSE(numbersOf(slurp(dir() + "/CCValues.txt")), expected, testsupport::mixed(1e-12));
  // Every pair must keep a positive similarity after centring, so that no map degenerates to a
  // constant.
  for (double s : numbersOf(slurp(dir() + "/CCValues.txt")))
    EXPECT_GT(s, 0.0);
  expectBalancedAndClean();
}

// Projections log every epoch (CCA) or sweep (Sammon), numbered from 1, each line followed by a
// repaint; the run's end repaints once more. The bound on "Epochs" bounds the log.
TEST_F(ProximapPlugin, ProgressIsLoggedForEveryEpochOrSweep) {
  struct Case {
    int method;
    int epochs;
    const char* label;
  };
  // 10000 epochs is the largest count the plug-in accepts, so that case also checks the bound on
  // the log.
  for (const Case& c :
       {Case{2, 10000, "// Plugin>>>> CCA iteration "}, Case{3, 250, "// Plugin>>>> Sammon iteration "},
        Case{2, 101, "// Plugin>>>> CCA iteration "}, Case{3, 7, "// Plugin>>>> Sammon iteration "}}) {
    SCOPED_TRACE(c.label + std::to_string(c.epochs));
    control().reset();
    openMaps(kGlmMaps);
    setPlotParameters(2, 2);
    control().setIntParameter("ProjectionMethod", c.method);
    control().setIntParameter("Epochs", c.epochs);
    ASSERT_TRUE(command("Plot"));
    Strings progress;
    Strings expected;
    for (const std::string& line : control().logLines())
      if (line.rfind(c.label, 0) == 0)
        progress.push_back(line);
    for (int epoch = 1; epoch <= c.epochs; ++epoch)
      expected.push_back(c.label + std::to_string(epoch));
    EXPECT_EQ(progress, expected);
    // One repaint per epoch or sweep, plus one at the end of the run: 7 Sammon sweeps give 8
    // repaints.
    EXPECT_EQ(control().repaints(), c.epochs + 1);
    expectBalancedAndClean();
  }
}

// ---- Planes the plots cannot show ---------------------------------------------------------------

const std::string kSammonUnplottable = "The Sammon projection gave map positions that cannot be plotted (too "
                                       "large or not numbers); a smaller step factor \"Alpha\" may help.";
const std::string kCcaUnplottable =
    "The CCA projection gave map positions that cannot be plotted (too large or not numbers); check the step "
    "size \"Alpha\" and the neighbourhood radius \"Radius\".";
const Strings kMvpMaps = {"A_1", "A_2", "A_3", "B_1", "B_2", "B_3"};

// A projection run on one map set: two classes in some studies, the demo's maps or the fixture's
// (two studies: the GLM names; three: the MVP names).
struct PlaneCase {
  // One projection run: which maps, which method (2 CCA, 3 Sammon), its settings, and the box it
  // must be refused with.
  const char* title;
  bool demo;
  int studies;
  int method;
  float alpha;
  float radius;
  int epochs;
  const std::string* box; // the refusal
};

class ProximapPlane : public ProximapPlugin {
protected:
  explicit ProximapPlane(const char* library = "Proximap") : ProximapPlugin(library) {}

  void openSet(const PlaneCase& c) {
    // A fresh plug-in for each run, so that earlier plots and settings do not carry over.
    load();
    if (c.demo) {
      openDemoMaps(c.studies);
    } else {
      openMaps(c.studies == 2 ? kGlmMaps : kMvpMaps);
      setPlotParameters(2, c.studies);
    }
    control().setIntParameter("ProjectionMethod", c.method);
    control().setFloatParameter("Alpha", c.alpha);
    control().setFloatParameter("Radius", c.radius);
    control().setIntParameter("Epochs", c.epochs);
  }

  // The three text files as the plug-in puts them in place for the case's maps and settings on
  // an end after them that plots nothing: an unknown method.
  testsupport::FolderSnapshot committedOutputs(const PlaneCase& c) {
    openSet(c);
    // Method 4 ends with "No MDS method specified" after the text files are saved and before any
    // plot, so these files are what a refused plane must leave too.
    control().setIntParameter("ProjectionMethod", 4);
    for (const std::string& name : kOutputs)
      std::filesystem::remove(dir() + "/" + name);
    EXPECT_TRUE(command("Plot"));
    return outputsIn(testsupport::snapshotFolder(dir()));
  }

  // Keeps only the three output files from a folder snapshot.
  static testsupport::FolderSnapshot outputsIn(const testsupport::FolderSnapshot& folder) {
    testsupport::FolderSnapshot outputs;
    for (const std::string& name : kOutputs)
      if (folder.count(name) != 0)
        outputs[name] = folder.at(name);
    return outputs;
  }

  // The plot refused with the case's box, and the text files written as on the other ends: in an
  // empty folder and over the outputs of an earlier run.
  void expectRefusedAndTheTextFilesWritten(const PlaneCase& c) {
    SCOPED_TRACE(c.title);
    const testsupport::FolderSnapshot expected = committedOutputs(c);
    ASSERT_EQ(expected.size(), kOutputs.size());
    // The run is checked in an empty folder, where the files must be added, and over earlier
    // outputs, where they must be replaced.
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(earlier ? "over earlier outputs" : "in an empty folder");
      openSet(c);
      for (const std::string& name : kOutputs) {
        std::filesystem::remove(dir() + "/" + name);
        if (earlier)
          std::ofstream(dir() + "/" + name) << "earlier " << name << "\n";
      }
      const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
      EXPECT_FALSE(command("Plot"));
      EXPECT_EQ(control().messageBoxes(), Strings{*c.box});
      const Strings log = control().logLines();
      EXPECT_TRUE(contains(log, refused(*c.box))) << testsupport::joinedLines(log);
      EXPECT_FALSE(
          contains(log, "// Plugin> Multidimensional scaling similarity (PXM) plot plugin completed!"));
      EXPECT_TRUE(control().plots().empty());
      const testsupport::FolderSnapshot after = testsupport::snapshotFolder(dir());
      const testsupport::FolderChanges changes = testsupport::compareSnapshots(before, after);
      // Over earlier outputs the files count as changed rather than added; in an empty folder they
      // count as added.
      EXPECT_EQ(changes.added, earlier ? Strings{} : kOutputs);
      EXPECT_EQ(changes.changed, earlier ? kOutputs : Strings{});
      EXPECT_EQ(changes.removed, Strings{});
      EXPECT_EQ(outputsIn(after), expected);
      // No name holding ".sylvane-" or ".earlier-" may remain, so no part file or earlier copy
      // from the save is left behind.
      for (const auto& entry : std::filesystem::directory_iterator(dir())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find(".sylvane-") == std::string::npos &&
                    name.find(".earlier-") == std::string::npos)
            << name;
      }
      expectBalancedAndClean();
    }
  }
};

// The plug-in with the projections' seed fixed, for planes whose fate depends on the start.
class ProximapPlaneSeeded : public ProximapPlane {
protected:
  ProximapPlaneSeeded() : ProximapPlane("ProximapSeeded") {}
};

// Large steps scale the plane up sweep by sweep until positions no longer fit single precision,
// the host's; a negative radius makes CCA's positions grow until they are not numbers. Whatever
// the start, these planes are refused.
TEST_F(ProximapPlane, APlaneThatCannotBePlottedIsRefusedAndTheTextFilesWritten) {
  // The largest finite float as Sammon's step factor.
  constexpr float kMaxStep = std::numeric_limits<float>::max();
  const PlaneCase cases[] = {
      {"Sammon, Alpha 1e6 on the demo maps", true, 2, 3, 1e6f, 2.0f, 10, &kSammonUnplottable},
      {"Sammon, Alpha 1e6 on the demo maps of four studies", true, 4, 3, 1e6f, 2.0f, 10, &kSammonUnplottable},
      {"Sammon, Alpha 1e4: beyond single precision, within double", false, 2, 3, 1e4f, 2.0f, 10,
       &kSammonUnplottable},
      {"Sammon, Alpha 1e30: beyond double", true, 3, 3, 1e30f, 2.0f, 20, &kSammonUnplottable},
      {"Sammon, the largest Alpha over ten sweeps", false, 3, 3, kMaxStep, 2.0f, 10, &kSammonUnplottable},
      {"CCA, Radius -0.01: positions that are not numbers", true, 2, 2, 0.5f, -0.01f, 10, &kCcaUnplottable},
      {"CCA, Radius -0.05 on the MVP maps", false, 3, 2, 0.5f, -0.05f, 3, &kCcaUnplottable},
  };
  for (const PlaneCase& c : cases)
    expectRefusedAndTheTextFilesWritten(c);
}

// From a fixed start, planes at the edge of single precision (fixtures/make_fixtures.py checks that
// numpy's planes for these steps, or their axes, lie beyond it).
TEST_F(ProximapPlaneSeeded,
       APlaneBeyondSinglePrecisionInSomeCoordinatesOrAxesIsRefusedAndTheTextFilesWritten) {
  // Steps of about 1e19 over two sweeps leave the plane at the edge of the float range, beyond it
  // in some coordinates or in the plot's axes with their margins.
  const PlaneCase cases[] = {
      {"every position fits, the x axis with its margins does not", false, 2, 3, 1.5e19f, 2.0f, 2,
       &kSammonUnplottable},
      {"every position fits, neither axis does", false, 3, 3, 2e19f, 2.0f, 2, &kSammonUnplottable},
      {"two x positions do not fit, the others do", false, 2, 3, 2e19f, 2.0f, 2, &kSammonUnplottable},
      {"some positions fit, most do not", false, 3, 3, 3e19f, 2.0f, 2, &kSammonUnplottable},
  };
  for (const PlaneCase& c : cases)
    expectRefusedAndTheTextFilesWritten(c);
}

// A plane that is wide but fits single precision, its axes included, is plotted as it came: the
// points are numpy's (fixtures/make_fixtures.py), on finite axes, and the text files are written.
TEST_F(ProximapPlaneSeeded, AWidePlaneIsPlottedAsItCame) {
  testsupport::CaseFile file("plugin_wide_projections.txt");
  ASSERT_TRUE(file.ok());
  const std::vector<double> head = file.numbers();
  ASSERT_EQ(head.size(), 2u);
  // The head's second number counts the runs; each run gives the map count, Alpha and epochs,
  // followed by numpy's plane as x, y pairs.
  for (int k = 0; k < static_cast<int>(head[1]); ++k) {
    const std::vector<double> run = file.numbers();
    const std::vector<double> reference = file.numbers();
    ASSERT_EQ(run.size(), 3u);
    const int n = static_cast<int>(run[0]);
    SCOPED_TRACE("maps " + std::to_string(n) + ", Alpha " + std::to_string(run[1]) + ", epochs " +
                 std::to_string(run[2]));
    // n / 2 studies of two classes give n maps, projected with Sammon (method 3).
    openSet({"", false, n / 2, 3, static_cast<float>(run[1]), 2.0f, static_cast<int>(run[2]), nullptr});
    for (const std::string& name : kOutputs)
      std::filesystem::remove(dir() + "/" + name);
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    ASSERT_TRUE(command("Plot"));
    EXPECT_TRUE(control().messageBoxes().empty());
    EXPECT_TRUE(testsupport::onlyAdded(before, dir(), kOutputs));
    const std::vector<hostsim::PlotView> plots = control().plots();
    ASSERT_EQ(plots.size(), 3u);
    for (const hostsim::PlotView& plot : plots) {
      ASSERT_TRUE(plot.xRange && plot.yRange);
      EXPECT_TRUE(std::isfinite(plot.xRange->first) && std::isfinite(plot.xRange->second) &&
                  std::isfinite(plot.yRange->first) && std::isfinite(plot.yRange->second));
    }
    const hostsim::PlotSeries& all = plots[0].series.at(0);
    ASSERT_EQ(all.x.size(), static_cast<std::size_t>(n));
    std::vector<double> plane;
    double scale = 0.0;
    for (int i = 0; i < n; ++i) {
      plane.push_back(all.x[i]);
      plane.push_back(all.y[i]);
      // scale is the largest absolute reference coordinate, which sets the absolute part of the
      // bound below.
      scale = std::max({scale, std::fabs(reference[2 * i]), std::fabs(reference[2 * i + 1])});
    }
    ASSERT_EQ(reference.size(), plane.size());
    // Single-precision positions, near zero measured against the plane's extent.
    EXPECT_ALL_CLOSE(plane, reference, testsupport::mixed(2e-6 * scale, 2e-6));
    expectBalancedAndClean();
  }
}

} // namespace
