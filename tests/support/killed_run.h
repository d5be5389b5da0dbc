// A plug-in command killed part-way through its saves, as a crash or a kill would end it, then run
// again: whatever the killed run left of the earlier outputs must stay where a user can find it,
// whatever the names of the files the save policy keeps aside.
//
// The calls that rename, link, remove or write a file are this header's (the C library's behind
// them), for the test and for the plug-in and the host it loads: include it in one source file of a
// suite that is linked with sylvane_killed_run_suite(), which exports them to the modules.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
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

constexpr int kMaxWriteKills = 24; // kills inside writes, per pass
constexpr int kOtherFileKills = 2; // of those, inside writes of files that are no output's

// What a run in a child process shares with the test: where it is killed (before its killAt-th
// call, or inside its killInWrite-th write; 0: never), and what it did.
struct Switch {
  bool armed;
  bool hostInPlace; // the host's saves write their targets in place, as the real host may
  int killAt;
  int killInWrite;
  int calls;             // renames, links and removals
  int writes;            // writes into regular files below folder
  int hostSaves;         // saves the host renamed over their targets, or wrote in place
  bool killedInHostSave; // the kill came inside the host's in-place write of killedFile
  char call[1024];       // the call killed
  char killedFile[512];  // the file the killed write was into, relative to folder
  char folder[PATH_MAX]; // canonical
  // The writes a counting run (killAt and killInWrite 0) chose to be killed inside, ascending.
  int writeKills;
  int writeKill[kMaxWriteKills];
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

// A file a counting run wrote, by its name relative to the folder.
struct Written {
  std::string name;
  dev_t device;
  ino_t inode;
  int first;
  int last;
  bool byHostInPlace;
};
// The counting run's, in the child's own memory.
inline std::vector<Written>* gWritten = nullptr;
inline bool gHostWriting = false; // the host's in-place write of a save is under way

// The name relative to the folder of the regular file `fd` is open on, if it is below the folder.
inline bool folderFile(int fd, std::string& name, struct stat& st) {
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0)
    return false;
  target[n] = '\0';
  const std::size_t length = std::strlen(gSwitch->folder);
  if (std::strncmp(target, gSwitch->folder, length) != 0 || target[length] != '/')
    return false;
  name = target + length + 1;
  return true;
}

// How many of the n bytes of a write into fd go to the file before the run is killed: n unless
// this is the write to be killed inside, which gets half of them (none of a single byte).
inline std::size_t beforeWrite(int fd, std::size_t n) {
  Switch* s = gSwitch;
  std::string name;
  struct stat st {};
  if (s == nullptr || !s->armed || n == 0 || !folderFile(fd, name, st))
    return n;
  const int index = ++s->writes;
  if (index == s->killInWrite) {
    std::snprintf(s->call, sizeof s->call, "%s '%s' (%zu of %zu bytes written)",
                  gHostWriting ? "the host's in-place write of" : "write into", name.c_str(), n / 2, n);
    std::snprintf(s->killedFile, sizeof s->killedFile, "%s", name.c_str());
    s->killedInHostSave = gHostWriting;
    return n / 2;
  }
  if (s->killAt == 0 && s->killInWrite == 0) {
    if (gWritten == nullptr)
      gWritten = new std::vector<Written>;
    // By name too: a file removed meanwhile may have left its inode to a new one.
    auto known = std::find_if(gWritten->begin(), gWritten->end(), [&](const Written& w) {
      return w.device == st.st_dev && w.inode == st.st_ino && w.name == name;
    });
    if (known == gWritten->end())
      gWritten->push_back(Written{name, st.st_dev, st.st_ino, index, index, gHostWriting});
    else
      known->last = index;
  }
  return n;
}

// Writes the part of a killed write, then ends the run.
template <class Write> [[noreturn]] void writePartAndDie(std::size_t part, Write write) {
  for (std::size_t done = 0; done < part;) {
    const ssize_t put = write(done, part - done);
    if (put <= 0)
      break;
    done += static_cast<std::size_t>(put);
  }
  _exit(kKilled);
}

// Whether the caller of the interposed call at `address` is the host module.
inline bool calledByHost(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    return false;
  const std::string module = std::filesystem::path(info.dli_fname).filename().string();
  return module == "Sylvane.exe" || module == "SylvaneZL.exe";
}

// Whether a rename by the host is the end of its save of a target below the folder.
inline bool isHostSave(const char* from, const char* to, const void* caller) {
  Switch* s = gSwitch;
  if (s == nullptr || !s->armed || !calledByHost(caller))
    return false;
  const std::string temporary = std::string(to) + ".sylvane-part-";
  std::error_code ec;
  const std::string target = std::filesystem::weakly_canonical(to, ec).string();
  const std::size_t length = std::strlen(s->folder);
  return std::strncmp(from, temporary.c_str(), temporary.size()) == 0 && !ec &&
         target.compare(0, length, s->folder) == 0 && target.size() > length && target[length] == '/';
}

// The host's save of `to`, finished in `from`, written into `to` itself as a host that saves in
// place does (truncated, then written), and `from` removed: 0, or -1 with errno set.
inline int hostSaveInPlace(const char* from, const char* to) {
  static const auto realUnlink = next<int (*)(const char*)>("unlink");
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  const int out = in < 0 ? -1 : ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  gHostWriting = true;
  std::vector<char> buffer(1 << 16);
  for (ssize_t got; ok && (got = ::read(in, buffer.data(), buffer.size())) != 0;)
    ok = got > 0 && ::write(out, buffer.data(), static_cast<std::size_t>(got)) == got;
  gHostWriting = false;
  const int saved = errno;
  for (const int fd : {in, out})
    if (fd >= 0)
      ::close(fd);
  if (!ok) {
    errno = saved;
    return -1;
  }
  return realUnlink(from);
}

} // namespace killed
} // namespace testsupport

extern "C" {
int rename(const char* from, const char* to) noexcept {
  static const auto real = testsupport::killed::next<int (*)(const char*, const char*)>("rename");
  testsupport::killed::beforeCall("rename", from, to);
  if (testsupport::killed::isHostSave(from, to, __builtin_return_address(0))) {
    ++testsupport::killed::gSwitch->hostSaves;
    if (testsupport::killed::gSwitch->hostInPlace)
      return testsupport::killed::hostSaveInPlace(from, to);
  }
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
ssize_t write(int fd, const void* data, size_t n) {
  static const auto real = testsupport::killed::next<ssize_t (*)(int, const void*, size_t)>("write");
  const size_t part = testsupport::killed::beforeWrite(fd, n);
  if (part == n)
    return real(fd, data, n);
  testsupport::killed::writePartAndDie(
      part, [&](size_t done, size_t left) { return real(fd, static_cast<const char*>(data) + done, left); });
}
ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
  static const auto real = testsupport::killed::next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const size_t part = testsupport::killed::beforeWrite(fd, n);
  if (part == n)
    return real(fd, data, n, offset);
  testsupport::killed::writePartAndDie(part, [&](size_t done, size_t left) {
    return real(fd, static_cast<const char*>(data) + done, left, offset + static_cast<off_t>(done));
  });
}
ssize_t pwrite64(int fd, const void* data, size_t n, off64_t offset) {
  static const auto real =
      testsupport::killed::next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  const size_t part = testsupport::killed::beforeWrite(fd, n);
  if (part == n)
    return real(fd, data, n, offset);
  testsupport::killed::writePartAndDie(part, [&](size_t done, size_t left) {
    return real(fd, static_cast<const char*>(data) + done, left, offset + static_cast<off64_t>(done));
  });
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto real = testsupport::killed::next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  size_t n = 0;
  for (int i = 0; i < count; ++i)
    n += parts[i].iov_len;
  const size_t part = testsupport::killed::beforeWrite(fd, n);
  if (part == n)
    return real(fd, parts, count);
  static const auto realWrite = testsupport::killed::next<ssize_t (*)(int, const void*, size_t)>("write");
  // The first `part` bytes of the gathered buffers, in order.
  std::vector<char> joined;
  for (int i = 0; i < count && joined.size() < part; ++i)
    joined.insert(joined.end(), static_cast<const char*>(parts[i].iov_base),
                  static_cast<const char*>(parts[i].iov_base) + parts[i].iov_len);
  testsupport::killed::writePartAndDie(
      part, [&](size_t done, size_t left) { return realWrite(fd, joined.data() + done, left); });
}
}

namespace testsupport {
namespace killed {

// How a child runs: the host's saves by rename or in place, and where it is killed, if anywhere.
struct Plan {
  bool hostInPlace = false;
  int killAt = 0;      // before this call
  int killInWrite = 0; // inside this write
  // Of a counting run (no kill): the outputs whose files' writes it chooses to kill inside, and
  // whether only the host's in-place writes count.
  const std::vector<std::string>* outputs = nullptr;
  bool onlyHostWrites = false;
};

// Whether `name` (relative to the folder) is one of the outputs or a temporary or kept copy of one.
inline bool namesAnOutput(const std::string& name, const std::vector<std::string>& outputs) {
  return std::any_of(outputs.begin(), outputs.end(), [&](const std::string& output) {
    return name == output || name.rfind(output + ".sylvane-part-", 0) == 0 ||
           name.rfind(output + ".sylvane-kept-", 0) == 0;
  });
}

// n of the values, evenly spread, the first and the last among them.
inline std::vector<int> spread(const std::vector<int>& values, std::size_t n) {
  if (values.size() <= n)
    return values;
  std::vector<int> kept;
  for (std::size_t i = 0; i < n; ++i)
    kept.push_back(values[n == 1 ? 0 : i * (values.size() - 1) / (n - 1)]);
  return kept;
}

// The writes of a counting run to kill inside later: the first and the last into each file of an
// output, and the first into a few of the other files (a plug-in's scratch files, say), bounded.
inline void chooseWriteKills(const Plan& plan) {
  std::vector<int> chosen, others;
  for (const Written& w : gWritten != nullptr ? *gWritten : std::vector<Written>{}) {
    if (plan.onlyHostWrites && !w.byHostInPlace)
      continue;
    if (namesAnOutput(w.name, *plan.outputs)) {
      chosen.push_back(w.first);
      if (w.last != w.first)
        chosen.push_back(w.last);
    } else if (!plan.onlyHostWrites) {
      others.push_back(w.first);
    }
  }
  for (const int w : spread(others, kOtherFileKills))
    chosen.push_back(w);
  std::sort(chosen.begin(), chosen.end());
  chosen = spread(chosen, kMaxWriteKills);
  gSwitch->writeKills = static_cast<int>(chosen.size());
  std::copy(chosen.begin(), chosen.end(), gSwitch->writeKill);
}

// Runs `run` in a bounded child as planned: the child's wait status (kKilled, kRunFailed, or as
// statusWithinBounds gives it). Writes count only into the files below folder.
inline int runInChild(const std::function<bool()>& run, const std::string& folder, const Plan& plan,
                      int seconds) {
  if (gSwitch == nullptr) {
    void* page = mmap(nullptr, sizeof(Switch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
      return -1;
    gSwitch = static_cast<Switch*>(page);
  }
  *gSwitch = Switch{};
  gSwitch->hostInPlace = plan.hostInPlace;
  gSwitch->killAt = plan.killAt;
  gSwitch->killInWrite = plan.killInWrite;
  std::error_code ec;
  std::snprintf(gSwitch->folder, sizeof gSwitch->folder, "%s",
                std::filesystem::canonical(folder, ec).string().c_str());
  return statusWithinBounds(
      [&run, &plan] {
        // The checks that failed in the test before the child was forked are not the run's.
        const ::testing::TestResult& result =
            *::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int parts = result.total_part_count();
        gSwitch->armed = true;
        const bool ok = run();
        gSwitch->armed = false;
        if (plan.outputs != nullptr)
          chooseWriteKills(plan);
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
// changes. A first run of it counts its calls that rename, link or remove a file and its writes
// into the folder's files; then runs are killed, one just before each of those calls and one inside
// each of a bounded choice of writes (half of the write made): the first and the last into each
// file that is an output or its temporary or kept copy, and the first into a few other files. Where
// the host saved files, the host then saves in place instead, as the real host may (its file
// truncated and written, not replaced), and a run is killed inside the first and the last write of
// each such save. Each kill is followed by two complete runs.
// After the kill every output is either its earlier or its new file, never part of one, except the
// one the host was writing in place when it was killed; every copy kept as "<output>.sylvane-kept-..."
// is the output's whole earlier file; and unless every output is its new file, every earlier file
// is still held by some regular file of the folder. An earlier file that the kill replaced and left
// in a file besides its output stays reachable through the runs after it, whose saves sweep what
// killed runs left: the temporaries, and the copies of the files the kill did not replace, which
// must be gone after them. Each run is a child process bounded by seconds, so that the test process
// and its host stay as the earlier run left them; before each kill the folder is put back as the
// earlier run left it.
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
  Plan counting;
  counting.outputs = &outputs;
  ASSERT_EQ(exitStatus(runInChild(run, folder, counting, seconds)), 0)
      << "the run with the later settings did not complete";
  const int calls = gSwitch->calls;
  ASSERT_GT(calls, 0) << "the run renamed, linked and removed nothing";
  ASSERT_GT(gSwitch->writeKills, 0) << "the run wrote nothing into the folder";
  std::vector<Plan> kills;
  for (int n = 1; n <= calls; ++n)
    kills.push_back(Plan{false, n, 0});
  for (int w = 0; w < gSwitch->writeKills; ++w)
    kills.push_back(Plan{false, 0, gSwitch->writeKill[w]});
  const bool hostSaves = gSwitch->hostSaves > 0;
  for (const std::string& name : outputs) {
    const std::optional<std::string> bytes = bytesOf(std::filesystem::path(folder) / name);
    ASSERT_TRUE(bytes.has_value() && *bytes != earlier[name]) << "the later run does not change " << name;
    later[name] = *bytes;
  }
  if (hostSaves) {
    putBack(folder, start);
    counting.hostInPlace = true;
    counting.onlyHostWrites = true;
    ASSERT_EQ(exitStatus(runInChild(run, folder, counting, seconds)), 0)
        << "the run with the host saving in place did not complete";
    for (const std::string& name : outputs)
      ASSERT_TRUE(bytesOf(std::filesystem::path(folder) / name) == later[name])
          << "the host saving in place changes the later " << name;
    for (int w = 0; w < gSwitch->writeKills; ++w)
      kills.push_back(Plan{true, 0, gSwitch->writeKill[w]});
  }
  for (const Plan& plan : kills) {
    putBack(folder, start);
    const std::string where =
        plan.killAt > 0 ? "before call " + std::to_string(plan.killAt) + " of " + std::to_string(calls)
                        : "inside write " + std::to_string(plan.killInWrite);
    ASSERT_EQ(exitStatus(runInChild(run, folder, plan, seconds)), kKilled)
        << "the run was not killed " << where;
    const std::string killedAt =
        "killed " + where + (plan.hostInPlace ? ", the host saving in place" : "") + ", " + gSwitch->call;
    bool whole = true;              // every output is its new file: the set is in place
    std::vector<std::string> aside; // the outputs whose earlier file the kill left in another file too
    std::vector<std::string> kept;  // the outputs the kill did not replace
    for (const std::string& name : outputs) {
      const std::optional<std::string> now = bytesOf(std::filesystem::path(folder) / name);
      const bool hostWriting = gSwitch->killedInHostSave && name == gSwitch->killedFile;
      EXPECT_TRUE(now == earlier[name] || now == later[name] || hostWriting)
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
                                                 h.rfind(name + ".sylvane-kept-", 0) == 0));
          }))
        aside.push_back(name);
      // A copy is kept under its name only once it is whole.
      const std::filesystem::path output = std::filesystem::path(folder) / name;
      const std::string copyName = output.filename().string() + ".sylvane-kept-";
      for (const auto& entry : std::filesystem::directory_iterator(output.parent_path())) {
        const std::string file = entry.path().filename().string();
        if (file.size() == copyName.size() + 8 && file.rfind(copyName, 0) == 0) {
          EXPECT_TRUE(bytesOf(entry.path()) == earlier[name])
              << killedAt << ": " << file << " is not the whole earlier " << name;
        }
      }
    }
    for (const std::string& name : outputs)
      EXPECT_TRUE(whole || !holders(folder, earlier[name]).empty())
          << killedAt << ": the set is not in place, and the earlier " << name << " is in no file";
    for (const char* again : {"the first run", "the second run"}) {
      EXPECT_EQ(exitStatus(runInChild(run, folder, Plan{plan.hostInPlace}, seconds)), 0)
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
          if (h.rfind(name + ".sylvane-kept-", 0) == 0)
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
