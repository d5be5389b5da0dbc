// Basisclean runs on the first removal case's recording through the simulated host, with a protocol
// of every trigger and one without the last: the fixture of the suites that break or stop its saves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/basisclean/support.h"
#include "tests/support/plugin_fixture.h"

namespace basiscleantest {

class ProtocolRunTest : public testsupport::PluginTest {
protected:
  ProtocolRunTest() : PluginTest("Basisclean") {}

  // The recording "rec.ctc" and the protocols "all.prt" and "fewer.prt" in the folder, the plug-in
  // initialised.
  void setUpRecording() {
    load("full", "SylvaneZL.exe");
    apply({"vmr", "synthetic", "anatomy.vmr", "8", "8", "8"});
    ASSERT_TRUE(init());
    std::filesystem::copy_file(case_.input(), dir() + "/rec.ctc");
    saveProtocol(case_.triggers, "all.prt");
    // Runs with it leave out the last trigger: another trial list, another copy.
    saveProtocol(std::vector<int>(case_.triggers.begin(), case_.triggers.end() - 1), "fewer.prt");
  }

  // The protocol of condition "Artifact" at the given samples, saved as name.
  void saveProtocol(const std::vector<int>& triggers, const std::string& name) {
    apply({"protocol", "new", "volumes", "Synthetic"});
    apply({"protocol", "condition", "Artifact"});
    for (const int t : triggers)
      apply({"protocol", "interval", "Artifact", std::to_string(t), std::to_string(t)});
    apply({"protocol", "save", name});
    apply({"protocol", "clear"});
  }

  bool run(const std::string& protocol) {
    for (const hostsim::Answer& a :
         {hostsim::Answer::ofOpenFile("rec.ctc"), hostsim::Answer::ofOpenFile(protocol),
          hostsim::Answer::ofInteger(1), hostsim::Answer::ofInteger(case_.preMs),
          hostsim::Answer::ofInteger(case_.postMs), hostsim::Answer::ofInteger(case_.k),
          hostsim::Answer::ofInteger(case_.p)})
      control().queueAnswer(a);
    const bool result = session().object().execute();
    control().endCall("execute");
    return result;
  }

  const RemovalCase case_ = removalCases().at(0);
};

} // namespace basiscleantest
