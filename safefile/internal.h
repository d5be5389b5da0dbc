// What the save primitive, the kept copies and the sets share: temporaries, sweeps, locks, flushes
// and who may read a saved file. Not for callers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "safefile/runguard.h"

namespace safefile {
namespace internal {

// The folder a path is in ("." for a bare name).
std::string folderOf(const std::string& path);
// The same as a full path, for messages: a user finds "/home/x/run" where "." says nothing.
std::string fullFolderOf(const std::string& path);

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

// Whether the open regular file `fd` holds exactly the bytes of the regular file at `path` (no link
// followed).
bool sameBytes(int fd, const std::string& path);

// Flushes a folder's entries (the names just created, renamed or removed in it). False with errno
// set when the flush failed; a folder that could not be opened (-1), or a file system that cannot
// flush a folder, counts as flushed.
bool flushFolder(int folderFd);
// The same for the folder `path` is in, opened for the flush. A folder that cannot be opened counts
// as flushed only where its permission refuses reading it (see folderUnreadable); any other failure
// to open it, such as too many open files, is a failed flush.
bool flushFolderOf(const std::string& path);
// Whether `error`, from opening a folder, says only that this process may not read it: such a
// folder is saved into as before, unlocked and unflushed, as there is no way to flush it.
inline bool folderUnreadable(int error) {
  return error == EACCES || error == EPERM;
}

// How often a new name is tried before the caller gives up (a clash of random names is rare).
inline constexpr int kCreateAttempts = 64;

// Creates a new locked temporary file "<target>.sylvane-part-XXXXXXXX" (createLocked, readable and
// writable by its owner only: the bytes of a private file never show to others while they are
// written) after sweeping what killed runs left for `target`. No file has its kept name yet (see
// keptNameOf). Its descriptor, and its name in `temp`; -1 with a one-line error naming the file.
int createTemporary(const std::string& target, std::string& temp, std::string& error);

// The name under which the run holding the temporary file or marker `temporary` keeps the earlier
// file of its target: "<target>.sylvane-kept-XXXXXXXX", with the temporary's own suffix. Empty for
// a name that is not a temporary's.
std::string keptNameOf(const std::string& temporary);

// removeIfLeftover, calling `underLock` with the leftover's descriptor once it is locked, just before
// its name goes.
Leftover removeLeftover(const std::string& path, const std::function<void(int fd)>& underLock);

// Whether a save's temporary files fit beside `target`: its file name and their suffix within the
// folder's limit. False, with `error` naming the target and the limit, when they do not.
bool roomForTemporaries(const std::string& target, std::string& error);

// Sweeps what killed runs left of the saves of `target`: the temporary files
// "<target>.sylvane-part-XXXXXXXX" that no live run holds, each with its kept copy where that copy
// keeps nothing the target does not (see sweepKeptCopy). A copy whose temporary file is gone, a copy
// of a file that was replaced, and anything named otherwise or that is not a regular file stay: no
// link is followed, no pipe opened. Returns how many temporaries were removed; `live`, when given,
// gets the names of those a live save or set holds.
int removeLeftovers(const std::string& target, std::vector<std::string>* live = nullptr);

// Removes `kept`, the copy a killed run kept beside `target` under the suffix of its temporary file
// or marker (open as `pairFd`, which the sweep holds locked), when the run was killed before it
// replaced the target: the copy is the target itself (a hard link), or the marker holds the record
// that run wrote of its byte copy (see KeptCopy) and the target is still the file recorded, the
// copy the one recorded, and both of the marker's owner. Nothing of the copy's or the target's
// bytes, bits, owner or group is compared: a copy without a record (an earlier version's), or whose
// target is no longer the file recorded, stays for the user. No other run opens the copy: only its
// pair's holder made it.
void sweepKeptCopy(const std::string& kept, const std::string& target, int pairFd);

// Who may read a saved file: what the file it replaces (or copies) gives as the new file takes its
// name, or, where there is none, what a file created then would get (0666 less the umask). The file
// is created private and given these just before its rename, so that at no moment does another
// user get more than the target gives, and a target made private meanwhile stays private.
struct Access {
  bool fromEarlier = false;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;

  // A default Access is a new file's.
  static Access of(const struct stat& earlier);
  // What the regular file at `path` gives now (no link followed); a new file's where there is none.
  static Access at(const std::string& path);
  // Gives the owner and group where the process may (best effort), then the bits. Where the group
  // could not be given, the group's bits are those of others, so that the file's own group, which
  // the earlier file did not name, gets no more than anybody. Best effort: a failure leaves the file
  // private.
  void giveTo(int fd) const;
};

} // namespace internal
} // namespace safefile
