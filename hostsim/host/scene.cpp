// The scene directive registry and the directives of the host's core.
#include "hostsim/host/scene.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace hostsim {

namespace {

std::map<std::string, SceneDirective>& directives() {
  static std::map<std::string, SceneDirective> table;
  return table;
}

bool fail(std::string& error, const std::string& reason) {
  error = reason;
  return false;
}

bool wordCount(const std::vector<std::string>& words, std::size_t count, const char* usage,
               std::string& error) {
  return words.size() == count || fail(error, std::string("usage: ") + usage);
}

// version <major>.<minor>.<revision>
bool version(HostState& host, const std::vector<std::string>& words, std::string& error) {
  if (!wordCount(words, 2, "version <major>.<minor>.<revision>", error)) {
    return false;
  }
  int parts[3] = {0, 0, 0};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = words[1].find('.', start);
    const bool last = i == 2;
    if ((dot == std::string::npos) != last ||
        !parseInt(words[1].substr(start, last ? std::string::npos : dot - start), parts[i])) {
      return fail(error, "bad version \"" + words[1] + "\"");
    }
    start = dot + 1;
  }
  host.versionMajor = parts[0];
  host.versionMinor = parts[1];
  host.versionRevision = parts[2];
  return true;
}

// plugins-path <path>
bool pluginsPath(HostState& host, const std::vector<std::string>& words, std::string& error) {
  if (!wordCount(words, 2, "plugins-path <path>", error)) {
    return false;
  }
  host.pluginsPath = words[1];
  return true;
}

// param string|int|float <name> <value>
bool param(HostState& host, const std::vector<std::string>& words, std::string& error) {
  if (!wordCount(words, 4, "param string|int|float <name> <value>", error)) {
    return false;
  }
  const std::string& type = words[1];
  const std::string& name = words[2];
  if (type == "string") {
    host.stringParameters[name] = words[3];
    return true;
  }
  if (type == "int") {
    int value = 0;
    return (parseInt(words[3], value) || fail(error, "bad int \"" + words[3] + "\"")) &&
           (host.intParameters[name] = value, true);
  }
  if (type == "float") {
    float value = 0;
    return (parseFloat(words[3], value) || fail(error, "bad float \"" + words[3] + "\"")) &&
           (host.floatParameters[name] = value, true);
  }
  return fail(error, "unknown parameter type \"" + type + "\"");
}

// preset int|float <index> <value>
bool preset(HostState& host, const std::vector<std::string>& words, std::string& error) {
  if (!wordCount(words, 4, "preset int|float <index> <value>", error)) {
    return false;
  }
  int index = 0;
  if (!parseInt(words[2], index)) {
    return fail(error, "bad preset index \"" + words[2] + "\"");
  }
  if (words[1] == "int") {
    int value = 0;
    return (parseInt(words[3], value) || fail(error, "bad int \"" + words[3] + "\"")) &&
           (host.integerPresets[index] = value, true);
  }
  if (words[1] == "float") {
    float value = 0;
    return (parseFloat(words[3], value) || fail(error, "bad float \"" + words[3] + "\"")) &&
           (host.floatPresets[index] = value, true);
  }
  return fail(error, "unknown preset type \"" + words[1] + "\"");
}

// answer int|float|text|yesno|open|save <value>|cancel
bool answer(HostState& host, const std::vector<std::string>& words, std::string& error) {
  if (!wordCount(words, 3, "answer int|float|text|yesno|open|save <value>|cancel", error)) {
    return false;
  }
  static const std::map<std::string, AnswerKind> kinds = {
      {"int", AnswerKind::Integer}, {"float", AnswerKind::Float},   {"text", AnswerKind::Text},
      {"yesno", AnswerKind::YesNo}, {"open", AnswerKind::OpenFile}, {"save", AnswerKind::SaveFile}};
  const auto kind = kinds.find(words[1]);
  if (kind == kinds.end()) {
    return fail(error, "unknown answer kind \"" + words[1] + "\"");
  }
  const std::string& value = words[2];
  Answer queued = Answer::cancelOf(kind->second);
  if (value != "cancel") {
    queued.cancel = false;
    queued.text = value;
    const bool ok = kind->second == AnswerKind::Integer ? parseInt(value, queued.integer)
                    : kind->second == AnswerKind::Float ? parseFloat(value, queued.real)
                    : kind->second == AnswerKind::YesNo ? (value == "yes" || value == "no")
                                                        : true;
    if (!ok) {
      return fail(error, "bad " + words[1] + " answer \"" + value + "\"");
    }
    queued.yes = value == "yes";
  }
  host.answers.push_back(queued);
  return true;
}

const SceneDirectiveRegistration kCore[] = {
    {"version", version}, {"plugins-path", pluginsPath}, {"param", param}, {"preset", preset},
    {"answer", answer},
};

} // namespace

SceneDirectiveRegistration::SceneDirectiveRegistration(const char* keyword, SceneDirective directive) {
  directives()[keyword] = directive;
}

bool applySceneDirective(HostState& host, const std::vector<std::string>& words, std::string& error) {
  if (words.empty()) {
    return true;
  }
  const auto found = directives().find(words[0]);
  if (found == directives().end()) {
    return fail(error, "unknown directive \"" + words[0] + "\"");
  }
  return found->second(host, words, error);
}

bool parseInt(const std::string& word, int& value) {
  if (word.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

bool parseFloat(const std::string& word, float& value) {
  if (word.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const float parsed = std::strtof(word.c_str(), &end);
  if (errno != 0 || *end != '\0') {
    return false;
  }
  value = parsed;
  return true;
}

} // namespace hostsim
