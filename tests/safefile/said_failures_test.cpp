// What a set says of the steps that failed or could not be made sure of: a folder that could not be
// flushed to the disk, a kept copy that could not be removed, a folder held too long, a name with no
// room for the set's files. And which kept copies a later save removes: those a killed run left of a
// file it never replaced. Folder flushes, removals and sleeps are interposed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "safefile/internal.h"
#include "safefile/outputset.h"
#include "safefile/safefile.h"
#include "tests/formats/support.h"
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
  std::vector<std::string> keptCopies() const {
    std::vector<std::string> kept;
    for (const std::string& name : names())
      if (name.find(".sylvane-kept-") != std::string::npos)
        kept.push_back(name);
    return kept;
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

// A run killed after it kept a copy aside but before it replaced the target left its temporary file
// (or marker) and, under the same suffix, a copy that is the target (a hard link) or holds its bytes
// with its owner, group and bits: the next save of the target removes both. A copy that keeps
// anything the target does not stays, and so does a copy whose temporary file is gone (its target
// was replaced), anything that is not a regular file, and every file of the user's, whatever its
// name looks like or it holds.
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
      {"t.sylvane-kept-Same0002", true, true},   // the target's bytes, owner, group and bits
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
