// Saves that never damage the file they replace: write beside the target, then rename.
#include "safefile/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace safefile {

namespace {

constexpr int kCreateAttempts = 64;
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

std::string systemError() {
  return std::strerror(errno);
}

uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Six characters that differ between processes, threads and calls. Exclusive creation, not the
// suffix, is what makes the name safe; the suffix only makes a clash (and a retry) rare.
std::string uniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t bits = mix(now ^ mix(static_cast<uint64_t>(::getpid()) << 32 ^ counter.fetch_add(1)));
  std::string suffix(6, 'x');
  for (char& c : suffix) {
    c = digits[bits % 62];
    bits /= 62;
  }
  return suffix;
}

} // namespace

bool writeAllAt(int fd, uint64_t offset, const void* data, std::size_t n) {
  if (fd < 0 || offset > kMaxOffset || n > kMaxOffset - offset) {
    errno = EINVAL;
    return false;
  }
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return false;
    if (put == 0) {
      errno = EIO;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

bool PendingFile::create(const std::string& target, std::string& error) {
  discard();
  struct stat existing {};
  const bool exists = ::lstat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    error = "'" + target + "' exists and is not a regular file";
    return false;
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string temp = target + ".part-" + uniqueSuffix();
    static_assert(sizeof(".part-") - 1 + 6 == kTemporarySuffixLength);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0) {
      error = "cannot create '" + temp + "': " + systemError();
      return false;
    }
    // A re-saved file keeps who may read it; failing to copy the bits does not stop the save.
    if (exists && S_ISREG(existing.st_mode))
      (void)::fchmod(fd, existing.st_mode & 0777);
    fd_ = fd;
    target_ = target;
    temp_ = std::move(temp);
    return true;
  }
  error = "cannot create a temporary file beside '" + target + "': every name tried is taken";
  return false;
}

uint64_t PendingFile::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0)
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool PendingFile::commit(std::string& error) {
  if (fd_ < 0) {
    error = "no temporary file to save as '" + target_ + "'";
    return false;
  }
  // A full disk or a lost server can show only when the file is closed.
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    error = "cannot write '" + temp_ + "': " + systemError();
    discard();
    return false;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = "cannot replace '" + target_ + "': " + systemError();
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void PendingFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

bool writeFile(const std::string& target, const void* data, std::size_t size, std::string& error) {
  PendingFile file;
  if (!file.create(target, error))
    return false;
  if (!file.writeAt(0, data, size)) {
    error = "cannot write '" + file.temporaryPath() + "': " + systemError();
    return false;
  }
  return file.commit(error);
}

} // namespace safefile
