// Shared helpers of the formats suites: fixture paths, file bytes, sample formulas; temporary folders
// are the harness's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace formatstest {

using testsupport::TempDirTest;

inline std::string fixture(const std::string& name) {
  return std::string(SYLVANE_TEST_DATA_DIR) + "/fixtures/" + name;
}

inline std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string fileText(const std::string& path) {
  const auto bytes = fileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The same formulas as fixtures/make_fixtures.py.
inline float sampleFloat(int i) {
  return static_cast<float>(((i * 37) % 101) * 0.25 - 3.0);
}
inline uint16_t sampleU16(int i) {
  return static_cast<uint16_t>((i * 977) % 65536);
}
inline int16_t sampleI16(int i) {
  return static_cast<int16_t>(((i * 613) % 2001) - 1000);
}

} // namespace formatstest
