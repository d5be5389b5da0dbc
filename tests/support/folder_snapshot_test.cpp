// The folder snapshot that plug-in tests use to find what a call wrote and what it left alone, and
// the temporary folders the suites write in.
#include "tests/support/folder_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostsim/runner/loader.h"
#include "tests/support/temp_folder.h"

namespace {

using Names = std::vector<std::string>;

// The temporary stream is flushed and closed at the end of the statement; empty bytes still create
// an empty file.
void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FolderSnapshot, ReportsAddedChangedAndRemovedFilesBelowTheFolder) {
  hostsim::ScopedTempWorkDir dir;
  std::filesystem::create_directories(dir.path() + "/sub");
  write(dir.path() + "/kept", "same");
  write(dir.path() + "/edited", "before");
  write(dir.path() + "/gone", "x");
  write(dir.path() + "/sub/deep", "1");
  const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir.path());
  // Four regular files, one of them in sub; folders themselves are never entries.
  EXPECT_EQ(before.size(), 4u);

  write(dir.path() + "/edited", "after!");
  std::filesystem::remove(dir.path() + "/gone");
  write(dir.path() + "/sub/new", "");
  // An empty folder adds nothing, because only regular files are recorded.
  std::filesystem::create_directories(dir.path() + "/folder only");
  const testsupport::FolderChanges changes =
      testsupport::compareSnapshots(before, testsupport::snapshotFolder(dir.path()));
  // Names are relative to the snapshot's folder and use '/' between parts, as in "sub/new".
  EXPECT_EQ(changes.added, (Names{"sub/new"}));
  EXPECT_EQ(changes.changed, (Names{"edited"}));
  EXPECT_EQ(changes.removed, (Names{"gone"}));
  EXPECT_TRUE(testsupport::compareSnapshots(before, before).added.empty());

  const testsupport::FolderSnapshot now = testsupport::snapshotFolder(dir.path());
  write(dir.path() + "/late", "");
  EXPECT_TRUE(testsupport::onlyAdded(now, dir.path(), {"late"}));
  // onlyAdded needs the added list to match exactly, so an unexpected new file fails it.
  EXPECT_FALSE(testsupport::onlyAdded(now, dir.path(), {}));
  // The added list matches here, but the edited and removed files alone make it fail.
  EXPECT_FALSE(testsupport::onlyAdded(before, dir.path(), {"late", "sub/new"})) << "edited and gone differ";
}

TEST(TempFolder, IsFreshForEachObjectAndGoesWithWhatItHolds) {
  std::string gone;
  {
    const testsupport::TempFolder one;
    const testsupport::TempFolder two;
    // path("") gives each object's folder itself; two live objects must never share one.
    EXPECT_NE(one.path(""), two.path(""));
    EXPECT_TRUE(one.filesInDir().empty());
    // copyFixture returns the path of the copy inside the folder, and the copy must be
    // byte-identical to the fixture.
    EXPECT_EQ(one.copyFixture("sample_cases.txt"), one.path("sample_cases.txt"));
    EXPECT_EQ(testsupport::snapshotFolder(one.path("")),
              (testsupport::FolderSnapshot{
                  {"sample_cases.txt",
                   testsupport::snapshotFolder(testsupport::fixturePath("")).at("sample_cases.txt")}}));
    std::filesystem::create_directories(one.path("sub"));
    write(one.path("sub/deep"), "1");
    // The path is kept past the object so the check below can see that the folder, its subfolder
    // and its files are all gone.
    gone = one.path("");
  }
  EXPECT_FALSE(std::filesystem::exists(gone));
}

} // namespace
