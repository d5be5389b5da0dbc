// Read-only file mappings.
#include "hostsim/formats/mappedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "safefile/reading.h"

namespace hostformats {

namespace {

// Closes the descriptor on every failing path; a mapped file keeps it for copyOut.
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

MappedFile::~MappedFile() {
  if (mapping_ != nullptr) {
    ::munmap(mapping_, size_);
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool MappedFile::copyOut(std::size_t offset, void* out, std::size_t count) const {
  auto* to = static_cast<char*>(out);
  while (count > 0) {
    const ssize_t n = ::pread(fd_, to, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    to += n;
    offset += static_cast<std::size_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool MappedFile::open(const std::string& path, std::string& error) {
  // Only a regular file: a pipe at the name would hold the open.
  Descriptor file{safefile::openRegularFile(path)};
  struct stat status {};
  if (file.fd < 0 && safefile::isNotRegularError(errno)) {
    error = "'" + path + "' is not a regular file";
    return false;
  }
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  size_ = static_cast<std::size_t>(status.st_size);
  if (size_ == 0) {
    static const uint8_t kNothing = 0;
    data_ = &kNothing; // an empty file: a valid pointer to no bytes
    fd_ = file.release();
    return true;
  }
  void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (mapped == MAP_FAILED) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    size_ = 0;
    return false;
  }
  mapping_ = mapped;
  data_ = static_cast<const uint8_t*>(mapped);
  fd_ = file.release();
  return true;
}

} // namespace hostformats
