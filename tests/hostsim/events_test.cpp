// The host's one ordered record of what a plug-in call did: log lines, boxes, prompts, the busy
// cursor, repaints, parameters, maps and files, interleaved as they happened.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/hostsim/volume_fixture.h"

namespace {

using hostsim::Answer;
using hostsim::AnswerKind;
using hostsim::EventKind;
using Event = std::pair<EventKind, std::string>;
using Events = std::vector<Event>;

// Adds two views of the host's event record to the volume fixture: kind and text pairs for
// comparing order and content, and a full text dump for failure messages.
class HostEvents : public hostsim_test::Volumes {
protected:
  // Keeps only kind and text of each event and drops its time and document, so an expectation
  // checks what happened and in which order.
  Events events() {
    Events seen;
    for (const hostsim::HostEvent& event : control().events()) {
      seen.emplace_back(event.kind, event.text);
    }
    return seen;
  }

  // Every event as "<kind>: <text>", one per line, for failure messages.
  std::string eventText() {
    std::string text;
    for (const hostsim::HostEvent& event : control().events()) {
      // Each line also carries " @" and the event's document number, which events() leaves out.
      text += std::string(hostsim::eventKindName(event.kind)) + ": " + event.text + " @" +
              std::to_string(event.document) + "\n";
    }
    return text;
  }
};

TEST_F(HostEvents, InterleavesLogLinesBoxesPromptsAndTheBusyCursorInCallOrder) {
  // Queued answers are taken in prompt order: the integer prompt below takes this 4, and the
  // yes/no prompt takes the next answer.
  control().queueAnswer(Answer::ofInteger(4));
  control().queueAnswer(Answer::ofYesNo(true));
  api().zlShowLogTab();
  api().zlShowBusyCursor();
  api().zlLogText("start");
  api().zlStopBusyCursor();
  api().zlMessageBox("check the mask");
  api().zlShowBusyCursor();
  // The prompt event records kind, question, default, range and answer, so this call appears as
  // "int Folds? [default 2, range 1..10] -> 4".
  EXPECT_EQ(api().zlGetIntegerInput("Folds?", 2, 1, 10), 4);
  api().zlLogText("folds chosen");
  EXPECT_EQ(api().zlYesNoMessageBox("Go on?"), 1);
  api().zlSetIntParameter("NrOfFolds", 4);
  api().zlUpdateActiveWindow();
  api().zlStopBusyCursor();
  // Log tab, busy cursor and repaint events carry empty text; only their kind and place in the
  // sequence matter.
  const Events expected = {
      {EventKind::LogTabShown, ""},
      {EventKind::BusyCursorShown, ""},
      {EventKind::Log, "start"},
      {EventKind::BusyCursorStopped, ""},
      {EventKind::MessageBox, "check the mask"},
      {EventKind::BusyCursorShown, ""},
      {EventKind::Prompt, "int Folds? [default 2, range 1..10] -> 4"},
      {EventKind::Log, "folds chosen"},
      {EventKind::Prompt, "yesno Go on? -> yes"},
      {EventKind::ParameterWritten, "int NrOfFolds = 4"},
      {EventKind::Repaint, ""},
      {EventKind::BusyCursorStopped, ""},
  };
  EXPECT_EQ(events(), expected) << eventText();
  expectClean();
  // reset empties the record, which the next check confirms.
  control().reset();
  EXPECT_TRUE(control().events().empty()) << eventText();
}

// Each event holds the steady clock's reading when it happened, so a call's steps can be timed.
TEST_F(HostEvents, CarryTheSteadyClockWhenTheyHappened) {
  // Seconds on the steady clock's epoch as a double, the same scale the events' seconds field is
  // compared against.
  const auto now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  const double before = now();
  api().zlLogText("first");
  // The 20 ms pause means the second event's stamp must be at least 0.02 s after the first, and
  // the steady clock never runs back, so before <= first and second <= after.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  api().zlLogText("second");
  const double after = now();
  const std::vector<hostsim::HostEvent> all = control().events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_LE(before, all[0].seconds);
  EXPECT_GE(all[1].seconds - all[0].seconds, 0.02);
  EXPECT_LE(all[1].seconds, after);
  expectClean();
}

TEST_F(HostEvents, PromptsCarryWhatTheHostAnsweredCancelIncluded) {
  struct Case {
    Answer queued;
    std::string expected;
  };
  // Each queued answer is paired with the prompt text the host records; a cancelled float, text or
  // file prompt shows "-> cancel", while a cancelled yes/no shows "-> no".
  const Case cases[] = {
      {Answer::ofFloat(0.5f), "float Alpha? [default 0.05, range 0..1] -> 0.5"},
      {Answer::cancelOf(AnswerKind::Float), "float Alpha? [default 0.05, range 0..1] -> cancel"},
      {Answer::ofText("run 1"), "text Name? [default \"x\"] -> run 1"},
      {Answer::cancelOf(AnswerKind::Text), "text Name? [default \"x\"] -> cancel"},
      {Answer::ofOpenFile("/data/a.vtc"), "open Open [initial \"\", filter \"*.vtc\"] -> /data/a.vtc"},
      {Answer::cancelOf(AnswerKind::SaveFile), "save Save [initial \"out.vmp\", filter \"*.vmp\"] -> cancel"},
      {Answer::cancelOf(AnswerKind::YesNo), "yesno Go on? -> no"},
  };
  for (const Case& c : cases) {
    // Resetting before each case leaves exactly that case's one prompt event in the record.
    control().reset();
    control().queueAnswer(c.queued);
    // The buffer starts as "x", which the text prompt takes as its default (hence [default "x"]),
    // and it also receives the text and file answers.
    char buffer[256] = "x";
    // The queued answer's kind picks the call that consumes it; the yes/no case falls to default.
    switch (c.queued.kind) {
    case AnswerKind::Float:
      api().zlGetFloatInput("Alpha?", 0.05f, 0.0f, 1.0f);
      break;
    case AnswerKind::Text:
      api().zlGetTextInput("Name?", buffer, buffer);
      break;
    case AnswerKind::OpenFile:
      api().zlGetOpenFileName("Open", "", "*.vtc", buffer);
      break;
    case AnswerKind::SaveFile:
      api().zlGetSaveFileName("Save", "out.vmp", "*.vmp", buffer);
      break;
    default:
      api().zlYesNoMessageBox("Go on?");
      break;
    }
    EXPECT_EQ(events(), (Events{{EventKind::Prompt, c.expected}})) << eventText();
  }
  // A prompt nothing was queued for is still recorded, as cancelled, beside its violation.
  control().reset();
  // With nothing queued, the integer prompt returns 0 and its event records a cancel.
  EXPECT_EQ(api().zlGetIntegerInput("Folds?", 2, 1, 10), 0);
  EXPECT_EQ(events(), (Events{{EventKind::Prompt, "int Folds? [default 2, range 1..10] -> cancel"}}));
  EXPECT_EQ(control().violations().size(), 1u) << violationText();
}

TEST_F(HostEvents, MapsAndFilesNameTheirDocumentAndFailedSavesLeaveNoEvent) {
  apply({"fmr", "synthetic", "run.fmr", "3", "2", "4", "1", "float", "0"});
  openVolume(); // document 1, current
  NRVMPs_Header set;
  set.XEnd = set.YEnd = set.ZEnd = 4;
  set.Resolution = 1;
  EXPECT_EQ(api().zlSaveNRVMPsOfCurrentVMR("none.vmp"), 0); // no set yet: refused, no event
  // Two maps, zero time points, one parameter, as the MapsCreated text below shows; it is tied to
  // document 1, the opened volume.
  ASSERT_EQ(api().zlCreateNRVMPsForCurrentVMR(2, 0, 1, &set), 1);
  api().zlLogText("maps filled");
  EXPECT_EQ(api().zlSaveNRVMPsOfCurrentVMR("out.vmp"), 1);
  // Makes document 0 current, so the FMR calls that follow record document 0.
  apply({"current", "0"});
  api().zlCreateMAPForCurrentFMR();
  api().zlSaveMAPsOfCurrentFMR("run.map");
  // One call, two FileSaved events: the STC first, under a name the host chooses, then copy.fmr.
  api().zlSaveFMRAndSTC("copy.fmr", "copy");

  const std::vector<hostsim::HostEvent> all = control().events();
  ASSERT_EQ(all.size(), 7u) << eventText();
  // Log events are tied to no document and carry -1.
  const struct {
    EventKind kind;
    std::string text;
    int document;
  } expected[] = {
      {EventKind::MapsCreated, "2 volume maps of anat.vmr (0 time points, 1 parameters)", 1},
      {EventKind::Log, "maps filled", -1},
      {EventKind::MapsSaved, "out.vmp", 1},
      {EventKind::MapsCreated, "FMR map 1 of run.fmr", 0},
      {EventKind::MapsSaved, "run.map", 0},
      {EventKind::FileSaved, control().filesSaved().at(2), 0}, // the STC, named by the host
      {EventKind::FileSaved, "copy.fmr", 0},
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].kind, expected[i].kind) << i << "\n" << eventText();
    EXPECT_EQ(all[i].text, expected[i].text) << i;
    EXPECT_EQ(all[i].document, expected[i].document) << i;
  }
  EXPECT_EQ(control().filesSaved(),
            (std::vector<std::string>{"out.vmp", "run.map", all[5].text, "copy.fmr"}));
  // The refused save left a "save failed" record instead of an event.
  EXPECT_EQ(control().records("save failed").size(), 1u);
  expectClean();
}

// Scene directives, control setters and queued answers change the host without recording events;
// only calls through the plug-in API count.
TEST_F(HostEvents, SettingUpTheHostIsNoEvent) {
  apply({"param", "int", "NrOfFolds", "4"});
  apply({"vmr", "synthetic", "anat.vmr", "4", "4", "4"});
  control().setStringParameter("Command", "Run");
  control().queueAnswer(Answer::ofYesNo(true));
  EXPECT_TRUE(control().events().empty()) << eventText();
  EXPECT_EQ(api().zlYesNoMessageBox("Go on?"), 1);
  EXPECT_EQ(control().events().size(), 1u) << eventText();
}

} // namespace
