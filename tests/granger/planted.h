// What a hostile case of the Granger plug-in suites puts in its working folder before the call and
// removes after it: earlier outputs and inputs, folders and links at result names, temporary files
// of killed runs (which the call must remove) and of live runs (locked by the case while it lasts,
// which the call must leave alone).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "safefile/runguard.h"
#include "safefile/safefile.h"
#include "tests/support/folder_snapshot.h"

namespace granger_test {

class PlantedFiles {
public:
  explicit PlantedFiles(std::string folder) : folder_(std::move(folder)) {}
  PlantedFiles(const PlantedFiles&) = delete;
  PlantedFiles& operator=(const PlantedFiles&) = delete;
  ~PlantedFiles() { clear(); }

  void file(const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
    names_.push_back(name);
  }
  void copy(const std::string& name, const std::string& from) {
    std::filesystem::copy_file(from, path(name));
    names_.push_back(name);
  }
  void folder(const std::string& name) {
    std::filesystem::create_directory(path(name));
    names_.push_back(name);
  }
  void link(const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, path(name));
    names_.push_back(name);
  }
  // The temporary file of a killed run's save.
  void leftover(const std::string& name) {
    file(name, "left by a killed run");
    gone_.push_back(name);
  }
  // The temporary file of a live run's save, locked until clear().
  void live(const std::string& name) {
    const int fd = safefile::createLocked(path(name), 0644);
    ASSERT_GE(fd, 0) << name;
    held_.push_back(fd);
    names_.push_back(name);
    ASSERT_EQ(::write(fd, "live", 4), 4);
  }
  // What make puts at name, in place of what was there.
  void replace(const std::string& name, const std::function<void(const std::string& path)>& make) {
    std::filesystem::remove(path(name));
    names_.push_back(name);
    make(path(name));
  }

  // The snapshot before a call without the leftovers, which the call must remove.
  void forgetLeftovers(testsupport::FolderSnapshot& before) const {
    for (const std::string& name : gone_)
      before.erase(name);
  }
  // After the call: every leftover is gone.
  void expectLeftoversGone() const {
    for (const std::string& name : gone_)
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path(name)))) << name;
  }

  // Unlocks the live files and removes everything planted.
  void clear() {
    for (const int fd : held_)
      ::close(fd);
    for (const std::string& name : names_)
      std::filesystem::remove_all(path(name));
    held_.clear();
    names_.clear();
    gone_.clear();
  }

private:
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  std::vector<std::string> names_;
  std::vector<std::string> gone_;
  std::vector<int> held_;
};

// What a settings file may be that no run may read: a link to a device that never ends, and a
// pipe that no one writes.
inline void linkToEndlessDevice(const std::string& path) {
  std::filesystem::create_symlink("/dev/zero", path);
}
inline void pipeNoOneWrites(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

} // namespace granger_test
