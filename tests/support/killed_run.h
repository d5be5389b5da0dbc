// A plug-in command killed part-way through its saves, as a crash or a kill would end it, then run
// again: whatever the killed run left of the earlier outputs must stay where a user can find it,
// whatever the names of the files the save policy keeps aside.
//
// The calls that rename, link or remove a file are this header's (the C library's behind them), for
// the test and for the plug-in and the host it loads: include it in one source file of a suite that
// is linked with sylvane_killed_run_suite(), which exports them to the modules.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bounded_call.h"
#include "tests/support/folder_snapshot.h"

namespace testsupport {
namespace killed {

// What a run in a child process shares with the test: before which of its calls it is killed (0:
// none, the calls are only counted), how many it made, and the one it was killed before.
struct Switch {
  bool armed;
  int killAt;
  int calls;
  char call[512];
};

// Shared with the children (a page mapped before they are forked); null until the first run.
inline Switch* gSwitch = nullptr;

constexpr int kKilled = 77;    // the exit status of a killed run
constexpr int kRunFailed = 78; // of a run that ended false

inline void beforeCall(const char* name, const char* first, const char* second = nullptr) {
  Switch* s = gSwitch;
  if (s == nullptr || !s->armed)
    return;
  if (++s->calls != s->killAt)
    return;
  if (second != nullptr)
    std::snprintf(s->call, sizeof s->call, "%s '%s' -> '%s'", name, first, second);
  else
    std::snprintf(s->call, sizeof s->call, "%s '%s'", name, first != nullptr ? first : "");
  _exit(kKilled);
}

template <class F> F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace killed
} // namespace testsupport

extern "C" {
int rename(const char* from, const char* to) noexcept {
  static const auto real = testsupport::killed::next<int (*)(const char*, const char*)>("rename");
  testsupport::killed::beforeCall("rename", from, to);
  return real(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static const auto real = testsupport::killed::next<int (*)(int, const char*, int, const char*)>("renameat");
  testsupport::killed::beforeCall("renameat", from, to);
  return real(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  static const auto real =
      testsupport::killed::next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  testsupport::killed::beforeCall("renameat2", from, to);
  return real(fromDir, from, toDir, to, flags);
}
int link(const char* from, const char* to) noexcept {
  static const auto real = testsupport::killed::next<int (*)(const char*, const char*)>("link");
  testsupport::killed::beforeCall("link", from, to);
  return real(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
  static const auto real =
      testsupport::killed::next<int (*)(int, const char*, int, const char*, int)>("linkat");
  testsupport::killed::beforeCall("linkat", from, to);
  return real(fromDir, from, toDir, to, flags);
}
int unlink(const char* path) noexcept {
  static const auto real = testsupport::killed::next<int (*)(const char*)>("unlink");
  testsupport::killed::beforeCall("unlink", path);
  return real(path);
}
int unlinkat(int dir, const char* path, int flags) noexcept {
  static const auto real = testsupport::killed::next<int (*)(int, const char*, int)>("unlinkat");
  testsupport::killed::beforeCall("unlinkat", path);
  return real(dir, path, flags);
}
int remove(const char* path) noexcept {
  static const auto real = testsupport::killed::next<int (*)(const char*)>("remove");
  testsupport::killed::beforeCall("remove", path);
  return real(path);
}
}

namespace testsupport {
namespace killed {

// Runs `run` in a bounded child, killed just before its killAt-th call (0: never): the child's
// wait status (kKilled, kRunFailed, or as statusWithinBounds gives it).
inline int runInChild(const std::function<bool()>& run, int killAt, int seconds) {
  if (gSwitch == nullptr) {
    void* page = mmap(nullptr, sizeof(Switch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
      return -1;
    gSwitch = static_cast<Switch*>(page);
  }
  *gSwitch = Switch{};
  gSwitch->killAt = killAt;
  return statusWithinBounds(
      [&run] {
        // The checks that failed in the test before the child was forked are not the run's.
        const ::testing::TestResult& result =
            *::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int parts = result.total_part_count();
        gSwitch->armed = true;
        const bool ok = run();
        gSwitch->armed = false;
        bool failed = false;
        for (int i = parts; i < result.total_part_count(); ++i)
          failed = failed || result.GetTestPartResult(i).failed();
        std::fflush(nullptr);
        std::_Exit(!ok ? kRunFailed : failed ? 1 : 0);
      },
      seconds);
}

inline int exitStatus(int status) {
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::optional<std::string> bytesOf(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The regular files below folder (links not followed) that hold exactly bytes.
inline std::vector<std::string> holders(const std::string& folder, const std::string& bytes) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.symlink_status().type() != std::filesystem::file_type::regular ||
        entry.file_size() != bytes.size())
      continue;
    if (bytesOf(entry.path()) == bytes)
      found.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  return found;
}

// The folder as it was: what is not in before goes, what changed is written anew.
inline void putBack(const std::string& folder, const FolderSnapshot& before) {
  std::vector<std::filesystem::path> extra;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.symlink_status().type() != std::filesystem::file_type::directory &&
        before.count(std::filesystem::relative(entry.path(), folder).string()) == 0)
      extra.push_back(entry.path());
  for (const auto& path : extra)
    std::filesystem::remove(path);
  for (const auto& [name, bytes] : before) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    if (bytesOf(path) == bytes)
      continue;
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

} // namespace killed

// The outputs (names below folder) that the test's earlier run of a command left, and `run`, which
// runs that command again with other settings (its answers queued first), so that every output
// changes. A first run of it counts its calls that rename, link or remove a file; then, for each
// of them, a run killed just before it, and two complete runs after it. After the kill every
// output is either its earlier or its new file, never part of one, and unless every output is its
// new file, every earlier file is still held by some regular file of the folder. An earlier file
// that the kill replaced and left in a file besides its output stays reachable through the runs
// after it, whose saves sweep what killed runs left: the temporaries, and the copies of the files
// the kill did not replace, which must be gone after them. Each run is a child process bounded by seconds, so
// that the test process and its host stay as the earlier run left them; before each kill the folder is put
// back as the earlier run left it.
inline void expectKilledRunsLoseNoEarlierFile(const std::string& folder,
                                              const std::vector<std::string>& outputs,
                                              const std::function<bool()>& run, int seconds = 30) {
  using namespace killed;
  std::map<std::string, std::string> earlier, later;
  for (const std::string& name : outputs) {
    const std::optional<std::string> bytes = bytesOf(std::filesystem::path(folder) / name);
    ASSERT_TRUE(bytes.has_value()) << "the earlier run left no " << name;
    earlier[name] = *bytes;
  }
  const FolderSnapshot start = snapshotFolder(folder);
  ASSERT_EQ(exitStatus(runInChild(run, 0, seconds)), 0) << "the run with the later settings did not complete";
  const int calls = gSwitch->calls;
  ASSERT_GT(calls, 0) << "the run renamed, linked and removed nothing";
  for (const std::string& name : outputs) {
    const std::optional<std::string> bytes = bytesOf(std::filesystem::path(folder) / name);
    ASSERT_TRUE(bytes.has_value() && *bytes != earlier[name]) << "the later run does not change " << name;
    later[name] = *bytes;
  }
  for (int n = 1; n <= calls; ++n) {
    putBack(folder, start);
    ASSERT_EQ(exitStatus(runInChild(run, n, seconds)), kKilled) << "the run was not killed at call " << n;
    const std::string killedAt =
        "killed before call " + std::to_string(n) + " of " + std::to_string(calls) + ", " + gSwitch->call;
    bool whole = true;              // every output is its new file: the set is in place
    std::vector<std::string> aside; // the outputs whose earlier file the kill left in another file too
    std::vector<std::string> kept;  // the outputs the kill did not replace
    for (const std::string& name : outputs) {
      const std::optional<std::string> now = bytesOf(std::filesystem::path(folder) / name);
      EXPECT_TRUE(now == earlier[name] || now == later[name])
          << killedAt << ": " << name << " is neither the earlier nor the new file";
      whole = whole && now == later[name];
      // A temporary file or a kept copy beside an output that still holds its earlier file keeps
      // nothing the output does not: the next save sweeps it, as it replaces the output.
      const bool stillThere = now == earlier[name];
      if (stillThere)
        kept.push_back(name);
      const std::vector<std::string> held = holders(folder, earlier[name]);
      if (std::any_of(held.begin(), held.end(), [&](const std::string& h) {
            return h != name && !(stillThere && (h.find(".sylvane-part-") != std::string::npos ||
                                                 h.rfind(name + ".earlier-", 0) == 0));
          }))
        aside.push_back(name);
    }
    for (const std::string& name : outputs)
      EXPECT_TRUE(whole || !holders(folder, earlier[name]).empty())
          << killedAt << ": the set is not in place, and the earlier " << name << " is in no file";
    for (const char* again : {"the first run", "the second run"}) {
      EXPECT_EQ(exitStatus(runInChild(run, 0, seconds)), 0)
          << killedAt << ": " << again << " after it failed";
      for (const std::string& name : outputs)
        EXPECT_TRUE(bytesOf(std::filesystem::path(folder) / name) == later[name])
            << killedAt << ": after " << again << " after it, " << name << " is not the new file";
      std::string lost;
      for (const std::string& name : aside)
        if (holders(folder, earlier[name]).empty())
          lost += " " + name;
      EXPECT_TRUE(lost.empty()) << killedAt << ", which left the earlier" << lost << " aside: after " << again
                                << " after it, that is in no file";
      // A copy of a file the kill did not replace is swept by the save that replaces the file.
      std::string piled;
      for (const std::string& name : kept)
        for (const std::string& h : holders(folder, earlier[name]))
          if (h.rfind(name + ".earlier-", 0) == 0)
            piled += " " + h;
      EXPECT_TRUE(piled.empty()) << killedAt << ": after " << again
                                 << " after it, copies of files it did not "
                                 << "replace are left:" << piled;
      if (!lost.empty())
        break;
    }
  }
}

} // namespace testsupport
