// A set of outputs that belong together, committed whole: after a failure at any step the folder
// holds the whole earlier set, byte for byte.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "safefile/safefile.h"

namespace safefile {

// Members are of two kinds:
// - files this process writes: PendingFile saves, created and written in full by the caller and
//   handed to add() (the set does not own them; one that is destroyed before the set commits
//   makes the commit fail);
// - files another writer (the host's save functions) writes in place of the target: keepAside()
//   is called before that writer runs, and copies the earlier file aside.
// commit() then moves every pending member over its target. Each earlier file is kept aside
// (a hard link, or a copy where the file system has none, flushed to the disk) under a name
// created exclusively, "<target>.earlier-XXXXXX", which no save sweeps and only this set removes:
// once the whole set is in place, or once the file is put back. When a step fails, every member
// already replaced, host-written ones included, is put back (or removed, where there was no
// earlier file). A run killed meanwhile thus leaves each earlier file it had replaced as
// "<target>.earlier-XXXXXX"; renaming that over the target takes it back.
// A commit and a put-back hold an exclusive flock on each folder of the members (waiting up to 30
// seconds for another run's), so that two sets saving into one folder never interleave; a folder
// that cannot be locked (NFS, no permission) is saved into unlocked. New files and the folders
// are flushed to the disk before and after the renames.
// Destroying a set that was neither committed nor restored restores it.
class OutputSet {
public:
  OutputSet();
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A save the caller created (and writes, or has written) for this set. False, with `error`
  // naming both, when its target is the same file as another member's.
  bool add(PendingFile& file, std::string& error);
  // Before another writer replaces `target`: keeps a copy of the earlier file (if any) aside so
  // that a failed set can put it back. False, with `error`, when the copy cannot be made, the
  // target is the same file as another member's, or it is a symbolic link ("'<target>' is a
  // symbolic link: ..."); nothing should then be written to `target`.
  bool keepAside(const std::string& target, std::string& error);

  // Moves every pending member over its target. On failure every member is back as it was
  // before the set (see restored()) and `error` names the step that failed.
  bool commit(std::string& error);
  // Puts every member back as it was before the set and removes every temporary file. A member
  // the other writer left as it was (the same bytes, or still absent) needs no put-back. False,
  // with `error`, when a member could not be put back (its earlier file then stays aside, named
  // in `error` while it is there).
  bool restore(std::string& error);
  // After a failed commit: whether every member was put back as it was.
  bool restored() const;

private:
  friend class PendingFile;
  // A member's save is destroyed while the set is open: it can no longer be committed.
  void forget(PendingFile& file);

  struct Member;
  struct State;
  class Folders;
  bool distinct(const std::string& target, std::string& error) const;
  static bool copyAside(Member& m, unsigned mode, std::string& error);
  static bool linkAside(Member& m, std::string& error);
  static bool unchanged(const Member& m);
  bool restoreHeld(std::string& error, const Folders& folders);
  std::unique_ptr<State> state_;
};

} // namespace safefile
