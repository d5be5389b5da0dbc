// The Leadlag plug-in run through the simulated host: a whole run with two VOIs and two
// conditions (maps, thresholds, colours, ".gcm" and ".log" files), the prompts' cancel paths, and
// the refusals of unsound selections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/vtc.h"
#include "granger/demo/synthetic.h"
#include "tests/granger/planted.h"
#include "tests/granger/scene_variants.h"
#include "tests/granger/support.h"
#include "tests/support/bounded_call.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"
#include "tests/support/endless_files.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/plugin_fixture.h"

namespace {

using granger_demo::SceneSpec;
using granger_test::sampleOfBlock;
using granger_test::unchanged;
using granger_test::writeSceneVariant;
using hostsim::Answer;
using hostsim::AnswerKind;
using testsupport::contains;
using testsupport::inFolder;
using testsupport::Strings;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool hasLineContaining(const Strings& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (contains(l, part))
      return true;
  return false;
}

// The head of every ".log": the version line and the settings file's defaults, with the suite's
// 50 surrogates and the given AR order.
std::string parameterBlock(int order) {
  return "Created by Leadlag version 1.6\n\n"
         "Global parameter values \n"
         "------------------------\n"
         "MapTypesComputed= REF2VOX VOX2REF INST DGCM DGCM_IT DGCM_RC \n"
         "DGCM_ITInstLowerThres= 0.05\n"
         "QThresholdsForFDR= 0.01 0.05 0.1 \n"
         "CVConstantForFDR= 2\n"
         "ShowVerboseProgressLog= 1\n"
         "MapScaleFactor= 100\n"
         "AutoRegressionOrder= " +
         std::to_string(order) +
         "\n"
         "FirstTimePointInclusionThres= 100\n"
         "NumSurrogateSimulations= 50\n"
         "NumDiscardedSimulatedTimePoints= 100\n\n";
}

// One condition of manual intervals: its name and, per VTC, the path and the interval.
struct Condition {
  std::string name;
  std::string vtc;
  int first;
  int last;
};

// The answers of a whole selection with manual intervals: the VOI prompt's answers, interval
// method 1, each condition with one VTC and its interval, and the output prefix (a path).
std::vector<Answer> selectionAnswers(const std::vector<int>& vois, const std::vector<Condition>& conditions,
                                     const std::string& prefix) {
  std::vector<Answer> answers;
  for (const int v : vois)
    answers.push_back(Answer::ofInteger(v));
  answers.push_back(Answer::ofInteger(1));
  for (const Condition& c : conditions)
    for (const Answer& a : {Answer::ofText(c.name), Answer::ofOpenFile(c.vtc), Answer::ofInteger(c.first),
                            Answer::ofInteger(c.last), Answer::cancelOf(AnswerKind::OpenFile)})
      answers.push_back(a);
  answers.push_back(Answer::ofText(""));
  answers.push_back(Answer::ofSaveFile(prefix));
  return answers;
}

class LeadlagPlugin : public testsupport::PluginTest {
protected:
  explicit LeadlagPlugin(const char* library = "Leadlag") : PluginTest(library) {}

  void SetUp() override {
    load();
    // Fewer surrogates keep the runs short; the block of every ".log" shows the value.
    writeIni("NumSurrogateSimulations= 50\n");
  }

  void writeIni(const std::string& text) { std::ofstream(dir() + "/Leadlag.ini") << text; }

  std::string writeVtc(const std::string& name, const SceneSpec& spec) {
    std::string error;
    const std::string path = dir() + "/" + name;
    EXPECT_TRUE(formats::writeVtc(path, granger_demo::makeSceneVtc(spec), error)) << error;
    return path;
  }

  void addRegion(const std::string& name, const std::vector<int32_t>& coordinates) {
    Strings words = {"vois", "region", name};
    for (int32_t c : coordinates)
      words.push_back(std::to_string(c));
    apply(words);
  }

  // An anatomical volume with the scene's VTC linked and the seed and other regions loaded.
  std::string openScene(const SceneSpec& spec = SceneSpec()) {
    const std::string vtc = writeVtc("scene.vtc", spec);
    apply({"vmr", "synthetic", "anatomy.vmr", "64", "64", "64"});
    apply({"vtc", "link", vtc});
    addRegion("Seed", granger_demo::blockCoordinates(spec, spec.seedRegion));
    addRegion("Other", granger_demo::blockCoordinates(spec, spec.otherRegion));
    return vtc;
  }

  void queue(const std::vector<Answer>& answers) {
    for (const Answer& a : answers)
      control().queueAnswer(a);
  }

  // The answers of a whole selection with manual intervals: the VOI prompt's answers, then each
  // condition with one VTC, and the output prefix in the working folder.
  void queueSelection(const std::vector<int>& vois, const std::vector<Condition>& conditions,
                      const std::string& prefix) {
    queue(selectionAnswers(vois, conditions, dir() + "/" + prefix));
  }

  // One execute: Leadlag has no dialog, every choice comes from the queued answers.
  bool run() {
    const bool result = session().object().execute();
    control().endCall("execute");
    return result;
  }

  // The answers queued, one execute, and the host contract kept.
  bool runSelection(const std::vector<int>& vois, const std::vector<Condition>& conditions,
                    const std::string& prefix) {
    queueSelection(vois, conditions, prefix);
    const bool result = run();
    expectBalancedAndClean();
    return result;
  }

  // The seeded VTC of tests/granger/fixtures/make_fixtures.py (log_case) copied to the working folder and
  // linked, its seed region as VOI "Seed", its two intervals as condition "Task" of "task.prt", and the AR
  // order in the settings file. Returns the fixture's lines (as words); vtc gets the VTC's path.
  std::vector<Strings> openLogCase(std::string& vtc) {
    testsupport::CaseFile file("log_case.txt");
    std::vector<Strings> lines;
    for (Strings words = file.words(); !words.empty(); words = file.words())
      lines.push_back(words);
    EXPECT_EQ(lines.size(), 7u);
    if (lines.size() != 7u)
      return {};
    vtc = dir() + "/logcase.vtc";
    std::filesystem::copy_file(std::string(SYLVANE_TEST_DATA_DIR) + "/fixtures/logcase.vtc", vtc);
    apply({"vmr", "synthetic", "anatomy.vmr", "64", "64", "64"});
    apply({"vtc", "link", vtc});
    Strings region = {"vois", "region", "Seed"};
    region.insert(region.end(), lines[2].begin() + 1, lines[2].end());
    apply(region);
    apply({"protocol", "new", "volumes"});
    apply({"protocol", "condition", "Task"});
    apply({"protocol", "interval", "Task", lines[1][1], lines[1][2]});
    apply({"protocol", "interval", "Task", lines[1][3], lines[1][4]});
    apply({"protocol", "save", dir() + "/task.prt"});
    writeIni("NumSurrogateSimulations= 50\nAutoRegressionOrder= " + lines[0][1] + "\n");
    return lines;
  }

  // One run over the log case's VTC with the protocol's condition as "Both", saved as
  // "<prefix>_Seed", and the host contract kept.
  bool runLogCase(const std::string& vtc, const std::string& prefix,
                  const std::string& protocol = "task.prt") {
    queue({Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(2), Answer::ofText("Both"),
           Answer::ofOpenFile(vtc), Answer::ofOpenFile(dir() + "/" + protocol), Answer::ofInteger(1),
           Answer::cancelOf(AnswerKind::OpenFile), Answer::ofText(""),
           Answer::ofSaveFile(dir() + "/" + prefix)});
    const bool result = run();
    expectBalancedAndClean();
    return result;
  }

  bool exists(const std::string& file) const { return std::filesystem::exists(dir() + "/" + file); }

  // The volume maps of a saved ".gcm" file, loaded back onto the current volume.
  hostsim::VolumeMapSetView loadMaps(const std::string& path) {
    apply({"vmp", "load", path});
    const auto maps = control().volumeMaps(control().currentDocument());
    EXPECT_TRUE(maps.has_value());
    return maps.value_or(hostsim::VolumeMapSetView{});
  }

  // The Ref2Vox, Vox2Ref and Inst map values of one run over the whole of vtc for the VOI of the
  // given number, saved as "<prefix>_<VOI>.gcm": they rest on the data alone, not on the surrogates.
  // The run is bounded, so that a VTC refused by a dialog that asks again cannot hang the case.
  std::vector<std::vector<float>> realMaps(const std::string& vtc, int voi, const std::string& prefix,
                                           const std::string& name) {
    const auto call = [&] { EXPECT_TRUE(runSelection({voi, 0}, {{"A", vtc, 1, 120}}, prefix)); };
    EXPECT_TRUE(testsupport::endsWithinBounds(call));
    const hostsim::VolumeMapSetView maps = loadMaps(dir() + "/" + prefix + "_" + name + ".gcm");
    std::vector<std::vector<float>> values;
    for (std::size_t k = 0; k < 3 && k < maps.maps.size(); ++k)
      values.push_back(maps.maps[k].values);
    EXPECT_EQ(values.size(), 3u);
    return values;
  }
};

// ---- The main run -----------------------------------------------------------------------------

TEST_F(LeadlagPlugin, TwoVoisTwoConditionsSaveMapsAndLogs) {
  const SceneSpec spec;
  const std::string vtc = openScene(spec);
  ASSERT_TRUE(init());
  const std::string vtcBefore = readFile(vtc);

  EXPECT_TRUE(runSelection({1, 2, 0}, {{"First", vtc, 1, 60}, {"Second", vtc, 61, 120}}, "run1"));
  EXPECT_EQ(readFile(vtc), vtcBefore);
  for (const char* file : {"run1_Seed.gcm", "run1_Seed.log", "run1_Other.gcm", "run1_Other.log"})
    EXPECT_TRUE(exists(file)) << file;
  const Strings log = control().logLines();
  EXPECT_TRUE(contains(log, "GCM>\nGCM> Written data: " + dir() + "/run1_Seed.gcm"));
  EXPECT_TRUE(contains(log, "GCM> Written  log: " + dir() + "/run1_Other.log"));
  EXPECT_TRUE(contains(log, "GCM> \nGCM> Done, all computations succesful"));
  // No map stays on the volume after the run.
  EXPECT_FALSE(control().volumeMaps(control().currentDocument()).has_value());

  // Six map types per condition, in code order, condition after condition.
  const hostsim::VolumeMapSetView maps = loadMaps(dir() + "/run1_Seed.gcm");
  ASSERT_EQ(maps.maps.size(), 12u);
  const char* suffixes[] = {"Ref2Vox", "Vox2Ref", "Inst", "dGCM", "dGCM IT", "dGCM RC"};
  const int32_t colors[6][4] = {{0x40, 0xFF, 0, 0},           {0x4000, 0xFF00, 0, 0},
                                {0x400000, 0xFF0000, 0, 0},   {0x40, 0xFF, 0x4000, 0xFF00},
                                {0x40, 0xFF, 0x4000, 0xFF00}, {0x40, 0xFF, 0x4000, 0xFF00}};
  ASSERT_EQ(maps.parameterNames, (Strings{"thres q=0.010", "thres q=0.050", "thres q=0.100"}));
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < 6; ++k) {
      const auto& map = maps.maps[static_cast<std::size_t>(c * 6 + k)];
      SCOPED_TRACE(map.name);
      EXPECT_EQ(map.name, std::string(c == 0 ? "First" : "Second") + ": " + suffixes[k]);
      EXPECT_EQ(map.record.MapType, 101);
      EXPECT_EQ(map.record.UseOwnColors, 1);
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(map.record.Colors[i], colors[k][i]);
      if (k == 5) {
        EXPECT_FLOAT_EQ(map.record.ThresholdMin, 0.2f);
        EXPECT_FLOAT_EQ(map.record.ThresholdMax, 0.7f);
        continue;
      }
      ASSERT_EQ(map.parameterValues.size(), 3u);
      EXPECT_EQ(map.record.ThresholdMin, map.parameterValues[0]);
      EXPECT_FLOAT_EQ(map.record.ThresholdMax, (k == 2 ? 5.0f : 3.0f) * map.parameterValues[0]);
      EXPECT_LE(map.parameterValues[0], map.parameterValues[1] + 1e-6f);
    }
  }

  // The planted influence: every target voxel above the q = 0.05 threshold of the seed's Ref2Vox.
  const auto& ref2Vox = maps.maps[0];
  const float threshold = ref2Vox.parameterValues[1];
  ASSERT_GT(threshold, 0.0f);
  int hits = 0;
  for (int z = 0; z < spec.dimZ; ++z)
    for (int y = 0; y < spec.dimY; ++y)
      for (int x = 0; x < spec.dimX; ++x) {
        const float v = ref2Vox.values[static_cast<std::size_t>((z * spec.dimY + y) * spec.dimX + x)];
        if (spec.targetBlock.contains(x, y, z) && v >= threshold)
          ++hits;
        if (spec.dimVoxels.contains(x, y, z) || spec.constantVoxels.contains(x, y, z)) {
          EXPECT_EQ(v, 0.0f);
        }
      }
  EXPECT_EQ(hits, spec.targetBlock.voxels());
}

TEST_F(LeadlagPlugin, LogFileHoldsTheParameterBlockAndCounters) {
  const SceneSpec spec;
  const std::string vtc = openScene(spec);
  ASSERT_TRUE(init());
  ASSERT_TRUE(runSelection({1, 0}, {{"All", vtc, 1, 120}}, "out"));

  const int voxels = spec.dimX * spec.dimY * spec.dimZ;
  const int skipped = spec.dimVoxels.voxels();
  const int illDefined = spec.constantVoxels.voxels();
  auto percent = [&](int count) {
    std::ostringstream out;
    out << static_cast<float>(count) / static_cast<float>(voxels) * 100.0f;
    return out.str();
  };
  const std::string expected = parameterBlock(1) +
                               "VOI: Seed\n*********\n"
                               "\n\tCondition: All\n\t--------------\n"
                               "\tVTC: " +
                               vtc +
                               "\n\tintv(s):\n\t\t1\t-\t120\n"
                               "\n\tTotal nr. time-points: 120\n\tEffective nr. time-points: 119\n"
                               "\tVoxels skipped: " +
                               std::to_string(skipped) + "\t(" + percent(skipped) +
                               "%)\n"
                               "\tVoxels ill-defined: " +
                               std::to_string(illDefined) + "\t(" + percent(illDefined) +
                               "%)\n"
                               "\tSurrogates ill-defined: 0\t(0%)\n";
  EXPECT_EQ(readFile(dir() + "/out_Seed.log"), expected);
}

// A seeded VTC's ".log" against the engine's numpy twin (tests/granger/fixtures/make_fixtures.py, log_case):
// the time points of two protocol intervals at order 2 and the voxels skipped and ill-defined, with voxels
// planted at the edges of each count. The surrogates' seed comes from the clock, but no count depends on it:
// with a fitted reference, the surrogate fit of every voxel whose own fit succeeded succeeds too.
TEST_F(LeadlagPlugin, LogFileCountsMatchTheEnginesTwin) {
  std::string vtc;
  const std::vector<Strings> lines = openLogCase(vtc);
  ASSERT_FALSE(lines.empty());
  const std::string vtcBefore = readFile(vtc);
  ASSERT_TRUE(init());
  ASSERT_TRUE(runLogCase(vtc, "seeded"));

  const std::string expected =
      parameterBlock(std::stoi(lines[0][1])) + "VOI: Seed\n*********\n" +
      "\n\tCondition: Both\n\t---------------\n" + "\tVTC: " + vtc + "\n\tintv(s):\n\t\t" + lines[1][1] +
      "\t-\t" + lines[1][2] + "\n\t\t" + lines[1][3] + "\t-\t" + lines[1][4] + "\n" +
      "\n\tTotal nr. time-points: " + lines[3][1] + "\n\tEffective nr. time-points: " + lines[4][1] + "\n" +
      "\tVoxels skipped: " + lines[5][1] + "\t(" + lines[5][2] + "%)\n" +
      "\tVoxels ill-defined: " + lines[6][1] + "\t(" + lines[6][2] + "%)\n" +
      "\tSurrogates ill-defined: 0\t(0%)\n";
  EXPECT_EQ(readFile(dir() + "/seeded_Seed.log"), expected);
  EXPECT_EQ(readFile(vtc), vtcBefore);
}

// The plug-in built with the engine's clock fixed (tests/leadlag/seeded/): the log case's maps and
// their FDR thresholds, which rest on the surrogates and on the voxel loop's draws, against the
// numpy twin of the whole engine (tests/granger/fixtures/make_fixtures.py, seeded_maps). A threshold is a
// value of its map that the walk picks, so it agrees as closely as the maps once the walk picks the same.
class LeadlagSeeded : public LeadlagPlugin {
protected:
  LeadlagSeeded() : LeadlagPlugin("LeadlagSeeded") {}

  // The five thresholded maps of "<prefix>_Seed.gcm" against the rest of the twin's file.
  void expectTwinsMaps(const std::string& prefix, testsupport::CaseFile& twin) {
    const hostsim::VolumeMapSetView maps = loadMaps(dir() + "/" + prefix + "_Seed.gcm");
    ASSERT_EQ(maps.maps.size(), 6u);
    for (std::size_t k = 0; k < 5; ++k) {
      SCOPED_TRACE(maps.maps[k].name);
      ASSERT_EQ(twin.words(), (Strings{"map", std::to_string(k)}));
      const std::vector<double> values = twin.numbers();
      const std::vector<double> thresholds = twin.numbers();
      const std::vector<double> mapValues(maps.maps[k].values.begin(), maps.maps[k].values.end());
      const std::vector<double> mapThresholds(maps.maps[k].parameterValues.begin(),
                                              maps.maps[k].parameterValues.end());
      // The engine fits in single precision (detrending around 1000 included), the twin in double.
      EXPECT_ALL_CLOSE(mapValues, values, testsupport::mixed(2e-3, 5e-4));
      EXPECT_ALL_CLOSE(mapThresholds, thresholds, testsupport::relative(2e-5));
    }
  }
};

TEST_F(LeadlagSeeded, MapsAndThresholdsMatchTheEnginesTwin) {
  std::string vtc;
  ASSERT_FALSE(openLogCase(vtc).empty());
  ASSERT_TRUE(init());
  ASSERT_TRUE(runLogCase(vtc, "seeded"));
  testsupport::CaseFile twin("seeded_maps.txt");
  ASSERT_EQ(twin.words(), (Strings{"clock", "1700000000", "surrogates", "50"}));
  expectTwinsMaps("seeded", twin);
}

// A block design on the same VTC: blocks of 10 volumes at order 3, each 7 effective time points,
// pooled into one fit per voxel (real and surrogate), against the same twin (seeded_blocks).
TEST_F(LeadlagSeeded, BlockDesignMatchesTheEnginesTwin) {
  std::string vtc;
  ASSERT_FALSE(openLogCase(vtc).empty());
  testsupport::CaseFile twin("seeded_blocks.txt");
  ASSERT_EQ(twin.words(), (Strings{"clock", "1700000000", "surrogates", "50"}));
  const Strings design = twin.words();
  ASSERT_GE(design.size(), 4u);
  ASSERT_EQ(design[0], "order");
  ASSERT_EQ(design[2], "intervals");
  apply({"protocol", "new", "volumes"});
  apply({"protocol", "condition", "Task"});
  for (std::size_t i = 3; i + 1 < design.size(); i += 2)
    apply({"protocol", "interval", "Task", design[i], design[i + 1]});
  apply({"protocol", "save", dir() + "/blocks.prt"});
  writeIni("NumSurrogateSimulations= 50\nAutoRegressionOrder= " + design[1] + "\n");
  ASSERT_TRUE(init());
  ASSERT_TRUE(runLogCase(vtc, "blocks", "blocks.prt"));
  expectTwinsMaps("blocks", twin);
}

// ---- Block designs ----------------------------------------------------------------------------

// Consecutive blocks from volume 1 on: count of them, each of length volumes.
std::vector<std::pair<int, int>> blocksOf(int count, int length) {
  std::vector<std::pair<int, int>> blocks;
  for (int b = 0; b < count; ++b)
    blocks.emplace_back(1 + b * length, (b + 1) * length);
  return blocks;
}

// A condition's intervals from a protocol in volumes, pooled into one fit per voxel however short
// each is: the ".log" lists them and counts their time points (last - first + 1 each) and effective
// time points (less the order each), and the planted influence still shows.
struct BlockDesign {
  const char* name;
  int order;
  std::vector<std::pair<int, int>> intervals;
  int total, effective;
};

const BlockDesign kBlockDesigns[] = {
    {"ElevenBlocksOfTenAtOrderThree", 3, blocksOf(11, 10), 110, 77},
    // (1, 6) at order 5 counts 6 time points and 1 effective one.
    {"OneToSixAtOrderFiveWithALongBlock", 5, {{1, 6}, {11, 120}}, 116, 106},
};

TEST_F(LeadlagPlugin, BlockDesignsPoolTheirIntervalsIntoOneFit) {
  const SceneSpec spec;
  for (const BlockDesign& c : kBlockDesigns) {
    SCOPED_TRACE(c.name);
    control().reset();
    const std::string vtc = openScene(spec);
    apply({"protocol", "new", "volumes"});
    apply({"protocol", "condition", "Task"});
    std::string listed;
    for (const auto& [first, last] : c.intervals) {
      apply({"protocol", "interval", "Task", std::to_string(first), std::to_string(last)});
      listed += "\t\t" + std::to_string(first) + "\t-\t" + std::to_string(last) + "\n";
    }
    apply({"protocol", "save", dir() + "/task.prt"});
    writeIni("NumSurrogateSimulations= 50\nAutoRegressionOrder= " + std::to_string(c.order) + "\n");
    ASSERT_TRUE(init());
    queue({Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(2), Answer::ofText("Blocks"),
           Answer::ofOpenFile(vtc), Answer::ofOpenFile(dir() + "/task.prt"), Answer::ofInteger(1),
           Answer::cancelOf(AnswerKind::OpenFile), Answer::ofText(""),
           Answer::ofSaveFile(dir() + "/" + c.name)});
    ASSERT_TRUE(run());
    expectBalancedAndClean();
    const std::string log = readFile(dir() + "/" + c.name + "_Seed.log");
    EXPECT_TRUE(contains(log, "\tVTC: " + vtc + "\n\tintv(s):\n" + listed +
                                  "\n\tTotal nr. time-points: " + std::to_string(c.total) +
                                  "\n\tEffective nr. time-points: " + std::to_string(c.effective) + "\n"))
        << log;

    // The planted influence: the target block's Ref2Vox values lead the map.
    const hostsim::VolumeMapSetView maps = loadMaps(dir() + "/" + c.name + "_Seed.gcm");
    ASSERT_EQ(maps.maps.size(), 6u);
    const std::vector<float>& ref2Vox = maps.maps[0].values;
    float inside = std::numeric_limits<float>::max(), outside = 0.0f;
    for (int z = 0; z < spec.dimZ; ++z)
      for (int y = 0; y < spec.dimY; ++y)
        for (int x = 0; x < spec.dimX; ++x) {
          const float v = ref2Vox[static_cast<std::size_t>((z * spec.dimY + y) * spec.dimX + x)];
          if (spec.targetBlock.contains(x, y, z))
            inside = std::min(inside, v);
          else
            outside = std::max(outside, v);
        }
    EXPECT_GT(inside, outside);
    EXPECT_GE(inside, maps.maps[0].parameterValues[1]) << "the q = 0.05 threshold";
  }
}

// ---- Cancel paths -----------------------------------------------------------------------------

TEST_F(LeadlagPlugin, CancelAtEveryPromptEndsCleanly) {
  const std::string vtc = openScene();
  ASSERT_TRUE(init());
  const std::vector<Answer> full = {Answer::ofInteger(1),    Answer::ofInteger(0),
                                    Answer::ofInteger(1),    Answer::ofText("A"),
                                    Answer::ofOpenFile(vtc), Answer::ofInteger(1),
                                    Answer::ofInteger(60),   Answer::cancelOf(AnswerKind::OpenFile),
                                    Answer::ofText(""),      Answer::ofSaveFile(dir() + "/never")};
  // Each prompt in turn is cancelled; the VTC dialog's cancel after an entry closes the condition,
  // so only its first, before any entry, stands for it.
  const std::size_t cancellable[] = {0, 2, 3, 4, 5, 6, 8, 9};
  for (const std::size_t at : cancellable) {
    SCOPED_TRACE(at);
    for (std::size_t i = 0; i < at; ++i)
      control().queueAnswer(full[i]);
    control().queueAnswer(Answer::cancelOf(full[at].kind));
    EXPECT_FALSE(run());
    EXPECT_TRUE(contains(control().logLines(), "GCM> Canceled by user."));
    expectBalancedAndClean();
    EXPECT_FALSE(exists("never_Seed.gcm"));
    control().reset();
    openScene();
  }
}

// ---- The selection prompts -------------------------------------------------------------------

// A prompt sequence at an edge of the selection: the settings lines added to the suite's, a
// millisecond protocol "task.prt" of one interval (or none), the answers, and what the run shows.
struct PromptCase {
  const char* name;
  const char* ini;
  std::vector<std::string> msInterval; // start and end in milliseconds; empty: no protocol
  std::vector<Answer> (*answers)(const std::string& vtc, const std::string& dir);
  bool result;
  Strings boxes;       // every message box, in order
  Strings lines;       // log lines that must be there
  Strings absentLines; // and must not
  Strings files;       // result files that must be written
  Strings absentFiles; // and must not
};

void PrintTo(const PromptCase& c, std::ostream* out) {
  *out << c.name;
}

Answer cancelFile() {
  return Answer::cancelOf(AnswerKind::OpenFile);
}

const PromptCase kPromptCases[] = {
    // "Add all" after two single VOIs replaces them: appended, the names would repeat and be refused.
    {"AddAllReplacesTheChosenVois",
     "",
     {},
     [](const std::string& vtc, const std::string& dir) {
       return selectionAnswers({1, 2, 3}, {{"A", vtc, 1, 120}}, dir + "/all");
     },
     true,
     {},
     {"GCM> Added <b>ALL</b> (other) VOI's in current VOI-list"},
     {},
     {"all_Seed.gcm", "all_Seed.log", "all_Other.gcm", "all_Other.log"},
     {}},
    {"TheSameVoiTwiceIsKeptOnce",
     "",
     {},
     [](const std::string& vtc, const std::string& dir) {
       return selectionAnswers({1, 1, 0}, {{"A", vtc, 1, 120}}, dir + "/once");
     },
     true,
     {"<b>Invalid selection</b><br>You have already selected that VOI. Try again after closing this "
      "messagebox."},
     {},
     {},
     {"once_Seed.log"},
     {"once_Other.log"}},
    // 5 - 5 + 1 is not greater than the order 1; the interval is asked again (5 to 9, alone in its
    // condition, gives the 4 effective time points that the fit of order 1 needs).
    {"AnIntervalNotLongerThanTheOrderIsAskedAgain",
     "",
     {},
     [](const std::string& vtc, const std::string& dir) {
       return std::vector<Answer>{
           Answer::ofInteger(1), Answer::ofInteger(0),    Answer::ofInteger(1),
           Answer::ofText("A"),  Answer::ofOpenFile(vtc), Answer::ofInteger(5),
           Answer::ofInteger(5), Answer::ofInteger(5),    Answer::ofInteger(9),
           cancelFile(),         Answer::ofText(""),      Answer::ofSaveFile(dir + "/short")};
     },
     true,
     {"<b>Invalid selection</b><br>The interval (5, 5) is too short: last-first+1 must be greater than "
      "AR-order(1)<br><br>Try again after closing this dialog"},
     {"GCM> \t\t5\t-\t9"},
     {},
     {"short_Seed.log"},
     {}},
    {"AnEmptyFirstConditionNameIsAskedAgain",
     "",
     {},
     [](const std::string&, const std::string&) {
       return std::vector<Answer>{Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(1),
                                  Answer::ofText(""), Answer::cancelOf(AnswerKind::Text)};
     },
     false,
     {"<b>Invalid selection</b><br>You have select at least one Condition. Try again after closing this "
      "dialog"},
     {"GCM> Canceled by user."},
     {},
     {},
     {}},
    // TR 2000 ms: 0 - 9999 ms are volumes 1 to 5.
    {"MillisecondsBecomeVolumes",
     "",
     {"0", "9999"},
     [](const std::string& vtc, const std::string& dir) {
       return std::vector<Answer>{Answer::ofInteger(1),
                                  Answer::ofInteger(0),
                                  Answer::ofInteger(2),
                                  Answer::ofText("A"),
                                  Answer::ofOpenFile(vtc),
                                  Answer::ofOpenFile(dir + "/task.prt"),
                                  Answer::ofInteger(1),
                                  cancelFile(),
                                  Answer::cancelOf(AnswerKind::Text)};
     },
     false,
     {},
     {"GCM> \tWARNING: The specified protocol has millisecond resolution, GCM requires volumes",
      "GCM> \t\t1\t-\t5", "GCM> Canceled by user."},
     {},
     {},
     {}},
    // 0 - 999 ms: the last volume is raised to the first, (1, 1), too short for order 1.
    {"AMillisecondIntervalTooShortEndsTheRun",
     "",
     {"0", "999"},
     [](const std::string& vtc, const std::string& dir) {
       return std::vector<Answer>{Answer::ofInteger(1),    Answer::ofInteger(0),
                                  Answer::ofInteger(2),    Answer::ofText("A"),
                                  Answer::ofOpenFile(vtc), Answer::ofOpenFile(dir + "/task.prt"),
                                  Answer::ofInteger(1)};
     },
     false,
     {},
     {"GCM> ERROR : The interval (1, 1) is invalid: last-first+1 must be greater than AR-order(1)"},
     {"GCM> Canceled by user.", "GCM> Terminal error, sorry. Exiting..."},
     {},
     {}},
    // With separate source and target VTCs a cancelled target ends the run, pairs chosen or not.
    {"ACancelledTargetEndsTheRun",
     "SeparateSourceTargetVTCs= 1\n",
     {},
     [](const std::string& vtc, const std::string&) {
       return std::vector<Answer>{Answer::ofInteger(1), Answer::ofInteger(0),    Answer::ofInteger(1),
                                  Answer::ofText("A"),  Answer::ofOpenFile(vtc), Answer::ofOpenFile(vtc),
                                  Answer::ofInteger(1), Answer::ofInteger(120),  Answer::ofOpenFile(vtc),
                                  cancelFile()};
     },
     false,
     {},
     {"GCM> Canceled by user."},
     {},
     {},
     {}},
};

class LeadlagPrompts : public LeadlagPlugin, public testing::WithParamInterface<PromptCase> {};

TEST_P(LeadlagPrompts, EndWithTheirBoxesLinesAndFiles) {
  const PromptCase& c = GetParam();
  const std::string vtc = openScene();
  if (!c.msInterval.empty()) {
    apply({"protocol", "new", "msec"});
    apply({"protocol", "condition", "Task"});
    apply({"protocol", "interval", "Task", c.msInterval[0], c.msInterval[1]});
    apply({"protocol", "save", dir() + "/task.prt"});
  }
  writeIni(std::string("NumSurrogateSimulations= 50\n") + c.ini);
  ASSERT_TRUE(init());
  queue(c.answers(vtc, dir()));
  EXPECT_EQ(run(), c.result);
  expectBalancedAndClean();
  EXPECT_EQ(control().messageBoxes(), c.boxes);
  const Strings log = control().logLines();
  for (const std::string& line : c.lines)
    EXPECT_TRUE(contains(log, line)) << line;
  for (const std::string& line : c.absentLines)
    EXPECT_FALSE(contains(log, line)) << line;
  for (const std::string& file : c.files)
    EXPECT_TRUE(exists(file)) << file;
  for (const std::string& file : c.absentFiles)
    EXPECT_FALSE(exists(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Selections, LeadlagPrompts, testing::ValuesIn(kPromptCases),
                         [](const testing::TestParamInfo<PromptCase>& info) { return info.param.name; });

// ---- Refusals ---------------------------------------------------------------------------------

// A selection of one condition over the whole scene VTC that the run refuses: the region added to
// the scene's two, the VOI prompt's answers, the output prefix, a folder in the way of a result
// file, the log lines that must (and must not) be there, and the files that must not be left.
struct RefusedSelection {
  const char* name;
  const char* region;      // added after "Seed" and "Other"; "" for none
  std::vector<int32_t> at; // its coordinates; empty: the scene's target block
  std::vector<int> vois;   // the VOI prompt's answers
  const char* prefix;      // below the working folder
  Strings lines;           // parts of log lines that must be there
  Strings absent;          // files (or folders) below the working folder that must not exist
  Strings absentLines;     // parts of log lines that must not be there
  const char* blocker;     // a folder made first below the working folder; "" for none
};

const RefusedSelection kRefusals[] = {
    {"TwoVoisOfOneName",
     "Seed",
     {},
     {4},
     "dup",
     {"Two selected VOIs are named 'Seed'"},
     {"dup_Seed.gcm", "dup_Seed.log"},
     {},
     ""},
    {"AVoiOutsideTheBox",
     "Outside",
     {200, 200, 200},
     {3, 0},
     "out",
     {"VOI 'Outside' has no voxel inside the bounding box", "An invalid input parameter-set"},
     {"out_Outside.gcm"},
     {},
     ""},
    {"AnUnwritableOutputFolder",
     "",
     {},
     {1, 0},
     "missing/folder/out",
     {"Could not save the maps of VOI 'Seed'", "missing/folder/out_Seed.gcm': the host wrote no file there"},
     {"missing"},
     {"Written"},
     ""},
    // The maps are saved, the ".log" cannot be: the run fails, says so and keeps neither.
    {"ALogThatCannotBeWritten",
     "",
     {},
     {1, 0},
     "blocked",
     {"Written data: ", "Could not write the log file '"},
     {"blocked_Seed.gcm"},
     {"Written  log"},
     "blocked_Seed.log"},
};

void PrintTo(const RefusedSelection& c, std::ostream* out) {
  *out << c.name;
}

class LeadlagRefusal : public LeadlagPlugin, public testing::WithParamInterface<RefusedSelection> {};

TEST_P(LeadlagRefusal, EndsFalseWithItsMessageAndLeavesNoFileItNames) {
  const RefusedSelection& c = GetParam();
  const SceneSpec spec;
  const std::string vtc = openScene(spec);
  if (*c.region != '\0')
    addRegion(c.region, c.at.empty() ? granger_demo::blockCoordinates(spec, spec.targetBlock) : c.at);
  if (*c.blocker != '\0')
    std::filesystem::create_directory(dir() + "/" + c.blocker);
  ASSERT_TRUE(init());
  const std::string vtcBefore = readFile(vtc);
  EXPECT_FALSE(runSelection(c.vois, {{"A", vtc, 1, 120}}, c.prefix));
  for (const std::string& line : c.lines)
    EXPECT_TRUE(hasLineContaining(control().logLines(), line)) << line;
  for (const std::string& line : c.absentLines)
    EXPECT_FALSE(hasLineContaining(control().logLines(), line)) << line;
  for (const std::string& file : c.absent)
    EXPECT_FALSE(exists(file)) << file;
  EXPECT_EQ(readFile(vtc), vtcBefore);
}

INSTANTIATE_TEST_SUITE_P(Selections, LeadlagRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusedSelection>& info) {
                           return info.param.name;
                         });

TEST_F(LeadlagPlugin, RefusesATargetShorterThanItsSource) {
  SceneSpec shortSpec;
  shortSpec.volumes = 80;
  const std::string vtc = openScene();
  const std::string shortVtc = writeVtc("short.vtc", shortSpec);
  writeIni("NumSurrogateSimulations= 50\nSeparateSourceTargetVTCs= 1\n");
  ASSERT_TRUE(init());
  const std::string before[2] = {readFile(vtc), readFile(shortVtc)};
  queue({Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(1), Answer::ofText("A"),
         Answer::ofOpenFile(vtc), Answer::ofOpenFile(shortVtc), Answer::ofInteger(1), Answer::ofInteger(120),
         Answer::cancelOf(AnswerKind::OpenFile), Answer::ofText(""), Answer::ofSaveFile(dir() + "/out")});
  EXPECT_FALSE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(hasLineContaining(control().logLines(), "has 80 volumes, fewer than the 120 of its source"));
  EXPECT_FALSE(exists("out_Seed.gcm"));
  EXPECT_FALSE(exists("out_Seed.log"));
  EXPECT_EQ(readFile(vtc), before[0]);
  EXPECT_EQ(readFile(shortVtc), before[1]);
}

TEST_F(LeadlagPlugin, ASharedTargetServesBothEntries) {
  const SceneSpec spec;
  const std::string vtc = openScene(spec);
  SceneSpec otherSpec;
  otherSpec.seed = 99;
  const std::string other = writeVtc("other.vtc", otherSpec);
  const std::string copy = dir() + "/copy.vtc";
  std::filesystem::copy_file(vtc, copy);
  writeIni("NumSurrogateSimulations= 50\nSeparateSourceTargetVTCs= 1\n");
  ASSERT_TRUE(init());
  // The same selection with the second entry's target once shared, once a copy of its own: the
  // real measures do not depend on the surrogates, so they must agree to the bit.
  std::vector<std::vector<float>> measures[2];
  const std::string secondTargets[2] = {vtc, copy};
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const std::string prefix = dir() + "/pass" + std::to_string(pass);
    queue({Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(1), Answer::ofText("A"),
           Answer::ofOpenFile(vtc), Answer::ofOpenFile(vtc), Answer::ofInteger(1), Answer::ofInteger(120),
           Answer::ofOpenFile(other), Answer::ofOpenFile(secondTargets[pass]), Answer::ofInteger(1),
           Answer::ofInteger(120), Answer::cancelOf(AnswerKind::OpenFile), Answer::ofText(""),
           Answer::ofSaveFile(prefix)});
    EXPECT_TRUE(run());
    expectBalancedAndClean();
    const hostsim::VolumeMapSetView maps = loadMaps(prefix + "_Seed.gcm");
    ASSERT_EQ(maps.maps.size(), 6u);
    for (int k = 0; k < 3; ++k)
      measures[pass].push_back(maps.maps[static_cast<std::size_t>(k)].values);
  }
  EXPECT_EQ(measures[0], measures[1]);
}

TEST_F(LeadlagPlugin, CutsMapNamesOfLongConditionNamesToTheHostBuffer) {
  const std::string vtc = openScene();
  ASSERT_TRUE(init());
  const std::string name(255, 'c');
  EXPECT_TRUE(runSelection({1, 0}, {{name, vtc, 1, 120}}, "long"));
  const hostsim::VolumeMapSetView maps = loadMaps(dir() + "/long_Seed.gcm");
  ASSERT_EQ(maps.maps.size(), 6u);
  EXPECT_EQ(maps.maps[5].name, name);
}

// Protocol steps that end the run: their answers up to the refusal, and the line that says why.
TEST_F(LeadlagPlugin, RefusesAMillisecondProtocolWithoutTr) {
  SceneSpec spec;
  spec.tr = 0.0f;
  const std::string vtc = openScene(spec);
  apply({"protocol", "new", "msec"});
  apply({"protocol", "condition", "Task"});
  apply({"protocol", "interval", "Task", "0", "99999"});
  apply({"protocol", "save", dir() + "/task.prt"});
  ASSERT_TRUE(init());
  const std::string before[2] = {readFile(vtc), readFile(dir() + "/task.prt")};
  queue({Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(2), Answer::ofText("A"),
         Answer::ofOpenFile(vtc), Answer::ofOpenFile(dir() + "/task.prt"), Answer::ofInteger(1)});
  EXPECT_FALSE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(hasLineContaining(control().logLines(), "is not positive: cannot convert milliseconds"));
  EXPECT_TRUE(contains(control().logLines(), "GCM> Terminal error, sorry. Exiting..."));
  EXPECT_EQ(readFile(vtc), before[0]);
  EXPECT_EQ(readFile(dir() + "/task.prt"), before[1]);
}

TEST_F(LeadlagPlugin, RefusesAProtocolWithoutConditions) {
  const std::string vtc = openScene();
  apply({"protocol", "new", "volumes"});
  apply({"protocol", "save", dir() + "/empty.prt"});
  ASSERT_TRUE(init());
  const std::string before = readFile(dir() + "/empty.prt");
  queue({Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(2), Answer::ofText("A"),
         Answer::ofOpenFile(vtc), Answer::ofOpenFile(dir() + "/empty.prt")});
  EXPECT_FALSE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(hasLineContaining(control().logLines(), "defines no condition"));
  EXPECT_EQ(readFile(dir() + "/empty.prt"), before);
}

TEST_F(LeadlagPlugin, VoiNamesAreMadeSafeInFileNames) {
  const SceneSpec spec;
  const std::string vtc = openScene(spec);
  addRegion("../up", granger_demo::blockCoordinates(spec, spec.seedRegion));
  ASSERT_TRUE(init());
  EXPECT_TRUE(runSelection({3, 0}, {{"A", vtc, 1, 120}}, "out"));
  EXPECT_TRUE(exists("out____up.gcm"));
  EXPECT_TRUE(exists("out____up.log"));
}

// ---- Hostile inputs ------------------------------------------------------------------------------

class LeadlagHostile;

struct HostileCase {
  const char* title;
  const char* ini; // added to the suite's settings file
  std::function<void(LeadlagHostile&)> arrange;
  std::function<std::vector<Answer>(const std::string& dir)> answers;
  bool result;
  Strings boxes;
  Strings lines;            // log lines the call must write; each "@/" stands for the working folder
  Strings added;            // files the call leaves in the working folder
  Strings absentLines = {}; // log lines the call must not write
};

class LeadlagHostile : public LeadlagPlugin {
public:
  using LeadlagPlugin::apply;
  using LeadlagPlugin::dir;

  // What the case puts in the working folder, removed when it ends.
  granger_test::PlantedFiles& planted() { return planted_; }

protected:
  void runCase(const HostileCase& c) {
    SCOPED_TRACE(c.title);
    load();
    writeIni(std::string("NumSurrogateSimulations= 50\n") + c.ini);
    openScene();
    c.arrange(*this);
    ASSERT_TRUE(init());
    testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    planted_.forgetLeftovers(before);
    // A dialog asked again after every cancel would never end: the call runs bounded.
    const auto call = [&] {
      queue(c.answers(dir()));
      EXPECT_EQ(run(), c.result);
      EXPECT_TRUE(testsupport::noCancelAskedAgain(control().promptsAsked()));
      EXPECT_EQ(control().messageBoxes(), c.boxes);
      const Strings log = control().logLines();
      for (const std::string& part : c.lines) {
        const std::string line = inFolder(part, dir());
        EXPECT_TRUE(contains(log, line)) << line << "\n" << testsupport::joinedLines(log);
      }
      for (const std::string& line : c.absentLines)
        EXPECT_FALSE(contains(log, line)) << line;
      EXPECT_EQ(contains(log, "GCM> \nGCM> Done, all computations succesful"), c.result);
      planted_.expectLeftoversGone();
      EXPECT_TRUE(testsupport::onlyAdded(before, dir(), c.added));
      expectBalancedAndClean();
    };
    EXPECT_TRUE(testsupport::endsWithinBounds(call));
    for (const std::string& file : c.added)
      std::filesystem::remove(dir() + "/" + file);
    planted_.clear();
  }

private:
  granger_test::PlantedFiles planted_{dir()};
};

void nothingMore(LeadlagHostile&) {}

// The scene's VTC made from spec, changed, as name in the working folder; bytes as writeSceneVariant.
std::function<void(LeadlagHostile&)> sceneVariant(const char* name, const SceneSpec& spec,
                                                  const granger_test::VtcChange& change, long bytes = 0) {
  return [=](LeadlagHostile& t) { writeSceneVariant(t.dir() + "/" + name, spec, change, bytes); };
}

// The VOI "Seed", the interval method, the condition "A", then the answers that follow.
std::vector<Answer> conditionA(const Answer& method, std::vector<Answer> then) {
  std::vector<Answer> answers = {Answer::ofInteger(1), Answer::ofInteger(0), method, Answer::ofText("A")};
  answers.insert(answers.end(), then.begin(), then.end());
  return answers;
}

// One condition "A" over the whole of dir/vtc at order 1, saved with the prefix out.
std::vector<Answer> wholeRunOf(const std::string& dir, const std::string& vtc) {
  return selectionAnswers({1, 0}, {{"A", dir + "/" + vtc, 1, 120}}, dir + "/out");
}

// A VOI voxel with a sample that is not a number is left out of the VOI's mean: the measures are
// those of the VOI without it, bit for bit, except at that voxel itself, which is ill-defined.
TEST_F(LeadlagPlugin, AVoiVoxelWithANanSampleIsLeftOutOfTheMean) {
  const SceneSpec spec;
  openScene(spec);
  std::vector<int32_t> others = granger_demo::blockCoordinates(spec, spec.seedRegion);
  others.erase(others.begin() + 3, others.begin() + 6); // the seed's voxel (2, 1, 1)
  addRegion("Three", others);
  writeSceneVariant(dir() + "/nan.vtc", spec,
                    sampleOfBlock({2, 3, 1, 2, 1, 2}, 60, std::numeric_limits<float>::quiet_NaN()));
  ASSERT_TRUE(init());
  const auto left = realMaps(dir() + "/nan.vtc", 1, "nan", "Seed");
  const auto without = realMaps(dir() + "/scene.vtc", 3, "three", "Three");
  ASSERT_EQ(left.size(), 3u);
  ASSERT_EQ(without.size(), 3u);
  const std::size_t nanVoxel = (1 * 8 + 1) * 8 + 2;
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(left[k][nanVoxel], 0.0f);
    EXPECT_NE(without[k][nanVoxel], 0.0f);
    std::vector<float> a = left[k], b = without[k];
    a[nanVoxel] = b[nanVoxel] = 0.0f;
    EXPECT_EQ(a, b);
  }
  const std::size_t target = (1 * 8 + 5) * 8 + 5; // in the target block
  EXPECT_GT(left[0][target], 0.0f);
}

// Bytes after the samples that the header announces change nothing.
TEST_F(LeadlagPlugin, BytesAfterTheAnnouncedSamplesAreIgnored) {
  const std::string vtc = openScene();
  writeSceneVariant(dir() + "/long.vtc", SceneSpec(), unchanged, 4096);
  ASSERT_TRUE(init());
  EXPECT_EQ(realMaps(dir() + "/long.vtc", 1, "long", "Seed"), realMaps(vtc, 1, "exact", "Seed"));
}

// The boxes and log lines of several rows, and the files a completed run leaves.
const std::string kBadVtc =
    "<b>Invalid selection</b><br>Either could not open vtc or the selected vtc is not of the same dimensions "
    "as previously selected ones. Resolution (3mm, 2mm, or 1mm) and reference space (un-transformed, ACPC, "
    "or TAL) must be the same for all VTCs.";
const std::string kBadPair =
    "<b>Invalid selection</b><br>Either could not open (one of) the (source or target) vtcs or (one of) the "
    "selected vtc is not of the same dimensions as previously selected ones. Resolution (3mm, 2mm, or 1mm) "
    "and reference space (un-transformed, ACPC, or TAL) must be the same for all VTCs.";
// A cancel ends the run; it never skips a condition and asks for the next.
const std::string kCancelled = "GCM> Canceled by user.";
const Strings kNoSkipping = {"GCM> Condition 'A' has no VTC: it is skipped",
                             "GCM> Condition 'B' has no VTC: it is skipped",
                             "GCM> No condition with a VTC is left: nothing to compute"};
const Strings kOutFiles = {"out_Seed.gcm", "out_Seed.log"};
const auto kCutHeader = sceneVariant("cut.vtc", SceneSpec(), unchanged, -(8 * 8 * 4 * 480 + 20));
const std::string kInvalidRun =
    "GCM> An invalid input parameter-set caused computation to terminate.\nGCM> Try "
    "again with a different parameter-set. Exiting...";

// A protocol "task.prt" in volumes with one condition "Task" of the given intervals.
std::function<void(LeadlagHostile&)> volumeProtocol(const std::vector<std::pair<int, int>>& intervals) {
  return [=](LeadlagHostile& t) {
    t.apply({"protocol", "new", "volumes"});
    t.apply({"protocol", "condition", "Task"});
    for (const auto& [first, last] : intervals)
      t.apply({"protocol", "interval", "Task", std::to_string(first), std::to_string(last)});
    t.apply({"protocol", "save", t.dir() + "/task.prt"});
  };
}

// Condition "A" over the scene's VTC with the intervals of "task.prt", saved with the prefix out.
std::vector<Answer> protocolRun(const std::string& dir) {
  return conditionA(Answer::ofInteger(2),
                    {Answer::ofOpenFile(dir + "/scene.vtc"), Answer::ofOpenFile(dir + "/task.prt"),
                     Answer::ofInteger(1), cancelFile(), Answer::ofText(""),
                     Answer::ofSaveFile(dir + "/out")});
}

// Condition "A" over the whole of the pair dir/source, dir/target at order 1, saved with the prefix out.
std::function<std::vector<Answer>(const std::string&)> pairRunOf(const std::string& source,
                                                                 const std::string& target) {
  return [=](const std::string& dir) {
    return conditionA(Answer::ofInteger(1),
                      {Answer::ofOpenFile(dir + "/" + source), Answer::ofOpenFile(dir + "/" + target),
                       Answer::ofInteger(1), Answer::ofInteger(120), cancelFile(), Answer::ofText(""),
                       Answer::ofSaveFile(dir + "/out")});
  };
}

// The run's refusal of a VTC that holds fewer samples than it must.
std::string unreadable(const std::string& vtc) {
  return "GCM> Could not read data from vtc '@/" + vtc +
         "'\nGCM> The file was corrupted (not of expected size) or made inaccessible";
}

// The run's refusal of a condition whose intervals pool too few effective time points.
std::string tooFewPoints(int effective, int minimum, int p) {
  return granger_test::tooFewPointsLine("GCM>", "A", effective, minimum, p);
}

// A VTC that is a pipe or a link to /dev/zero, alone or as the source of a pair, then the dialog
// cancelled: refused at once with the selection's box and a line saying why.
HostileCase endlessVtc(const char* title, testsupport::Endless kind, bool pair) {
  return {title,
          pair ? "SeparateSourceTargetVTCs= 1\n" : "",
          [kind](LeadlagHostile& t) {
            // Left by the previous row: the rows share the folder.
            std::filesystem::remove(t.dir() + "/endless.vtc");
            ASSERT_TRUE(testsupport::makeEndless(t.dir() + "/endless.vtc", kind));
          },
          [pair](const std::string& dir) {
            std::vector<Answer> then = {Answer::ofOpenFile(dir + "/endless.vtc")};
            if (pair)
              then.push_back(Answer::ofOpenFile(dir + "/scene.vtc"));
            then.push_back(cancelFile());
            return conditionA(Answer::ofInteger(1), then);
          },
          false,
          {pair ? kBadPair : kBadVtc},
          {kCancelled, "GCM> '@/endless.vtc' is not a regular file"},
          {},
          kNoSkipping};
}

const HostileCase kHostileInputs[] = {
    endlessVtc("a VTC that is a pipe, then the VTC dialog cancelled", testsupport::Endless::Pipe, false),
    endlessVtc("a VTC that is a link to /dev/zero, then the VTC dialog cancelled", testsupport::Endless::Zero,
               false),
    endlessVtc("a source VTC that is a pipe, then the source dialog cancelled", testsupport::Endless::Pipe,
               true),
    endlessVtc("a source VTC that is a link to /dev/zero, then the source dialog cancelled",
               testsupport::Endless::Zero, true),
    {"a condition with a VTC, then the first VTC dialog of the next condition cancelled",
     "",
     nothingMore,
     [](const std::string& dir) {
       return conditionA(Answer::ofInteger(1),
                         {Answer::ofOpenFile(dir + "/scene.vtc"), Answer::ofInteger(1),
                          Answer::ofInteger(120), cancelFile(), Answer::ofText("B"), cancelFile()});
     },
     false,
     {},
     {kCancelled},
     {},
     kNoSkipping},
    {"the VTC dialog of the only condition cancelled",
     "",
     nothingMore,
     [](const std::string&) { return conditionA(Answer::ofInteger(1), {cancelFile()}); },
     false,
     {},
     {kCancelled},
     {},
     kNoSkipping},
    {"a VTC cut inside its header, then the VTC dialog cancelled",
     "",
     kCutHeader,
     [](const std::string& dir) {
       return conditionA(Answer::ofInteger(1), {Answer::ofOpenFile(dir + "/cut.vtc"), cancelFile()});
     },
     false,
     {kBadVtc},
     {kCancelled},
     {},
     kNoSkipping},
    {"the source dialog of the only condition cancelled",
     "SeparateSourceTargetVTCs= 1\n",
     nothingMore,
     [](const std::string&) { return conditionA(Answer::ofInteger(1), {cancelFile()}); },
     false,
     {},
     {kCancelled},
     {},
     kNoSkipping},
    {"a pair with a VTC cut inside its header, then the source dialog cancelled",
     "SeparateSourceTargetVTCs= 1\n",
     kCutHeader,
     [](const std::string& dir) {
       return conditionA(Answer::ofInteger(1), {Answer::ofOpenFile(dir + "/cut.vtc"),
                                                Answer::ofOpenFile(dir + "/scene.vtc"), cancelFile()});
     },
     false,
     {kBadPair},
     {kCancelled},
     {},
     kNoSkipping},
    {"one sample of one voxel of the reference VOI not a number",
     "",
     sceneVariant("nan.vtc", SceneSpec(),
                  sampleOfBlock({2, 3, 1, 2, 1, 2}, 60, std::numeric_limits<float>::quiet_NaN())),
     [](const std::string& dir) { return wholeRunOf(dir, "nan.vtc"); },
     true,
     {},
     {"GCM> VOI 'Seed': 1 voxel of vtc '@/nan.vtc' with samples that are not finite left out of its time "
      "course"},
     kOutFiles},
    {"a sample of every voxel of the reference VOI infinite",
     "",
     sceneVariant("inf.vtc", SceneSpec(),
                  sampleOfBlock(SceneSpec().seedRegion, 0, -std::numeric_limits<float>::infinity())),
     [](const std::string& dir) { return wholeRunOf(dir, "inf.vtc"); },
     false,
     {},
     {"GCM> VOI 'Seed': 4 voxels of vtc '@/inf.vtc' with samples that are not finite left out of its time "
      "course",
      "GCM> VOI 'Seed' has no voxel with finite samples in vtc '@/inf.vtc'"},
     {}},
    // A constant reference fits nothing: every voxel is ill-defined.
    {"every voxel ill-defined",
     "",
     sceneVariant(
         "flat.vtc", SceneSpec(),
         [](formats::VtcFile& vtc) { std::fill(vtc.floatSamples.begin(), vtc.floatSamples.end(), 1000.0f); }),
     [](const std::string& dir) { return wholeRunOf(dir, "flat.vtc"); },
     false,
     {},
     {"GCM> No voxel could be fitted for VOI 'Seed' in condition 'A': 0 voxels were skipped and 256 "
      "ill-defined, so its maps would hold nothing"},
     {}},
    // At order 1, 5 to 5 is refused and asked again; 5 to 6 is taken and joins a second VTC's interval
    // in the condition's fit, which that interval carries.
    {"the interval 5 to 6 at order 1, pooled with a second VTC",
     "",
     [](LeadlagHostile& t) { std::filesystem::copy_file(t.dir() + "/scene.vtc", t.dir() + "/copy.vtc"); },
     [](const std::string& dir) {
       return conditionA(Answer::ofInteger(1),
                         {Answer::ofOpenFile(dir + "/scene.vtc"), Answer::ofInteger(5), Answer::ofInteger(5),
                          Answer::ofInteger(5), Answer::ofInteger(6), Answer::ofOpenFile(dir + "/copy.vtc"),
                          Answer::ofInteger(11), Answer::ofInteger(120), cancelFile(), Answer::ofText(""),
                          Answer::ofSaveFile(dir + "/out")});
     },
     true,
     {"<b>Invalid selection</b><br>The interval (5, 5) is too short: last-first+1 must be greater than "
      "AR-order(1)<br><br>Try again after closing this dialog"},
     {"GCM> \t\t5\t-\t6", "GCM> \t\t11\t-\t120"},
     kOutFiles},
    // The prompt takes 1 to 2, which mean and trend removal leave all zero.
    {"a VTC of 2 volumes at order 1",
     "",
     [](LeadlagHostile& t) {
       SceneSpec two;
       two.volumes = 2;
       writeSceneVariant(t.dir() + "/two.vtc", two, unchanged);
     },
     [](const std::string& dir) {
       return conditionA(Answer::ofInteger(1),
                         {Answer::ofOpenFile(dir + "/two.vtc"), Answer::ofInteger(1), Answer::ofInteger(2),
                          cancelFile(), Answer::ofText(""), Answer::ofSaveFile(dir + "/out")});
     },
     false,
     {},
     {"GCM> \t\t1\t-\t2", tooFewPoints(0, 4, 1), kInvalidRun},
     {}},
    // One interval fits soundly from 2p + 2 volumes on (5 at order 1); blocks of 2 and 3 volumes
    // count none.
    {"a protocol block of 5 volumes alone at order 2",
     "AutoRegressionOrder= 2\n",
     volumeProtocol({{11, 15}}),
     protocolRun,
     false,
     {},
     {tooFewPoints(3, 4, 2), kInvalidRun},
     {}},
    {"a protocol block of 6 volumes alone at order 2",
     "AutoRegressionOrder= 2\n",
     volumeProtocol({{11, 16}}),
     protocolRun,
     true,
     {},
     {"GCM> \t\t11\t-\t16"},
     kOutFiles},
    {"a protocol block of 4 volumes alone at order 1",
     "",
     volumeProtocol({{11, 14}}),
     protocolRun,
     false,
     {},
     {tooFewPoints(3, 4, 1), kInvalidRun},
     {}},
    {"a protocol block of 5 volumes alone at order 1",
     "",
     volumeProtocol({{11, 15}}),
     protocolRun,
     true,
     {},
     {"GCM> \t\t11\t-\t15"},
     kOutFiles},
    {"a protocol interval of 1 to 10 alone at order 3",
     "AutoRegressionOrder= 3\n",
     volumeProtocol({{1, 10}}),
     protocolRun,
     true,
     {},
     {"GCM> \t\t1\t-\t10"},
     kOutFiles},
    {"a protocol interval of 1 to 7 alone at order 3",
     "AutoRegressionOrder= 3\n",
     volumeProtocol({{1, 7}}),
     protocolRun,
     false,
     {},
     {tooFewPoints(4, 5, 3), kInvalidRun},
     {}},
    {"four protocol blocks of 2 volumes at order 1",
     "",
     volumeProtocol(blocksOf(4, 2)),
     protocolRun,
     false,
     {},
     {tooFewPoints(0, 4, 1), kInvalidRun},
     {}},
    // A block met again is the same segment pooled twice: no new information, counted once.
    {"a protocol block of 4 volumes twice at order 1",
     "",
     volumeProtocol({{11, 14}, {11, 14}}),
     protocolRun,
     false,
     {},
     {tooFewPoints(3, 4, 1), kInvalidRun},
     {}},
    {"eight protocol blocks of 3 volumes at order 2",
     "AutoRegressionOrder= 2\n",
     volumeProtocol(blocksOf(8, 3)),
     protocolRun,
     false,
     {},
     {tooFewPoints(0, 4, 2), kInvalidRun},
     {}},
    // The minimum is cautious: these pooled sets would fit soundly, and are refused all the same.
    {"three protocol blocks of 4 volumes at order 3",
     "AutoRegressionOrder= 3\n",
     volumeProtocol({{11, 14}, {21, 24}, {31, 34}}),
     protocolRun,
     false,
     {},
     {tooFewPoints(3, 5, 3), kInvalidRun},
     {}},
    {"protocol blocks of 4 and 3 volumes at order 1",
     "",
     volumeProtocol({{11, 14}, {21, 23}}),
     protocolRun,
     false,
     {},
     {tooFewPoints(3, 4, 1), kInvalidRun},
     {}},
    // Not longer than the order: the run refuses the interval itself.
    {"a protocol interval of 1 to 5 at order 5",
     "AutoRegressionOrder= 5\n",
     volumeProtocol({{1, 5}, {11, 120}}),
     protocolRun,
     false,
     {},
     {"GCM> An interval (1, 5) for vtc '@/scene.vtc', 120 volumes, in condition 'A' was wrongly specified "
      "(N.B. last-first+1 must be greater than AR-order(5))",
      kInvalidRun},
     {}},
    {"a protocol interval of 1 to 6 alone at order 5",
     "AutoRegressionOrder= 5\n",
     volumeProtocol({{1, 6}}),
     protocolRun,
     false,
     {},
     {tooFewPoints(1, 7, 5), kInvalidRun},
     {}},
    {"eleven blocks of 10 volumes at order 3",
     "AutoRegressionOrder= 3\n",
     volumeProtocol(blocksOf(11, 10)),
     protocolRun,
     true,
     {},
     {"GCM> \t\t1\t-\t10", "GCM> \t\t101\t-\t110"},
     kOutFiles},
    {"an interval method the prompt does not offer",
     "",
     nothingMore,
     [](const std::string& dir) {
       return conditionA(Answer::ofIntegerUnclamped(3), {Answer::ofOpenFile(dir + "/scene.vtc")});
     },
     false,
     {},
     {"GCM> ERROR: Unknown VTC interval specification method", "GCM> Terminal error, sorry. Exiting..."},
     {}},
    {"a VTC followed by bytes its header does not announce",
     "",
     sceneVariant("long.vtc", SceneSpec(), unchanged, 7),
     [](const std::string& dir) { return wholeRunOf(dir, "long.vtc"); },
     true,
     {},
     {},
     kOutFiles},
    {"a VTC short of the samples its header announces",
     "",
     sceneVariant("short.vtc", SceneSpec(), unchanged, -4),
     [](const std::string& dir) { return wholeRunOf(dir, "short.vtc"); },
     false,
     {},
     {unreadable("short.vtc"), "GCM> Terminal error, sorry. Exiting..."},
     {}},
    // A source is read only at its VOIs' voxels: the seed's last one is voxel 82 of 256.
    {"a source VTC short of samples outside its VOI",
     "SeparateSourceTargetVTCs= 1\n",
     sceneVariant("short.vtc", SceneSpec(), unchanged, -4),
     pairRunOf("short.vtc", "scene.vtc"),
     true,
     {},
     {},
     kOutFiles},
    {"a source VTC short of its VOI's last voxel",
     "SeparateSourceTargetVTCs= 1\n",
     sceneVariant("short.vtc", SceneSpec(), unchanged, -(256 - 82) * 480 + 4),
     pairRunOf("short.vtc", "scene.vtc"),
     false,
     {},
     {unreadable("short.vtc"), "GCM> Terminal error, sorry. Exiting..."},
     {}},
    {"a target VTC short of one sample",
     "SeparateSourceTargetVTCs= 1\n",
     sceneVariant("short.vtc", SceneSpec(), unchanged, -4),
     pairRunOf("scene.vtc", "short.vtc"),
     false,
     {},
     {unreadable("short.vtc"), "GCM> Terminal error, sorry. Exiting..."},
     {}},
};

TEST_F(LeadlagHostile, HostileInputsEndWithTheirMessagesAndLeaveTheInputsAlone) {
  for (const HostileCase& c : kHostileInputs)
    runCase(c);
}

// ---- Result files and settings file --------------------------------------------------------------

const std::string kNothingKept =
    "GCM> No result file of this run was kept: the files at the result names are as they were before the run";
const std::string kTerminal = "GCM> Terminal error, sorry. Exiting...";
const std::string kSameVtcBox =
    "<b>Invalid selection</b><br>You have already selected that VTC for this condition. Try again after "
    "closing this messagebox.";
const std::string kIniNotRegular =
    "GCM> WARNING: Could not read the settings file: '@/Leadlag.ini' is not a regular file";
const std::string kIniDismissed = "GCM> WARNING: Dismissing .ini-file: it was invalid or could not be found";

// Map types whose null values never all vanish: the dGCM IT map's do when no surrogate Inst passes
// its bound, which depends on the surrogates and adds a note to the messages of a run that fails.
constexpr const char* kNoNoteMaps = "MapTypesComputed= REF2VOX VOX2REF INST DGCM DGCM_RC\n";

// The files a run would replace, there from an earlier run.
void earlierOutputs(LeadlagHostile& t, const Strings& names) {
  for (const std::string& name : names)
    t.planted().file(name, "earlier " + name + "\n");
}

// Both VOIs, "Seed" and "Other", over the whole scene VTC, saved with the prefix out.
std::vector<Answer> bothVois(const std::string& dir) {
  return selectionAnswers({1, 2, 0}, {{"A", dir + "/scene.vtc", 1, 120}}, dir + "/out");
}

// The settings file replaced by what make puts at its path.
std::function<void(LeadlagHostile&)> iniReplacedBy(void (*make)(const std::string& path)) {
  return [make](LeadlagHostile& t) { t.planted().replace("Leadlag.ini", make); };
}

// The settings file is read before the first prompt, which is then cancelled.
std::vector<Answer> cancelFirstPrompt(const std::string&) {
  return {Answer::cancelOf(AnswerKind::Integer)};
}

// Files of one run: every result file or none, each never one file with another or with an input;
// temporaries of killed runs swept; a settings file that would never end is not read.
const HostileCase kHostileOutputs[] = {
    {"the log cannot be written after the maps were saved: the earlier map file stays",
     kNoNoteMaps,
     [](LeadlagHostile& t) {
       earlierOutputs(t, {"out_Seed.gcm"});
       t.planted().folder("out_Seed.log");
     },
     [](const std::string& dir) { return wholeRunOf(dir, "scene.vtc"); },
     false,
     {},
     {"GCM>\nGCM> Written data: @/out_Seed.gcm",
      "GCM> Could not write the log file '@/out_Seed.log': '@/out_Seed.log' exists and is not a regular "
      "file\n" +
          kNothingKept,
      kTerminal},
     {}},
    {"the second VOI's maps cannot be saved: the first VOI's files are kept, the second's earlier log stays",
     kNoNoteMaps,
     [](LeadlagHostile& t) {
       earlierOutputs(t, {"out_Other.log"});
       t.planted().folder("out_Other.gcm");
     },
     bothVois,
     false,
     {},
     {"GCM> Written  log: @/out_Seed.log",
      "GCM> Could not save the maps of VOI 'Other' as '@/out_Other.gcm': '@/out_Other.gcm' exists and is "
      "not a regular file\nGCM> The result files of the VOI before VOI 'Other' were kept; the files at the "
      "result names of VOI 'Other' and of the VOIs after it are as they were before the run",
      kTerminal},
     kOutFiles},
    {"two VOIs whose names are one once made safe",
     "",
     [](LeadlagHostile& t) {
       for (const char* name : {"A/B", "A_B"})
         t.apply({"vois", "region", name, "3", "3", "3"});
     },
     [](const std::string& dir) {
       return selectionAnswers({3, 4, 0}, {{"A", dir + "/scene.vtc", 1, 120}}, dir + "/out");
     },
     false,
     {},
     {"GCM> The result file '@/out_A_B.gcm' of VOI 'A_B' and the result file '@/out_A_B.gcm' of VOI 'A/B' "
      "are one file: one would overwrite the other"},
     {}},
    {"a VTC named like a result file",
     "",
     [](LeadlagHostile& t) { t.planted().copy("out_Seed.gcm", t.dir() + "/scene.vtc"); },
     [](const std::string& dir) { return wholeRunOf(dir, "out_Seed.gcm"); },
     false,
     {},
     {"GCM> The result file '@/out_Seed.gcm' of VOI 'Seed' and the input file '@/out_Seed.gcm' are one file: "
      "the input would be overwritten"},
     {}},
    {"the same VTC again in one condition, spelled otherwise and through a link",
     "",
     [](LeadlagHostile& t) { t.planted().link("link.vtc", t.dir() + "/scene.vtc"); },
     [](const std::string& dir) {
       return conditionA(Answer::ofInteger(1),
                         {Answer::ofOpenFile(dir + "/scene.vtc"), Answer::ofInteger(1),
                          Answer::ofInteger(120), Answer::ofOpenFile(dir + "/.//./scene.vtc"),
                          Answer::ofOpenFile(dir + "/link.vtc"), cancelFile(), Answer::ofText(""),
                          Answer::ofSaveFile(dir + "/out")});
     },
     true,
     {kSameVtcBox, kSameVtcBox},
     {},
     kOutFiles},
    {"temporaries beside the result files: a killed run's go, a live run's stays",
     "",
     [](LeadlagHostile& t) {
       t.planted().leftover("out_Seed.gcm.sylvane-part-Ab12Cd00");
       t.planted().leftover("out_Seed.log.sylvane-part-Ef34Gh00");
       t.planted().live("out_Seed.log.sylvane-part-Live0100");
     },
     [](const std::string& dir) { return wholeRunOf(dir, "scene.vtc"); },
     true,
     {},
     {},
     kOutFiles},
    // The dGCM IT map of a surrogate Inst never above the bound has no null value.
    {"a map without null values, then maps that cannot be saved: one message a line",
     "DGCM_ITInstLowerThres= 0.5\n",
     [](LeadlagHostile& t) { t.planted().folder("out_Seed.gcm"); },
     [](const std::string& dir) { return wholeRunOf(dir, "scene.vtc"); },
     false,
     {},
     {"GCM> No nonzero surrogate value: every empirical p-value is 1, no value passes\n"
      "GCM> Could not save the maps of VOI 'Seed' as '@/out_Seed.gcm': '@/out_Seed.gcm' exists and is not a "
      "regular file"},
     {}},
    {"a settings file that is a link to a device that never ends",
     "",
     iniReplacedBy(granger_test::linkToEndlessDevice),
     cancelFirstPrompt,
     false,
     {},
     {kIniNotRegular, kIniDismissed, kCancelled},
     {}},
    {"a settings file that is a pipe",
     "",
     iniReplacedBy(granger_test::pipeNoOneWrites),
     cancelFirstPrompt,
     false,
     {},
     {kIniNotRegular, kIniDismissed, kCancelled},
     {}},
    {"a settings file larger than 1 MiB",
     "",
     iniReplacedBy([](const std::string& path) {
       std::ofstream(path) << std::string(1 << 20, '\n') << "NumSurrogateSimulations= 50\n";
     }),
     cancelFirstPrompt,
     false,
     {},
     {"GCM> WARNING: Could not read the settings file: '@/Leadlag.ini' is too large (more than 1048576 "
      "bytes)",
      kIniDismissed, kCancelled},
     {}},
};

TEST_F(LeadlagHostile, ResultFilesAreWholeDistinctAndSweptAndSettingsFilesBounded) {
  for (const HostileCase& c : kHostileOutputs)
    runCase(c);
}

// ---- Runs of many VOIs ---------------------------------------------------------------------------

// Each VOI's ".gcm" and ".log" take their names when that VOI is done. The engine's clock is fixed,
// so that two runs write the same bytes.
class LeadlagManyVois : public LeadlagSeeded {
protected:
  static constexpr int kVois = 40;

  // The scene's VTC and kVois VOIs, "V01" to "V40", each over the seed region.
  void openManyVois() {
    const SceneSpec spec;
    const std::string vtc = writeVtc("scene.vtc", spec);
    apply({"vmr", "synthetic", "anatomy.vmr", "64", "64", "64"});
    apply({"vtc", "link", vtc});
    for (int v = 1; v <= kVois; ++v)
      addRegion(voiName(v), granger_demo::blockCoordinates(spec, spec.seedRegion));
  }
  static std::string voiName(int v) { return (v < 10 ? "V0" : "V") + std::to_string(v); }
  static std::string resultFile(int v, const char* extension) { return "out_" + voiName(v) + extension; }

  // "Add all" over the whole VTC, saved with the prefix out, bounded; within the call, after
  // `before` (run first), the log holds `line` when one is given.
  void runAll(
      bool expected, const std::string& line = "", const std::function<void()>& before = [] {}) {
    const auto call = [&] {
      before();
      EXPECT_EQ(runSelection({kVois + 1}, {{"A", dir() + "/scene.vtc", 1, 120}}, "out"), expected);
      if (!line.empty()) {
        EXPECT_TRUE(contains(control().logLines(), line)) << testsupport::joinedLines(control().logLines());
      }
    };
    EXPECT_TRUE(testsupport::endsWithinBounds(call));
  }
};

// Only `spare` more files can be open at once in this process (meant for a child process).
void leaveOpenFiles(int spare) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlim_t end = 0;
  for (int free = 0; free < spare; ++end)
    free += ::fcntl(static_cast<int>(end), F_GETFD) < 0 ? 1 : 0;
  limit.rlim_cur = end;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// No result file stays open from one VOI to the next: the files a run may hold open do not grow
// with its VOIs.
TEST_F(LeadlagManyVois, ARunOfManyVoisHoldsTheOpenFilesOfOne) {
  openManyVois();
  ASSERT_TRUE(init());
  runAll(true, "GCM> \nGCM> Done, all computations succesful", [] { leaveOpenFiles(16); });
  for (int v = 1; v <= kVois; ++v) {
    EXPECT_TRUE(exists(resultFile(v, ".gcm"))) << v;
    EXPECT_TRUE(exists(resultFile(v, ".log"))) << v;
  }
}

// A run that fails at a late VOI keeps what the VOIs before it wrote, byte for byte; the failing
// VOI's map file, saved before its log failed, and every later VOI's files are as they were.
TEST_F(LeadlagManyVois, AFailureAtALateVoiKeepsTheFilesOfTheVoisBeforeIt) {
  openManyVois();
  ASSERT_TRUE(init());
  runAll(true);
  const testsupport::FolderSnapshot written = testsupport::snapshotFolder(dir());
  constexpr int kFailing = 30;
  Strings kept;
  for (int v = 1; v <= kVois; ++v) {
    for (const char* extension : {".gcm", ".log"}) {
      const std::string name = resultFile(v, extension);
      std::ofstream(dir() + "/" + name, std::ios::binary) << "earlier " << name << "\n";
      if (v < kFailing)
        kept.push_back(name);
    }
  }
  std::filesystem::remove(dir() + "/" + resultFile(kFailing, ".log"));
  std::filesystem::create_directory(dir() + "/" + resultFile(kFailing, ".log"));
  const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());

  const std::string log = dir() + "/" + resultFile(kFailing, ".log");
  runAll(false,
         "GCM> Could not write the log file '" + log + "': '" + log +
             "' exists and is not a regular file\nGCM> The result files of the 29 VOIs before VOI 'V30' were "
             "kept; the files at the result names of VOI 'V30' and of the VOIs after it are as they were "
             "before the run");
  const testsupport::FolderSnapshot after = testsupport::snapshotFolder(dir());
  const testsupport::FolderChanges changes = testsupport::compareSnapshots(before, after);
  EXPECT_EQ(changes.added, Strings{});
  EXPECT_EQ(changes.removed, Strings{});
  EXPECT_EQ(changes.changed, kept);
  for (const std::string& name : kept)
    EXPECT_TRUE(after.at(name) == written.at(name)) << name; // binary: not printed
  EXPECT_TRUE(std::filesystem::is_directory(log));
}

} // namespace
