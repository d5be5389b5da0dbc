// The Sparsefit plug-in run through the simulated host: its gates, the dialog commands, the run's
// refusals and exits, and complete runs on the synthetic scene against the core.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/prt.h"
#include "formats/sdm.h"
#include "formats/vtc.h"
#include "hostsim/formats/ownformats.h"
#include "plugins/sparsefit/crossvalidation.h"
#include "plugins/sparsefit/scaling.h"
#include "plugins/sparsefit/settings.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"
#include "tests/sparsefit/cblas_products.h"
#include "tests/sparsefit/plugin_fixture.h"
#include "tests/support/bounded_call.h"
#include "tests/support/endless_files.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/plugin_fixture.h"

// Renames that a case makes fail: the target as the caller names it, and how many renames to it
// still succeed first.
struct FailingRename {
  // Compared with the exact string the caller passes as the destination, so "ICA.vox" matches only
  // that spelling.
  std::string target;
  // Checked and decremented on each matching rename. A rename fails once the count is already at
  // or below zero. With passes 1, the first rename to the target goes through and the second
  // fails.
  int passes;
};
// Global so the interposed rename below can see it. Cases must clear it, or later renames in other
// cases keep failing.
static std::vector<FailingRename> gFailingRenames;

// The test's rename interposes over the C library's for the plug-in and the host (the link options
// export it to them), so that a case can make one step of a save fail as a full or lost disk would.
extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  // RTLD_NEXT finds the next definition of rename after this one, the C library's. It is looked up
  // once and kept in a static.
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  // The target comparison runs before the post-decrement, so only entries matching this
  // destination spend a pass.
  for (FailingRename& f : gFailingRenames) {
    if (to != nullptr && f.target == to && f.passes-- <= 0) {
      // EIO is what the expected messages below report as "Input/output error".
      errno = EIO;
      return -1;
    }
  }
  // Renames not made to fail go to the C library's rename unchanged.
  return real(from, to);
}

namespace {

using testsupport::contains;
using testsupport::Strings;
using Writes = std::vector<hostsim::ParameterWrite>;

using sparsefit_test::scene;

// Adds writers of variant input files, each put in the case's working folder and returned as a
// path.
class SparsefitPlugin : public sparsefit_test::PluginFixture {
protected:
  // A copy of study 1's VTC under name, linking protocol ("" links none) and with volumes volumes.
  std::string writeVtcVariant(const std::string& name, const std::string& protocol, int volumes = 120) {
    // Starts from the scene's files_.vtcs[0], so only the protocol link and the volume count
    // differ from it.
    formats::VtcFile vtc;
    std::string error;
    EXPECT_TRUE(formats::readVtc(files_.vtcs[0], vtc, error)) << error;
    // An empty protocol name links no protocol at all.
    vtc.nrOfLinkedProtocols = protocol.empty() ? 0 : 1;
    vtc.protocolFile = protocol;
    // The slicing treats samples as stored voxel by voxel, t0 consecutive values each. Cutting 120
    // volumes to 100 keeps samples [v*120, v*120+100) of each voxel v.
    if (volumes != vtc.nrOfVolumes) {
      std::vector<float> samples;
      const auto t0 = static_cast<std::size_t>(vtc.nrOfVolumes);
      for (std::size_t v = 0; v < vtc.floatSamples.size() / t0; ++v)
        samples.insert(samples.end(), vtc.floatSamples.begin() + static_cast<std::ptrdiff_t>(v * t0),
                       vtc.floatSamples.begin() + static_cast<std::ptrdiff_t>(v * t0 + volumes));
      vtc.floatSamples = samples;
      // The header's volume count must follow the sliced samples, or the written file would not
      // describe its own data.
      vtc.nrOfVolumes = static_cast<int16_t>(volumes);
    }
    const std::string path = dir() + "/" + name;
    EXPECT_TRUE(formats::writeVtc(path, vtc, error)) << error;
    return path;
  }

  // Writes the given regions under the given coordinate system, so a case can place a VOI outside
  // the grid or in flipped coordinates.
  std::string writeVois(const std::string& name, int coordinateSystem,
                        const std::vector<hostformats::Region>& regions) {
    hostformats::RegionSet set;
    set.coordinateSystem = coordinateSystem;
    set.regions = regions;
    std::string error;
    const std::string path = dir() + "/" + name;
    EXPECT_TRUE(hostformats::writeRegionSet(path, set, error)) << error;
    return path;
  }
};

// Checks the parameter records in order. Each mismatch reports its index.
void expectWrites(const Writes& written, const Writes& expected) {
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(written[i].type, expected[i].type) << i;
    EXPECT_EQ(written[i].name, expected[i].name) << i;
    EXPECT_EQ(written[i].value, expected[i].value) << i;
  }
}

// ---- Description and initPlugin --------------------------------------------------------------------

TEST_F(SparsefitPlugin, DescriptionExportsGiveTheirTexts) {
  // Loads without initPlugin: these texts are asked for before any initialisation.
  load();
  EXPECT_STREQ(session().plugin().text("getPluginName"), "Multivariate Linear Regression (MLR) Analysis ...");
  EXPECT_STREQ(
      session().plugin().text("getPluginDescription"),
      "This plugin performs a multivariate linear regression (MLR) analysis.<br>For more details, please "
      "check the <a href=\"SparsefitHelp/SparsefitHelp.html\"><b>Sparsefit Online Help</b></a><br>");
  EXPECT_STREQ(session().plugin().text("getHelpFile"), "");
  EXPECT_STREQ(session().plugin().text("getPluginVersion"), "1.1");
  EXPECT_STREQ(session().plugin().text("getGUIScript"), "Sparsefit.js");
  EXPECT_STREQ(session().plugin().text("getRegistrationOfGenericComponentLoader"),
               "Overlay multivariate linear regression maps (mlr)");
}

TEST_F(SparsefitPlugin, InitPluginShowsTheLogTabAndRemovesTheVolumesMaps) {
  load();
  control().setVersion(2, 6, 0);
  apply({"vmr", "synthetic", "anatomy.vmr", "128", "128", "128"});
  hostformats::VolumeMapSet set;
  set.grid = {30, 78, 30, 78, 30, 54, 3};
  // A map of ones, loaded as the host's current maps, so that its removal by initPlugin can be
  // observed.
  hostformats::VolumeMap map;
  map.name = "old";
  map.values.assign(16 * 16 * 8, 1.0f);
  set.maps.push_back(map);
  std::string error;
  ASSERT_TRUE(hostformats::writeVolumeMapSet(dir() + "/old.vmp", set, error)) << error;
  apply({"vmp", "load", dir() + "/old.vmp"});
  ASSERT_TRUE(control().volumeMaps(0).has_value());
  ASSERT_EQ(control().volumeMaps(0)->maps.size(), 1U);

  // After initPlugin the earlier map either no longer exists or the set is empty; both are
  // accepted.
  EXPECT_TRUE(init());
  EXPECT_EQ(control().logTabShows(), 1);
  EXPECT_EQ(control().logLines(), (Strings{" ", "// Plugin>  Running Sparsefit..."}));
  EXPECT_TRUE(!control().volumeMaps(0).has_value() || control().volumeMaps(0)->maps.empty());
  expectBalancedAndClean();
}

// ---- Dialog commands ----------------------------------------------------------------------------

struct CommandCase {
  const char* title;
  const char* command;
  const char* vtcFile; // "VTCFile": "study", "noconditions", "noprotocol" or a missing file
  const char* voiFile; // "scene" or a missing file
  // When false, an FMR is made current instead, so the plug-in finds no VMR.
  bool currentVmr;
  // The value the command is expected to return.
  bool result;
  Strings log;
  Strings boxes;
  Writes writes;
};

// The exact log of a successful protocol read, empty lines included.
const Strings kConditionsRead = {"",
                                 "",
                                 "// Plugin > Getting the protocol condition from the added VTC file ...",
                                 "",
                                 "",
                                 "Plugin> List of protocol conditions:",
                                 "Plugin>>>>> Condition n.1 : Condition 1",
                                 "Plugin>>>>> Condition n.2 : Condition 2",
                                 "// Plugin > PRT correctly read. Exiting plugin."};
const Strings kVoisListed = {"// Plugin> Number of VOIs defined: 2",
                             "// Plugin>>>> VOI n. 1 : PatternVOI (64 VMR voxels)",
                             "// Plugin>>>> VOI n. 2 : ControlVOI (64 VMR voxels)",
                             "// Plugin> VOI correctly loaded. Exiting plugin."};
const Writes kVoisWritten = {{"int", "NrOfVOIsAvailable", "2"},
                             {"string", "NameOfVOI-1", "PatternVOI"},
                             {"string", "NameOfVOI-2", "ControlVOI"}};

// The lines of a protocol read that ends with last.
Strings gettingThen(const std::string& last) {
  return {"", "", "// Plugin > Getting the protocol condition from the added VTC file ...", last};
}

// Each case names the command, the VTC and VOI inputs, and everything the host should record:
// result, log, message boxes and parameter writes.
const CommandCase kCommandCases[] = {
    {"check added VTC", "CheckAddedVTC", "missing.vtc", "scene", true, true, {"", ""}, {}, {}},
    {"conditions listed",
     "GetCondsOfVTCProtocol",
     "study",
     "scene",
     true,
     true,
     kConditionsRead,
     {},
     {{"int", "NrOfConditions", "2"},
      {"string", "Cond0", "Condition 1"},
      {"string", "Cond1", "Condition 2"}}},
    {"protocol without conditions",
     "GetCondsOfVTCProtocol",
     "noconditions",
     "scene",
     true,
     false,
     gettingThen("Plugin>  No valid conditions definition in linked PRT! Exiting plugin."),
     {},
     {{"int", "NrOfConditions", "0"}}},
    {"VTC not linked",
     "GetCondsOfVTCProtocol",
     "missing.vtc",
     "scene",
     true,
     false,
     gettingThen("// Plugin > Could not link the VTC! Exiting plugin."),
     {"Could not link the VTC! Exiting plugin."},
     {}},
    {"protocol not loaded",
     "GetCondsOfVTCProtocol",
     "noprotocol",
     "scene",
     true,
     false,
     gettingThen("// Plugin > Could not link the PRT! Exiting plugin."),
     {"Could not link the PRT! Exiting plugin."},
     {}},
    {"VOIs listed", "StartCheck", "study", "scene", true, true, kVoisListed, {}, kVoisWritten},
    {"VOI file loaded by LoadVOIFile",
     "LoadVOIFile",
     "study",
     "scene",
     true,
     true,
     kVoisListed,
     {},
     kVoisWritten},
    {"VOI file unreadable",
     "StartCheck",
     "study",
     "missing.voi",
     true,
     true,
     {"// Plugin> Number of VOIs defined: 0", "// Plugin> No VOI currently loaded. Exiting plugin."},
     {},
     {{"int", "NrOfVOIsAvailable", "0"}}},
    {"no current VMR",
     "StartCheck",
     "study",
     "scene",
     false,
     false,
     {"// Plugin>  Could not get VMR!"},
     {},
     {}},
};

TEST_F(SparsefitPlugin, DialogCommandsAnswerWithTheirTextsAndParameters) {
  for (const CommandCase& c : kCommandCases) {
    SCOPED_TRACE(c.title);
    // Each case starts its own plug-in and destroys it at the end, so no state carries between
    // cases.
    start();
    std::string vtc = dir() + "/" + c.vtcFile;
    // "study" uses the scene's VTC. The two variants are written here. Any other name is a path
    // that is never created.
    if (std::string(c.vtcFile) == "study") {
      vtc = files_.vtcs[0];
    } else if (std::string(c.vtcFile) == "noconditions") {
      formats::PrtFile prt;
      prt.timeUnit = formats::PrtTimeUnit::Volumes;
      std::string error;
      ASSERT_TRUE(formats::writePrt(dir() + "/empty.prt", prt, error)) << error;
      // An empty protocol, written in volume units, linked from a copy of the VTC.
      vtc = writeVtcVariant("noconditions.vtc", dir() + "/empty.prt");
    } else if (std::string(c.vtcFile) == "noprotocol") {
      vtc = writeVtcVariant("noprotocol.vtc", "");
    }
    // A fresh host state keeps the records to this command's; the plug-in stays initialised.
    control().reset();
    control().setStringParameter("VTCFile", vtc);
    // The VOI path is either the scene's file or a name in the folder that no case creates.
    setFileNames(std::string(c.voiFile) == "scene" ? files_.vois : dir() + "/" + c.voiFile);
    if (c.currentVmr) {
      apply({"vmr", "synthetic", "anatomy.vmr", "128", "128", "128"});
    } else {
      apply({"fmr", "synthetic", "run.fmr", "4", "4", "2", "10", "float", "1"});
    }
    // Each expectation below is exact, so an extra log line or parameter write fails the case.
    EXPECT_EQ(command(c.command), c.result);
    EXPECT_EQ(control().logLines(), c.log);
    EXPECT_EQ(control().messageBoxes(), c.boxes);
    expectWrites(control().parametersWritten(), c.writes);
    // None of these dialog commands may show the busy cursor.
    EXPECT_EQ(control().busyCursorShows(), 0);
    expectBalancedAndClean();
    destroy();
  }
}

// The header's protocol name may exceed a host text: the whole name is used, and the map set's
// linked name takes what fits its 256-byte buffer.
TEST_F(SparsefitPlugin, ProtocolNamesLongerThanAHostTextAreNeitherCutNorOverflowed) {
  // Two 150-character folder names make the protocol path longer than 300 characters.
  const std::string folder = dir() + "/" + std::string(150, 'p') + "/" + std::string(150, 'q');
  std::filesystem::create_directories(folder);
  const std::string protocol = folder + "/study2.prt";
  std::filesystem::copy_file(files_.prts[1], protocol);
  ASSERT_GT(protocol.size(), 300U);
  const std::string vtc = writeVtcVariant("longprotocol.vtc", protocol);

  start();
  control().setStringParameter("VTCFile", vtc);
  // The protocol must load from its full path, not one cut to a host text's length.
  EXPECT_TRUE(command("GetCondsOfVTCProtocol"));
  ASSERT_TRUE(control().protocol().has_value());
  EXPECT_EQ(control().protocol()->file, protocol);

  setRunParameters(2);
  control().setStringParameter("VTCFile1Name", vtc);
  EXPECT_TRUE(command("Run"));
  const std::optional<hostsim::VolumeMapSetView> set = control().volumeMaps(0);
  ASSERT_TRUE(set.has_value());
  // A 256-byte buffer holds 255 characters and a terminator, so the map set keeps the first 255.
  EXPECT_EQ(set->linkedProtocolName, protocol.substr(0, 255));
  EXPECT_TRUE(
      contains(control().logLines(),
               "// Plugin> Warning: the linked protocol name is longer than 255 characters and is cut."));
  expectBalancedAndClean();
}

// ---- Exits of the run ---------------------------------------------------------------------------

struct ExitCase {
  // The expectations of one run that ends early. `lastLine` must be the final log line.
  const char* title;
  bool result;
  Strings boxes;
  std::string lastLine;
  bool busyShown; // whether the exit comes after the busy cursor was shown
};

// Runs that end before any maps are saved, each started fresh and adjusted from the default run
// parameters.
class SparsefitRunExits : public SparsefitPlugin {
protected:
  // Writes a design matrix of study 1's columns plus extra constant columns.
  std::string writeSdmVariant(const std::string& name, int extraColumns) {
    // Built on files_.sdms[1]. Each extra column is constant 1.0 over that file's data points.
    formats::SdmFile sdm;
    std::string error;
    EXPECT_TRUE(formats::readSdm(files_.sdms[1], sdm, error)) << error;
    for (int i = 0; i < extraColumns; ++i) {
      sdm.predictorNames.push_back("Extra " + std::to_string(i + 1));
      sdm.predictors.emplace_back(static_cast<std::size_t>(sdm.nrOfDataPoints), 1.0f);
    }
    const std::string path = dir() + "/" + name;
    EXPECT_TRUE(formats::writeSdm(path, sdm, error)) << error;
    return path;
  }

  // Every voxel of the given grid gets the same value. Each call replaces the previous
  // variant.msk.
  std::string writeMask(const hostformats::GridBox& grid, unsigned char value) {
    hostformats::Mask mask;
    mask.grid = grid;
    // The first factor is cast to size_t, so the product is formed in size_t.
    mask.voxels.assign(static_cast<std::size_t>(grid.dimX()) * grid.dimY() * grid.dimZ(), value);
    std::string error;
    const std::string path = dir() + "/variant.msk";
    EXPECT_TRUE(hostformats::writeMask(path, mask, error)) << error;
    return path;
  }

  // The adjustment runs after setRunParameters, so it overrides the defaults. The host state is
  // reset first, so the log and boxes hold only this run's records.
  void runCase(const ExitCase& c, const std::function<void()>& adjust) {
    SCOPED_TRACE(c.title);
    start();
    control().reset();
    apply({"vmr", "synthetic", "anatomy.vmr", "128", "128", "128"});
    setRunParameters(2);
    adjust();
    EXPECT_EQ(command("Run"), c.result);
    EXPECT_EQ(control().messageBoxes(), c.boxes);
    const Strings log = control().logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.lastLine);
    // Tells whether the exit happened before or after the run showed its busy cursor.
    EXPECT_EQ(control().busyCursorShows() > 0, c.busyShown);
    // No early exit may log the line of a completed run.
    EXPECT_FALSE(contains(log, "// Plugin>  Sparsefit terminated."));
    // No early exit may leave maps in the host.
    EXPECT_TRUE(!control().volumeMaps(0).has_value() || control().volumeMaps(0)->maps.empty());
    expectBalancedAndClean();
    destroy();
  }
};

// The log form of a refusal; the same text also appears in the message box.
std::string refusal(const std::string& why) {
  return "// Plugin> " + why + " Exiting plugin.";
}

const std::string kFewVoi = "Less than two VTC voxels taken from the selected VOI!";

TEST_F(SparsefitRunExits, DocumentAndSelectionFailuresEndTheRunWithTheirTexts) {
  // The inner lambda copies name and value, because it is called after `set` has returned and its
  // parameters are gone.
  auto set = [&](const char* name, int value) {
    return [&, name, value] { control().setIntParameter(name, value); };
  };
  // The expected result here is true although the run ends. The exit comes before the busy cursor.
  runCase({"first VTC not linked",
           true,
           {"Could not link the VTC! Exiting plugin."},
           "// Plugin > Could not link the VTC! Exiting plugin.",
           false},
          [&] { control().setStringParameter("VTCFile0Name", dir() + "/missing.vtc"); });
  runCase({"mask not named",
           false,
           {"Mask not specified, not found or incorrect!"},
           "// Plugin> No or wrong mask provided. Exiting plugin.",
           false},
          [&] { control().setStringParameter("MSKFileName", ""); });
  // A mask of another grid gets the same refusal as no mask at all.
  runCase({"mask of another grid",
           false,
           {"Mask not specified, not found or incorrect!"},
           "// Plugin> No or wrong mask provided. Exiting plugin.",
           false},
          [&] {
            control().setStringParameter("MSKFileName", writeMask({30, 54, 30, 54, 30, 54, 3}, 1));
          });
  // A mask on the expected grid with every voxel zero passes the mask check, then selects nothing.
  runCase({"empty mask",
           false,
           {"No voxels selected in the current VTC!"},
           "// Plugin> No voxels selected in the current VTC!",
           true},
          [&] {
            control().setStringParameter("MSKFileName", writeMask({30, 78, 30, 78, 30, 54, 3}, 0));
          });
  // A negative index does not get the index refusal. It selects too few voxels instead.
  runCase({"negative VOI index", false, {kFewVoi}, refusal(kFewVoi), true}, set("SelectedVOIIndex", -1));
  // Index 2 with two VOIs loaded. The message counts from one, so it names VOI n. 3.
  runCase({"VOI index past the loaded VOIs",
           false,
           {"The selected VOI n. 3 does not exist (2 VOIs loaded)."},
           refusal("The selected VOI n. 3 does not exist (2 VOIs loaded)."),
           true},
          set("SelectedVOIIndex", 2));
  runCase({"VOI outside the grid", false, {kFewVoi}, refusal(kFewVoi), true}, [&] {
    control().setStringParameter("VOIFileName",
                                 writeVois("outside.voi", 0, {{"Outside", {0, 0, 0, 200, 3, 3}}}));
  });
  // Fewer than two VTC voxels end the run, so a single voxel is refused like an empty region.
  runCase({"VOI of one grid voxel", false, {kFewVoi}, refusal(kFewVoi), true}, [&] {
    control().setStringParameter("VOIFileName", writeVois("one.voi", 0, {{"One", {36, 36, 36, 37, 36, 35}}}));
  });
  runCase({"no VTC in the list",
           false,
           {"The number of VTC files (NrOfVTCs) must be at least 1."},
           refusal("The number of VTC files (NrOfVTCs) must be at least 1."),
           true},
          set("NrOfVTCs", 0));
  runCase({"VTC of the list not registered",
           true,
           {"Could not link one of VTC files selected! Exiting plugin."},
           "// Plugin > Could not link one of the VTC files selected! Exiting plugin.",
           true},
          [&] { control().setStringParameter("VTCFile1Name", dir() + "/missing.vtc"); });
  // The volume mismatch is reported only in the log, with no message box.
  runCase({"VTC of the list with other volumes",
           true,
           {},
           "// Plugin >>>>>>>>>>>> Incompatible VTC file! Exiting plugin.",
           true},
          [&] { control().setStringParameter("VTCFile1Name", writeVtcVariant("short.vtc", "", 100)); });
}

TEST_F(SparsefitRunExits, DesignMatrixAndChoiceFailuresEndTheRunWithTheirTexts) {
  auto set = [&](const char* name, int value) {
    return [&, name, value] { control().setIntParameter(name, value); };
  };
  // 240 is two studies of 120 points. 120 folds, half of that, is the upper bound.
  const std::string folds = "The number of folds must lie between 2 and 120 (half of the 240 time points).";
  runCase({"design matrix not found",
           false,
           {"SDM file not found!\nExiting plugin."},
           "// Plugin>  SDM file not found!",
           true},
          [&] { control().setStringParameter("SDMFile1Name", dir() + "/missing.sdm"); });
  // ExcNPred 2 on the scene's two predictors leaves none usable.
  runCase({"no usable predictor",
           false,
           {"No predictors usable in SDM file!"},
           "// Plugin >  No predictors usable in SDM file! Exiting plugin.",
           true},
          set("ExcNPred", 2));
  // The second design matrix gets three columns against the first's two. The box text matches "no
  // usable predictor"; only the log line differs.
  runCase({"predictor counts differ",
           false,
           {"No predictors usable in SDM file!"},
           "// Plugin >  Incompatible number of predictors in one SDM file! Exiting plugin.",
           true},
          [&] { control().setStringParameter("SDMFile1Name", writeSdmVariant("three.sdm", 1)); });
  // Method 3 and algorithm 0 both return true with only a log line.
  runCase({"method 3", true, {}, "// Plugin> Method not implemented yet. Exiting plugin.", true},
          set("CrossValidationMethod", 3));
  runCase({"algorithm 0", true, {}, "// Plugin> Method not selected. Exiting plugin.", true},
          set("Algorithm", 0));
  // 0 and 121 both lie outside [2, 120], so both get the same text.
  runCase({"no folds", false, {folds}, refusal(folds), true}, set("NrOfFolds", 0));
  runCase({"folds shorter than two points", false, {folds}, refusal(folds), true}, set("NrOfFolds", 121));
  runCase({"unknown method",
           false,
           {"Unknown cross-validation method 7."},
           refusal("Unknown cross-validation method 7."),
           true},
          set("CrossValidationMethod", 7));
  runCase({"unknown algorithm", false, {"Unknown algorithm 9."}, refusal("Unknown algorithm 9."), true},
          set("Algorithm", 9));
  const std::string lambdaPoints =
      "The number of lambda points (NrOfLambdaPoints) must lie between 1 and 2000.";
  // Uses algorithm 3, the one that plots GCV criterion curves in the complete runs below.
  runCase({"no lambda points", false, {lambdaPoints}, refusal(lambdaPoints), true}, [&] {
    control().setIntParameter("Algorithm", 3);
    control().setIntParameter("NrOfLambdaPoints", 0);
  });
  // One pattern voxel is set to 100 over all 120 points of the second study's VTC. Method 2, the
  // one-fold-per-study method below, then meets a voxel with zero variance in that study.
  runCase({"a voxel constant within one study",
           false,
           {"Voxels with zero mean or zero variance detected!\nPlease check the voxel selection (e. g. use a "
            "different mask or VOI)."},
           "// Plugin > Voxels with zero mean or zero variance detected. Exiting plugiin.",
           true},
          [&] {
            formats::VtcFile vtc;
            std::string error;
            ASSERT_TRUE(formats::readVtc(files_.vtcs[1], vtc, error)) << error;
            // Assumes voxel-by-voxel sample storage: a voxel's 120 samples start at its index
            // times 120.
            const auto first = static_cast<std::size_t>(scene().patternVoxels[0]) * 120;
            std::fill(vtc.floatSamples.begin() + static_cast<std::ptrdiff_t>(first),
                      vtc.floatSamples.begin() + static_cast<std::ptrdiff_t>(first + 120), 100.0f);
            ASSERT_TRUE(formats::writeVtc(dir() + "/flat.vtc", vtc, error)) << error;
            control().setStringParameter("VTCFile1Name", dir() + "/flat.vtc");
            control().setIntParameter("CrossValidationMethod", 2);
          });
  runCase({"lambda not a number",
           false,
           {"The ridge parameter (LogLambda) is not a finite number."},
           refusal("The ridge parameter (LogLambda) is not a finite number."),
           true},
          [&] { control().setFloatParameter("LogLambda", std::numeric_limits<float>::quiet_NaN()); });
}

// 200 * 200 * 126 = 5,040,000 voxels, enough for either count.
TEST_F(SparsefitRunExits, FiveMillionUsedVoxelsPassAndOneMoreEndsTheRun) {
  // A grid of 200 x 200 x 126 voxels and one volume; the mask selects the first n of them.
  formats::VtcFile vtc;
  vtc.dataType = 2;
  vtc.nrOfVolumes = 1;
  vtc.resolution = 1;
  vtc.xEnd = 200;
  vtc.yEnd = 200;
  vtc.zEnd = 126;
  vtc.floatSamples.assign(200U * 200U * 126U, 100.0f);
  std::string error;
  ASSERT_TRUE(formats::writeVtc(dir() + "/big.vtc", vtc, error)) << error;
  // Exactly 5,000,000 selected voxels must pass; one more must be refused.
  for (const std::size_t n : {std::size_t{5000000}, std::size_t{5000001}}) {
    hostformats::Mask mask;
    mask.grid = {0, 200, 0, 200, 0, 126, 1};
    mask.voxels.assign(vtc.floatSamples.size(), 0);
    std::fill(mask.voxels.begin(), mask.voxels.begin() + static_cast<std::ptrdiff_t>(n), 1);
    ASSERT_TRUE(hostformats::writeMask(dir() + "/big.msk", mask, error)) << error;
    const bool passes = n == 5000000;
    // A missing second VTC ends a run that got past the selection.
    runCase({passes ? "5,000,000 voxels" : "5,000,001 voxels",
             passes,
             {passes ? "Could not link one of VTC files selected! Exiting plugin."
                     : "Too many voxels selected in the current VTC!"},
             passes ? "// Plugin > Could not link one of the VTC files selected! Exiting plugin."
                    : "// Plugin> Too many voxels selected in the current VTC. Exiting plugin.",
             true},
            [&] {
              control().setStringParameter("VTCFile0Name", dir() + "/big.vtc");
              control().setStringParameter("VTCFile1Name", dir() + "/missing.vtc");
              control().setStringParameter("MSKFileName", dir() + "/big.msk");
              // With VOIs off, the mask alone decides the selected voxels.
              control().setIntParameter("UseVOIs", 0);
            });
  }
}

// ---- Complete runs -----------------------------------------------------------------------------

class SparsefitRuns : public SparsefitPlugin {
protected:
  // The core's result on the pattern VOI's courses and the predictors as the design matrices hold them.
  sparsefit::RunResult coreResult(int algorithm, int method, const std::vector<std::int64_t>& voxels) {
    // Mirrors what the plug-in reads: the scene's courses for these voxels, and the predictors
    // from the design matrix files.
    std::vector<double> data = sparsefit::sceneDataMatrix(scene(), voxels);
    std::vector<double> predictors;
    const int t0 = scene().options.volumesPerStudy;
    const int np = scene().options.predictors;
    // Predictors are stored row-major, time by predictor, study after study. Study s, point t and
    // predictor p sit at ((s * t0) + t) * np + p.
    for (const std::string& path : files_.sdms) {
      formats::SdmFile sdm;
      std::string error;
      EXPECT_TRUE(formats::readSdm(path, sdm, error)) << error;
      for (int t = 0; t < t0; ++t)
        for (int p = 0; p < np; ++p)
          predictors.push_back(sdm.predictors[static_cast<std::size_t>(p)][static_cast<std::size_t>(t)]);
    }
    // Two studies of 120 points give t = 240.
    const sparsefit::Index t = static_cast<sparsefit::Index>(predictors.size()) / np;
    // Scale type 1 matches PredScaleType 1 set by setRunParameters.
    sparsefit::scalePredictors(predictors.data(), t, np, 1);
    // Every setting mirrors setRunParameters, so the core and the plug-in fit the same problem.
    sparsefit::Settings settings;
    settings.crossValidationMethod = method;
    settings.nrOfFolds = 4;
    settings.algorithm = algorithm;
    settings.logMinLambda = -3.0f;
    settings.logStpLambda = 0.5f;
    settings.nrOfLambdaPoints = 13;
    settings.eMinDeltaLogAlpha = -3;
    settings.eAlphaMax = 9;
    settings.maxNrOfIterations = 200;
    settings.tcNormType = 1;
    settings.outMapNormType = 1;
    settings.outPredNormType = 1;
    sparsefit::RunInput input;
    input.dataMatrix = data.data();
    input.predictorMatrix = predictors.data();
    // The shape is {240 points, voxel count, predictors, 2 studies}.
    input.shape = {t, static_cast<sparsefit::Index>(voxels.size()), np, 2};
    sparsefit::RunListener quiet;
    return sparsefit::runCrossValidation(input, settings, sparsefit::cblasProducts(), quiet);
  }

  // The maps of the run against the core's result: names, values, courses, parameters.
  void expectMapsOfResult(const sparsefit::RunResult& expected, bool byStudy,
                          const std::vector<std::int64_t>& voxels) {
    const std::optional<hostsim::VolumeMapSetView> set = control().volumeMaps(0);
    ASSERT_TRUE(set.has_value());
    const sparsefit::Index p = expected.predictors;
    // One map per fold and predictor: 4 folds and 2 predictors give 8.
    ASSERT_EQ(static_cast<sparsefit::Index>(set->maps.size()), expected.folds * p);
    // Compared exactly, including the spelling of the second name.
    EXPECT_EQ(set->parameterNames, (Strings{"Prediction Error (MSE)", "Prediciton Correlation"}));
    EXPECT_EQ(set->linkedVtcName, files_.vtcs[1]);
    EXPECT_EQ(set->linkedProtocolName, files_.prts[1]);
    EXPECT_EQ(set->linkedVoiFileName, files_.vois);
    EXPECT_EQ(set->nrOfTimePoints, 120);
    const int t0 = 120;
    for (std::size_t m = 0; m < set->maps.size(); ++m) {
      SCOPED_TRACE("map " + std::to_string(m));
      const hostsim::VolumeMapView& map = set->maps[m];
      // Map m belongs to fold m / p and predictor m % p + 1. With p = 2, map 5 is "Fold 3 :
      // Prediction 2".
      const sparsefit::Index k = static_cast<sparsefit::Index>(m) / p;
      const std::string name = (byStudy ? "Study " : "Fold ") + std::to_string(k + 1) + " : Prediction " +
                               std::to_string(static_cast<sparsefit::Index>(m) % p + 1);
      EXPECT_EQ(map.name, name);
      EXPECT_EQ(map.record.MapType, 15);
      EXPECT_EQ(map.record.ThresholdMin, 0.0f);
      EXPECT_EQ(map.record.ThresholdMax, 2.0f);
      EXPECT_EQ(map.record.ShowFlag, 1);
      ASSERT_EQ(map.parameterValues.size(), 2U);
      // Same products library in host and test: relative tolerance 1e-4 covers any reordering.
      EXPECT_NEAR(map.parameterValues[1], expected.foldCorrelations[m], 1e-4) << std::setprecision(9);
      // The error's tolerance grows with its size: 1e-4 * (1 + error).
      EXPECT_NEAR(map.parameterValues[0], expected.foldErrors[m], 1e-4 * (1.0 + expected.foldErrors[m]));
      std::size_t next = 0;
      std::size_t nonZeroOutside = 0;
      // A merge walk over the grid. It needs `voxels` in ascending order, or `next` stops
      // advancing and the count check below fails.
      for (std::size_t g = 0; g < map.values.size(); ++g) {
        if (next < voxels.size() && static_cast<std::int64_t>(g) == voxels[next]) {
          EXPECT_NEAR(map.values[g], expected.mapValues[m * voxels.size() + next], 1e-3) << "voxel " << g;
          ++next;
        } else {
          nonZeroOutside += map.values[g] != 0.0f ? 1 : 0;
        }
      }
      EXPECT_EQ(next, voxels.size());
      EXPECT_EQ(nonZeroOutside, 0U);
      // Maps the fold to its study. With 4 folds, folds 0 and 1 are study 0 and folds 2 and 3 are
      // study 1. With 2 folds, k is the study.
      const sparsefit::Index study = k * 2 / expected.folds;
      ASSERT_EQ(map.timeCourse.size(), static_cast<std::size_t>(t0));
      for (int t = 0; t < t0; ++t) {
        // Each map's expected course spans all 240 points. The map carries only its study's 120,
        // starting at study * 120.
        const float want = expected.predictedCourses[m * 240 + static_cast<std::size_t>(study * t0 + t)];
        ASSERT_NEAR(map.timeCourse[static_cast<std::size_t>(t)], want, 1e-3) << "t " << t;
      }
    }
  }
};

TEST_F(SparsefitRuns, EveryAlgorithmPredictsThePatternAndMatchesTheCore) {
  // Every algorithm from 1 to 4 runs on a fresh plug-in.
  for (int algorithm = 1; algorithm <= 4; ++algorithm) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    start();
    control().reset();
    apply({"vmr", "synthetic", "anatomy.vmr", "128", "128", "128"});
    setRunParameters(algorithm);
    EXPECT_TRUE(command("Run"));
    EXPECT_TRUE(control().messageBoxes().empty());
    const Strings log = control().logLines();
    EXPECT_EQ(log.back(), "// Plugin>  Sparsefit terminated.");
    EXPECT_TRUE(contains(log, "// Plugin>  Saving computed MKR maps ... "));
    const sparsefit::RunResult expected = coreResult(algorithm, 1, scene().patternVoxels);
    ASSERT_EQ(expected.status, sparsefit::RunStatus::Completed);
    // The pattern VOI must be predicted well by every fold and predictor.
    for (float r : expected.foldCorrelations)
      EXPECT_GT(r, 0.9f);
    expectMapsOfResult(expected, false, scene().patternVoxels);
    // Only the map file passes through the host's save.
    EXPECT_EQ(control().filesSaved(), (Strings{"result.vmp"}));

    // Two bar plots after the criterion curves (one per fold and predictor with GCV).
    const std::vector<hostsim::PlotView> plots = control().plots();
    // Only algorithm 3 draws criterion curves: 4 folds times 2 predictors gives 8.
    const std::size_t curves = algorithm == 3 ? 8U : 0U;
    ASSERT_EQ(plots.size(), curves + 2);
    for (std::size_t i = 0; i < curves; ++i) {
      EXPECT_EQ(plots[i].kind, "line");
      EXPECT_EQ(plots[i].title, "Ridge Regression - GCV Regularization");
      EXPECT_EQ(plots[i].series.at(0).name, "Data fold n." + std::to_string(i / 2 + 1) + "/4 - Predictor n." +
                                                std::to_string(i % 2 + 1) + "/2");
    }
    const hostsim::PlotView& bars = plots[curves];
    EXPECT_EQ(bars.title, "Prediction correlations");
    EXPECT_EQ(bars.categories, (Strings{"Prediction 1", "Prediction 2"}));
    ASSERT_EQ(bars.series.size(), 4U);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(bars.series[k].name, "Fold " + std::to_string(k + 1));
      EXPECT_EQ(bars.series[k].barColors, (std::vector<int>{-1, -1, -1, 0, 0, 0}));
      for (std::size_t q = 0; q < 2; ++q)
        EXPECT_NEAR(bars.series[k].y.at(q), expected.foldCorrelations[k * 2 + q], 1e-4);
    }
    EXPECT_EQ(plots[curves + 1].title, "Prediction error (MSE)");
    // The error plot's vertical range is fixed.
    EXPECT_EQ(plots[curves + 1].yRange, (std::optional<std::pair<float, float>>{{0.0f, 10.0f}}));
    expectBalancedAndClean();
    destroy();
  }
}

TEST_F(SparsefitRuns, OneFoldPerStudyNamesStudiesAndCarriesEachStudysCourse) {
  start();
  setRunParameters(2);
  // Method 2 makes one fold per study: 2 folds, named "Study k" instead of "Fold k".
  control().setIntParameter("CrossValidationMethod", 2);
  EXPECT_TRUE(command("Run"));
  const sparsefit::RunResult expected = coreResult(2, 2, scene().patternVoxels);
  ASSERT_EQ(expected.status, sparsefit::RunStatus::Completed);
  ASSERT_EQ(expected.folds, 2);
  expectMapsOfResult(expected, true, scene().patternVoxels);
  EXPECT_TRUE(
      contains(control().logLines(), "// Plugin>  Preparing data and predictors for study n.2/2 ..."));
  expectBalancedAndClean();
}

TEST_F(SparsefitRuns, ControlRegionStaysNearChance) {
  start();
  setRunParameters(2);
  control().setIntParameter("SelectedVOIIndex", 1);
  EXPECT_TRUE(command("Run"));
  const std::optional<hostsim::VolumeMapSetView> set = control().volumeMaps(0);
  ASSERT_TRUE(set.has_value());
  // Four folds times two predictors.
  ASSERT_EQ(set->maps.size(), 8U);
  double sumAbs = 0.0;
  for (const hostsim::VolumeMapView& map : set->maps) {
    const float r = map.parameterValues.at(1);
    EXPECT_LT(std::fabs(r), 0.5f);
    sumAbs += std::fabs(r);
  }
  // Each correlation stays below 0.5, and their mean stays below 0.3.
  EXPECT_LT(sumAbs / 8.0, 0.3) << std::setprecision(9) << sumAbs / 8.0;
  expectBalancedAndClean();
}

TEST_F(SparsefitRuns, VoxelListNamesTheUsedVoxelsInDataOrder) {
  start();
  // The same region given in coordinate system 3: (c0, c1, c2) is the position (128 - c1, 128 - c2, 128 -
  // c0).
  hostformats::Region flipped{"Flipped", {}};
  for (std::int64_t v : scene().patternVoxels) {
    int position[3];
    sparsefit::sceneVoxelPosition(scene(), v, position);
    // For position (40, 50, 60), this gives coordinates (68, 88, 78).
    flipped.coordinates.insert(flipped.coordinates.end(),
                               {128 - position[2], 128 - position[0], 128 - position[1]});
  }
  setRunParameters(1);
  control().setStringParameter("VOIFileName", writeVois("flipped.voi", 3, {flipped}));
  EXPECT_TRUE(command("Run"));
  // The list holds a count, then one x y z triple per used voxel in data order.
  std::ifstream in(dir() + "/ICA.vox");
  ASSERT_TRUE(in.good());
  int count = 0;
  in >> count;
  ASSERT_EQ(count, 64);
  for (std::int64_t v : scene().patternVoxels) {
    int x = -1, y = -1, z = -1;
    in >> x >> y >> z;
    // On the 16 x 16 grid, (3, 2, 1) is voxel 3 + 16 * (2 + 16 * 1) = 291.
    EXPECT_EQ(x + 16 * (y + 16 * z), v);
  }
  EXPECT_TRUE(contains(control().logLines(),
                       "// Plugin>>>>> Number of VTC voxels in the selected VOI (Flipped) : 64"));
  expectBalancedAndClean();
}

// The list replaces a link planted at its name instead of writing through it.
TEST_F(SparsefitRuns, VoxelListReplacesALinkPlantedAtItsName) {
  start();
  std::filesystem::create_directory(dir() + "/elsewhere");
  const std::string victim = dir() + "/elsewhere/victim";
  std::ofstream(victim) << "not a voxel list\n";
  // ICA.vox starts as a link to a file outside the working folder.
  ASSERT_EQ(::symlink(victim.c_str(), (dir() + "/ICA.vox").c_str()), 0);
  setRunParameters(1);
  EXPECT_TRUE(command("Run"));
  std::string kept;
  std::getline(std::ifstream(victim), kept);
  // The link's target keeps its text, so the list was not written through the link.
  EXPECT_EQ(kept, "not a voxel list");
  // symlink_status does not follow links, so this proves the name now holds a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir() + "/ICA.vox")));
  std::ifstream in(dir() + "/ICA.vox");
  int count = 0;
  in >> count;
  EXPECT_EQ(count, 64);
  expectBalancedAndClean();
}

TEST_F(SparsefitRuns, ConstantPredictorNeverPutsNonFiniteValuesIntoResults) {
  start();
  setRunParameters(3);
  // Predictor 2 of both studies is constant: scaled to zeros, its weights and predictions are zero.
  for (int i = 0; i < 2; ++i) {
    formats::SdmFile sdm;
    std::string error;
    ASSERT_TRUE(formats::readSdm(files_.sdms[static_cast<std::size_t>(i)], sdm, error)) << error;
    // Every point of predictor 2 becomes 2.0 in both studies.
    std::fill(sdm.predictors[1].begin(), sdm.predictors[1].end(), 2.0f);
    const std::string path = dir() + "/constant" + std::to_string(i) + ".sdm";
    ASSERT_TRUE(formats::writeSdm(path, sdm, error)) << error;
    control().setStringParameter("SDMFile" + std::to_string(i) + "Name", path);
  }
  EXPECT_TRUE(command("Run"));
  const Strings log = control().logLines();
  std::size_t warnings = 0;
  // At least one log line must warn about the constant predictor.
  for (const std::string& line : log)
    warnings += line.find("Warning") != std::string::npos ? 1 : 0;
  EXPECT_GT(warnings, 0U);
  const std::optional<hostsim::VolumeMapSetView> set = control().volumeMaps(0);
  ASSERT_TRUE(set.has_value());
  ASSERT_EQ(set->maps.size(), 8U);
  // Every value of every map, course and parameter, and every plotted point, must be finite.
  for (const hostsim::VolumeMapView& map : set->maps) {
    for (float v : map.values)
      ASSERT_TRUE(std::isfinite(v)) << map.name;
    for (float v : map.timeCourse)
      ASSERT_TRUE(std::isfinite(v)) << map.name;
    for (float v : map.parameterValues)
      ASSERT_TRUE(std::isfinite(v)) << map.name;
  }
  for (const hostsim::PlotView& plot : control().plots()) {
    for (const hostsim::PlotSeries& series : plot.series) {
      for (float v : series.y)
        ASSERT_TRUE(std::isfinite(v)) << plot.title;
    }
  }
  expectBalancedAndClean();
}

// ---- Hostile inputs ------------------------------------------------------------------------------

struct HostileCase {
  const char* title;
  std::function<void()> adjust; // changes the scene, the parameters or the working folder
  bool result;
  Strings boxes;
  std::string logLine; // a line the call must log
  Strings added;       // files the call leaves in the working folder
  Strings removed;     // files of the working folder the call removes
};

class SparsefitHostile : public SparsefitPlugin {
protected:
  // Records the scene's file names once they are written, so cleanUp can tell them from what a
  // case made.
  void SetUp() override {
    SparsefitPlugin::SetUp();
    for (const auto& entry : std::filesystem::directory_iterator(dir()))
      sceneFiles_.push_back(entry.path().filename().string());
  }

  // The list and map file of an earlier run; a case may put something else under their names.
  void plantEarlierOutputs() {
    // Known contents, so a snapshot shows whether a refused run left them byte for byte.
    for (const char* name : {"ICA.vox", "result.vmp"})
      std::ofstream(dir() + "/" + name, std::ios::binary) << "earlier " << name << "\n";
  }

  // Everything a case made goes before the next one: files, folders, links, locks, failing renames.
  void cleanUp() {
    // Cleared first so later cases' renames go through.
    gFailingRenames.clear();
    // Closing the descriptor releases the lock taken with createLocked.
    if (liveTemporary_ >= 0)
      ::close(liveTemporary_);
    liveTemporary_ = -1;
    // Paths are collected first and removed afterwards, because changing a folder during a
    // directory_iterator walk leaves what the walk sees unspecified.
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(dir()))
      if (std::find(sceneFiles_.begin(), sceneFiles_.end(), entry.path().filename().string()) ==
          sceneFiles_.end())
        made.push_back(entry.path());
    for (const std::filesystem::path& path : made)
      std::filesystem::remove_all(path);
  }

  // Each case in a folder of the scene's files only.
  // Each bounded, so that an input read for ever fails its case instead of holding the suite.
  void runCases(const std::vector<HostileCase>& cases) {
    for (const HostileCase& c : cases) {
      // The bound turns a run that reads without end into a failed case. cleanUp runs after every
      // case, passed or not.
      EXPECT_TRUE(testsupport::endsWithinBounds([&] { runCase(c); })) << c.title;
      cleanUp();
    }
  }

  std::function<void()> mapFile(const std::string& name) {
    return [this, name] { control().setStringParameter("MLKRFileName", name); };
  }
  // The link is made in the working folder. A relative target resolves against that folder.
  std::function<void()> mapLink(const std::string& link, const std::string& target) {
    return [this, link, target] {
      ASSERT_EQ(::symlink(target.c_str(), (dir() + "/" + link).c_str()), 0);
      control().setStringParameter("MLKRFileName", link);
    };
  }
  // A folder in place of the earlier output `name`.
  std::function<void()> folderAt(const std::string& name) {
    // Any planted file is removed first, so an empty folder takes its name.
    return [this, name] {
      std::filesystem::remove(dir() + "/" + name);
      std::filesystem::create_directory(dir() + "/" + name);
    };
  }

  std::vector<std::string> sceneFiles_;
  int liveTemporary_ = -1; // a temporary file a live run holds

  // Study 1's design matrix with points data points: cut, or lengthened by repeating its last row.
  std::string writeSdmOfLength(const std::string& name, int points) {
    formats::SdmFile sdm;
    std::string error;
    EXPECT_TRUE(formats::readSdm(files_.sdms[1], sdm, error)) << error;
    // The last value fills any new rows: 120 to 140 repeats the last row 20 times, and 100 cuts 20
    // rows.
    for (std::vector<float>& column : sdm.predictors)
      column.resize(static_cast<std::size_t>(points), column.back());
    sdm.nrOfDataPoints = points;
    const std::string path = dir() + "/" + name;
    EXPECT_TRUE(formats::writeSdm(path, sdm, error)) << error;
    return path;
  }

  void runCase(const HostileCase& c) {
    SCOPED_TRACE(c.title);
    start();
    control().reset();
    apply({"vmr", "synthetic", "anatomy.vmr", "128", "128", "128"});
    setRunParameters(2);
    // Only refused cases plant earlier outputs. A passing case must then show the list and map
    // file as added.
    if (!c.result)
      plantEarlierOutputs();
    // The adjustment runs after planting, so it can replace a planted file.
    c.adjust();
    // Taken after the adjustment, so files the case made count as already there.
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    EXPECT_EQ(command("Run"), c.result);
    EXPECT_EQ(control().messageBoxes(), c.boxes);
    const Strings log = control().logLines();
    EXPECT_TRUE(contains(log, c.logLine)) << c.logLine << "\n" << testsupport::joinedLines(log);
    EXPECT_EQ(contains(log, "// Plugin>  Sparsefit terminated."), c.result);
    // Inputs and earlier outputs byte for byte: nothing changed but what the case names.
    const testsupport::FolderChanges changes =
        testsupport::compareSnapshots(before, testsupport::snapshotFolder(dir()));
    EXPECT_EQ(changes.added, c.added);
    EXPECT_EQ(changes.removed, c.removed);
    // No file present before the run may differ in any byte.
    EXPECT_EQ(changes.changed, Strings{});
    expectBalancedAndClean();
    destroy();
  }
};

// The texts of the hostile cases that do not depend on the case's folder.
std::string sdmRefused(const std::string& path) {
  return "The SDM file " + path +
         " could not be loaded: it is unreadable, or its number of data points is not the 120 volumes of "
         "each VTC.";
}
// Built from kMaxLambdaPoints rather than the 2000 written out in the earlier test.
const std::string kLambdaPoints = "The number of lambda points (NrOfLambdaPoints) must lie between 1 and " +
                                  std::to_string(sparsefit::kMaxLambdaPoints) + ".";
const std::string kNoList = "Could not write ICA.vox: the file could not be created or replaced.";
// Four coordinate triples made from the ends of the int range. Subtracting INT_MIN from 128, as
// coordinate system 3 does, lies beyond int.
const std::vector<int32_t> kExtremes = {INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX,
                                        INT_MIN, 0,       INT_MAX, 0,       INT_MIN, 36};

// What a failed save says of the folder when the earlier list and map file are back.
std::string leftAsTheyWere(const std::string& map) {
  return " ICA.vox and " + map + " are left as they were.";
}

// The refusal of two outputs, or an output and an input, that are one file.
std::string oneFile(const std::string& output, const std::string& other, bool otherIsInput) {
  return "The " + output + " is the same file as the " + other +
         (otherIsInput ? ", which this run reads." : ", which this run writes too.") +
         " Nothing was written.";
}

// A call refused before anything is written, because two of its files are one.
HostileCase refusedAsOneFile(const char* title, std::function<void()> adjust, const std::string& why) {
  // No files are added or removed, and the refusal is both a message box and the last log line.
  return HostileCase{title, std::move(adjust), false, {why}, refusal(why), {}, {}};
}

TEST_F(SparsefitHostile, HostileInputsAreRefusedWithAMessageAndLeaveTheInputsAlone) {
  // The design matrix variants are written under these names, so the expected texts can name them.
  const std::string shortSdm = dir() + "/short.sdm";
  const std::string longSdm = dir() + "/long.sdm";
  // A pipe would hold the host's open and /dev/zero be read without end: the host refuses both.
  const auto endlessSdm = [this](testsupport::Endless kind) {
    const std::string endless = dir() + "/endless.sdm";
    return HostileCase{kind == testsupport::Endless::Pipe ? "design matrix a pipe"
                                                          : "design matrix a link to /dev/zero",
                       [this, endless, kind] {
                         ASSERT_TRUE(testsupport::makeEndless(endless, kind));
                         control().setStringParameter("SDMFile1Name", endless);
                       },
                       false,
                       {sdmRefused(endless)},
                       refusal(sdmRefused(endless)),
                       {},
                       {}};
  };
  // The earlier map file and list must both survive.
  const std::string mapTaken = "Could not save result.vmp: 'result.vmp' exists and is not a regular file." +
                               leftAsTheyWere("result.vmp");
  runCases({
      {"design matrix shorter than its VTC",
       [&] { control().setStringParameter("SDMFile1Name", writeSdmOfLength("short.sdm", 100)); },
       false,
       {sdmRefused(shortSdm)},
       refusal(sdmRefused(shortSdm)),
       {},
       {}},
      {"design matrix longer than its VTC",
       [&] { control().setStringParameter("SDMFile0Name", writeSdmOfLength("long.sdm", 140)); },
       false,
       {sdmRefused(longSdm)},
       refusal(sdmRefused(longSdm)),
       {},
       {}},
      endlessSdm(testsupport::Endless::Pipe),
      endlessSdm(testsupport::Endless::Zero),
      {"design matrix missing",
       [&] { control().setStringParameter("SDMFile1Name", dir() + "/missing.sdm"); },
       false,
       {"SDM file not found!\nExiting plugin."},
       "// Plugin>  SDM file " + dir() + "/missing.sdm not found.",
       {},
       {}},
      {"VOI coordinates at the ends of the int range",
       [&] {
         control().setStringParameter("VOIFileName", writeVois("extremes.voi", 0, {{"Ends", kExtremes}}));
       },
       false,
       {kFewVoi},
       "// Plugin> Warning: 4 VOI voxels lie outside the VTC's bounding box and are not used.",
       {},
       {}},
      {"VOI coordinates at the ends of the int range, coordinate system 3",
       [&] {
         control().setStringParameter("VOIFileName", writeVois("extremes.voi", 3, {{"Ends", kExtremes}}));
       },
       false,
       {kFewVoi},
       "// Plugin> Warning: 4 VOI voxels lie outside the VTC's bounding box and are not used.",
       {},
       {}},
      {"VOI index 2^31 - 1",
       [&] { control().setIntParameter("SelectedVOIIndex", INT_MAX); },
       false,
       {"The selected VOI n. 2147483648 does not exist (2 VOIs loaded)."},
       refusal("The selected VOI n. 2147483648 does not exist (2 VOIs loaded)."),
       {},
       {}},
      // The cross-validation refuses after the list was written: it replaces nothing.
      {"2^31 - 1 lambda points",
       [&] {
         control().setIntParameter("Algorithm", 3);
         control().setIntParameter("NrOfLambdaPoints", INT_MAX);
       },
       false,
       {kLambdaPoints},
       refusal(kLambdaPoints),
       {},
       {}},
      {"voxel list name taken by a folder", folderAt("ICA.vox"), false, {kNoList}, refusal(kNoList), {}, {}},
      {"map file name taken by a folder",
       folderAt("result.vmp"),
       false,
       {mapTaken},
       refusal(mapTaken),
       {},
       {}},
  });
}

// The list and the map file replace the earlier pair together, once the host saved the maps, or not
// at all; the list's temporary files left by killed runs go, those of live runs stay.
TEST_F(SparsefitHostile, ListAndMapFileCommitAsOneSet) {
  // The folder "nowhere" does not exist, so the host's own save fails.
  const std::string hostUnsaved = "Could not save nowhere/result.vmp: the host could not write the file." +
                                  leftAsTheyWere("nowhere/result.vmp");
  const std::string uncommitted = "Could not save ICA.vox and result.vmp: cannot replace 'ICA.vox': "
                                  "Input/output error." +
                                  leftAsTheyWere("result.vmp");
  runCases({
      {"the host's map save fails",
       mapFile("nowhere/result.vmp"),
       false,
       {hostUnsaved},
       refusal(hostUnsaved),
       {},
       {}},
      {"the list cannot replace the earlier one after the host saved the maps",
       [&] {
         // With passes 0, the first rename to ICA.vox fails. That rename comes after the host has
         // already saved the maps.
         gFailingRenames = {{"ICA.vox", 0}};
       },
       false,
       {uncommitted},
       refusal(uncommitted),
       {},
       {}},
      {"temporaries of the list left by a killed run and held by a live one",
       [&] {
         // This temporary is left unlocked, as a killed run would leave it, and it is expected
         // among the removed files.
         std::ofstream(dir() + "/ICA.vox.sylvane-part-Killed00", std::ios::binary) << "half a list";
         // The open, locked descriptor marks this temporary as a live run's. It is held until
         // cleanUp closes it and must stay.
         liveTemporary_ = safefile::createLocked(dir() + "/ICA.vox.sylvane-part-Live0100", 0644);
         ASSERT_GE(liveTemporary_, 0);
         ASSERT_EQ(::write(liveTemporary_, "live", 4), 4);
       },
       true,
       {},
       "// Plugin>  Sparsefit terminated.",
       {"ICA.vox", "result.vmp"},
       {"ICA.vox.sylvane-part-Killed00"}},
  });
}

TEST_F(SparsefitHostile, OutputsThatAreOneFileWithAnotherFileOfTheRunAreRefused) {
  runCases({
      refusedAsOneFile("map file named as the list", mapFile("ICA.vox"),
                       oneFile("map file ICA.vox", "voxel list ICA.vox", false)),
      refusedAsOneFile("map file named as the list in another spelling", mapFile("./ICA.vox"),
                       oneFile("map file ./ICA.vox", "voxel list ICA.vox", false)),
      refusedAsOneFile("map file a link to the list", mapLink("maps.link", "ICA.vox"),
                       oneFile("map file maps.link", "voxel list ICA.vox", false)),
      refusedAsOneFile(
          "map file a link to the list still to be written",
          [&] {
            // The earlier list is removed, so the link dangles until the list would be written.
            std::filesystem::remove(dir() + "/ICA.vox");
            mapLink("maps.link", "ICA.vox")();
          },
          oneFile("map file maps.link", "voxel list ICA.vox", false)),
      refusedAsOneFile("map file the VOI file", mapFile(dir() + "/./scene.voi"),
                       oneFile("map file " + dir() + "/./scene.voi", "VOI file " + files_.vois, true)),
      refusedAsOneFile("map file the second design matrix", mapFile("study2.sdm"),
                       oneFile("map file study2.sdm", "SDM file " + files_.sdms[1], true)),
      refusedAsOneFile("map file a link to the mask", mapLink("mask.link", files_.mask),
                       oneFile("map file mask.link", "mask " + files_.mask, true)),
      refusedAsOneFile("map file the second VTC", mapFile(dir() + "//study2.vtc"),
                       oneFile("map file " + dir() + "//study2.vtc", "VTC file " + files_.vtcs[1], true)),
      refusedAsOneFile(
          "VOI file named as the list",
          [&] {
            // The VOI file is copied over the list's name, so the input and the list are one file.
            std::filesystem::copy_file(files_.vois, dir() + "/ICA.vox",
                                       std::filesystem::copy_options::overwrite_existing);
            control().setStringParameter("VOIFileName", dir() + "/ICA.vox");
          },
          oneFile("voxel list ICA.vox", "VOI file " + dir() + "/ICA.vox", true)),
  });
}

// When the earlier map file cannot be put back either, the message says where it is kept, and it is
// there byte for byte; the earlier list was never replaced.
TEST_F(SparsefitHostile, AMapFileThatCannotBePutBackIsNamedWhereItIsKept) {
  start();
  setRunParameters(2);
  plantEarlierOutputs();
  // With passes 1 for result.vmp, the host's save goes through and the rename that would put the
  // earlier map file back fails.
  gFailingRenames = {{"ICA.vox", 0}, {"result.vmp", 1}}; // the host's own save of the maps passes
  EXPECT_FALSE(command("Run"));
  gFailingRenames.clear();
  Strings kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    const std::string name = entry.path().filename().string();
    // rfind with no position argument searches the whole name, so this only tests whether either
    // marker appears.
    if (name.rfind(".sylvane-part-") != std::string::npos ||
        name.rfind(".sylvane-kept-") != std::string::npos)
      kept.push_back(name);
  }
  // Exactly one leftover: the kept map file. No temporaries of the list may stay.
  ASSERT_EQ(kept.size(), 1U) << testsupport::joinedLines(kept);
  // rfind(..., 0) == 0 tests whether the name starts with the prefix.
  EXPECT_EQ(kept[0].rfind("result.vmp.sylvane-kept-", 0), 0U) << kept[0];
  const std::string why =
      "Could not save ICA.vox and result.vmp: cannot replace 'ICA.vox': Input/output error; "
      "'result.vmp' could not be put back: Input/output error (the earlier file is kept as '" +
      kept[0] + "').";
  EXPECT_EQ(control().messageBoxes(), Strings{why});
  EXPECT_EQ(control().logLines().back(), refusal(why));
  const testsupport::FolderSnapshot after = testsupport::snapshotFolder(dir());
  // The kept file holds the planted map file's exact bytes.
  EXPECT_EQ(after.at(kept[0]), "earlier result.vmp\n");
  // The earlier list is untouched, since its replacement failed first.
  EXPECT_EQ(after.at("ICA.vox"), "earlier ICA.vox\n");
  expectBalancedAndClean();
}

} // namespace
