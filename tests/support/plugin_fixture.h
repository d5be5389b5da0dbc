// The simulated host as every suite drives it: a plug-in fixture (host and plug-in loaded, a scene,
// initPlugin, commands), a host-only fixture whose host table the test binds in-process, and the
// runner run from outside. Each case works in its own temporary working directory and checks the
// host contract: a balanced busy cursor and no violation.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/host_api.h"
#include "hostsim/runner/loader.h"

namespace testsupport {

using Strings = std::vector<std::string>;

// The built library of a finished plug-in: "<build>/plugins/<name in lower case>/<name>.so".
inline std::string pluginPath(const std::string& name) {
  std::string folder = name;
  for (char& c : folder)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::string(SYLVANE_BINARY_DIR) + "/plugins/" + folder + "/" + name + ".so";
}

inline std::string joinedLines(const Strings& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// Every show of the busy cursor was stopped, none is shown now, and the host saw no breach of its
// contract; the failure names each broken part.
inline ::testing::AssertionResult hostContractKept(const hostsim::HostControl& control) {
  const int shows = control.busyCursorShows();
  const int stops = control.busyCursorStops();
  const bool shown = control.busyCursorShown();
  const Strings violations = control.violations();
  if (shows == stops && !shown && violations.empty())
    return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (shows != stops)
    failure << "busy cursor shown " << shows << " times but stopped " << stops << " times\n";
  if (shown)
    failure << "busy cursor still shown\n";
  if (!violations.empty())
    failure << "host-contract violations:\n" << joinedLines(violations);
  return failure;
}

// One plug-in library and a fresh host per load, in a working directory of the case's own. A case
// that loaded something has the host contract checked once more when it ends.
class PluginTest : public ::testing::Test {
protected:
  explicit PluginTest(std::string plugin) : plugin_(std::move(plugin)) {}

  void TearDown() override {
    if (loaded_) {
      EXPECT_TRUE(hostContractKept(control()));
    }
  }

  // A fresh host (a variant folder of hostsim/README.md, or "full", of the host module named) and
  // plug-in object; the previous object, plug-in and host are dropped first, as the host drops them.
  void load(const std::string& variant = "full", const std::string& hostModule = "Sylvane.exe") {
    loaded_ = false;
    std::string error;
    ASSERT_TRUE(session_.load(pluginPath(plugin_), hostsim::builtHostPath(hostModule, variant), error))
        << error;
    loaded_ = true;
  }

  hostsim::HostControl& control() { return session_.control(); }
  hostsim::PluginSession& session() { return session_; }
  std::string dir() const { return workDir_.path(); }

  // One scene directive (hostsim/README.md), which must apply.
  void apply(const Strings& words) {
    std::string error;
    ASSERT_TRUE(session_.apply(words, error)) << error;
  }

  bool init() {
    const bool result = session_.object().initPlugin();
    control().endCall("initPlugin");
    return result;
  }

  // execute with the dialog's "Command" parameter set to name.
  bool command(const std::string& name) {
    control().setStringParameter("Command", name);
    const bool result = session_.object().execute();
    control().endCall("execute " + name);
    return result;
  }

  void expectBalancedAndClean() { EXPECT_TRUE(hostContractKept(control())); }

  // Deletes the plug-in object now, as the host does when it closes the plug-in.
  void destroy() { session_.object().destroy(); }

private:
  hostsim::ScopedTempWorkDir workDir_;
  std::string plugin_;
  hostsim::PluginSession session_;
  bool loaded_ = false;
};

// One simulated host module loaded in a fresh working directory with the frame's host table bound
// to it, so cases call the host as a plug-in does.
class HostTest : public ::testing::Test {
protected:
  void SetUp() override {
    host_ = std::make_unique<hostsim::HostModule>(hostsim::builtHostPath("Sylvane.exe"));
    ASSERT_TRUE(host_->loaded()) << host_->error();
    ASSERT_TRUE(frame::bindHostFunctions(frame::kModernBinding));
  }

  hostsim::HostControl& control() { return host_->control(); }

  frame::HostApi& api() { return frame::hostApi; }

  // Every violation so far, one per line, for failure messages.
  std::string violationText() { return joinedLines(control().violations()); }

  hostsim::ScopedTempWorkDir workDir_;
  std::unique_ptr<hostsim::HostModule> host_;
};

// The built runner sylvane-run, run with arguments: its exit status and everything it printed.
struct RunnerResult {
  int status;
  std::string output;
};

// Runs a shell command line with its stderr joined to its stdout.
inline RunnerResult runShell(const std::string& commandLine) {
  const std::string command = commandLine + " 2>&1";
  RunnerResult result{-1, {}};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      result.output.append(buffer, read);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

inline RunnerResult runRunner(const std::string& arguments) {
  return runShell(std::string(SYLVANE_BINARY_DIR) + "/hostsim/sylvane-run " + arguments);
}

// A text of a table of cases with each "@/" standing for the case's working folder dir, which the
// table cannot know: "@/out.vmp" is dir + "/out.vmp".
inline std::string inFolder(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + dir.size()))
    text.replace(at, 1, dir);
  return text;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline bool contains(const Strings& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line)
      return true;
  return false;
}

inline bool anyLineContains(const Strings& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (contains(l, part))
      return true;
  return false;
}

// The names in a folder, sorted, since a folder lists them in no set order.
inline Strings folderNames(const std::string& folder) {
  Strings names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace testsupport
