// Leadlag's result files through their saves: nobody else reads a private result while it is saved,
// every flush or removal that fails is said, and a result name with no room for the save's own
// files is refused every time. The flushes, removals and sleeps of the plug-in and the host are
// interposed.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/vtc.h"
#include "granger/demo/synthetic.h"
#include "tests/support/another_user.h"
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

  std::string vtc_;
};

// Private results re-saved with a umask that lets others read new files: at every flush of the run
// (each save's bytes, the copy of the earlier maps, the set's commit), no file the saves made is
// readable by another user, and the new results are as private as the earlier ones.
TEST_F(LeadlagSaves, APrivateResultStaysPrivateWhileItIsSaved) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "another user is needed: run as the superuser";
  ASSERT_TRUE(run(60));
  ASSERT_EQ(::chmod(dir().c_str(), 0777), 0);
  ASSERT_TRUE(anotherUserReads(vtc_)) << "another user cannot reach the test folder";
  for (const char* extension : {".gcm", ".log"})
    ASSERT_EQ(::chmod(result(extension).c_str(), 0600), 0);
  const mode_t mask = ::umask(022);
  Strings seen;
  int flushes = 0;
  bool ok = false;
  {
    interposed::Scoped hooks({[&](int, bool) {
                                ++flushes;
                                for (const std::string& name : testsupport::folderNames(dir()))
                                  if ((name.find(".sylvane-part-") != std::string::npos ||
                                       name.find(".sylvane-kept-") != std::string::npos) &&
                                      anotherUserReads(dir() + "/" + name))
                                    seen.push_back(name);
                                return 0;
                              },
                              {},
                              false});
    ok = run(100);
  }
  ::umask(mask);
  ASSERT_TRUE(ok);
  EXPECT_GT(flushes, 2);
  EXPECT_TRUE(seen.empty()) << seen.front() << " was readable by another user";
  for (const char* extension : {".gcm", ".log"}) {
    struct stat st {};
    ASSERT_EQ(::stat(result(extension).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U) << extension;
  }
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
