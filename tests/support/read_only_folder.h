// A folder on a read-only mount, as on a read-only disk or share: every creation, write and
// removal in it fails (EROFS), for root too, which no file mode does.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

// Makes folder read-only for the calling thread: a bind mount in a mount namespace of its own,
// gone with the process, so call it in a child process (bounded_call.h). The working folder is
// entered again, so that relative names meet the mount too. False where the user may not mount
// (CAP_SYS_ADMIN): a test then skips what relies on it.
inline bool makeReadOnly(const std::string& folder) {
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) != nullptr && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 &&
         ::chdir(cwd) == 0;
}

// Whether makeReadOnly works here, tried in a child process.
inline bool readOnlyFoldersIn(const std::string& folder) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0)
    return false;
  if (child == 0)
    std::_Exit(makeReadOnly(folder) ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      return false; // its status cannot be had (SIGCHLD ignored, say)
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testsupport
