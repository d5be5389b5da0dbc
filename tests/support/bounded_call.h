// A plug-in call that might never end (a dialog asked again after every cancel), run in a child
// process bounded in time and memory, so that the loop fails its case instead of hanging the suite
// or filling the machine; and the check that no cancelled prompt is asked again at once.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/control.h"

namespace testsupport {

// This process's resident memory in bytes (0 when unknown).
inline long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Runs body in a child process that ends when body returns, stopped when it runs longer than
// seconds or grows by more than megabytes. Its wait status: exit status 3 when it grew past the
// bound, 4 when its time ran out, else 1 when a check in the child failed (printed there as it
// happened), 0 when none did, or as whatever body called ended it; -1 when no child could start or
// be waited for.
inline int statusWithinBounds(const std::function<void()>& body, int seconds = 60, long megabytes = 256) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    const long limit = residentBytes() + megabytes * 1024 * 1024;
    std::thread([limit, seconds] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      for (;;) {
        if (residentBytes() > limit)
          std::_Exit(3);
        if (std::chrono::steady_clock::now() > end)
          std::_Exit(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }).detach();
    body();
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return status;
}

// Runs body, with its checks, bounded as above; the bounds or a check that failed in the child
// fail the result. Whatever body changed lives and dies with the child, except files.
inline ::testing::AssertionResult endsWithinBounds(const std::function<void()>& body, int seconds = 60,
                                                   long megabytes = 256) {
  const int status = statusWithinBounds(body, seconds, megabytes);
  if (status < 0)
    return ::testing::AssertionFailure() << "could not start the child process";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (!WIFEXITED(status))
    return failure << "the call ended the child process by signal " << WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
  case 3:
    return failure << "the call did not end: it grew by more than " << megabytes << " MB";
  case 4:
    return failure << "the call did not end within " << seconds << " s";
  default:
    return failure << "a check of the call failed (above)";
  }
}

// No prompt or file dialog that was cancelled is the very next one asked: a cancel is answered by
// the same dialog at most once.
inline ::testing::AssertionResult noCancelAskedAgain(const std::vector<hostsim::PromptRecord>& prompts) {
  for (std::size_t i = 0; i + 1 < prompts.size(); ++i) {
    const hostsim::PromptRecord& asked = prompts[i];
    const hostsim::PromptRecord& next = prompts[i + 1];
    if (asked.answer == "cancel" && next.kind == asked.kind && next.text == asked.text)
      return ::testing::AssertionFailure() << "\"" << asked.text << "\" was asked again after its cancel";
  }
  return ::testing::AssertionSuccess();
}

} // namespace testsupport
