// The scene directive registry and the directives of the host's core.
#include "hostsim/host/scene.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace hostsim {

namespace {

// A keyword's directive: a function, or a table of verbs.
struct Registered {
  // The two registration constructors set exactly one of directive and verbs. applySceneDirective
  // uses the function when it is non-null and the table otherwise.
  SceneDirective directive = nullptr;
  const SceneVerb* verbs = nullptr;
  std::size_t verbCount = 0;
};

// A function-local static is constructed on first use. Registration objects in other files can
// therefore add entries during static initialization, whatever order those files are initialized
// in.
std::map<std::string, Registered>& directives() {
  static std::map<std::string, Registered> table;
  return table;
}

bool runVerb(const Registered& entry, const Words& words, std::string& error) {
  for (std::size_t i = 0; i < entry.verbCount; ++i) {
    const SceneVerb& verb = entry.verbs[i];
    // The first verb whose name equals the second word wins. With a single word no verb matches,
    // and the full usage is built below.
    if (words.size() >= 2 && words[1] == verb.name) {
      // A non-negative count means exactly that many words after the verb, so load with 1 needs
      // three words in all; any other number gets that verb's usage line. A negative count leaves
      // the checking to the verb.
      if (verb.arguments >= 0 && words.size() != 2 + static_cast<std::size_t>(verb.arguments)) {
        return verbUsage(words, verb.usage, error);
      }
      return verb.run(words, error);
    }
  }
  error = "usage:";
  for (std::size_t i = 0; i < entry.verbCount; ++i) {
    const SceneVerb& verb = entry.verbs[i];
    // Lists every verb separated by "|", as in "usage: protocol load <path> | protocol new ...".
    // An empty usage adds no trailing space, as in "protocol clear".
    error += std::string(" ") + (i == 0 ? "" : "| ") + words[0] + " " + verb.name +
             (verb.usage[0] != '\0' ? " " : "") + verb.usage;
  }
  return false;
}

template <typename T, bool (*Parse)(const std::string&, T&)>
bool parseWords(const Words& words, std::size_t from, std::vector<T>& values, std::string& error) {
  // Appends to values without clearing it. On a bad word it returns with the values parsed so far
  // already pushed.
  for (std::size_t i = from; i < words.size(); ++i) {
    T value{};
    if (!Parse(words[i], value)) {
      return fail(error, "bad number \"" + words[i] + "\"");
    }
    values.push_back(value);
  }
  return true;
}

bool wordCount(const std::vector<std::string>& words, std::size_t count, const char* usage,
               std::string& error) {
  // Accepts the exact count only; fail supplies the false.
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
  // The fields are set only after all three parts parse, so a bad version leaves the old one.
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
    // A later param with the same name overwrites the earlier value.
    host.stringParameters[name] = words[3];
    return true;
  }
  if (type == "int") {
    int value = 0;
    // The assignment follows || inside an && chain, so it runs only when parsing succeeds. On
    // failure, fail yields false and the map is untouched.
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
  // The index is checked before the type word, so a bad index is reported even for an unknown
  // type.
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

// answer int|float|int-unclamped|float-unclamped|text|yesno|open|save <value>|cancel
bool answer(HostState& host, const std::vector<std::string>& words, std::string& error) {
  if (!wordCount(words, 3,
                 "answer int|float|int-unclamped|float-unclamped|text|yesno|open|save <value>|cancel",
                 error)) {
    return false;
  }
  // The -unclamped words map to the same kinds as their plain forms; only the unclamped flag set
  // below tells them apart.
  static const std::map<std::string, AnswerKind> kinds = {{"int", AnswerKind::Integer},
                                                          {"float", AnswerKind::Float},
                                                          {"int-unclamped", AnswerKind::Integer},
                                                          {"float-unclamped", AnswerKind::Float},
                                                          {"text", AnswerKind::Text},
                                                          {"yesno", AnswerKind::YesNo},
                                                          {"open", AnswerKind::OpenFile},
                                                          {"save", AnswerKind::SaveFile}};
  const auto kind = kinds.find(words[1]);
  if (kind == kinds.end()) {
    return fail(error, "unknown answer kind \"" + words[1] + "\"");
  }
  const std::string& value = words[2];
  // Starts as a cancelled answer of the kind, which is exactly what the value "cancel" queues.
  Answer queued = Answer::cancelOf(kind->second);
  queued.unclamped = words[1].find("-unclamped") != std::string::npos;
  if (value != "cancel") {
    queued.cancel = false;
    queued.text = value;
    // text, open and save accept any word, while yesno accepts only "yes" or "no". The text field
    // keeps the raw word for every kind.
    const bool ok = kind->second == AnswerKind::Integer ? parseInt(value, queued.integer)
                    : kind->second == AnswerKind::Float ? parseFloat(value, queued.real)
                    : kind->second == AnswerKind::YesNo ? (value == "yes" || value == "no")
                                                        : true;
    if (!ok) {
      return fail(error, "bad " + words[1] + " answer \"" + value + "\"");
    }
    // True only for the word "yes", whatever the kind.
    queued.yes = value == "yes";
  }
  // Appended at the end, so answers queue in scene order.
  host.answers.push_back(queued);
  return true;
}

const SceneDirectiveRegistration kCore[] = {
    {"version", version}, {"plugins-path", pluginsPath}, {"param", param}, {"preset", preset},
    {"answer", answer},
};

} // namespace

SceneDirectiveRegistration::SceneDirectiveRegistration(const char* keyword, SceneDirective directive) {
  // Assigning through operator[] makes a later registration of the same keyword replace the
  // earlier one.
  directives()[keyword] = Registered{directive, nullptr, 0};
}

SceneDirectiveRegistration::SceneDirectiveRegistration(const char* keyword, const SceneVerb* verbs,
                                                       std::size_t count) {
  // Only the pointer and count are kept, so the table must outlive the registry; the tables shown
  // are namespace-scope arrays.
  directives()[keyword] = Registered{nullptr, verbs, count};
}

bool applySceneDirective(HostState& host, const std::vector<std::string>& words, std::string& error) {
  if (words.empty()) {
    // An empty word list is a success that does nothing.
    return true;
  }
  const auto found = directives().find(words[0]);
  if (found == directives().end()) {
    return fail(error, "unknown directive \"" + words[0] + "\"");
  }
  // Both forms of directive run through guardedLoad with the same error string.
  return guardedLoad(error, [&] {
    return found->second.directive != nullptr ? found->second.directive(host, words, error)
                                              : runVerb(found->second, words, error);
  });
}

bool verbUsage(const Words& words, const char* usage, std::string& error) {
  // Produces, for example, "usage: protocol interval <condition> <start> <end>"; an empty usage
  // ends the line at the verb.
  return fail(error, "usage: " + words[0] + " " + words[1] + (usage[0] != '\0' ? " " : "") + usage);
}

// words must hold first + count entries and out must have room for count ints. Each value must be
// an integer of at least 1, so "0" is refused, and entries before a bad one are already written.
bool parseCounts(const Words& words, std::size_t first, std::size_t count, int* out, std::string& error) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!parseInt(words[first + i], out[i]) || out[i] < 1) {
      return fail(error, "bad count \"" + words[first + i] + "\"");
    }
  }
  return true;
}

bool parseIntWords(const Words& words, std::size_t from, std::vector<int>& values, std::string& error) {
  return parseWords<int, parseInt>(words, from, values, error);
}

bool parseFloatWords(const Words& words, std::size_t from, std::vector<float>& values, std::string& error) {
  return parseWords<float, parseFloat>(words, from, values, error);
}

bool parseInt(const std::string& word, int& value) {
  if (word.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  // Parses in base 10, and the whole word must be consumed, so "12abc" is refused. errno catches
  // overflow of long, and the explicit bounds catch values that fit a 64-bit long but not 32 bits.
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
  // strtof sets errno on overflow, so "1e50" is refused. A trailing character, as in "1.5x",
  // leaves end short of the terminator, so that word is refused too.
  const float parsed = std::strtof(word.c_str(), &end);
  if (errno != 0 || *end != '\0') {
    return false;
  }
  value = parsed;
  return true;
}

} // namespace hostsim
