// An earlier file kept aside while a set may still put it back. Not for callers.
#pragma once

#include <sys/stat.h>

#include <string>

namespace safefile {
namespace internal {

// The earlier file of a target, kept as "<target>.earlier-XXXXXX": a second hard link to it, or a
// copy flushed to the disk and given its name only once whole (a kill meanwhile leaves a temporary,
// which the next save sweeps, never part of a copy under a kept name). No save sweeps it while this
// object holds it: a lock on it says it is needed, exclusive on a copy (the set's own file), shared
// through a read-only descriptor on a hard link, so that the user's earlier file is never opened
// for writing. Destroying the object lets the lock go and leaves the file.
class KeptCopy {
public:
  KeptCopy() = default;
  ~KeptCopy();
  KeptCopy(const KeptCopy&) = delete;
  KeptCopy& operator=(const KeptCopy&) = delete;
  KeptCopy(KeptCopy&& other) noexcept;
  KeptCopy& operator=(KeptCopy&& other) noexcept;

  // Keeps `target`, which `earlier` (its lstat) describes: a hard link when `link`, falling back to
  // a copy where the file system has no links or another lock holds the file; a copy otherwise
  // (another writer may then write the target in place). The folder is left to the caller to
  // flush. False, with `error`, when nothing could be kept; nothing is then left.
  bool make(const std::string& target, const struct stat& earlier, bool link, std::string& error);

  bool held() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  // Whether the kept name still names the file this object made.
  bool isThere() const;
  // Whether `target` is still the file kept: the one linked, or the one copied and not changed
  // since.
  bool isStillAt(const std::string& target) const;
  // Whether `target` is a regular file holding exactly the kept bytes.
  bool holdsTheBytesOf(const std::string& target) const;
  // Whether `target` is the copied file itself, written in place while other hard links lead to it:
  // renaming the copy over it would put back that name only.
  bool isWrittenThroughOtherLinks(const std::string& target) const;

  // Renames the copy over `target`; the object then holds nothing. False with errno set.
  bool putBack(const std::string& target);
  // Writes the copy into the file `target` itself, flushed, so that every link to it holds the
  // earlier bytes again; the copy stays held. False with errno set.
  bool copyInto(const std::string& target) const;
  // Removes the copy once no set needs it. False, with errno set, when it stays (still held);
  // true when it is gone or was not there.
  bool drop();
  // The copy stays where it is for the user; the object holds nothing.
  void leave();

private:
  bool makeLink(const std::string& target, const struct stat& earlier);
  bool makeCopy(const std::string& target, std::string& error);
  void release();

  std::string name_;
  bool copied_ = false;
  struct stat source_ {}; // the earlier file as it was kept
  dev_t device_ = 0;      // what the kept name names
  ino_t inode_ = 0;
  int lock_ = -1;
};

} // namespace internal
} // namespace safefile
