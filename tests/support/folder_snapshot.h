// The files under a folder with their bytes: what a call added, changed or removed there.
#pragma once

#include <gtest/gtest.h>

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
    std::error_code unresolved; // a link loop is no regular file either
    if (!entry.is_regular_file(unresolved))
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

// Since before, exactly the files added (in name order) appeared below folder, and no file of
// before changed or went away; the failure names what differs.
inline ::testing::AssertionResult onlyAdded(const FolderSnapshot& before, const std::string& folder,
                                            const std::vector<std::string>& added) {
  const FolderChanges changes = compareSnapshots(before, snapshotFolder(folder));
  if (changes.added == added && changes.changed.empty() && changes.removed.empty())
    return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  const auto list = [&failure](const char* what, const std::vector<std::string>& names) {
    failure << what << ":";
    for (const std::string& name : names)
      failure << " " << name;
    failure << "\n";
  };
  list("expected added", added);
  list("added", changes.added);
  list("changed", changes.changed);
  list("removed", changes.removed);
  return failure;
}

} // namespace testsupport
