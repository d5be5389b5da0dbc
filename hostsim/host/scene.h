// Scene directives: the words of a scene-file line that set the host up. Each part of the host
// registers the directives of what it simulates, so new document kinds add directives without
// touching the parser. One style: "<keyword> <verb> <arguments>", a table of verbs per keyword;
// the core's settings ("version", "param", ...) and single-purpose directives ("cross",
// "current") take their arguments straight after the keyword.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "hostsim/host/state.h"

namespace hostsim {

using Words = std::vector<std::string>;

// The one failure helper of directives and host-side operations: sets error, returns false.
inline bool fail(std::string& error, const std::string& reason) {
  error = reason;
  return false;
}

// Runs a load that allocates what a file or a caller announces: running out of memory is a failed
// load with a reason, never an exception into the caller (a plug-in or the runner).
template <typename Load> bool guardedLoad(std::string& error, Load load) {
  try {
    return load();
  } catch (const std::bad_alloc&) {
    return fail(error, "not enough memory");
  }
}

// Applies one directive (words[0] is its keyword); false with a reason for bad arguments.
using SceneDirective = bool (*)(HostState& host, const Words& words, std::string& error);

// One verb of a keyword: run gets all words (words[0] the keyword, words[1] the verb); usage is
// what follows the verb. A verb that takes a fixed number of words after it names that number in
// arguments: another count is refused with the usage before run is called.
struct SceneVerb {
  const char* name;
  bool (*run)(const Words& words, std::string& error);
  const char* usage;
  int arguments = -1; // -1: run checks the words itself
};

// The run of a verb whose one argument is a path (arguments 1): the operation on that path.
template <bool (*Operation)(const std::string&, std::string&)>
bool pathVerb(const Words& words, std::string& error) {
  return Operation(words[2], error);
}

// Registers a directive at static initialisation:
//   static const SceneDirectiveRegistration r{"keyword", function};
//   static const SceneDirectiveRegistration r{"keyword", kVerbs}; // const SceneVerb kVerbs[]
// An unknown verb gives the keyword's whole usage.
struct SceneDirectiveRegistration {
  SceneDirectiveRegistration(const char* keyword, SceneDirective directive);
  template <std::size_t N>
  SceneDirectiveRegistration(const char* keyword, const SceneVerb (&verbs)[N])
      : SceneDirectiveRegistration(keyword, verbs, N) {}

private:
  SceneDirectiveRegistration(const char* keyword, const SceneVerb* verbs, std::size_t count);
};

bool applySceneDirective(HostState& host, const Words& words, std::string& error);

// "usage: <keyword> <verb> <usage>" for the word-count refusals of the table and of the verbs that
// check their words themselves.
bool verbUsage(const Words& words, const char* usage, std::string& error);

// Word parsers shared by directives: false when the word is not a whole number of the type.
bool parseInt(const std::string& word, int& value);
bool parseFloat(const std::string& word, float& value);
// count words from index `first` on as whole numbers of at least 1; false with the bad word in error.
bool parseCounts(const Words& words, std::size_t first, std::size_t count, int* out, std::string& error);
// Words from index `from` on as numbers; false with the bad word in error.
bool parseIntWords(const Words& words, std::size_t from, std::vector<int>& values, std::string& error);
bool parseFloatWords(const Words& words, std::size_t from, std::vector<float>& values, std::string& error);

} // namespace hostsim
