// Cohortlag's group files killed part-way through their saves: the earlier group files, which the
// host writes in place of their targets before the set commits, stay reachable after the kill and
// after the runs that follow it.
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/cohortlag/fixture_study.h"
#include "tests/support/killed_run.h"
#include "tests/support/plugin_fixture.h"

namespace {

class CohortlagKilled : public testsupport::PluginTest {
protected:
  CohortlagKilled() : PluginTest("Cohortlag") {}

  bool run(const std::string& name) {
    control().setStringParameter("COMMAND", name);
    const bool result = session().object().execute();
    control().endCall("execute " + name);
    return result;
  }

  // The subjects of the fixture study in the order given, for the group files of their maps of
  // condition "Task" and VOI "V1" (the protocol's window).
  void chooseSubjects(const std::vector<std::string>& ids) {
    control().setIntParameter("NrOfSubjects", static_cast<int>(ids.size()));
    control().setIntParameter("SelectedTimeWindowMethod", 2);
    control().setIntParameter("SubjectSpecificVOIs", 0);
    for (std::size_t s = 0; s < ids.size(); ++s) {
      const std::string n = std::to_string(s + 1);
      control().setStringParameter("SubjID-" + n, ids[s]);
      control().setStringParameter("SubjDataFolder-" + n, dir() + "/s0" + ids[s].substr(2) + "/run1.vtc");
    }
  }
};

TEST_F(CohortlagKilled, TheEarlierGroupFilesStayReachable) {
  load();
  std::ofstream(dir() + "/Leadlag.ini") << "NumSurrogateSimulations= 50\n";
  ASSERT_NO_FATAL_FAILURE(
      cohortlag_test::openFixtureStudy(dir(), [this](const testsupport::Strings& words) { apply(words); }));
  control().setStringParameter("VOIFile", dir() + "/regions.voi");
  ASSERT_TRUE(init());
  ASSERT_TRUE(run("StartCheck"));
  // A "RunGCM" that takes its selections and stops at its empty VTC list: what the group files read.
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"SelectedConditionName", "Task"},
                                    {"SubjectID", "S01"},
                                    {"SubjVTC-1", ""}})
    control().setStringParameter(name, value);
  for (const auto& [name, value] : {std::pair<const char*, int>{"SelectedVOIIndex", 0},
                                    {"NrOfSubjVTCs", 0},
                                    {"SelectedTimeWindowMethod", 2},
                                    {"VTCIntervalStart", 11},
                                    {"VTCIntervalEnd", 0},
                                    {"VTCProtocolCond", 1}})
    control().setIntParameter(name, value);
  ASSERT_FALSE(run("RunGCM"));
  chooseSubjects({"S01", "S02", "S03"});
  ASSERT_TRUE(run("PrepareForANCOVA"));
  // The subjects in another order: the maps of the group files in another order.
  chooseSubjects({"S03", "S01", "S02"});
  testsupport::expectKilledRunsLoseNoEarlierFile(
      dir(), {"RFX-INST_N3_COND-Task_VOI-V1.vmp", "RFX-dGCM_N3_COND-Task_VOI-V1.vmp"},
      [&] { return run("PrepareForANCOVA"); });
}

} // namespace
