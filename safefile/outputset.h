// A set of outputs that belong together, committed whole: after a failure at any step the folder
// holds the whole earlier set, byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "safefile/safefile.h"

namespace safefile {

// Members are of two kinds:
// - files this process writes: saves the set owns, written in full before the commit (add() takes
//   a save by move or writes given bytes);
// - files another writer (the host's save functions) writes in place of the target: keepAside()
//   is called before that writer runs, and copies the earlier file aside. While the set lives, an
//   empty locked "<target>.sylvane-part-XXXXXXXX" marks the target as this set's, so that a second
//   run's keepAside() of it is refused instead of mixing the two runs' files or putting one's
//   earlier file back over the other's output (where no file can be made, as in a read-only
//   folder, the set goes on unmarked); a killed run's marker is swept as any leftover.
// The set ends once, by end(): committed, when every pending member is moved over its target, or
// put back. Each earlier file is kept aside (a hard link, or a copy where the file system has none
// or another writer may write the target in place, flushed to the disk; made before the folders
// are locked, and again under the lock only where another run replaced the target meanwhile) as
// "<target>.sylvane-kept-XXXXXXXX", the name of the member's temporary file or marker with "kept"
// for "part", until the whole set is in place or the file is put back. A copy is readable by the
// user who saves alone while it is kept, and takes the earlier file's access only as it is put
// back. When a step fails, every
// member already replaced, host-written ones included, is put back (or removed, where there was no
// earlier file); a host-written file that other hard links lead to, written in place, is put back
// by writing its copy into it, so that every link holds the earlier bytes again. A run killed
// meanwhile thus leaves each earlier file it had replaced as "<target>.sylvane-kept-XXXXXXXX";
// renaming that over the target takes it back (a copy is then its saver's alone, who gives it the
// access it should have). The next save of the target removes a copy only with the temporary file
// or marker its killed run left, and only where that run was killed before the target was replaced:
// a link that is the target itself, or a copy whose marker records the file the target still is;
// any other file, a user's "<target>.earlier-..." among them, is never removed.
// A commit and a put-back hold an exclusive flock on each folder of the members (waiting up to 30
// seconds for another run's), so that two sets saving into one folder never interleave; a folder
// that cannot be locked (NFS, no permission) is saved into unlocked. New files and the folders
// are flushed to the disk before the renames (a failure there fails the set, and so does a folder
// that cannot be opened now, as with too many open files) and after them (a failure there leaves
// the outputs in place, and a note says so).
// Destroying a set that has not ended puts it back, and removes the temporary files of the saves
// it owns.
class OutputSet {
public:
  // How a set ended. After NotAllPutBack, the error names each member that could not be put back
  // and where its earlier file is kept.
  enum class Outcome { Committed, PutBack, NotAllPutBack };
  // What the caller says of a set that ended without a commit: `putBack` when every earlier file is
  // as it was before the set, `notAllPutBack` when one could not be put back.
  struct Wording {
    std::string putBack;
    std::string notAllPutBack;
  };
  struct Ending {
    Outcome outcome = Outcome::PutBack;
    // Why the commit failed, and what could not be put back (as commit() gives it); after a put-back
    // on request, what could not be put back (as restore() gives it).
    std::string error;
    // The wording of the outcome, then, after a put-back, each file put back with fewer permission
    // bits than its earlier file had, a sentence each ("'<target>' was put back with mode 0600, as
    // the file it replaced had; it had 0644.", after a space, or after ". " where the wording ends
    // otherwise than with a full stop); after NotAllPutBack those are said at the end of `error`
    // instead, among what could not be put back as it was. Empty after a commit.
    std::string said;
    // The set never held a member nor was asked to keep one aside: no earlier file was at stake.
    bool untouched = false;
    bool committed() const { return outcome == Outcome::Committed; }
  };
  // Where the notes of an ended set go: the caller's log, a line each.
  using Log = std::function<void(const std::string&)>;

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
  // Before another writer replaces `target`: keeps a copy of the earlier file (if any) aside, its
  // name flushed to the disk, so that a failed set can put it back. False, with `error`, when the
  // copy, or the marker that holds it, cannot be made or flushed, the target's name leaves no room
  // for the set's temporary files,
  // the target is the same file as another member's, it is a symbolic link ("'<target>' is a
  // symbolic link: ..."), another live save or set is writing it ("another run is saving
  // '<target>': ..."), or the set has ended; nothing should then be written to `target`.
  bool keepAside(const std::string& target, std::string& error);

  // Ends the set: commits it when `commitIt`, else puts it back; says which with `wording`, and
  // sends its notes to `log`. The one way a caller ends a set.
  Ending end(bool commitIt, const Wording& wording, const Log& log);

  // The steps end() takes. commit() moves every pending member over its target: Committed, or,
  // with `error` naming the step that failed (and what could not be put back), PutBack or
  // NotAllPutBack. A host-written file that cannot be flushed to the disk fails the commit
  // ("cannot write '<target>': <reason>"). A set commits once; a second call only returns how the
  // set ended, with an error saying so.
  Outcome commit(std::string& error);
  // Puts every member back as it was before the set and removes every temporary file. A member
  // the other writer left as it was (the same bytes, owner and group, and no bits the earlier file
  // lacked, or still absent) needs no put-back; a copy put back lets in no more than the file it
  // replaces (end() says where it then has fewer bits than the earlier file). On a set that has
  // ended already, returns how it ended (`error` is then left alone).
  Outcome restore(std::string& error);
  // What the caller's log should say once the set ended: a folder that could not be flushed to the
  // disk after the renames, an earlier file whose kept copy could not be removed.
  const std::vector<std::string>& notes() const;

private:
  struct Member;
  struct State;
  class Folders;
  bool distinct(const std::string& target, std::string& error) const;
  Outcome restoreHeld(std::string& error, const Folders& folders);
  std::unique_ptr<State> state_;
};

} // namespace safefile
