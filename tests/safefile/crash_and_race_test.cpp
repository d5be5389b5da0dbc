// Sets and saves that a killed process, a save at the same time, a second set at the same time, a
// crash or a host that wrote nothing leave with every earlier file reachable and every message
// true. The C library's rename, link, unlink, flushes and flock are interposed, so that a row can
// stop a set at any step, slip a save into it, make a step fail or lock as NFS does.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "safefile/internal.h"
#include "safefile/outputset.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"
#include "tests/formats/support.h"

namespace {

enum class Step { Rename, Link, Unlink };

// What a row does at the calls it watches; while one runs, its own calls go to the C library.
struct Interposed {
  std::function<int(Step, const char*)> before; // -1 (errno set) fails the call unmade
  std::function<void(Step)> after;
  int failFlush = 0;                  // errno for every fsync and fdatasync
  std::function<void()> flushing;     // before each fsync and fdatasync
  bool nfsLocks = false;              // an exclusive flock needs a descriptor open for writing
  std::function<void()> folderLocked; // after each exclusive lock of a folder
  std::function<void()> folderBusy;   // after each exclusive lock of a folder refused as held
  std::vector<std::string> trace;
  bool tracing = false;
  bool busy = false;
};
Interposed gCalls;

template <typename Real> Real realCall(const char* name) {
  return reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
}

int watched(Step step, const char* name, const std::function<int()>& call) {
  if (gCalls.busy)
    return call();
  gCalls.busy = true;
  if (gCalls.tracing)
    gCalls.trace.push_back(step == Step::Rename ? "rename" : step == Step::Link ? "link" : "unlink");
  int result = gCalls.before ? gCalls.before(step, name) : 0;
  const int saved = errno;
  if (result == 0)
    result = call();
  const int made = errno;
  if (gCalls.after)
    gCalls.after(step);
  errno = result == 0 ? saved : made;
  gCalls.busy = false;
  return result;
}

int flushed(const char* name, int fd, int (*real)(int)) {
  if (gCalls.tracing && !gCalls.busy) {
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    gCalls.trace.push_back(std::string(name) + (folder ? " folder" : " file"));
  }
  if (gCalls.flushing)
    gCalls.flushing();
  if (gCalls.failFlush != 0) {
    errno = gCalls.failFlush;
    return -1;
  }
  return real(fd);
}

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = realCall<int (*)(const char*, const char*)>("rename");
  return watched(Step::Rename, to, [&] { return real(from, to); });
}
extern "C" int link(const char* from, const char* to) noexcept {
  static const auto real = realCall<int (*)(const char*, const char*)>("link");
  return watched(Step::Link, to, [&] { return real(from, to); });
}
extern "C" int unlink(const char* path) noexcept {
  static const auto real = realCall<int (*)(const char*)>("unlink");
  return watched(Step::Unlink, path, [&] { return real(path); });
}
extern "C" int fsync(int fd) {
  static const auto real = realCall<int (*)(int)>("fsync");
  return flushed("fsync", fd, real);
}
extern "C" int fdatasync(int fd) {
  static const auto real = realCall<int (*)(int)>("fdatasync");
  return flushed("fdatasync", fd, real);
}
extern "C" int flock(int fd, int operation) noexcept {
  static const auto real = realCall<int (*)(int, int)>("flock");
  struct stat st {};
  if (gCalls.nfsLocks && (operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY &&
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    errno = EBADF;
    return -1;
  }
  const int result = real(fd, operation);
  const int why = errno;
  if ((operation & LOCK_EX) != 0 && !gCalls.busy && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    gCalls.busy = true;
    if (result == 0 && gCalls.tracing)
      gCalls.trace.push_back("flock folder");
    if (result == 0 && gCalls.folderLocked)
      gCalls.folderLocked();
    if (result != 0 && why == EWOULDBLOCK && gCalls.folderBusy)
      gCalls.folderBusy();
    gCalls.busy = false;
  }
  errno = why;
  return result;
}

namespace {

using formatstest::fileText;

void plant(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

constexpr int kKilled = 77; // the exit status of a set killed before a step

enum class Kind { Own, Host };
struct Member {
  Kind kind;
  const char* name;
  const char* earlier; // null: no earlier file
};

class CrashAndRace : public formatstest::TempDirTest {
protected:
  void TearDown() override {
    gCalls = Interposed{};
    TempDirTest::TearDown();
  }
  void clear() {
    for (const std::string& n : filesInDir())
      std::filesystem::remove_all(path(n));
  }
  // The whole set: each host member kept aside and then written in place as the host does, each
  // own member written in full; then the commit. "" when it committed, else its message.
  std::string runSet(const std::vector<Member>& members, const std::string& tag) {
    safefile::OutputSet set;
    std::string error;
    for (const Member& m : members) {
      const std::string text = tag + " " + m.name;
      if (m.kind == Kind::Host) {
        if (!set.keepAside(path(m.name), error))
          return error;
        plant(path(m.name), text);
        continue;
      }
      if (!set.add(path(m.name), text.data(), text.size(), error))
        return error;
    }
    return set.commit(error) == safefile::OutputSet::Outcome::Committed ? std::string() : error;
  }
  // How many renames, links and unlinks the set makes; with `failing`, the failing-th call fails.
  int countSteps(const std::vector<Member>& members, int failing, int* lastRename = nullptr) {
    int calls = 0;
    gCalls.before = [&](Step step, const char*) {
      ++calls;
      if (step == Step::Rename && lastRename != nullptr)
        *lastRename = calls;
      return calls == failing ? (errno = EIO, -1) : 0;
    };
    runSet(members, "dry");
    gCalls = Interposed{};
    return calls;
  }
  void plantEarlier(const std::vector<Member>& members) {
    clear();
    for (const Member& m : members)
      if (m.earlier != nullptr)
        plant(path(m.name), m.earlier);
  }
  bool inSomeFile(const std::string& text) const {
    const std::vector<std::string> names = filesInDir();
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return std::filesystem::is_regular_file(path(n)) && fileText(path(n)) == text;
    });
  }
  // Unless the whole set (written with `tag`) is in place, every earlier file's bytes are in some
  // file of the folder, and those no longer at their target still are after two more saves of
  // each target.
  void expectEarlierReachable(const std::vector<Member>& members, const std::string& tag) {
    const bool whole = std::all_of(members.begin(), members.end(), [&](const Member& m) {
      return fileText(path(m.name)) == tag + " " + m.name;
    });
    std::vector<const char*> displaced;
    for (const Member& m : members) {
      if (m.earlier == nullptr || whole)
        continue;
      EXPECT_TRUE(inSomeFile(m.earlier)) << m.name << " is in no file";
      if (fileText(path(m.name)) != m.earlier)
        displaced.push_back(m.earlier);
    }
    std::string error;
    for (int again = 0; again < 2; ++again)
      for (const Member& m : members) {
        const std::string text = "next " + std::to_string(again);
        EXPECT_TRUE(safefile::writeFile(path(m.name), text.data(), text.size(), error)) << error;
      }
    for (const char* earlier : displaced)
      EXPECT_TRUE(inSomeFile(earlier)) << "'" << earlier << "' is in no file after the next saves";
  }
  // Every file a message names exists.
  static void expectNamedFilesExist(const std::string& message) {
    const std::regex quoted("'([^']+)'");
    for (std::sregex_iterator it(message.begin(), message.end(), quoted), end; it != end; ++it)
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status((*it)[1].str())))
          << (*it)[1].str() << " named in: " << message;
  }
};

const std::vector<Member> kSets[] = {
    {{Kind::Own, "a.map", "earlier a"}, {Kind::Own, "b.trl", "earlier b"}},
    {{Kind::Host, "h.map", "earlier h"}, {Kind::Own, "o.ctc", "earlier o"}},
    {{Kind::Own, "new.txt", nullptr}, {Kind::Host, "h.gcm", "earlier h"}, {Kind::Own, "o.log", "earlier o"}},
};

TEST_F(CrashAndRace, AKilledOrRacedSetLeavesEveryEarlierFileReachable) {
  for (const std::vector<Member>& members : kSets) {
    SCOPED_TRACE(members.front().name);
    plantEarlier(members);
    int lastRename = 0;
    const int steps = countSteps(members, 0, &lastRename);
    ASSERT_GT(lastRename, 0);
    plantEarlier(members);
    const int stepsFailing = countSteps(members, lastRename);
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE("killed before step " + std::to_string(n));
      plantEarlier(members);
      std::fflush(nullptr);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::alarm(20);
        int calls = 0;
        gCalls.before = [&](Step, const char*) { return ++calls == n ? (::_exit(kKilled), 0) : 0; };
        runSet(members, "killed");
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled) << "the set was not killed";
      expectEarlierReachable(members, "killed");
    }
    // A second save of every target reaching its sweep after each step of a set whose last rename
    // fails.
    for (int n = 1; n <= stepsFailing; ++n) {
      SCOPED_TRACE("raced after step " + std::to_string(n));
      plantEarlier(members);
      int calls = 0;
      gCalls.before = [&](Step, const char*) { return ++calls == lastRename ? (errno = EIO, -1) : 0; };
      gCalls.after = [&](Step) {
        if (calls != n)
          return;
        for (const Member& m : members)
          safefile::internal::removeLeftovers(path(m.name));
      };
      const std::string message = runSet(members, "raced");
      gCalls = Interposed{};
      EXPECT_FALSE(message.empty());
      expectNamedFilesExist(message);
      expectEarlierReachable(members, "raced");
    }
  }
}

TEST_F(CrashAndRace, AHostWrittenTargetThatIsASymbolicLinkIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
  plant(path("elsewhere/maps"), "earlier");
  ASSERT_EQ(::symlink(path("elsewhere/maps").c_str(), path("maps.link").c_str()), 0);
  safefile::OutputSet set;
  std::string error;
  EXPECT_FALSE(set.keepAside(path("maps.link"), error));
  EXPECT_EQ(error.rfind("'" + path("maps.link") + "' is a symbolic link: ", 0), 0U) << error;
  EXPECT_EQ(set.restore(error), safefile::OutputSet::Outcome::PutBack);
  EXPECT_TRUE(std::filesystem::is_symlink(path("maps.link")));
  EXPECT_EQ(fileText(path("elsewhere/maps")), "earlier");
  EXPECT_EQ(filesInDir(), (std::vector<std::string>{"elsewhere", "maps.link"}));
}

// A host-written target that other hard links lead to: whether the host wrote the file in place
// or replaced the name, the put-back leaves every link holding the earlier bytes, and no copy.
TEST_F(CrashAndRace, AHostWrittenTargetWithOtherHardLinksIsPutBackUnderEveryLink) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "written in place" : "replaced");
    clear();
    plant(path("maps"), "earlier");
    ASSERT_EQ(::link(path("maps").c_str(), path("maps.backup").c_str()), 0);
    safefile::OutputSet set;
    std::string error;
    ASSERT_TRUE(set.keepAside(path("maps"), error)) << error;
    if (inPlace) {
      plant(path("maps"), "new");
    } else {
      plant(path("maps.new"), "new");
      ASSERT_EQ(std::rename(path("maps.new").c_str(), path("maps").c_str()), 0);
    }
    EXPECT_EQ(set.restore(error), safefile::OutputSet::Outcome::PutBack) << error;
    EXPECT_EQ(fileText(path("maps")), "earlier");
    EXPECT_EQ(fileText(path("maps.backup")), "earlier");
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"maps", "maps.backup"}));
  }
}

// A process killed or a machine stopped while a copy of the earlier file is made leaves no file
// under a kept copy's name that is not the whole earlier file: what it leaves is a temporary file,
// which the next save of the target removes.
TEST_F(CrashAndRace, ACopyKilledBeforeItIsOnTheDiskIsNoKeptCopy) {
  plant(path("h.map"), "earlier");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);
    gCalls.flushing = [] { ::_exit(kKilled); };
    safefile::OutputSet set;
    std::string error;
    (void)set.keepAside(path("h.map"), error);
    ::_exit(kKilled);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled);
  for (const std::string& name : filesInDir())
    EXPECT_EQ(name.find(".sylvane-kept-"), std::string::npos) << name;
  EXPECT_EQ(fileText(path("h.map")), "earlier");
  std::string error;
  ASSERT_TRUE(safefile::writeFile(path("h.map"), "new", 3, error)) << error;
  EXPECT_EQ(filesInDir(), std::vector<std::string>{"h.map"});
}

// A host that could not write a member (an immutable file, a read-only folder) left its target as
// it was: nothing is put back, nothing reported and no copy stays, however often it happens.
TEST_F(CrashAndRace, AMemberTheHostLeftAsItWasNeedsNoPutBack) {
  struct Row {
    const char* what;
    const char* earlier;
    Step refused; // every such call fails as the file system would
    int why;
  };
  const Row rows[] = {
      {"an immutable earlier file", "earlier", Step::Rename, EPERM},
      {"no earlier file, a read-only folder", nullptr, Step::Unlink, EROFS},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    clear();
    if (r.earlier != nullptr)
      plant(path("aCBF.map"), r.earlier);
    for (int run = 0; run < 3; ++run) {
      safefile::OutputSet set;
      std::string error;
      ASSERT_TRUE(set.keepAside(path("aCBF.map"), error)) << error;
      gCalls.before = [&](Step step, const char* name) {
        return step == r.refused && std::string(name) == path("aCBF.map") ? (errno = r.why, -1) : 0;
      };
      EXPECT_EQ(set.restore(error), safefile::OutputSet::Outcome::PutBack) << error;
      EXPECT_EQ(error, "");
      EXPECT_EQ(set.restore(error), safefile::OutputSet::Outcome::PutBack) << "and stays so";
      gCalls = Interposed{};
    }
    EXPECT_EQ(filesInDir(),
              r.earlier != nullptr ? std::vector<std::string>{"aCBF.map"} : std::vector<std::string>{});
    if (r.earlier != nullptr) {
      EXPECT_EQ(fileText(path("aCBF.map")), r.earlier);
    }
  }
  // Written by the host and then not put back (the rename refused, or the copy gone, removed by hand
  // while the set ran, say): the message names the copy while it is there, and says that none is
  // left once it is not. A copy left for the user stays its saver's alone, however open the earlier
  // file was.
  for (const bool copyGone : {false, true}) {
    SCOPED_TRACE(copyGone ? "the copy removed" : "the copy kept");
    clear();
    plant(path("aCBF.map"), "earlier");
    ASSERT_EQ(::chmod(path("aCBF.map").c_str(), 0644), 0);
    safefile::OutputSet set;
    std::string error;
    ASSERT_TRUE(set.keepAside(path("aCBF.map"), error)) << error;
    plant(path("aCBF.map"), "half");
    if (copyGone) {
      for (const std::string& name : filesInDir())
        if (name.find(".sylvane-kept-") != std::string::npos)
          std::filesystem::remove(path(name));
    }
    if (!copyGone)
      gCalls.before = [&](Step step, const char*) { return step == Step::Rename ? (errno = EPERM, -1) : 0; };
    EXPECT_EQ(set.restore(error), safefile::OutputSet::Outcome::NotAllPutBack);
    gCalls = Interposed{};
    if (copyGone) {
      EXPECT_EQ(error, "'" + path("aCBF.map") +
                           "' could not be put back: No such file or directory (and no copy of the earlier "
                           "file is left)");
    } else {
      EXPECT_NE(error.find("(the earlier file is kept as '" + path("aCBF.map.sylvane-kept-")),
                std::string::npos)
          << error;
      const std::size_t from = error.find(path("aCBF.map.sylvane-kept-"));
      struct stat st {};
      ASSERT_EQ(::stat(error.substr(from, error.find('\'', from) - from).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600U) << std::oct << (st.st_mode & 0777);
    }
    expectNamedFilesExist(error);
    EXPECT_EQ(fileText(path("aCBF.map")), "half");
  }
}

// A user's file whose name looks like a temporary one (a temporary's whole name and more after it
// among them), and entries of the temporaries' own pattern that are not regular files, stay; an
// unlocked regular file of that pattern is a killed run's. A
// pipe of that pattern, or of a kept copy's beside a killed run's temporary, is never even opened,
// by a save's sweep or a set's: an open of a pipe can wait for ever for its other end. The pipe
// named like a copy matches an empty target in all but its type.
TEST_F(CrashAndRace, TheSweepRemovesOnlyRegularFilesOfTheTemporariesOwnName) {
  plant(path("a.map"), "earlier");
  plant(path("a.map.part-Notes1"), "a user's notes");
  plant(path("a.map.earlier-Ab12Cd"), "an earlier file a killed run left");
  plant(path("a.map.sylvane-part-Killed00"), "left by a killed run");
  plant(path("a.map.sylvane-part-abcdefgh.bak"), "a user's copy");
  ASSERT_EQ(::mkfifo(path("a.map.sylvane-part-Fifo0000").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(path("a.map.sylvane-part-Folder00").c_str(), 0700), 0);
  plant(path("e.map"), "");
  ASSERT_EQ(::chmod(path("e.map").c_str(), 0600), 0);
  plant(path("e.map.sylvane-part-Killed01"), "");
  ASSERT_EQ(::mkfifo(path("e.map.sylvane-kept-Killed01").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(path("e.map.sylvane-kept-Killed01").c_str(), 0600), 0);
  // Watched for opens without being opened.
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, path("a.map.sylvane-part-Fifo0000").c_str(), IN_OPEN), 0);
  ASSERT_GE(::inotify_add_watch(opens, path("e.map.sylvane-kept-Killed01").c_str(), IN_OPEN), 0);
  std::string error;
  ASSERT_TRUE(safefile::writeFile(path("a.map"), "newer", 5, error)) << error;
  ASSERT_TRUE(safefile::writeFile(path("e.map"), "", 0, error)) << error;
  {
    safefile::OutputSet set;
    ASSERT_TRUE(set.keepAside(path("a.map"), error)) << error;
    plant(path("a.map"), "new");
    EXPECT_EQ(set.commit(error), safefile::OutputSet::Outcome::Committed) << error;
  }
  char events[4096];
  EXPECT_EQ(::read(opens, events, sizeof events), -1) << "the pipe was opened";
  ::close(opens);
  EXPECT_EQ(filesInDir(), (std::vector<std::string>{
                              "a.map", "a.map.earlier-Ab12Cd", "a.map.part-Notes1",
                              "a.map.sylvane-part-Fifo0000", "a.map.sylvane-part-Folder00",
                              "a.map.sylvane-part-abcdefgh.bak", "e.map", "e.map.sylvane-kept-Killed01"}));
  EXPECT_EQ(fileText(path("a.map.part-Notes1")), "a user's notes");
  EXPECT_EQ(fileText(path("a.map.sylvane-part-abcdefgh.bak")), "a user's copy");
}

TEST_F(CrashAndRace, ASaveIsFlushedBeforeItsRenameAndAFailedFlushIsAFailedWrite) {
  plant(path("t"), "earlier");
  plant(path("u"), "earlier u");
  gCalls.tracing = true;
  std::string error;
  ASSERT_TRUE(safefile::writeFile(path("t"), "new", 3, error)) << error;
  const std::vector<std::string>& calls = gCalls.trace;
  const auto rename = std::find(calls.begin(), calls.end(), "rename");
  ASSERT_NE(rename, calls.end());
  EXPECT_NE(std::find(calls.begin(), rename, "fdatasync file"), rename) << "the data before the rename";
  EXPECT_NE(std::find(rename, calls.end(), "fsync folder"), calls.end()) << "the folder after it";
  gCalls = Interposed{};

  gCalls.failFlush = EIO;
  EXPECT_FALSE(safefile::writeFile(path("t"), "newer", 5, error));
  EXPECT_EQ(error.rfind("cannot write '" + path("t.sylvane-part-"), 0), 0U) << error;
  EXPECT_NE(error.find("': Input/output error"), std::string::npos) << error;
  safefile::OutputSet set;
  ASSERT_TRUE(set.add(path("u"), "new u", 5, error)) << error;
  EXPECT_EQ(set.commit(error), safefile::OutputSet::Outcome::PutBack);
  gCalls = Interposed{};
  EXPECT_EQ(fileText(path("t")), "new");
  EXPECT_EQ(fileText(path("u")), "earlier u");
  EXPECT_EQ(filesInDir(), (std::vector<std::string>{"t", "u"}));
}

// NFS grants an exclusive flock only on a descriptor open for writing.
TEST_F(CrashAndRace, TheSweepLocksAsNfsNeeds) {
  gCalls.nfsLocks = true;
  plant(path("chunk"), "left by a killed run");
  const int live = safefile::createLocked(path("held"), 0600);
  ASSERT_GE(live, 0);
  EXPECT_EQ(safefile::removeIfLeftover(path("held")), safefile::Leftover::Live);
  EXPECT_EQ(safefile::removeIfLeftover(path("chunk")), safefile::Leftover::Removed);
  ::close(live);
  plant(path("t.sylvane-part-Killed00"), "left by a killed run");
  std::string error;
  ASSERT_TRUE(safefile::writeFile(path("t"), "new", 3, error)) << error;
  EXPECT_EQ(filesInDir(), (std::vector<std::string>{"held", "t"}));
}

// A second set of the same targets, made while the first pauses before its renames, waits for it
// or, where the host would write a member the first set holds, is refused before anything is
// written: the folder ends with one set whole. The first goes on only once the second found the
// folder held, or ended without waiting, so that a second set that does not wait commits first
// and is then overwritten, however slow either process is.
TEST_F(CrashAndRace, TwoSetsOfOneFolderNeverInterleave) {
  struct Row {
    std::vector<Member> members;
    const char* refused; // the member the second set is refused at, or null
  };
  const Row rows[] = {
      {{{Kind::Own, "CCValues.txt", "earlier"}, {Kind::Own, "DistanceMatrix.txt", "earlier"}}, nullptr},
      {{{Kind::Host, "o.gcm", "earlier"}, {Kind::Own, "o.log", "earlier"}}, "o.gcm"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.members.front().name);
    plantEarlier(r.members);
    int paused[2], goOn[2];
    ASSERT_EQ(::pipe(paused), 0);
    ASSERT_EQ(::pipe(goOn), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(20);
      ::close(paused[0]);
      ::close(goOn[1]);
      bool waited = false;
      gCalls.before = [&](Step step, const char*) {
        if (step == Step::Rename && !waited) {
          waited = true;
          char go = 0;
          (void)::write(paused[1], "p", 1);
          (void)::read(goOn[0], &go, 1);
        }
        return 0;
      };
      ::_exit(runSet(r.members, "first").empty() ? 0 : 1);
    }
    ::close(paused[1]);
    ::close(goOn[0]);
    bool released = false;
    const auto letTheFirstGoOn = [&] {
      if (!released)
        (void)::write(goOn[1], "g", 1);
      released = true;
    };
    pollfd waiting{paused[0], POLLIN, 0};
    const bool reached = ::poll(&waiting, 1, 10000) == 1;
    std::string second;
    if (reached) {
      gCalls.folderBusy = letTheFirstGoOn;
      second = runSet(r.members, "second");
      gCalls = Interposed{};
    }
    letTheFirstGoOn();
    ::close(goOn[1]);
    ::close(paused[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reached) << "the first set never reached its renames";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(second, r.refused == nullptr
                          ? std::string()
                          : "another run is saving '" + path(r.refused) + "': try again once it has ended");
    const std::string whole = r.refused == nullptr ? "second " : "first ";
    for (const Member& m : r.members)
      EXPECT_EQ(fileText(path(m.name)), whole + m.name);
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{r.members[0].name, r.members[1].name}));
  }
}

// What the host wrote in place is flushed before the commit removes the only earlier copy; a failed
// flush fails the commit, which puts the earlier file back.
TEST_F(CrashAndRace, AHostWrittenFileIsFlushedBeforeItsEarlierCopyGoes) {
  for (const int failing : {0, EIO}) {
    SCOPED_TRACE(failing == 0 ? "flushed" : "the flush fails");
    clear();
    plant(path("h.map"), "earlier");
    safefile::OutputSet set;
    std::string error;
    ASSERT_TRUE(set.keepAside(path("h.map"), error)) << error;
    plant(path("h.map"), "written by the host");
    gCalls.tracing = true;
    gCalls.failFlush = failing;
    const safefile::OutputSet::Outcome outcome = set.commit(error);
    const std::vector<std::string> calls = gCalls.trace;
    gCalls = Interposed{};
    if (failing != 0) {
      EXPECT_EQ(outcome, safefile::OutputSet::Outcome::PutBack);
      EXPECT_EQ(error, "cannot write '" + path("h.map") + "': Input/output error");
      EXPECT_EQ(fileText(path("h.map")), "earlier");
    } else {
      EXPECT_EQ(outcome, safefile::OutputSet::Outcome::Committed) << error;
      const auto dropped = std::find(calls.begin(), calls.end(), "unlink");
      ASSERT_NE(dropped, calls.end());
      EXPECT_NE(std::find(calls.begin(), dropped, "fdatasync file"), dropped)
          << "the host's file before its earlier copy goes";
      EXPECT_EQ(fileText(path("h.map")), "written by the host");
    }
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"h.map"});
  }
}

// Where there are no hard links every earlier file is copied: before the folder is locked, so that
// a long copy never holds another run's set back; under the lock it is made again only where
// another save replaced the target meanwhile, so that a put-back gives what was there just before.
TEST_F(CrashAndRace, EarlierFilesAreKeptAsideBeforeTheFolderIsLocked) {
  struct Row {
    const char* what;
    bool noLinks;
    bool replacedMeanwhile; // by another run's save, just before the folder is locked
  };
  const Row rows[] = {
      {"hard links", false, false},
      {"no hard links", true, false},
      {"hard links, the target replaced meanwhile", false, true},
      {"no hard links, the target replaced meanwhile", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    clear();
    plant(path("a.map"), "earlier a");
    plant(path("b.trl"), "earlier b");
    safefile::OutputSet set;
    std::string error;
    ASSERT_TRUE(set.add(path("a.map"), "new a", 5, error)) << error;
    ASSERT_TRUE(set.add(path("b.trl"), "new b", 5, error)) << error;
    gCalls.tracing = true;
    gCalls.before = [&](Step step, const char* name) {
      if (step == Step::Link && r.noLinks)
        return errno = EPERM, -1;
      return step == Step::Rename && std::string(name) == path("b.trl") ? (errno = EIO, -1) : 0;
    };
    gCalls.folderLocked = [&] {
      std::string ignored;
      if (r.replacedMeanwhile) {
        EXPECT_TRUE(safefile::writeFile(path("a.map"), "other run", 9, ignored)) << ignored;
      }
    };
    EXPECT_EQ(set.commit(error), safefile::OutputSet::Outcome::PutBack);
    const std::vector<std::string> calls = gCalls.trace;
    gCalls = Interposed{};
    EXPECT_EQ(fileText(path("a.map")), r.replacedMeanwhile ? "other run" : "earlier a");
    EXPECT_EQ(fileText(path("b.trl")), "earlier b");
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"a.map", "b.trl"}));
    const auto locked = std::find(calls.begin(), calls.end(), "flock folder");
    const auto renamed = std::find(locked, calls.end(), "rename");
    ASSERT_NE(locked, calls.end());
    EXPECT_NE(std::find(calls.begin(), locked, "link"), locked) << "kept aside before the lock";
    const auto linked = std::count(locked, renamed, "link");
    const auto copied = std::count(locked, renamed, "fdatasync file");
    EXPECT_EQ(linked, r.replacedMeanwhile ? 1 : 0) << "links under the lock";
    EXPECT_EQ(copied, r.replacedMeanwhile && r.noLinks ? 1 : 0) << "copies under the lock";
  }
}

// Where there are no hard links an own member's earlier file is kept as a byte copy, readable by its
// saver alone and named after a marker of its own that holds the copy's record: a run killed before
// the member's rename leaves a copy that the next save removes (the target is still the file
// recorded); one killed after it leaves the copy, the earlier file's only holder, for the user.
TEST_F(CrashAndRace, AnOwnMembersCopyWhereThereAreNoLinksIsSweptByItsRecord) {
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "killed after the rename" : "killed before the rename");
    clear();
    plant(path("o.map"), "earlier");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(20);
      const std::string target = path("o.map");
      gCalls.before = [&](Step step, const char* name) {
        if (step == Step::Link)
          return errno = EPERM, -1;
        if (step == Step::Rename && !renamed && target == name)
          ::_exit(kKilled);
        return 0;
      };
      gCalls.after = [&](Step step) {
        if (step == Step::Rename && renamed && fileText(target) == "killed o.map")
          ::_exit(kKilled);
      };
      runSet({{Kind::Own, "o.map", "earlier"}}, "killed");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled) << "the set was not killed";
    std::vector<std::string> kept;
    for (const std::string& name : filesInDir())
      if (name.find(".sylvane-kept-") != std::string::npos)
        kept.push_back(name);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(fileText(path(kept[0])), "earlier");
    struct stat st {};
    ASSERT_EQ(::stat(path(kept[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    std::string error;
    ASSERT_TRUE(safefile::writeFile(path("o.map"), "next", 4, error)) << error;
    const std::vector<std::string> left =
        renamed ? std::vector<std::string>{"o.map", kept[0]} : std::vector<std::string>{"o.map"};
    EXPECT_EQ(filesInDir(), left);
  }
}

// A temporary stays writable by its owner until its rename, so that a sweep can open it for
// writing, as NFS needs to lock it, even where the target is read-only.
TEST_F(CrashAndRace, ASaveGivesTheEarlierPermissionBitsOnlyAtItsRename) {
  plant(path("t"), "earlier");
  ASSERT_EQ(::chmod(path("t").c_str(), 0444), 0);
  safefile::PendingFile save;
  std::string error;
  ASSERT_TRUE(save.createWith(path("t"), "new", 3, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(save.temporaryPath().c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0U) << "the temporary is writable by its owner";
  ASSERT_TRUE(save.commit(error)) << error;
  ASSERT_EQ(::stat(path("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444U);
  EXPECT_EQ(fileText(path("t")), "new");
  // In a set too, through its flushes and while it waits for the folder, until the renames.
  safefile::OutputSet set;
  safefile::PendingFile member;
  ASSERT_TRUE(member.create(path("t"), error)) << error;
  const std::string temporary = member.temporaryPath();
  ASSERT_TRUE(set.add(std::move(member), error)) << error;
  const auto writable = [&] {
    struct stat now {};
    EXPECT_TRUE(::stat(temporary.c_str(), &now) != 0 || (now.st_mode & S_IWUSR) != 0)
        << "the temporary is writable by its owner until its rename";
  };
  gCalls.flushing = writable;
  gCalls.folderLocked = writable;
  EXPECT_EQ(set.commit(error), safefile::OutputSet::Outcome::Committed) << error;
  gCalls = Interposed{};
  ASSERT_EQ(::stat(path("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444U);
  // A copy of a host-written member's earlier file too, until it takes its kept name.
  const std::string earlier = fileText(path("t"));
  safefile::OutputSet host;
  gCalls.flushing = [&] {
    for (const std::string& name : filesInDir()) {
      struct stat now {};
      if (name.find(".sylvane-part-") != std::string::npos && ::stat(path(name).c_str(), &now) == 0) {
        EXPECT_NE(now.st_mode & S_IWUSR, 0U) << name << " is writable by its owner until it is kept";
      }
    }
  };
  ASSERT_TRUE(host.keepAside(path("t"), error)) << error;
  gCalls = Interposed{};
  int kept = 0;
  for (const std::string& name : filesInDir())
    if (name.find(".sylvane-kept-") != std::string::npos) {
      ++kept;
      ASSERT_EQ(::stat(path(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600U) << "the kept copy is its saver's alone until it is put back";
    }
  EXPECT_EQ(kept, 1);
  ASSERT_EQ(::unlink(path("t").c_str()), 0);
  EXPECT_EQ(host.restore(error), safefile::OutputSet::Outcome::PutBack) << error;
  ASSERT_EQ(::stat(path("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444U);
  EXPECT_EQ(fileText(path("t")), earlier);
}

} // namespace
