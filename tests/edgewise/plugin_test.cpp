// The Edgewise plug-in run through the simulated host: its gates, the dialog script's initial
// check, the map it delivers for a functional run and for an anatomical volume, and its refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/formats/ownformats.h"
#include "plugins/edgewise/demo/phantom_files.h"
#include "plugins/edgewise/smoothing.h"
#include "tests/edgewise/log_recorder.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testsupport::contains;
using testsupport::Strings;

// The only box expected when init runs with no document open.
constexpr const char* kNoDocument =
    "This plugin requires that an FMR or VMR document is available and selected in Sylvane ZL.";

// Run opens the phantom as a functional run; Volume builds a synthetic anatomical volume and links
// the phantom's VTC to it.
enum class Kind { Run, Volume };

// Formats two doubles through a printf pattern so a test can rebuild a log line with the plugin's
// rounding. Output longer than 255 characters is cut by snprintf.
std::string format(const char* pattern, double a, double b) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

class EdgewisePlugin : public testsupport::PluginTest {
protected:
  EdgewisePlugin() : PluginTest("Edgewise") {}

  // A fresh host and plug-in for each case, without the map set an earlier case saved.
  void load(const std::string& variant = "full") {
    // The map file is removed so the exists check and the folder snapshot in later cases cannot
    // pass on a file left by an earlier case.
    destroy();
    std::filesystem::remove(dir() + "/AdaptivelySmoothed.vmp");
    PluginTest::load(variant);
  }

  // The phantom as the current document; its GLM from glmSource (the phantom itself when null).
  void open(Kind kind, const edgewise::Phantom& phantom, const edgewise::Phantom* glmSource = nullptr) {
    std::string error;
    const std::string glm = dir() + "/phantom.glm";
    // Passing glmSource lets a refusal case pair the data with a GLM of another shape.
    ASSERT_TRUE(edgewise::writePhantomGlm(glmSource != nullptr ? *glmSource : phantom, glm, error)) << error;
    if (kind == Kind::Run) {
      ASSERT_TRUE(edgewise::writePhantomRun(phantom, dir(), "phantom", error)) << error;
      apply({"fmr", "open", dir() + "/phantom.fmr"});
    } else {
      ASSERT_TRUE(edgewise::writePhantomVtc(phantom, dir(), "phantom", error)) << error;
      apply({"vmr", "synthetic", "anatomy.vmr", "72", "72", "36"});
      apply({"vtc", "link", dir() + "/phantom.vtc"});
    }
    // The GLM is loaded last, once its run or VTC is the current document.
    apply({"glm", "load", glm});
  }

  // alpha is always 0.05. The contrast index is zero-based as RunCase uses it, and -1 selects
  // none.
  void setRunParameters(float delta, int contrast, float hmax = 4.0f) {
    control().setFloatParameter("alpha", 0.05f);
    control().setFloatParameter("delta", delta);
    control().setFloatParameter("hmax", hmax);
    control().setIntParameter("SelectedContrastIndex", contrast);
  }
};

// ---- Gates -------------------------------------------------------------------------------------
// The frame's gates (host version, version export) are rows of tests/frame/gates_test.cpp; the
// document check is Edgewise's own.

TEST_F(EdgewisePlugin, NoDocumentRefusesWithItsMessageAndLeavesExecuteInert) {
  load();
  // The only box the test expects is the document refusal, so this version must get through the
  // frame's version gate.
  control().setVersion(2, 8, 0);
  EXPECT_FALSE(init());
  EXPECT_EQ(control().messageBoxes(), Strings{kNoDocument});
  // After init fails, the command returns false, logs nothing and never shows the log tab.
  EXPECT_FALSE(command("MakeInitalChecks"));
  EXPECT_TRUE(control().logLines().empty());
  EXPECT_EQ(control().logTabShows(), 0);
  expectBalancedAndClean();
}

// ---- Initial check -----------------------------------------------------------------------------

TEST_F(EdgewisePlugin, InitialCheckReportsPredictorsAndContrastsOfEitherDocument) {
  const edgewise::Phantom phantom = edgewise::makePhantom(edgewise::PhantomSpec{});
  // Each kind gets a fresh host from load and a destroy at the end of its iteration, so neither
  // kind sees the other's writes.
  for (Kind kind : {Kind::Run, Kind::Volume}) {
    SCOPED_TRACE(kind == Kind::Run ? "functional run" : "anatomical volume");
    load();
    open(kind, phantom);
    ASSERT_TRUE(init());
    EXPECT_TRUE(command("MakeInitalChecks"));
    // The writes are compared by position, so the plugin must keep this order; the last three are
    // the dialog defaults alpha 0.05, delta 0 and bandwidth 4.
    const std::vector<hostsim::ParameterWrite> expected = {{"int", "GLMDataType", "3"},
                                                           {"string", "GLMFileName", dir() + "/phantom.glm"},
                                                           {"int", "NrOfPredictors", "3"},
                                                           {"int", "NrOfContrasts", "2"},
                                                           {"string", "ContrastName-1", "Active > Rest"},
                                                           {"string", "ContrastName-2", "Rest > Active"},
                                                           {"float", "Alpha", "0.05"},
                                                           {"float", "Delta", "0"},
                                                           {"float", "Bandwidth", "4"}};
    const std::vector<hostsim::ParameterWrite> written = control().parametersWritten();
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(written[i].type, expected[i].type) << i;
      EXPECT_EQ(written[i].name, expected[i].name) << i;
      EXPECT_EQ(written[i].value, expected[i].value) << i;
    }
    EXPECT_EQ(control().logLines(), (Strings{" ", "// Edgewise (EDW)> Plugin initial checks completed."}));
    // The initial check delivers no map for either kind.
    EXPECT_TRUE(control().fmrMaps(0).empty());
    EXPECT_FALSE(control().volumeMaps(0).has_value());
    expectBalancedAndClean();
    destroy();
  }
}

// ---- Runs --------------------------------------------------------------------------------------

struct RunCase {
  Kind kind;
  bool int16;
  // The GLM's serial-correlation order; any value above 0 also gives the noise an autocorrelation
  // of 0.3.
  int order;
  // Percent signal change; for a volume it sets the expected map type to 11 instead of 15.
  bool percent;
  int contrast; // 0: "Active > Rest", 1: "Rest > Active"
  float delta;
};

// The core's result on the same inputs, as the plug-in should hand it to the host.
struct Expected {
  edgewise::ContrastSmoothing smoothing;
  std::vector<float> values;
  edgewise::ValueRange range;
  float threshold = 0.0f;
};

// Runs the core on the same inputs the plug-in gets from the host. It then builds every value the
// map should hold with the same outputThreshold, minMaxMean and labelledValue the plug-in is
// expected to use, so the test can compare floats exactly.
Expected expectedMap(const edgewise::Phantom& phantom, const RunCase& c) {
  // A copy, because contrast 1 negates the weights, and run.weights points into this vector for
  // the whole call.
  std::vector<float> weights = phantom.contrast;
  if (c.contrast == 1)
    for (float& w : weights)
      w = -w;
  edgewise::ContrastRun run;
  run.glm = phantom.glm();
  run.shape = phantom.spec.shape;
  run.courses = phantom.courses();
  run.weights = weights.data();
  run.nrOfWeights = static_cast<int>(weights.size());
  run.nrOfVolumes = phantom.spec.shape.nrOfTimePoints;
  // The host's anatomical voxels are 1 mm cubes.
  run.parameters.edges = c.kind == Kind::Run ? phantom.spec.edges : edgewise::VoxelEdges{1.0f, 1.0f, 1.0f};
  run.parameters.hmax = 4.0f;
  run.parameters.delta = c.delta;
  run.parameters.alpha = 0.05f;
  Expected e;
  LogRecorder quiet;
  EXPECT_TRUE(edgewise::smoothContrast(run, e.smoothing, quiet));
  const edgewise::SegmentationResult& s = e.smoothing.segmentation;
  e.threshold = edgewise::outputThreshold(c.delta);
  // The range spans all estimates, labelled or not, which is what the header's max must equal.
  e.range = edgewise::minMaxMean(s.estimates.data(), s.estimates.size());
  for (std::size_t v = 0; v < s.estimates.size(); ++v)
    e.values.push_back(edgewise::labelledValue(s.estimates[v], s.labels[v], e.threshold));
  return e;
}

class EdgewiseRuns : public EdgewisePlugin {
protected:
  // Builds a phantom from the case and derives the expected map from the core. It then runs Smooth
  // through the host and checks the log, the map header or map set record, every value, and where
  // the active box was found.
  void runCase(const RunCase& c) {
    edgewise::PhantomSpec spec;
    spec.int16Data = c.int16;
    spec.serialCorrelationOrder = c.order;
    spec.noiseAutocorrelation = c.order > 0 ? 0.3f : 0.0f;
    spec.percentSignalChange = c.percent;
    const edgewise::Phantom phantom = edgewise::makePhantom(spec);
    const Expected expected = expectedMap(phantom, c);

    load();
    open(c.kind, phantom);
    ASSERT_TRUE(init());
    setRunParameters(c.delta, c.contrast);
    ASSERT_TRUE(command("Smooth"));

    const Strings lines = control().logLines();
    EXPECT_TRUE(contains(
        lines, format("// EDW> MAP header info - min: %f, max: %f", expected.range.min, expected.range.max)));
    ASSERT_GE(lines.size(), 2u);
    // The completion line comes second to last, and the call ends with a single-space line.
    EXPECT_EQ(lines[lines.size() - 2], "// EDW> Segmentation completed!");
    EXPECT_EQ(lines.back(), " ");

    std::vector<float> values;
    if (c.kind == Kind::Run) {
      const std::vector<hostsim::FmrMapView> maps = control().fmrMaps(0);
      ASSERT_EQ(maps.size(), 1u);
      EXPECT_EQ(maps[0].header.Threshold, expected.threshold); // exact: the same float
      EXPECT_EQ(maps[0].header.MaxValue, expected.range.max);  // exact: the same float
      EXPECT_EQ(maps[0].header.DisplayMode, 3);
      values = maps[0].values;
    } else {
      const std::optional<hostsim::VolumeMapSetView> set = control().volumeMaps(0);
      ASSERT_TRUE(set.has_value());
      ASSERT_EQ(set->maps.size(), 1u);
      const hostsim::VolumeMapView& map = set->maps[0];
      EXPECT_EQ(map.name, "AdaptivelySmoothedMap");
      // DF1 is the core's df truncated to int, e.g. 117.6 becomes 117.
      EXPECT_EQ(map.record.DF1, static_cast<int>(expected.smoothing.df));
      EXPECT_EQ(map.record.DF2, 0);
      EXPECT_EQ(map.record.MapType, c.percent ? 11 : 15);
      EXPECT_EQ(map.record.ThresholdMin, expected.threshold); // exact: the same float
      EXPECT_EQ(map.record.ThresholdMax, expected.range.max); // exact: the same float
      EXPECT_EQ(map.record.DisplayMode, 3);
      EXPECT_EQ(map.record.ShowFlag, 1);
      EXPECT_EQ(set->linkedVtcName, "<none>");
      EXPECT_EQ(set->linkedProtocolName, "<none>");
      EXPECT_EQ(set->linkedVoiFileName, "<none>");
      EXPECT_TRUE(std::filesystem::exists(dir() + "/AdaptivelySmoothed.vmp"));
      values = map.values;
    }
    // Exact: the plug-in hands the host the core's own floats.
    ASSERT_EQ(values.size(), expected.values.size());
    std::size_t differing = 0;
    for (std::size_t v = 0; v < values.size(); ++v)
      differing += values[v] != expected.values[v] ? 1 : 0;
    EXPECT_EQ(differing, 0u);

    // The active box is found with the contrast's sign, the background stays empty.
    const float sign = c.contrast == 0 ? 1.0f : -1.0f;
    std::size_t boxLabelled = 0, box = 0, backgroundLabelled = 0;
    for (std::size_t v = 0; v < values.size(); ++v) {
      const bool labelled = values[v] != 0.0f;
      if (phantom.active[v] != 0) {
        ++box;
        boxLabelled += labelled && values[v] * sign > 0.0f ? 1 : 0;
      } else {
        backgroundLabelled += labelled ? 1 : 0;
      }
    }
    // Integer arithmetic: the default box of 8 x 8 x 4 = 256 voxels needs at least 256 * 9 / 10 =
    // 230 voxels with the contrast's sign.
    EXPECT_GE(boxLabelled, box * 9 / 10);
    // For a run's 6912 values, at most 6912 / 100 = 69 voxels outside the box may be labelled.
    EXPECT_LE(backgroundLabelled, values.size() / 100);
    expectBalancedAndClean();
  }
};

TEST_F(EdgewiseRuns, FunctionalRunGetsOneMapOfTheLabelledEstimates) {
  // A float run of order 0 with contrast 0 and delta 0, and an int16 run of order 1 with the
  // negated contrast and delta 0.5.
  const RunCase cases[] = {{Kind::Run, false, 0, false, 0, 0.0f}, {Kind::Run, true, 1, false, 1, 0.5f}};
  for (const RunCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.order) + (c.int16 ? " int16" : " float"));
    runCase(c);
    // runCase loads a fresh host itself; destroy ends the previous one before the next case.
    destroy();
  }
}

TEST_F(EdgewiseRuns, AnatomicalVolumeGetsTheSavedOneMapSet) {
  // A percent-change volume of order 2, and an int16 volume of order 0 with the negated contrast
  // and delta 0.25.
  const RunCase cases[] = {{Kind::Volume, false, 2, true, 0, 0.0f}, {Kind::Volume, true, 0, false, 1, 0.25f}};
  for (const RunCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.order) + (c.int16 ? " int16" : " float"));
    runCase(c);
    destroy();
  }
}

// ---- Refusals ----------------------------------------------------------------------------------

TEST_F(EdgewisePlugin, RefusedRunsLeaveNoMapAndABalancedCursor) {
  struct Case {
    const char* name;
    Kind kind;
    edgewise::VolumeShape glmShape; // the GLM's phantom; the data's is the default
    float hmax;
    int contrast;
    Strings messages;
  };
  const edgewise::VolumeShape same{24, 24, 12, 120};
  // hmax 0 and no selected contrast are refused without a box; every other case expects exactly
  // its one message.
  const Case cases[] = {
      {"hmax 0", Kind::Run, same, 0.0f, 0, {}},
      {"no contrast selected", Kind::Run, same, 4.0f, -1, {}},
      {"contrast out of range", Kind::Volume, same, 4.0f, 2, {"The selected contrast does not exist."}},
      {"run: time points",
       Kind::Run,
       {24, 24, 12, 100},
       4.0f,
       0,
       {"The GLM's number of time points does not match the FMR's number of volumes."}},
      {"run: grid",
       Kind::Run,
       {24, 24, 10, 120},
       4.0f,
       0,
       {"The GLM's grid does not match the FMR's slices."}},
      {"volume: time points",
       Kind::Volume,
       {24, 24, 12, 100},
       4.0f,
       0,
       {"The GLM's number of time points does not match the VTC's number of volumes."}},
      {"volume: grid",
       Kind::Volume,
       {24, 20, 12, 120},
       4.0f,
       0,
       {"The GLM's grid does not match the VTC's grid."}},
  };
  const edgewise::Phantom data = edgewise::makePhantom(edgewise::PhantomSpec{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case keeps dimX at 24, and each mismatching case differs in one of these three fields.
    const bool sameShape = c.glmShape.dimZ == 12 && c.glmShape.dimY == 24 && c.glmShape.nrOfTimePoints == 120;
    edgewise::PhantomSpec glmSpec;
    glmSpec.shape = c.glmShape;
    // With matching shapes an empty Phantom stands unused, because open is given nullptr and the
    // data's own GLM is written.
    const edgewise::Phantom glm = sameShape ? edgewise::Phantom{} : edgewise::makePhantom(glmSpec);
    load();
    open(c.kind, data, sameShape ? nullptr : &glm);
    ASSERT_TRUE(init());
    setRunParameters(0.0f, c.contrast, c.hmax);
    EXPECT_FALSE(command("Smooth"));
    EXPECT_EQ(control().messageBoxes(), c.messages);
    EXPECT_TRUE(control().fmrMaps(0).empty());
    EXPECT_FALSE(control().volumeMaps(0).has_value());
    expectBalancedAndClean();
    destroy();
  }
}

TEST_F(EdgewisePlugin, MissingVtcOrGlmEndsTheCallWithItsMessage) {
  load();
  // An anatomical volume with no VTC linked: Smooth ends with a log line only and no box.
  apply({"vmr", "synthetic", "anatomy.vmr", "8", "8", "8"});
  ASSERT_TRUE(init());
  EXPECT_FALSE(command("Smooth"));
  EXPECT_EQ(control().logLines(), (Strings{" ", "// Edgewise>  Could not get VTC! Exiting plugin."}));
  EXPECT_TRUE(control().messageBoxes().empty());

  const edgewise::Phantom phantom = edgewise::makePhantom(edgewise::PhantomSpec{});
  std::string error;
  ASSERT_TRUE(edgewise::writePhantomRun(phantom, dir(), "phantom", error)) << error;
  // The same plug-in instance, now with a run open but no GLM loaded: the initial check refuses
  // with a box.
  apply({"fmr", "open", dir() + "/phantom.fmr"});
  EXPECT_FALSE(command("MakeInitalChecks"));
  EXPECT_EQ(control().messageBoxes(), Strings{"Please load a GLM before running this plugin."});
  expectBalancedAndClean();
}

// ---- Hostile inputs ------------------------------------------------------------------------------

constexpr std::size_t kPhantomVoxels = 24 * 24 * 12;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct HostileCase {
  const char* title;
  Kind kind;
  int order;                                      // the GLM's serial-correlation order
  std::function<void(edgewise::Phantom&)> data;   // changes the run's courses
  std::function<void(hostformats::Glm&)> glm;     // changes the GLM file
  bool glmLoads;                                  // the host attaches the GLM
  int contrast;                                   // SelectedContrastIndex
  std::function<void(const std::string&)> folder; // prepares the working folder
  bool result;
  Strings boxes;
  std::string logLine; // a line the call must log ("" for none)
  Strings added;       // files the call leaves in the working folder
};

void noChange(edgewise::Phantom&) {}
void sameGlm(hostformats::Glm&) {}
void nothingMore(const std::string&) {}

// A GLM file of count maps, cut from or padded onto the phantom's.
std::function<void(hostformats::Glm&)> glmOfMaps(int count) {
  // Sets the header count and resizes the map data to count blocks of kPhantomVoxels floats. For
  // example, 4 maps hold 27648 floats, with new floats set to zero.
  return [count](hostformats::Glm& g) {
    g.nrOfMaps = count;
    g.maps.resize(static_cast<std::size_t>(count) * kPhantomVoxels, 0.0f);
  };
}

// Every sample of every voxel whose index is a multiple of step becomes value; 1 marks all voxels.
std::function<void(edgewise::Phantom&)> samplesOf(std::size_t step, int volume, float value) {
  // Courses are stored voxel by voxel, so volume t of voxel v sits at v * T + t; with step 16,
  // voxels 0, 16, 32 and so on, 432 in all, are changed.
  return [=](edgewise::Phantom& p) {
    const auto t = static_cast<std::size_t>(p.spec.shape.nrOfTimePoints);
    for (std::size_t v = 0; v < kPhantomVoxels; v += step)
      p.floatCourses[v * t + static_cast<std::size_t>(volume)] = value;
  };
}

class EdgewiseHostile : public EdgewisePlugin {
protected:
  // The data edit runs before any file is written, so both the run and the GLM come from the
  // changed phantom; the GLM edit is then applied to the host's own reading of that file. The
  // folder is prepared after the GLM load and before init, and the snapshot taken after it, so
  // only files the Smooth call adds are checked.
  void runCase(const HostileCase& c) {
    SCOPED_TRACE(c.title);
    edgewise::PhantomSpec spec;
    spec.serialCorrelationOrder = c.order;
    spec.noiseAutocorrelation = c.order > 0 ? 0.3f : 0.0f;
    edgewise::Phantom phantom = edgewise::makePhantom(spec);
    c.data(phantom);
    load();
    std::string error;
    const std::string glmPath = dir() + "/phantom.glm";
    ASSERT_TRUE(edgewise::writePhantomGlm(phantom, glmPath, error)) << error;
    hostformats::Glm glm;
    ASSERT_TRUE(hostformats::readGlm(glmPath, glm, error)) << error;
    c.glm(glm);
    ASSERT_TRUE(hostformats::writeGlm(glmPath, glm, error)) << error;
    if (c.kind == Kind::Run) {
      ASSERT_TRUE(edgewise::writePhantomRun(phantom, dir(), "phantom", error)) << error;
      apply({"fmr", "open", dir() + "/phantom.fmr"});
    } else {
      ASSERT_TRUE(edgewise::writePhantomVtc(phantom, dir(), "phantom", error)) << error;
      apply({"vmr", "synthetic", "anatomy.vmr", "72", "72", "36"});
      apply({"vtc", "link", dir() + "/phantom.vtc"});
    }
    // Called through session() to get the result, because some cases expect the host to refuse the
    // GLM.
    EXPECT_EQ(session().apply({"glm", "load", glmPath}, error), c.glmLoads) << error;
    c.folder(dir());
    ASSERT_TRUE(init());
    // Bandwidth 2 for every hostile case.
    setRunParameters(0.0f, c.contrast, 2.0f); // a narrow kernel keeps the table quick
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());

    EXPECT_EQ(command("Smooth"), c.result);
    EXPECT_EQ(control().messageBoxes(), c.boxes);
    const Strings lines = control().logLines();
    if (!c.logLine.empty()) {
      EXPECT_TRUE(contains(lines, c.logLine)) << c.logLine;
    }
    // The completion line appears exactly when the call succeeds.
    EXPECT_EQ(contains(lines, "// EDW> Segmentation completed!"), c.result);
    EXPECT_TRUE(testsupport::onlyAdded(before, dir(), c.added));
    expectBalancedAndClean();
    destroy();
  }
};

const char* const kNoGlm = "Please load a GLM before running this plugin.";
const char* const kNoVoxel =
    "Can not smooth this contrast: no voxel with finite data and a residual variance is left in the mask.";
const char* const kUnsaved = "Could not save AdaptivelySmoothed.vmp: the host could not write the file.";

// The refusal of a map file that is one file with an input of the run.
std::string mapIsInput(const std::string& input) {
  return "The map file AdaptivelySmoothed.vmp is the same file as the " + input +
         ", which this run reads. Nothing was written.";
}

// The log line counting voxels dropped from the mask, e.g. 432 for every 16th of the 6912 voxels.
std::string nonFiniteLine(std::size_t n) {
  return "// EDW> " + std::to_string(n) +
         " voxels hold values that are not finite in their time course or GLM maps and leave the mask.";
}

// Each case changes one input and expects a result, its boxes, an optional log line and the files
// the call may add; only the run that keeps a valid map set adds AdaptivelySmoothed.vmp.
const HostileCase kHostileCases[] = {
    // The header carries no map count: the host refuses a GLM without the maps its header implies.
    {"GLM of 4 maps for 3 predictors",
     Kind::Volume,
     0,
     noChange,
     glmOfMaps(4),
     false,
     0,
     nothingMore,
     false,
     {kNoGlm},
     "",
     {}},
    {"order 1 with 5 maps where 10 are needed",
     Kind::Run,
     1,
     noChange,
     glmOfMaps(5),
     false,
     0,
     nothingMore,
     false,
     {kNoGlm},
     "",
     {}},
    {"order 2 with 10 maps where 11 are needed",
     Kind::Volume,
     2,
     noChange,
     glmOfMaps(10),
     false,
     0,
     nothingMore,
     false,
     {kNoGlm},
     "",
     {}},
    {"contrast index 2^31 - 1",
     Kind::Run,
     0,
     noChange,
     sameGlm,
     true,
     INT_MAX,
     nothingMore,
     false,
     {"The selected contrast does not exist."},
     "// EDW> User input: selected contrast = 2147483648",
     {}},
    {"one volume of the STC all NaN",
     Kind::Run,
     0,
     samplesOf(1, 7, kNaN),
     sameGlm,
     true,
     0,
     nothingMore,
     false,
     {kNoVoxel},
     nonFiniteLine(kPhantomVoxels),
     {}},
    {"one volume of the VTC all infinite",
     Kind::Volume,
     0,
     samplesOf(1, 0, -kInf),
     sameGlm,
     true,
     0,
     nothingMore,
     false,
     {kNoVoxel},
     nonFiniteLine(kPhantomVoxels),
     {}},
    {"a beta map all NaN",
     Kind::Volume,
     0,
     noChange,
     [](hostformats::Glm& g) {
       // Fills the fourth block of kPhantomVoxels floats, the map at index 3, with NaN, so every
       // voxel leaves the mask.
       std::fill(g.maps.begin() + 3 * kPhantomVoxels, g.maps.begin() + 4 * kPhantomVoxels, kNaN);
     },
     true,
     0,
     nothingMore,
     false,
     {kNoVoxel},
     nonFiniteLine(kPhantomVoxels),
     {}},
    {"NaN in every 16th voxel's course",
     Kind::Run,
     0,
     samplesOf(16, 60, kNaN),
     sameGlm,
     true,
     0,
     nothingMore,
     true,
     {},
     nonFiniteLine(kPhantomVoxels / 16),
     {}},
    {"infinite serial correlation in every 8th voxel",
     Kind::Volume,
     1,
     noChange,
     [](hostformats::Glm& g) {
       // Sets every 8th voxel, 864 in all, of the map at index 9 to infinity; the remaining voxels
       // still produce a map, which is saved.
       for (std::size_t v = 0; v < kPhantomVoxels; v += 8)
         g.maps[(2 * 3 + 3) * kPhantomVoxels + v] = kInf;
     },
     true,
     0,
     nothingMore,
     true,
     {},
     nonFiniteLine(kPhantomVoxels / 8),
     {"AdaptivelySmoothed.vmp"}},
    {"output name taken by a folder",
     Kind::Volume,
     0,
     noChange,
     sameGlm,
     true,
     0,
     [](const std::string& folder) { std::filesystem::create_directory(folder + "/AdaptivelySmoothed.vmp"); },
     false,
     {kUnsaved},
     std::string("// EDW> ") + kUnsaved + " Exiting plugin.",
     {}},
    {"output name a link to the anatomical volume's file",
     Kind::Volume,
     0,
     noChange,
     sameGlm,
     true,
     0,
     [](const std::string& folder) {
       // Writes a real anatomy.vmr so the link below resolves to an existing file.
       std::FILE* vmr = std::fopen((folder + "/anatomy.vmr").c_str(), "wb");
       ASSERT_NE(vmr, nullptr);
       std::fputs("the anatomy", vmr);
       std::fclose(vmr);
       // A relative link resolves inside the working folder, so the output path names the volume's
       // file.
       ASSERT_EQ(::symlink("anatomy.vmr", (folder + "/AdaptivelySmoothed.vmp").c_str()), 0);
     },
     false,
     {mapIsInput("anatomical volume anatomy.vmr")},
     "// EDW> " + mapIsInput("anatomical volume anatomy.vmr") + " Exiting plugin.",
     {}},
    // The host would write the map through the link as the volume's file.
    {"output name a link to the anatomical volume's name, no file yet",
     Kind::Volume,
     0,
     noChange,
     sameGlm,
     true,
     0,
     [](const std::string& folder) {
       // Without the target the link dangles, yet the plugin must still refuse it as the volume's
       // name.
       std::filesystem::remove(folder + "/anatomy.vmr");
       ASSERT_EQ(::symlink("anatomy.vmr", (folder + "/AdaptivelySmoothed.vmp").c_str()), 0);
     },
     false,
     {mapIsInput("anatomical volume anatomy.vmr")},
     "// EDW> " + mapIsInput("anatomical volume anatomy.vmr") + " Exiting plugin.",
     {}},
};

TEST_F(EdgewiseHostile, HostileInputsAreRefusedWithAMessageOrRunWithoutThem) {
  // This case is appended at runtime because its message holds the GLM's full path, which depends
  // on dir().
  std::vector<HostileCase> cases(std::begin(kHostileCases), std::end(kHostileCases));
  const std::string glmIsMap = mapIsInput("GLM file " + dir() + "/phantom.glm");
  cases.push_back({"output name a link to the GLM file",
                   Kind::Volume,
                   0,
                   noChange,
                   sameGlm,
                   true,
                   0,
                   [](const std::string& folder) {
                     ASSERT_EQ(::symlink("phantom.glm", (folder + "/AdaptivelySmoothed.vmp").c_str()), 0);
                   },
                   false,
                   {glmIsMap},
                   "// EDW> " + glmIsMap + " Exiting plugin.",
                   {}});
  for (const HostileCase& c : cases)
    runCase(c);
}

// The every-16th-voxel NaN run again, with its map checked voxel by voxel: all values are finite,
// each dropped voxel holds 0, and the box is still labelled.
TEST_F(EdgewiseHostile, VoxelsWithNonFiniteDataStayOutOfTheMap) {
  edgewise::PhantomSpec spec;
  edgewise::Phantom phantom = edgewise::makePhantom(spec);
  // Voxels 0, 16, 32 and so on get NaN at volume 60, so voxels with v % 16 == 0 must leave the
  // mask.
  samplesOf(16, 60, kNaN)(phantom);
  load();
  std::string error;
  ASSERT_TRUE(edgewise::writePhantomGlm(phantom, dir() + "/phantom.glm", error)) << error;
  ASSERT_TRUE(edgewise::writePhantomRun(phantom, dir(), "phantom", error)) << error;
  apply({"fmr", "open", dir() + "/phantom.fmr"});
  apply({"glm", "load", dir() + "/phantom.glm"});
  ASSERT_TRUE(init());
  setRunParameters(0.0f, 0);
  ASSERT_TRUE(command("Smooth"));
  const std::vector<hostsim::FmrMapView> maps = control().fmrMaps(0);
  ASSERT_EQ(maps.size(), 1u);
  std::size_t labelled = 0;
  for (std::size_t v = 0; v < kPhantomVoxels; ++v) {
    EXPECT_TRUE(std::isfinite(maps[0].values[v])) << v;
    if (v % 16 == 0) {
      EXPECT_EQ(maps[0].values[v], 0.0f) << "voxel " << v << " left the mask";
    }
    labelled += maps[0].values[v] != 0.0f && phantom.active[v] != 0 ? 1 : 0;
  }
  EXPECT_GT(labelled, 0u) << "the active box is still found";
  expectBalancedAndClean();
}

} // namespace
