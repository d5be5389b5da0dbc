// Who may read a save: nobody but its owner while its bytes are written, and afterwards whoever the
// earlier file let read it, its group included. Another user is a child process that takes another
// uid, so these cases need the superuser and are skipped without it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "safefile/internal.h"
#include "safefile/outputset.h"
#include "safefile/safefile.h"
#include "tests/formats/support.h"
#include "tests/support/interposed_calls.h"

namespace {

using formatstest::fileText;
namespace interposed = testsupport::interposed;

constexpr uid_t kOther = 65534;
constexpr uid_t kFirstOwner = 1001;
constexpr uid_t kSharer = 1002;
constexpr uid_t kOutsider = 1003;
constexpr gid_t kSharedGroup = 2000;

void plant(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs `body` in a child that is user `uid` of primary group `gid` and of `groups` besides; its exit
// status (0 when body returned true, 1 when false, 2 when the identity could not be taken). With
// `regainable`, the child may take the superuser's identity again (seteuid), to act as another user.
int asUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<bool()>& body,
           bool regainable = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, regainable ? 0 : uid) != 0)
      ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// Whether another user, in none of the files' groups, can open `path` for reading.
bool anotherUserReads(const std::string& path) {
  return asUser(kOther, kOther, {}, [&] {
           const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
           return fd >= 0 && ::close(fd) == 0;
         }) == 0;
}

// A run killed while it holds the copy of `target`'s earlier file: its set kept the file aside and,
// where `thenHost` says, the host replaced the target; then the process ended without ending the set.
// Whether that much was done.
bool killedWhileKept(const std::string& target, bool thenHost = false) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    safefile::OutputSet set;
    std::string error;
    ::_exit(set.keepAside(target, error) &&
                    (!thenHost || safefile::writeFile(target, "written by the host", 19, error))
                ? 0
                : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

struct Access {
  uid_t owner;
  gid_t group;
  mode_t bits;
  bool operator==(const Access& o) const { return owner == o.owner && group == o.group && bits == o.bits; }
};
std::ostream& operator<<(std::ostream& out, const Access& a) {
  return out << a.owner << ":" << a.group << " " << std::oct << a.bits << std::dec;
}
Access accessOf(const std::string& path) {
  const struct stat st = statOf(path);
  return {st.st_uid, st.st_gid, st.st_mode & 0777};
}

class SaveAccess : public formatstest::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (::geteuid() != 0)
      GTEST_SKIP() << "another user is needed: run as the superuser";
    mask_ = ::umask(022);
    // Every user may enter the folder, so that only a file's own bits keep them out.
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    plant(path("open"), "for all");
    ASSERT_EQ(::chmod(path("open").c_str(), 0644), 0);
    ASSERT_TRUE(anotherUserReads(path("open"))) << "another user cannot reach the test folder";
  }
  void TearDown() override {
    if (::geteuid() == 0)
      ::umask(mask_);
  }

  std::vector<std::string> keptCopies() const {
    std::vector<std::string> kept;
    for (const std::string& name : filesInDir())
      if (name.find(".sylvane-kept-") != std::string::npos)
        kept.push_back(name);
    return kept;
  }
  // Every file of the folder named like a temporary or a kept copy that another user can read.
  std::vector<std::string> readableByAnother() const {
    std::vector<std::string> readable;
    for (const std::string& name : filesInDir())
      if ((name.find(".sylvane-part-") != std::string::npos ||
           name.find(".sylvane-kept-") != std::string::npos) &&
          anotherUserReads(path(name)))
        readable.push_back(name);
    return readable;
  }

private:
  mode_t mask_ = 022;
};

// Re-saving a private file with a umask that lets others read new files: neither the new bytes while
// they are written, nor a set member's until the set commits, nor the copy of the earlier file a
// set keeps, may be read by another user; the saved files are as private as the earlier ones.
TEST_F(SaveAccess, APrivateFileStaysPrivateThroughoutItsSave) {
  for (const char* name : {"alone", "own", "host"}) {
    plant(path(name), std::string("earlier ") + name);
    ASSERT_EQ(::chmod(path(name).c_str(), 0600), 0);
  }
  std::string error;
  safefile::PendingFile alone;
  ASSERT_TRUE(alone.createWith(path("alone"), "new alone", 9, error)) << error;
  EXPECT_FALSE(anotherUserReads(alone.temporaryPath())) << "a save while it is written";

  safefile::OutputSet set;
  ASSERT_TRUE(set.add(path("own"), "new own", 7, error)) << error;
  // The copy of the host-written member's earlier file, looked at as it is flushed before it takes
  // its kept name.
  std::vector<std::string> seen;
  {
    interposed::Scoped hooks({[&](int fd, bool folder) {
                                if (!folder)
                                  for (const std::string& name : readableByAnother())
                                    seen.push_back(name + " (at the flush of " + interposed::pathOf(fd) +
                                                   ")");
                                return 0;
                              },
                              {},
                              false});
    ASSERT_TRUE(set.keepAside(path("host"), error)) << error;
    plant(path("host"), "new host");
    EXPECT_TRUE(readableByAnother().empty()) << "a member or kept copy while the set lives";
    ASSERT_TRUE(alone.commit(error)) << error;
    ASSERT_EQ(set.commit(error), safefile::OutputSet::Outcome::Committed) << error;
  }
  EXPECT_TRUE(seen.empty()) << seen.front();
  for (const char* name : {"alone", "own"}) {
    EXPECT_EQ(statOf(path(name)).st_mode & 0777, 0600U) << name;
    EXPECT_FALSE(anotherUserReads(path(name))) << name;
  }
  EXPECT_EQ(fileText(path("own")), "new own");
}

// A byte copy of a host-written member's earlier file is readable by its saver alone from its creation
// for as long as it is kept, however open the earlier file was: a user who makes the output private
// while the run works finds no copy of it that others may read, while the set lives, nor after a kill,
// whether the run had replaced the output (the copy then stays for whoever ran) or not (the next save
// removes it).
TEST_F(SaveAccess, AKeptCopyIsItsSaversAloneWhileItIsKept) {
  const std::string target = path("results.gcm");
  for (const bool hostWrote : {false, true}) {
    SCOPED_TRACE(hostWrote ? "killed after the host wrote" : "killed before the host wrote");
    plant(target, "earlier results");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    std::vector<std::string> seen;
    {
      safefile::OutputSet set;
      std::string error;
      interposed::Scoped hooks({[&](int, bool) {
                                  for (const std::string& name : readableByAnother())
                                    seen.push_back(name);
                                  return 0;
                                },
                                {},
                                false});
      ASSERT_TRUE(set.keepAside(target, error)) << error;
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
      for (const std::string& name : readableByAnother())
        seen.push_back(name);
      EXPECT_TRUE(seen.empty()) << seen.front() << " while the set lives";
    }
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_TRUE(killedWhileKept(target, hostWrote));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::vector<std::string> kept = keptCopies();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(accessOf(path(kept[0])), (Access{0, 0, 0600}));
    EXPECT_TRUE(readableByAnother().empty()) << "after the kill";
    EXPECT_EQ(fileText(path(kept[0])), "earlier results");
    std::string error;
    ASSERT_TRUE(safefile::writeFile(target, "next results", 12, error)) << error;
    EXPECT_EQ(keptCopies(), hostWrote ? kept : std::vector<std::string>{});
    EXPECT_TRUE(readableByAnother().empty()) << "after the next save";
    for (const std::string& name : keptCopies())
      ASSERT_EQ(::unlink(path(name).c_str()), 0);
  }
}

// In a group's shared folder, a member of the group re-saves a file another member owns: a run killed
// while it held its copy left one, of the saver's own, with neither the target's owner nor its bits.
// The next run removes it, its target still the file its run recorded: three kills leave one copy,
// which the next save removes too. A marker another user owns holds no record the save trusts: its
// copy stays.
TEST_F(SaveAccess, KilledRunsCopiesAreSweptWhateverTheirOwnerAndBits) {
  const std::string shared = path("group.gcm");
  plant(shared, "earlier");
  ASSERT_EQ(::chown(shared.c_str(), kFirstOwner, kSharedGroup), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0660), 0);
  ASSERT_EQ(asUser(kSharer, kSharer, {kSharedGroup},
                   [&] {
                     for (int kill = 0; kill < 3; ++kill)
                       if (!killedWhileKept(shared))
                         return false;
                     const std::size_t copies = keptCopies().size();
                     std::string error;
                     if (!safefile::writeFile(shared, "by a member", 11, error))
                       return false;
                     const std::size_t left = keptCopies().size();
                     return copies == 1 && left == 0;
                   }),
            0)
      << "each run after a kill removes the copy it left, and the last copy goes with the next save";
  EXPECT_EQ(fileText(shared), "by a member");
  EXPECT_EQ(filesInDir(), (std::vector<std::string>{"group.gcm", "open"}));

  ASSERT_TRUE(killedWhileKept(shared));
  std::vector<std::string> markers;
  for (const std::string& name : filesInDir())
    if (name.find(".sylvane-part-") != std::string::npos)
      markers.push_back(name);
  ASSERT_EQ(markers.size(), 1U);
  ASSERT_EQ(::chown(path(markers[0]).c_str(), kOther, kOther), 0);
  const std::vector<std::string> kept = keptCopies();
  std::string error;
  ASSERT_TRUE(safefile::writeFile(shared, "by the superuser", 16, error)) << error;
  EXPECT_EQ(keptCopies(), kept);
}

// A file with no earlier one gets what a new file gets (0666 less the umask), but only once whole.
TEST_F(SaveAccess, ANewFileIsPrivateUntilItIsInPlace) {
  safefile::PendingFile save;
  std::string error;
  ASSERT_TRUE(save.createWith(path("new"), "bytes", 5, error)) << error;
  EXPECT_EQ(statOf(save.temporaryPath()).st_mode & 0777, 0600U);
  EXPECT_FALSE(anotherUserReads(save.temporaryPath()));
  ASSERT_TRUE(save.commit(error)) << error;
  EXPECT_EQ(statOf(path("new")).st_mode & 0777, 0644U);
  EXPECT_TRUE(anotherUserReads(path("new")));
}

// A file a group shares, re-saved by a member of the group, stays the group's; the superuser keeps
// its owner too. Someone outside the group cannot give the file the group: its own group then gets
// no more than others do.
TEST_F(SaveAccess, AReSavedFileKeepsItsGroupAndOwnerWherePermitted) {
  const std::string shared = path("shared.map");
  plant(shared, "earlier");
  ASSERT_EQ(::chown(shared.c_str(), kFirstOwner, kSharedGroup), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0660), 0);
  struct Saved {
    uid_t owner;
    gid_t group;
    mode_t bits;
  };
  const auto saved = [&](const std::string& p) {
    const struct stat st = statOf(p);
    return Saved{st.st_uid, st.st_gid, st.st_mode & 0777};
  };

  ASSERT_EQ(asUser(kSharer, kSharer, {kSharedGroup},
                   [&] {
                     std::string error;
                     return safefile::writeFile(shared, "by a member", 11, error);
                   }),
            0);
  Saved s = saved(shared);
  EXPECT_EQ(s.owner, kSharer) << "only the superuser gives a file away";
  EXPECT_EQ(s.group, kSharedGroup);
  EXPECT_EQ(s.bits, 0660U);
  EXPECT_EQ(fileText(shared), "by a member");

  // A kept copy of a host-written member too, once it is put back; while it is kept, it is its
  // saver's alone.
  ASSERT_EQ(asUser(kSharer, kSharer, {kSharedGroup},
                   [&] {
                     safefile::OutputSet set;
                     std::string error;
                     if (!set.keepAside(shared, error))
                       return false;
                     int copies = 0;
                     for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
                       struct stat st {};
                       const std::string name = entry.path().filename().string();
                       if (name.find(".sylvane-kept-") == std::string::npos)
                         continue;
                       ++copies;
                       if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != kSharer ||
                           (st.st_mode & 0777) != 0600)
                         return false;
                     }
                     plant(shared, "written by the host");
                     return copies == 1 &&
                            set.end(false, {}, {}).outcome == safefile::OutputSet::Outcome::PutBack;
                   }),
            0)
      << "one kept copy, private while kept";
  s = saved(shared);
  EXPECT_EQ(s.owner, kSharer);
  EXPECT_EQ(s.group, kSharedGroup);
  EXPECT_EQ(s.bits, 0660U) << "put back with the earlier file's group and bits";
  EXPECT_EQ(fileText(shared), "by a member");

  std::string error;
  ASSERT_TRUE(safefile::writeFile(shared, "by the superuser", 16, error)) << error;
  s = saved(shared);
  EXPECT_EQ(s.owner, kSharer);
  EXPECT_EQ(s.group, kSharedGroup);
  EXPECT_EQ(s.bits, 0660U);

  ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
  ASSERT_EQ(asUser(kOutsider, kOutsider, {},
                   [&] {
                     std::string why;
                     return safefile::writeFile(shared, "by an outsider", 14, why);
                   }),
            0);
  s = saved(shared);
  EXPECT_EQ(s.owner, kOutsider);
  EXPECT_EQ(s.group, kOutsider);
  EXPECT_EQ(s.bits, 0644U) << "the outsider's group reads no more than others";
}

// ---- Access as it is when a file takes its name ------------------------------------------------------

// A user who makes a file private, or gives it away, while a run writes it, or creates it private
// meanwhile, finds the saved file so: what the target gives is read just before the rename, by a
// save alone, by a set's own member, and by the copy a set keeps of a host-written member (which
// gives it when it is put back).
TEST_F(SaveAccess, AFileTakesTheAccessItsTargetHasWhenItTakesItsName) {
  struct Row {
    const char* what;
    bool earlier; // a file stands at the target when the save begins
    std::function<void(const std::string&)> meanwhile;
    Access expected;
  };
  const Row rows[] = {
      {"made private",
       true,
       [](const std::string& t) { ASSERT_EQ(::chmod(t.c_str(), 0600), 0); },
       {0, 0, 0600}},
      {"created private",
       false,
       [](const std::string& t) {
         plant(t, "made meanwhile");
         ASSERT_EQ(::chmod(t.c_str(), 0600), 0);
       },
       {0, 0, 0600}},
      {"given to another owner and group",
       true,
       [](const std::string& t) {
         ASSERT_EQ(::chown(t.c_str(), kFirstOwner, kSharedGroup), 0);
         ASSERT_EQ(::chmod(t.c_str(), 0640), 0);
       },
       {kFirstOwner, kSharedGroup, 0640}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string alone = path(std::string("alone ") + r.what), own = path(std::string("own ") + r.what),
                      host = path(std::string("host ") + r.what);
    for (const std::string& t : {alone, own}) {
      if (r.earlier) {
        plant(t, "earlier");
        ASSERT_EQ(::chmod(t.c_str(), 0644), 0);
      }
    }
    std::string error;
    safefile::PendingFile save;
    ASSERT_TRUE(save.createWith(alone, "new", 3, error)) << error;
    safefile::OutputSet set;
    ASSERT_TRUE(set.add(own, "new", 3, error)) << error;
    r.meanwhile(alone);
    r.meanwhile(own);
    ASSERT_TRUE(save.commit(error)) << error;
    ASSERT_EQ(set.commit(error), safefile::OutputSet::Outcome::Committed) << error;
    for (const std::string& t : {alone, own}) {
      EXPECT_EQ(accessOf(t), r.expected) << t;
      EXPECT_EQ(fileText(t), "new");
    }
    if (!r.earlier)
      continue;
    // The kept copy: the target changes as its bytes are flushed, before the copy takes its name.
    plant(host, "earlier");
    ASSERT_EQ(::chmod(host.c_str(), 0644), 0);
    safefile::OutputSet hostSet;
    {
      bool changed = false;
      interposed::Scoped hooks({[&](int, bool folder) {
                                  if (!folder && !changed) {
                                    changed = true;
                                    r.meanwhile(host);
                                  }
                                  return 0;
                                },
                                {},
                                false});
      ASSERT_TRUE(hostSet.keepAside(host, error)) << error;
    }
    std::vector<std::string> kept;
    for (const std::string& name : filesInDir())
      if (name.rfind(std::string("host ") + r.what + ".sylvane-kept-", 0) == 0)
        kept.push_back(name);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(accessOf(path(kept[0])), (Access{0, 0, 0600})) << "the kept copy, while kept";
    ASSERT_TRUE(safefile::writeFile(host, "by the host", 11, error)) << error;
    EXPECT_EQ(hostSet.end(false, {}, {}).outcome, safefile::OutputSet::Outcome::PutBack);
    EXPECT_EQ(accessOf(host), r.expected) << "the copy put back";
    EXPECT_EQ(fileText(host), "earlier");
  }
}

// A set whose host-written member changed its access while the set lived ends with the earlier bytes
// and the more private of the two accesses. Rewritten by the host with the earlier bytes but made
// readable, or given to another owner or another group (in place, or a new file under the name), the
// earlier private file is put back: it is not "as it was" while others read it. Made private by its
// user, it stays private, whether the host left it (no put-back needed, nothing more said) or wrote it
// (the earlier file put back lets in no more than the host's file, which took the user's bits, and
// the ending says so).
TEST_F(SaveAccess, AHostWrittenFileEndsAsPrivateAsItWasOrWasMade) {
  struct Row {
    const char* what;
    mode_t earlier;
    std::function<void(const std::string&)> meanwhile;
    bool narrowed = false; // put back with fewer bits than the earlier file had
  };
  const auto rewritten = [](const std::string& t) {
    plant(t + ".host", "earlier");
    ASSERT_EQ(::rename((t + ".host").c_str(), t.c_str()), 0);
  };
  const Row rows[] = {
      {"the host made it readable in place", 0600,
       [](const std::string& t) { ASSERT_EQ(::chmod(t.c_str(), 0644), 0); }},
      {"the host wrote a new readable file", 0600,
       [&](const std::string& t) {
         rewritten(t);
         ASSERT_EQ(::chmod(t.c_str(), 0644), 0);
       }},
      {"the host gave it to another owner and group", 0600,
       [](const std::string& t) { ASSERT_EQ(::chown(t.c_str(), kFirstOwner, kSharedGroup), 0); }},
      {"the host gave it to another owner", 0600,
       [](const std::string& t) { ASSERT_EQ(::chown(t.c_str(), kFirstOwner, static_cast<gid_t>(-1)), 0); }},
      {"the host gave it to another group", 0600,
       [](const std::string& t) { ASSERT_EQ(::chown(t.c_str(), static_cast<uid_t>(-1), kSharedGroup), 0); }},
      {"its user made it private, the host left it", 0644,
       [](const std::string& t) { ASSERT_EQ(::chmod(t.c_str(), 0600), 0); }},
      {"its user made it private, the host wrote it", 0644,
       [](const std::string& t) {
         ASSERT_EQ(::chmod(t.c_str(), 0600), 0);
         std::string error;
         ASSERT_TRUE(safefile::writeFile(t, "by the host", 11, error)) << error;
       },
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string target = path("private.gcm");
    plant(target, "earlier");
    ASSERT_EQ(::chmod(target.c_str(), r.earlier), 0);
    safefile::OutputSet set;
    std::string error;
    ASSERT_TRUE(set.keepAside(target, error)) << error;
    r.meanwhile(target);
    const safefile::OutputSet::Ending ending = set.end(false, {"as they were", "not all back"}, {});
    EXPECT_EQ(ending.outcome, safefile::OutputSet::Outcome::PutBack) << ending.error;
    EXPECT_EQ(ending.said, r.narrowed ? "as they were. '" + target +
                                            "' was put back with mode 0600, as the file it replaced had; it "
                                            "had 0644."
                                      : "as they were");
    EXPECT_EQ(accessOf(target), (Access{0, 0, 0600}));
    EXPECT_FALSE(anotherUserReads(target));
    EXPECT_EQ(fileText(target), "earlier");
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"open", "private.gcm"}));
  }
}

// The hard link that keeps an own member's earlier file is held by the set's temporary file, not
// by opening the earlier file: one its owner cannot read is held all the same, and another user's
// save of the target, sweeping while the set commits, leaves it. That user (the superuser) may open
// the temporary: only its lock tells it from a killed run's.
TEST_F(SaveAccess, AKeptLinkIsHeldWhereTheEarlierFileCannotBeOpened) {
  const std::string target = path("unreadable.gcm");
  const int status = asUser(
      kFirstOwner, kFirstOwner, {},
      [&] {
        plant(target, "earlier");
        if (::chmod(target.c_str(), 0044) != 0)
          return false;
        safefile::OutputSet set;
        std::string error;
        if (!set.add(target, "new", 3, error))
          return false;
        bool swept = false, keptThrough = false;
        interposed::Scoped hooks({[&](int, bool folder) {
                                    if (folder && !swept) {
                                      swept = true;
                                      // Another user, who may open every file, saves the target.
                                      if (::seteuid(0) != 0)
                                        return 0;
                                      safefile::internal::removeLeftovers(target);
                                      keptThrough = ::seteuid(kFirstOwner) == 0;
                                      int copies = 0;
                                      for (const auto& entry : std::filesystem::directory_iterator(dir_))
                                        copies += entry.path().filename().string().rfind(
                                                      "unreadable.gcm.sylvane-kept-", 0) == 0;
                                      keptThrough = keptThrough && copies == 1;
                                    }
                                    return 0;
                                  },
                                  {},
                                  false});
        return set.commit(error) == safefile::OutputSet::Outcome::Committed && swept && keptThrough;
      },
      true);
  EXPECT_EQ(status, 0) << "the kept link was swept while its set lived";
  EXPECT_EQ(fileText(target), "new");
}

} // namespace
