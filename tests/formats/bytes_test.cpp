// Byte helpers: checked products, shortest float texts and safe whole-file writes.
#include "formats/bytes.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "support.h"
#include "tests/support/bounded_call.h"
#include "tests/support/endless_files.h"
#include "tests/support/file_size_limit.h"

namespace {

using namespace formatstest;

TEST(CheckedProduct, RefusesNegativeFactorsAndOverflow) {
  uint64_t out = 0;
  // Succeeds only while the product stays within the limit: 3·4·5 = 60 passes a limit of 60 and
  // fails one of 59.
  EXPECT_TRUE(formats::checkedProduct({3, 4, 5}, 60, out));
  EXPECT_EQ(out, 60u);
  EXPECT_FALSE(formats::checkedProduct({3, 4, 5}, 59, out));
  // A negative factor is refused even though the product would be below the limit.
  EXPECT_FALSE(formats::checkedProduct({2, -1}, 100, out));
  // INT64_MAX squared overflows 64 bits, so this is refused even under the largest limit.
  EXPECT_FALSE(formats::checkedProduct({INT64_MAX, INT64_MAX, 4}, UINT64_MAX, out));
  // A zero factor makes the product 0, which passes a limit of 1 even though the other factor is
  // INT64_MAX.
  EXPECT_TRUE(formats::checkedProduct({0, INT64_MAX}, 1, out));
}

TEST(ShortestFloat, UsesSixDigitsWhenTheyReadBackExactly) {
  const struct {
    float value;
    const char* text;
  } cases[] = {{3.0f, "3"},   {0.0001f, "0.0001"},          {1e-05f, "1e-05"}, {3.125f, "3.125"},
               {0.1f, "0.1"}, {1.0f / 3.0f, "0.333333343"}, {-2.5f, "-2.5"},   {16777216.0f, "16777216"}};
  for (const auto& c : cases) {
    EXPECT_EQ(formats::shortestFloat(c.value), c.text);
    // Whatever text is chosen, strtof must turn it back into exactly the same float.
    EXPECT_EQ(std::strtof(formats::shortestFloat(c.value).c_str(), nullptr), c.value) << "exact";
  }
}

class WholeFile : public TempDirTest {};

TEST_F(WholeFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
  std::string error;
  ASSERT_TRUE(formats::writeWholeFile(path("f"), std::string("old"), error)) << error;
  // The folder is missing, so no temporary can be created and the message must say so.
  EXPECT_FALSE(formats::writeWholeFile(path("no/such/folder/f"), std::string("x"), error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  // A file-size limit makes the writes fail part-way; it is lifted before the checks.
  bool written = true;
  {
    const testsupport::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    // Under the 4096-byte size limit, a 100000-byte write fails part-way through.
    written = formats::writeWholeFile(path("f"), std::string(100000, 'x'), error);
  }
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  // The old contents must survive the failed write, and no partial temporary may be left beside
  // the file.
  EXPECT_EQ(fileText(path("f")), "old");
  EXPECT_EQ(filesInDir(), std::vector<std::string>{"f"});
}

TEST_F(WholeFile, RefusesToReplaceAFolderOrAPipe) {
  std::string error;
  // The test folder itself is passed as the target and must be refused as not a regular file.
  EXPECT_FALSE(formats::writeWholeFile(dir_, std::string("x"), error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  // The pipe is refused, and the test checks it is still a FIFO afterwards, not replaced by a
  // regular file.
  EXPECT_FALSE(formats::writeWholeFile(path("pipe"), std::string("x"), error));
  struct stat after {};
  ASSERT_EQ(stat(path("pipe").c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
  EXPECT_TRUE(std::filesystem::is_directory(dir_));
}

TEST_F(WholeFile, LinksPlantedAtTheTargetOrItsTemporaryNameAreNotWrittenThrough) {
  ASSERT_TRUE(std::filesystem::create_directory(path("elsewhere")));
  const std::string victim = path("elsewhere/victim");
  std::string error;
  ASSERT_TRUE(formats::writeWholeFile(victim, std::string("keep"), error)) << error;
  // A link is planted at the name f.part, pointing outside the folder, before f is written.
  ASSERT_EQ(symlink(victim.c_str(), path("f.part").c_str()), 0);
  ASSERT_TRUE(formats::writeWholeFile(path("f"), std::string("first"), error)) << error;
  ASSERT_EQ(symlink(victim.c_str(), path("g").c_str()), 0);
  // g is itself a link to the victim. The write must replace the link with a regular file rather
  // than follow it.
  ASSERT_TRUE(formats::writeWholeFile(path("g"), std::string("second"), error)) << error;
  EXPECT_EQ(fileText(victim), "keep");
  EXPECT_EQ(fileText(path("f")), "first");
  EXPECT_EQ(fileText(path("g")), "second");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path("g"))));
}

TEST_F(WholeFile, ReadOfAFolderOrMissingFileFailsWithAMessage) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(formats::readWholeFile(path("missing"), bytes, error));
  // The message must name the missing path.
  EXPECT_NE(error.find("missing"), std::string::npos);
  EXPECT_FALSE(formats::readWholeFile(dir_, bytes, error));
}

// A pipe would hold a blocking open and /dev/zero would be read up to the size limit: both are
// refused at once, with errno telling a name that is no regular file.
TEST_F(WholeFile, ReadOfAPipeOrADeviceIsRefusedAtOnce) {
  for (const testsupport::Endless kind : testsupport::kEndlessKinds) {
    SCOPED_TRACE(testsupport::endlessName(kind));
    const std::string name = path(kind == testsupport::Endless::Pipe ? "pipe" : "zero");
    ASSERT_TRUE(testsupport::makeEndless(name, kind));
    // The read has to finish within the bound of 10 given to endsWithinBounds. Otherwise a
    // blocking open or an endless read would hang the test.
    EXPECT_TRUE(testsupport::endsWithinBounds(
        [&] {
          std::vector<uint8_t> bytes;
          std::string error;
          EXPECT_FALSE(formats::readWholeFile(name, bytes, error));
          EXPECT_EQ(error, "'" + name + "' is not a regular file");
          // errno is set as well as the message, and the output vector stays empty.
          EXPECT_EQ(errno, EINVAL);
          EXPECT_TRUE(bytes.empty());
        },
        10));
  }
}

} // namespace
