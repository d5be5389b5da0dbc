// Reader of the engine's fixture files (fixtures/engine_cases.txt made by make_fixtures.py,
// fixtures/fit_minimum.txt by make_fit_minimum.py): named cases of keyed number lines, in file order.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_file.h"

namespace granger_test {

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::vector<double>>> lines;

  // The values of the n-th line with this key (from 0).
  const std::vector<double>& get(const std::string& key, int n = 0) const {
    for (const auto& [k, v] : lines) {
      if (k == key && n-- == 0)
        return v;
    }
    throw std::runtime_error("fixture " + name + " has no line " + key);
  }
  int countOf(const std::string& key) const {
    int n = 0;
    for (const auto& line : lines)
      n += line.first == key ? 1 : 0;
    return n;
  }
};

inline std::map<std::string, Case> loadCases(const std::string& fileName) {
  const testsupport::CaseFile file(fileName);
  if (!file.ok())
    throw std::runtime_error(fileName + " not found");
  std::map<std::string, Case> cases;
  Case current;
  for (const testsupport::Words& line : file.lines()) {
    if (line[0] == "case") {
      current = Case{};
      current.name = line.size() > 1 ? line[1] : "";
    } else if (line[0] == "end") {
      cases[current.name] = current;
    } else {
      current.lines.emplace_back(line[0], testsupport::numbers(line, 1));
    }
  }
  return cases;
}

inline const Case& fixtureCase(const std::string& name) {
  static const std::map<std::string, Case> cases = loadCases("engine_cases.txt");
  return cases.at(name);
}

inline const Case& fitMinimumCase(const std::string& name) {
  static const std::map<std::string, Case> cases = loadCases("fit_minimum.txt");
  return cases.at(name);
}

} // namespace granger_test
