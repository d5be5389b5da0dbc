// Bounded whole-file reads of small regular files.
#include "safefile/reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace safefile {

ReadStatus readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                           std::string& error) {
  text.clear();
  const auto fail = [&](ReadStatus status, const std::string& reason) {
    error = "'" + path + "' " + reason;
    return status;
  };
  const auto unreadable = [] { return std::string("cannot be read: ") + std::strerror(errno); };
  // Checked before opening too: opening a device can itself have effects.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? fail(ReadStatus::Missing, "does not exist")
                           : fail(ReadStatus::Failed, unreadable());
  if (!S_ISREG(st.st_mode))
    return fail(ReadStatus::NotRegular, "is not a regular file");
  const std::string tooLarge = "is too large (more than " + std::to_string(maxBytes) + " bytes)";
  if (static_cast<uint64_t>(st.st_size) > maxBytes)
    return fail(ReadStatus::TooLarge, tooLarge);
  // Non-blocking, so that a pipe put in its place meanwhile cannot hold the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? fail(ReadStatus::Missing, "does not exist")
                           : fail(ReadStatus::Failed, unreadable());
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(ReadStatus::NotRegular, "is not a regular file");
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
