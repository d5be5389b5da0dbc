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
  // The base is built with no buffer because buffer_ is constructed only after it; rdbuf()
  // attaches buffer_ once it exists, and the stream then reads the descriptor in binary mode.
  explicit DescriptorInput(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in | std::ios::binary) {
    rdbuf(&buffer_);
  }

private:
  __gnu_cxx::stdio_filebuf<char> buffer_;
};

} // namespace

// Checks the path with stat, opens it without blocking, then checks the opened descriptor again
// with fstat, since the path may name another object by the time it is opened. Only a regular file
// yields a descriptor; any other outcome sets status, error and errno alike.
OpenedFile openRegularFile(const std::string& path) {
  OpenedFile opened;
  // Sets errno as well as the error field, so a caller reading errno after a refusal sees the same
  // code.
  const auto failed = [&](ReadStatus status, int error) {
    opened.status = status;
    opened.error = errno = error;
    return opened;
  };
  // A folder reports EISDIR; every other non-regular kind, such as a device, pipe or socket,
  // reports EINVAL.
  const auto notRegular = [&](const struct stat& st) {
    return failed(ReadStatus::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  };
  // Checked before opening too: opening a device can itself have effects.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return failed(errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed, errno);
  if (!S_ISREG(st.st_mode))
    return notRegular(st);
  // Non-blocking, so that a pipe put in its place meanwhile cannot hold the open; reads of a
  // regular file ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return failed(errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed, errno);
  // Tests what was actually opened, not what the path named at the stat above.
  if (::fstat(fd, &st) != 0) {
    const int why = errno;
    ::close(fd);
    return failed(ReadStatus::Failed, why);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular(st);
  }
  opened.fd = fd;
  opened.status = ReadStatus::Ok;
  return opened;
}

// On success the stream takes over the descriptor. If fdopen fails, the descriptor is closed here,
// errno is kept across the close, and the status becomes Failed even though the open succeeded.
std::FILE* openRegularFileStream(const std::string& path, ReadStatus* status) {
  const OpenedFile opened = openRegularFile(path);
  if (status != nullptr)
    *status = opened.status;
  if (opened.fd < 0)
    return nullptr;
  std::FILE* file = ::fdopen(opened.fd, "rb");
  if (file == nullptr) {
    const int why = errno;
    ::close(opened.fd);
    errno = why;
    if (status != nullptr)
      *status = ReadStatus::Failed;
  }
  return file;
}

// Never returns null: a refused path gets an empty stream already in the fail state, so callers
// test it as they would any failed open.
std::unique_ptr<std::istream> openRegularFileInput(const std::string& path, ReadStatus* status) {
  const OpenedFile opened = openRegularFile(path);
  if (status != nullptr)
    *status = opened.status;
  if (opened.fd >= 0)
    return std::make_unique<DescriptorInput>(opened.fd);
  auto refused = std::make_unique<std::istringstream>();
  refused->setstate(std::ios::failbit);
  errno = opened.error;
  return refused;
}

// The fstat size rejects oversized files before any buffer is allocated. The buffer holds one byte
// more than the limit, so a file that grew after the check is still caught. For example, with
// maxBytes 4 and a file grown to 10 bytes, the loop stops at 5 bytes and 5 > 4 gives TooLarge.
ReadStatus readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                           std::string& error) {
  text.clear();
  const auto fail = [&](ReadStatus status, const std::string& reason) {
    error = "'" + path + "' " + reason;
    return status;
  };
  const auto unreadable = [] { return std::string("cannot be read: ") + std::strerror(errno); };
  const OpenedFile opened = openRegularFile(path);
  const int fd = opened.fd;
  switch (opened.status) {
  case ReadStatus::Ok:
    break;
  case ReadStatus::Missing:
    return fail(ReadStatus::Missing, "does not exist");
  case ReadStatus::NotRegular:
    return fail(ReadStatus::NotRegular, "is not a regular file");
  default:
    return fail(ReadStatus::Failed, unreadable());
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
    // A read interrupted by a signal is retried.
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
