// Number parsing for the scene verbs of the document parts.
#include "hostsim/host/verbs.h"

#include "hostsim/host/scene.h"

namespace hostsim {

namespace {

// Parses words[from] onward with Parse and appends each number to values. On the first bad word it
// stops, keeps the numbers already appended and names that word in error. For {"cross","4","x"}
// from 1, values gains 4 and error reads bad number "x".
template <typename T, bool (*Parse)(const std::string&, T&)>
bool parseWords(const std::vector<std::string>& words, std::size_t from, std::vector<T>& values,
                std::string& error) {
  // A from at or past words.size() appends nothing and returns true.
  for (std::size_t i = from; i < words.size(); ++i) {
    T value{};
    if (!Parse(words[i], value)) {
      error = "bad number \"" + words[i] + "\"";
      return false;
    }
    values.push_back(value);
  }
  return true;
}

} // namespace

bool parseIntWords(const std::vector<std::string>& words, std::size_t from, std::vector<int>& values,
                   std::string& error) {
  return parseWords<int, parseInt>(words, from, values, error);
}

bool parseFloatWords(const std::vector<std::string>& words, std::size_t from, std::vector<float>& values,
                     std::string& error) {
  return parseWords<float, parseFloat>(words, from, values, error);
}

} // namespace hostsim
