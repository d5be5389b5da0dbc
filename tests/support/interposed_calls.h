// Calls of the C library that a suite can make fail, watch or skip: the flushes, removals and
// sleeps of the test, of the plug-in and of the host it loads. Include it in one source file of a
// suite linked with sylvane_interposing_suite() (or of a test that loads no module), which exports
// them to the modules.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <string>

namespace testsupport {
namespace interposed {

// What a suite does at the calls; a hook's own calls go to the C library.
struct Hooks {
  // Before each fsync or fdatasync of `fd` (`folder`: it is a folder's): 0 to flush, or the errno
  // the call then fails with, unflushed.
  std::function<int(int fd, bool folder)> flush;
  // Before each unlink of `path`: 0 to remove it, or the errno the call then fails with.
  std::function<int(const std::string& path)> unlink;
  // Every sleep returns at once, so that a wait for a lock held elsewhere runs out without waiting.
  bool skipSleeps = false;
};
inline Hooks gHooks;
inline bool gInHook = false;

// Hooks in place for a scope, and none after it.
class Scoped {
public:
  explicit Scoped(Hooks hooks) { gHooks = std::move(hooks); }
  ~Scoped() { gHooks = Hooks{}; }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
};

// The path an open descriptor names, for hooks that pick their files.
inline std::string pathOf(int fd) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

template <class F> F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The hook's answer for a call, or 0 where there is none or a hook is running.
template <class Hook, class... Args> int ask(const Hook& hook, Args&&... args) {
  if (!hook || gInHook)
    return 0;
  gInHook = true;
  const int answer = hook(std::forward<Args>(args)...);
  gInHook = false;
  return answer;
}

inline int flushed(int fd, int (*real)(int)) {
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (const int failure = ask(gHooks.flush, fd, folder)) {
    errno = failure;
    return -1;
  }
  return real(fd);
}

} // namespace interposed
} // namespace testsupport

extern "C" {
int fsync(int fd) {
  static const auto real = testsupport::interposed::next<int (*)(int)>("fsync");
  return testsupport::interposed::flushed(fd, real);
}
int fdatasync(int fd) {
  static const auto real = testsupport::interposed::next<int (*)(int)>("fdatasync");
  return testsupport::interposed::flushed(fd, real);
}
int unlink(const char* path) noexcept {
  static const auto real = testsupport::interposed::next<int (*)(const char*)>("unlink");
  if (const int failure =
          testsupport::interposed::ask(testsupport::interposed::gHooks.unlink, std::string(path))) {
    errno = failure;
    return -1;
  }
  return real(path);
}
int nanosleep(const struct timespec* request, struct timespec* remaining) {
  static const auto real =
      testsupport::interposed::next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
  return testsupport::interposed::gHooks.skipSleeps ? 0 : real(request, remaining);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining) {
  static const auto real =
      testsupport::interposed::next<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>(
          "clock_nanosleep");
  return testsupport::interposed::gHooks.skipSleeps ? 0 : real(clock, flags, request, remaining);
}
}
