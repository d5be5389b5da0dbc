// Runs the built sylvane-run (or another command) with arguments and collects its exit status and
// output, for the suites that check the runner and the demos' programs from outside.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace runner_test {

struct Result {
  int status;
  std::string output;
};

// Runs a shell command line with its stderr joined to its stdout.
inline Result runShell(const std::string& commandLine) {
  const std::string command = commandLine + " 2>&1";
  Result result{-1, {}};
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

inline Result run(const std::string& arguments) {
  return runShell(std::string(SYLVANE_BINARY_DIR) + "/hostsim/sylvane-run " + arguments);
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

} // namespace runner_test
