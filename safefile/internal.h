// What the save primitive and the sets share: kept copies, locks and flushes. Not for callers.
#pragma once

#include <string>

namespace safefile {
namespace internal {

// The folder a path is in ("." for a bare name).
std::string folderOf(const std::string& path);

// Opens `path` for an exclusive flock without following a link or blocking on a pipe: for writing
// where permission allows, since NFS grants an exclusive lock only on a descriptor open for
// writing; read-only where writing is refused (a lock that then fails on NFS only leaves the file
// alone). The descriptor, or -1 with errno set.
int openToLock(const std::string& path);

// An exclusive flock without waiting: 0, or the errno of the failure (EWOULDBLOCK: held elsewhere).
int lockNow(int fd);

// Flushes the written data of `fd` to the disk. False with errno set when the flush failed; a file
// system that cannot flush at all counts as flushed.
bool flushData(int fd);

// Flushes a folder's entries (the names just created, renamed or removed in it); best effort.
void flushFolder(int folderFd);

// Links `from` under a new name "<target>.earlier-XXXXXX", created exclusively (a link never
// replaces a name). False with errno set when no link could be made.
bool linkEarlier(const std::string& from, const std::string& target, std::string& name);

// Renames `from`, a whole and flushed copy of target's earlier file, to a new
// "<target>.earlier-XXXXXX" that replaces no file; its name in `name`. False with errno set.
bool renameEarlier(const std::string& from, const std::string& target, std::string& name);

} // namespace internal
} // namespace safefile
