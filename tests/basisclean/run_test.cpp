// The run in this process, on the simulated host, with failures the host's files can give: a close
// of the copy that fails, and one epoch read and one epoch write that fail mid-removal. The run logs
// them and does not report completion.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "plugins/basisclean/run.h"
#include "tests/basisclean/support.h"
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

  hostsim::ScopedTempWorkDir dir_;
  std::unique_ptr<hostsim::HostModule> host_;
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
  const testsupport::Strings log = control().logLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            "// Tracelane> Could not write the cleaned samples to the output file. Exiting plugin.");
  EXPECT_FALSE(testsupport::contains(log, kCompleted));
  EXPECT_TRUE(testsupport::hostContractKept(control()));
  EXPECT_EQ(basiscleantest::fileBytes("rec.ctc"), basiscleantest::fileBytes(c_.input()));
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

TEST_F(BasiscleanRun, FailingEpochReadAndWriteAreLoggedAndLeaveTheirEpochsAsTheyWere) {
  gPre = c_.preSamples;
  gTriggers = &c_.triggers;
  basisclean::runSeams().readRun = &readThatFailsOnce;
  basisclean::runSeams().writeRun = &writeThatFailsOnce;
  EXPECT_FALSE(run());
  EXPECT_EQ(gRead.calls, 1);
  EXPECT_EQ(gWrite.calls, 1);

  const testsupport::Strings log = control().logLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "// Tracelane> 1 epoch reads and 1 epoch writes failed; the output file is not "
                        "completely cleaned. Exiting plugin.");
  EXPECT_FALSE(testsupport::contains(log, kCompleted));
  EXPECT_TRUE(testsupport::hostContractKept(control()));
  EXPECT_EQ(basiscleantest::fileBytes("rec.ctc"), basiscleantest::fileBytes(c_.input()));

  // The failed epochs keep the input's samples where the replay has cleaned ones; the channel
  // without a failure is cleaned as the replay is.
  const auto input = basiscleantest::readChannels(c_.input());
  const auto expected = basiscleantest::readChannels(c_.expected());
  const auto output = basiscleantest::readChannels("rec_OBS.ctc");
  ASSERT_EQ(output.size(), expected.size());
  ASSERT_EQ(input.size(), expected.size());
  // Two isolated epochs, in a middle segment and in the first one, so no other write reaches them.
  std::vector<int> rest = c_.triggers;
  rest.erase(rest.begin() + std::max(gRead.trial, gWrite.trial));
  rest.erase(rest.begin() + std::min(gRead.trial, gWrite.trial));
  const std::vector<bool> others =
      basiscleantest::epochMask(rest, c_.preSamples, c_.postSamples, static_cast<uint32_t>(input[0].size()));
  for (const FailingRun& f : {gRead, gWrite}) {
    const int first = c_.triggers[static_cast<std::size_t>(f.trial)] - c_.preSamples;
    bool cleanedThere = false;
    for (int s = first; s <= first + c_.preSamples + c_.postSamples; ++s) {
      const auto at = static_cast<std::size_t>(s);
      ASSERT_FALSE(others[at]) << "the failing epoch overlaps another at sample " << s;
      EXPECT_EQ(output[f.channel][at], input[f.channel][at]) << "channel " << f.channel << " sample " << s;
      cleanedThere = cleanedThere || expected[f.channel][at] != input[f.channel][at];
    }
    EXPECT_TRUE(cleanedThere) << "channel " << f.channel;
  }
  for (std::size_t s = 0; s < output[0].size(); ++s)
    ASSERT_NEAR(output[0][s], expected[0][s], c_.tolerance[0]) << "sample " << s;
}

} // namespace
