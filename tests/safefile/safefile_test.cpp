// The save primitive: exclusive temporary files beside the target, renamed over it, never
// written through a planted link, and an existing target untouched by a failed save.
#include "safefile/safefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/formats/support.h"
#include "tests/support/file_size_limit.h"

namespace {

using formatstest::fileText;

void plant(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The saves happen in work/; outside/ holds what planted links point to.
class SafeFile : public formatstest::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    outside_ = path("outside");
    work_ = path("work");
    ASSERT_EQ(::mkdir(outside_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(work_.c_str(), 0700), 0);
  }
  std::string in(const std::string& name) const { return work_ + "/" + name; }
  std::vector<std::string> workFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool save(const std::string& target, const std::string& text, std::string& error) const {
    return safefile::writeFile(target, text.data(), text.size(), error);
  }

  std::string outside_, work_;
};

TEST_F(SafeFile, SymbolicLinksAtTheTargetOrItsOldTemporaryNameAreReplacedNotWrittenThrough) {
  const std::string victim = outside_ + "/victim";
  plant(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), in("list.vox").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), in("list.vox.part").c_str()), 0);
  std::string error;
  ASSERT_TRUE(save(in("list.vox"), "new list", error)) << error;
  EXPECT_EQ(fileText(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat(in("list.vox").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(fileText(in("list.vox")), "new list");
  // A link to a folder is replaced too: the rename never follows it.
  ASSERT_EQ(::symlink(outside_.c_str(), in("folder-link").c_str()), 0);
  ASSERT_TRUE(save(in("folder-link"), "x", error)) << error;
  EXPECT_EQ(fileText(in("folder-link")), "x");
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/x"));
  EXPECT_EQ(fileText(victim), "keep me");
}

TEST_F(SafeFile, TheTemporaryFileIsNewAndBesideTheTarget) {
  plant(in("t"), "old");
  safefile::PendingFile pending;
  std::string error;
  ASSERT_TRUE(pending.create(in("t"), error)) << error;
  const std::string temp = pending.temporaryPath();
  EXPECT_EQ(temp.rfind(in("t.sylvane-part-"), 0), 0u) << temp;
  struct stat st {};
  ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_nlink, 1u);
  // A second save of the same target at the same time gets a name of its own.
  safefile::PendingFile other;
  ASSERT_TRUE(other.create(in("t"), error)) << error;
  EXPECT_NE(other.temporaryPath(), temp);
  ASSERT_TRUE(pending.writeAt(0, "new", 3));
  other.discard();
  EXPECT_EQ(fileText(in("t")), "old");
  ASSERT_TRUE(pending.commit(error)) << error;
  EXPECT_EQ(fileText(in("t")), "new");
  EXPECT_EQ(workFiles(), std::vector<std::string>{"t"});
}

TEST_F(SafeFile, AnAbandonedSaveLeavesTheTargetAndNoTemporary) {
  plant(in("t"), "old");
  {
    safefile::PendingFile pending;
    std::string error;
    ASSERT_TRUE(pending.create(in("t"), error)) << error;
    ASSERT_TRUE(pending.writeAt(0, "half", 4));
  }
  EXPECT_EQ(fileText(in("t")), "old");
  EXPECT_EQ(workFiles(), std::vector<std::string>{"t"});
}

TEST_F(SafeFile, AFailedWriteLeavesTheOldFileByteIdentical) {
  plant(in("t"), "old contents");
  std::string error;
  bool saved = true;
  {
    testsupport::FileSizeLimit limit(16);
    ASSERT_TRUE(limit.active());
    saved = save(in("t"), std::string(4096, 'n'), error);
  }
  EXPECT_FALSE(saved);
  EXPECT_NE(error.find("cannot write '" + in("t.sylvane-part-")), std::string::npos) << error;
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(fileText(in("t")), "old contents");
  EXPECT_EQ(workFiles(), std::vector<std::string>{"t"});
}

TEST_F(SafeFile, RefusesTargetsTheRenameWouldDestroyAndFoldersItCannotWrite) {
  std::string error;
  ASSERT_EQ(::mkdir(in("folder").c_str(), 0700), 0);
  EXPECT_FALSE(save(in("folder"), "x", error));
  EXPECT_EQ(error, "'" + in("folder") + "' exists and is not a regular file");
  EXPECT_TRUE(std::filesystem::is_directory(in("folder")));
  EXPECT_FALSE(save(in("missing/t"), "x", error));
  EXPECT_EQ(error.rfind("cannot create '" + in("missing/t.sylvane-part-"), 0), 0u) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// A replaced file's bits are its own; a symbolic link at the target is no file of the save's, so the
// new file gets a new file's bits (0666 less the umask), never those of the file the link leads to.
TEST_F(SafeFile, AReplacedFileKeepsItsPermissions) {
  plant(in("t"), "old");
  ASSERT_EQ(::chmod(in("t").c_str(), 0640), 0);
  std::string error;
  ASSERT_TRUE(save(in("t"), "new", error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(in("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const std::string led = outside_ + "/led to";
  plant(led, "behind the link");
  ASSERT_EQ(::chmod(led.c_str(), 0751), 0);
  ASSERT_EQ(::symlink(led.c_str(), in("link").c_str()), 0);
  const mode_t mask = ::umask(027);
  const bool saved = save(in("link"), "new", error);
  ::umask(mask);
  ASSERT_TRUE(saved) << error;
  ASSERT_EQ(::lstat(in("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u) << std::oct << (st.st_mode & 0777);
  ASSERT_EQ(::stat(led.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);
  EXPECT_EQ(fileText(led), "behind the link");
}

} // namespace
