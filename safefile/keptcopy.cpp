// Earlier files kept aside: made whole before they take their name, held while needed.
#include "safefile/keptcopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "safefile/internal.h"
#include "safefile/reading.h"
#include "safefile/safefile.h"

namespace safefile {
namespace internal {

namespace {

std::string systemError() {
  return std::strerror(errno);
}

void closeKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// A sweep holds a copy's lock only while it looks at it: a shared lock waits this long for it.
constexpr int kSharedLockWaitMs = 500;
constexpr int kSharedLockPollMs = 5;

// Copies the file `from` into the open descriptor `to`, and tells what `from` was (`source`) as
// the copy began; only a regular file, so that a pipe put at the name after it was checked cannot
// hold the open.
bool copyFile(const std::string& from, int to, struct stat& source, std::string& error) {
  const OpenedFile opened = openRegularFile(from);
  const int in = opened.fd;
  if (in < 0 || ::fstat(in, &source) != 0) {
    error = opened.status == ReadStatus::NotRegular ? "'" + from + "' exists and is not a regular file"
                                                    : "cannot read '" + from + "': " + systemError();
    if (in >= 0)
      ::close(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      const bool ok = got == 0;
      if (!ok)
        error = "cannot read '" + from + "': " + systemError();
      ::close(in);
      return ok;
    }
    if (!writeAllAt(to, offset, buffer.data(), static_cast<std::size_t>(got))) {
      error = "cannot copy '" + from + "': " + systemError();
      ::close(in);
      return false;
    }
    offset += static_cast<uint64_t>(got);
  }
}

// Keeps the lock of a written descriptor in a duplicate and closes the original, so that a
// write error that shows only at the close is seen. The duplicate, or -1.
int closeKeepingLock(int fd) {
  const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const int closed = ::close(fd);
  if (lock >= 0 && closed != 0) {
    closeKeepingErrno(lock);
    return -1;
  }
  return lock;
}

// Renames `from`, a whole and flushed copy of target's earlier file, to a new
// "<target>.earlier-XXXXXX" that replaces no file; its name in `name`. False with errno set.
bool renameEarlier(const std::string& from, const std::string& target, std::string& name) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    name = newEarlierName(target);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EEXIST)
      continue;
    if (errno != EINVAL && errno != ENOSYS)
      return false;
    // A file system that cannot refuse to replace: the name is random, and checked just before.
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 || errno != ENOENT)
      continue;
    return std::rename(from.c_str(), name.c_str()) == 0;
  }
  errno = EEXIST;
  return false;
}

// A shared flock, waiting a little for a sweep that looks at the file: 0, or the errno of the
// failure (EWOULDBLOCK: another lock holds the file).
int lockShared(int fd) {
  for (int waited = 0;; waited += kSharedLockPollMs) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
      return 0;
    if (errno == EINTR)
      continue;
    if (errno != EWOULDBLOCK || waited >= kSharedLockWaitMs)
      return errno;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSharedLockPollMs));
  }
}

} // namespace

KeptCopy::~KeptCopy() {
  release();
}

KeptCopy::KeptCopy(KeptCopy&& other) noexcept {
  *this = std::move(other);
}

KeptCopy& KeptCopy::operator=(KeptCopy&& other) noexcept {
  if (this != &other) {
    release();
    name_ = std::move(other.name_);
    copied_ = other.copied_;
    source_ = other.source_;
    device_ = other.device_;
    inode_ = other.inode_;
    lock_ = other.lock_;
    other.name_.clear();
    other.lock_ = -1;
  }
  return *this;
}

void KeptCopy::release() {
  if (lock_ >= 0)
    ::close(lock_);
  lock_ = -1;
}

bool KeptCopy::make(const std::string& target, const struct stat& earlier, bool link, std::string& error) {
  leave();
  if (link) {
    if (makeLink(target, earlier))
      return true;
    const bool noLink = errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP || errno == EWOULDBLOCK;
    if (S_ISLNK(earlier.st_mode) || !noLink) {
      error = "cannot keep '" + target + "' aside: " + systemError();
      return false;
    }
  }
  return makeCopy(target, error);
}

// A second hard link, so that the target is never missing. The earlier file is locked (shared,
// read-only) before its new name exists, so that no sweep sees that name unheld. A file that
// cannot be opened (a symbolic link, no permission to read) is linked unlocked: no sweep removes it
// either. False with errno set (EWOULDBLOCK: another lock holds the file).
bool KeptCopy::makeLink(const std::string& target, const struct stat& earlier) {
  // Only a regular file is opened: a device or a pipe put at the target is never.
  const int fd =
      S_ISREG(earlier.st_mode) ? ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
  struct stat opened {};
  if (fd >= 0) {
    const int locked =
        ::fstat(fd, &opened) == 0 && opened.st_dev == earlier.st_dev && opened.st_ino == earlier.st_ino
            ? lockShared(fd)
            : EWOULDBLOCK; // replaced meanwhile: a copy keeps what is there now
    if (locked == EWOULDBLOCK) {
      ::close(fd);
      errno = EWOULDBLOCK;
      return false;
    }
  }
  std::string name;
  bool linked = false;
  for (int attempt = 0; attempt < kCreateAttempts && !linked; ++attempt) {
    name = newEarlierName(target);
    linked = ::link(target.c_str(), name.c_str()) == 0;
    if (!linked && errno != EEXIST)
      break;
  }
  struct stat made {};
  if (linked && (::lstat(name.c_str(), &made) != 0 || (fd >= 0 && made.st_ino != opened.st_ino))) {
    // The target was replaced between the lock and the link: the link is not of the locked file.
    ::unlink(name.c_str());
    linked = false;
    errno = EWOULDBLOCK;
  }
  if (!linked) {
    if (fd >= 0)
      closeKeepingErrno(fd);
    return false;
  }
  name_ = std::move(name);
  copied_ = false;
  source_ = earlier;
  device_ = made.st_dev;
  inode_ = made.st_ino;
  lock_ = fd;
  return true;
}

// A copy under a temporary name, flushed, given the earlier file's owner, group and bits, and only
// then its kept name. Held by the exclusive lock of its temporary file.
bool KeptCopy::makeCopy(const std::string& target, std::string& error) {
  std::string temp;
  const int fd = createTemporary(target, temp, error);
  if (fd < 0)
    return false;
  struct stat made {};
  bool copied = copyFile(target, fd, source_, error) && ::fstat(fd, &made) == 0;
  if (copied && !flushData(fd)) {
    error = "cannot write '" + temp + "': " + systemError();
    copied = false;
  }
  lock_ = closeKeepingLock(fd);
  if (copied && lock_ < 0) {
    error = "cannot write '" + temp + "': " + systemError();
    copied = false;
  }
  // Only now, as for a save: until then the copy is private, and a sweep can open it for writing
  // (NFS locks only such a descriptor) to remove what a killed copy of a read-only file left.
  if (copied)
    Access::of(source_).giveTo(lock_);
  std::string name;
  if (copied && !renameEarlier(temp, target, name)) {
    error = "cannot keep '" + target + "' aside: " + systemError();
    copied = false;
  }
  if (!copied) {
    ::unlink(temp.c_str());
    release();
    return false;
  }
  name_ = std::move(name);
  copied_ = true;
  device_ = made.st_dev;
  inode_ = made.st_ino;
  return true;
}

bool KeptCopy::isThere() const {
  struct stat st {};
  return held() && ::lstat(name_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool KeptCopy::isStillAt(const std::string& target) const {
  struct stat st {};
  if (!isThere() || ::lstat(target.c_str(), &st) != 0)
    return false;
  if (!copied_)
    return st.st_dev == device_ && st.st_ino == inode_;
  return st.st_dev == source_.st_dev && st.st_ino == source_.st_ino && st.st_size == source_.st_size &&
         st.st_mtim.tv_sec == source_.st_mtim.tv_sec && st.st_mtim.tv_nsec == source_.st_mtim.tv_nsec;
}

bool KeptCopy::holdsTheBytesOf(const std::string& target) const {
  if (!isThere())
    return false;
  const int fd = ::open(name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool same = sameBytes(fd, target);
  ::close(fd);
  return same;
}

bool KeptCopy::isWrittenThroughOtherLinks(const std::string& target) const {
  struct stat st {};
  return copied_ && source_.st_nlink > 1 && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_dev == source_.st_dev && st.st_ino == source_.st_ino;
}

bool KeptCopy::putBack(const std::string& target) {
  if (!held()) {
    errno = ENOENT;
    return false;
  }
  if (std::rename(name_.c_str(), target.c_str()) != 0)
    return false;
  leave();
  return true;
}

bool KeptCopy::copyInto(const std::string& target) const {
  if (!isThere()) {
    errno = ENOENT;
    return false;
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat copied {};
  std::string ignored;
  const bool back = copyFile(name_, fd, copied, ignored) && flushData(fd);
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  errno = back ? errno : saved;
  return back && closed;
}

bool KeptCopy::drop() {
  if (isThere() && ::unlink(name_.c_str()) != 0)
    return false;
  leave();
  return true;
}

void KeptCopy::leave() {
  release();
  name_.clear();
  copied_ = false;
}

} // namespace internal
} // namespace safefile
