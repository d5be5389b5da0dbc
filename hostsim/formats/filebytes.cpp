// Files read with pread.
#include "hostsim/formats/filebytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "formats/bytes.h"
#include "safefile/reading.h"

namespace hostformats {

namespace {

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
  if (opened.status == safefile::ReadStatus::NotRegular) {
    error = "'" + path + "' is not a regular file";
    return false;
  }
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  path_ = path;
  size_ = static_cast<std::size_t>(status.st_size);
  fd_ = file.release();
  if (openedForReadingHook()) {
    openedForReadingHook()(path);
  }
  return true;
}

bool FileBytes::read(std::size_t offset, void* out, std::size_t count, std::string& error) const {
  auto* to = static_cast<char*>(out);
  while (count > 0) {
    const ssize_t n = ::pread(fd_, to, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error = "cannot read '" + path_ + "': " + std::strerror(errno);
      return false;
    }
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

bool FileBytes::readAll(std::unique_ptr<uint8_t[]>& bytes, std::string& error) const {
  if (size_ > formats::maxFileBytes) {
    error = "'" + path_ + "' is too large";
    return false;
  }
  bytes.reset(new uint8_t[size_ == 0 ? 1 : size_]);
  return read(0, bytes.get(), size_, error);
}

} // namespace hostformats
