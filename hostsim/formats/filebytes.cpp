// Files read with pread.
#include "hostsim/formats/filebytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "formats/bytes.h"
#include "safefile/reading.h"

namespace hostformats {

namespace {

// One hook for every FileBytes in the process, built on first use; setOpenedForReadingHook
// replaces it and an empty function means none.
std::function<void(const std::string&)>& openedForReadingHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Closes the descriptor on every failing path.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // Hands the descriptor over, so the destructor no longer closes it.
  int release() { return std::exchange(fd, -1); }
};

} // namespace

void setOpenedForReadingHook(std::function<void(const std::string& path)> hook) {
  openedForReadingHook() = std::move(hook);
}

FileBytes::~FileBytes() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool FileBytes::open(const std::string& path, std::string& error) {
  // Only a regular file: a pipe at the name would hold the open.
  const safefile::OpenedFile opened = safefile::openRegularFile(path);
  Descriptor file{opened.fd};
  struct stat status {};
  // Tested before the descriptor, so a pipe or device at the name gets its own message rather than
  // one built from errno.
  if (opened.status == safefile::ReadStatus::NotRegular) {
    error = "'" + path + "' is not a regular file";
    return false;
  }
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  path_ = path;
  // The size is taken once here; every later read stays inside it, so bytes the file gains later
  // are never seen.
  size_ = static_cast<std::size_t>(status.st_size);
  // Taken only after every check passed; on the failing paths above, `file` closes the descriptor.
  fd_ = file.release();
  // Runs after the size is taken and before any byte is read: a test that truncates the file here
  // makes read() report it shorter than when opened.
  if (openedForReadingHook()) {
    openedForReadingHook()(path);
  }
  return true;
}

bool FileBytes::read(std::size_t offset, void* out, std::size_t count, std::string& error) const {
  auto* to = static_cast<char*>(out);
  while (count > 0) {
    // pread reads at an absolute offset without moving a file position, so read() can be const and
    // needs no seek; short reads loop until count bytes arrive.
    const ssize_t n = ::pread(fd_, to, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error = "cannot read '" + path_ + "': " + std::strerror(errno);
      return false;
    }
    // End of file before count bytes: the file shrank below the size taken at open.
    if (n == 0) {
      error = "cannot read '" + path_ + "': it is shorter than when it was opened";
      return false;
    }
    to += n;
    offset += static_cast<std::size_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FileBytes::checkSize(std::string& error) const {
  if (size_ > formats::maxFileBytes) {
    error = "'" + path_ + "' is too large";
    return false;
  }
  return true;
}

bool FileBytes::readAll(std::unique_ptr<uint8_t[]>& bytes, std::string& error) const {
  if (!checkSize(error)) {
    return false;
  }
  // An empty file still gets one byte, so get() is not null; read() with count 0 returns true at
  // once.
  bytes.reset(new uint8_t[size_ == 0 ? 1 : size_]);
  return read(0, bytes.get(), size_, error);
}

namespace {
// Large enough that the fields between two arrays cost one read; arrays longer than it bypass it.
constexpr std::size_t kBufferBytes = std::size_t{64} << 10;
} // namespace

bool FileReader::fill() {
  // Refills from the position: at most 64 KiB, or what is left, e.g. 100 bytes when 100 remain.
  buffer_.resize(std::min(kBufferBytes, remaining()));
  bufferStart_ = position_;
  if (!file_.read(position_, buffer_.data(), buffer_.size(), readError_)) {
    // Emptied so that no stale bytes count as buffered after a failed read.
    buffer_.clear();
    return false;
  }
  return true;
}

bool FileReader::buffered(std::size_t n) {
  if (n > remaining()) {
    return false;
  }
  const bool inside = position_ >= bufferStart_ && position_ + n <= bufferStart_ + buffer_.size();
  return inside || fill();
}

bool FileReader::take(void* out, std::size_t n) {
  if (n == 0) { // an empty vector's data() may be null, which memcpy may not be given
    return true;
  }
  auto* to = static_cast<uint8_t*>(out);
  const std::size_t start = position_;
  // Copies the part the buffer already holds; fill() below then starts at the advanced position,
  // so the rest lands at the buffer's front.
  if (position_ >= bufferStart_ && position_ < bufferStart_ + buffer_.size()) {
    const std::size_t held = std::min(n, bufferStart_ + buffer_.size() - position_);
    std::memcpy(to, buffer_.data() + (position_ - bufferStart_), held);
    to += held;
    position_ += held;
    n -= held;
  }
  bool ok = true;
  if (n >= kBufferBytes) {
    ok = file_.read(position_, to, n, readError_);
  } else if (n > 0 && (ok = fill())) {
    std::memcpy(to, buffer_.data(), n);
  }
  // On failure the position returns to where the call began, so nothing is consumed.
  position_ = ok ? position_ + n : start;
  return ok;
}

bool FileReader::text(std::string& v) {
  const std::size_t start = position_;
  uint32_t n = 0;
  // The count is checked against the bytes left before resizing, so an impossible count allocates
  // nothing; the position returns past the consumed count.
  if (!u32(n) || n > remaining()) {
    position_ = start;
    return false;
  }
  v.resize(n);
  if (!take(&v[0], n)) {
    position_ = start;
    return false;
  }
  return true;
}

} // namespace hostformats
