// Host services of the user interface: version, paths, log, message boxes, prompts, file
// dialogs, the busy cursor and repaints.
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string>

#include "hostsim/host/exports.h"
#include "hostsim/host/state.h"

using hostsim::Answer;
using hostsim::AnswerKind;
using hostsim::hostState;
using hostsim::PromptRecord;

namespace {

std::string workingDirectory() {
  char buffer[4096];
  // Falls back to "." when getcwd fails, for example on a path longer than the 4096-byte buffer.
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// Formats through a stream, so floats come out in the stream's default notation.
template <typename T> std::string text(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string promptEventText(const PromptRecord& prompt) {
  // With detail "default 5, range 1..10" and answer "7", this gives the kind name, then the
  // prompt, " [default 5, range 1..10] -> 7"; an empty detail leaves out the brackets.
  return std::string(hostsim::answerKindName(prompt.kind)) + " " + prompt.text +
         (prompt.detail.empty() ? "" : " [" + prompt.detail + "]") + " -> " + prompt.answer;
}

// Sets the answer of the newest prompt, in its record and its event.
void answered(const std::string& value) {
  hostsim::HostState& host = hostState();
  // During a runaway, ask pushes no record, so prompts.back() would not be this prompt's record.
  if (host.runaway)
    return;
  host.prompts.back().answer = value;
  // Walks back from the newest event to the latest Prompt event, the one ask added for this
  // prompt.
  for (auto event = host.events.rbegin(); event != host.events.rend(); ++event) {
    if (event->kind == hostsim::EventKind::Prompt) {
      event->text = promptEventText(host.prompts.back());
      break;
    }
  }
}

// Asks one prompt: records it and returns the queued answer, or nothing when cancelled.
std::optional<Answer> ask(AnswerKind kind, const std::string& prompt, const std::string& detail) {
  hostsim::HostState& host = hostState();
  // The answer is taken before anything is recorded, so the prompt that makes the call run away
  // leaves no record either.
  std::optional<Answer> answer = host.takeAnswer(kind, prompt);
  if (host.runaway)
    return std::nullopt;
  // The record starts as "cancel"; answered() overwrites it for every prompt that gets an answer.
  host.prompts.push_back(PromptRecord{kind, prompt, detail, "cancel"});
  host.event(hostsim::EventKind::Prompt, promptEventText(host.prompts.back()));
  // A missing answer and a queued cancel both come back as nothing.
  if (!answer || answer->cancel) {
    return std::nullopt;
  }
  return answer;
}

int fileDialog(AnswerKind kind, const char* function, const char* title, const char* initial,
               const char* filter, char* path) {
  hostsim::HostState& host = hostState();
  const std::string detail = "initial \"" + host.readText(initial, function) + "\", filter \"" +
                             host.readText(filter, function) + "\"";
  const std::optional<Answer> answer = ask(kind, host.readText(title, function), detail);
  if (!answer) {
    return 0;
  }
  answered(answer->text);
  // On cancel the path buffer is left untouched and 0 is returned.
  host.writeOutText(path, answer->text, function);
  return 1;
}

} // namespace

extern "C" void zlGetVersionOfSylvaneZL(int* major, int* minor, int* revision) {
  hostsim::HostState& host = hostState();
  if (major == nullptr || minor == nullptr || revision == nullptr) {
    host.violation("zlGetVersionOfSylvaneZL: null pointer");
    return;
  }
  *major = host.versionMajor;
  *minor = host.versionMinor;
  *revision = host.versionRevision;
}

extern "C" void zlGetPluginsPath(char* path) {
  hostsim::HostState& host = hostState();
  // An empty pluginsPath reports the working directory at the moment of the call.
  host.writeOutText(path, host.pluginsPath.empty() ? workingDirectory() : host.pluginsPath,
                    "zlGetPluginsPath");
}

extern "C" void zlShowLogTab() {
  ++hostState().logTabShows;
  hostState().event(hostsim::EventKind::LogTabShown);
}

extern "C" void zlLogText(const char* line) {
  hostsim::HostState& host = hostState();
  // Checked first so a runaway call adds neither a log line nor an event.
  if (host.runaway)
    return;
  host.log.push_back(host.readText(line, "zlLogText"));
  host.event(hostsim::EventKind::Log, host.log.back());
}

extern "C" void zlMessageBox(const char* message) {
  hostsim::HostState& host = hostState();
  if (host.runaway)
    return;
  host.messages.push_back(host.readText(message, "zlMessageBox"));
  host.event(hostsim::EventKind::MessageBox, host.messages.back());
}

extern "C" int zlYesNoMessageBox(const char* question) {
  const std::optional<Answer> answer =
      ask(AnswerKind::YesNo, hostState().readText(question, "zlYesNoMessageBox"), "");
  // A cancel or a missing answer counts as "no" and is recorded as such.
  const bool yes = answer && answer->yes;
  answered(yes ? "yes" : "no");
  return yes ? 1 : 0;
}

extern "C" int zlGetIntegerInput(const char* prompt, int defaultValue, int minimum, int maximum) {
  hostsim::HostState& host = hostState();
  const std::string detail =
      "default " + text(defaultValue) + ", range " + text(minimum) + ".." + text(maximum);
  const std::optional<Answer> answer =
      ask(AnswerKind::Integer, host.readText(prompt, "zlGetIntegerInput"), detail);
  if (!answer) {
    // Cancel gives one below the minimum, so range 1..10 gives 0; a minimum of INT_MIN cannot go
    // lower and is returned itself.
    return minimum > INT_MIN ? minimum - 1 : INT_MIN;
  }
  int value = answer->integer;
  // An unclamped answer is returned as queued; any other answer outside the range is recorded and
  // clamped, so 15 in 1..10 returns 10.
  if (!answer->unclamped && (value < minimum || value > maximum)) {
    host.violation("zlGetIntegerInput: queued answer " + text(value) + " outside " + text(minimum) + ".." +
                   text(maximum));
    value = value < minimum ? minimum : maximum;
  }
  answered(text(value));
  return value;
}

extern "C" float zlGetFloatInput(const char* prompt, float defaultValue, float minimum, float maximum) {
  hostsim::HostState& host = hostState();
  const std::string detail =
      "default " + text(defaultValue) + ", range " + text(minimum) + ".." + text(maximum);
  const std::optional<Answer> answer =
      ask(AnswerKind::Float, host.readText(prompt, "zlGetFloatInput"), detail);
  if (!answer) {
    // Cancel gives -1.0 whatever the range.
    return -1.0f;
  }
  float value = answer->real;
  // The negated in-range test also treats a NaN as outside; NaN fails value < minimum and so
  // becomes maximum.
  if (!answer->unclamped && !(value >= minimum && value <= maximum)) {
    host.violation("zlGetFloatInput: queued answer " + text(value) + " outside " + text(minimum) + ".." +
                   text(maximum));
    value = value < minimum ? minimum : maximum;
  }
  answered(text(value));
  return value;
}

extern "C" int zlGetTextInput(const char* prompt, const char* defaultText, char* answerText) {
  hostsim::HostState& host = hostState();
  // Callers may pass one buffer as default and answer: read the default before writing.
  const std::string detail = "default \"" + host.readText(defaultText, "zlGetTextInput") + "\"";
  const std::optional<Answer> answer = ask(AnswerKind::Text, host.readText(prompt, "zlGetTextInput"), detail);
  if (!answer) {
    // On cancel the caller's buffer is still written, as an empty text.
    host.writeOutText(answerText, "", "zlGetTextInput");
    return 0;
  }
  answered(answer->text);
  host.writeOutText(answerText, answer->text, "zlGetTextInput");
  return 1;
}

extern "C" int zlGetOpenFileName(const char* title, const char* initial, const char* filter, char* path) {
  return fileDialog(AnswerKind::OpenFile, "zlGetOpenFileName", title, initial, filter, path);
}

extern "C" int zlGetSaveFileName(const char* title, const char* initial, const char* filter, char* path) {
  return fileDialog(AnswerKind::SaveFile, "zlGetSaveFileName", title, initial, filter, path);
}

extern "C" void zlUpdateActiveWindow() {
  ++hostState().repaints;
  hostState().event(hostsim::EventKind::Repaint);
}

extern "C" void zlShowBusyCursor() {
  hostsim::HostState& host = hostState();
  // Shows and stops are counted apart, so a scene can compare how many of each the plug-in made.
  ++host.busyShows;
  host.busyCursor = true;
  host.event(hostsim::EventKind::BusyCursorShown);
}

extern "C" void zlStopBusyCursor() {
  // Stopping while the cursor is off does nothing.
  hostsim::HostState& host = hostState();
  ++host.busyStops;
  host.busyCursor = false;
  host.event(hostsim::EventKind::BusyCursorStopped);
}
