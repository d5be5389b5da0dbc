// Earlier files kept aside: made whole before they take their name, held by their pair's lock.
#include "safefile/keptcopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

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

// Copies what is left to read of `in` (the file `from`) into `to` from its start. False, with
// `error`, when a read or a write failed.
bool copyBytes(int in, const std::string& from, int to, std::string& error) {
  std::vector<char> buffer(1 << 20);
  uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      error = "cannot read '" + from + "': " + systemError();
      return false;
    }
    if (got == 0)
      return true;
    if (!writeAllAt(to, offset, buffer.data(), static_cast<std::size_t>(got))) {
      error = "cannot copy '" + from + "': " + systemError();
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

// Renames `from`, a whole and flushed copy, to `name`, which it must not replace. False with errno
// set.
bool renameNew(const std::string& from, const std::string& name) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  // A file system that cannot refuse to replace: only the pair's holder makes this name.
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && std::rename(from.c_str(), name.c_str()) == 0;
}

// What a run records of a byte copy in its marker before the copy takes its name: the earlier file
// as it was copied, and the copy. A killed run's copy is unneeded while the target is still that
// file; the record, not the copy's bytes or bits, says so, so that a copy private to its saver, or
// made by a user who does not own the earlier file, is judged as well as any.
struct Record {
  uintmax_t device = 0;
  uintmax_t inode = 0;
  intmax_t size = 0;
  intmax_t seconds = 0; // of the modification time
  long nanoseconds = 0;
  uintmax_t copyDevice = 0;
  uintmax_t copyInode = 0;

  static Record of(const struct stat& earlier, const struct stat& copy) {
    return {earlier.st_dev,          earlier.st_ino, earlier.st_size, earlier.st_mtim.tv_sec,
            earlier.st_mtim.tv_nsec, copy.st_dev,    copy.st_ino};
  }
  bool isEarlier(const struct stat& st) const {
    return device == st.st_dev && inode == st.st_ino && size == st.st_size && seconds == st.st_mtim.tv_sec &&
           nanoseconds == st.st_mtim.tv_nsec;
  }
  bool isCopy(const struct stat& st) const { return copyDevice == st.st_dev && copyInode == st.st_ino; }
};

constexpr char kRecordForm[] = "sylvane kept copy 1\nearlier %ju %ju %jd %jd.%09ld\ncopy %ju %ju\n";
constexpr std::size_t kMaxRecord = 256;

std::string recordText(const Record& r) {
  char text[kMaxRecord];
  const int n = std::snprintf(text, sizeof text, kRecordForm, r.device, r.inode, r.size, r.seconds,
                              r.nanoseconds, r.copyDevice, r.copyInode);
  return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n))
                                                            : std::string();
}

// The record in the marker open as `fd`, which `st` describes: only a small file holding exactly one
// record in the form written, so that a temporary holding a save's bytes, or an earlier version's
// empty marker, has none.
std::optional<Record> recordIn(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) >= kMaxRecord)
    return std::nullopt;
  char text[kMaxRecord] = {};
  const auto size = static_cast<std::size_t>(st.st_size);
  if (::pread(fd, text, size, 0) != static_cast<ssize_t>(size))
    return std::nullopt;
  Record r;
  if (std::sscanf(text, "sylvane kept copy 1 earlier %ju %ju %jd %jd.%ld copy %ju %ju", &r.device, &r.inode,
                  &r.size, &r.seconds, &r.nanoseconds, &r.copyDevice, &r.copyInode) != 7 ||
      recordText(r) != std::string(text, size))
    return std::nullopt;
  return r;
}

} // namespace

void sweepKeptCopy(const std::string& kept, const std::string& target, int pairFd) {
  struct stat copy {
  }, now{}, pair{};
  if (::lstat(kept.c_str(), &copy) != 0 || !S_ISREG(copy.st_mode) || ::lstat(target.c_str(), &now) != 0 ||
      !S_ISREG(now.st_mode))
    return;
  // A hard link is the target itself: removing its second name loses nothing.
  bool unneeded = copy.st_dev == now.st_dev && copy.st_ino == now.st_ino;
  if (!unneeded) {
    // Only the record of whoever made the copy: the marker and the copy are that run's own files.
    const std::optional<Record> record =
        ::fstat(pairFd, &pair) == 0 && pair.st_uid == copy.st_uid ? recordIn(pairFd, pair) : std::nullopt;
    unneeded = record && record->isCopy(copy) && record->isEarlier(now);
  }
  if (unneeded)
    (void)::unlink(kept.c_str());
}

KeptCopy::KeptCopy(KeptCopy&& other) noexcept {
  *this = std::move(other);
}

KeptCopy& KeptCopy::operator=(KeptCopy&& other) noexcept {
  if (this != &other) {
    name_ = std::move(other.name_);
    copied_ = other.copied_;
    source_ = other.source_;
    access_ = other.access_;
    device_ = other.device_;
    inode_ = other.inode_;
    other.leave();
  }
  return *this;
}

bool KeptCopy::link(const std::string& target, const std::string& pair, const struct stat& earlier,
                    bool& copyInstead, std::string& error) {
  leave();
  copyInstead = false;
  name_ = keptNameOf(pair);
  if (name_.empty()) {
    error = "cannot keep '" + target + "' aside: no temporary file of this run holds its name";
    return false;
  }
  if (makeLink(target))
    return true;
  const bool noLink = errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP;
  error = "cannot keep '" + target + "' aside: " + systemError();
  copyInstead = noLink && !S_ISLNK(earlier.st_mode);
  leave();
  return false;
}

bool KeptCopy::copy(const std::string& target, PendingFile& marker, std::string& error) {
  leave();
  name_ = keptNameOf(marker.temporaryPath());
  if (name_.empty() || !marker.isOpen() || marker.size() != 0) {
    error = "cannot keep '" + target + "' aside: no temporary file of this run holds its name";
    leave();
    return false;
  }
  if (makeCopy(target, marker, error))
    return true;
  leave();
  return false;
}

// A second hard link, so that the target is never missing. Whatever the target is by now is what
// is kept: the set compares later against the file linked. False with errno set.
bool KeptCopy::makeLink(const std::string& target) {
  if (::link(target.c_str(), name_.c_str()) != 0)
    return false;
  struct stat made {};
  if (::lstat(name_.c_str(), &made) != 0) {
    const int saved = errno;
    ::unlink(name_.c_str());
    errno = saved;
    return false;
  }
  copied_ = false;
  source_ = made;
  access_ = Access::of(made);
  device_ = made.st_dev;
  inode_ = made.st_ino;
  return true;
}

// A copy under a temporary name, flushed, recorded in its marker, and only then given its kept name.
// It stays readable by its saver alone: the earlier file's access is noted, and given only to a
// copy put back.
bool KeptCopy::makeCopy(const std::string& target, PendingFile& marker, std::string& error) {
  // Only a regular file, so that a pipe put at the name after it was checked cannot hold the open.
  const OpenedFile opened = openRegularFile(target);
  if (opened.fd < 0) {
    error = opened.status == ReadStatus::NotRegular ? "'" + target + "' exists and is not a regular file"
                                                    : "cannot read '" + target + "': " + systemError();
    return false;
  }
  const int in = opened.fd;
  std::string temp;
  const int fd = createTemporary(target, temp, error);
  if (fd < 0) {
    ::close(in);
    return false;
  }
  struct stat made {};
  bool copied = ::fstat(in, &source_) == 0 && copyBytes(in, target, fd, error) && ::fstat(fd, &made) == 0;
  if (copied && !flushData(fd)) {
    error = "cannot write '" + temp + "': " + systemError();
    copied = false;
  }
  const int lock = closeKeepingLock(fd);
  if (copied && lock < 0) {
    error = "cannot write '" + temp + "': " + systemError();
    copied = false;
  }
  // Who may read the earlier file as its copy takes its name: what a put-back gives.
  struct stat now {};
  access_ = Access::of(copied && ::fstat(in, &now) == 0 ? now : source_);
  // Not flushed: a crash that loses the record only leaves the copy for the user.
  const std::string record = recordText(Record::of(source_, made));
  if (copied && (record.empty() || !marker.writeAt(0, record.data(), record.size()))) {
    error = "cannot write '" + marker.temporaryPath() + "': " + systemError();
    copied = false;
  }
  if (copied && !renameNew(temp, name_)) {
    error = "cannot keep '" + target + "' aside: " + systemError();
    copied = false;
  }
  if (!copied)
    ::unlink(temp.c_str());
  if (lock >= 0)
    ::close(lock);
  ::close(in);
  if (!copied)
    return false;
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

bool KeptCopy::isAsKeptAt(const std::string& target) const {
  struct stat st {};
  // Bits the user took away meanwhile keep nobody out that the earlier file let in.
  if (!isThere() || ::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != access_.owner ||
      st.st_gid != access_.group || (st.st_mode & 0777 & ~access_.mode) != 0)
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

namespace {

std::string modeText(mode_t bits) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(bits & 0777));
  return text;
}

} // namespace

bool KeptCopy::putBack(const std::string& target, std::string& narrowed) {
  if (!held()) {
    errno = ENOENT;
    return false;
  }
  // A link is the earlier file itself, left as it is. A copy, its saver's alone while kept, takes the
  // earlier file's access now, letting in no more than the file it replaces does, so that bits its
  // user took away while the set lived stay away.
  mode_t given = access_.mode;
  bool asReplaced = false;
  int fd = -1;
  struct stat kept {};
  if (copied_) {
    Access back = access_;
    struct stat replaced {};
    if (::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
      back.mode &= replaced.st_mode & 0777;
      asReplaced = true;
    }
    fd = ::open(name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, &kept) != 0 || kept.st_dev != device_ || kept.st_ino != inode_)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0)
      back.giveTo(fd);
    // What it was given, or the saver's bits it kept where it could not be given any.
    struct stat now {};
    given = ::lstat(name_.c_str(), &now) == 0 ? now.st_mode & 0777 : back.mode;
    asReplaced = asReplaced && given == (replaced.st_mode & 0777);
  }
  const bool back = std::rename(name_.c_str(), target.c_str()) == 0;
  const int saved = errno;
  if (!back && fd >= 0) {
    // Still a kept copy, so its saver's alone again.
    (void)::fchown(fd, kept.st_uid, kept.st_gid);
    (void)::fchmod(fd, kept.st_mode & 07777);
  }
  if (fd >= 0)
    ::close(fd);
  errno = saved;
  if (!back)
    return false;
  if ((access_.mode & ~given) != 0)
    narrowed = "'" + target + "' was put back with mode " + modeText(given) +
               (asReplaced ? ", as the file it replaced had" : "") + "; it had " + modeText(access_.mode);
  leave();
  return true;
}

bool KeptCopy::copyInto(const std::string& target) const {
  if (!isThere()) {
    errno = ENOENT;
    return false;
  }
  const int in = ::open(name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0)
    return false;
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    closeKeepingErrno(in);
    return false;
  }
  std::string ignored;
  const bool back = copyBytes(in, name_, fd, ignored) && flushData(fd);
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  ::close(in);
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
  name_.clear();
  copied_ = false;
}

} // namespace internal
} // namespace safefile
