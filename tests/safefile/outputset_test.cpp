// Sets of outputs committed whole, temporaries of killed runs swept while live ones stay, and the
// file identity that output names are compared by.
#include "safefile/outputset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "safefile/internal.h"
#include "safefile/names.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"
#include "tests/formats/support.h"

namespace {

using formatstest::fileText;

// The temporary stream is destroyed at the end of this statement, so the file is flushed and
// closed before the next step reads or renames it. Opening it in binary mode replaces any earlier
// content, and the file holds exactly `text`.
void plant(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class OutputSetTest : public formatstest::TempDirTest {
protected:
  // The names are sorted so that each comparison with an expected vector does not depend on the
  // order in which the directory lists its entries.
  std::vector<std::string> names() const {
    auto all = filesInDir();
    std::sort(all.begin(), all.end());
    return all;
  }
  // Starts the save of `name` with `text` written in full.
  safefile::PendingFile pending(const std::string& name, const std::string& text) {
    safefile::PendingFile file;
    std::string error;
    // These are EXPECT rather than ASSERT because the helper returns a value. A failed step is
    // reported, but the file is still handed back to the test.
    EXPECT_TRUE(file.create(path(name), error)) << error;
    // The whole text is written from offset 0, so committing the save would leave the target
    // holding exactly `text`.
    EXPECT_TRUE(file.writeAt(0, text.data(), text.size()));
    return file;
  }
};

using Outcome = safefile::OutputSet::Outcome;

// How a member of a set is written and how its step is made to fail.
enum class Kind { Own, Host };
// One scenario of the table below. `members`, `earlier` and `failing` are read together by index,
// so `earlier` must have one entry for each member.
struct SetCase {
  const char* what;
  std::vector<Kind> members;
  std::vector<bool> earlier; // whether member i had an earlier file
  int failing;               // the member whose step fails, or -1
};

// An own member's failure is made by deleting its temporary before the commit. A host member's
// failure is made by writing "half" and stopping the loop, so later members never join the set.
const SetCase kSetCases[] = {
    {"one own member, committed", {Kind::Own}, {true}, -1},
    {"one own member, its rename fails", {Kind::Own}, {true}, 0},
    {"one host member, the set restored", {Kind::Host}, {true}, 0},
    {"two own members, the first fails", {Kind::Own, Kind::Own}, {true, true}, 0},
    {"two own members, the second fails", {Kind::Own, Kind::Own}, {true, false}, 1},
    {"three own members, the last fails", {Kind::Own, Kind::Own, Kind::Own}, {true, true, true}, 2},
    {"three own, the middle fails, first new", {Kind::Own, Kind::Own, Kind::Own}, {false, true, true}, 1},
    {"host then own, the own fails", {Kind::Host, Kind::Own}, {true, true}, 1},
    {"own then host, the host save fails", {Kind::Own, Kind::Host}, {true, true}, 1},
    {"host, own, host, committed", {Kind::Host, Kind::Own, Kind::Host}, {true, false, true}, -1},
    {"host, own, host, the last host fails", {Kind::Host, Kind::Own, Kind::Host}, {false, true, true}, 2},
    {"two host members, new, the set restored", {Kind::Host, Kind::Host}, {false, false}, 1},
};

TEST_F(OutputSetTest, AFailureAtAnyMemberLeavesTheWholeEarlierSet) {
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.what);
    // All cases share one temporary directory, so what the previous case left is cleared first.
    for (const std::string& n : names())
      std::filesystem::remove_all(path(n));
    const std::size_t count = c.members.size();
    std::vector<std::string> target(count), before(count), after(count);
    for (std::size_t i = 0; i < count; ++i) {
      target[i] = "out" + std::to_string(i);
      before[i] = "earlier " + std::to_string(i);
      // Each new content grows by 3000 bytes per index. For example, member 2 becomes "new 2"
      // followed by 6000 'x', so the sizes of the members differ.
      after[i] = "new " + std::to_string(i) + std::string(i * 3000, 'x');
      // A target with no earlier file stays absent, and a failed set must leave it absent.
      if (c.earlier[i])
        plant(path(target[i]), before[i]);
    }
    std::vector<std::string> ownTemporary(count);
    bool committed = false;
    {
      safefile::OutputSet set;
      std::string error;
      bool hostFailed = false;
      for (std::size_t i = 0; i < count; ++i) {
        if (c.members[i] == Kind::Own) {
          safefile::PendingFile file = pending(target[i], after[i]);
          // The path is read before the move, because after the move the set holds the save.
          ownTemporary[i] = file.temporaryPath();
          ASSERT_TRUE(set.add(std::move(file), error)) << error;
          continue;
        }
        // The earlier file is kept aside before the host writes the target in place; a later
        // restore brings it back from there.
        ASSERT_TRUE(set.keepAside(path(target[i]), error)) << error;
        // The loop stops at the failing host member. Members after it never join, and the set is
        // put back instead of committed.
        if (static_cast<int>(i) == c.failing) {
          hostFailed = true; // the host's save failed: its member as it left it
          plant(path(target[i]), "half");
          break;
        }
        plant(path(target[i]), after[i]); // the host writes the target in place
      }
      // Removing the failing own member's temporary is what makes its step fail when the set
      // commits.
      if (c.failing >= 0 && c.members[static_cast<std::size_t>(c.failing)] == Kind::Own)
        std::filesystem::remove(ownTemporary[static_cast<std::size_t>(c.failing)]);
      if (hostFailed) {
        EXPECT_EQ(set.restore(error), Outcome::PutBack) << error;
      } else {
        // Only a case with no failing member may commit. Any other case must report that the whole
        // set was put back.
        const Outcome outcome = set.commit(error);
        committed = outcome == Outcome::Committed;
        EXPECT_EQ(committed, c.failing < 0) << error;
        if (!committed) {
          EXPECT_EQ(outcome, Outcome::PutBack) << error;
        }
      }
    }
    // On commit, every target holds its new text. On failure, only targets that had an earlier
    // file remain, each with its earlier text. For example, in "two own members, the second
    // fails", only out0 is left, holding "earlier 0".
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
      if (!committed && !c.earlier[i])
        continue;
      expected.push_back(target[i]);
      EXPECT_EQ(fileText(path(target[i])), committed ? after[i] : before[i]) << target[i];
    }
    // Single-digit suffixes sort in index order, so `expected`, built in index order, matches the
    // sorted listing.
    EXPECT_EQ(names(), expected) << "no temporary is left, and no new member of a failed set";
  }
}

// The saves the set owns go with it: their temporaries are removed and their targets untouched.
TEST_F(OutputSetTest, ADestroyedSetPutsBackWhatTheHostWroteAndRemovesItsOwnSaves) {
  plant(path("map"), "earlier");
  {
    safefile::OutputSet set;
    std::string error;
    ASSERT_TRUE(set.keepAside(path("map"), error)) << error;
    plant(path("map"), "written by the host");
    // "new" is written outside the set, so destroying the set must leave it as it is.
    plant(path("new"), "x");
    // "other" has no earlier file. Putting it back therefore means removing what the host wrote.
    ASSERT_TRUE(set.keepAside(path("other"), error)) << error;
    plant(path("other"), "written by the host");
    ASSERT_TRUE(set.add(pending("moved", "m"), error)) << error;
    // This overload takes the bytes and their count directly, instead of a PendingFile.
    ASSERT_TRUE(set.add(path("whole"), "w", 1, error)) << error;
    ASSERT_TRUE(set.add(pending("created", "c"), error)) << error;
    EXPECT_EQ(names().size(), 9U) << "three temporaries and two markers while the set lives";
  }
  // Destroying the set puts "map" back, removes "other", and never creates the targets of the
  // set's own saves.
  EXPECT_EQ(fileText(path("map")), "earlier");
  EXPECT_FALSE(std::filesystem::exists(path("other")));
  EXPECT_EQ(names(), (std::vector<std::string>{"map", "new"}));
}

TEST_F(OutputSetTest, RefusesMembersThatAreOneFile) {
  plant(path("a"), "a");
  ASSERT_EQ(::symlink(path("a").c_str(), path("link").c_str()), 0);
  safefile::OutputSet set;
  std::string error;
  ASSERT_TRUE(set.add(pending("new", "1"), error)) << error;
  ASSERT_TRUE(set.keepAside(path("a"), error)) << error;
  // "./new" names the same file as "new", which is already a member. The error names the refused
  // path first and the member second.
  auto again = pending("./new", "2");
  EXPECT_FALSE(set.add(std::move(again), error));
  EXPECT_EQ(error, "'" + path("./new") + "' and '" + path("new") + "' are one file");
  // A refused save is not taken from the caller: it is still open after the failed move.
  EXPECT_TRUE(again.isOpen()) << "a save the set refused stays with the caller";
  // The symlink resolves to "a", which is already kept aside, so it is refused as the same file.
  EXPECT_FALSE(set.keepAside(path("link"), error));
  EXPECT_EQ(error, "'" + path("link") + "' and '" + path("a") + "' are one file");
}

TEST_F(OutputSetTest, TheEarlierFileStaysInPlaceWhileItsCopyIsAside) {
  plant(path("t"), "earlier");
  safefile::OutputSet set;
  std::string error;
  ASSERT_TRUE(set.add(pending("t", "new"), error)) << error;
  // "host" does not exist and is never written. After the commit, no file is left under that name.
  ASSERT_TRUE(set.keepAside(path("host"), error)) << error;
  ASSERT_EQ(set.commit(error), Outcome::Committed) << error;
  EXPECT_EQ(fileText(path("t")), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"t"});
  error.clear();
  // A second commit still reports Committed but sets an error. A restore after the commit keeps
  // the new content.
  EXPECT_EQ(set.commit(error), Outcome::Committed);
  EXPECT_EQ(error, "the set of outputs was already committed or put back") << "a set commits once";
  EXPECT_EQ(set.restore(error), Outcome::Committed) << "and is not put back after";
  EXPECT_EQ(fileText(path("t")), "new");
}

TEST_F(OutputSetTest, ASetTakesEachSaveOnceAndOnlyAWrittenOne) {
  plant(path("a"), "earlier a");
  plant(path("b"), "earlier b");
  safefile::OutputSet set;
  std::string error;
  ASSERT_TRUE(set.add(pending("a", "new a"), error)) << error;
  auto b = pending("b", "new b");
  const std::string temporary = b.temporaryPath();
  ASSERT_TRUE(set.add(std::move(b), error)) << error;
  // Once the set has taken the save, the moved-from object is closed. A second add of it fails,
  // and the temporary, now owned by the set, stays in place.
  EXPECT_FALSE(b.isOpen()) << "the set took the save";
  EXPECT_FALSE(set.add(std::move(b), error)) << "a save joins one set once";
  EXPECT_TRUE(std::filesystem::exists(temporary));
  auto c = pending("c", "new c");
  // A discarded save has nothing left to commit, so the set refuses it.
  c.discard();
  EXPECT_FALSE(set.add(std::move(c), error));
  EXPECT_EQ(error, "the save of '" + path("c") + "' cannot join this set");
  EXPECT_EQ(set.commit(error), Outcome::Committed) << error;
  EXPECT_EQ(fileText(path("a")), "new a");
  EXPECT_EQ(fileText(path("b")), "new b");
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

// A member committed on its own would replace its target with no copy kept, and the set would then
// report a put-back that did not happen: the set hands out no save of its own.
template <typename Set, typename = void> struct HandsOutSaves : std::false_type {};
// This trait is true only when `Set` has a `create` callable with a path and an error string. The
// assertion below requires that OutputSet has none.
template <typename Set>
struct HandsOutSaves<Set, std::void_t<decltype(std::declval<Set&>().create(std::declval<const std::string&>(),
                                                                           std::declval<std::string&>()))>>
    : std::true_type {};
static_assert(!HandsOutSaves<safefile::OutputSet>::value, "a set's members are committed by the set only");

// A set that has ended takes no more members: nothing would remove their copies.
TEST_F(OutputSetTest, ASetThatHasEndedRefusesAHostWrittenMember) {
  // The check is run once after a commit and once after a put-back, each time starting from an
  // empty directory.
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "put back");
    for (const std::string& n : names())
      std::filesystem::remove_all(path(n));
    plant(path("t.map"), "earlier");
    {
      safefile::OutputSet set;
      std::string error;
      ASSERT_TRUE(set.add(path("o.txt"), "x", 1, error)) << error;
      // The member "o.txt" makes the set's ending have an effect. After a put-back, "o.txt" never
      // appears.
      EXPECT_EQ(committed ? set.commit(error) : set.restore(error),
                committed ? Outcome::Committed : Outcome::PutBack)
          << error;
      EXPECT_FALSE(set.keepAside(path("t.map"), error));
      EXPECT_EQ(error, "'" + path("t.map") + "' cannot join a set that was committed or put back");
    }
    // In both cases "t.map" is left alone, and no copy of it remains. "o.txt" survives only when
    // the set was committed.
    const std::vector<std::string> left =
        committed ? std::vector<std::string>{"o.txt", "t.map"} : std::vector<std::string>{"t.map"};
    EXPECT_EQ(names(), left) << "no copy stays";
  }
}

// Two runs that keep one host-written target aside at once would leave one's member beside the
// other's, or put one's earlier file back over the other's output: the second is refused until the
// first has ended.
TEST_F(OutputSetTest, ASecondRunCannotKeepAsideATargetAnotherRunsSetHolds) {
  plant(path("o.gcm"), "earlier gcm");
  plant(path("o.log"), "earlier log");
  std::string error;
  const std::string busy = "another run is saving '" + path("o.gcm") + "': try again once it has ended";
  {
    safefile::OutputSet a, b;
    // While `a` holds the target, `b` is refused with the busy message.
    ASSERT_TRUE(a.keepAside(path("o.gcm"), error)) << error;
    plant(path("o.gcm"), "A gcm");
    EXPECT_FALSE(b.keepAside(path("o.gcm"), error));
    EXPECT_EQ(error, busy);
    ASSERT_TRUE(a.add(path("o.log"), "A log", 5, error)) << error;
    ASSERT_EQ(a.commit(error), Outcome::Committed) << error;
    EXPECT_EQ(fileText(path("o.gcm")), "A gcm");
    EXPECT_EQ(fileText(path("o.log")), "A log");
    // After `a` has committed, `b` may keep the target aside. When `b` is destroyed at the end of
    // the block, it puts back "A gcm", the content it found.
    EXPECT_TRUE(b.keepAside(path("o.gcm"), error)) << "once the first has ended: " << error;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"o.gcm", "o.log"}));
  // The first run fails and is put back: the second wrote nothing that this loses.
  {
    safefile::OutputSet a, b;
    // `a` keeps aside "A gcm", writes "A half", and is then put back. `b` joined with nothing and
    // commits with no members.
    ASSERT_TRUE(a.keepAside(path("o.gcm"), error)) << error;
    plant(path("o.gcm"), "A half");
    EXPECT_FALSE(b.keepAside(path("o.gcm"), error));
    EXPECT_EQ(error, busy);
    EXPECT_EQ(a.restore(error), Outcome::PutBack) << error;
    EXPECT_EQ(b.commit(error), Outcome::Committed) << error;
  }
  EXPECT_EQ(fileText(path("o.gcm")), "A gcm");
  EXPECT_EQ(names(), (std::vector<std::string>{"o.gcm", "o.log"}));
}

// An earlier file that could not be put back is named in the message under a name of its own, which
// the next save of the target does not take for a killed run's leftover.
TEST_F(OutputSetTest, AnEarlierFileThatCouldNotBePutBackOutlivesTheNextSave) {
  plant(path("t"), "earlier");
  std::string error;
  {
    safefile::OutputSet set;
    ASSERT_TRUE(set.keepAside(path("t"), error)) << error;
    // The other writer replaced the target, and a folder now stands where it goes back.
    ASSERT_EQ(::unlink(path("t").c_str()), 0);
    // A directory now stands where the earlier file must return, so putting it back cannot
    // succeed.
    ASSERT_EQ(::mkdir(path("t").c_str(), 0700), 0);
    EXPECT_EQ(set.restore(error), Outcome::NotAllPutBack);
    // Once a set has ended, a later restore reports the same outcome again.
    EXPECT_EQ(set.restore(error), Outcome::NotAllPutBack) << "a set ends once";
  }
  const std::vector<std::string> left = names();
  ASSERT_EQ(left.size(), 2U);
  // The directory listing holds "t" and the kept copy. The copy is whichever of the two names is
  // not "t".
  const std::string kept = left[0] == "t" ? left[1] : left[0];
  EXPECT_EQ(kept.rfind("t.sylvane-kept-", 0), 0U) << kept;
  EXPECT_NE(error.find("(the earlier file is kept as '" + path(kept) + "')"), std::string::npos) << error;
  ASSERT_EQ(::rmdir(path("t").c_str()), 0);
  // This save of "t" sweeps the target's leftovers, yet the kept copy survives it with its earlier
  // content.
  ASSERT_TRUE(safefile::writeFile(path("t"), "new", 3, error)) << error;
  EXPECT_EQ(fileText(path("t")), "new");
  EXPECT_EQ(fileText(path(kept)), "earlier");
}

// ---- Temporaries of killed runs -----------------------------------------------------------------

TEST_F(OutputSetTest, ASaveRemovesOnlyTheUnlockedTemporariesOfItsTarget) {
  plant(path("t"), "earlier");
  // Only unlocked files named after exactly "t" with eight letters or digits after the suffix are
  // removed. Here that is abc12345 and ZZ9zz0Aa. Seven or nine characters, an underscore, and
  // other targets such as "u" and "tt" are left alone.
  for (const char* name : {"t.sylvane-part-abc12345", "t.sylvane-part-ZZ9zz0Aa", "t.sylvane-part-abc1234",
                           "t.sylvane-part-abc123456", "t.sylvane-part-abc_2345", "u.sylvane-part-abc12345",
                           "tt.sylvane-part-abc12345"})
    plant(path(name), "left over");
  const int live = safefile::createLocked(path("t.sylvane-part-live0000"), 0600);
  ASSERT_GE(live, 0);
  // A symlink with a matching name is not removed, and it remains after the later sweep as well.
  ASSERT_EQ(::symlink(path("t").c_str(), path("t.sylvane-part-link0000").c_str()), 0);
  std::string error;
  ASSERT_TRUE(safefile::writeFile(path("t"), "new", 3, error)) << error;
  EXPECT_EQ(names(), (std::vector<std::string>{"t", "t.sylvane-part-abc1234", "t.sylvane-part-abc123456",
                                               "t.sylvane-part-abc_2345", "t.sylvane-part-link0000",
                                               "t.sylvane-part-live0000", "tt.sylvane-part-abc12345",
                                               "u.sylvane-part-abc12345"}));
  ::close(live);
  // After its descriptor is closed, "live0000" is no longer locked and is the one file this sweep
  // removes.
  EXPECT_EQ(safefile::internal::removeLeftovers(path("t")), 1) << "unlocked once its run ended";
  EXPECT_EQ(fileText(path("t")), "new");
}

// A live temporary is another run saving the target: the host must not write it meanwhile.
TEST_F(OutputSetTest, ATargetTheHostWritesHasItsLeftoversSweptToo) {
  plant(path("map.sylvane-part-abc12345"), "left over");
  const int live = safefile::createLocked(path("map.sylvane-part-live0000"), 0600);
  ASSERT_GE(live, 0);
  safefile::OutputSet set;
  std::string error;
  // keepAside sweeps the unlocked leftover even though the live temporary makes it refuse the
  // target.
  EXPECT_FALSE(set.keepAside(path("map"), error));
  EXPECT_EQ(error, "another run is saving '" + path("map") + "': try again once it has ended");
  EXPECT_EQ(names(), (std::vector<std::string>{"map.sylvane-part-live0000"}));
  ::close(live);
  // With the lock released, keepAside succeeds, and after the commit only "map" is left.
  ASSERT_TRUE(set.keepAside(path("map"), error)) << error;
  plant(path("map"), "written by the host");
  ASSERT_EQ(set.commit(error), Outcome::Committed) << error;
  EXPECT_EQ(names(), (std::vector<std::string>{"map"}));
}

TEST_F(OutputSetTest, AnOwnWriterTellsLiveFilesFromLeftovers) {
  const int live = safefile::createLocked(path("chunk"), 0600);
  ASSERT_GE(live, 0);
  // A second exclusive creation of the same name fails with EEXIST while the first file exists.
  EXPECT_EQ(safefile::createLocked(path("chunk"), 0600), -1);
  EXPECT_EQ(errno, EEXIST);
  // A file is reported as Live while its creator holds the lock. It becomes Removed once the lock
  // is gone, and Absent after that. A directory is reported as Failed and is left in place.
  EXPECT_EQ(safefile::removeIfLeftover(path("chunk")), safefile::Leftover::Live);
  EXPECT_TRUE(std::filesystem::exists(path("chunk")));
  ::close(live);
  EXPECT_EQ(safefile::removeIfLeftover(path("chunk")), safefile::Leftover::Removed);
  EXPECT_EQ(safefile::removeIfLeftover(path("chunk")), safefile::Leftover::Absent);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  EXPECT_EQ(safefile::removeIfLeftover(path("folder")), safefile::Leftover::Failed);
  EXPECT_TRUE(std::filesystem::is_directory(path("folder")));
}

TEST_F(OutputSetTest, ALiveSaveKeepsItsTemporaryLockedUntilCommitted) {
  safefile::PendingFile save;
  std::string error;
  ASSERT_TRUE(save.create(path("t"), error)) << error;
  // An open save's temporary is locked, so neither a single check nor a sweep of the target
  // removes it.
  EXPECT_EQ(safefile::removeIfLeftover(save.temporaryPath()), safefile::Leftover::Live);
  EXPECT_EQ(safefile::internal::removeLeftovers(path("t")), 0);
  ASSERT_TRUE(save.commit(error)) << error;
  EXPECT_EQ(names(), std::vector<std::string>{"t"});
}

// ---- File identity ------------------------------------------------------------------------------

TEST_F(OutputSetTest, NamesAreComparedAsTheFilesTheyName) {
  plant(path("a"), "a");
  plant(path("b"), "b");
  ASSERT_EQ(::mkdir(path("d").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(path("a").c_str(), path("soft").c_str()), 0);
  ASSERT_EQ(::link(path("a").c_str(), path("hard").c_str()), 0);
  ASSERT_EQ(::symlink(path("new").c_str(), path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("dangling", path("chain").c_str()), 0);
  struct Row {
    std::string x, y;
    bool same;
  };
  // Names of files that exist are compared as the files they reach, through symlinks and hard
  // links alike. Names of files that do not exist, such as "new" or "gone/x", are compared after
  // "." and "..", and repeated slashes are resolved.
  const Row rows[] = {
      {"a", "a", true},
      {"a", "./a", true},
      {"a", "d/../a", true},
      {"a", "soft", true},
      {"a", "hard", true},
      {"a", "b", false},
      {"new", ".//./new", true},
      {"new", "d/../new", true},
      {"new", "d/new", false},
      {"new", "a", false},
      {"d/x", "d/./x", true},
      {"d/x", "./d//x", true},
      {"gone/x", "gone/./x", true},
      {"gone/x", "gone/y", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(safefile::sameFile(path(r.x), path(r.y)), r.same) << r.x << " ~ " << r.y;

  // Each NamedFile pairs a path with a role, and the role is echoed in a collision report.
  const auto named = [&](std::initializer_list<const char*> files) {
    std::vector<safefile::NamedFile> all;
    for (const char* f : files)
      all.push_back({path(f), std::string("role of ") + f});
    return all;
  };
  const auto none = safefile::findCollision(named({"o1", "o2"}), named({"a", "b"}));
  EXPECT_FALSE(none.has_value());
  // Two outputs that are one file are reported with the later one as `output` and the earlier one
  // as `other`, with `otherIsInput` false.
  const auto outputs = safefile::findCollision(named({"o1", "o2", "./o1"}), named({"a"}));
  ASSERT_TRUE(outputs.has_value());
  EXPECT_EQ(outputs->output.path, path("./o1"));
  EXPECT_EQ(outputs->output.role, "role of ./o1");
  EXPECT_EQ(outputs->other.path, path("o1"));
  EXPECT_EQ(outputs->other.role, "role of o1");
  EXPECT_FALSE(outputs->otherIsInput);
  // An output that reaches an input through a symlink is reported with that input as `other` and
  // `otherIsInput` true.
  const auto input = safefile::findCollision(named({"o1", "soft"}), named({"b", "a"}));
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->output.path, path("soft"));
  EXPECT_EQ(input->other.path, path("a"));
  EXPECT_EQ(input->other.role, "role of a");
  EXPECT_TRUE(input->otherIsInput);
}

} // namespace
