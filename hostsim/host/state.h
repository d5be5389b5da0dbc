// The simulated host's state: settings, queued answers and everything the plug-ins did.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "hostsim/control.h"

namespace hostsim {

class Workspace; // host/workspace.h

// Longest text the host writes into a caller's buffer; the NUL follows it.
inline constexpr std::size_t kOutTextCap = 255;

struct HostState {
  int versionMajor = 2;
  int versionMinor = 8;
  int versionRevision = 0;
  std::string pluginsPath; // empty: the working directory

  std::map<std::string, std::string> stringParameters;
  std::map<std::string, int> intParameters;
  std::map<std::string, float> floatParameters;
  std::map<int, int> integerPresets;
  std::map<int, float> floatPresets;

  std::deque<Answer> answers;

  std::vector<std::string> log;
  std::vector<std::string> messages;
  std::vector<PromptRecord> prompts;
  std::vector<ParameterWrite> written;
  std::vector<HostEvent> events; // everything the plug-in did, in order
  std::map<std::string, std::vector<std::string>> records;
  std::vector<std::string> violations;
  std::shared_ptr<Workspace> workspace; // the open documents; made on first use

  // Unexpected prompts of the current call, by "<kind>: <prompt>", and whether the call passed
  // kUnexpectedPromptLimit of them (a runaway call: nothing more of it is recorded).
  std::map<std::string, int> unexpectedPrompts;
  int unexpectedPromptCount = 0;
  bool runaway = false;
  std::function<void(const std::string&)> runawayHandler;

  bool busyCursor = false;
  int busyShows = 0;
  int busyStops = 0;
  int repaints = 0;
  int logTabShows = 0;

  // State that a part of the host keeps for itself (plots, the protocol, ...): made on first use
  // by part<T>(), dropped with everything else on reset.
  std::map<std::type_index, std::shared_ptr<void>> parts;
  template <typename Part> Part& part() {
    std::shared_ptr<void>& slot = parts[std::type_index(typeid(Part))];
    if (!slot) {
      slot = std::make_shared<Part>();
    }
    return *static_cast<Part*>(slot.get());
  }

  // Once a call has run away, nothing more of it is recorded, so memory stays bounded.
  void violation(const std::string& text) {
    if (!runaway)
      violations.push_back(text);
  }
  void record(const std::string& kind, const std::string& line) {
    if (!runaway)
      records[kind].push_back(line);
  }
  void event(EventKind kind, std::string text = {}, int document = -1) {
    if (runaway)
      return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    events.push_back(HostEvent{kind, std::move(text), document, std::chrono::duration<double>(now).count()});
  }
  // A file the host wrote: a map file is a MapsSaved event, any other a FileSaved one.
  void fileSaved(const std::string& path, EventKind kind = EventKind::FileSaved, int document = -1) {
    record("file saved", path);
    event(kind, path, document);
  }

  // The next answer when it is of the asked kind; otherwise records an unexpected prompt and
  // returns nothing (the caller then answers as for cancel). The unexpected prompt past
  // kUnexpectedPromptLimit in one call makes the call a runaway (control.h).
  std::optional<Answer> takeAnswer(AnswerKind kind, const std::string& prompt);
  // Ends the current call's count of unexpected prompts, and its runaway state.
  void endCall() {
    unexpectedPrompts.clear();
    unexpectedPromptCount = 0;
    runaway = false;
  }

  // Writes text into a caller's buffer of unknown size: at most kOutTextCap characters and a
  // NUL. A longer text is cut and recorded as a violation naming the function.
  void writeOutText(char* out, const std::string& text, const char* function);

  // A text argument read defensively: a null pointer is a violation and reads as "".
  std::string readText(const char* text, const char* function);
};

// The one host of this module.
HostState& hostState();

// The module's file name and the folder it was built into ("full" for the main build).
std::string hostModuleName();
std::string hostVariantName();

} // namespace hostsim
