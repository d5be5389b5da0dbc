// Sets of outputs committed whole: earlier files kept aside until every member is in place.
#include "safefile/outputset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "safefile/internal.h"
#include "safefile/keptcopy.h"
#include "safefile/names.h"

namespace safefile {

namespace {

std::string systemError() {
  return std::strerror(errno);
}

// Flushes the file another writer wrote at `target` (in place, maybe), which only the disk holds
// once its earlier copy is gone. Nothing to flush where there is no file, or no regular one. False
// with errno set when it could not be flushed.
bool flushWritten(const std::string& target) {
  const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ELOOP;
  struct stat st {};
  const bool flushed = ::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || internal::flushData(fd));
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return flushed;
}

// Whether a live save or set other than the one holding `own` is writing `target`; what killed runs
// left for it is swept on the way.
bool anotherRunSaves(const std::string& target, const std::string& own) {
  std::vector<std::string> live;
  internal::removeLeftovers(target, &live);
  return std::any_of(live.begin(), live.end(), [&](const std::string& name) { return name != own; });
}

// Polls, since flock cannot wait for a bounded time.
constexpr int kFolderWaitMs = 30000;
constexpr int kFolderPollMs = 20;

} // namespace

// The folders of a set's members, open for their flushes and, while a commit or a put-back runs,
// locked (flock), so that two sets saving into one folder never interleave. A folder that cannot be
// locked (NFS, which locks only files open for writing), or opened for want of permission to read
// it, is used unlocked; one that cannot be opened for any other reason (too many open files) cannot
// be flushed, which fails a commit before its renames.
class OutputSet::Folders {
public:
  explicit Folders(const std::vector<Member>& members);
  ~Folders() {
    for (const Folder& f : folders_)
      ::close(f.fd);
  }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  // Locks every folder in one order (so that two sets never wait for each other), waiting up to
  // kFolderWaitMs for another run's commit. False, with `error`, when one stayed locked.
  bool lock(std::string& error) const;
  // Whether every folder was opened, or refused only for want of permission; false, with `failed`
  // naming the first that was not and `why`, otherwise.
  bool opened(std::string& failed, std::string& why) const {
    if (unopened_.empty())
      return true;
    failed = unopened_.front().name;
    why = std::strerror(unopened_.front().error);
    return false;
  }
  // Flushes every folder; false, with `failed` naming the first that could not be flushed (or
  // opened) and `why`, when one could not be (the others are flushed still).
  bool flush(std::string& failed, std::string& why) const {
    bool all = opened(failed, why);
    for (const Folder& f : folders_) {
      if (!internal::flushFolder(f.fd) && all) {
        failed = f.name;
        why = systemError();
        all = false;
      }
    }
    return all;
  }

private:
  struct Folder {
    std::string name; // in full, for messages
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
  };
  struct Unopened {
    std::string name;
    int error = 0;
  };
  std::vector<Folder> folders_;
  std::vector<Unopened> unopened_;
};

struct OutputSet::Member {
  std::string target;
  std::unique_ptr<PendingFile> file; // null: another writer replaces the target
  bool existed = false;              // an earlier file stood at the target
  internal::KeptCopy kept;           // that earlier file, while the set may put it back
  bool replaced = false;             // the target may no longer be the earlier file
  // Of a host-written member: claims the target for this set while it lives. Of either kind: names
  // the byte copy of the earlier file, and holds its record.
  PendingFile marker;

  bool hostWritten() const { return file == nullptr; }
  // Whether the target is still the earlier file kept aside, or still absent.
  bool stillKept() const {
    struct stat st {};
    if (!existed)
      return ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
    return kept.isStillAt(target);
  }
  // Keeps the earlier file of an own member aside: a hard link, so that the target is never
  // missing, or a copy where the file system has none, named after a marker that holds its record.
  bool keepOwn(std::string& error) {
    existed = false;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT)
        return true;
      error = "cannot check '" + target + "': " + systemError();
      return false;
    }
    existed = true;
    bool copyInstead = false;
    if (kept.link(target, file->temporaryPath(), st, copyInstead, error))
      return true;
    return copyInstead && marker.create(target, error) && kept.copy(target, marker, error);
  }
  // The set no longer needs the kept copy: removed, or named in a note where it stays.
  void dropKept(std::vector<std::string>& notes) {
    const std::string name = kept.name();
    if (kept.drop())
      return;
    notes.push_back("The earlier file of '" + target + "' is still kept as '" + name +
                    "': it could not be removed (" + systemError() + ").");
    kept.leave();
  }
  // The set has ended: no file of it stays claimed or pending.
  void release() {
    marker.discard();
    if (file != nullptr)
      file->discard();
  }
};

struct OutputSet::State {
  enum class Phase { Open, Committed, Restored };
  std::vector<Member> members;
  Phase phase = Phase::Open;
  bool restoredWhole = true;
  bool used = false; // a member joined, or keepAside was asked for
  std::vector<std::string> notes;
  // Each file put back with fewer permission bits than its earlier file had, as its ending says.
  std::vector<std::string> narrowed;
};

OutputSet::Folders::Folders(const std::vector<Member>& members) {
  for (const Member& m : members) {
    Folder f;
    f.name = internal::fullFolderOf(m.target);
    f.fd = ::open(internal::folderOf(m.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
      const int why = errno;
      if (f.fd >= 0)
        ::close(f.fd);
      if (!internal::folderUnreadable(why))
        unopened_.push_back({f.name, why});
      continue;
    }
    f.device = st.st_dev;
    f.inode = st.st_ino;
    const bool known = std::any_of(folders_.begin(), folders_.end(), [&](const Folder& o) {
      return o.device == f.device && o.inode == f.inode;
    });
    if (known) {
      ::close(f.fd);
      continue;
    }
    folders_.push_back(std::move(f));
  }
  std::sort(folders_.begin(), folders_.end(), [](const Folder& a, const Folder& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  });
}

bool OutputSet::Folders::lock(std::string& error) const {
  for (const Folder& f : folders_) {
    for (int waited = 0;; waited += kFolderPollMs) {
      const int locked = internal::lockNow(f.fd);
      if (locked != 0 && locked != EWOULDBLOCK)
        break; // this folder cannot be locked: saved into unlocked
      if (locked == 0)
        break;
      if (waited >= kFolderWaitMs) {
        error = "another run is saving into '" + f.name + "' and did not finish within " +
                std::to_string(kFolderWaitMs / 1000) + " seconds";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kFolderPollMs));
    }
  }
  return true;
}

OutputSet::OutputSet() : state_(new State) {}

OutputSet::~OutputSet() {
  std::string ignored;
  (void)restore(ignored);
}

const std::vector<std::string>& OutputSet::notes() const {
  return state_->notes;
}

bool OutputSet::distinct(const std::string& target, std::string& error) const {
  for (const Member& m : state_->members)
    if (sameFile(m.target, target)) {
      error = "'" + target + "' and '" + m.target + "' are one file";
      return false;
    }
  return true;
}

bool OutputSet::add(PendingFile&& file, std::string& error) {
  if (state_->phase != State::Phase::Open || !file.isOpen()) {
    error = "the save of '" + file.target() + "' cannot join this set";
    return false;
  }
  if (!distinct(file.target(), error))
    return false;
  Member m;
  m.target = file.target();
  m.file = std::make_unique<PendingFile>(std::move(file));
  state_->members.push_back(std::move(m));
  state_->used = true;
  return true;
}

bool OutputSet::add(const std::string& target, const void* data, std::size_t size, std::string& error) {
  PendingFile file;
  return file.createWith(target, data, size, error) && add(std::move(file), error);
}

bool OutputSet::keepAside(const std::string& target, std::string& error) {
  if (state_->phase != State::Phase::Open) {
    error = "'" + target + "' cannot join a set that was committed or put back";
    return false;
  }
  state_->used = true;
  if (!distinct(target, error) || !internal::roomForTemporaries(target, error))
    return false;
  // The other writer may not sweep what killed runs left for this target; this set does. A live
  // save or set of the target would mix with this one, or put its own earlier file back over it.
  const std::string busy = "another run is saving '" + target + "': try again once it has ended";
  if (anotherRunSaves(target, "")) {
    error = busy;
    return false;
  }
  Member m;
  m.target = target;
  m.replaced = true;
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    error = "cannot check '" + target + "': " + systemError();
    return false;
  }
  if (exists) {
    // A writer may write through a link, or replace it: the file it leads to could not be put back.
    struct stat led {};
    if (S_ISLNK(st.st_mode) && ::stat(target.c_str(), &led) == 0 && S_ISREG(led.st_mode)) {
      error =
          "'" + target + "' is a symbolic link: the file it leads to could not be put back after a failure";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = "'" + target + "' exists and is not a regular file";
      return false;
    }
  }
  // Where no marker can be made (a read-only or missing folder, say), the other writer cannot write
  // the target either: a set with no earlier file to keep goes on without one. An earlier file is
  // kept only under the marker's hold, or another run's sweep could take its copy. Checked again
  // with the marker in place, so that of two sets starting at once neither goes on.
  std::string unmarked;
  if (!m.marker.create(target, unmarked) && exists) {
    error = unmarked;
    return false;
  }
  if (anotherRunSaves(target, m.marker.temporaryPath())) {
    error = busy;
    return false;
  }
  if (exists) {
    // A copy, not a link: the other writer may write the target in place. Its name is on the disk
    // before the writer runs, or a crash could leave the target half written and no copy.
    if (!m.kept.copy(target, m.marker, error))
      return false;
    if (!internal::flushFolderOf(target)) {
      error = "cannot keep '" + target + "' aside: the folder '" + internal::fullFolderOf(target) +
              "' could not be flushed to the disk: " + systemError();
      (void)m.kept.drop();
      return false;
    }
    m.existed = true;
  }
  state_->members.push_back(std::move(m));
  return true;
}

OutputSet::Ending OutputSet::end(bool commitIt, const Wording& wording, const Log& log) {
  Ending ending;
  ending.outcome = commitIt ? commit(ending.error) : restore(ending.error);
  if (ending.outcome != Outcome::Committed)
    ending.said = ending.outcome == Outcome::PutBack ? wording.putBack : wording.notAllPutBack;
  // A file put back less open than it was is not as it was: said among what could not be put back
  // where there is such, else after the wording.
  for (const std::string& narrowed : state_->narrowed) {
    if (ending.outcome == Outcome::NotAllPutBack)
      ending.error += (ending.error.empty() ? "" : "; ") + narrowed;
    else if (ending.outcome == Outcome::PutBack)
      ending.said += (ending.said.empty() || ending.said.back() == '.' ? " " : ". ") + narrowed + ".";
  }
  ending.untouched = !state_->used;
  if (log)
    for (const std::string& note : state_->notes)
      log(note);
  state_->notes.clear();
  return ending;
}

OutputSet::Outcome OutputSet::commit(std::string& error) {
  if (state_->phase != State::Phase::Open) {
    std::string ignored;
    error = "the set of outputs was already committed or put back";
    return restore(ignored);
  }
  bool ok = true;
  for (Member& m : state_->members)
    if (ok && !m.hostWritten())
      ok = m.file->finish(error);
  // What the other writer wrote, in place maybe, on the disk before its earlier copy can go.
  for (Member& m : state_->members)
    if (ok && m.hostWritten() && !flushWritten(m.target)) {
      error = "cannot write '" + m.target + "': " + systemError();
      ok = false;
    }
  // Kept aside before the folders are locked, since a copy (where there are no hard links) can take
  // longer than another set waits for the lock.
  for (Member& m : state_->members)
    if (ok && !m.hostWritten())
      ok = m.keepOwn(error);
  const Folders folders(state_->members);
  std::string folder, why;
  if (ok && !folders.opened(folder, why)) {
    error = "cannot open the folder '" + folder + "': " + why;
    ok = false;
  }
  std::string busy;
  if (!folders.lock(busy) && ok) {
    error = busy;
    ok = false;
  }
  // Kept aside again only where another run replaced the target meanwhile.
  for (Member& m : state_->members)
    if (ok && !m.hostWritten() && !m.stillKept()) {
      m.dropKept(state_->notes);
      ok = m.keepOwn(error);
    }
  // Every copy's name on the disk before any target is replaced.
  if (ok && !folders.flush(folder, why)) {
    error = "cannot flush the folder '" + folder + "' to the disk: " + why;
    ok = false;
  }
  for (Member& m : state_->members) {
    if (!ok || m.hostWritten())
      continue;
    m.file->giveAccess();
    if (std::rename(m.file->temp_.c_str(), m.target.c_str()) != 0) {
      error = "cannot replace '" + m.target + "': " + systemError();
      ok = false;
      continue;
    }
    m.replaced = true;
    m.file->temp_.clear();
  }
  if (!ok) {
    std::string notBack;
    const Outcome back = restoreHeld(notBack, folders);
    if (back != Outcome::PutBack)
      error += "; " + notBack;
    return back;
  }
  // The new set on the disk before the earlier one goes; the outputs stand either way.
  if (!folders.flush(folder, why))
    state_->notes.push_back("The outputs are in place, but the folder '" + folder +
                            "' could not be flushed to the disk (" + why +
                            "): a system crash may still undo their saving.");
  for (Member& m : state_->members) {
    m.dropKept(state_->notes);
    m.release();
  }
  state_->phase = State::Phase::Committed;
  return Outcome::Committed;
}

OutputSet::Outcome OutputSet::restore(std::string& error) {
  if (state_->phase == State::Phase::Committed)
    return Outcome::Committed;
  if (state_->phase == State::Phase::Restored)
    return state_->restoredWhole ? Outcome::PutBack : Outcome::NotAllPutBack;
  const Folders folders(state_->members);
  // Put back even when another run holds the folder too long: these are this set's own files.
  std::string ignored;
  (void)folders.lock(ignored);
  return restoreHeld(error, folders);
}

OutputSet::Outcome OutputSet::restoreHeld(std::string& error, const Folders& folders) {
  state_->phase = State::Phase::Restored;
  bool changed = false; // a target was put back: its folder's entries are at stake
  for (auto it = state_->members.rbegin(); it != state_->members.rend(); ++it) {
    Member& m = *it;
    // A member the other writer left as it was needs no put-back.
    const bool unchanged = m.hostWritten() && (m.existed ? m.kept.isAsKeptAt(m.target) : m.stillKept());
    if (m.replaced && !unchanged) {
      // A host-written file that other hard links lead to, written in place: a rename would put
      // back the name only, and leave the new bytes under the other names.
      const bool inPlace = m.existed && m.hostWritten() && m.kept.isWrittenThroughOtherLinks(m.target);
      std::string narrowed;
      const bool back = inPlace     ? m.kept.copyInto(m.target)
                        : m.existed ? m.kept.putBack(m.target, narrowed)
                                    : ::unlink(m.target.c_str()) == 0 || errno == ENOENT;
      if (!narrowed.empty())
        state_->narrowed.push_back(narrowed);
      changed = changed || (back && !inPlace);
      if (!back) {
        std::string why = "'" + m.target + "' could not be put back: " + systemError();
        if (m.existed)
          why += m.kept.isThere() ? " (the earlier file is kept as '" + m.kept.name() + "')"
                                  : " (and no copy of the earlier file is left)";
        error += (state_->restoredWhole ? "" : "; ") + why;
        state_->restoredWhole = false;
        m.kept.leave(); // kept for the user: not removed below
      }
    }
    m.dropKept(state_->notes);
    m.release();
  }
  std::string folder, why;
  if (!folders.flush(folder, why) && changed)
    state_->notes.push_back("The earlier files are back, but the folder '" + folder +
                            "' could not be flushed to the disk (" + why +
                            "): a system crash may still undo their putting back.");
  return state_->restoredWhole ? Outcome::PutBack : Outcome::NotAllPutBack;
}

} // namespace safefile
