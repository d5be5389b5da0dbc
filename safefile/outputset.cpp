// Sets of outputs committed whole: earlier files kept aside until every member is in place.
#include "safefile/outputset.h"

#include <fcntl.h>
#include <sys/file.h>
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
#include "safefile/names.h"
#include "safefile/reading.h"

namespace safefile {

namespace {

std::string systemError() {
  return std::strerror(errno);
}

// Copies the file `from` into the open descriptor `to`, and tells what `from` was (`source`) as
// the copy began; only a regular file, so that a pipe put at the name after it was checked cannot
// hold the open.
bool copyInto(const std::string& from, int to, struct stat& source, std::string& error) {
  const OpenedFile opened = openRegularFile(from);
  const int in = opened.fd;
  if (in < 0 || ::fstat(in, &source) != 0) {
    error = opened.status == ReadStatus::NotRegular ? "'" + from + "' exists and is not a regular file"
                                                    : "cannot read '" + from + "': " + systemError();
    if (in >= 0)
      ::close(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      const bool ok = got == 0;
      if (!ok)
        error = "cannot read '" + from + "': " + systemError();
      ::close(in);
      return ok;
    }
    if (!writeAllAt(to, offset, buffer.data(), static_cast<std::size_t>(got))) {
      error = "cannot copy '" + from + "': " + systemError();
      ::close(in);
      return false;
    }
    offset += static_cast<uint64_t>(got);
  }
}

// Keeps the lock of a written descriptor in a duplicate and closes the original, so that a
// write error that shows only at the close is seen. The duplicate, or -1.
int closeKeepingLock(int fd) {
  const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const int closed = ::close(fd);
  if (lock >= 0 && closed != 0) {
    const int saved = errno;
    ::close(lock);
    errno = saved;
    return -1;
  }
  return lock;
}

// Whether two regular files hold the same bytes.
bool sameBytes(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat sa {
  }, sb{};
  bool same = fa >= 0 && fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) &&
              S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
  std::vector<char> x(1 << 16), y(1 << 16);
  for (off_t offset = 0; same && offset < sa.st_size;) {
    const ssize_t got = ::pread(fa, x.data(), x.size(), offset);
    same = got > 0 && ::pread(fb, y.data(), static_cast<std::size_t>(got), offset) == got &&
           std::memcmp(x.data(), y.data(), static_cast<std::size_t>(got)) == 0;
    offset += got;
  }
  for (const int fd : {fa, fb})
    if (fd >= 0)
      ::close(fd);
  return same;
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
  removeLeftovers(target, &live);
  return std::any_of(live.begin(), live.end(), [&](const std::string& name) { return name != own; });
}

// Polls, since flock cannot wait for a bounded time.
constexpr int kFolderWaitMs = 30000;
constexpr int kFolderPollMs = 20;

} // namespace

// The folders of a set's members, open for their flushes and, while a commit or a put-back runs,
// locked (flock), so that two sets saving into one folder never interleave. A folder that cannot be
// opened or locked (no permission, NFS, which locks only files open for writing) is used unlocked.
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
  void flush() const {
    for (const Folder& f : folders_)
      internal::flushFolder(f.fd);
  }

private:
  struct Folder {
    std::string name;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::vector<Folder> folders_;
};

struct OutputSet::Member {
  std::string target;
  std::unique_ptr<PendingFile> file; // null: another writer replaces the target
  bool hostWritten = false;          // another writer replaces the target
  bool existed = false;              // an earlier file stood at the target
  std::string aside;                 // "<target>.earlier-XXXXXX", where the earlier file is kept
  dev_t asideDevice = 0;             // what `aside` is, so that a message names it only while it is
  ino_t asideInode = 0;
  int asideLock = -1;
  bool copied = false;   // `aside` is a copy, made of the file `source` describes
  struct stat source {}; // the earlier file as its copy began
  bool replaced = false; // the target may no longer be the earlier file
  PendingFile marker;    // of a host-written member: claims the target for this set while it lives

  // Whether `aside` still names the copy this set made.
  bool asideIsThere() const {
    struct stat st {};
    return ::lstat(aside.c_str(), &st) == 0 && st.st_dev == asideDevice && st.st_ino == asideInode;
  }
  // Whether the target is still the file kept aside (the one linked, or the one copied and not
  // changed since), or still absent.
  bool stillKept() const {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
      return !existed && errno == ENOENT;
    if (!existed || !asideIsThere())
      return false;
    if (!copied)
      return st.st_dev == asideDevice && st.st_ino == asideInode;
    return st.st_dev == source.st_dev && st.st_ino == source.st_ino && st.st_size == source.st_size &&
           st.st_mtim.tv_sec == source.st_mtim.tv_sec && st.st_mtim.tv_nsec == source.st_mtim.tv_nsec;
  }
  // The kept copy is removed: the set that made it no longer needs it.
  void dropAside() {
    if (!aside.empty() && asideIsThere())
      ::unlink(aside.c_str());
    aside.clear();
    if (asideLock >= 0)
      ::close(asideLock);
    asideLock = -1;
  }
};

struct OutputSet::State {
  enum class Phase { Open, Committed, Restored };
  std::vector<Member> members;
  Phase phase = Phase::Open;
  bool restoredWhole = true;
};

OutputSet::Folders::Folders(const std::vector<Member>& members) {
  for (const Member& m : members) {
    Folder f;
    f.name = internal::folderOf(m.target);
    f.fd = ::open(f.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
      if (f.fd >= 0)
        ::close(f.fd);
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
  return true;
}

bool OutputSet::add(const std::string& target, const void* data, std::size_t size, std::string& error) {
  PendingFile file;
  return file.createWith(target, data, size, error) && add(std::move(file), error);
}

PendingFile* OutputSet::create(const std::string& target, std::string& error) {
  PendingFile file;
  if (!file.create(target, error) || !add(std::move(file), error))
    return nullptr;
  return state_->members.back().file.get();
}

// Copies the earlier file of m's target, of permission bits `mode`, to a new
// "<target>.earlier-XXXXXX", flushed to the disk before the target can be replaced. The copy is
// made under a temporary name and given its own only once it is whole on the disk, so that a kill
// or a crash meanwhile leaves no part of a copy under a kept copy's name.
bool OutputSet::copyAside(Member& m, unsigned mode, std::string& error) {
  std::string temp;
  const int fd = createTemporary(m.target, temp, error);
  if (fd < 0)
    return false;
  struct stat made {};
  bool copied = copyInto(m.target, fd, m.source, error) && ::fstat(fd, &made) == 0;
  if (copied && !internal::flushData(fd)) {
    error = "cannot write '" + temp + "': " + systemError();
    copied = false;
  }
  m.asideLock = closeKeepingLock(fd);
  if (copied && m.asideLock < 0) {
    error = "cannot write '" + temp + "': " + systemError();
    copied = false;
  }
  // Only now, as for a save: until then a sweep can open the temporary file for writing (NFS locks
  // only such a descriptor) and remove what a killed copy of a read-only file left.
  if (copied)
    (void)::fchmod(m.asideLock, mode & 0777);
  if (copied && !internal::renameEarlier(temp, m.target, m.aside)) {
    error = "cannot keep '" + m.target + "' aside: " + systemError();
    copied = false;
  }
  if (copied) {
    m.asideDevice = made.st_dev;
    m.asideInode = made.st_ino;
    m.copied = true;
    return true;
  }
  ::unlink(temp.c_str());
  m.aside.clear();
  if (m.asideLock >= 0)
    ::close(m.asideLock);
  m.asideLock = -1;
  return false;
}

bool OutputSet::keepAside(const std::string& target, std::string& error) {
  if (state_->phase != State::Phase::Open) {
    error = "'" + target + "' cannot join a set that was committed or put back";
    return false;
  }
  if (!distinct(target, error))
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
  m.hostWritten = true;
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
  // the target either: the set goes on without one. Checked again with the marker in place, so
  // that of two sets starting at once neither goes on.
  std::string unmarked;
  (void)m.marker.create(target, unmarked);
  if (anotherRunSaves(target, m.marker.temporaryPath())) {
    error = busy;
    return false;
  }
  if (exists) {
    // A copy, not a link: the other writer may write the target in place.
    if (!copyAside(m, st.st_mode, error))
      return false;
    const int folder = ::open(internal::folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    internal::flushFolder(folder);
    if (folder >= 0)
      ::close(folder);
    m.existed = true;
  }
  state_->members.push_back(std::move(m));
  return true;
}

// Keeps the earlier file of an own member under a name of its own: a second hard link, so that
// the target is never missing, or a copy where the file system has no links.
bool OutputSet::linkAside(Member& m, std::string& error) {
  m.existed = false;
  m.copied = false;
  struct stat st {};
  if (::lstat(m.target.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return true;
    error = "cannot check '" + m.target + "': " + systemError();
    return false;
  }
  m.existed = true;
  if (internal::linkEarlier(m.target, m.target, m.aside)) {
    m.asideDevice = st.st_dev;
    m.asideInode = st.st_ino;
    // Marks it as held by a live run; no save removes it either way.
    const int lock = internal::openToLock(m.aside);
    if (lock >= 0 && internal::lockNow(lock) != 0)
      ::close(lock);
    else
      m.asideLock = lock;
    return true;
  }
  m.aside.clear();
  if (S_ISLNK(st.st_mode) || (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)) {
    error = "cannot keep '" + m.target + "' aside: " + systemError();
    return false;
  }
  return copyAside(m, st.st_mode, error);
}

OutputSet::Outcome OutputSet::commit(std::string& error) {
  if (state_->phase != State::Phase::Open) {
    std::string ignored;
    error = "the set of outputs was already committed or put back";
    return restore(ignored);
  }
  bool ok = true;
  for (Member& m : state_->members)
    if (ok && m.file != nullptr && !m.file->isOpen() && m.file->lock_ < 0) {
      error = "the save of '" + m.target + "' was abandoned";
      ok = false;
    }
  for (Member& m : state_->members)
    if (ok && m.file != nullptr)
      ok = m.file->finish(error);
  // What the other writer wrote, in place maybe, on the disk before its earlier copy can go.
  for (Member& m : state_->members)
    if (ok && m.hostWritten && !flushWritten(m.target)) {
      error = "cannot write '" + m.target + "': " + systemError();
      ok = false;
    }
  // Kept aside before the folders are locked, since a copy (where there are no hard links) can take
  // longer than another set waits for the lock.
  for (Member& m : state_->members)
    if (ok && m.file != nullptr)
      ok = linkAside(m, error);
  const Folders folders(state_->members);
  std::string busy;
  if (!folders.lock(busy) && ok) {
    error = busy;
    ok = false;
  }
  // Kept aside again only where another run replaced the target meanwhile.
  for (Member& m : state_->members)
    if (ok && m.file != nullptr && !m.stillKept()) {
      m.dropAside();
      ok = linkAside(m, error);
    }
  // Every copy's name on the disk before any target is replaced.
  if (ok)
    folders.flush();
  for (Member& m : state_->members) {
    if (!ok || m.file == nullptr)
      continue;
    m.file->giveBits();
    if (std::rename(m.file->temp_.c_str(), m.target.c_str()) != 0) {
      error = "cannot replace '" + m.target + "': " + systemError();
      ok = false;
      continue;
    }
    m.replaced = true;
    m.file->temp_.clear();
  }
  if (!ok) {
    std::string why;
    const Outcome back = restoreHeld(why, folders);
    if (back != Outcome::PutBack)
      error += "; " + why;
    return back;
  }
  // The new set on the disk before the earlier one goes.
  folders.flush();
  for (Member& m : state_->members) {
    m.dropAside();
    m.marker.discard();
    if (m.file != nullptr)
      m.file->discard();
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

// Whether m, written by another writer, is still as it was before the set: nothing to put back.
bool OutputSet::unchanged(const Member& m) {
  if (!m.hostWritten)
    return false;
  struct stat st {};
  if (!m.existed)
    return ::lstat(m.target.c_str(), &st) != 0 && errno == ENOENT;
  return ::lstat(m.target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && m.asideIsThere() &&
         sameBytes(m.target, m.aside);
}

// Whether the other writer wrote m's earlier file in place while other hard links lead to it: a
// rename would put back the name only, and leave the new bytes under the other names.
bool OutputSet::writtenThroughOtherLinks(const Member& m) {
  struct stat st {};
  return m.hostWritten && m.copied && m.source.st_nlink > 1 && ::lstat(m.target.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_dev == m.source.st_dev && st.st_ino == m.source.st_ino;
}

// Writes the kept copy back into m's target file itself, flushed, so that every link to it holds
// the earlier bytes again; the copy stays until then. False with errno set.
bool OutputSet::copyBack(const Member& m) {
  if (!m.asideIsThere()) {
    errno = ENOENT;
    return false;
  }
  const int fd = ::open(m.target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat copied {};
  std::string ignored;
  const bool back = copyInto(m.aside, fd, copied, ignored) && internal::flushData(fd);
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  errno = back ? errno : saved;
  return back && closed;
}

OutputSet::Outcome OutputSet::restoreHeld(std::string& error, const Folders& folders) {
  state_->phase = State::Phase::Restored;
  for (auto it = state_->members.rbegin(); it != state_->members.rend(); ++it) {
    Member& m = *it;
    if (m.replaced && !unchanged(m)) {
      const bool inPlace = m.existed && writtenThroughOtherLinks(m);
      const bool back = inPlace     ? copyBack(m)
                        : m.existed ? std::rename(m.aside.c_str(), m.target.c_str()) == 0
                                    : ::unlink(m.target.c_str()) == 0 || errno == ENOENT;
      if (back && !inPlace) {
        m.aside.clear();
      } else if (!back) {
        std::string why = "'" + m.target + "' could not be put back: " + systemError();
        if (m.existed)
          why += m.asideIsThere() ? " (the earlier file is kept as '" + m.aside + "')"
                                  : " (and no copy of the earlier file is left)";
        error += (state_->restoredWhole ? "" : "; ") + why;
        state_->restoredWhole = false;
        m.aside.clear(); // kept for the user: not removed below
      }
    }
    m.dropAside();
    m.marker.discard();
    if (m.file != nullptr)
      m.file->discard();
  }
  folders.flush();
  return state_->restoredWhole ? Outcome::PutBack : Outcome::NotAllPutBack;
}

} // namespace safefile
