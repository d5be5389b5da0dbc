// The suites' temporary folders: every case that writes files does so in a fresh folder of its own,
// removed with everything in it afterwards, so suites and cases run in parallel.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/case_file.h"

namespace testsupport {

// A fresh folder below GoogleTest's temporary directory for the object's lifetime.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "sylvane_test_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      dir_ = pattern;
    } else {
      ADD_FAILURE() << "could not make a temporary folder from " << pattern;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!dir_.empty())
      std::filesystem::remove_all(dir_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // A copy of the suite's fixtures/<name> in the folder, over an earlier one; returns its path.
  std::string copyFixture(const std::string& name) const {
    std::filesystem::copy_file(fixturePath(name), path(name),
                               std::filesystem::copy_options::overwrite_existing);
    return path(name);
  }
  // The names in the folder, sorted, since a folder lists them in no set order.
  std::vector<std::string> filesInDir() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

protected:
  std::string dir_; // empty when the folder could not be made
};

// A fixture whose every case has a TempFolder of its own. A fixture that overrides SetUp calls
// this one first.
class TempDirTest : public ::testing::Test, protected TempFolder {
protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
};

} // namespace testsupport
