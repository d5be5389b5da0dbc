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

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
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

  // A kept copy of a host-written member too, while its set lives.
  std::string copyName;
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
                       if (::lstat(entry.path().c_str(), &st) != 0 || st.st_gid != kSharedGroup ||
                           (st.st_mode & 0777) != 0660)
                         return false;
                     }
                     return copies == 1;
                   }),
            0)
      << "one kept copy, with the earlier file's group and bits";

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

// A user who makes a file private, or gives it away, while a run writes it, or creates it private
// meanwhile, finds the saved file so: what the target gives is read just before the rename, by a
// save alone, by a set's own member, and by the copy a set keeps of a host-written member.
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
    EXPECT_EQ(accessOf(path(kept[0])), r.expected) << "the kept copy";
  }
}

// A set whose host-written member changed its access while the set lived ends with the earlier bytes
// and the more private of the two accesses. Rewritten by the host with the earlier bytes but made
// readable, or given to another owner (in place, or a new file under the name), the earlier private
// file is put back: it is not "as it was" while others read it. Made private by its user, it stays
// private, whether the host left it (no put-back needed) or wrote it (the earlier file put back lets
// in no more than the host's file, which took the user's bits).
TEST_F(SaveAccess, AHostWrittenFileEndsAsPrivateAsItWasOrWasMade) {
  struct Row {
    const char* what;
    mode_t earlier;
    std::function<void(const std::string&)> meanwhile;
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
      {"the host gave it to another owner", 0600,
       [](const std::string& t) { ASSERT_EQ(::chown(t.c_str(), kFirstOwner, kSharedGroup), 0); }},
      {"its user made it private, the host left it", 0644,
       [](const std::string& t) { ASSERT_EQ(::chmod(t.c_str(), 0600), 0); }},
      {"its user made it private, the host wrote it", 0644,
       [](const std::string& t) {
         ASSERT_EQ(::chmod(t.c_str(), 0600), 0);
         std::string error;
         ASSERT_TRUE(safefile::writeFile(t, "by the host", 11, error)) << error;
       }},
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
    EXPECT_EQ(accessOf(target), (Access{0, 0, 0600}));
    EXPECT_FALSE(anotherUserReads(target));
    EXPECT_EQ(fileText(target), "earlier");
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"open", "private.gcm"}));
  }
}

// The hard link that keeps an own member's earlier file is held by the set's temporary file, not
// by opening the earlier file: one its owner cannot read is held all the same, and another user's
// save of the target, sweeping while the set commits, leaves it.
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
                                      // Another user, who may read the earlier file, saves the target.
                                      if (::seteuid(0) != 0 || ::seteuid(kOther) != 0)
                                        return 0;
                                      safefile::internal::removeLeftovers(target);
                                      keptThrough = ::seteuid(0) == 0 && ::seteuid(kFirstOwner) == 0;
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
