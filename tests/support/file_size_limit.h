// Makes writes fail part-way, as on a full disk: a lowered file-size limit with SIGXFSZ ignored,
// so an oversized write returns EFBIG instead of killing the process. Works as root, where a
// read-only folder would not stop a write.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace testsupport {

class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    active_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
    rlimit small = old_;
    small.rlim_cur = bytes;
    active_ = active_ && setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (active_)
      setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set; the test must not rely on failing writes then.
  bool active() const { return active_; }

private:
  rlimit old_{};
  bool active_ = false;
  void (*oldHandler_)(int) = SIG_DFL;
};

} // namespace testsupport
