// The simulated host's state and its shared contract checks.
#include "hostsim/host/state.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace hostsim {

namespace {

// One unexpected prompt of the current call; the one past the limit records the runaway violation,
// naming the prompt asked most, and hands it to the handler (by default: the process ends).
void countUnexpected(HostState& host, AnswerKind kind, const std::string& prompt) {
  // Once the call has run away, further prompts are neither counted nor recorded, so the map stops
  // growing.
  if (host.runaway)
    return;
  // Keys join the kind and the quoted text, so a prompt asked again adds to its existing count
  // instead of making a new entry.
  ++host.unexpectedPrompts[std::string(answerKindName(kind)) + ": \"" + prompt + "\""];
  // Only the prompt that takes the count past kUnexpectedPromptLimit goes on; were the limit 3,
  // the fourth unexpected prompt of the call would be the runaway one.
  if (++host.unexpectedPromptCount <= kUnexpectedPromptLimit)
    return;
  // A linear scan for the highest count; only a strictly greater count replaces the candidate, so
  // on a tie the key first in map order is named.
  auto most = host.unexpectedPrompts.begin();
  for (auto it = host.unexpectedPrompts.begin(); it != host.unexpectedPrompts.end(); ++it) {
    if (it->second > most->second)
      most = it;
  }
  const std::string why = "runaway call: more than " + std::to_string(kUnexpectedPromptLimit) +
                          " unexpected prompts in one call, the prompt repeated most (" + most->first + ") " +
                          std::to_string(most->second) + " times; the host records nothing more of it";
  // Recorded before runaway is set, because violation() drops every text once runaway is true.
  host.violation(why);
  host.runaway = true;
  // With a handler the process survives: the handler takes over, this function returns, and
  // takeAnswer then sees runaway and returns nothing.
  if (host.runawayHandler) {
    host.runawayHandler(why);
    return;
  }
  std::cerr << "simulated host: " << why << "; ending the process\n";
  std::cerr.flush();
  // _Exit skips static destructors and atexit handlers, so the message is flushed by hand just
  // before it.
  std::_Exit(2);
}

} // namespace

// A function-local static builds the one host on first use, whatever order other files' static
// initialisation, such as directive registrations, runs in.
HostState& hostState() {
  static HostState state;
  return state;
}

std::optional<Answer> HostState::takeAnswer(AnswerKind kind, const std::string& prompt) {
  // Both kinds of mismatch, an empty queue or a front answer of another kind, are counted before
  // the runaway check, so the prompt that crosses the limit also returns nothing.
  if (answers.empty() || answers.front().kind != kind)
    countUnexpected(*this, kind, prompt);
  if (runaway)
    return std::nullopt;
  if (answers.empty()) {
    violation(std::string("unexpected prompt (") + answerKindName(kind) + "): \"" + prompt +
              "\", no answer queued");
    return std::nullopt;
  }
  if (answers.front().kind != kind) {
    violation(std::string("unexpected prompt (") + answerKindName(kind) + "): \"" + prompt +
              "\", next queued answer is of kind " + answerKindName(answers.front().kind));
    return std::nullopt;
  }
  // Only a matching front answer is consumed; a mismatched one stays queued for a later prompt of
  // its kind.
  Answer answer = answers.front();
  answers.pop_front();
  return answer;
}

void HostState::writeOutText(char* out, const std::string& text, const char* function) {
  if (out == nullptr) {
    violation(std::string(function) + ": null output buffer");
    return;
  }
  std::size_t length = text.size();
  // The buffer must hold kOutTextCap + 1 bytes; a 300-character text copies its first 255
  // characters and puts the NUL at out[255].
  if (length > kOutTextCap) {
    violation(std::string(function) + ": text longer than its cap (" + std::to_string(length) +
              " characters, cap " + std::to_string(kOutTextCap) + ")");
    length = kOutTextCap;
  }
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

std::string HostState::readText(const char* text, const char* function) {
  if (text == nullptr) {
    violation(std::string(function) + ": null text argument");
    return {};
  }
  return text;
}

namespace {

// The path this module was loaded from, found through one of its own addresses.
std::string modulePath() {
  Dl_info info{};
  // dladdr on hostState's own address names the shared object that holds this code; an empty path
  // when the lookup fails or gives no file name.
  if (dladdr(reinterpret_cast<void*>(&hostState), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return info.dli_fname;
}

} // namespace

std::string hostModuleName() {
  const std::string path = modulePath();
  const std::size_t slash = path.rfind('/');
  // For example, /b/hostsim/libhost.so gives libhost.so, and a path without a slash is returned
  // whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hostVariantName() {
  const std::string path = modulePath();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return "full";
  }
  const std::string folder = path.substr(0, slash);
  const std::size_t parent = folder.rfind('/');
  const std::string grandParent = parent == std::string::npos ? "" : folder.substr(0, parent);
  // Variants live in <build>/hostsim/variants/<name>/; the main build in <build>/hostsim/.
  if (grandParent.size() >= 9 && grandParent.compare(grandParent.size() - 9, 9, "/variants") == 0) {
    return folder.substr(parent + 1);
  }
  return "full";
}

} // namespace hostsim
