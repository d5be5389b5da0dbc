// Reads that take only regular files: bounded whole-file reads and openers that never block.
#include "safefile/reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace safefile {

namespace {

// A binary input stream over a descriptor it owns.
class DescriptorInput : public std::istream {
public:
  explicit DescriptorInput(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in | std::ios::binary) {
    rdbuf(&buffer_);
  }

private:
  __gnu_cxx::stdio_filebuf<char> buffer_;
};

} // namespace

int openRegularFile(const std::string& path) {
  // Checked before opening too: opening a device can itself have effects.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Non-blocking, so that a pipe put in its place meanwhile cannot hold the open; reads of a
  // regular file ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}

std::FILE* openRegularFileStream(const std::string& path) {
  const int fd = openRegularFile(path);
  if (fd < 0)
    return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int why = errno;
    ::close(fd);
    errno = why;
  }
  return file;
}

std::unique_ptr<std::istream> openRegularFileInput(const std::string& path) {
  const int fd = openRegularFile(path);
  if (fd >= 0)
    return std::make_unique<DescriptorInput>(fd);
  const int why = errno;
  auto refused = std::make_unique<std::istringstream>();
  refused->setstate(std::ios::failbit);
  errno = why;
  return refused;
}

bool isNotRegularError(int error) {
  return error == EISDIR || error == EINVAL;
}

ReadStatus readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                           std::string& error) {
  text.clear();
  const auto fail = [&](ReadStatus status, const std::string& reason) {
    error = "'" + path + "' " + reason;
    return status;
  };
  const auto unreadable = [] { return std::string("cannot be read: ") + std::strerror(errno); };
  const int fd = openRegularFile(path);
  if (fd < 0) {
    if (errno == ENOENT)
      return fail(ReadStatus::Missing, "does not exist");
    return isNotRegularError(errno) ? fail(ReadStatus::NotRegular, "is not a regular file")
                                    : fail(ReadStatus::Failed, unreadable());
  }
  const std::string tooLarge = "is too large (more than " + std::to_string(maxBytes) + " bytes)";
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string why = unreadable();
    ::close(fd);
    return fail(ReadStatus::Failed, why);
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return fail(ReadStatus::TooLarge, tooLarge);
  }
  std::vector<char> buffer(maxBytes + 1);
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const std::string why = unreadable();
      ::close(fd);
      return fail(ReadStatus::Failed, why);
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > maxBytes)
    return fail(ReadStatus::TooLarge, tooLarge);
  text.assign(buffer.data(), got);
  return ReadStatus::Ok;
}

} // namespace safefile
