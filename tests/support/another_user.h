// Another user, for the cases of who may read a saved file: a child process that takes uid 65534, in
// none of the files' groups. Only the superuser can become it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Whether another user can open `path` for reading.
inline bool anotherUserReads(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(2);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testsupport
