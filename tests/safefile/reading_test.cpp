// Small files read whole, never a device, a pipe or a file beyond the limit.
#include "safefile/reading.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/formats/support.h"

namespace {

using safefile::ReadStatus;

class ReadingTest : public formatstest::TempDirTest {};

TEST_F(ReadingTest, ReadsOnlyRegularFilesUpToTheLimit) {
  std::ofstream(path("exact"), std::ios::binary) << std::string(64, 'e');
  std::ofstream(path("over"), std::ios::binary) << std::string(65, 'o');
  std::ofstream(path("empty"), std::ios::binary);
  ASSERT_EQ(::symlink(path("exact").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", path("zero").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  struct Row {
    std::string name;
    ReadStatus status;
    std::string text;
    std::string reason;
  };
  const Row rows[] = {
      {"exact", ReadStatus::Ok, std::string(64, 'e'), ""},
      {"link", ReadStatus::Ok, std::string(64, 'e'), ""},
      {"empty", ReadStatus::Ok, "", ""},
      {"over", ReadStatus::TooLarge, "", "is too large (more than 64 bytes)"},
      {"zero", ReadStatus::NotRegular, "", "is not a regular file"},
      {"fifo", ReadStatus::NotRegular, "", "is not a regular file"},
      {"folder", ReadStatus::NotRegular, "", "is not a regular file"},
      {"missing", ReadStatus::Missing, "", "does not exist"},
  };
  for (const Row& r : rows) {
    std::string text = "stale", error;
    EXPECT_EQ(safefile::readRegularFile(path(r.name), 64, text, error), r.status) << r.name;
    EXPECT_EQ(text, r.text) << r.name;
    if (r.status != ReadStatus::Ok) {
      EXPECT_EQ(error, "'" + path(r.name) + "' " + r.reason);
    }
  }
  std::string text, error;
  EXPECT_EQ(safefile::readRegularFile("/dev/zero", 1 << 20, text, error), ReadStatus::NotRegular);
}

TEST_F(ReadingTest, AnUnreadableFileIsAFailureWithTheSystemsWording) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  std::ofstream(path("locked")) << "x";
  ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
  std::string text, error;
  EXPECT_EQ(safefile::readRegularFile(path("locked"), 64, text, error), ReadStatus::Failed);
  EXPECT_EQ(error, "'" + path("locked") + "' cannot be read: Permission denied");
}

} // namespace
