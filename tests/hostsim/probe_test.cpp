// The probe plug-in run through the simulated host: the frame's sound behaviour when a gate
// fails, and the contract checks seen from a real plug-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsim/runner/loader.h"

namespace {

using Strings = std::vector<std::string>;

// Path of the probe plug-in as built under the binary directory; every test in this file loads it
// from there.
std::string probePath() {
  return std::string(SYLVANE_BINARY_DIR) + "/tests/hostsim/probe/Probe.so";
}

// Members are destroyed in reverse order of declaration, so object_ goes first, then the plug-in,
// then the host, and workDir_, declared first, outlives them all.
class ProbeRun : public testing::Test {
protected:
  // The host is loaded before the plug-in, and the object is created last. A failing ASSERT_TRUE
  // here ends only load(), not the calling test, and its message carries the module's own error
  // text.
  void load(const std::string& variant = "full") {
    // The variant picks a host build; besides the default, the tests below use "no-version" and
    // "no-plotbars".
    host_ = std::make_unique<hostsim::HostModule>(hostsim::builtHostPath("Sylvane.exe", variant));
    ASSERT_TRUE(host_->loaded()) << host_->error();
    plugin_ = std::make_unique<hostsim::PluginModule>(probePath());
    ASSERT_TRUE(plugin_->loaded()) << plugin_->error();
    object_ = plugin_->create();
    ASSERT_TRUE(object_);
  }

  hostsim::HostControl& control() { return host_->control(); }

  // Every command goes through the "Command" string parameter. endCall then labels the finished
  // call, which is how the busy-cursor check below can report "after execute LeaveBusy".
  bool command(const std::string& name) {
    control().setStringParameter("Command", name);
    const bool result = object_.execute();
    control().endCall("execute " + name);
    return result;
  }

  hostsim::ScopedTempWorkDir workDir_;
  std::unique_ptr<hostsim::HostModule> host_;
  std::unique_ptr<hostsim::PluginModule> plugin_;
  hostsim::PluginObject object_;
};

// initPlugin is never called here, so execute must refuse and leave the log, the written
// parameters and the violations all empty.
TEST_F(ProbeRun, ExecuteWithoutInitPluginDoesNothing) {
  load();
  EXPECT_FALSE(command("Greet"));
  EXPECT_TRUE(control().logLines().empty());
  EXPECT_TRUE(control().parametersWritten().empty());
  EXPECT_TRUE(control().violations().empty());
}

TEST_F(ProbeRun, TooOldHostGetsTheMessageAndLaterExecuteDoesNothing) {
  load();
  // 2.5.9 sits just below the 2.6.0 named in the message; raising it to exactly 2.6.0 later lets
  // the same object initialise.
  control().setVersion(2, 5, 9);
  EXPECT_FALSE(object_.initPlugin());
  EXPECT_EQ(control().messageBoxes(), Strings{"The Probe plugin needs Sylvane 2.6.0 or later."});
  EXPECT_FALSE(command("Greet"));
  EXPECT_TRUE(control().logLines().empty());
  control().setVersion(2, 6, 0);
  EXPECT_TRUE(object_.initPlugin()); // a further call does its work again
  EXPECT_TRUE(command("Greet"));
}

// This host build lacks the version query, so initialisation fails before any message box or log
// line is produced.
TEST_F(ProbeRun, HostWithoutTheVersionFunctionFailsWithoutAMessage) {
  load("no-version");
  EXPECT_FALSE(object_.initPlugin());
  EXPECT_FALSE(command("Greet"));
  EXPECT_TRUE(control().messageBoxes().empty());
  EXPECT_TRUE(control().logLines().empty());
}

// Lacking one function the plug-in uses makes initialisation fail with a log line that names it; a
// later Plot is refused without a contract violation.
TEST_F(ProbeRun, HostLackingAUsedFunctionIsNamedAndRefused) {
  load("no-plotbars");
  EXPECT_FALSE(object_.initPlugin());
  EXPECT_EQ(control().logLines(), Strings{"Probe: the host lacks zlPlotBars"});
  EXPECT_FALSE(command("Plot"));
  EXPECT_TRUE(control().violations().empty());
}

// load() is skipped, so no host module exists; the plug-in is still created, but neither entry
// point succeeds.
TEST_F(ProbeRun, NoHostLoadedFailsInitPlugin) {
  plugin_ = std::make_unique<hostsim::PluginModule>(probePath());
  ASSERT_TRUE(plugin_->loaded());
  object_ = plugin_->create();
  ASSERT_TRUE(object_);
  EXPECT_FALSE(object_.initPlugin());
  EXPECT_FALSE(object_.execute());
}

TEST_F(ProbeRun, CommandsUseTheServicesAndKeepTheContract) {
  load();
  ASSERT_TRUE(object_.initPlugin());
  control().setPluginsPath("/plugins");
  EXPECT_TRUE(command("Greet"));
  EXPECT_EQ(control().logLines(), Strings{"Probe: host 2.8.0, plug-ins in /plugins"});
  // Answers are consumed in prompt order: the integer 2 first, then the cancelled float prompt,
  // which makes Ask return false.
  control().queueAnswer(hostsim::Answer::ofInteger(2));
  control().queueAnswer(hostsim::Answer::cancelOf(hostsim::AnswerKind::Float));
  EXPECT_FALSE(command("Ask"));
  EXPECT_TRUE(command("Busy"));
  EXPECT_EQ(control().repaints(), 3);
  EXPECT_TRUE(control().violations().empty());
  // LeaveBusy returns true, yet a violation appears, because endCall finds the busy cursor still
  // shown once the call is over.
  EXPECT_TRUE(command("LeaveBusy"));
  EXPECT_EQ(control().violations(), Strings{"unbalanced busy cursor: still shown after execute LeaveBusy"});
}

// Execute still succeeds; reaching a host function the simulation lacks is recorded as a
// violation.
TEST_F(ProbeRun, APlugInCallToAFunctionNotSimulatedIsRecorded) {
  load();
  ASSERT_TRUE(object_.initPlugin());
  EXPECT_TRUE(command("Ica"));
  EXPECT_EQ(control().violations(), Strings{"not simulated: zlLaunchICADialog"});
}

} // namespace
