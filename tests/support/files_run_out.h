// A process that runs out of open files part-way through a save: from the save's first flush of a
// file on, no further file can be opened, as when the process has too many open files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace testsupport {

// Call atFlush from the flush hook of tests/support/interposed_calls.h. At the first flush of a
// file, the open-file limit drops to the lowest descriptor that is free or that file's, whichever
// is lower: every descriptor below it is open, so once the flushed file is closed, the next open
// fails with EMFILE. The limit is restored when the object goes.
class FilesRunOut {
public:
  FilesRunOut() { ::getrlimit(RLIMIT_NOFILE, &before_); }
  ~FilesRunOut() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  FilesRunOut(const FilesRunOut&) = delete;
  FilesRunOut& operator=(const FilesRunOut&) = delete;

  int atFlush(int fd, bool folder) {
    if (folder || ran_)
      return 0;
    ran_ = true;
    int lowestFree = 0;
    while (::fcntl(lowestFree, F_GETFD) >= 0)
      ++lowestFree;
    rlimit limit = before_;
    limit.rlim_cur = static_cast<rlim_t>(std::min(lowestFree, fd));
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    return 0;
  }
  bool ran() const { return ran_; }

private:
  rlimit before_{};
  bool ran_ = false;
};

} // namespace testsupport
