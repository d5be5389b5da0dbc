// Labelcube's relative runs, saved under bare names in the working folder: a folder that cannot be
// flushed to the disk refuses the call before the earlier files are replaced; a folder another run
// holds past the wait is named in full. Folder flushes and sleeps are interposed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "tests/formats/support.h"
#include "tests/labelcube/relative_run.h"
#include "tests/support/interposed_calls.h"

namespace {

namespace interposed = testsupport::interposed;
using formatstest::fileText;
using testsupport::anyLineContains;

constexpr const char* kOutputs[] = {"rCBF.stc", "T2s.stc", "dM.stc", "asl_rCBF.map"};

class LabelcubeSaves : public labelcubetest::RelativeRunTest {
protected:
  void SetUp() override {
    processPulsedThenOpenContinuous();
    for (const char* name : kOutputs)
      earlier_[name] = fileText(dir() + "/" + name);
  }

  bool said(const std::string& part) {
    return anyLineContains(control().messageBoxes(), part) || anyLineContains(control().logLines(), part);
  }
  void expectEarlierOutputs() {
    for (const char* name : kOutputs)
      EXPECT_TRUE(fileText(dir() + "/" + name) == earlier_[name]) << name;
  }
  // The working folder as the process names it.
  static std::string workingFolder() {
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) != nullptr ? here : "";
  }

  std::map<std::string, std::string> earlier_;
};

TEST_F(LabelcubeSaves, AFolderThatCannotBeFlushedRefusesTheCall) {
  {
    interposed::Scoped hooks({[](int, bool folder) { return folder ? EIO : 0; }, {}, false});
    EXPECT_FALSE(processed());
  }
  EXPECT_TRUE(said("' aside: the folder '" + workingFolder() +
                   "' could not be flushed to the disk: Input/output "
                   "error. Nothing of this call is saved: the files are as they were before it."));
  expectEarlierOutputs();
}

// The outputs have bare names: the folder another run holds is named as a user finds it.
TEST_F(LabelcubeSaves, AFolderHeldPastTheWaitIsNamedInFull) {
  const int held = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  {
    interposed::Scoped hooks({{}, {}, true});
    EXPECT_FALSE(processed());
  }
  ::close(held);
  EXPECT_TRUE(
      said("another run is saving into '" + workingFolder() + "' and did not finish within 30 seconds"));
  expectEarlierOutputs();
}

} // namespace
