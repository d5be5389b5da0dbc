// Leadlag's result files through their saves: nobody else reads a private result while it is saved,
// a user's backups beside the results are never removed, every flush or removal that fails is said,
// and a result name with no room for the save's own files is refused every time. The flushes,
// removals and sleeps of the plug-in and the host are interposed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/vtc.h"
#include "granger/demo/synthetic.h"
#include "tests/support/another_user.h"
#include "tests/support/bounded_call.h"
#include "tests/support/files_run_out.h"
#include "tests/support/interposed_calls.h"
#include "tests/support/plugin_fixture.h"

namespace {

using hostsim::Answer;
using hostsim::AnswerKind;
using testsupport::anotherUserReads;
using testsupport::Strings;
namespace interposed = testsupport::interposed;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The plug-in with the engine's clock fixed, so that a run's maps are the same every time.
class LeadlagSaves : public testsupport::PluginTest {
protected:
  LeadlagSaves() : PluginTest("LeadlagSeeded") {}

  // The scene of one seed region in a VTC of the folder, the plug-in initialised.
  void SetUp() override {
    load();
    std::ofstream(dir() + "/Leadlag.ini") << "NumSurrogateSimulations= 20\n";
    const granger_demo::SceneSpec spec;
    vtc_ = dir() + "/scene.vtc";
    std::string error;
    ASSERT_TRUE(formats::writeVtc(vtc_, granger_demo::makeSceneVtc(spec), error)) << error;
    apply({"vmr", "synthetic", "anatomy.vmr", "64", "64", "64"});
    apply({"vtc", "link", vtc_});
    Strings region = {"vois", "region", "Seed"};
    for (const int32_t c : granger_demo::blockCoordinates(spec, spec.seedRegion))
      region.push_back(std::to_string(c));
    apply(region);
    ASSERT_TRUE(init());
  }

  // VOI "Seed", one condition over volumes 1 to last, saved as "<base>_Seed".
  bool run(int last, const std::string& base = "out") {
    for (const Answer& a :
         {Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(1), Answer::ofText("A"),
          Answer::ofOpenFile(vtc_), Answer::ofInteger(1), Answer::ofInteger(last),
          Answer::cancelOf(AnswerKind::OpenFile), Answer::ofText(""), Answer::ofSaveFile(dir() + "/" + base)})
      control().queueAnswer(a);
    const bool result = session().object().execute();
    control().endCall("execute");
    return result;
  }
  std::string result(const char* extension) const { return dir() + "/out_Seed" + extension; }
  // No file at the result names or beside them, as before the first run.
  void removeResults() const {
    for (const std::string& name : testsupport::folderNames(dir()))
      if (name.rfind("out_Seed", 0) == 0)
        ::unlink((dir() + "/" + name).c_str());
  }

  std::string vtc_;
};

// How the results stand as a run begins that re-saves them with a umask letting others read new
// files, and what their user does while the run writes them.
struct PrivacyCase {
  const char* what;
  int before;     // the earlier results' bits, or -1 where there are none
  bool meanwhile; // the user makes them private, or creates them private, as their new bytes are flushed
};
const PrivacyCase kPrivacyCases[] = {
    {"private before the run", 0600, false},
    {"made private while the run writes them", 0644, true},
    {"created private while the run writes them", -1, true},
};

// At every flush of the run (each save's bytes, the copy of the earlier maps, the set's commit), no
// temporary file of the saves is readable by another user, nor a kept copy of a private earlier
// file; the new results are as private as the user made them, however late: their access is read
// as they take their names.
TEST_F(LeadlagSaves, APrivateResultStaysPrivateWhileItIsSaved) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "another user is needed: run as the superuser";
  ASSERT_EQ(::chmod(dir().c_str(), 0777), 0);
  ASSERT_TRUE(anotherUserReads(vtc_)) << "another user cannot reach the test folder";
  const char* const extensions[] = {".gcm", ".log"};
  for (const PrivacyCase& c : kPrivacyCases) {
    SCOPED_TRACE(c.what);
    removeResults();
    if (c.before >= 0) {
      ASSERT_TRUE(run(60));
      for (const char* extension : extensions)
        ASSERT_EQ(::chmod(result(extension).c_str(), static_cast<mode_t>(c.before)), 0);
    }
    // A copy of earlier maps that others could read may be read by others too.
    const bool keptPrivate = c.before < 0 || (c.before & 044) == 0;
    const mode_t mask = ::umask(022);
    Strings seen;
    int flushes = 0;
    bool madePrivate[2] = {false, false};
    // The user's step, once for each result, at the first flush of a temporary holding its new bytes
    // (the copy of the earlier maps, flushed before the host writes the new ones, holds the old).
    const auto userStep = [&](const std::string& flushed) {
      for (int i = 0; i < 2; ++i) {
        const std::string target = result(extensions[i]);
        if (madePrivate[i] || flushed.rfind(target + ".sylvane-part-", 0) != 0 ||
            fileText(flushed) == fileText(target))
          continue;
        madePrivate[i] = true;
        if (c.before >= 0) {
          (void)::chmod(target.c_str(), 0600);
        } else if (const int made = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600); made >= 0) {
          (void)::write(made, "the user's own\n", 15);
          ::close(made);
        }
      }
    };
    const auto atFlush = [&](int fd, bool folder) {
      ++flushes;
      if (c.meanwhile && !folder)
        userStep(interposed::pathOf(fd));
      for (const std::string& name : testsupport::folderNames(dir()))
        if ((name.find(".sylvane-part-") != std::string::npos ||
             (keptPrivate && name.find(".sylvane-kept-") != std::string::npos)) &&
            anotherUserReads(dir() + "/" + name))
          seen.push_back(name);
      return 0;
    };
    bool ok = false;
    {
      interposed::Scoped hooks({atFlush, {}, false});
      ok = run(100);
    }
    ::umask(mask);
    ASSERT_TRUE(ok);
    EXPECT_GT(flushes, 2);
    EXPECT_TRUE(seen.empty()) << seen.front() << " was readable by another user";
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(extensions[i]);
      EXPECT_EQ(madePrivate[i], c.meanwhile);
      struct stat st {};
      ASSERT_EQ(::stat(result(extensions[i]).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600U);
      EXPECT_FALSE(anotherUserReads(result(extensions[i])));
    }
  }
}

// Whether `flushed` is a temporary of `target` that holds other bytes than `target` does: a save's new
// bytes, not the copy of the earlier file.
bool savesNewBytes(const std::string& flushed, const std::string& target) {
  return flushed.rfind(target + ".sylvane-part-", 0) == 0 && fileText(flushed) != fileText(target);
}

// A run killed while the copy of the earlier maps is kept aside, after their user made the maps
// private as the host saved the new ones: the copy, though the earlier maps were readable by all,
// is readable by whoever ran alone. Killed before the host replaced the maps, the next run removes
// the copy (the maps are still the file the killed run recorded); killed after, at the log's save,
// the copy stays through the next runs, private, for whoever ran to take back.
TEST_F(LeadlagSaves, ACopyOfMapsMadePrivateIsReadByNobodyElseAfterAKill) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "another user is needed: run as the superuser";
  ASSERT_EQ(::chmod(dir().c_str(), 0777), 0);
  ASSERT_TRUE(anotherUserReads(vtc_)) << "another user cannot reach the test folder";
  constexpr int kKilled = 77;
  struct Case {
    const char* what;
    const char* killedAt; // the result whose save's new bytes are flushed as the run is killed
    bool replaced;        // the host had replaced the maps by then
  };
  const Case cases[] = {{"killed as the host saves the maps", ".gcm", false},
                        {"killed as the log is saved", ".log", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeResults();
    ASSERT_TRUE(run(60));
    for (const char* extension : {".gcm", ".log"})
      ASSERT_EQ(::chmod(result(extension).c_str(), 0644), 0);
    const std::string earlier = fileText(result(".gcm"));
    const mode_t mask = ::umask(022);
    const int status = testsupport::statusWithinBounds([&] {
      interposed::Scoped hooks({[&](int fd, bool folder) {
                                  const std::string flushed = folder ? "" : interposed::pathOf(fd);
                                  if (savesNewBytes(flushed, result(".gcm")))
                                    (void)::chmod(result(".gcm").c_str(), 0600);
                                  if (savesNewBytes(flushed, result(c.killedAt)))
                                    std::_Exit(kKilled);
                                  return 0;
                                },
                                {},
                                false});
      run(100);
    });
    ::umask(mask);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled) << "the run was not killed";
    Strings kept;
    for (const std::string& name : testsupport::folderNames(dir()))
      if (name.rfind("out_Seed.gcm.sylvane-kept-", 0) == 0)
        kept.push_back(name);
    ASSERT_EQ(kept.size(), 1U);
    const std::string copy = dir() + "/" + kept[0];
    EXPECT_TRUE(fileText(copy) == earlier) << "the copy is not the earlier maps";
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_FALSE(anotherUserReads(copy));
    EXPECT_EQ(fileText(result(".gcm")) == earlier, !c.replaced) << "the maps are not as the kill left them";
    EXPECT_TRUE(run(100));
    EXPECT_TRUE(run(80));
    Strings left;
    for (const std::string& name : testsupport::folderNames(dir()))
      if (name.find(".sylvane-") != std::string::npos)
        left.push_back(name);
    EXPECT_EQ(left, c.replaced ? kept : Strings{});
    if (c.replaced) {
      EXPECT_TRUE(fileText(copy) == earlier);
      EXPECT_FALSE(anotherUserReads(copy));
    }
  }
  expectBalancedAndClean();
}

// The maps made private as the host saves the new ones, then the log cannot be saved (a folder
// stands at its name): the earlier maps are put back with the user's bits, fewer than they had,
// and the run's message says so with both modes.
TEST_F(LeadlagSaves, MapsPutBackLessOpenThanTheyWereAreSaid) {
  ASSERT_TRUE(run(60));
  ASSERT_EQ(::chmod(result(".gcm").c_str(), 0644), 0);
  const std::string earlier = fileText(result(".gcm"));
  ASSERT_EQ(::unlink(result(".log").c_str()), 0);
  ASSERT_EQ(::mkdir(result(".log").c_str(), 0700), 0);
  const std::size_t lines = control().logLines().size();
  {
    interposed::Scoped hooks({[&](int fd, bool folder) {
                                if (!folder && savesNewBytes(interposed::pathOf(fd), result(".gcm")))
                                  (void)::chmod(result(".gcm").c_str(), 0600);
                                return 0;
                              },
                              {},
                              false});
    EXPECT_FALSE(run(100));
  }
  EXPECT_TRUE(fileText(result(".gcm")) == earlier) << "the earlier maps are not back";
  struct stat st {};
  ASSERT_EQ(::stat(result(".gcm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  const Strings all = control().logLines();
  const Strings log(all.begin() + static_cast<std::ptrdiff_t>(lines), all.end());
  EXPECT_TRUE(testsupport::anyLineContains(
      log, "the files at the result names are as they were before the run. '" + result(".gcm") +
               "' was put back with mode 0600, as the file it replaced "
               "had; it had 0644."))
      << testsupport::joinedLines(log);
  expectBalancedAndClean();
}

// How a user keeps a result of an earlier run beside it.
enum class KeptBy { Copy, HardLink };
struct Backup {
  const char* extension; // of the result kept
  const char* suffix;    // its name adds to the result's
  KeptBy by;
};
// The backups of the first run's results that two later runs, changing the results, find beside them.
struct BackupCase {
  const char* what;
  std::vector<Backup> backups;
};
const BackupCase kBackupCases[] = {
    {"the maps copied, the log linked",
     {{".gcm", ".earlier-backup", KeptBy::Copy}, {".log", ".earlier-linked", KeptBy::HardLink}}},
    {"the maps linked, the log copied",
     {{".gcm", ".earlier-linked", KeptBy::HardLink}, {".log", ".earlier-backup", KeptBy::Copy}}},
    // What an earlier version kept aside (a copy of the host-written maps, a link to its own log) and
    // left where its run was killed before the results were replaced.
    {"an earlier version's kept copies",
     {{".gcm", ".earlier-Ab12Cd", KeptBy::Copy}, {".log", ".earlier-Ef34Gh", KeptBy::HardLink}}},
};

// A backup that holds the result's bytes, or is the result itself, is the only copy of that version
// once the result is replaced: the saves leave it, whatever it is named.
TEST_F(LeadlagSaves, AUsersBackupsOfTheResultsAreNeverRemoved) {
  ASSERT_TRUE(run(80));
  const std::string newMaps = fileText(result(".gcm"));
  const std::string newLog = fileText(result(".log"));
  for (const BackupCase& c : kBackupCases) {
    SCOPED_TRACE(c.what);
    removeResults();
    ASSERT_TRUE(run(60));
    ASSERT_TRUE(fileText(result(".gcm")) != newMaps && fileText(result(".log")) != newLog)
        << "the later runs would not change the results";
    Strings names = {"Leadlag.ini", "out_Seed.gcm", "out_Seed.log", "scene.vtc"};
    std::vector<std::pair<std::string, std::string>> kept; // each backup and the bytes it holds
    for (const Backup& b : c.backups) {
      const std::string path = result(b.extension) + b.suffix;
      if (b.by == KeptBy::Copy)
        ASSERT_TRUE(std::filesystem::copy_file(result(b.extension), path));
      else
        ASSERT_EQ(::link(result(b.extension).c_str(), path.c_str()), 0);
      kept.emplace_back(path, fileText(path));
      names.push_back(std::filesystem::path(path).filename().string());
    }
    EXPECT_TRUE(run(100));
    EXPECT_TRUE(run(80));
    EXPECT_TRUE(fileText(result(".gcm")) == newMaps) << "the maps are not the last run's";
    EXPECT_TRUE(fileText(result(".log")) == newLog) << "the log is not the last run's";
    std::sort(names.begin(), names.end());
    EXPECT_EQ(testsupport::folderNames(dir()), names);
    for (const auto& [path, bytes] : kept)
      EXPECT_TRUE(fileText(path) == bytes) << path << " does not hold the first run's result";
  }
  expectBalancedAndClean();
}

// Every folder flush fails: the copy of the earlier maps cannot be made durable, so the host never
// writes them, and the earlier results stay whole. Failing only once the new results are in place,
// the run ends as it did, and its log says what the disk may not hold. A kept copy that cannot be
// removed is named.
TEST_F(LeadlagSaves, FlushesAndRemovalsThatFailAreSaid) {
  ASSERT_TRUE(run(60));
  const std::string gcm = fileText(result(".gcm"));
  const std::string log = fileText(result(".log"));
  {
    interposed::Scoped hooks({[](int, bool folder) { return folder ? EIO : 0; }, {}, false});
    EXPECT_FALSE(run(100));
  }
  EXPECT_TRUE(testsupport::anyLineContains(
      control().logLines(), "cannot keep '" + result(".gcm") + "' aside: the folder '" + dir() +
                                "' could not be flushed to the disk: Input/output error"));
  EXPECT_EQ(fileText(result(".gcm")), gcm);
  EXPECT_EQ(fileText(result(".log")), log);
  EXPECT_EQ(testsupport::folderNames(dir()),
            (Strings{"Leadlag.ini", "out_Seed.gcm", "out_Seed.log", "scene.vtc"}));

  {
    interposed::Scoped hooks(
        {[&](int, bool folder) { return folder && fileText(result(".log")) != log ? EIO : 0; }, {}, false});
    EXPECT_TRUE(run(100));
  }
  EXPECT_NE(fileText(result(".log")), log);
  EXPECT_TRUE(testsupport::anyLineContains(control().logLines(),
                                           "The outputs are in place, but the folder '" + dir() +
                                               "' could not be flushed to the disk (Input/output error)"));

  {
    interposed::Scoped hooks(
        {{},
         [](const std::string& p) { return p.find(".sylvane-kept-") != std::string::npos ? EPERM : 0; },
         false});
    EXPECT_TRUE(run(60));
  }
  EXPECT_TRUE(testsupport::anyLineContains(control().logLines(), "The earlier file of '" + result(".log") +
                                                                     "' is still kept as '"));
  EXPECT_TRUE(testsupport::anyLineContains(control().logLines(), "The earlier file of '" + result(".gcm") +
                                                                     "' is still kept as '"));
  expectBalancedAndClean();
}

// The process runs out of open files as the set flushes the maps the host saved, just before it
// opens the results' folder: the folder can be neither locked nor flushed, so the run is refused
// before the log is replaced, says why and where, and the earlier results are back (the maps
// private, as their access could not be given back without a file to open: that is said too).
TEST_F(LeadlagSaves, AFolderThatCannotBeOpenedKeepsTheEarlierResults) {
  ASSERT_TRUE(run(60));
  ASSERT_EQ(::chmod(result(".gcm").c_str(), 0644), 0);
  const std::string gcm = fileText(result(".gcm"));
  const std::string log = fileText(result(".log"));
  bool ran = false;
  {
    testsupport::FilesRunOut files;
    interposed::Scoped hooks({[&](int fd, bool folder) {
                                return interposed::pathOf(fd) == result(".gcm") ? files.atFlush(fd, folder)
                                                                                : 0;
                              },
                              {},
                              false});
    ran = run(100);
    EXPECT_TRUE(files.ran()) << "the maps were never flushed";
  }
  EXPECT_FALSE(ran);
  const Strings logged = control().logLines();
  EXPECT_TRUE(
      testsupport::anyLineContains(logged, "Could not put the result files of VOI 'Seed' in place: cannot "
                                           "open the folder '" +
                                               dir() + "': Too many open files"))
      << testsupport::joinedLines(logged);
  EXPECT_TRUE(testsupport::anyLineContains(logged, "'" + result(".gcm") +
                                                       "' was put back with mode 0600; it had 0644."))
      << testsupport::joinedLines(logged);
  EXPECT_TRUE(fileText(result(".gcm")) == gcm) << "the earlier maps are not back";
  EXPECT_TRUE(fileText(result(".log")) == log) << "the earlier log was replaced";
  EXPECT_EQ(testsupport::folderNames(dir()),
            (Strings{"Leadlag.ini", "out_Seed.gcm", "out_Seed.log", "scene.vtc"}));
  EXPECT_TRUE(run(100)) << "the next run, with files to spare";
  expectBalancedAndClean();
}

// A result name that leaves no room for the temporary files beside it: the first run, with no
// earlier maps, is refused as the second is, before the host writes anything.
TEST_F(LeadlagSaves, AResultNameWithNoRoomForTheSavesFilesIsRefusedEveryTime) {
  const long most = ::pathconf(dir().c_str(), _PC_NAME_MAX);
  ASSERT_GT(most, 40);
  // "<base>_Seed.gcm" one byte longer than the room the temporaries' suffix leaves.
  const std::size_t room = static_cast<std::size_t>(most) - 22;
  const std::string base(room + 1 - std::string("_Seed.gcm").size(), 'b');
  const std::string gcm = dir() + "/" + base + "_Seed.gcm";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_FALSE(run(60, base));
    EXPECT_TRUE(testsupport::anyLineContains(control().logLines(),
                                             "the file name of '" + gcm + "' is " + std::to_string(room + 1) +
                                                 " bytes long: a file saved there may have a name of at "
                                                 "most " +
                                                 std::to_string(room) + " bytes"));
    EXPECT_EQ(testsupport::folderNames(dir()), (Strings{"Leadlag.ini", "scene.vtc"}));
  }
}

} // namespace
