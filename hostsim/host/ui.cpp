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
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

template <typename T>
std::string text(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Asks one prompt: records it and returns the queued answer, or nothing when cancelled.
std::optional<Answer> ask(AnswerKind kind, const std::string& prompt, const std::string& detail) {
  hostsim::HostState& host = hostState();
  std::optional<Answer> answer = host.takeAnswer(kind, prompt);
  host.prompts.push_back(PromptRecord{kind, prompt, detail, "cancel"});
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
  host.prompts.back().answer = answer->text;
  host.writeOutText(path, answer->text, function);
  return 1;
}

}  // namespace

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
  host.writeOutText(path, host.pluginsPath.empty() ? workingDirectory() : host.pluginsPath,
                    "zlGetPluginsPath");
}

extern "C" void zlShowLogTab() { ++hostState().logTabShows; }

extern "C" void zlLogText(const char* line) {
  hostsim::HostState& host = hostState();
  host.log.push_back(host.readText(line, "zlLogText"));
}

extern "C" void zlMessageBox(const char* message) {
  hostsim::HostState& host = hostState();
  host.messages.push_back(host.readText(message, "zlMessageBox"));
}

extern "C" int zlYesNoMessageBox(const char* question) {
  const std::optional<Answer> answer =
      ask(AnswerKind::YesNo, hostState().readText(question, "zlYesNoMessageBox"), "");
  const bool yes = answer && answer->yes;
  hostState().prompts.back().answer = yes ? "yes" : "no";
  return yes ? 1 : 0;
}

extern "C" int zlGetIntegerInput(const char* prompt, int defaultValue, int minimum, int maximum) {
  hostsim::HostState& host = hostState();
  const std::string detail = "default " + text(defaultValue) + ", range " + text(minimum) + ".." +
                             text(maximum);
  const std::optional<Answer> answer =
      ask(AnswerKind::Integer, host.readText(prompt, "zlGetIntegerInput"), detail);
  if (!answer) {
    return minimum > INT_MIN ? minimum - 1 : INT_MIN;
  }
  int value = answer->integer;
  if (value < minimum || value > maximum) {
    host.violation("zlGetIntegerInput: queued answer " + text(value) + " outside " + text(minimum) +
                   ".." + text(maximum));
    value = value < minimum ? minimum : maximum;
  }
  host.prompts.back().answer = text(value);
  return value;
}

extern "C" float zlGetFloatInput(const char* prompt, float defaultValue, float minimum, float maximum) {
  hostsim::HostState& host = hostState();
  const std::string detail = "default " + text(defaultValue) + ", range " + text(minimum) + ".." +
                             text(maximum);
  const std::optional<Answer> answer =
      ask(AnswerKind::Float, host.readText(prompt, "zlGetFloatInput"), detail);
  if (!answer) {
    return -1.0f;
  }
  float value = answer->real;
  if (!(value >= minimum && value <= maximum)) {
    host.violation("zlGetFloatInput: queued answer " + text(value) + " outside " + text(minimum) +
                   ".." + text(maximum));
    value = value < minimum ? minimum : maximum;
  }
  host.prompts.back().answer = text(value);
  return value;
}

extern "C" int zlGetTextInput(const char* prompt, const char* defaultText, char* answerText) {
  hostsim::HostState& host = hostState();
  // Callers may pass one buffer as default and answer: read the default before writing.
  const std::string detail = "default \"" + host.readText(defaultText, "zlGetTextInput") + "\"";
  const std::optional<Answer> answer =
      ask(AnswerKind::Text, host.readText(prompt, "zlGetTextInput"), detail);
  if (!answer) {
    host.writeOutText(answerText, "", "zlGetTextInput");
    return 0;
  }
  host.prompts.back().answer = answer->text;
  host.writeOutText(answerText, answer->text, "zlGetTextInput");
  return 1;
}

extern "C" int zlGetOpenFileName(const char* title, const char* initial, const char* filter, char* path) {
  return fileDialog(AnswerKind::OpenFile, "zlGetOpenFileName", title, initial, filter, path);
}

extern "C" int zlGetSaveFileName(const char* title, const char* initial, const char* filter, char* path) {
  return fileDialog(AnswerKind::SaveFile, "zlGetSaveFileName", title, initial, filter, path);
}

extern "C" void zlUpdateActiveWindow() { ++hostState().repaints; }

extern "C" void zlShowBusyCursor() {
  hostsim::HostState& host = hostState();
  ++host.busyShows;
  host.busyCursor = true;
}

extern "C" void zlStopBusyCursor() {
  // Stopping while the cursor is off does nothing.
  hostsim::HostState& host = hostState();
  ++host.busyStops;
  host.busyCursor = false;
}
