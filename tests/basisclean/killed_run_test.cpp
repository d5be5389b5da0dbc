// Basisclean runs killed part-way through their saves: the earlier cleaned copy and trial list stay
// reachable after the kill and after the runs that follow it.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/basisclean/support.h"
#include "tests/support/killed_run.h"
#include "tests/support/plugin_fixture.h"

namespace {

using hostsim::Answer;

class BasiscleanKilled : public testsupport::PluginTest {
protected:
  BasiscleanKilled() : PluginTest("Basisclean") {}

  // The protocol of condition "Artifact" at the given samples, saved as name.
  void saveProtocol(const std::vector<int>& triggers, const std::string& name) {
    apply({"protocol", "new", "volumes", "Synthetic"});
    apply({"protocol", "condition", "Artifact"});
    for (const int t : triggers)
      apply({"protocol", "interval", "Artifact", std::to_string(t), std::to_string(t)});
    apply({"protocol", "save", name});
    apply({"protocol", "clear"});
  }

  bool run(const basiscleantest::RemovalCase& c, const std::string& protocol) {
    for (const Answer& a : {Answer::ofOpenFile("rec.ctc"), Answer::ofOpenFile(protocol), Answer::ofInteger(1),
                            Answer::ofInteger(c.preMs), Answer::ofInteger(c.postMs), Answer::ofInteger(c.k),
                            Answer::ofInteger(c.p)})
      control().queueAnswer(a);
    const bool result = session().object().execute();
    control().endCall("execute");
    return result;
  }
};

TEST_F(BasiscleanKilled, TheEarlierCopyAndTrialListStayReachable) {
  const basiscleantest::RemovalCase c = basiscleantest::removalCases().at(0);
  load("full", "SylvaneZL.exe");
  apply({"vmr", "synthetic", "anatomy.vmr", "8", "8", "8"});
  ASSERT_TRUE(init());
  std::filesystem::copy_file(c.input(), dir() + "/rec.ctc");
  saveProtocol(c.triggers, "all.prt");
  // The later runs leave out the last trigger: another trial list, another copy.
  saveProtocol(std::vector<int>(c.triggers.begin(), c.triggers.end() - 1), "fewer.prt");
  ASSERT_TRUE(run(c, "all.prt"));
  testsupport::expectKilledRunsLoseNoEarlierFile(dir(), {"rec_OBS.ctc", "rec_OBS_Artifact.trl"},
                                                 [&] { return run(c, "fewer.prt"); });
}

} // namespace
