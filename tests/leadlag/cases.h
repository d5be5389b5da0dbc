// Reader of fixtures/engine_cases.txt (made by fixtures/make_fixtures.py): named cases of keyed
// number lines, in file order.
#pragma once

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace leadlag_test {

// One named block of the fixture file. Lines keep file order and a key may repeat, which is why
// get takes an index.
struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::vector<double>>> lines;

  // The values of the n-th line with this key (from 0).
  const std::vector<double>& get(const std::string& key, int n = 0) const {
    for (const auto& [k, v] : lines) {
      // The post-decrement counts down only on lines with this key. For get("x", 1), the first "x"
      // line takes n from 1 to 0 and the second one returns.
      if (k == key && n-- == 0)
        return v;
    }
    throw std::runtime_error("fixture " + name + " has no line " + key);
  }
  // Counts the lines with this key, which bounds the n a caller can pass to get.
  int countOf(const std::string& key) const {
    int n = 0;
    for (const auto& line : lines)
      n += line.first == key ? 1 : 0;
    return n;
  }
};

inline std::string fixturePath(const std::string& name) {
  return std::string(SYLVANE_TEST_DATA_DIR) + "/fixtures/" + name;
}

inline std::map<std::string, Case> loadCases() {
  std::ifstream file(fixturePath("engine_cases.txt"));
  if (!file)
    throw std::runtime_error("engine_cases.txt not found");
  std::map<std::string, Case> cases;
  Case current;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string key;
    // Blank lines and lines whose first word starts with '#' are skipped.
    if (!(in >> key) || key[0] == '#')
      continue;
    if (key == "case") {
      current = Case{};
      in >> current.name;
    } else if (key == "end") {
      // A later case of the same name replaces the earlier one in the map.
      cases[current.name] = current;
    } else {
      std::vector<double> values;
      std::string word;
      while (in >> word)
        values.push_back(word == "nan" ? std::nan("") : std::stod(word));
      current.lines.emplace_back(key, values);
    }
  }
  return cases;
}

inline const Case& fixtureCase(const std::string& name) {
  // This function-local static reads the file once, on first use, and later calls share the map.
  // An unknown name makes at() throw std::out_of_range.
  static const std::map<std::string, Case> cases = loadCases();
  return cases.at(name);
}

} // namespace leadlag_test
