// A set of outputs that belong together, committed whole: after a failure at any step the folder
// holds the whole earlier set, byte for byte.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "safefile/safefile.h"

namespace safefile {

// Members are of two kinds:
// - files this process writes: saves the set owns, written in full before the commit (add()
//   takes a save by move or writes given bytes; create() starts one the caller writes into);
// - files another writer (the host's save functions) writes in place of the target: keepAside()
//   is called before that writer runs, and copies the earlier file aside. While the set lives, an
//   empty locked "<target>.sylvane-part-XXXXXXXX" marks the target as this set's, so that a second
//   run's keepAside() of it is refused instead of mixing the two runs' files or putting one's
//   earlier file back over the other's output (where no file can be made, as in a read-only
//   folder, the set goes on unmarked); a killed run's marker is swept as any leftover.
// commit() flushes what the other writer wrote and moves every pending member over its target.
// Each earlier file is kept aside (a hard link, or a copy where the file system has none, flushed
// to the disk; made before the folders are locked, and again under the lock only where another run
// replaced the target meanwhile) under a name created exclusively, "<target>.earlier-XXXXXX",
// which no save sweeps and only this set removes: once the whole set is in place, or once the file
// is put back. When a step fails, every member already replaced, host-written ones included, is
// put back (or removed, where there was no earlier file); a host-written file that other hard links
// lead to, written in place, is put back by writing its copy into it, so that every link holds the
// earlier bytes again. A run killed meanwhile thus leaves each earlier file it had replaced as
// "<target>.earlier-XXXXXX"; renaming that over the target takes it back.
// A commit and a put-back hold an exclusive flock on each folder of the members (waiting up to 30
// seconds for another run's), so that two sets saving into one folder never interleave; a folder
// that cannot be locked (NFS, no permission) is saved into unlocked. New files and the folders
// are flushed to the disk before and after the renames.
// Destroying a set that was neither committed nor put back puts it back, and removes the
// temporary files of the saves it owns.
class OutputSet {
public:
  // How a set ended. After NotAllPutBack, `error` names each member that could not be put back
  // and where its earlier file is kept.
  enum class Outcome { Committed, PutBack, NotAllPutBack };

  OutputSet();
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A save that was created (and is written, or is being written) for this set; the set owns it
  // from now on. False, with `error` naming both, when its target is the same file as another
  // member's, or when `file` is not a created save (nothing is then taken).
  bool add(PendingFile&& file, std::string& error);
  // A member holding `size` bytes of `data`, written in full now. False, with `error` as
  // PendingFile::createWith or add(), when it cannot be; nothing of it is then left.
  bool add(const std::string& target, const void* data, std::size_t size, std::string& error);
  // A new save of `target` that the set owns and the caller writes into until the commit; null,
  // with `error` as above, when it cannot be created. A save discarded before the commit makes the
  // commit fail.
  PendingFile* create(const std::string& target, std::string& error);
  // Before another writer replaces `target`: keeps a copy of the earlier file (if any) aside so
  // that a failed set can put it back. False, with `error`, when the copy cannot be made, the
  // target is the same file as another member's, it is a symbolic link ("'<target>' is a
  // symbolic link: ..."), another live save or set is writing it ("another run is saving
  // '<target>': ..."), or the set has ended; nothing should then be written to `target`.
  bool keepAside(const std::string& target, std::string& error);

  // Moves every pending member over its target: Committed, or, with `error` naming the step that
  // failed (and what could not be put back), PutBack or NotAllPutBack. A host-written file that
  // cannot be flushed to the disk fails the commit ("cannot write '<target>': <reason>"). A set
  // commits once; a second call only returns how the set ended, with an error saying so.
  Outcome commit(std::string& error);
  // Puts every member back as it was before the set and removes every temporary file. A member
  // the other writer left as it was (the same bytes, or still absent) needs no put-back. On a set
  // that has ended already, returns how it ended (`error` is then left alone).
  Outcome restore(std::string& error);

private:
  struct Member;
  struct State;
  class Folders;
  bool distinct(const std::string& target, std::string& error) const;
  static bool copyAside(Member& m, unsigned mode, std::string& error);
  static bool linkAside(Member& m, std::string& error);
  static bool unchanged(const Member& m);
  static bool writtenThroughOtherLinks(const Member& m);
  static bool copyBack(const Member& m);
  Outcome restoreHeld(std::string& error, const Folders& folders);
  std::unique_ptr<State> state_;
};

} // namespace safefile
