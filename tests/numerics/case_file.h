// Reading the committed reference fixtures of the numerics tests, and a tolerance check that prints in full.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace numerics_test {

inline std::string fixturePath(const std::string& name) {
  return std::string(SYLVANE_TEST_DATA_DIR) + "/fixtures/" + name;
}

// Whitespace-separated tokens of a fixture file, read line by line.
class CaseFile {
public:
  explicit CaseFile(const std::string& name) : in_(fixturePath(name)) {}
  bool ok() const { return static_cast<bool>(in_); }

  // Next line's tokens; empty at the end of the file.
  std::vector<std::string> words() {
    std::string line;
    std::vector<std::string> out;
    if (!std::getline(in_, line))
      return out;
    std::istringstream s(line);
    for (std::string w; s >> w;)
      out.push_back(w);
    return out;
  }

  std::vector<double> numbers() {
    std::vector<double> out;
    for (const std::string& w : words())
      out.push_back(std::stod(w));
    return out;
  }

private:
  std::ifstream in_;
};

// |actual - expected| <= absTol + relTol * |expected|; a NaN passes only against a NaN.
inline ::testing::AssertionResult isClose(double actual, double expected, double relTol, double absTol) {
  const bool bothNan = std::isnan(actual) && std::isnan(expected);
  if (bothNan || std::fabs(actual - expected) <= absTol + relTol * std::fabs(expected)) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream m;
  m << std::setprecision(17) << "actual " << actual << " vs expected " << expected << " (relative tolerance "
    << relTol << ", absolute tolerance " << absTol << ", difference " << std::fabs(actual - expected) << ")";
  return ::testing::AssertionFailure() << m.str();
}

inline std::vector<float> toFloats(const std::vector<double>& v) {
  return std::vector<float>(v.begin(), v.end());
}

} // namespace numerics_test
