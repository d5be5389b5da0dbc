// An earlier file kept aside while a set may still put it back. Not for callers.
#pragma once

#include <sys/stat.h>

#include <string>

#include "safefile/internal.h"

namespace safefile {
namespace internal {

// The earlier file of a target, kept as "<target>.sylvane-kept-XXXXXXXX": a second hard link to it,
// or a copy flushed to the disk and given its name only once whole (a kill meanwhile leaves a
// temporary, which the next save sweeps, never part of a copy under a kept name). Its name is that
// of the set's temporary file or marker for the target ("<target>.sylvane-part-XXXXXXXX", its
// pair) with "kept" for "part": the pair's lock holds the copy, so that nothing but the run that
// made it opens or locks it, nor the user's earlier file it links to. A sweep looks at a copy only
// when it removes its pair as a killed run's leftover (see removeLeftovers); a copy whose pair is
// gone (renamed over the target, or ended with its set) is never swept. Destroying the object
// leaves the file.
class KeptCopy {
public:
  KeptCopy() = default;
  KeptCopy(const KeptCopy&) = delete;
  KeptCopy& operator=(const KeptCopy&) = delete;
  KeptCopy(KeptCopy&& other) noexcept;
  KeptCopy& operator=(KeptCopy&& other) noexcept;

  // Keeps `target`, which `earlier` (its lstat) describes, under the kept name of `pair`, a live
  // temporary file or marker of this run for `target`: a hard link when `link`, falling back to a
  // copy where the file system has no links; a copy otherwise (another writer may then write the
  // target in place). The folder is left to the caller to flush. False, with `error`, when nothing
  // could be kept; nothing is then left.
  bool make(const std::string& target, const std::string& pair, const struct stat& earlier, bool link,
            std::string& error);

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

  // Renames the copy over `target`, a copy first losing the bits that `target` lacks; the object then
  // holds nothing. False with errno set.
  bool putBack(const std::string& target);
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
  bool makeCopy(const std::string& target, std::string& error);

  std::string name_;
  bool copied_ = false;
  struct stat source_ {}; // the earlier file as it was copied
  Access access_;         // who could read the earlier file when its copy took its name
  dev_t device_ = 0;      // what the kept name names
  ino_t inode_ = 0;
};

} // namespace internal
} // namespace safefile
