// The plug-ins' demos: every embedded demo runs as its scene expects and ends with a passing
// verdict, and each verdict program fails on results that contradict the demo's truth.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/fmr.h"
#include "formats/fmrmap.h"
#include "hostsim/runner/loader.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testsupport::contains;
using testsupport::RunnerResult;
using testsupport::runRunner;
using testsupport::runShell;

// Returns the text's final line without its newline, skipping trailing newlines. For "a\nb\n\n"
// the last non-newline is 'b' at index 2 and the newline before it is at 1, so the result is "b".
// Text with no newline comes back whole, and empty or newline-only text gives an empty string.
std::string lastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) {
    return {};
  }
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Each test gets its own ScopedTempWorkDir for its whole lifetime, and the tests below write files
// by relative name and expect to find them there.
class Demos : public testing::Test {
protected:
  hostsim::ScopedTempWorkDir workDir_;
};

TEST_F(Demos, EveryDemoRunsAsItsSceneExpectsAndEndsWithAPassingVerdict) {
  // Each output line of --list-demos is taken as one demo name.
  std::istringstream names(runRunner("--list-demos").output);
  std::vector<std::string> demos;
  for (std::string name; std::getline(names, name);) {
    demos.push_back(name);
  }
  // The list is compared in order, so adding, renaming or reordering a demo has to be reflected
  // here.
  EXPECT_EQ(demos, (std::vector<std::string>{"Basisclean", "Cohortlag", "Edgewise", "Gradscrub", "Labelcube",
                                             "Labelplane", "Leadlag", "Proximap", "Sparsefit", "Warpmend"}));
  for (const std::string& name : demos) {
    SCOPED_TRACE(name);
    const RunnerResult result = runRunner("--demo " + name);
    EXPECT_EQ(result.status, 0) << result.output;
    // The leading newline requires "note: data: " to begin a line other than the first line of the
    // output.
    EXPECT_TRUE(contains(result.output, "\nnote: data: ")) << result.output;
    // rfind from position 0 can only match at the start, so this checks that the last line begins
    // with "<name> verdict: PASS: ".
    EXPECT_EQ(lastLine(result.output).rfind(name + " verdict: PASS: ", 0), 0u) << result.output;
  }
}

// A run map on the phantom's 24 x 24 x 12 grid, labelled where label(x, y, z) holds.
template <typename Label> void writeRunMap(const std::string& path, Label label) {
  // Values are pushed with x fastest, then y, then z, so voxel (x, y, z) sits at index x + 24 * (y
  // + 24 * z), 6912 values in all. Labelled voxels hold 1.5 and all others hold 0.
  formats::FmrMap map;
  map.sliceField = 12;
  map.dimY = 24;
  map.dimX = 24;
  map.name = "Map";
  for (int z = 0; z < 12; ++z) {
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        map.values.push_back(label(x, y, z) ? 1.5f : 0.0f);
      }
    }
  }
  std::string error;
  // An ASSERT in this void helper returns only from the helper, so a failed write is reported but
  // the calling test goes on.
  ASSERT_TRUE(formats::writeFmrMaps(path, {map}, error)) << error;
}

TEST_F(Demos, TheEdgewiseVerdictComparesLabelledVoxelsWithTheActiveBlock) {
  const std::string verdict =
      std::string(SYLVANE_BINARY_DIR) + "/plugins/edgewise/demo/edgewise-demo-verdict";
  // The phantom's active block: x and y 8..15, z 4..7.
  const auto inBlock = [](int x, int y, int z) {
    // The block holds 8 × 8 × 4 = 256 voxels, which leaves 6912 − 256 = 6656 background voxels;
    // these are the counts the expected verdict texts carry.
    return x >= 8 && x < 16 && y >= 8 && y < 16 && z >= 4 && z < 8;
  };
  writeRunMap("exact.map", inBlock);
  writeRunMap("everything.map", [](int, int, int) { return true; });
  writeRunMap("nothing.map", [](int, int, int) { return false; });
  // Keeping only x 8..11 of the block labels 4 × 8 × 4 = 128 voxels, half of it.
  writeRunMap("half.map", [&](int x, int y, int z) { return inBlock(x, y, z) && x < 12; });
  // Each case is matched as a substring of the output, so the half-map text stops after the block
  // count. missing.map is never written, so its case exercises an unreadable input.
  const struct {
    const char* file;
    int status;
    const char* text;
  } cases[] = {
      {"exact.map", 0, "Edgewise verdict: PASS: run map \"Map\" 256/256 block, 0/6656 background"},
      {"everything.map", 1, "Edgewise verdict: FAIL: run map \"Map\" 256/256 block, 6656/6656 background"},
      {"nothing.map", 1, "Edgewise verdict: FAIL: run map \"Map\" 0/256 block, 0/6656 background"},
      {"half.map", 1, "Edgewise verdict: FAIL: run map \"Map\" 128/256 block"},
      {"missing.map", 1, "Edgewise verdict: FAIL: missing.map unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The map file is passed by relative name, so it is resolved in the test's working directory.
    const RunnerResult result = runShell(verdict + " " + c.file);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_TRUE(contains(result.output, c.text)) << result.output;
  }
}

// The transcript of one Sparsefit run, as the runner hands it to the verdict.
std::string sparsefitRun(const std::string& region, double r1, double r2) {
  // Each run yields a VOI line naming the region and two cross-validation folds with one
  // correlation each. std::to_string prints six decimals, so 0.9 appears as 0.900000.
  return "-- execute [Command = Run]: true\n"
         "    log: // Plugin>>>>> Selected VOI n. 1 : " +
         region +
         " (64 VMR voxels)\n"
         "    log: // Plugin> Selected method: Kernel Ridge Regression.\n"
         "    log: // Plugin>>>>>>>>>>>>>>>>> Crossvalidation/Testing (fold n.1/2) "
         "<<<<<<<<<<<<<<<<<<<<<<<<<\n"
         "    log: // Plugin>>>>>>>>>>>>>>>>> Correlation = " +
         std::to_string(r1) +
         "\n"
         "    log: // Plugin>>>>>>>>>>>>>>>>> Crossvalidation/Testing (fold n.2/2) "
         "<<<<<<<<<<<<<<<<<<<<<<<<<\n"
         "    log: // Plugin>>>>>>>>>>>>>>>>> Correlation = " +
         std::to_string(r2) + "\n";
}

TEST_F(Demos, TheSparsefitVerdictNeedsThePatternRegionToPredictAndTheControlRegionNot) {
  const std::string verdict =
      std::string(SYLVANE_BINARY_DIR) + "/plugins/sparsefit/demo/sparsefit-demo-verdict";
  // The means per region decide each case. In "as made" the pattern mean is (0.9 + 0.95) / 2 =
  // 0.925 and the control mean is (0.1 − 0.1) / 2 = 0. In "control predicts" the control mean is
  // (0.9 + 0.8) / 2 = 0.85, which the verdict reports as its highest mean. A missing control run,
  // or a run that executed false, also fails.
  const struct {
    const char* name;
    std::string transcript;
    int status;
    const char* text;
  } cases[] = {
      {"as made", sparsefitRun("PatternVOI", 0.9, 0.95) + sparsefitRun("ControlVOI", 0.1, -0.1), 0,
       "Sparsefit verdict: PASS: 1 runs on the pattern region, lowest mean r 0.925"},
      {"pattern lost", sparsefitRun("PatternVOI", 0.2, 0.1) + sparsefitRun("ControlVOI", 0.1, -0.1), 1,
       "Sparsefit verdict: FAIL"},
      {"control predicts", sparsefitRun("PatternVOI", 0.9, 0.95) + sparsefitRun("ControlVOI", 0.9, 0.8), 1,
       "highest mean r 0.850"},
      {"no control run", sparsefitRun("PatternVOI", 0.9, 0.95), 1, "Sparsefit verdict: FAIL"},
      {"nothing tested", "-- execute [Command = Run]: false\n", 1, "Sparsefit verdict: FAIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is destroyed, which flushes and closes the file, at the end of this
    // statement and so before the verdict reads it. Each case overwrites the previous transcript.
    std::ofstream("transcript.txt") << c.transcript;
    const RunnerResult result = runShell(verdict + " < transcript.txt");
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_TRUE(contains(result.output, c.text)) << result.output;
  }
  // The first case is rerun to check the per-region table line: both fold correlations to three
  // decimals, then their mean after the bar.
  std::ofstream("transcript.txt") << cases[0].transcript;
  EXPECT_TRUE(contains(runShell(verdict + " < transcript.txt").output,
                       "PatternVOI   fold 1: 0.900  fold 2: 0.950 | 0.925\n"));
}

// The Warpmend verdict takes the plug-in's outputs from beside the pair: missing ones fail, and so
// do zero maps (the pair's displacement is a 2.5-voxel bump) with zero copies.
TEST_F(Demos, TheWarpmendVerdictScoresTheMapsAgainstTheBump) {
  // The warpmend demo program acts as the verdict when it is given --verdict and the directory of
  // the pair.
  const std::string verdict = std::string(SYLVANE_BINARY_DIR) + "/plugins/warpmend/demo/warpmend-demo-files";
  std::filesystem::create_directory("pair");
  // With pair/ empty, the first missing output named is warp_ap_vdm.map.
  RunnerResult result = runShell(verdict + " --verdict pair");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lastLine(result.output), "Warpmend verdict: FAIL: the plug-in did not write warp_ap_vdm.map");

  // An all-zero 56 × 64 × 24 displacement map, which cannot match the 2.5-voxel bump.
  formats::FmrMap map;
  map.sliceField = 24;
  map.dimY = 64;
  map.dimX = 56;
  map.name = "Map";
  map.values.assign(56 * 64 * 24, 0.0f);
  std::string error;
  formats::FmrHeader header;
  // A two-volume run of the same size with all samples zero, written as each run's undistorted
  // copy.
  header.nrOfVolumes = 2;
  header.nrOfSlices = 24;
  header.resolutionX = 56;
  header.resolutionY = 64;
  formats::FmrSamples samples;
  samples.floatSamples.assign(2 * 56 * 64 * 24, 0.0f);
  // Each of the two run names gets both a _vdm.map and an _undist.fmr. The loop variable is a
  // std::string so that the concatenations below work.
  for (const std::string run : {"warp_ap", "warp_pa"}) {
    ASSERT_TRUE(formats::writeFmrMaps("pair/" + run + "_vdm.map", {map}, error)) << error;
    header.prefix = run + "_undist";
    ASSERT_TRUE(formats::writeFmr("pair/" + run + "_undist.fmr", header, samples, error)) << error;
  }
  result = runShell(verdict + " --verdict pair");
  EXPECT_EQ(result.status, 1) << result.output;
  // With every output present the verdict gets as far as scoring, and the zero data makes it fail
  // on the median.
  EXPECT_EQ(lastLine(result.output).rfind("Warpmend verdict: FAIL: median ", 0), 0u) << result.output;
  // After the verdict runs, warp_ap_vdm.map is no longer beside the pair but in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("pair/warp_ap_vdm.map"));
  EXPECT_TRUE(std::filesystem::exists("warp_ap_vdm.map"));
}

} // namespace
