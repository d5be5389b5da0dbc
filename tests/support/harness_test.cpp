// The harness's case reader and host-contract check: each reads or refuses what it should.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/text.h"
#include "tests/support/bounded_call.h"
#include "tests/support/case_file.h"
#include "tests/support/endless_files.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/temp_folder.h"

namespace {

using testsupport::CaseFile;

TEST(CaseFile, ReadsLinesAndCasesLeavingCommentsAndBlankLinesOut) {
  CaseFile lines("sample_cases.txt");
  ASSERT_TRUE(lines.ok());
  // Seven lines remain once comments and blank lines are dropped.
  EXPECT_EQ(lines.lines().size(), 7u);
  EXPECT_EQ(lines.words(), (testsupport::Words{"scale", "2.5"}));
  EXPECT_EQ(lines.numbers(), (std::vector<double>{0.0, 0.0, 3.0, 0.0})); // "case first 3 float"

  // Lines before the first case header form a case of their own with an empty header, as cases[0]
  // shows.
  const std::vector<testsupport::Case> cases = CaseFile("sample_cases.txt").cases();
  ASSERT_EQ(cases.size(), 3u);
  EXPECT_TRUE(cases[0].header.empty());
  EXPECT_EQ(cases[0].at("scale"), std::vector<double>{2.5});
  // name() ends with a space after the last header word, and the comparison keeps it.
  EXPECT_EQ(cases[1].name(), "first 3 float ");
  // integer(1) reads the header word at index 1, the "3".
  EXPECT_EQ(cases[1].integer(1), 3);
  EXPECT_EQ(cases[1].at("x"), (std::vector<double>{1.0, 2.0, 3.0}));
  ASSERT_EQ(cases[1].at("y").size(), 2u);
  // Field values may be nan and -inf as well as ordinary numbers.
  EXPECT_TRUE(std::isnan(cases[1].at("y")[0]));
  EXPECT_EQ(cases[1].at("y")[1], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(cases[2].header, (testsupport::Words{"second", "0"}));
  EXPECT_EQ(cases[2].at("x"), std::vector<double>{1e-300});
  // A missing field records a non-fatal failure naming the field rather than throwing.
  EXPECT_NONFATAL_FAILURE(cases[2].at("y"), "fixture field missing: y");
}

TEST(CaseFile, ReadsBlocksOverAnyNumberOfLines) {
  const testsupport::Blocks blocks = CaseFile("sample_blocks.txt").blocks();
  ASSERT_TRUE(blocks.ok());
  // Block a is two rows of three, read row by row into the flat vector 1 to 6.
  EXPECT_EQ(blocks.block("a").rows, 2);
  EXPECT_EQ(blocks.block("a").cols, 3);
  EXPECT_EQ(blocks["a"], (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(blocks["b"], (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(blocks.scalar("lambda"), 0.5);
  // Unlike a case field, a missing block name throws std::out_of_range instead of recording a
  // failure.
  EXPECT_THROW(blocks["missing"], std::out_of_range);
}

TEST(CaseFile, AMissingFileOrACutBlockFails) {
  EXPECT_FALSE(CaseFile("no_such_file.txt").ok());
  EXPECT_NONFATAL_FAILURE(CaseFile("no_such_file.txt").cases(), "fixture missing or empty: no_such_file.txt");
  EXPECT_NONFATAL_FAILURE(CaseFile("sample_cut_blocks.txt").blocks(),
                          "fixture block a of sample_cut_blocks.txt is cut short");
}

// Reuses HostTest's simulated host, whose api() and control() the tests below drive directly.
class HostContract : public testsupport::HostTest {};

TEST_F(HostContract, CatchesAnUnbalancedCursorAndAViolation) {
  EXPECT_TRUE(testsupport::hostContractKept(control()));
  // Showing the busy cursor without stopping it breaks the contract; the message must report both
  // the count mismatch and the cursor left shown.
  api().zlShowBusyCursor();
  const ::testing::AssertionResult shown = testsupport::hostContractKept(control());
  EXPECT_FALSE(shown);
  EXPECT_TRUE(testsupport::contains(
      shown.message(), "busy cursor shown 1 times but stopped 0 times\nbusy cursor still shown\n"))
      << shown.message();
  api().zlStopBusyCursor();
  EXPECT_TRUE(testsupport::hostContractKept(control()));

  api().zlShowBusyCursor();
  // Ending a call while the cursor is still shown is recorded as a violation naming that call.
  control().endCall("execute Test");
  const ::testing::AssertionResult left = testsupport::hostContractKept(control());
  EXPECT_FALSE(left);
  EXPECT_TRUE(testsupport::contains(left.message(), "host-contract violations:\n"));
  EXPECT_TRUE(testsupport::contains(left.message(), "execute Test")) << left.message();
}

TEST_F(HostContract, TellsACancelledDialogAskedAgainAtOnce) {
  frame::HostText path = {};
  for (int i = 0; i < 2; ++i)
    control().queueAnswer(hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile));
  control().queueAnswer(hostsim::Answer::cancelOf(hostsim::AnswerKind::Text));
  control().queueAnswer(hostsim::Answer::ofOpenFile("a.vtc"));
  api().zlGetOpenFileName("Add a VTC", "", "*.vtc", path);
  api().zlGetTextInput("Add a Condition", "", path);
  api().zlGetOpenFileName("Add a VTC", "", "*.vtc", path);
  // So far no cancelled prompt is followed at once by the same prompt: the text prompt stands
  // between the open-file prompts.
  EXPECT_TRUE(testsupport::noCancelAskedAgain(control().promptsAsked()));
  // The same "Add a VTC" prompt right after its cancel is what the check refuses, with the exact
  // message below.
  api().zlGetOpenFileName("Add a VTC", "", "*.vtc", path);
  const ::testing::AssertionResult again = testsupport::noCancelAskedAgain(control().promptsAsked());
  EXPECT_FALSE(again);
  EXPECT_EQ(std::string(again.message()), "\"Add a VTC\" was asked again after its cancel");
}

// Every "@/" of a case's text names the working folder, once, even where the folder's own name
// holds "@/"; a lone "@" or "/" stays.
TEST(InFolder, PutsTheWorkingFolderForEachMarkerAndNothingElse) {
  struct Row {
    const char* text;
    const char* dir;
    const char* expected;
  };
  // The "@/@/x" row puts the folder in twice, and the folder "/tmp/a@/b" is not searched again
  // after it is put in, so its own "@/" stays; a lone "@" or "/" and empty text pass through
  // unchanged.
  const Row rows[] = {
      {"@/out.vmp", "/tmp/case", "/tmp/case/out.vmp"},
      {"Could not read @/a.voi nor @/b.voi.", "/w", "Could not read /w/a.voi nor /w/b.voi."},
      {"@/@/x", "/w", "/w//w/x"},
      {"@/x", "/tmp/a@/b", "/tmp/a@/b/x"},
      {"mail@ host / no folder", "/w", "mail@ host / no folder"},
      {"", "/w", ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(testsupport::inFolder(r.text, r.dir), r.expected) << r.text << " in " << r.dir;
}

// The bounds stop a call that spins or grows for ever, and a check that fails in the child fails
// the result.
TEST(BoundedCall, StopsACallThatNeverEndsAndPassesOnWhatTheChildFound) {
  EXPECT_TRUE(testsupport::endsWithinBounds([] { EXPECT_EQ(1 + 1, 2); }));
  const ::testing::AssertionResult spun = testsupport::endsWithinBounds(
      [] {
        // The volatile counter keeps the compiler from removing a loop with no other effect, so
        // the call really spins until the 1 s bound stops it.
        for (volatile long i = 0;; i = i + 1) {
        }
      },
      1);
  EXPECT_EQ(std::string(spun.message()), "the call did not end within 1 s");
  // Each step keeps another 4096-byte string, so the 16 MB growth bound trips long before the 60 s
  // time bound.
  const ::testing::AssertionResult grew = testsupport::endsWithinBounds(
      [] {
        std::vector<std::string> lines;
        for (;;)
          lines.emplace_back(4096, 'x');
      },
      60, 16);
  EXPECT_EQ(std::string(grew.message()), "the call did not end: it grew by more than 16 MB");
  const ::testing::AssertionResult failed = testsupport::endsWithinBounds([] {
    // Not printed: this failure is the one expected.
    EXPECT_NE(std::freopen("/dev/null", "w", stdout), nullptr);
    // A failing check inside the bounded call must turn into the result's failure message.
    ADD_FAILURE();
  });
  EXPECT_EQ(std::string(failed.message()), "a check of the call failed (above)");
}

// A child whose status cannot be had (SIGCHLD ignored: children are reaped unseen) ends the wait.
TEST(ReadOnlyFolder, ItsProbeEndsWhereAChildCannotBeWaitedFor) {
  testsupport::TempFolder folder;
  // The SIGCHLD change is made inside the bounded call, which runs in the child, so this test
  // process keeps its own handling; 10 s bounds the probe's wait.
  EXPECT_TRUE(testsupport::endsWithinBounds(
      [&] {
        std::signal(SIGCHLD, SIG_IGN);
        EXPECT_FALSE(testsupport::readOnlyFoldersIn(folder.path("")));
      },
      10));
}

// Each endless input is made as asked and recognised only as what it is.
TEST(EndlessFiles, AreMadeAndRecognisedByKind) {
  testsupport::TempFolder folder;
  std::FILE* plain = std::fopen(folder.path("plain").c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  // A plain file is neither kind, and a missing path is not a pipe.
  EXPECT_FALSE(testsupport::stillEndless(folder.path("plain"), testsupport::Endless::Pipe));
  EXPECT_FALSE(testsupport::stillEndless(folder.path("plain"), testsupport::Endless::Zero));
  EXPECT_FALSE(testsupport::stillEndless(folder.path("missing"), testsupport::Endless::Pipe));
  for (const testsupport::Endless kind : testsupport::kEndlessKinds) {
    const std::string path = folder.path(kind == testsupport::Endless::Pipe ? "pipe" : "zero");
    // Each kind gets its own name, because makeEndless cannot make either kind where a file
    // already exists.
    ASSERT_TRUE(testsupport::makeEndless(path, kind)) << path;
    EXPECT_TRUE(testsupport::stillEndless(path, kind)) << path;
    const testsupport::Endless other =
        kind == testsupport::Endless::Pipe ? testsupport::Endless::Zero : testsupport::Endless::Pipe;
    // A pipe must not pass as a link to /dev/zero, nor the link as a pipe.
    EXPECT_FALSE(testsupport::stillEndless(path, other)) << path;
  }
}

} // namespace
