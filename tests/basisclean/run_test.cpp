// The run in this process, on the simulated host, with failures the host's files can give: a close
// of the copy that fails, and one epoch read and one epoch write that fail mid-removal. The run tells
// them in a box and the log, does not report completion and leaves an earlier run's outputs as they
// were. A copy that cannot be opened again ends as a recording that cannot be read does. And a
// recording that grows while the run copies it.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plugins/basisclean/run.h"
#include "tests/basisclean/support.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/plugin_fixture.h"

// The recording's name while a case grows it: the first read of that file first appends 3 MB to it,
// as a writer still recording would once the run has opened it.
static std::string gGrowing;

// The suite's fread stands in for the C library's in the run, which is linked into the suite.
extern "C" size_t fread(void* data, size_t size, size_t count, FILE* stream) {
  using Read = size_t (*)(void*, size_t, size_t, FILE*);
  static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "fread"));
  struct stat reading {};
  struct stat growing {};
  if (!gGrowing.empty() && fstat(fileno(stream), &reading) == 0 && stat(gGrowing.c_str(), &growing) == 0 &&
      reading.st_dev == growing.st_dev && reading.st_ino == growing.st_ino) {
    std::ofstream(gGrowing, std::ios::app | std::ios::binary) << std::string(3 << 20, '\x7f');
    gGrowing.clear();
  }
  return real(data, size, count, stream);
}

// While set, an open of an existing file whose path holds it fails with an I/O error.
static std::string gUnopenable;
static int gFailedOpens = 0;

// The suite's open stands in for the C library's in the run, as its fread does.
extern "C" int open(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (!gUnopenable.empty() && (flags & O_CREAT) == 0 &&
      std::string(path).find(gUnopenable) != std::string::npos) {
    ++gFailedOpens;
    errno = EIO;
    return -1;
  }
  return real(path, flags, mode);
}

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
    queueAnswers();
    before_ = testsupport::snapshotFolder(dir_.path());
  }

  void queueAnswers() {
    for (const Answer& a : {Answer::ofOpenFile("rec.ctc"), Answer::ofOpenFile("a.prt"), Answer::ofInteger(1),
                            Answer::ofInteger(c_.preMs), Answer::ofInteger(c_.postMs),
                            Answer::ofInteger(c_.k), Answer::ofInteger(c_.p)})
      control().queueAnswer(a);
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

// The run copies the recording, then opens its copy as a CTC file: an I/O error there ends the run
// as a recording that cannot be read does, with the log line, no box, true, and nothing left. It
// asks nothing after the recording, so the other six answers stay unused.
TEST_F(BasiscleanRun, CopyThatCannotBeOpenedAgainEndsAsAnUnreadableRecording) {
  gUnopenable = "rec_OBS.ctc.sylvane-part-";
  const bool result = run();
  gUnopenable.clear();
  EXPECT_TRUE(result);
  EXPECT_EQ(gFailedOpens, 1);
  EXPECT_TRUE(control().messageBoxes().empty());
  const testsupport::Strings log = control().logLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "// Tracelane> Error reading CTC file. Exiting plugin.");
  EXPECT_FALSE(testsupport::contains(log, kCompleted));
  EXPECT_EQ(control().violations(), testsupport::Strings{"answers left unused: 6 (next: open)"});
  EXPECT_EQ(control().busyCursorShows(), control().busyCursorStops());
  EXPECT_FALSE(control().busyCursorShown());
  EXPECT_TRUE(testsupport::onlyAdded(before_, dir_.path(), {}));
}

// A recording that a writer still appends to: copied as it was when the run opened it, so the
// run's output is the one of a run on the recording as it was.
TEST_F(BasiscleanRun, RecordingThatGrowsDuringTheRunIsCopiedAsOpened) {
  gGrowing = "rec.ctc";
  EXPECT_TRUE(run());
  EXPECT_TRUE(gGrowing.empty()) << "the run never read the recording";
  const std::vector<unsigned char> grown = basiscleantest::fileBytes("rec_OBS.ctc");
  std::filesystem::copy_file(c_.input(), "rec.ctc", std::filesystem::copy_options::overwrite_existing);
  queueAnswers();
  EXPECT_TRUE(run());
  const std::vector<unsigned char> unchanged = basiscleantest::fileBytes("rec_OBS.ctc");
  EXPECT_EQ(grown.size(), basiscleantest::fileBytes(c_.input()).size());
  EXPECT_TRUE(grown == unchanged) << "the copy of the growing recording differs";
}

} // namespace
