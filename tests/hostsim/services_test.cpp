// The host services of the core: log, messages, prompts and dialogs, parameters, presets, the
// busy cursor, and the contract checks around them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"

namespace {

using hostsim::Answer;
using hostsim::AnswerKind;
using Strings = std::vector<std::string>;

// Tests drive the plug-in-facing calls through api() and check what the host recorded through
// control().
class Services : public testsupport::HostTest {};

// A log line keeps its embedded newline as one entry, and a message box keeps its markup as given.
TEST_F(Services, RecordsLogLinesAndMessageBoxesInOrder) {
  api().zlLogText("first");
  api().zlLogText("two\nlines");
  api().zlMessageBox("<b>note</b>");
  api().zlShowLogTab();
  EXPECT_EQ(control().logLines(), (Strings{"first", "two\nlines"}));
  EXPECT_EQ(control().messageBoxes(), (Strings{"<b>note</b>"}));
  EXPECT_EQ(control().logTabShows(), 1);
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Services, ReportsTheVersionAndPluginsPathItWasGiven) {
  int version[3] = {};
  api().zlGetVersionOfSylvaneZL(&version[0], &version[1], &version[2]);
  EXPECT_EQ(version[0] * 10000 + version[1] * 100 + version[2], 20800); // default 2.8.0
  control().setVersion(3, 1, 4);
  control().setPluginsPath("/opt/host/plugins");
  api().zlGetVersionOfSylvaneZL(&version[0], &version[1], &version[2]);
  EXPECT_EQ(version[0] * 10000 + version[1] * 100 + version[2], 30104);
  char path[256] = {};
  api().zlGetPluginsPath(path);
  EXPECT_STREQ(path, "/opt/host/plugins");
}

// Each prompt takes the next queued answer, and its kind matches the prompt's kind one to one.
// promptsAsked keeps all six prompts in order, each with a detail text and the answer given.
TEST_F(Services, AnswersPromptsInQueueOrder) {
  control().queueAnswer(Answer::ofInteger(4));
  control().queueAnswer(Answer::ofFloat(2.5f));
  control().queueAnswer(Answer::ofText("name"));
  control().queueAnswer(Answer::ofYesNo(true));
  control().queueAnswer(Answer::ofOpenFile("/data/in.ctc"));
  control().queueAnswer(Answer::ofSaveFile("/data/out.txt"));
  EXPECT_EQ(api().zlGetIntegerInput("n", 1, 1, 10), 4);
  EXPECT_EQ(api().zlGetFloatInput("x", 1.0f, 0.0f, 10.0f), 2.5f);
  char text[256] = "default";
  EXPECT_NE(api().zlGetTextInput("name?", text, text), 0); // one buffer as default and answer
  EXPECT_STREQ(text, "name");
  EXPECT_NE(api().zlYesNoMessageBox("sure?"), 0);
  char path[256] = {};
  EXPECT_NE(api().zlGetOpenFileName("Open", "*.ctc", "CTC files (*.ctc)", path), 0);
  EXPECT_STREQ(path, "/data/in.ctc");
  EXPECT_NE(api().zlGetSaveFileName("Save", "out.txt", "*.txt", path), 0);
  EXPECT_STREQ(path, "/data/out.txt");
  const std::vector<hostsim::PromptRecord> prompts = control().promptsAsked();
  ASSERT_EQ(prompts.size(), 6u);
  // The detail still shows the default even though the same buffer received the answer, so the
  // default was read before the answer was written.
  EXPECT_EQ(prompts[2].detail, "default \"default\"");
  EXPECT_EQ(prompts[4].detail, "initial \"*.ctc\", filter \"CTC files (*.ctc)\"");
  EXPECT_EQ(prompts[0].answer, "4");
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

// Two int cancels test two minimums. Cancel gives a value below the minimum for int and float
// prompts: below 1, below 0, and below 0.0. A text prompt returns 0 and empties its buffer. A
// yes/no prompt returns 0. File prompts return 0 and leave the path as it was.
TEST_F(Services, CancelGivesTheCancelResultOfEachPrompt) {
  for (AnswerKind kind : {AnswerKind::Integer, AnswerKind::Integer, AnswerKind::Float, AnswerKind::Text,
                          AnswerKind::YesNo, AnswerKind::OpenFile, AnswerKind::SaveFile}) {
    control().queueAnswer(Answer::cancelOf(kind));
  }
  EXPECT_LT(api().zlGetIntegerInput("n", 1, 1, 10), 1);
  EXPECT_LT(api().zlGetIntegerInput("n", 0, 0, 10), 0);
  EXPECT_LT(api().zlGetFloatInput("x", 1.0f, 0.0f, 10.0f), 0.0f);
  char text[256] = "typed";
  EXPECT_EQ(api().zlGetTextInput("name?", text, text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(api().zlYesNoMessageBox("sure?"), 0);
  char path[256] = "unchanged";
  EXPECT_EQ(api().zlGetOpenFileName("Open", "", "", path), 0);
  EXPECT_EQ(api().zlGetSaveFileName("Save", "", "", path), 0);
  EXPECT_STREQ(path, "unchanged");
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Services, AnUnexpectedPromptIsAViolationAndIsCancelled) {
  // With nothing queued, the result is the cancel value 1, one below the minimum of 2, not the
  // default of 5.
  EXPECT_EQ(api().zlGetIntegerInput("n", 5, 2, 10), 1);
  control().queueAnswer(Answer::ofOpenFile("/x"));
  // A float prompt facing a queued open-file answer is cancelled and leaves that answer in the
  // queue. The unused answer shows up as the third violation.
  EXPECT_LT(api().zlGetFloatInput("x", 1.0f, 0.0f, 10.0f), 0.0f); // next answer is for a file
  const Strings violations = control().violations();
  ASSERT_EQ(violations.size(), 3u) << violationText();
  EXPECT_NE(violations[0].find("unexpected prompt (int): \"n\""), std::string::npos) << violations[0];
  EXPECT_NE(violations[1].find("next queued answer is of kind open"), std::string::npos) << violations[1];
  EXPECT_EQ(violations[2], "answers left unused: 1 (next: open)");
}

// A call that keeps asking what nobody answers: past the limit one violation names the prompt
// asked most, the host records nothing more of the call and answers cancel, until the call ends.
TEST_F(Services, ACallThatKeepsPromptingRunsAwayAndStopsBeingRecorded) {
  std::vector<std::string> handed;
  // The handler collects each runaway reason; the test expects it to be called once, however long
  // the loop goes on.
  control().setRunawayHandler([&handed](const std::string& why) { handed.push_back(why); });
  const int limit = hostsim::kUnexpectedPromptLimit;
  // One different prompt comes first, so the runaway message must pick out the prompt repeated
  // most, not just the latest one.
  api().zlGetFloatInput("other", 1.0f, 0.0f, 2.0f);
  for (int i = 0; i < 3 * limit; ++i) {
    ASSERT_LT(api().zlGetIntegerInput("Again?", 3, 1, 10), 1);
    api().zlMessageBox("Please answer.");
    api().zlLogText("asked again");
  }
  // The queued answer is not used while the call runs away; the cancelled prompt leaves it for the
  // next call.
  control().queueAnswer(Answer::ofInteger(4));
  EXPECT_LT(api().zlGetIntegerInput("Again?", 3, 1, 10), 1) << "a runaway call's prompts are cancelled";
  const std::string why = "runaway call: more than " + std::to_string(limit) +
                          " unexpected prompts in one call, the prompt repeated most (int: \"Again?\") " +
                          std::to_string(limit) + " times; the host records nothing more of it";
  EXPECT_EQ(handed, Strings{why});
  Strings violations = control().violations();
  // With a limit of L, the host records the first "other" prompt and L-1 "Again?" prompts. The
  // L-th "Again?" is the (L+1)-th unexpected prompt and trips the runaway. The L-1 finished loop
  // rounds each recorded a box and a log line, so events = 1 + 3(L-1) = 3L-2.
  ASSERT_EQ(violations.size(), static_cast<std::size_t>(limit) + 2)
      << "the limit's prompts, the runaway, the answer";
  EXPECT_EQ(violations[static_cast<std::size_t>(limit)], why);
  EXPECT_EQ(control().promptsAsked().size(), static_cast<std::size_t>(limit));
  EXPECT_EQ(control().messageBoxes().size(), static_cast<std::size_t>(limit - 1));
  EXPECT_EQ(control().logLines().size(), static_cast<std::size_t>(limit - 1));
  EXPECT_EQ(control().events().size(), static_cast<std::size_t>(3 * limit - 2));

  // Ending the call clears the runaway state, so the still-queued 4 answers the next prompt and
  // recording resumes.
  control().endCall("execute");
  EXPECT_EQ(api().zlGetIntegerInput("Again?", 3, 1, 10), 4) << "the next call is recorded again";
  EXPECT_EQ(control().promptsAsked().size(), static_cast<std::size_t>(limit) + 1);
  // The handler captures the local vector by reference, so it is cleared before that vector goes
  // out of scope.
  control().setRunawayHandler(nullptr);
}

// Without a handler (a test driving a plug-in in its own process) a runaway call ends the process,
// naming the prompt, rather than filling the memory.
TEST_F(Services, ARunawayCallWithoutAHandlerEndsTheProcess) {
  // EXPECT_EXIT runs the endless loop in a child process. The runaway must end it with exit code 2
  // and a message naming the open prompt by its title.
  EXPECT_EXIT(
      {
        for (;;)
          api().zlGetOpenFileName("Choose a VTC", "", "*.vtc", nullptr);
      },
      ::testing::ExitedWithCode(2), "runaway call: .*\\(open: \"Choose a VTC\"\\)");
}

TEST_F(Services, AnOutOfRangeQueuedAnswerIsClampedAndReported) {
  // 50 lies above the maximum of 10, so the prompt returns 10 and records one violation.
  control().queueAnswer(Answer::ofInteger(50));
  EXPECT_EQ(api().zlGetIntegerInput("n", 1, 1, 10), 10);
  ASSERT_EQ(control().violations().size(), 1u);
}

// A host that does not hold its dialog to the range it offered: the value comes back as given.
TEST_F(Services, AnUnclampedAnswerComesBackOutsideTheRangeWithoutAViolation) {
  // Answers queued directly and through scene directives share one queue and are consumed in
  // order. Values outside the range come back unchanged: 100 above a maximum of 50, and 0 below a
  // minimum of 1.
  control().queueAnswer(Answer::ofIntegerUnclamped(100));
  control().queueAnswer(Answer::ofIntegerUnclamped(0));
  control().queueAnswer(Answer::ofFloatUnclamped(-3.5f));
  std::string error;
  ASSERT_TRUE(control().applySceneDirective({"answer", "int-unclamped", "-7"}, error)) << error;
  ASSERT_TRUE(control().applySceneDirective({"answer", "float-unclamped", "1e6"}, error)) << error;
  ASSERT_TRUE(control().applySceneDirective({"answer", "int-unclamped", "cancel"}, error)) << error;
  EXPECT_EQ(api().zlGetIntegerInput("K", 5, 1, 50), 100);
  EXPECT_EQ(api().zlGetIntegerInput("condition", 1, 1, 3), 0);
  EXPECT_EQ(api().zlGetFloatInput("x", 1.0f, 0.0f, 10.0f), -3.5f);
  EXPECT_EQ(api().zlGetIntegerInput("K", 5, 1, 50), -7);
  EXPECT_EQ(api().zlGetFloatInput("x", 1.0f, 0.0f, 10.0f), 1e6f);
  EXPECT_EQ(api().zlGetIntegerInput("K", 5, 1, 50), 0) << "a cancel stays one below the minimum";
  EXPECT_TRUE(control().violations().empty()) << violationText();
  EXPECT_EQ(control().promptsAsked()[0].answer, "100");
}

// A 255-character value fits exactly. A 300-character value is cut to 255 characters with the NUL
// at index 255, and the cut is reported once with both lengths.
TEST_F(Services, OutTextsStopAt255CharactersAndANul) {
  const std::string longText(300, 'a');
  control().setStringParameter("Long", longText);
  control().setStringParameter("Fits", std::string(255, 'b'));
  char buffer[400];
  std::memset(buffer, '#', sizeof buffer);
  api().zlGetStringParameter("Fits", buffer);
  EXPECT_EQ(std::strlen(buffer), 255u);
  EXPECT_TRUE(control().violations().empty()) << violationText();

  std::memset(buffer, '#', sizeof buffer);
  api().zlGetStringParameter("Long", buffer);
  EXPECT_EQ(std::strlen(buffer), 255u);
  EXPECT_EQ(buffer[256], '#'); // nothing written past the NUL
  const Strings violations = control().violations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0], "zlGetStringParameter: text longer than its cap (300 characters, cap 255)");
}

// Values set on the host side read back through the API. Writes made through the API are visible
// on the host side and are also logged in order as type, name and value texts.
TEST_F(Services, ParametersRoundTripAndWritesAreRecorded) {
  control().setStringParameter("Command", "Run");
  control().setIntParameter("N", 7);
  control().setFloatParameter("Alpha", 0.05f);
  char command[256] = {};
  api().zlGetStringParameter("Command", command);
  EXPECT_STREQ(command, "Run");
  EXPECT_EQ(api().zlGetIntParameter("N"), 7);
  EXPECT_EQ(api().zlGetFloatParameter("Alpha"), 0.05f);

  api().zlSetStringParameter("Result", "done");
  api().zlSetIntParameter("NrOfConditions", 3);
  api().zlSetFloatParameter("Threshold", 1.5f);
  EXPECT_EQ(control().stringParameter("Result"), std::optional<std::string>("done"));
  EXPECT_EQ(control().intParameter("NrOfConditions"), std::optional<int>(3));
  EXPECT_EQ(control().floatParameter("Threshold"), std::optional<float>(1.5f));
  EXPECT_EQ(api().zlGetIntParameter("NrOfConditions"), 3); // a written value reads back
  const std::vector<hostsim::ParameterWrite> writes = control().parametersWritten();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].type + " " + writes[0].name + " " + writes[0].value, "string Result done");
  EXPECT_EQ(writes[1].type + " " + writes[1].name + " " + writes[1].value, "int NrOfConditions 3");
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Services, ReadingAnUnsetParameterIsAViolation) {
  // An unknown int parameter reads as 0 and is reported.
  EXPECT_EQ(api().zlGetIntParameter("Missing"), 0);
  control().setIntParameter("Typed", 1);
  char value[256] = "x";
  // A parameter's type is part of how it is found, so an int named Typed is unknown to a string
  // read. The read empties the buffer and records a violation.
  api().zlGetStringParameter("Typed", value); // set as an int, read as a string
  EXPECT_STREQ(value, "");
  EXPECT_EQ(control().violations(), (Strings{"zlGetIntParameter: unknown parameter \"Missing\"",
                                             "zlGetStringParameter: unknown parameter \"Typed\""}));
}

// Integer and float presets are kept apart: index 0 holds the int 12 but reads -1.0 as a float,
// and an unset int index reads -1.
TEST_F(Services, PresetsReadByIndexWithMinusOneForNone) {
  control().setIntegerPreset(0, 12);
  control().setFloatPreset(2, 0.5f);
  EXPECT_EQ(api().zlGetDlgIntegerParameter(0), 12);
  EXPECT_EQ(api().zlGetDlgIntegerParameter(1), -1);
  EXPECT_EQ(api().zlGetDlgFloatParameter(2), 0.5f);
  EXPECT_EQ(api().zlGetDlgFloatParameter(0), -1.0f);
}

// A stop while the cursor is off still counts, giving 2 stops for 1 show.
TEST_F(Services, BusyCursorLeftOnAfterACallIsAViolation) {
  api().zlStopBusyCursor(); // stopping while off does nothing
  api().zlShowBusyCursor();
  api().zlUpdateActiveWindow();
  api().zlStopBusyCursor();
  control().endCall("execute");
  EXPECT_TRUE(control().violations().empty()) << violationText();
  EXPECT_EQ(control().busyCursorShows(), 1);
  EXPECT_EQ(control().busyCursorStops(), 2);
  EXPECT_EQ(control().repaints(), 1);

  // Read in the middle of a call, the list notes the cursor that is still shown. endCall replaces
  // that note with one naming the call and turns the cursor off.
  api().zlShowBusyCursor();
  EXPECT_EQ(control().violations(), Strings{"busy cursor still shown"});
  control().endCall("execute");
  EXPECT_EQ(control().violations(), Strings{"unbalanced busy cursor: still shown after execute"});
  EXPECT_FALSE(control().busyCursorShown());
}

// Names that no plug-in calls stay defaults, so they show the mechanism.
TEST_F(Services, NamesNotSimulatedRecordAViolation) {
  api().zlCalculateIAMatrix();
  api().zlLaunchICADialog();
  EXPECT_EQ(control().violations(),
            (Strings{"not simulated: zlCalculateIAMatrix", "not simulated: zlLaunchICADialog"}));
}

// After reset the host has no log, violations, queued answers or parameters, and its version is
// back to the default major of 2.
TEST_F(Services, ResetForgetsEverything) {
  control().setVersion(1, 0, 0);
  control().setIntParameter("N", 1);
  control().queueAnswer(Answer::ofInteger(1));
  api().zlLogText("line");
  api().zlCalculateIAMatrix();
  control().reset();
  EXPECT_TRUE(control().logLines().empty());
  EXPECT_TRUE(control().violations().empty());
  EXPECT_EQ(control().answersLeft(), 0);
  EXPECT_FALSE(control().intParameter("N").has_value());
  int major = 0, minor = 0, revision = 0;
  api().zlGetVersionOfSylvaneZL(&major, &minor, &revision);
  EXPECT_EQ(major, 2);
}

// Each null text argument adds one violation instead of being dereferenced.
TEST_F(Services, NullTextArgumentsAreViolationsNotCrashes) {
  api().zlLogText(nullptr);
  api().zlGetPluginsPath(nullptr);
  EXPECT_EQ(control().violations().size(), 2u) << violationText();
}

// Two host modules are loaded from their built paths, each with its own control. Without a variant
// the variant reads "full". Setting 9.9.9 on one host must leave the host that the binding
// resolves to unchanged.
TEST(HostModules, EachModuleKnowsItsNameAndVariantAndKeepsItsOwnState) {
  hostsim::ScopedTempWorkDir workDir;
  hostsim::HostModule sylvane(hostsim::builtHostPath("Sylvane.exe"));
  hostsim::HostModule zl(hostsim::builtHostPath("SylvaneZL.exe", "no-plotbars"));
  ASSERT_TRUE(sylvane.loaded() && zl.loaded());
  EXPECT_EQ(sylvane.control().moduleName(), "Sylvane.exe");
  EXPECT_EQ(sylvane.control().variantName(), "full");
  EXPECT_EQ(zl.control().moduleName(), "SylvaneZL.exe");
  EXPECT_EQ(zl.control().variantName(), "no-plotbars");
  sylvane.control().setVersion(9, 9, 9);
  EXPECT_NE(&sylvane.control(), &zl.control());
  ASSERT_TRUE(frame::bindHostFunctions(frame::kGradscrubBinding));
  int major = 0, minor = 0, revision = 0;
  frame::hostApi.zlGetVersionOfSylvaneZL(&major, &minor, &revision);
  EXPECT_EQ(major, 2); // the "SylvaneZL.exe" host answered, not the one set to 9.9.9
}

} // namespace
