// The files under a folder with their bytes: what a call added, changed or removed there.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Path relative to the folder -> contents, for every regular file below it.
using FolderSnapshot = std::map<std::string, std::string>;

inline FolderSnapshot snapshotFolder(const std::string& folder) {
  FolderSnapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[std::filesystem::relative(entry.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

struct FolderChanges {
  std::vector<std::string> added;   // in name order
  std::vector<std::string> changed; // files of the first snapshot whose bytes differ
  std::vector<std::string> removed;
};

inline FolderChanges compareSnapshots(const FolderSnapshot& before, const FolderSnapshot& after) {
  FolderChanges changes;
  for (const auto& [name, bytes] : after) {
    const auto old = before.find(name);
    if (old == before.end())
      changes.added.push_back(name);
    else if (old->second != bytes)
      changes.changed.push_back(name);
  }
  for (const auto& entry : before) {
    if (after.count(entry.first) == 0)
      changes.removed.push_back(entry.first);
  }
  return changes;
}

} // namespace testsupport
