// Basisclean's cleaned copy and trial list through a folder that cannot be flushed to the disk:
// before the outputs replace the earlier ones, the run is refused with the earlier files whole;
// after, the run completes and its log says what the disk may not hold. Outputs made private while
// the run writes them stay private, and a user's backups of earlier outputs outlive later runs.
// Flushes are interposed.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/basisclean/protocol_run.h"
#include "tests/formats/support.h"
#include "tests/support/interposed_calls.h"
#include "tests/support/made_private.h"
#include "tests/support/user_backups.h"

namespace {

using formatstest::fileText;
using testsupport::anyLineContains;
namespace interposed = testsupport::interposed;

const std::vector<std::string> kOutputs = {"rec_OBS.ctc", "rec_OBS_Artifact.trl"};

class BasiscleanSaves : public basiscleantest::ProtocolRunTest {
protected:
  void SetUp() override { setUpRecording(); }

  // Whether the calls since the log had `from` lines said part, in a box or the log.
  bool saidSince(std::size_t from, const std::string& part) {
    const testsupport::Strings log = control().logLines();
    return anyLineContains(control().messageBoxes(), part) ||
           anyLineContains(testsupport::Strings(log.begin() + static_cast<std::ptrdiff_t>(from), log.end()),
                           part);
  }
};

TEST_F(BasiscleanSaves, AFolderThatCannotBeFlushedIsSaid) {
  ASSERT_TRUE(run("all.prt"));
  const std::string copy = fileText(dir() + "/rec_OBS.ctc");
  const std::string trials = fileText(dir() + "/rec_OBS_Artifact.trl");
  std::size_t from = control().logLines().size();
  {
    interposed::Scoped hooks({[](int, bool folder) { return folder ? EIO : 0; }, {}, false});
    run("fewer.prt");
  }
  EXPECT_TRUE(saidSince(
      from,
      "Could not write the output files (cannot flush the folder '" + dir() +
          "' to the disk: Input/output error); 'rec_OBS.ctc' and 'rec_OBS_Artifact.trl' are left as they "
          "were before this run."));
  EXPECT_FALSE(saidSince(from, "Artifact template removal completed!"));
  EXPECT_TRUE(fileText(dir() + "/rec_OBS.ctc") == copy);
  EXPECT_TRUE(fileText(dir() + "/rec_OBS_Artifact.trl") == trials);
  EXPECT_EQ(testsupport::folderNames(dir()),
            (testsupport::Strings{"all.prt", "fewer.prt", "rec.ctc", "rec_OBS.ctc", "rec_OBS_Artifact.trl"}));

  {
    interposed::Scoped hooks({[&](int, bool folder) {
                                return folder && fileText(dir() + "/rec_OBS_Artifact.trl") != trials ? EIO
                                                                                                     : 0;
                              },
                              {},
                              false});
    EXPECT_TRUE(run("fewer.prt"));
  }
  EXPECT_TRUE(fileText(dir() + "/rec_OBS_Artifact.trl") != trials);
  EXPECT_TRUE(saidSince(
      from, "// Tracelane> The outputs are in place, but the folder '" + dir() +
                "' could not be flushed to the disk (Input/output error): a system crash may still undo "
                "their saving."));
  EXPECT_TRUE(saidSince(from, "Artifact template removal completed!"));
}

// Each output made private by its user at the first flush of its save's bytes (the earlier file,
// or a new one created private) is saved as private, under a umask that lets others read new files.
TEST_F(BasiscleanSaves, OutputsMadePrivateWhileTheRunWritesThemStayPrivate) {
  testsupport::expectOutputsMadePrivateStayPrivate(dir(), kOutputs, [&] { return run("fewer.prt"); });
}

// A user's copy and hard link of the earlier cleaned copy and trial list outlive two runs that
// replace them.
TEST_F(BasiscleanSaves, TheUsersBackupsOfEarlierOutputsAreKept) {
  ASSERT_TRUE(run("all.prt"));
  saveProtocol(std::vector<int>(case_.triggers.begin(), case_.triggers.end() - 2), "fewest.prt");
  testsupport::expectUserBackupsOutliveLaterRuns(
      dir(), kOutputs, {[&] { return run("fewer.prt"); }, [&] { return run("fewest.prt"); }});
}

} // namespace
