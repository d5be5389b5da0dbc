// Small files read whole, and files opened for reading: never a device, a pipe or a file beyond the limit.
#include "safefile/reading.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/formats/support.h"
#include "tests/support/bounded_call.h"

namespace {
int gOpenFails = 0; // while set, every open() fails with this errno
} // namespace

// Interposed, so that open() can refuse a regular file with EINVAL, as it does for reasons of its
// own (O_DIRECT on some file systems, names some file systems cannot hold).
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (gOpenFails != 0) {
    errno = gOpenFails;
    return -1;
  }
  using Real = int (*)(const char*, int, ...);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "open"));
  return real(path, flags, mode);
}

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

// Each opener takes a regular file or a link to one, and refuses a pipe, a device, a folder and a
// missing file at once, with the errno its callers tell apart. A pipe without a writer would hold a
// blocking open for ever: the calls are bounded so that such a regression fails here.
TEST_F(ReadingTest, OpenersTakeOnlyRegularFilesAndNeverBlock) {
  std::ofstream(path("file"), std::ios::binary) << "abc";
  ASSERT_EQ(::symlink(path("file").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", path("zero").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(path("fifo").c_str(), path("fifolink").c_str()), 0);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  struct Row {
    std::string path;
    int error; // 0: the file opens
    ReadStatus status;
  };
  const Row rows[] = {{path("file"), 0, ReadStatus::Ok},
                      {path("link"), 0, ReadStatus::Ok},
                      {path("fifo"), EINVAL, ReadStatus::NotRegular},
                      {path("fifolink"), EINVAL, ReadStatus::NotRegular},
                      {path("zero"), EINVAL, ReadStatus::NotRegular},
                      {"/dev/zero", EINVAL, ReadStatus::NotRegular},
                      {path("folder"), EISDIR, ReadStatus::NotRegular},
                      {path("missing"), ENOENT, ReadStatus::Missing}};
  EXPECT_TRUE(testsupport::endsWithinBounds(
      [&] {
        for (const Row& r : rows) {
          SCOPED_TRACE(r.path);
          ReadStatus status = ReadStatus::Failed;
          const auto refused = [&](bool opened) {
            const int why = errno;
            EXPECT_FALSE(opened);
            EXPECT_EQ(why, r.error);
            EXPECT_EQ(status, r.status);
          };
          const safefile::OpenedFile opened = safefile::openRegularFile(r.path);
          const int fd = opened.fd;
          status = opened.status;
          EXPECT_EQ(opened.error, r.error);
          char bytes[4] = {};
          if (r.error == 0) {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(status, ReadStatus::Ok);
            EXPECT_EQ(::read(fd, bytes, 4), 3);
            EXPECT_STREQ(bytes, "abc");
            ::close(fd);
          } else {
            refused(fd >= 0);
          }
          status = ReadStatus::Failed;
          std::FILE* file = safefile::openRegularFileStream(r.path, &status);
          if (r.error == 0) {
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(status, ReadStatus::Ok);
            EXPECT_EQ(std::fread(bytes, 1, 4, file), 3u);
            std::fclose(file);
          } else {
            refused(file != nullptr);
          }
          status = ReadStatus::Failed;
          const std::unique_ptr<std::istream> in = safefile::openRegularFileInput(r.path, &status);
          ASSERT_NE(in, nullptr);
          if (r.error == 0) {
            EXPECT_EQ(status, ReadStatus::Ok);
            std::string word;
            EXPECT_TRUE(*in >> word);
            EXPECT_EQ(word, "abc");
            in->clear();
            EXPECT_EQ(in->seekg(0, std::ios::end).tellg(), 3);
          } else {
            refused(static_cast<bool>(*in));
          }
        }
      },
      10));
}

// A regular file that open() refuses with EINVAL is one that could not be read, not one that is
// not regular: the reason is worded as the system words it.
TEST_F(ReadingTest, AnOpenRefusedForAnotherReasonIsNotTakenForAFileThatIsNotRegular) {
  std::ofstream(path("file"), std::ios::binary) << "abc";
  gOpenFails = EINVAL;
  const safefile::OpenedFile opened = safefile::openRegularFile(path("file"));
  ReadStatus streamStatus = ReadStatus::Ok, inputStatus = ReadStatus::Ok;
  std::FILE* const file = safefile::openRegularFileStream(path("file"), &streamStatus);
  const bool input = static_cast<bool>(*safefile::openRegularFileInput(path("file"), &inputStatus));
  std::string text, error;
  const ReadStatus read = safefile::readRegularFile(path("file"), 64, text, error);
  gOpenFails = 0;
  EXPECT_EQ(opened.fd, -1);
  EXPECT_EQ(opened.status, ReadStatus::Failed);
  EXPECT_EQ(opened.error, EINVAL);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(streamStatus, ReadStatus::Failed);
  EXPECT_FALSE(input);
  EXPECT_EQ(inputStatus, ReadStatus::Failed);
  EXPECT_EQ(read, ReadStatus::Failed);
  EXPECT_EQ(error, "'" + path("file") + "' cannot be read: Invalid argument");
}

} // namespace
