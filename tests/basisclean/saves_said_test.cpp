// Basisclean's cleaned copy and trial list through a folder that cannot be flushed to the disk:
// before the outputs replace the earlier ones, the run is refused with the earlier files whole;
// after, the run completes and its log says what the disk may not hold. Folder flushes are
// interposed.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/basisclean/protocol_run.h"
#include "tests/formats/support.h"
#include "tests/support/interposed_calls.h"

namespace {

using formatstest::fileText;
using testsupport::anyLineContains;
namespace interposed = testsupport::interposed;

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

} // namespace
