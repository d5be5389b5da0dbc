// The run in this process, on the simulated host, with failures the host's files can give: a close
// of the copy that fails, and one epoch read and one epoch write that fail mid-removal. The run tells
// them in a box and the log, does not report completion and leaves an earlier run's outputs as they
// were.
#include <gtest/gtest.h>

#include <memory>

#include "plugins/basisclean/run.h"
#include "tests/basisclean/support.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/plugin_fixture.h"

namespace {

using basiscleantest::RemovalCase;
using hostsim::Answer;

constexpr const char* kCompleted = "// Tracelane> Artifact template removal completed!";

// A host in this process with the case's recording as rec.ctc, its triggers as the protocol's one
// condition, and the prompts' answers queued.
class BasiscleanRun : public ::testing::Test {
protected:
  void SetUp() override {
    host_ = std::make_unique<hostsim::HostModule>(hostsim::builtHostPath("SylvaneZL.exe"));
    ASSERT_TRUE(host_->loaded()) << host_->error();
    std::filesystem::copy_file(c_.input(), "rec.ctc");
    std::ofstream("rec_OBS.ctc") << "an earlier run's copy";
    std::ofstream("rec_OBS_Artifact.trl") << "1000 Artifact\n";
    for (const testsupport::Strings& d :
         {testsupport::Strings{"vmr", "synthetic", "anatomy.vmr", "8", "8", "8"},
          testsupport::Strings{"protocol", "new", "volumes"},
          testsupport::Strings{"protocol", "condition", "Artifact"}})
      apply(d);
    for (int t : c_.triggers)
      apply({"protocol", "interval", "Artifact", std::to_string(t), std::to_string(t)});
    apply({"protocol", "save", "a.prt"});
    for (const Answer& a : {Answer::ofOpenFile("rec.ctc"), Answer::ofOpenFile("a.prt"), Answer::ofInteger(1),
                            Answer::ofInteger(c_.preMs), Answer::ofInteger(c_.postMs),
                            Answer::ofInteger(c_.k), Answer::ofInteger(c_.p)})
      control().queueAnswer(a);
    before_ = testsupport::snapshotFolder(dir_.path());
  }

  void TearDown() override { basisclean::runSeams() = {&ctc::closeCtcFile, nullptr, nullptr}; }

  void apply(const testsupport::Strings& words) {
    std::string error;
    ASSERT_TRUE(control().applySceneDirective(words, error)) << error;
  }

  bool run() {
    const bool result = basisclean::runArtifactRemoval();
    control().endCall("execute");
    return result;
  }

  hostsim::HostControl& control() { return host_->control(); }

  // The run refused with why, in a box and the log, and left the folder as it found it.
  void expectRefusedWith(const std::string& why) {
    EXPECT_EQ(control().messageBoxes(), testsupport::Strings{why});
    const testsupport::Strings log = control().logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "// Tracelane> " + why + " Exiting plugin.");
    EXPECT_FALSE(testsupport::contains(log, kCompleted));
    EXPECT_TRUE(testsupport::hostContractKept(control()));
    EXPECT_TRUE(testsupport::onlyAdded(before_, dir_.path(), {}));
  }

  hostsim::ScopedTempWorkDir dir_;
  std::unique_ptr<hostsim::HostModule> host_;
  testsupport::FolderSnapshot before_;
  const RemovalCase c_ = basiscleantest::removalCases().front();
};

int gCloses = 0;

// Closes the copy as the library does, then reports the failure a full disk would give.
int closeThatFails(ctc::CtcFile& file) {
  ++gCloses;
  ctc::closeCtcFile(file);
  return 0;
}

TEST_F(BasiscleanRun, FailingCloseIsLoggedAndNotReportedAsCompleted) {
  basisclean::runSeams().closeCopy = &closeThatFails;
  EXPECT_FALSE(run());
  EXPECT_EQ(gCloses, 1);
  expectRefusedWith("Could not write the cleaned samples to the output file.");
}

// Closes the copy, then takes the trial list's temporary file away, as another process could: the
// trial list then cannot replace its target after the copy has replaced its own.
int closeAndLoseTheTrialList(ctc::CtcFile& file) {
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename().string().rfind("rec_OBS_Artifact.trl.sylvane-part-", 0) == 0)
      std::filesystem::remove(entry.path());
  return ctc::closeCtcFile(file);
}

// The copy and the trial list are one set: the copy already in place is put back.
TEST_F(BasiscleanRun, TrialListThatCannotReplaceItsTargetLeavesTheEarlierPair) {
  basisclean::runSeams().closeCopy = &closeAndLoseTheTrialList;
  EXPECT_FALSE(run());
  expectRefusedWith(
      "Could not write the output files (cannot replace 'rec_OBS_Artifact.trl': No such file or "
      "directory); 'rec_OBS.ctc' and 'rec_OBS_Artifact.trl' are left as they were before this run.");
}

// One run of one channel that fails as the library's transfers fail (a read delivers zeros); every
// other run goes to the library.
struct FailingRun {
  uint32_t channel;
  int trial;
  int calls = 0;
};
FailingRun gRead{1, 20};
FailingRun gWrite{2, 5};
int gPre = 0;
const std::vector<int>* gTriggers = nullptr;

bool hits(FailingRun& f, uint32_t channel, uint32_t s0) {
  if (channel != f.channel || static_cast<int>(s0) != (*gTriggers)[static_cast<std::size_t>(f.trial)] - gPre)
    return false;
  ++f.calls;
  return true;
}

uint32_t readThatFailsOnce(float* dst, ctc::CtcFile& file, uint32_t channel, uint32_t s0, uint32_t n) {
  if (hits(gRead, channel, s0)) {
    std::fill(dst, dst + n, 0.0f);
    return 0;
  }
  return ctc::readChannelSamples(dst, file, channel, s0, n);
}

uint32_t writeThatFailsOnce(const float* src, ctc::CtcFile& file, uint32_t channel, uint32_t s0, uint32_t n) {
  return hits(gWrite, channel, s0) ? 0 : ctc::writeChannelSamples(src, file, channel, s0, n);
}

// The removal leaves such epochs as they were (removal_test); the run does not hand over a copy
// that is not cleaned throughout.
TEST_F(BasiscleanRun, FailingEpochReadAndWriteAreReportedAndLeaveNoCopy) {
  gPre = c_.preSamples;
  gTriggers = &c_.triggers;
  basisclean::runSeams().readRun = &readThatFailsOnce;
  basisclean::runSeams().writeRun = &writeThatFailsOnce;
  EXPECT_FALSE(run());
  EXPECT_EQ(gRead.calls, 1);
  EXPECT_EQ(gWrite.calls, 1);
  expectRefusedWith("1 epoch reads and 1 epoch writes failed; the output file was not written.");
}

} // namespace
