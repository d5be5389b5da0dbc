// What the plug-in benchmarks read of their own process, and the data they write outside it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace benchsupport {

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 when it is not there.
inline double statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0)
      return std::stod(line.substr(key.size())) * 1024.0;
  return 0.0;
}

// Runs make() in a forked child, so that what it allocates (a large data set it writes) never
// counts towards this process's peak; whether it returned true.
template <typename Make> bool inChild(Make make) {
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    const bool ok = make();
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace benchsupport
