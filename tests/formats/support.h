// Shared helpers of the formats suites: fixture paths, temporary folders, sample formulas.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace formatstest {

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

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/formats_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> filesInDir() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    return names;
  }

  std::string dir_;
};

} // namespace formatstest
