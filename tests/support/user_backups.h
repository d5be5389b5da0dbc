// Backups a user keeps of earlier outputs beside them, under the names the copies a save kept aside
// once had ("<output>.earlier-XXXXXX"): a later run's saves must neither remove them nor change what
// they hold, even where a backup holds exactly the output's bytes or is the output itself.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {
namespace userbackups {

inline std::optional<std::string> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a user keeps an output: a copy of its bytes (cp), or a second name for the file itself (ln).
struct Backup {
  const char* suffix;
  bool hardLink;
};
inline constexpr Backup kBackups[] = {{".earlier-backup", false}, {".earlier-linked", true}};

} // namespace userbackups

// After the test's earlier run, each of `outputs` (names in `folder`) kept by the user in each way of
// userbackups::kBackups; then each of `laterRuns`, whose settings change every output, completes. The
// outputs are then new, and every backup is still there with the earlier bytes.
inline void expectUserBackupsOutliveLaterRuns(const std::string& folder,
                                              const std::vector<std::string>& outputs,
                                              const std::vector<std::function<bool()>>& laterRuns) {
  using namespace userbackups;
  std::map<std::string, std::string> earlier;
  for (const std::string& name : outputs) {
    const std::string path = folder + "/" + name;
    const std::optional<std::string> bytes = bytesOf(path);
    ASSERT_TRUE(bytes.has_value()) << "the earlier run left no " << name;
    earlier[name] = *bytes;
    for (const Backup& b : kBackups) {
      const std::string backup = path + b.suffix;
      const bool made =
          b.hardLink ? ::link(path.c_str(), backup.c_str()) == 0 : std::filesystem::copy_file(path, backup);
      ASSERT_TRUE(made) << backup;
    }
  }
  std::map<std::string, std::string> previous = earlier;
  for (std::size_t run = 0; run < laterRuns.size(); ++run) {
    ASSERT_TRUE(laterRuns[run]()) << "later run " << run + 1 << " did not complete";
    for (const std::string& name : outputs) {
      const std::string now = bytesOf(folder + "/" + name).value_or("");
      EXPECT_NE(now, previous[name]) << "later run " << run + 1 << " does not change " << name;
      previous[name] = now;
    }
  }
  for (const std::string& name : outputs)
    for (const Backup& b : kBackups) {
      const std::optional<std::string> kept = bytesOf(folder + "/" + name + b.suffix);
      EXPECT_TRUE(kept.has_value()) << name << b.suffix << " was removed";
      EXPECT_TRUE(!kept || *kept == earlier[name])
          << name << b.suffix << " no longer holds the earlier bytes";
    }
}

} // namespace testsupport
