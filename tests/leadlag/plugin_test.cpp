// The Leadlag plug-in run through the simulated host: a whole run with two VOIs and two
// conditions (maps, thresholds, colours, ".gcm" and ".log" files), the prompts' cancel paths, and
// the refusals of unsound selections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/vtc.h"
#include "hostsim/runner/loader.h"
#include "plugins/leadlag/demo/synthetic.h"

namespace {

using hostsim::Answer;
using hostsim::AnswerKind;
using leadlag_demo::SceneSpec;
using Strings = std::vector<std::string>;

std::string pluginPath() {
  return std::string(SYLVANE_BINARY_DIR) + "/plugins/leadlag/Leadlag.so";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool hasLine(const Strings& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line)
      return true;
  return false;
}

bool hasLineContaining(const Strings& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos)
      return true;
  return false;
}

class LeadlagPlugin : public testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(session_.load(pluginPath(), hostsim::builtHostPath("Sylvane.exe", "full"), error)) << error;
    // Fewer surrogates keep the runs short; the block of every ".log" shows the value.
    writeIni("NumSurrogateSimulations= 50\n");
  }

  hostsim::HostControl& control() { return session_.control(); }
  std::string dir() const { return workDir_.path(); }

  void writeIni(const std::string& text) { std::ofstream(dir() + "/Leadlag.ini") << text; }

  void apply(const Strings& words) {
    std::string error;
    ASSERT_TRUE(session_.apply(words, error)) << error;
  }

  std::string writeVtc(const std::string& name, const SceneSpec& spec) {
    std::string error;
    const std::string path = dir() + "/" + name;
    EXPECT_TRUE(formats::writeVtc(path, leadlag_demo::makeSceneVtc(spec), error)) << error;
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
    addRegion("Seed", leadlag_demo::blockCoordinates(spec, spec.seedRegion));
    addRegion("Other", leadlag_demo::blockCoordinates(spec, spec.otherRegion));
    return vtc;
  }

  void queue(const std::vector<Answer>& answers) {
    for (const Answer& a : answers)
      control().queueAnswer(a);
  }

  // One condition of manual intervals: its name, then per VTC the path and the interval.
  std::vector<Answer> condition(const std::string& name, const std::string& vtc, int first, int last) {
    return {Answer::ofText(name), Answer::ofOpenFile(vtc), Answer::ofInteger(first), Answer::ofInteger(last),
            Answer::cancelOf(AnswerKind::OpenFile)};
  }

  bool init() {
    const bool result = session_.object().initPlugin();
    control().endCall("initPlugin");
    return result;
  }

  bool run() {
    const bool result = session_.object().execute();
    control().endCall("execute");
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

  // The volume maps of a saved ".gcm" file, loaded back onto the current volume.
  hostsim::VolumeMapSetView loadMaps(const std::string& path) {
    apply({"vmp", "load", path});
    const auto maps = control().volumeMaps(control().currentDocument());
    EXPECT_TRUE(maps.has_value());
    return maps.value_or(hostsim::VolumeMapSetView{});
  }

  hostsim::ScopedTempWorkDir workDir_;
  hostsim::PluginSession session_;
};

// ---- The main run -----------------------------------------------------------------------------

TEST_F(LeadlagPlugin, TwoVoisTwoConditionsSaveMapsAndLogs) {
  const SceneSpec spec;
  const std::string vtc = openScene(spec);
  ASSERT_TRUE(init());
  std::vector<Answer> answers = {Answer::ofInteger(1), Answer::ofInteger(2), Answer::ofInteger(0),
                                 Answer::ofInteger(1)};
  for (const Answer& a : condition("First", vtc, 1, 60))
    answers.push_back(a);
  for (const Answer& a : condition("Second", vtc, 61, 120))
    answers.push_back(a);
  answers.push_back(Answer::ofText(""));
  answers.push_back(Answer::ofSaveFile(dir() + "/run1"));
  queue(answers);
  const std::string vtcBefore = readFile(vtc);

  EXPECT_TRUE(run());
  expectBalancedAndClean();
  EXPECT_EQ(readFile(vtc), vtcBefore);
  for (const char* file : {"run1_Seed.gcm", "run1_Seed.log", "run1_Other.gcm", "run1_Other.log"})
    EXPECT_TRUE(std::filesystem::exists(dir() + "/" + file)) << file;
  const Strings log = control().logLines();
  EXPECT_TRUE(hasLine(log, "GCM>\nGCM> Written data: " + dir() + "/run1_Seed.gcm"));
  EXPECT_TRUE(hasLine(log, "GCM> Written  log: " + dir() + "/run1_Other.log"));
  EXPECT_TRUE(hasLine(log, "GCM> \nGCM> Done, all computations succesful"));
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
  std::vector<Answer> answers = {Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(1)};
  for (const Answer& a : condition("All", vtc, 1, 120))
    answers.push_back(a);
  answers.push_back(Answer::ofText(""));
  answers.push_back(Answer::ofSaveFile(dir() + "/out"));
  queue(answers);
  ASSERT_TRUE(run());
  expectBalancedAndClean();

  const int voxels = spec.dimX * spec.dimY * spec.dimZ;
  const int skipped = spec.dimVoxels.voxels();
  const int illDefined = spec.constantVoxels.voxels();
  auto percent = [&](int count) {
    std::ostringstream out;
    out << static_cast<float>(count) / static_cast<float>(voxels) * 100.0f;
    return out.str();
  };
  const std::string expected = "Created by Leadlag version 1.6\n\n"
                               "Global parameter values \n"
                               "------------------------\n"
                               "MapTypesComputed= REF2VOX VOX2REF INST DGCM DGCM_IT DGCM_RC \n"
                               "DGCM_ITInstLowerThres= 0.05\n"
                               "QThresholdsForFDR= 0.01 0.05 0.1 \n"
                               "CVConstantForFDR= 2\n"
                               "ShowVerboseProgressLog= 1\n"
                               "MapScaleFactor= 100\n"
                               "AutoRegressionOrder= 1\n"
                               "FirstTimePointInclusionThres= 100\n"
                               "NumSurrogateSimulations= 50\n"
                               "NumDiscardedSimulatedTimePoints= 100\n\n"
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
  // so the first VTC dialog stands for it.
  const std::size_t cancellable[] = {0, 2, 3, 5, 6, 8, 9};
  for (const std::size_t at : cancellable) {
    SCOPED_TRACE(at);
    for (std::size_t i = 0; i < at; ++i)
      control().queueAnswer(full[i]);
    control().queueAnswer(Answer::cancelOf(full[at].kind));
    EXPECT_FALSE(run());
    EXPECT_TRUE(hasLine(control().logLines(), "GCM> Canceled by user."));
    expectBalancedAndClean();
    EXPECT_FALSE(std::filesystem::exists(dir() + "/never_Seed.gcm"));
    control().reset();
    openScene();
  }
}

// ---- Refusals ---------------------------------------------------------------------------------

TEST_F(LeadlagPlugin, RefusesTwoVoisOfOneName) {
  const SceneSpec spec;
  const std::string vtc = openScene(spec);
  addRegion("Seed", leadlag_demo::blockCoordinates(spec, spec.targetBlock));
  ASSERT_TRUE(init());
  std::vector<Answer> answers = {Answer::ofInteger(4), Answer::ofInteger(1)};
  for (const Answer& a : condition("A", vtc, 1, 120))
    answers.push_back(a);
  answers.push_back(Answer::ofText(""));
  answers.push_back(Answer::ofSaveFile(dir() + "/dup"));
  queue(answers);
  EXPECT_FALSE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(hasLineContaining(control().logLines(), "Two selected VOIs are named 'Seed'"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "/dup_Seed.gcm"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "/dup_Seed.log"));
}

TEST_F(LeadlagPlugin, RefusesAVoiOutsideTheBox) {
  const std::string vtc = openScene();
  addRegion("Outside", {200, 200, 200});
  ASSERT_TRUE(init());
  std::vector<Answer> answers = {Answer::ofInteger(3), Answer::ofInteger(0), Answer::ofInteger(1)};
  for (const Answer& a : condition("A", vtc, 1, 120))
    answers.push_back(a);
  answers.push_back(Answer::ofText(""));
  answers.push_back(Answer::ofSaveFile(dir() + "/out"));
  queue(answers);
  EXPECT_FALSE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(hasLineContaining(control().logLines(), "VOI 'Outside' has no voxel inside the bounding box"));
  EXPECT_TRUE(hasLineContaining(control().logLines(), "An invalid input parameter-set"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "/out_Outside.gcm"));
}

TEST_F(LeadlagPlugin, RefusesATargetShorterThanItsSource) {
  SceneSpec shortSpec;
  shortSpec.volumes = 80;
  const std::string vtc = openScene();
  const std::string shortVtc = writeVtc("short.vtc", shortSpec);
  writeIni("NumSurrogateSimulations= 50\nSeparateSourceTargetVTCs= 1\n");
  ASSERT_TRUE(init());
  queue({Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(1), Answer::ofText("A"),
         Answer::ofOpenFile(vtc), Answer::ofOpenFile(shortVtc), Answer::ofInteger(1), Answer::ofInteger(120),
         Answer::cancelOf(AnswerKind::OpenFile), Answer::ofText(""), Answer::ofSaveFile(dir() + "/out")});
  EXPECT_FALSE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(hasLineContaining(control().logLines(), "has 80 volumes, fewer than the 120 of its source"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "/out_Seed.gcm"));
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
  std::vector<Answer> answers = {Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(1)};
  for (const Answer& a : condition(name, vtc, 1, 120))
    answers.push_back(a);
  answers.push_back(Answer::ofText(""));
  answers.push_back(Answer::ofSaveFile(dir() + "/long"));
  queue(answers);
  EXPECT_TRUE(run());
  expectBalancedAndClean();
  const hostsim::VolumeMapSetView maps = loadMaps(dir() + "/long_Seed.gcm");
  ASSERT_EQ(maps.maps.size(), 6u);
  EXPECT_EQ(maps.maps[5].name, name);
}

TEST_F(LeadlagPlugin, RefusesAMillisecondProtocolWithoutTr) {
  SceneSpec spec;
  spec.tr = 0.0f;
  const std::string vtc = openScene(spec);
  apply({"protocol", "new", "msec"});
  apply({"protocol", "condition", "Task"});
  apply({"protocol", "interval", "Task", "0", "99999"});
  apply({"protocol", "save", dir() + "/task.prt"});
  ASSERT_TRUE(init());
  queue({Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(2), Answer::ofText("A"),
         Answer::ofOpenFile(vtc), Answer::ofOpenFile(dir() + "/task.prt"), Answer::ofInteger(1)});
  EXPECT_FALSE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(hasLineContaining(control().logLines(), "is not positive: cannot convert milliseconds"));
  EXPECT_TRUE(hasLine(control().logLines(), "GCM> Terminal error, sorry. Exiting..."));
}

TEST_F(LeadlagPlugin, RefusesAProtocolWithoutConditions) {
  const std::string vtc = openScene();
  apply({"protocol", "new", "volumes"});
  apply({"protocol", "save", dir() + "/empty.prt"});
  ASSERT_TRUE(init());
  queue({Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(2), Answer::ofText("A"),
         Answer::ofOpenFile(vtc), Answer::ofOpenFile(dir() + "/empty.prt")});
  EXPECT_FALSE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(hasLineContaining(control().logLines(), "defines no condition"));
}

TEST_F(LeadlagPlugin, ReportsAnUnwritableOutputFolder) {
  const std::string vtc = openScene();
  ASSERT_TRUE(init());
  std::vector<Answer> answers = {Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(1)};
  for (const Answer& a : condition("A", vtc, 1, 120))
    answers.push_back(a);
  answers.push_back(Answer::ofText(""));
  answers.push_back(Answer::ofSaveFile(dir() + "/missing/folder/out"));
  queue(answers);
  EXPECT_FALSE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(hasLineContaining(control().logLines(), "Could not save the maps of VOI 'Seed'"));
  EXPECT_FALSE(hasLineContaining(control().logLines(), "Written"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "/missing"));
}

TEST_F(LeadlagPlugin, VoiNamesAreMadeSafeInFileNames) {
  const SceneSpec spec;
  const std::string vtc = openScene(spec);
  addRegion("../up", leadlag_demo::blockCoordinates(spec, spec.seedRegion));
  ASSERT_TRUE(init());
  std::vector<Answer> answers = {Answer::ofInteger(3), Answer::ofInteger(0), Answer::ofInteger(1)};
  for (const Answer& a : condition("A", vtc, 1, 120))
    answers.push_back(a);
  answers.push_back(Answer::ofText(""));
  answers.push_back(Answer::ofSaveFile(dir() + "/out"));
  queue(answers);
  EXPECT_TRUE(run());
  expectBalancedAndClean();
  EXPECT_TRUE(std::filesystem::exists(dir() + "/out____up.gcm"));
  EXPECT_TRUE(std::filesystem::exists(dir() + "/out____up.log"));
}

} // namespace
