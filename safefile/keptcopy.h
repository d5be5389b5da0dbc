// An earlier file kept aside while a set may still put it back. Not for callers.
#pragma once

#include <sys/stat.h>

#include <string>

#include "safefile/internal.h"
#include "safefile/safefile.h"

namespace safefile {
namespace internal {

// The earlier file of a target, kept as "<target>.sylvane-kept-XXXXXXXX": a second hard link to it,
// or a byte copy flushed to the disk and given its name only once whole (a kill meanwhile leaves a
// temporary, which the next save sweeps, never part of a copy under a kept name). Its name is that
// of the set's temporary file or marker for the target ("<target>.sylvane-part-XXXXXXXX", its
// pair) with "kept" for "part": the pair's lock holds the copy, so that nothing but the run that
// made it opens or locks it, nor the user's earlier file it links to. A byte copy is readable and
// writable by its saver alone for as long as it is kept, whoever may read the earlier file: it
// takes the earlier file's owner, group and bits only as it is put back. Its pair is a marker of its
// own, into which the record of the copy goes before the copy takes its name: the earlier file's
// device, inode, size and modification time as it was copied, and the copy's device and inode. A
// sweep looks at a copy only when it removes its pair as a killed run's leftover, and removes it
// only as that record (or, for a link, the link itself) says the target was never replaced (see
// sweepKeptCopy); a copy whose pair is gone (renamed over the target, or ended with its set) is
// never swept. Destroying the object leaves the file.
class KeptCopy {
public:
  KeptCopy() = default;
  KeptCopy(const KeptCopy&) = delete;
  KeptCopy& operator=(const KeptCopy&) = delete;
  KeptCopy(KeptCopy&& other) noexcept;
  KeptCopy& operator=(KeptCopy&& other) noexcept;

  // Keeps `target`, which `earlier` (its lstat) describes, as a hard link under the kept name of
  // `pair`, a live temporary file of this run for `target`. False, with `error`, when nothing could
  // be kept; `copyInstead` then says whether a byte copy may keep it instead (the file system has no
  // hard links, or no more for this file, and the earlier file is not a symbolic link).
  bool link(const std::string& target, const std::string& pair, const struct stat& earlier, bool& copyInstead,
            std::string& error);
  // Keeps a byte copy of `target` under the kept name of `marker`, an empty live marker of this run
  // for `target` that holds nothing else, writing the copy's record into it first. Used where
  // another writer may write the target in place, or where there are no hard links. The folder is
  // left to the caller to flush. False, with `error`, when nothing could be kept; nothing is then
  // left under the kept name.
  bool copy(const std::string& target, PendingFile& marker, std::string& error);

  bool held() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  // Whether the kept name still names the file this object made.
  bool isThere() const;
  // Whether `target` is still the file kept: the one linked, or the one copied and not changed
  // since.
  bool isStillAt(const std::string& target) const;
  // Whether `target` is a regular file holding exactly the kept bytes, with the owner and group the
  // earlier file had when its copy took its kept name, and none of the bits it lacked then.
  bool isAsKeptAt(const std::string& target) const;
  // Whether `target` is the copied file itself, written in place while other hard links lead to it:
  // renaming the copy over it would put back that name only.
  bool isWrittenThroughOtherLinks(const std::string& target) const;

  // Renames the copy over `target`; the object then holds nothing. A byte copy first takes the earlier
  // file's owner and group (where permitted) and its bits less those the file at `target` lacks, so
  // that bits its user took away while the set lived stay away. Where the file put back has fewer
  // bits than the earlier file had, `narrowed` says so: "'<target>' was put back with mode 0600, as
  // the file it replaced had; it had 0644". False with errno set; a copy not renamed is then its
  // saver's alone again, still kept.
  bool putBack(const std::string& target, std::string& narrowed);
  // Writes the copy into the file `target` itself, flushed, so that every link to it holds the
  // earlier bytes again; the copy stays. False with errno set.
  bool copyInto(const std::string& target) const;
  // Removes the copy once no set needs it. False, with errno set, when it stays; true when it is
  // gone or was not there.
  bool drop();
  // The copy stays where it is for the user; the object holds nothing.
  void leave();

private:
  bool makeLink(const std::string& target);
  bool makeCopy(const std::string& target, PendingFile& marker, std::string& error);

  std::string name_;
  bool copied_ = false;
  struct stat source_ {}; // the earlier file as it was copied
  Access access_;         // who could read the earlier file when its copy took its name, given back with it
  dev_t device_ = 0;      // what the kept name names
  ino_t inode_ = 0;
};

} // namespace internal
} // namespace safefile
