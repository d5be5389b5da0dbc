// Outputs that their user makes private while a run saves them: the saved file must be as private as
// the file it replaces is when it takes its name, not as the file was when the save began.
//
// The flushes are interposed (tests/support/interposed_calls.h): include this header in one source
// file of a suite linked with sylvane_interposing_suite().
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/another_user.h"
#include "tests/support/interposed_calls.h"

namespace testsupport {
namespace madeprivate {

inline std::optional<std::string> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// At the first flush of the bytes of a save of `output`, its target made private: the earlier file
// chmod 0600, or, where there is none, a new file created 0600 (what it holds in `left`). A set's
// copy of the earlier file, a temporary of the output too, holds the earlier bytes and is passed
// over. Whether it was done.
inline bool makePrivateOnItsSave(int fd, const std::string& output, std::string& left) {
  const std::string temporary = interposed::pathOf(fd);
  const std::size_t suffix = temporary.rfind(".sylvane-part-");
  if (suffix == std::string::npos ||
      std::filesystem::path(temporary.substr(0, suffix)).filename().string() != output)
    return false;
  const std::string target = temporary.substr(0, suffix);
  const std::optional<std::string> earlier = bytesOf(target);
  if (earlier && earlier == bytesOf(temporary))
    return false;
  if (earlier) {
    left = *earlier;
    EXPECT_EQ(::chmod(target.c_str(), 0600), 0) << target;
    return true;
  }
  left = "made private by its user\n";
  const int made = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(made, 0) << target;
  EXPECT_EQ(::write(made, left.data(), left.size()), static_cast<ssize_t>(left.size()));
  ::close(made);
  return true;
}

} // namespace madeprivate

// For each of `outputs` (names in `folder`), with an earlier file of it readable by everybody and
// without one: `run` under a umask that lets others read new files, while the user makes the output
// private as the bytes of its save are flushed. The run replaces the user's file with one that is
// 0600 too, which (as the superuser, who can become another user) another user cannot read. The
// outputs are removed before each case.
inline void expectOutputsMadePrivateStayPrivate(const std::string& folder,
                                                const std::vector<std::string>& outputs,
                                                const std::function<bool()>& run) {
  const bool otherUsers = ::geteuid() == 0;
  if (otherUsers) {
    // Every user may enter the folder, so that only a file's own bits keep them out.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string open = folder + "/readable by everybody";
    std::ofstream(open) << "open\n";
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    ASSERT_TRUE(anotherUserReads(open)) << "another user cannot reach " << folder;
    std::filesystem::remove(open);
  }
  for (const std::string& output : outputs) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(output + (earlier ? ": its earlier file made private" : ": created private"));
      for (const std::string& name : outputs)
        std::filesystem::remove(folder + "/" + name);
      const std::string path = folder + "/" + output;
      if (earlier) {
        std::ofstream(path) << "earlier " << output << "\n";
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      }
      bool madePrivate = false;
      std::string left;
      const mode_t mask = ::umask(022);
      bool ran = false;
      {
        interposed::Scoped hooks({[&](int fd, bool isFolder) {
                                    if (!isFolder && !madePrivate)
                                      madePrivate = madeprivate::makePrivateOnItsSave(fd, output, left);
                                    return 0;
                                  },
                                  {},
                                  false});
        ran = run();
      }
      ::umask(mask);
      EXPECT_TRUE(ran);
      ASSERT_TRUE(madePrivate) << "no save of " << output << " was flushed";
      EXPECT_NE(madeprivate::bytesOf(path).value_or(left), left) << "the run did not replace the user's file";
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600U) << "saved with mode " << std::oct << (st.st_mode & 0777);
      if (otherUsers) {
        EXPECT_FALSE(anotherUserReads(path));
      }
    }
  }
}

} // namespace testsupport
