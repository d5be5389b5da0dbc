// Read-only file mappings.
#include "hostsim/formats/mappedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hostformats {

namespace {

// Closes the descriptor on every path; the mapping outlives it.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

} // namespace

MappedFile::~MappedFile() {
  if (mapping_ != nullptr) {
    ::munmap(mapping_, size_);
  }
}

bool MappedFile::open(const std::string& path, std::string& error) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "cannot open '" + path + "': it is no regular file";
    return false;
  }
  size_ = static_cast<std::size_t>(status.st_size);
  if (size_ == 0) {
    static const uint8_t kNothing = 0;
    data_ = &kNothing; // an empty file: a valid pointer to no bytes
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
  return true;
}

} // namespace hostformats
