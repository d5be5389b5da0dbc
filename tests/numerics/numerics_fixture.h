// Reads the committed reference tables of the numerics tests: 'case ...' lines open a case,
// every other line is 'label value ...'.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace numerics_test {

struct FixtureCase {
  std::vector<std::string> header; // words after "case"
  std::map<std::string, std::vector<double>> fields;
  const std::vector<double>& at(const std::string& label) const {
    static const std::vector<double> empty;
    const auto it = fields.find(label);
    if (it == fields.end())
      ADD_FAILURE() << "fixture field missing: " << label;
    return it == fields.end() ? empty : it->second;
  }
  int integer(std::size_t word) const { return std::atoi(header.at(word).c_str()); }
  std::string name() const {
    std::string s;
    for (const auto& w : header)
      s += w + " ";
    return s;
  }
};

inline std::vector<FixtureCase> readFixture(const std::string& file) {
  std::ifstream in(std::string(SYLVANE_TEST_DATA_DIR) + "/fixtures/" + file);
  std::vector<FixtureCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream words(line);
    std::string label;
    words >> label;
    if (label == "case") {
      cases.emplace_back();
      for (std::string w; words >> w;)
        cases.back().header.push_back(w);
      continue;
    }
    if (cases.empty())
      cases.emplace_back();
    std::vector<double>& values = cases.back().fields[label];
    // strtod reads "nan" and "inf" as numpy prints them.
    for (std::string w; words >> w;)
      values.push_back(std::strtod(w.c_str(), nullptr));
  }
  EXPECT_FALSE(cases.empty()) << "fixture missing or empty: " << file;
  return cases;
}

// |got - want| <= tol * max(1, |want|): relative above 1, absolute below.
inline ::testing::AssertionResult nearRelative(double got, double want, double tol) {
  const double scale = std::fmax(1.0, std::fabs(want));
  if (std::fabs(got - want) <= tol * scale || (std::isnan(got) && std::isnan(want))) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream s;
  s.precision(17);
  s << "got " << got << ", want " << want << " (mixed relative/absolute tolerance " << tol << ")";
  return ::testing::AssertionFailure() << s.str();
}

// |got - want| <= tol * |want| (pure relative; want = 0 demands got = 0).
inline ::testing::AssertionResult nearStrictRelative(double got, double want, double tol) {
  if (std::fabs(got - want) <= tol * std::fabs(want) || (std::isnan(got) && std::isnan(want))) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream s;
  s.precision(17);
  s << "got " << got << ", want " << want << " (relative tolerance " << tol << ")";
  return ::testing::AssertionFailure() << s.str();
}

} // namespace numerics_test
