// Sets of outputs committed whole: earlier files kept aside until every member is in place.
#include "safefile/outputset.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "safefile/names.h"
#include "safefile/reading.h"

namespace safefile {

namespace {

std::string systemError() {
  return std::strerror(errno);
}

// Copies the file `from` into the open descriptor `to`; only a regular file, so that a pipe put at
// the name after it was checked cannot hold the open.
bool copyInto(const std::string& from, int to, std::string& error) {
  const int in = openRegularFile(from);
  if (in < 0) {
    error = isNotRegularError(errno) ? "'" + from + "' exists and is not a regular file"
                                     : "cannot read '" + from + "': " + systemError();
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

} // namespace

struct OutputSet::Member {
  std::string target;
  PendingFile* file = nullptr; // null: another writer replaces the target
  bool existed = false;        // an earlier file stood at the target
  std::string aside;           // where the earlier file is kept
  int asideLock = -1;
  bool replaced = false;  // the target may no longer be the earlier file
  bool abandoned = false; // its save was destroyed before the set committed
};

struct OutputSet::State {
  enum class Phase { Open, Committed, Restored };
  std::vector<Member> members;
  Phase phase = Phase::Open;
  bool restoredWhole = true;
};

OutputSet::OutputSet() : state_(new State) {}

OutputSet::~OutputSet() {
  if (state_->phase == State::Phase::Open) {
    std::string ignored;
    restore(ignored);
  }
  for (Member& m : state_->members)
    if (m.file != nullptr)
      m.file->set_ = nullptr;
}

void OutputSet::forget(PendingFile& file) {
  for (Member& m : state_->members)
    if (m.file == &file) {
      m.file = nullptr;
      m.abandoned = state_->phase == State::Phase::Open;
    }
}

bool OutputSet::distinct(const std::string& target, std::string& error) const {
  for (const Member& m : state_->members)
    if (sameFile(m.target, target)) {
      error = "'" + target + "' and '" + m.target + "' are one file";
      return false;
    }
  return true;
}

bool OutputSet::add(PendingFile& file, std::string& error) {
  if (file.set_ != nullptr || !file.isOpen()) {
    error = "the save of '" + file.target() + "' cannot join this set";
    return false;
  }
  if (!distinct(file.target(), error))
    return false;
  file.set_ = this;
  Member m;
  m.target = file.target();
  m.file = &file;
  state_->members.push_back(std::move(m));
  return true;
}

bool OutputSet::keepAside(const std::string& target, std::string& error) {
  if (!distinct(target, error))
    return false;
  Member m;
  m.target = target;
  m.replaced = true;
  // The other writer may not sweep what killed runs left for this target; this save does.
  removeLeftovers(target);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) ? ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
                            : !S_ISREG(st.st_mode)) {
      error = "'" + target + "' exists and is not a regular file";
      return false;
    }
    // A copy, not a link: the other writer may write the target in place.
    const int fd = createTemporary(target, m.aside, error);
    if (fd < 0)
      return false;
    (void)::fchmod(fd, st.st_mode & 0777);
    const bool copied = copyInto(target, fd, error);
    m.asideLock = closeKeepingLock(fd);
    if (!copied || m.asideLock < 0) {
      if (copied)
        error = "cannot write '" + m.aside + "': " + systemError();
      ::unlink(m.aside.c_str());
      if (m.asideLock >= 0)
        ::close(m.asideLock);
      return false;
    }
    m.existed = true;
  } else if (errno != ENOENT) {
    error = "cannot check '" + target + "': " + systemError();
    return false;
  }
  state_->members.push_back(std::move(m));
  return true;
}

// Keeps the earlier file of an own member under a temporary name: a second hard link, so that
// the target is never missing, or a copy where the file system has no links.
bool OutputSet::linkAside(Member& m, std::string& error) {
  struct stat st {};
  if (::lstat(m.target.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return true;
    error = "cannot check '" + m.target + "': " + systemError();
    return false;
  }
  m.existed = true;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string temp;
    const int fd = createTemporary(m.target, temp, error);
    if (fd < 0)
      return false;
    // The exclusive name is reserved; the link takes its place.
    ::unlink(temp.c_str());
    ::close(fd);
    if (::link(m.target.c_str(), temp.c_str()) == 0) {
      m.aside = temp;
      const int lock = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      // Best effort: an unlocked aside only risks being swept by a concurrent save of the target.
      if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
      } else {
        m.asideLock = lock;
      }
      return true;
    }
    if (errno == EEXIST)
      continue;
    if (S_ISLNK(st.st_mode) || (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)) {
      error = "cannot keep '" + m.target + "' aside: " + systemError();
      return false;
    }
    const int copy = createTemporary(m.target, m.aside, error);
    if (copy < 0)
      return false;
    (void)::fchmod(copy, st.st_mode & 0777);
    const bool copied = copyInto(m.target, copy, error);
    m.asideLock = closeKeepingLock(copy);
    if (copied && m.asideLock >= 0)
      return true;
    if (copied)
      error = "cannot write '" + m.aside + "': " + systemError();
    ::unlink(m.aside.c_str());
    m.aside.clear();
    return false;
  }
  error = "cannot keep '" + m.target + "' aside: every name tried is taken";
  return false;
}

bool OutputSet::commit(std::string& error) {
  if (state_->phase != State::Phase::Open) {
    error = "the set of outputs was already committed or put back";
    return false;
  }
  bool ok = true;
  for (Member& m : state_->members)
    if (ok && m.abandoned) {
      error = "the save of '" + m.target + "' was abandoned";
      ok = false;
    }
  for (Member& m : state_->members)
    if (ok && m.file != nullptr)
      ok = m.file->finish(error);
  for (Member& m : state_->members)
    if (ok && m.file != nullptr)
      ok = linkAside(m, error);
  for (Member& m : state_->members) {
    if (!ok || m.file == nullptr)
      continue;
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
    if (!restore(why))
      error += "; " + why;
    return false;
  }
  for (Member& m : state_->members) {
    if (!m.aside.empty())
      ::unlink(m.aside.c_str());
    if (m.asideLock >= 0)
      ::close(m.asideLock);
    if (m.file != nullptr)
      m.file->discard();
  }
  state_->phase = State::Phase::Committed;
  return true;
}

bool OutputSet::restore(std::string& error) {
  if (state_->phase != State::Phase::Open)
    return state_->restoredWhole;
  state_->phase = State::Phase::Restored;
  for (auto it = state_->members.rbegin(); it != state_->members.rend(); ++it) {
    Member& m = *it;
    if (m.replaced) {
      const bool back = m.existed ? std::rename(m.aside.c_str(), m.target.c_str()) == 0
                                  : ::unlink(m.target.c_str()) == 0 || errno == ENOENT;
      if (back) {
        m.aside.clear();
      } else {
        const std::string why = "'" + m.target + "' could not be put back: " + systemError();
        // Out of the temporaries' pattern, or the next save of the target would sweep it.
        if (m.existed)
          m.aside = keepEarlierFile(m.aside, m.target);
        error += (state_->restoredWhole ? "" : "; ") + why +
                 (m.existed ? " (the earlier file is kept as '" + m.aside + "')" : "");
        state_->restoredWhole = false;
        m.aside.clear(); // kept for the user: not removed below
      }
    }
    if (!m.aside.empty())
      ::unlink(m.aside.c_str());
    if (m.asideLock >= 0)
      ::close(m.asideLock);
    m.asideLock = -1;
    if (m.file != nullptr)
      m.file->discard();
  }
  return state_->restoredWhole;
}

bool OutputSet::restored() const {
  return state_->phase == State::Phase::Restored && state_->restoredWhole;
}

} // namespace safefile
