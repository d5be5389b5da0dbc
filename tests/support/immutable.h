// Renames that fail over one file only: the immutable attribute makes a rename over the file fail
// (EPERM) while its folder stays writable, which no file mode does for root.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// Sets or clears the attribute. False where the file system lacks it or the user may not set it
// (CAP_LINUX_IMMUTABLE): a test then skips what relies on it.
inline bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Whether the attribute can be set on a file of folder (tried on a file removed again).
inline bool immutableFilesIn(const std::string& folder) {
  const std::string probe = folder + "/immutable-probe";
  std::ofstream(probe) << "probe";
  const bool ok = setImmutable(probe, true) && setImmutable(probe, false);
  ::unlink(probe.c_str());
  return ok;
}

// Clears the attribute of every entry of folder, so that a case's folder can be removed even after
// a check failed half-way.
inline void releaseImmutable(const std::string& folder) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    setImmutable(entry.path().string(), false);
}

} // namespace testsupport
