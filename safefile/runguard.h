// Files a run holds for as long as it lives, so that other runs tell a live file from one that a
// killed run left: created exclusively and locked, removed only once nobody holds them.
#pragma once

#include <string>

namespace safefile {

// A file created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, read and write) and locked (flock) for
// as long as the descriptor stays open. -1 with errno set when the name is taken (EEXIST) or on any
// other error.
int createLocked(const std::string& path, unsigned mode);

enum class Leftover {
  Absent,  // no such file
  Removed, // it was left by a run that no longer holds it, and is now removed
  Live,    // a live run holds it: left alone
  Failed   // could not be checked or removed (errno tells why)
};
// Removes `path` unless a live run holds it (see createLocked). Only a regular file is removed:
// the name is looked at (lstat) before it is opened, so a link is never followed and a pipe or
// device never opened. It is opened for writing where permission allows (NFS locks only such a
// descriptor), else read-only.
Leftover removeIfLeftover(const std::string& path);

} // namespace safefile
