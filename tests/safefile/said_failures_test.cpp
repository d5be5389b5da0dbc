// What a set says of the steps that failed or could not be made sure of: a folder that could not be
// opened or flushed to the disk, a kept copy that could not be removed, a file put back less open
// than it was, a folder held too long, a name with no room for the set's files. And which kept copies
// a later save removes: those a killed run left of a file it never replaced, as the run recorded.
// Folder flushes, removals and sleeps are interposed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "safefile/internal.h"
#include "safefile/outputset.h"
#include "safefile/safefile.h"
#include "tests/formats/support.h"
#include "tests/support/files_run_out.h"
#include "tests/support/interposed_calls.h"

namespace {

using formatstest::fileText;
using Outcome = safefile::OutputSet::Outcome;
namespace interposed = testsupport::interposed;

void plant(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SaidFailures : public formatstest::TempDirTest {
protected:
  std::vector<std::string> names() const {
    auto all = filesInDir();
    std::sort(all.begin(), all.end());
    return all;
  }
  // The names of the folder that hold `tag`, sorted.
  std::vector<std::string> named(const char* tag) const {
    std::vector<std::string> found;
    for (const std::string& name : names())
      if (name.find(tag) != std::string::npos)
        found.push_back(name);
    return found;
  }
  std::vector<std::string> keptCopies() const { return named(".sylvane-kept-"); }
  void clear() const {
    for (const std::string& name : names())
      std::filesystem::remove_all(path(name));
  }
  std::string realDir() const {
    char buffer[PATH_MAX];
    return ::realpath(dir_.c_str(), buffer) != nullptr ? buffer : dir_;
  }
  // A set whose own member replaces `name`, holding "earlier", with "new".
  void addOwn(safefile::OutputSet& set, const std::string& name) {
    std::string error;
    ASSERT_TRUE(set.add(path(name), "new", 3, error)) << error;
  }
};

// A run killed while it holds the copy of `target`'s earlier file: its set kept the file aside, and
// the process ended before the host wrote the target, without ending the set.
void killWhileKept(const std::string& target) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    safefile::OutputSet set;
    std::string error;
    ::_exit(set.keepAside(target, error) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nothing was kept aside";
}

// ---- Flushes and removals that fail ----------------------------------------------------------------

// The copy's name must be on the disk before the other writer writes the target in place: where the
// folder cannot be flushed, nothing may be written, and nothing of the attempt stays.
TEST_F(SaidFailures, AHostWrittenMemberIsRefusedWhenItsCopyCannotBeMadeDurable) {
  plant(path("t.map"), "earlier");
  interposed::Scoped hooks({[](int, bool folder) { return folder ? EIO : 0; }, {}, false});
  safefile::OutputSet set;
  std::string error;
  EXPECT_FALSE(set.keepAside(path("t.map"), error));
  EXPECT_EQ(error, "cannot keep '" + path("t.map") + "' aside: the folder '" + dir_ +
                       "' could not be flushed to the disk: Input/output error");
  EXPECT_EQ(names(), std::vector<std::string>{"t.map"});
  EXPECT_EQ(fileText(path("t.map")), "earlier");
}

// Before the renames a folder that cannot be flushed fails the set, nothing replaced; after them the
// outputs stand and a note says what the disk may not hold.
TEST_F(SaidFailures, AFolderThatCannotBeFlushedFailsTheSetOrIsNoted) {
  plant(path("a"), "earlier");
  {
    interposed::Scoped hooks({[](int, bool folder) { return folder ? EIO : 0; }, {}, false});
    safefile::OutputSet set;
    addOwn(set, "a");
    addOwn(set, "b");
    std::vector<std::string> logged;
    const safefile::OutputSet::Ending ending = set.end(
        true, {"as before", "not all back"}, [&](const std::string& line) { logged.push_back(line); });
    EXPECT_EQ(ending.outcome, Outcome::PutBack);
    EXPECT_EQ(ending.error, "cannot flush the folder '" + dir_ + "' to the disk: Input/output error");
    EXPECT_EQ(ending.said, "as before");
    EXPECT_EQ(fileText(path("a")), "earlier");
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    EXPECT_TRUE(logged.empty()) << "nothing was replaced, so nothing was put back: " << logged.front();
  }
  // A host-written member put back into a folder that cannot be flushed: that is said too.
  {
    interposed::Scoped hooks({[](int, bool folder) { return folder ? EIO : 0; }, {}, false});
    safefile::OutputSet set;
    std::string error;
    ASSERT_TRUE(set.keepAside(path("h"), error)) << error;
    plant(path("h"), "written by the host");
    std::vector<std::string> logged;
    EXPECT_EQ(set.end(false, {}, [&](const std::string& line) { logged.push_back(line); }).outcome,
              Outcome::PutBack);
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    EXPECT_EQ(logged, std::vector<std::string>{"The earlier files are back, but the folder '" + dir_ +
                                               "' could not be flushed to the disk (Input/output error): a "
                                               "system crash may still undo their putting back."});
  }
  // Only once the outputs are in place.
  interposed::Scoped hooks(
      {[&](int, bool folder) { return folder && fileText(path("a")) == "new" ? EIO : 0; }, {}, false});
  safefile::OutputSet set;
  addOwn(set, "a");
  std::vector<std::string> logged;
  const safefile::OutputSet::Ending ending =
      set.end(true, {}, [&](const std::string& line) { logged.push_back(line); });
  EXPECT_TRUE(ending.committed()) << ending.error;
  EXPECT_EQ(fileText(path("a")), "new");
  EXPECT_EQ(logged, std::vector<std::string>{"The outputs are in place, but the folder '" + dir_ +
                                             "' could not be flushed to the disk (Input/output error): a "
                                             "system crash may still undo their saving."});
  EXPECT_TRUE(set.notes().empty()) << "said once";
}

// A copy kept aside that the committed set could not remove stays for good: the note names it.
TEST_F(SaidFailures, ACopyThatCouldNotBeRemovedIsNamed) {
  plant(path("a"), "earlier");
  interposed::Scoped hooks(
      {{},
       [](const std::string& p) { return p.find(".sylvane-kept-") != std::string::npos ? EPERM : 0; },
       false});
  safefile::OutputSet set;
  addOwn(set, "a");
  std::vector<std::string> logged;
  ASSERT_TRUE(set.end(true, {}, [&](const std::string& line) { logged.push_back(line); }).committed());
  const std::vector<std::string> kept = keptCopies();
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(fileText(path(kept[0])), "earlier");
  EXPECT_EQ(logged, std::vector<std::string>{"The earlier file of '" + path("a") + "' is still kept as '" +
                                             path(kept[0]) +
                                             "': it could not be removed (Operation not permitted)."});
}

// A folder that cannot be opened now (too many open files) can be neither locked nor flushed: the set
// is refused before its renames, nothing replaced, the folder and the reason said.
TEST_F(SaidFailures, AFolderThatCannotBeOpenedFailsTheSet) {
  plant(path("a"), "earlier");
  safefile::OutputSet set;
  addOwn(set, "a");
  std::vector<std::string> logged;
  safefile::OutputSet::Ending ending;
  {
    testsupport::FilesRunOut files;
    interposed::Scoped hooks({[&](int fd, bool folder) { return files.atFlush(fd, folder); }, {}, false});
    ending = set.end(true, {"as before", "not all back"},
                     [&](const std::string& line) { logged.push_back(line); });
  }
  EXPECT_EQ(ending.outcome, Outcome::PutBack);
  EXPECT_EQ(ending.error, "cannot open the folder '" + dir_ + "': Too many open files");
  EXPECT_EQ(ending.said, "as before");
  EXPECT_EQ(fileText(path("a")), "earlier");
  EXPECT_EQ(names(), std::vector<std::string>{"a"});
  EXPECT_TRUE(logged.empty()) << logged.front();
}

// ---- Ending a set ------------------------------------------------------------------------------------

TEST_F(SaidFailures, AnEndingPicksTheWordingOfItsOutcome) {
  const safefile::OutputSet::Wording wording{"as before", "not all back"};
  {
    safefile::OutputSet set;
    const safefile::OutputSet::Ending ending = set.end(false, wording, {});
    EXPECT_EQ(ending.outcome, Outcome::PutBack);
    EXPECT_EQ(ending.said, "as before");
    EXPECT_TRUE(ending.untouched) << "no earlier file was at stake";
  }
  {
    plant(path("t"), "earlier");
    safefile::OutputSet set;
    std::string error;
    ASSERT_TRUE(set.keepAside(path("t"), error)) << error;
    // The other writer replaced the target, and a folder now stands where it goes back.
    ASSERT_EQ(::unlink(path("t").c_str()), 0);
    ASSERT_EQ(::mkdir(path("t").c_str(), 0700), 0);
    const safefile::OutputSet::Ending ending = set.end(false, wording, {});
    EXPECT_EQ(ending.outcome, Outcome::NotAllPutBack);
    EXPECT_EQ(ending.said, "not all back");
    EXPECT_FALSE(ending.untouched);
    EXPECT_NE(ending.error.find("could not be put back"), std::string::npos) << ending.error;
    const safefile::OutputSet::Ending again = set.end(true, wording, {});
    EXPECT_EQ(again.outcome, Outcome::NotAllPutBack) << "a set ends once";
    EXPECT_EQ(again.error, "the set of outputs was already committed or put back");
  }
}

// A host-written file put back with fewer permission bits than its earlier file had (those the file
// it replaces lacks, so that a user's chmod during the run holds, or the host's own narrower bits)
// is not as it was: the ending says so in a sentence after its wording (whether or not that ends with
// a full stop), or among what could not be put back, with the file and both modes. A put-back that
// gives all the earlier bits says nothing more.
TEST_F(SaidFailures, AFilePutBackLessOpenThanItWasIsSaid) {
  struct Row {
    const char* what;
    mode_t earlier;
    mode_t host;  // the bits of the file the host wrote
    bool another; // a second member that cannot be put back
    const char* wording;
    const char* said;
    const char* error; // after what could not be put back, if anything
  };
  const Row rows[] = {
      {"the host's file private", 0644, 0600, false, "as before",
       "as before. 'T' was put back with mode 0600, as the file it replaced had; it had 0644.", ""},
      {"the host's file readable by the group only", 0604, 0640, false, "As before.",
       "As before. 'T' was put back with mode 0600; it had 0604.", ""},
      {"the host's file more open", 0640, 0666, false, "as before", "as before", ""},
      {"a second member not put back", 0644, 0600, true, "as before", "not all back",
       "; 'T' was put back with mode 0600, as the file it replaced had; it had 0644"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    clear();
    const std::string target = path("t.map");
    plant(target, "earlier");
    ASSERT_EQ(::chmod(target.c_str(), r.earlier), 0);
    safefile::OutputSet set;
    std::string error;
    if (r.another) {
      plant(path("u.map"), "earlier u");
      ASSERT_TRUE(set.keepAside(path("u.map"), error)) << error;
    }
    ASSERT_TRUE(set.keepAside(target, error)) << error;
    plant(path("host"), "written by the host");
    ASSERT_EQ(::chmod(path("host").c_str(), r.host), 0);
    ASSERT_EQ(::rename(path("host").c_str(), target.c_str()), 0);
    if (r.another) {
      // The other writer replaced it, and a folder now stands where it goes back.
      ASSERT_EQ(::unlink(path("u.map").c_str()), 0);
      ASSERT_EQ(::mkdir(path("u.map").c_str(), 0700), 0);
    }
    const safefile::OutputSet::Ending ending = set.end(false, {r.wording, "not all back"}, {});
    const auto withTarget = [&](std::string text) {
      for (std::size_t at; (at = text.find("'T'")) != std::string::npos;)
        text.replace(at, 3, "'" + target + "'");
      return text;
    };
    EXPECT_EQ(ending.said, withTarget(r.said));
    if (r.another) {
      EXPECT_EQ(ending.outcome, Outcome::NotAllPutBack);
      const std::string tail = withTarget(r.error);
      ASSERT_GE(ending.error.size(), tail.size()) << ending.error;
      EXPECT_EQ(ending.error.substr(ending.error.size() - tail.size()), tail) << ending.error;
      EXPECT_EQ(ending.error.rfind("'" + path("u.map") + "' could not be put back: ", 0), 0U) << ending.error;
    } else {
      EXPECT_EQ(ending.outcome, Outcome::PutBack) << ending.error;
      EXPECT_EQ(ending.error, "");
    }
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, r.earlier & (r.host | ~0777U)) << std::oct << (st.st_mode & 0777);
    EXPECT_EQ(fileText(target), "earlier");
  }
}

// ---- Names in messages and limits --------------------------------------------------------------------

// Outputs named relative to the working folder: the wait names the folder in full, where a user
// finds it.
TEST_F(SaidFailures, TheFolderAnotherRunHoldsIsNamedInFull) {
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const int held = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  std::string error;
  Outcome outcome = Outcome::Committed;
  {
    interposed::Scoped hooks({{}, {}, true});
    safefile::OutputSet set;
    if (set.add("CCValues.txt", "x", 1, error))
      outcome = set.commit(error);
  }
  ::close(held);
  ASSERT_EQ(::chdir(here), 0);
  EXPECT_EQ(outcome, Outcome::PutBack);
  EXPECT_EQ(error, "another run is saving into '" + realDir() + "' and did not finish within 30 seconds");
}

// A host-written target whose name leaves no room for the set's temporary files is refused before
// the host writes it, whether it is there or not, so that the same command fails the same way twice.
TEST_F(SaidFailures, ATargetWithNoRoomForTheTemporariesIsRefusedUpFront) {
  const long most = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(most, static_cast<long>(safefile::kTemporarySuffixLength));
  const std::size_t room = static_cast<std::size_t>(most) - safefile::kTemporarySuffixLength;
  const std::string target = path(std::string(room + 1, 'm'));
  const std::string refused = "the file name of '" + target + "' is " + std::to_string(room + 1) +
                              " bytes long: a file saved there may have a name of at most " +
                              std::to_string(room) + " bytes";
  // Written by the host, by a save alone, or as a set's own member.
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "present" : "absent");
    if (present)
      plant(target, "earlier");
    safefile::OutputSet set;
    std::string error;
    EXPECT_FALSE(set.keepAside(target, error));
    EXPECT_EQ(error, refused);
    error.clear();
    EXPECT_FALSE(safefile::writeFile(target, "new", 3, error));
    EXPECT_EQ(error, refused);
    error.clear();
    EXPECT_FALSE(set.add(target, "new", 3, error));
    EXPECT_EQ(error, refused);
    EXPECT_EQ(names(),
              present ? std::vector<std::string>{std::string(room + 1, 'm')} : std::vector<std::string>{});
  }
  ASSERT_EQ(::unlink(target.c_str()), 0);
  safefile::OutputSet set;
  std::string error;
  EXPECT_TRUE(set.keepAside(path(std::string(room, 'm')), error)) << "one byte less fits: " << error;
  EXPECT_TRUE(safefile::writeFile(path(std::string(room, 'n')), "new", 3, error)) << error;
}

// ---- Kept copies a later save removes ------------------------------------------------------------------

// A killed run's temporary file (or marker) is removed by the next save of its target, and with it a
// copy of the same suffix that is the target itself (a hard link). A copy of the target's bytes,
// owner, group and bits whose marker holds no record (as an earlier version left it) stays, and so
// does a copy whose temporary file is gone (its target was replaced), anything that is not a regular
// file, and every file of the user's, whatever its name looks like or it holds.
TEST_F(SaidFailures, ASaveRemovesOnlyTheCopiesItsKilledRunsKeptOfAFileTheyNeverReplaced) {
  plant(path("t"), "earlier");
  ASSERT_EQ(::chmod(path("t").c_str(), 0640), 0);
  struct Copy {
    const char* name;
    bool leftoverPair; // a killed run's temporary file of the same suffix
    bool removed;
  };
  const Copy copies[] = {
      {"t.sylvane-kept-Link0001", true, true},   // a hard link to the target
      {"t.sylvane-kept-Same0002", true, false},  // the target's bytes, owner, group and bits, no record
      {"t.sylvane-kept-Diff0003", true, false},  // other bytes
      {"t.sylvane-kept-Size0004", true, false},  // other bytes of the same size
      {"t.sylvane-kept-Bits0005", true, false},  // the target's bytes, other bits
      {"t.sylvane-kept-Soft0006", true, false},  // a symbolic link to the target
      {"t.sylvane-kept-Alone007", false, false}, // the target's bytes, no temporary of its own
      {"t.sylvane-kept-Long00008", true, false}, // not of the copies' own name
      {"u.sylvane-kept-Else0009", true, false},  // another target's
      {"t.earlier-Link10", false, false},        // a user's hard link, or an earlier version's copy
      {"t.earlier-backup", false, false},        // a user's backup of the same bytes
  };
  for (const Copy& c : copies) {
    const std::string name = c.name;
    if (name.find("Link") != std::string::npos) {
      ASSERT_EQ(::link(path("t").c_str(), path(name).c_str()), 0);
    } else if (name.find("Soft") != std::string::npos) {
      ASSERT_EQ(::symlink(path("t").c_str(), path(name).c_str()), 0);
    } else {
      plant(path(name), name.find("Diff") != std::string::npos   ? "older"
                        : name.find("Size") != std::string::npos ? "EARLIER"
                                                                 : "earlier");
      ASSERT_EQ(::chmod(path(name).c_str(), name.find("Bits") != std::string::npos ? 0644 : 0640), 0);
    }
    const std::size_t tag = name.find(".sylvane-kept-");
    if (c.leftoverPair)
      plant(path(name.substr(0, tag) + ".sylvane-part-" + name.substr(tag + 14)), "");
  }
  std::string error;
  ASSERT_TRUE(safefile::writeFile(path("t"), "new", 3, error)) << error;
  std::vector<std::string> expected{"t"};
  for (const Copy& c : copies) {
    if (!c.removed)
      expected.push_back(c.name);
    // Neither of these is a temporary of the target's.
    if (std::string(c.name).rfind("u.", 0) == 0 || std::string(c.name).find("Long") != std::string::npos)
      expected.push_back(std::string(c.name).replace(std::string(c.name).find("kept"), 4, "part"));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(fileText(path("t")), "new");
  EXPECT_EQ(fileText(path("t.sylvane-kept-Size0004")), "EARLIER");
  EXPECT_EQ(fileText(path("t.earlier-Link10")), "earlier");
  EXPECT_EQ(fileText(path("t.earlier-backup")), "earlier");
  EXPECT_EQ(fileText(path("t.sylvane-kept-Long00008")), "earlier");
}

// A run killed while it held a byte copy of the earlier file recorded that file and the copy in its
// marker: the next save removes the copy when the target is still the file recorded, whatever its
// bits or owner became (a chmod or chown leaves it that file), and keeps it when the target was
// written or replaced meanwhile, whatever it holds, or when the copy is no longer the one recorded.
TEST_F(SaidFailures, AKilledRunsCopyIsJudgedByItsRecord) {
  struct Row {
    const char* what;
    std::function<void(const std::string& target, const std::string& copy)> meanwhile;
    bool removed;
  };
  const auto replaceWith = [this](const std::string& at, const std::string& text) {
    plant(path("other"), text);
    ASSERT_EQ(::rename(path("other").c_str(), at.c_str()), 0);
  };
  const Row rows[] = {
      {"the target untouched", [](const std::string&, const std::string&) {}, true},
      {"the target made private",
       [](const std::string& t, const std::string&) { ASSERT_EQ(::chmod(t.c_str(), 0600), 0); }, true},
      {"the target given to another owner",
       [](const std::string& t, const std::string&) {
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(t.c_str(), 1001, 2000), 0);
         }
       },
       true},
      {"the target written in place, its size kept",
       [](const std::string& t, const std::string&) {
         const int fd = ::open(t.c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "EARLIER", 7), 7);
         ::close(fd);
       },
       false},
      {"the target replaced by a file of the same bytes",
       [&](const std::string& t, const std::string&) { replaceWith(t, "earlier"); }, false},
      {"the target's modification time changed",
       [](const std::string& t, const std::string&) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, t.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
       },
       false},
      {"another file put at the copy's name",
       [&](const std::string&, const std::string& c) { replaceWith(c, "earlier"); }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    clear();
    const std::string target = path("t.gcm");
    plant(target, "earlier");
    // Written long before the run, as an earlier result is.
    const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    killWhileKept(target);
    const std::vector<std::string> kept = keptCopies();
    ASSERT_EQ(kept.size(), 1U);
    ASSERT_EQ(named(".sylvane-part-").size(), 1U) << "the killed run's marker";
    EXPECT_EQ(fileText(path(kept[0])), "earlier");
    r.meanwhile(target, path(kept[0]));
    std::string error;
    ASSERT_TRUE(safefile::writeFile(target, "new", 3, error)) << error;
    EXPECT_EQ(keptCopies(), r.removed ? std::vector<std::string>{} : kept);
    EXPECT_EQ(named(".sylvane-part-"), std::vector<std::string>{}) << "the marker is swept either way";
    EXPECT_EQ(fileText(target), "new");
  }
}

// A copy a live set holds is needed still, whatever it holds: no other save removes it.
TEST_F(SaidFailures, ACopyALiveSetHoldsStays) {
  plant(path("host"), "earlier host");
  plant(path("own"), "earlier own");
  safefile::OutputSet set;
  std::string error;
  ASSERT_TRUE(set.keepAside(path("host"), error)) << error;
  ASSERT_EQ(keptCopies().size(), 1U);
  safefile::internal::removeLeftovers(path("host"));
  EXPECT_EQ(keptCopies().size(), 1U) << "the copy of a host-written member";
  // The hard link of an own member, looked at while the set commits, before its renames.
  addOwn(set, "own");
  std::size_t during = 0;
  {
    interposed::Scoped hooks({[&](int, bool folder) {
                                if (folder && during == 0) {
                                  safefile::internal::removeLeftovers(path("own"));
                                  safefile::internal::removeLeftovers(path("host"));
                                  during = keptCopies().size();
                                }
                                return 0;
                              },
                              {},
                              false});
    plant(path("host"), "written by the host");
    ASSERT_EQ(set.commit(error), Outcome::Committed) << error;
  }
  EXPECT_EQ(during, 2U);
  EXPECT_EQ(names(), (std::vector<std::string>{"host", "own"}));
}

} // namespace
