// Scene directives of the form "<keyword> <verb> <arguments>", dispatched through a table of verbs.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

struct SceneVerb {
  const char* name;
  bool (*run)(const std::vector<std::string>& words, std::string& error); // words[0] keyword, [1] verb
  const char* usage;                                                      // the arguments after the verb
};

// Runs the verb that words[1] names; an unknown verb or a failing one with the wrong word count
// gives the keyword's whole usage.
template <std::size_t N>
bool runSceneVerb(const SceneVerb (&verbs)[N], const std::vector<std::string>& words, std::string& error) {
  for (const SceneVerb& verb : verbs) {
    if (words.size() >= 2 && words[1] == verb.name) {
      return verb.run(words, error);
    }
  }
  error = "usage:";
  for (const SceneVerb& verb : verbs) {
    error += std::string(" ") + (&verb == &verbs[0] ? "" : "| ") + words[0] + " " + verb.name +
             (verb.usage[0] != '\0' ? " " : "") + verb.usage;
  }
  return false;
}

// Words from index `from` on as numbers; false with the bad word in error.
bool parseIntWords(const std::vector<std::string>& words, std::size_t from, std::vector<int>& values,
                   std::string& error);
bool parseFloatWords(const std::vector<std::string>& words, std::size_t from, std::vector<float>& values,
                     std::string& error);

} // namespace hostsim
