// The Cohortlag plug-in through the simulated host: its listings, three subjects' runs followed
// by the group files (for each time-window method), the group files against numpy fixtures, calls
// made while no anatomical volume is current, and the refusals of unsound input.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "formats/prt.h"
#include "formats/vtc.h"
#include "granger/demo/synthetic.h"
#include "hostsim/formats/ownformats.h"
#include "plugins/cohortlag/demo/subjects.h"
#include "plugins/cohortlag/naming.h"
#include "tests/cohortlag/fixture_study.h"
#include "tests/granger/planted.h"
#include "tests/granger/scene_variants.h"
#include "tests/granger/support.h"
#include "tests/support/bounded_call.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"
#include "tests/support/endless_files.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/immutable.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/read_only_folder.h"

namespace {

using cohortlag_demo::kSubjects;
using hostsim::Answer;
using hostsim::EventKind;
using testsupport::contains;
using testsupport::inFolder;
using testsupport::Strings;

namespace fs = std::filesystem;

constexpr const char* kSeed = "Seed";

bool anyContaining(const Strings& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos)
      return true;
  return false;
}

class CohortlagPlugin : public testsupport::PluginTest {
protected:
  CohortlagPlugin() : PluginTest("Cohortlag") {}

  void SetUp() override {
    load();
    // Fewer surrogates keep the runs short.
    std::ofstream(dir() + "/Leadlag.ini") << "NumSurrogateSimulations= 50\n";
  }

  // execute with the dialog's "COMMAND" parameter set to name.
  bool run(const std::string& name) {
    control().setStringParameter("COMMAND", name);
    const bool result = session().object().execute();
    control().endCall("execute " + name);
    return result;
  }

  void setString(const std::string& name, const std::string& value) {
    control().setStringParameter(name, value);
  }
  void setInt(const std::string& name, int value) { control().setIntParameter(name, value); }

  std::string subjectVtc(int s) const { return dir() + "/" + kSubjects[s].folder + "/run1.vtc"; }

  // The anatomical volume, its regions saved as "regions.voi", and the three subjects' files.
  void openStudy() {
    apply({"vmr", "synthetic", dir() + "/anatomy.vmr", "64", "64", "64"});
    apply({"vois", "region", kSeed, "3", "3", "3", "6", "3", "3", "3", "6", "3", "6", "6", "3"});
    apply({"vois", "region", "Other", "3", "15", "0", "6", "15", "0"});
    apply({"vois", "save", dir() + "/regions.voi"});
    for (int s = 0; s < 3; ++s) {
      std::string error;
      ASSERT_TRUE(
          cohortlag_demo::writeSubjectFiles(dir() + "/" + kSubjects[s].folder, kSubjects[s].seed, error))
          << error;
    }
    setString("VOIFile", dir() + "/regions.voi");
    ASSERT_TRUE(init());
  }

  // The parameters of one subject's "RunGCM" on condition "Task" of the VOI "Seed": with method 1
  // the interval 11 to 120, with 2 the protocol's condition "Task".
  void setSubjectRun(int s, int method) {
    setInt("SelectedVOIIndex", 0);
    setInt("SelectedTimeWindowMethod", method);
    setString("SelectedConditionName", "Task");
    setString("SubjectID", kSubjects[s].id);
    setInt("NrOfSubjVTCs", 1);
    setString("SubjVTC-1", subjectVtc(s));
    setInt("VTCIntervalStart", 11);
    setInt("VTCIntervalEnd", 0);
    setInt("VTCProtocolCond", 1);
  }

  void setGroupParameters(int method, int n) {
    setInt("NrOfSubjects", n);
    setInt("SelectedTimeWindowMethod", method);
    setInt("SubjectSpecificVOIs", 0);
    for (int s = 0; s < n; ++s) {
      setString("SubjID-" + std::to_string(s + 1), kSubjects[s].id);
      setString("SubjDataFolder-" + std::to_string(s + 1), subjectVtc(s));
    }
  }

  bool savedVmp() {
    for (const std::string& path : control().filesSaved())
      if (path.size() > 4 && path.compare(path.size() - 4, 4, ".vmp") == 0)
        return true;
    return false;
  }

  bool hasEvent(EventKind kind, const std::string& part) {
    for (const hostsim::HostEvent& e : control().events())
      if (e.kind == kind && e.text.find(part) != std::string::npos)
        return true;
    return false;
  }

  static hostformats::VolumeMapSet readSet(const std::string& path) {
    hostformats::VolumeMapSet set;
    std::string error;
    EXPECT_TRUE(hostformats::readVolumeMapSet(path, set, error)) << path << ": " << error;
    return set;
  }
};

// ---- Listings ---------------------------------------------------------------------------------

TEST_F(CohortlagPlugin, StartCheckRecordsTheBasePathAndListsTheVois) {
  openStudy();
  EXPECT_TRUE(run("StartCheck"));
  EXPECT_EQ(control().intParameter("NrOfVOIsAvailable"), 2);
  EXPECT_EQ(control().stringParameter("NameOfVOI-1"), std::optional<std::string>(kSeed));
  EXPECT_EQ(control().stringParameter("NameOfVOI-2"), std::optional<std::string>("Other"));
  const Strings log = control().logLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Base path for resulting group maps:");
  EXPECT_EQ(log[1], dir() + "/");
  EXPECT_TRUE(control().messageBoxes().empty());

  // A VOI file name of three characters is not loaded: the regions already there are listed.
  setString("VOIFile", "abc");
  EXPECT_TRUE(run("StartCheck"));
  EXPECT_EQ(control().intParameter("NrOfVOIsAvailable"), 2);
  expectBalancedAndClean();
}

TEST_F(CohortlagPlugin, GetCondsOfVtcProtocolListsTheLinkedProtocolsConditions) {
  openStudy();
  setString("VTCFile", subjectVtc(0));
  EXPECT_TRUE(run("GetCondsOfVTCProtocol"));
  EXPECT_EQ(control().intParameter("NrOfConditions"), 2);
  EXPECT_EQ(control().stringParameter("CondName-1"), std::optional<std::string>("Rest"));
  EXPECT_EQ(control().stringParameter("CondName-2"), std::optional<std::string>("Task"));

  // A VTC that does not link is refused with a log line, not read as the previous one's protocol.
  setString("VTCFile", dir() + "/missing.vtc");
  EXPECT_FALSE(run("GetCondsOfVTCProtocol"));
  EXPECT_TRUE(anyContaining(control().logLines(), "Could not link the VTC '" + dir() + "/missing.vtc'"));
  expectBalancedAndClean();
}

// Calls made while no anatomical volume is current answer with their failure value: the commands
// end cleanly and the host records no contract violation.
TEST_F(CohortlagPlugin, CommandsWithoutAnAnatomicalVolumeEndCleanly) {
  apply({"fmr", "synthetic", "run.fmr", "4", "4", "2", "10", "float", "1"});
  ASSERT_TRUE(init());
  setString("VOIFile", dir() + "/regions.voi");
  EXPECT_FALSE(run("RunGCM"));
  EXPECT_EQ(control().messageBoxes(), Strings{"Could not load VOIs!"});
  EXPECT_TRUE(hasEvent(EventKind::NoCurrentDocument, "zlLoadVOIs"));

  setString("VTCFile", dir() + "/run1.vtc");
  EXPECT_FALSE(run("GetCondsOfVTCProtocol"));
  EXPECT_TRUE(hasEvent(EventKind::NoCurrentDocument, "zlLinkVTCToCurrentVMR"));

  EXPECT_FALSE(run("StartCheck"));
  EXPECT_EQ(control().messageBoxes().size(), 2u);
  EXPECT_TRUE(contains(control().messageBoxes()[1], "<b>No VMR</b>"));
  expectBalancedAndClean();
}

// ---- Three subjects, then the group files ----------------------------------------------------

class CohortlagMethods : public CohortlagPlugin, public ::testing::WithParamInterface<int> {};

TEST_P(CohortlagMethods, ThreeSubjectsThenGroupFilesInSubjectOrder) {
  const int method = GetParam();
  openStudy();
  ASSERT_TRUE(run("StartCheck"));
  setString("VTCFile", subjectVtc(0));
  ASSERT_TRUE(run("GetCondsOfVTCProtocol"));
  for (int s = 0; s < 3; ++s) {
    setSubjectRun(s, method);
    if (method == 0)
      control().queueAnswer(Answer::ofInteger(2)); // the interval method asked by the prompt
    ASSERT_TRUE(run("RunGCM")) << kSubjects[s].id;
    // The file that the run saved is the one the preparation rebuilds.
    const std::string expected = cohortlag::subjectMapFile(dir() + "/" + kSubjects[s].folder + "/",
                                                           kSubjects[s].id, method, "Task", kSeed);
    EXPECT_TRUE(fs::exists(expected)) << expected;
    EXPECT_TRUE(fs::exists(expected.substr(0, expected.size() - 4) + ".log")) << expected;
  }
  EXPECT_TRUE(control().messageBoxes().empty());
  setGroupParameters(method, 3);
  ASSERT_TRUE(run("PrepareForANCOVA"));

  const char* kinds[] = {"INST", "dGCM"};
  for (int g = 0; g < 2; ++g) {
    const std::string group = cohortlag::groupFileName(dir() + "/", kinds[g], 3, method, "Task", kSeed);
    const hostformats::VolumeMapSet set = readSet(group);
    ASSERT_EQ(set.maps.size(), 3u) << group;
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(std::string(kinds[g]) + " of " + kSubjects[s].id);
      const hostformats::VolumeMapSet own = readSet(cohortlag::subjectMapFile(
          dir() + "/" + kSubjects[s].folder + "/", kSubjects[s].id, method, "Task", kSeed));
      ASSERT_EQ(own.maps.size(), 2u);
      EXPECT_EQ(own.maps[static_cast<std::size_t>(g)].name,
                std::string("Task: ") + (g == 0 ? "Inst" : "dGCM"));
      const hostformats::VolumeMap& map = set.maps[static_cast<std::size_t>(s)];
      EXPECT_EQ(map.name, std::string("Subject ") + kSubjects[s].id + ": " + kinds[g]);
      EXPECT_EQ(map.values, own.maps[static_cast<std::size_t>(g)].values);
      EXPECT_EQ(map.parameterValues, own.maps[static_cast<std::size_t>(g)].parameterValues);
    }
  }
  // The planted influence shows: every subject's dGCM is positive throughout the target block
  // (x 5-6, y 5-6, z 1-2 of 8 x 8 x 4).
  const hostformats::VolumeMapSet dgcm =
      readSet(cohortlag::groupFileName(dir() + "/", "dGCM", 3, method, "Task", kSeed));
  for (const hostformats::VolumeMap& map : dgcm.maps)
    for (int z = 1; z < 3; ++z)
      for (int y = 5; y < 7; ++y)
        for (int x = 5; x < 7; ++x)
          EXPECT_GT(map.values[static_cast<std::size_t>((z * 8 + y) * 8 + x)], 0.0f) << map.name;
  expectBalancedAndClean();
}

INSTANTIATE_TEST_SUITE_P(TimeWindowMethods, CohortlagMethods, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Method" + std::to_string(info.param);
                         });

// With subject-specific VOIs each subject's file carries its own VOI's name, and the group files
// the last subject's.
TEST_F(CohortlagPlugin, SubjectSpecificVoisNameEachSubjectsFile) {
  openStudy();
  ASSERT_TRUE(run("StartCheck"));
  apply({"vtc", "link", subjectVtc(0)});
  const char* vois[] = {kSeed, kSeed, "Other"};
  for (int s = 0; s < 3; ++s) {
    setSubjectRun(s, 1);
    setInt("SelectedVOIIndex", s == 2 ? 1 : 0);
    ASSERT_TRUE(run("RunGCM")) << kSubjects[s].id;
  }
  setGroupParameters(1, 3);
  setInt("SubjectSpecificVOIs", 1);
  for (int s = 0; s < 3; ++s)
    setString("SubjVOIName-" + std::to_string(s + 1), vois[s]);
  ASSERT_TRUE(run("PrepareForANCOVA"));
  for (const char* kind : {"INST", "dGCM"}) {
    const hostformats::VolumeMapSet set =
        readSet(cohortlag::groupFileName(dir() + "/", kind, 3, 1, "Task", "Other"));
    EXPECT_EQ(set.maps.size(), 3u) << kind;
  }
  EXPECT_FALSE(fs::exists(cohortlag::groupFileName(dir() + "/", "INST", 3, 1, "Task", kSeed)));
  expectBalancedAndClean();
}

// Subject IDs that make one file name ("x/y", then "x_y" on the same VTC): the second run would
// replace the first subject's maps, so it is refused before it writes; the same subject again is not.
TEST_F(CohortlagPlugin, ARunThatWouldReplaceAnotherSubjectsMapsOfThisSessionIsRefused) {
  openStudy();
  ASSERT_TRUE(run("StartCheck"));
  apply({"vtc", "link", subjectVtc(0)});
  setSubjectRun(0, 1);
  setString("SubjectID", "x/y");
  ASSERT_TRUE(run("RunGCM"));
  const std::string file =
      cohortlag::subjectMapFile(dir() + "/" + kSubjects[0].folder + "/", "x_y", 1, "Task", kSeed);
  ASSERT_TRUE(fs::exists(file)) << file;
  const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
  setString("SubjectID", "x_y");
  EXPECT_FALSE(run("RunGCM"));
  EXPECT_EQ(control().messageBoxes(),
            std::vector<std::string>{"<b>Invalid selection</b><br>The Granger maps of subject 'x_y' would be "
                                     "saved as '" +
                                     file +
                                     "', which holds the maps of subject 'x/y' from an "
                                     "earlier run. Nothing was written."});
  EXPECT_TRUE(testsupport::onlyAdded(before, dir(), {}));
  setString("SubjectID", "x/y");
  EXPECT_TRUE(run("RunGCM")) << "a subject run again replaces its own maps";
  expectBalancedAndClean();
}

// A subject's VTC without a protocol: the protocol file is asked with the host's dialog, and its
// millisecond intervals are converted to volumes with the VTC's TR (2000 ms).
TEST_F(CohortlagPlugin, ProtocolInMillisecondsIsAskedForAndConverted) {
  openStudy();
  std::string error;
  ASSERT_TRUE(formats::writeVtc(dir() + "/plain.vtc", granger_demo::makeSceneVtc({}), error)) << error;
  formats::PrtFile prt;
  prt.timeUnit = formats::PrtTimeUnit::Milliseconds;
  prt.conditions = {{"Rest", {0}, {19999}, 0, 0, 0}, {"Task", {20000}, {239999}, 0, 0, 0}};
  ASSERT_TRUE(formats::writePrt(dir() + "/ms.prt", prt, error)) << error;
  apply({"vtc", "link", dir() + "/plain.vtc"});
  setSubjectRun(0, 2);
  setString("SubjVTC-1", dir() + "/plain.vtc");
  control().queueAnswer(Answer::ofOpenFile(dir() + "/ms.prt"));
  ASSERT_TRUE(run("RunGCM"));
  EXPECT_TRUE(
      anyContaining(control().logLines(), "WARNING: The specified protocol has millisecond resolution"));
  EXPECT_TRUE(anyContaining(control().logLines(), "\t\t11\t-\t120"));
  EXPECT_TRUE(fs::exists(dir() + "/S01_COND-Task_VOI-Seed.gcm"));
  expectBalancedAndClean();
}

// With separate source and target VTCs the pairs come from the host's file dialogs; the interval
// still comes from the parameters, over the source's volumes.
TEST_F(CohortlagPlugin, SeparateSourceAndTargetVtcsComeFromTheFileDialogs) {
  std::ofstream(dir() + "/Leadlag.ini") << "NumSurrogateSimulations= 50\nSeparateSourceTargetVTCs= 1\n";
  openStudy();
  ASSERT_TRUE(run("StartCheck"));
  setString("VTCFile", subjectVtc(0));
  ASSERT_TRUE(run("GetCondsOfVTCProtocol"));
  setSubjectRun(0, 1);
  control().queueAnswer(Answer::ofOpenFile(subjectVtc(0)));
  control().queueAnswer(Answer::ofOpenFile(subjectVtc(1)));
  control().queueAnswer(Answer::cancelOf(hostsim::AnswerKind::OpenFile));
  ASSERT_TRUE(run("RunGCM"));
  EXPECT_TRUE(anyContaining(control().logLines(), "\ttrg: " + subjectVtc(1)));
  EXPECT_TRUE(anyContaining(control().logLines(), "\t\t11\t-\t120"));
  EXPECT_TRUE(fs::exists(dir() + "/s01/S01_RUNCOND-Task_VOI-Seed.gcm"));

  // A cancelled target dialog ends the run as cancelled.
  control().queueAnswer(Answer::ofOpenFile(subjectVtc(0)));
  control().queueAnswer(Answer::cancelOf(hostsim::AnswerKind::OpenFile));
  EXPECT_FALSE(run("RunGCM"));
  EXPECT_TRUE(anyContaining(control().logLines(), "Canceled by user."));
  expectBalancedAndClean();
}

// ---- Group files against numpy ---------------------------------------------------------------

class CohortlagGroupFiles : public CohortlagPlugin {
protected:
  // The fixture subjects' files in the working folder, and a "RunGCM" that took its selections
  // (condition "Task", VOI "V1") and stopped at its VTC list: the state "PrepareForANCOVA" reads.
  void prepareFixtureStudy() {
    ASSERT_NO_FATAL_FAILURE(
        cohortlag_test::openFixtureStudy(dir(), [this](const Strings& words) { apply(words); }));
    setString("VOIFile", dir() + "/regions.voi");
    ASSERT_TRUE(init());
    ASSERT_TRUE(run("StartCheck"));
    setSubjectRun(0, 2);
    setInt("NrOfSubjVTCs", 0);
    ASSERT_FALSE(run("RunGCM"));
    setGroupParameters(2, 3);
  }
};

TEST_F(CohortlagGroupFiles, GroupFilesHoldTheSubjectsMapsAsNumpyStacksThem) {
  prepareFixtureStudy();
  ASSERT_TRUE(run("PrepareForANCOVA"));
  testsupport::CaseFile expected("expected_groups.txt");
  ASSERT_TRUE(expected.ok());
  for (const char* kind : {"INST", "dGCM"}) {
    const Strings header = expected.words();
    ASSERT_EQ(header.size(), 3u);
    EXPECT_EQ(header[1], kind);
    const hostformats::VolumeMapSet set = readSet(dir() + "/RFX-" + kind + "_N3_COND-Task_VOI-V1.vmp");
    ASSERT_EQ(set.maps.size(), static_cast<std::size_t>(std::stoi(header[2])));
    for (const hostformats::VolumeMap& map : set.maps) {
      Strings name = expected.words();
      name.erase(name.begin());
      std::string joined;
      for (const std::string& w : name)
        joined += (joined.empty() ? "" : " ") + w;
      EXPECT_EQ(map.name, joined);
      EXPECT_ALL_CLOSE(map.values, testsupport::toFloats(expected.numbers()), testsupport::floatUlps(0));
      EXPECT_ALL_CLOSE(map.parameterValues, testsupport::toFloats(expected.numbers()),
                       testsupport::floatUlps(0));
    }
  }
  expectBalancedAndClean();
}

// ---- Refusals --------------------------------------------------------------------------------

class CohortlagRefusals : public CohortlagGroupFiles {
public:
  using CohortlagGroupFiles::apply;
  using CohortlagGroupFiles::dir;
  using CohortlagGroupFiles::setInt;
  using CohortlagGroupFiles::setString;
  using CohortlagGroupFiles::setSubjectRun;
};

struct RefusalCase {
  const char* name;
  std::function<void(CohortlagRefusals&)> arrange; // after prepareFixtureStudy
  const char* command;
  const char* expectedText; // in a message box or a log line; null: nothing shown or logged
};

const RefusalCase kRefusalCases[] = {
    {"unknown command", [](CohortlagRefusals&) {}, "Prepare", nullptr},
    {"missing subject file", [](CohortlagRefusals& t) { t.setString("SubjID-2", "S09"); }, "PrepareForANCOVA",
     "subject 'S09'"},
    {"subject file of one map",
     [](CohortlagRefusals& t) {
       t.setString("SubjID-3", "S04");
       t.setString("SubjDataFolder-3", t.dir() + "/s04/x");
     },
     "PrepareForANCOVA", "subject 'S04'"},
    {"no subjects", [](CohortlagRefusals& t) { t.setInt("NrOfSubjects", 0); }, "PrepareForANCOVA",
     "number of subjects (0)"},
    // Each subject adds a map to the host's set: a count from the dialog is bounded.
    {"2^31 - 1 subjects", [](CohortlagRefusals& t) { t.setInt("NrOfSubjects", INT_MAX); }, "PrepareForANCOVA",
     "The number of subjects (2147483647) must lie between 1 and 10000."},
    {"empty condition name",
     [](CohortlagRefusals& t) {
       t.setSubjectRun(0, 1);
       t.setString("SelectedConditionName", "");
     },
     "RunGCM", "You have select at least one Condition"},
    {"interval too short",
     [](CohortlagRefusals& t) {
       t.setSubjectRun(0, 1);
       t.setInt("VTCIntervalEnd", 109);
     },
     "RunGCM", "The interval (11, 11) is too short"},
    {"failed subject link",
     [](CohortlagRefusals& t) {
       t.setSubjectRun(0, 2);
       t.apply({"vtc", "refuse-next-link"});
     },
     "RunGCM", "of subject 'S01' to the current VMR"},
    {"VOI index past the list",
     [](CohortlagRefusals& t) {
       t.setSubjectRun(0, 1);
       t.setInt("SelectedVOIIndex", 1);
     },
     "RunGCM", "There is no VOI 1"},
    {"negative VOI index",
     [](CohortlagRefusals& t) {
       t.setSubjectRun(0, 1);
       t.setInt("SelectedVOIIndex", -1);
     },
     "RunGCM", "There is no VOI -1"},
    {"protocol condition past the list",
     [](CohortlagRefusals& t) {
       t.setSubjectRun(0, 2);
       t.setInt("VTCProtocolCond", 2);
     },
     "RunGCM", "The protocol has no condition 2"},
    {"negative number of VTCs",
     [](CohortlagRefusals& t) {
       t.setSubjectRun(0, 1);
       t.setInt("NrOfSubjVTCs", -3);
     },
     "RunGCM", "(-3) must lie between 0 and 1000"},
    {"unknown time-window method", [](CohortlagRefusals& t) { t.setSubjectRun(0, 5); }, "RunGCM",
     "ERROR: Unknown VTC interval specification method"},
    {"no usable VTC",
     [](CohortlagRefusals& t) {
       t.setSubjectRun(0, 1);
       t.setString("SubjVTC-1", t.dir() + "/none.vtc");
     },
     "RunGCM", "No usable VTC was given for subject 'S01'"},
};

TEST_F(CohortlagRefusals, EachEndsInOneCallWithItsMessageAndSavesNothing) {
  for (const RefusalCase& c : kRefusalCases) {
    SCOPED_TRACE(c.name);
    load();
    std::ofstream(dir() + "/Leadlag.ini") << "NumSurrogateSimulations= 50\n";
    prepareFixtureStudy();
    c.arrange(*this);
    const std::size_t boxes = control().messageBoxes().size();
    const std::size_t lines = control().logLines().size();
    EXPECT_FALSE(run(c.command));
    if (c.expectedText == nullptr) {
      EXPECT_EQ(control().messageBoxes().size(), boxes);
      EXPECT_EQ(control().logLines().size(), lines);
    } else {
      EXPECT_TRUE(anyContaining(control().messageBoxes(), c.expectedText) ||
                  anyContaining(control().logLines(), c.expectedText))
          << testsupport::joinedLines(control().messageBoxes())
          << testsupport::joinedLines(control().logLines());
    }
    EXPECT_FALSE(savedVmp());
    expectBalancedAndClean();
    fs::remove_all(dir() + "/s01");
    for (const char* folder : {"s02", "s03", "s04"})
      fs::remove_all(dir() + "/" + folder);
  }
}

TEST_F(CohortlagGroupFiles, PreparationBeforeStartCheckAndRunGcmIsRefused) {
  apply({"vmr", "synthetic", dir() + "/anatomy.vmr", "64", "64", "64"});
  ASSERT_TRUE(init());
  setGroupParameters(1, 3);
  EXPECT_FALSE(run("PrepareForANCOVA"));
  setString("VOIFile", "");
  ASSERT_TRUE(run("StartCheck"));
  EXPECT_FALSE(run("PrepareForANCOVA"));
  ASSERT_EQ(control().messageBoxes().size(), 2u);
  for (const std::string& box : control().messageBoxes())
    EXPECT_TRUE(contains(box, "<b>Nothing to prepare</b>")) << box;
  EXPECT_FALSE(savedVmp());
  expectBalancedAndClean();
}

// "PrepareForANCOVA" refused before it keeps a group file, or when a group file cannot be saved:
// the files it would gather or replace are left as they were, and no copy of one stays beside it.
class CohortlagGroupHostile;

struct GroupCase {
  const char* title;
  std::function<void(CohortlagGroupHostile&)> arrange; // after prepareFixtureStudy
  std::string box;                 // the message box, also logged; each "@/" stands for the working folder
  const char* immutable = nullptr; // a file made immutable after arrange (skipped where it cannot be)
  bool readOnlyFolder = false;     // the working folder on a read-only mount (skipped likewise)
  int runs = 1;                    // calls, each ending as the case says
};

class CohortlagGroupHostile : public CohortlagGroupFiles {
public:
  using CohortlagGroupFiles::dir;
  using CohortlagGroupFiles::setInt;
  using CohortlagGroupFiles::setString;

  granger_test::PlantedFiles& planted() { return planted_; }

protected:
  void runCase(const GroupCase& c) {
    SCOPED_TRACE(c.title);
    if ((c.immutable != nullptr && !testsupport::immutableFilesIn(dir())) ||
        (c.readOnlyFolder && !testsupport::readOnlyFoldersIn(dir()))) {
      std::cout << "[ SKIPPED  ] " << c.title << ": no immutable file or read-only mount can be made here\n";
      return;
    }
    load();
    std::ofstream(dir() + "/Leadlag.ini") << "NumSurrogateSimulations= 50\n";
    prepareFixtureStudy();
    c.arrange(*this);
    if (c.immutable != nullptr) {
      ASSERT_TRUE(testsupport::setImmutable(dir() + "/" + c.immutable, true));
    }
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    // In a child, where the folder can be read-only for the calls alone.
    EXPECT_TRUE(testsupport::endsWithinBounds([&] {
      if (c.readOnlyFolder) {
        ASSERT_TRUE(testsupport::makeReadOnly(dir()));
      }
      for (int call = 1; call <= c.runs; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const std::size_t boxes = control().messageBoxes().size();
        EXPECT_FALSE(run("PrepareForANCOVA"));
        const std::string box = inFolder(c.box, dir());
        const Strings shown = control().messageBoxes();
        EXPECT_EQ(Strings(shown.begin() + static_cast<std::ptrdiff_t>(boxes), shown.end()), Strings{box});
        EXPECT_TRUE(contains(control().logLines(), "// GCM> " + box))
            << testsupport::joinedLines(control().logLines());
        EXPECT_TRUE(testsupport::onlyAdded(before, dir(), {}));
        expectBalancedAndClean();
      }
    }));
    testsupport::releaseImmutable(dir());
    // What a failed case left must not stand in the next one's way.
    for (const std::string& name :
         testsupport::compareSnapshots(before, testsupport::snapshotFolder(dir())).added)
      fs::remove(dir() + "/" + name);
    planted_.clear();
    for (const char* folder : {"s01", "s02", "s03", "s04"})
      fs::remove_all(dir() + "/" + folder);
  }

private:
  granger_test::PlantedFiles planted_{dir()};
};

const std::string kInstGroup = "RFX-INST_N3_COND-Task_VOI-V1.vmp";
const std::string kDgcmGroup = "RFX-dGCM_N3_COND-Task_VOI-V1.vmp";

const GroupCase kGroupCases[] = {
    {"the dGCM group file cannot be saved after the INST one was: the earlier INST file stays",
     [](CohortlagGroupHostile& t) {
       t.planted().file(kInstGroup, "earlier INST maps\n");
       t.planted().folder(kDgcmGroup);
     },
     "Could not save the group maps as '@/" + kDgcmGroup + "': '@/" + kDgcmGroup +
         "' exists and is not a regular file. No group file was saved."},
    {"two subjects whose map files are one once their IDs are made safe",
     [](CohortlagGroupHostile& t) {
       t.planted().copy("s02/x_y_COND-Task_VOI-V1.gcm", t.dir() + "/s02/S02_COND-Task_VOI-V1.gcm");
       t.setString("SubjID-2", "x/y");
       t.setString("SubjID-3", "x_y");
       t.setString("SubjDataFolder-3", t.dir() + "/s02/x");
     },
     "<b>Invalid selection</b><br>The Granger maps of subjects 'x/y' and 'x_y' are one file, "
     "'@/s02/x_y_COND-Task_VOI-V1.gcm': the group files would hold one subject's maps twice. No group file "
     "was saved."},
    {"10000 subjects of which three are named: the fourth is missing",
     [](CohortlagGroupHostile& t) {
       t.setInt("NrOfSubjects", 10000);
       for (int s = 4; s <= 10000; ++s) {
         t.setString("SubjID-" + std::to_string(s), "");
         t.setString("SubjDataFolder-" + std::to_string(s), "");
       }
     },
     "<b>Missing subject maps</b><br>The Granger maps of subject '' could not be loaded from "
     "'_COND-Task_VOI-V1.gcm', or the file does not hold its two maps (Inst, dGCM). No group file was "
     "saved."},
    {"a group file that is a link to a subject's map file",
     [](CohortlagGroupHostile& t) {
       t.planted().link(kInstGroup, t.dir() + "/s01/S01_COND-Task_VOI-V1.gcm");
     },
     "<b>Invalid selection</b><br>The group file '@/" + kInstGroup +
         "' and the Granger maps of subject 'S01' ('@/s01/S01_COND-Task_VOI-V1.gcm') are one file. No group "
         "file was saved."},
    // The host cannot replace the earlier dGCM file: the INST file is put back, the dGCM file needs
    // no put-back, and three calls leave no copy of either.
    {"an immutable earlier dGCM file, met by three calls",
     [](CohortlagGroupHostile& t) {
       t.planted().file(kInstGroup, "earlier INST maps\n");
       t.planted().file(kDgcmGroup, "earlier dGCM maps\n");
     },
     "Could not save the group maps as '@/" + kDgcmGroup +
         "': the file there does not hold the maps handed to the host. No group file was saved.",
     kDgcmGroup.c_str(), false, 3},
    // Nothing was there and nothing could be written: nothing to remove.
    {"a read-only folder without earlier group files", [](CohortlagGroupHostile&) {},
     "Could not save the group maps as '@/" + kInstGroup +
         "': the host wrote no file there. No group file was saved.",
     nullptr, true},
};

TEST_F(CohortlagGroupHostile, RefusalsLeaveTheEarlierGroupFilesAndTheSubjectsMaps) {
  for (const GroupCase& c : kGroupCases)
    runCase(c);
}

// The longest subject ID the dialog hands over makes file names longer than the file system takes:
// the run and the preparation each end with their message, and no host buffer is overrun.
TEST_F(CohortlagGroupFiles, LongSubjectIdEndsCleanly) {
  prepareFixtureStudy();
  const std::string longId(255, 'L');
  setSubjectRun(0, 2);
  setString("SubjectID", longId);
  EXPECT_FALSE(run("RunGCM"));
  EXPECT_TRUE(anyContaining(control().logLines(), "Could not save the maps of VOI 'V1'"));
  setGroupParameters(2, 1);
  setString("SubjID-1", longId);
  EXPECT_FALSE(run("PrepareForANCOVA"));
  EXPECT_TRUE(anyContaining(control().messageBoxes(), "subject '" + longId + "'"));
  EXPECT_FALSE(savedVmp());
  expectBalancedAndClean();
}

// ---- Hostile inputs ------------------------------------------------------------------------------

class CohortlagHostile;

struct HostileCase {
  const char* title;
  std::string ini; // added to the suite's settings file
  std::function<void(CohortlagHostile&)> arrange;
  std::vector<Answer> (*answers)(const std::string& dir);
  bool result;
  Strings boxes;
  Strings lines;       // log lines the call must write; each "@/" stands for the working folder
  Strings absentLines; // and must not
  Strings added;       // files the call leaves in the working folder
};

class CohortlagHostile : public CohortlagPlugin {
public:
  using CohortlagPlugin::dir;
  using CohortlagPlugin::setInt;
  using CohortlagPlugin::setString;

  // Subject 1's VTC (its seed), changed, as s01/name; its path.
  std::string writeSubjectVariant(const std::string& name, const granger_test::VtcChange& change,
                                  long bytes = 0) {
    granger_demo::SceneSpec spec;
    spec.seed = kSubjects[0].seed;
    const std::string path = dir() + "/s01/" + name;
    granger_test::writeSceneVariant(path, spec, change, bytes);
    return path;
  }

  // What the case puts in the working folder, removed when it ends.
  granger_test::PlantedFiles& planted() { return planted_; }

protected:
  // Subject 1's "RunGCM" with method 1 over its VTC's volumes 11 to 120, after the case's changes.
  void runCase(const HostileCase& c) {
    SCOPED_TRACE(c.title);
    load();
    std::ofstream(dir() + "/Leadlag.ini") << "NumSurrogateSimulations= 50\n" << c.ini;
    openStudy();
    apply({"vtc", "link", subjectVtc(0)});
    setSubjectRun(0, 1);
    c.arrange(*this);
    testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    planted_.forgetLeftovers(before);
    // A dialog asked again after every cancel would never end: the call runs bounded.
    const auto call = [&] {
      for (const Answer& a : c.answers(dir()))
        control().queueAnswer(a);
      EXPECT_EQ(run("RunGCM"), c.result);
      EXPECT_TRUE(testsupport::noCancelAskedAgain(control().promptsAsked()));
      EXPECT_EQ(control().messageBoxes(), c.boxes);
      const Strings log = control().logLines();
      for (const std::string& part : c.lines) {
        const std::string line = inFolder(part, dir());
        EXPECT_TRUE(contains(log, line)) << line << "\n" << testsupport::joinedLines(log);
      }
      for (const std::string& line : c.absentLines)
        EXPECT_FALSE(contains(log, line)) << line;
      EXPECT_EQ(contains(log, "// GCM> \n// GCM> Done, all computations succesful"), c.result);
      planted_.expectLeftoversGone();
      EXPECT_TRUE(testsupport::onlyAdded(before, dir(), c.added));
      expectBalancedAndClean();
    };
    EXPECT_TRUE(testsupport::endsWithinBounds(call));
    for (const std::string& file : c.added)
      fs::remove(dir() + "/" + file);
    planted_.clear();
  }

private:
  granger_test::PlantedFiles planted_{dir()};
};

void noChange(CohortlagHostile&) {}

// Subject 1's VTC with one sample (volume t) of a block of voxels set to value, as s01/name, is its
// first VTC.
std::function<void(CohortlagHostile&)> subjectVtcWith(const char* name, const granger_demo::Block& block,
                                                      int t, float value) {
  return [=](CohortlagHostile& c) {
    c.setString("SubjVTC-1", c.writeSubjectVariant(name, granger_test::sampleOfBlock(block, t, value)));
  };
}

std::vector<Answer> noAnswers(const std::string&) {
  return {};
}

Answer cancelFile() {
  return Answer::cancelOf(hostsim::AnswerKind::OpenFile);
}

// One source and target pair, the same VTC, then the source dialog cancelled.
template <const char* kName> std::vector<Answer> pairOf(const std::string& dir) {
  const std::string path = dir + "/s01/" + kName;
  return {Answer::ofOpenFile(path), Answer::ofOpenFile(path), cancelFile()};
}

constexpr char kLong[] = "long.vtc";
constexpr char kShort[] = "short.vtc";

const std::string kSeparate = "SeparateSourceTargetVTCs= 1\n";
const std::string kCancelled = "// GCM> Canceled by user.";
// A cancel ends the run; it never skips the condition.
const Strings kNoSkipping = {"// GCM> Condition 'Task' has no VTC: it is skipped",
                             "// GCM> No condition with a VTC is left: nothing to compute"};
const std::string kBadPair =
    "<b>Invalid selection</b><br>Either could not open (one of) the (source or target) vtcs or (one of) the "
    "selected vtc is not of the same dimensions as previously selected ones. Resolution (3mm, 2mm, or 1mm) "
    "and reference space (un-transformed, ACPC, or TAL) must be the same for all VTCs.";
const std::string kInvalidRun = "// GCM> An invalid input parameter-set caused computation to terminate.\n// "
                                "GCM> Try again with a different parameter-set. Exiting...";
const Strings kResults = {"s01/S01_RUNCOND-Task_VOI-Seed.gcm", "s01/S01_RUNCOND-Task_VOI-Seed.log"};

const std::string kBadVtc =
    "<b>Invalid selection</b><br>Either could not open vtc or the selected vtc is not of the same dimensions "
    "as previously selected ones. Resolution (3mm, 2mm, or 1mm) and reference space (un-transformed, ACPC, "
    "or TAL) must be the same for all VTCs.";

// The subject's VTC, or the source of a pair, a pipe or a link to /dev/zero: refused at once with the
// selection's box and a line saying why.
HostileCase endlessVtc(const char* title, testsupport::Endless kind, bool pair) {
  return {title,
          pair ? kSeparate : "",
          [kind, pair](CohortlagHostile& t) {
            const std::string path = t.dir() + "/s01/endless.vtc";
            // Left by the previous row: the rows share the folder.
            fs::remove(path);
            ASSERT_TRUE(testsupport::makeEndless(path, kind));
            if (!pair)
              t.setString("SubjVTC-1", path);
          },
          pair ? [](const std::string& dir) {
            return std::vector<Answer>{Answer::ofOpenFile(dir + "/s01/endless.vtc"),
                                       Answer::ofOpenFile(dir + "/s01/run1.vtc"), cancelFile()};
          }
               : noAnswers,
          false,
          pair ? Strings{kBadPair}
               : Strings{kBadVtc, "<b>Invalid selection</b><br>No usable VTC was given for subject 'S01'."},
          {"// GCM> '@/s01/endless.vtc' is not a regular file"},
          {},
          {}};
}

// The protocol condition "Task" as count blocks of length volumes, one every 10 volumes from 1 on.
std::function<void(CohortlagHostile&)> taskBlocks(int count, int length) {
  return [count, length](CohortlagHostile& t) {
    formats::PrtFile prt;
    prt.timeUnit = formats::PrtTimeUnit::Volumes;
    prt.experiment = "Blocks";
    prt.conditions = {{"Rest", {111}, {120}, 128, 128, 128}, {"Task", {}, {}, 255, 0, 0}};
    for (int b = 0; b < count; ++b) {
      prt.conditions[1].starts.push_back(1 + 10 * b);
      prt.conditions[1].ends.push_back(length + 10 * b);
    }
    std::string error;
    EXPECT_TRUE(formats::writePrt(t.dir() + "/s01/task.prt", prt, error)) << error;
    t.setInt("SelectedTimeWindowMethod", 2);
  };
}

// The run's refusal of a condition whose intervals pool too few effective time points.
std::string tooFewPoints(int effective, int minimum, int p) {
  return granger_test::tooFewPointsLine("// GCM>", "Task", effective, minimum, p);
}

const std::string kShortUnreadable =
    "// GCM> Could not read data from vtc '@/s01/short.vtc'\n"
    "// GCM> The file was corrupted (not of expected size) or made inaccessible";
const std::string kTerminal = "// GCM> Terminal error, sorry. Exiting...";

// The subject's VTC as s01/short.vtc, missing its last bytes.
std::function<void(CohortlagHostile&)> shortSubjectVtc(long bytes) {
  return [bytes](CohortlagHostile& t) { t.writeSubjectVariant(kShort, granger_test::unchanged, -bytes); };
}

// The pair of s01/short.vtc as the source and the subject's own VTC as the target.
std::vector<Answer> sourceShortOf(const std::string& dir) {
  return {Answer::ofOpenFile(dir + "/s01/" + kShort), Answer::ofOpenFile(dir + "/s01/run1.vtc"),
          cancelFile()};
}

const HostileCase kHostileInputs[] = {
    endlessVtc("the subject's VTC a pipe", testsupport::Endless::Pipe, false),
    endlessVtc("the subject's VTC a link to /dev/zero", testsupport::Endless::Zero, false),
    endlessVtc("a source VTC that is a pipe, then the source dialog cancelled", testsupport::Endless::Pipe,
               true),
    endlessVtc("a source VTC that is a link to /dev/zero, then the source dialog cancelled",
               testsupport::Endless::Zero, true),
    {"the source dialog cancelled",
     kSeparate,
     noChange,
     [](const std::string&) { return std::vector<Answer>{cancelFile()}; },
     false,
     {},
     {kCancelled},
     kNoSkipping,
     {}},
    {"a pair with a VTC cut inside its header, then the source dialog cancelled",
     kSeparate,
     [](CohortlagHostile& t) {
       t.writeSubjectVariant("cut.vtc", granger_test::unchanged, -(8 * 8 * 4 * 480 + 20));
     },
     [](const std::string& dir) {
       return std::vector<Answer>{Answer::ofOpenFile(dir + "/s01/cut.vtc"),
                                  Answer::ofOpenFile(dir + "/s01/run1.vtc"), cancelFile()};
     },
     false,
     {kBadPair},
     {kCancelled},
     kNoSkipping,
     {}},
    {"one sample of one voxel of the reference VOI not a number",
     "",
     subjectVtcWith("nan.vtc", {2, 3, 1, 2, 1, 2}, 60, std::numeric_limits<float>::quiet_NaN()),
     noAnswers,
     true,
     {},
     {"// GCM> VOI 'Seed': 1 voxel of vtc '@/s01/nan.vtc' with samples that are not finite left out of its "
      "time course"},
     {},
     kResults},
    {"a sample of every voxel of the reference VOI infinite",
     "",
     subjectVtcWith("inf.vtc", {1, 3, 1, 3, 1, 2}, 0, std::numeric_limits<float>::infinity()),
     noAnswers,
     false,
     {},
     {"// GCM> VOI 'Seed' has no voxel with finite samples in vtc '@/s01/inf.vtc'"},
     {},
     {}},
    // 11 to 14 is longer than the order 1, but its 3 effective time points cannot carry the fit.
    {"an interval of 4 volumes alone at order 1",
     "",
     [](CohortlagHostile& t) { t.setInt("VTCIntervalEnd", 106); },
     noAnswers,
     false,
     {},
     {"// GCM> \t\t11\t-\t14", tooFewPoints(3, 4, 1), kInvalidRun},
     {},
     {}},
    {"an interval of 10 volumes alone at order 3",
     "AutoRegressionOrder= 3\n",
     [](CohortlagHostile& t) {
       t.setInt("VTCIntervalStart", 1);
       t.setInt("VTCIntervalEnd", 110);
     },
     noAnswers,
     true,
     {},
     {"// GCM> \t\t1\t-\t10"},
     {},
     kResults},
    // Mean and trend removal leaves blocks of 2 and 3 volumes without lagged information.
    {"four blocks of 2 volumes at order 1",
     "",
     taskBlocks(4, 2),
     noAnswers,
     false,
     {},
     {tooFewPoints(0, 4, 1), kInvalidRun},
     {},
     {}},
    {"eight blocks of 3 volumes at order 2",
     "AutoRegressionOrder= 2\n",
     taskBlocks(8, 3),
     noAnswers,
     false,
     {},
     {tooFewPoints(0, 4, 2), kInvalidRun},
     {},
     {}},
    // The protocol condition "Task" as eleven blocks of 10 volumes: 7 effective time points each.
    {"eleven blocks of 10 volumes at order 3",
     "AutoRegressionOrder= 3\n",
     taskBlocks(11, 10),
     noAnswers,
     true,
     {},
     {"// GCM> \t\t1\t-\t10", "// GCM> \t\t101\t-\t110"},
     {},
     {"s01/S01_COND-Task_VOI-Seed.gcm", "s01/S01_COND-Task_VOI-Seed.log"}},
    {"a VTC followed by bytes its header does not announce",
     kSeparate,
     [](CohortlagHostile& t) { t.writeSubjectVariant(kLong, granger_test::unchanged, 7); },
     pairOf<kLong>,
     true,
     {},
     {},
     {},
     kResults},
    {"a VTC short of the samples its header announces",
     kSeparate,
     [](CohortlagHostile& t) { t.writeSubjectVariant(kShort, granger_test::unchanged, -4); },
     pairOf<kShort>,
     false,
     {},
     {kShortUnreadable, kTerminal},
     {},
     {}},
    // A source is read only at its VOIs' voxels: the seed's last one is voxel 82 of 256.
    {"a source VTC short of samples outside its VOI",
     kSeparate,
     shortSubjectVtc(4),
     sourceShortOf,
     true,
     {},
     {},
     {},
     kResults},
    {"a source VTC short of its VOI's last voxel",
     kSeparate,
     shortSubjectVtc((256 - 82) * 480 - 4),
     sourceShortOf,
     false,
     {},
     {kShortUnreadable, kTerminal},
     {},
     {}},
    // Its words are discarded unchecked: neither their length nor their number refuses the file.
    {"an overlong MapTypesComputed= line",
     "MapTypesComputed= " + std::string(300, 'x') + "\n",
     noChange,
     noAnswers,
     true,
     {},
     {},
     {"// GCM> WARNING: Dismissing .ini-file: it was invalid or could not be found"},
     kResults},
    {"an integer too large for 32 bits in the settings file",
     "AutoRegressionOrder= 4294967297\n",
     noChange,
     noAnswers,
     true,
     {},
     {"// GCM> WARNING: Invalid value for 'AutoRegressionOrder=' in Leadlag.ini: 4294967297 (valid range 1 "
      "- 20)"},
     {},
     kResults},
};

TEST_F(CohortlagHostile, HostileInputsEndWithTheirMessagesAndLeaveTheInputsAlone) {
  for (const HostileCase& c : kHostileInputs)
    runCase(c);
}

// ---- Result files and settings file --------------------------------------------------------------

const std::string kResultBase = "s01/S01_RUNCOND-Task_VOI-Seed";
const std::string kNothingKept =
    "// GCM> No result file of this run was kept: the files at the result names are "
    "as they were before the run";
const std::string kIniDismissed =
    "// GCM> WARNING: Dismissing .ini-file: it was invalid or could not be found";
const std::string kNoUsableVtc = "<b>Invalid selection</b><br>No usable VTC was given for subject 'S01'.";

// A settings file replaced by make, for a run that then ends at its empty VTC list.
std::function<void(CohortlagHostile&)> settingsFile(void (*make)(const std::string& path)) {
  return [make](CohortlagHostile& t) {
    t.planted().replace("Leadlag.ini", make);
    t.setInt("NrOfSubjVTCs", 0);
  };
}

// Files of one run: both result files or neither, never one file with an input; temporaries of
// killed runs swept; a settings file that would never end is not read.
const HostileCase kHostileOutputs[] = {
    {"the log cannot be written after the maps were saved: the earlier map file stays",
     "",
     [](CohortlagHostile& t) {
       t.planted().file(kResultBase + ".gcm", "earlier maps\n");
       t.planted().folder(kResultBase + ".log");
     },
     noAnswers,
     false,
     {},
     {"// GCM> Could not write the log file '@/" + kResultBase + ".log': '@/" + kResultBase +
          ".log' exists and is not a regular file\n" + kNothingKept,
      "// GCM> Terminal error, sorry. Exiting..."},
     {},
     {}},
    {"a subject VTC named like its result file",
     "",
     [](CohortlagHostile& t) {
       t.planted().copy(kResultBase + ".gcm", t.dir() + "/s01/run1.vtc");
       t.setString("SubjVTC-1", t.dir() + "/" + kResultBase + ".gcm");
     },
     noAnswers,
     false,
     {},
     {"// GCM> The result file '@/" + kResultBase + ".gcm' of VOI 'Seed' and the input file '@/" +
      kResultBase + ".gcm' are one file: the input would be overwritten"},
     {},
     {}},
    {"the subject's VTC twice, spelled otherwise",
     "",
     [](CohortlagHostile& t) {
       t.setInt("NrOfSubjVTCs", 2);
       t.setString("SubjVTC-2", t.dir() + "/s01/./run1.vtc");
     },
     noAnswers,
     true,
     {"<b>Invalid selection</b><br>You have already selected that VTC for this condition. Try again after "
      "closing this messagebox."},
     {},
     {},
     kResults},
    {"temporaries beside the result files: a killed run's go, a live run's stays",
     "",
     [](CohortlagHostile& t) {
       t.planted().leftover(kResultBase + ".gcm.sylvane-part-Ab12Cd00");
       t.planted().leftover(kResultBase + ".log.sylvane-part-Ef34Gh00");
       t.planted().live(kResultBase + ".log.sylvane-part-Live0100");
     },
     noAnswers,
     true,
     {},
     {},
     {},
     kResults},
    {"a live run saving the maps: refused before the host writes them",
     "",
     [](CohortlagHostile& t) {
       t.planted().file(kResultBase + ".gcm", "earlier maps\n");
       t.planted().live(kResultBase + ".gcm.sylvane-part-Live0200");
     },
     noAnswers,
     false,
     {},
     {"// GCM> Could not save the maps of VOI 'Seed' as '@/" + kResultBase +
      ".gcm': another run is saving '@/" + kResultBase + ".gcm': try again once it has ended"},
     {},
     {}},
    {"a settings file that is a link to a device that never ends",
     "",
     settingsFile(granger_test::linkToEndlessDevice),
     noAnswers,
     false,
     {kNoUsableVtc},
     {"// GCM> WARNING: Could not read the settings file: '@/Leadlag.ini' is not a regular file",
      kIniDismissed},
     {},
     {}},
    {"a settings file that is a pipe",
     "",
     settingsFile(granger_test::pipeNoOneWrites),
     noAnswers,
     false,
     {kNoUsableVtc},
     {"// GCM> WARNING: Could not read the settings file: '@/Leadlag.ini' is not a regular file",
      kIniDismissed},
     {},
     {}},
};

TEST_F(CohortlagHostile, ResultFilesAreWholeDistinctAndSweptAndSettingsFilesBounded) {
  for (const HostileCase& c : kHostileOutputs)
    runCase(c);
}

} // namespace
