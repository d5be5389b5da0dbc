// Names that are no regular file, put where a run expects an input: a pipe without a writer, whose
// blocking open never returns, and a link to /dev/zero, whose reading never ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace testsupport {

enum class Endless { Pipe, Zero };

constexpr Endless kEndlessKinds[] = {Endless::Pipe, Endless::Zero};

inline const char* endlessName(Endless kind) {
  return kind == Endless::Pipe ? "a pipe" : "a link to /dev/zero";
}

// Makes path one of them; false when it could not.
inline bool makeEndless(const std::string& path, Endless kind) {
  return kind == Endless::Pipe ? ::mkfifo(path.c_str(), 0600) == 0
                               : ::symlink("/dev/zero", path.c_str()) == 0;
}

// Whether path is still what makeEndless made: a run never replaces or removes an input.
inline bool stillEndless(const std::string& path, Endless kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return false;
  if (kind == Endless::Pipe)
    return S_ISFIFO(st.st_mode);
  char target[16] = {};
  return S_ISLNK(st.st_mode) && ::readlink(path.c_str(), target, sizeof target - 1) == 9 &&
         std::string(target) == "/dev/zero";
}

} // namespace testsupport
