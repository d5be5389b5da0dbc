// Saves that never damage the file they replace: the bytes go to a temporary file created
// exclusively beside the target, which is renamed over the target once all of it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "safefile/internal.h"

namespace safefile {

class OutputSet;

// Positioned write of exactly n bytes, retried after interruptions; false on any error or short
// write (errno tells which).
bool writeAllAt(int fd, uint64_t offset, const void* data, std::size_t n);

// Bytes that the temporary file's name adds to the target's: ".sylvane-part-" and eight
// characters (a copy kept aside adds as many). A target whose file name is longer than the file
// system's limit less these cannot be saved.
inline constexpr std::size_t kTemporarySuffixLength = 22;

// One save in progress. The temporary file is "<target>.sylvane-part-XXXXXXXX", opened with O_CREAT |
// O_EXCL | O_NOFOLLOW, so a file or symbolic link planted under any such name is never written
// through; the rename replaces the target itself, a symbolic link included, and never writes
// through it. A target that exists and is neither a regular file nor a symbolic link (a folder,
// a device, a pipe) is refused, since the rename would replace it, and so is one whose name leaves
// no room for the temporary's suffix. The temporary file is readable and writable by its owner only
// until just before the rename, when it takes the owner (where permitted), the group (where the
// process may) and the permission bits of the regular file it replaces as they are then, or the
// bits of a new file (0666 less the umask): nobody else reads the bytes while they are written, a
// target made private meanwhile stays private, and until then a sweep can open it for writing (NFS
// locks only such a descriptor) to remove what a killed run left even of a read-only target. Access
// control lists and extended attributes are not carried over. Destroying an uncommitted save
// removes its temporary file and leaves the target as it was. The temporary file is locked while
// the save is live, and create() first removes what earlier, killed saves of the target left.
class PendingFile {
public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // The save goes over whole (into a set, say); the one moved from holds none.
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;

  // False, with a one-line error naming the file, when the target is refused ("the file name of
  // '<target>' is N bytes long: a file saved there may have a name of at most M bytes" where the
  // temporary's name would be too long) or no temporary file can be created.
  bool create(const std::string& target, std::string& error);
  // create() and the whole of data written, not yet committed: the member of a set, or a save
  // committed later. On failure nothing is left and a failed write reads "cannot write
  // '<temporary>': <reason>".
  bool createWith(const std::string& target, const void* data, std::size_t size, std::string& error);
  bool writeAt(uint64_t offset, const void* data, std::size_t n) const {
    return writeAllAt(fd_, offset, data, n);
  }
  // Bytes in the temporary file so far.
  uint64_t size() const;
  // Flushes the temporary file to the disk, closes it and renames it over the target, then flushes
  // the folder, so that a crash leaves the earlier file or the whole new one. On failure the
  // temporary file is removed and `error` names the step that failed; a failed flush reads
  // "cannot write '<temporary>': <reason>".
  bool commit(std::string& error);
  // Closes and removes the temporary file; the target stays as it was.
  void discard();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& temporaryPath() const { return temp_; }

  const std::string& target() const { return target_; }

private:
  // The set that owns a save renames it with its other members.
  friend class OutputSet;
  // Flushes and closes the temporary file (so that a write error shows) and keeps it locked until
  // renamed.
  bool finish(std::string& error);
  // Gives the finished temporary file the target's owner, group and bits as they are now, just
  // before its rename: until then it is private, and a sweep can open it for writing, however long
  // the flushes and a set's other steps take.
  void giveAccess() const;

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int lock_ = -1; // a second descriptor that holds the lock after finish()
};

// The whole save in one call: create, write the bytes, commit. Errors as above; a failed write
// reads "cannot write '<temporary>': <reason>".
bool writeFile(const std::string& target, const void* data, std::size_t size, std::string& error);

} // namespace safefile
