// Saves that never damage the file they replace: write beside the target, then rename.
#include "safefile/safefile.h"

#include "safefile/internal.h"
#include "safefile/runguard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace safefile {

namespace {

using internal::kCreateAttempts;
// A temporary file is "<target>" + kTemporaryTag + kTemporaryRandom characters: a name no user
// gives a file, since the sweep removes what has it. A copy kept aside has its temporary's (its
// pair's) name with kKeptTag for kTemporaryTag, so that the sweep tells it from any file of the
// user's, and finds it only through a pair that a killed run left.
constexpr char kTemporaryTag[] = ".sylvane-part-";
constexpr char kKeptTag[] = ".sylvane-kept-";
constexpr std::size_t kTemporaryRandom = 8;
static_assert(sizeof kTemporaryTag - 1 + kTemporaryRandom == kTemporarySuffixLength);
static_assert(sizeof kKeptTag == sizeof kTemporaryTag);
// The characters of a temporary file's suffix.
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
static_assert(sizeof kAlphabet == 63);
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

std::string systemError() {
  return std::strerror(errno);
}

uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Characters that differ between processes, threads and calls. Exclusive creation, not the
// suffix, is what makes the name safe; the suffix only makes a clash (and a retry) rare.
std::string uniqueSuffix(std::size_t length) {
  static std::atomic<uint64_t> counter{0};
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t bits = mix(now ^ mix(static_cast<uint64_t>(::getpid()) << 32 ^ counter.fetch_add(1)));
  std::string suffix(length, 'x');
  for (char& c : suffix) {
    c = kAlphabet[bits % 62];
    bits /= 62;
  }
  return suffix;
}

// Whether `name` is `prefix` (a target's file name and a tag) then `random` characters of the
// alphabet. Called for every entry of a folder a save sweeps, so it builds no string.
bool isNameOf(const char* name, const std::string& prefix, std::size_t random) {
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
    return false;
  const char* rest = name + prefix.size();
  return std::strlen(rest) == random && std::strspn(rest, kAlphabet) == random;
}

// Whether `fd` is still the file named `path`: a leftover sweep may have removed the name between
// its creation and the lock.
bool stillNamed(int fd, const std::string& path) {
  struct stat byName {
  }, byFd{};
  return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
         byName.st_ino == byFd.st_ino;
}

} // namespace

namespace internal {

bool sameBytes(int fd, const std::string& path) {
  const int other = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat a {
  }, b{};
  bool same = other >= 0 && ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 && S_ISREG(a.st_mode) &&
              S_ISREG(b.st_mode) && a.st_size == b.st_size;
  std::vector<char> x(1 << 16), y(1 << 16);
  for (off_t offset = 0; same && offset < a.st_size;) {
    const ssize_t got = ::pread(fd, x.data(), x.size(), offset);
    same = got > 0 && ::pread(other, y.data(), static_cast<std::size_t>(got), offset) == got &&
           std::memcmp(x.data(), y.data(), static_cast<std::size_t>(got)) == 0;
    offset += got;
  }
  if (other >= 0)
    ::close(other);
  return same;
}

} // namespace internal

namespace {

// The process's umask. The kernel tells it without changing it; umask() itself can only be read
// by setting it, which another thread creating a file meanwhile would see.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

void closeKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

} // namespace

namespace internal {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int openToLock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  return fd;
}

int lockNow(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR)
      return errno;
  return 0;
}

bool flushData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno == EINVAL || errno == ENOTSUP) // a file system that keeps nothing to flush
      return true;
    if (errno != EINTR)
      return false;
  }
  return true;
}

bool flushFolder(int folderFd) {
  if (folderFd < 0)
    return true;
  while (::fsync(folderFd) != 0) {
    if (errno == EINVAL || errno == ENOTSUP) // a file system that keeps nothing to flush
      return true;
    if (errno != EINTR)
      return false;
  }
  return true;
}

bool flushFolderOf(const std::string& path) {
  const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return folderUnreadable(errno);
  const bool flushed = flushFolder(folder);
  closeKeepingErrno(folder);
  return flushed;
}

std::string fullFolderOf(const std::string& path) {
  const std::string folder = folderOf(path);
  if (!folder.empty() && folder[0] == '/')
    return folder;
  std::string here(PATH_MAX, '\0');
  if (::getcwd(here.data(), here.size()) == nullptr)
    return folder;
  here.resize(std::strlen(here.c_str()));
  if (folder == ".")
    return here;
  return here + (here.back() == '/' ? "" : "/") + (folder.rfind("./", 0) == 0 ? folder.substr(2) : folder);
}

std::string keptNameOf(const std::string& temporary) {
  const std::size_t tag = temporary.rfind(kTemporaryTag);
  if (tag == std::string::npos || temporary.size() != tag + kTemporarySuffixLength)
    return {};
  return temporary.substr(0, tag) + kKeptTag + temporary.substr(tag + sizeof kTemporaryTag - 1);
}

bool roomForTemporaries(const std::string& target, std::string& error) {
  const std::size_t slash = target.rfind('/');
  const std::size_t length = target.size() - (slash == std::string::npos ? 0 : slash + 1);
  const long limit = ::pathconf(folderOf(target).c_str(), _PC_NAME_MAX);
  const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  if (length + kTemporarySuffixLength <= most)
    return true;
  const std::size_t room = most > kTemporarySuffixLength ? most - kTemporarySuffixLength : 0;
  error = "the file name of '" + target + "' is " + std::to_string(length) +
          " bytes long: a file saved there may have a name of at most " + std::to_string(room) + " bytes";
  return false;
}

int removeLeftovers(const std::string& target, std::vector<std::string>* live) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty())
    return 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return 0;
  const std::string temporary = base + kTemporaryTag;
  std::vector<std::string> temporaries;
  while (const dirent* entry = ::readdir(dir))
    if (isNameOf(entry->d_name, temporary, kTemporaryRandom))
      temporaries.emplace_back(entry->d_name);
  ::closedir(dir);
  int removed = 0;
  const std::string prefix = slash == std::string::npos ? "" : folder;
  for (const std::string& name : temporaries) {
    const std::string path = prefix + name;
    const Leftover left = removeLeftover(path, [&](int fd) { sweepKeptCopy(keptNameOf(path), target, fd); });
    removed += left == Leftover::Removed ? 1 : 0;
    if (left == Leftover::Live && live != nullptr)
      live->push_back(path);
  }
  return removed;
}

int createTemporary(const std::string& target, std::string& temp, std::string& error) {
  removeLeftovers(target);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = target + kTemporaryTag + uniqueSuffix(kTemporaryRandom);
    const int fd = createLocked(name, 0600);
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0) {
      error = "cannot create '" + name + "': " + systemError();
      return -1;
    }
    // A copy that an earlier run with this suffix kept for the user: its name is not this run's.
    struct stat kept {};
    if (::lstat(keptNameOf(name).c_str(), &kept) == 0 || errno != ENOENT) {
      ::unlink(name.c_str());
      ::close(fd);
      continue;
    }
    temp = std::move(name);
    return fd;
  }
  error = "cannot create a temporary file beside '" + target + "': every name tried is taken";
  return -1;
}

Access Access::of(const struct stat& earlier) {
  Access a;
  a.fromEarlier = true;
  a.owner = earlier.st_uid;
  a.group = earlier.st_gid;
  a.mode = earlier.st_mode & 0777;
  return a;
}

Access Access::at(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? of(st) : Access{};
}

void Access::giveTo(int fd) const {
  // A new file's bits come from the umask as it is when the file takes its name.
  mode_t bits = fromEarlier ? mode : 0666 & ~currentUmask();
  struct stat now {};
  if (fromEarlier && ::fstat(fd, &now) == 0 && (now.st_uid != owner || now.st_gid != group)) {
    // Only the superuser gives a file away; a member of the group may still give it the group.
    if (::fchown(fd, owner, group) != 0 && now.st_gid != group)
      (void)::fchown(fd, static_cast<uid_t>(-1), group);
    if (::fstat(fd, &now) != 0 || now.st_gid != group)
      bits = (bits & 0707) | ((bits & 07) << 3);
  }
  (void)::fchmod(fd, bits);
}

} // namespace internal

int createLocked(const std::string& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    return -1;
  // A file system without locks leaves the file unlocked: other runs may then take it for a
  // leftover, which costs that save but never the target.
  const bool sweptMeanwhile = internal::lockNow(fd) == EWOULDBLOCK || !stillNamed(fd, path);
  if (sweptMeanwhile) {
    // Another run's sweep holds or removed the new name: as if the name had been taken.
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

namespace internal {

Leftover removeLeftover(const std::string& path, const std::function<void(int)>& underLock) {
  // Looked at before it is opened: a link is never followed, and a pipe or device never opened.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0)
    return errno == ENOENT ? Leftover::Absent : Leftover::Failed;
  if (!S_ISREG(named.st_mode)) {
    errno = EINVAL;
    return Leftover::Failed;
  }
  const int fd = internal::openToLock(path);
  if (fd < 0)
    return errno == ENOENT ? Leftover::Absent : Leftover::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named.st_dev ||
      st.st_ino != named.st_ino) {
    ::close(fd);
    errno = EINVAL; // another file took the name meanwhile: not the one looked at
    return Leftover::Failed;
  }
  const int locked = internal::lockNow(fd);
  if (locked != 0) {
    ::close(fd);
    errno = locked;
    return locked == EWOULDBLOCK ? Leftover::Live : Leftover::Failed;
  }
  // Unlinked under the lock, and only if the name is still this file.
  Leftover result = Leftover::Absent;
  if (stillNamed(fd, path)) {
    if (underLock)
      underLock(fd);
    result = ::unlink(path.c_str()) == 0 ? Leftover::Removed : Leftover::Failed;
  }
  closeKeepingErrno(fd);
  return result;
}

} // namespace internal

Leftover removeIfLeftover(const std::string& path) {
  return internal::removeLeftover(path, {});
}

bool writeAllAt(int fd, uint64_t offset, const void* data, std::size_t n) {
  if (fd < 0 || offset > kMaxOffset || n > kMaxOffset - offset) {
    errno = EINVAL;
    return false;
  }
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return false;
    if (put == 0) {
      errno = EIO;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

bool PendingFile::create(const std::string& target, std::string& error) {
  discard();
  struct stat existing {};
  const bool exists = ::lstat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    error = "'" + target + "' exists and is not a regular file";
    return false;
  }
  if (!internal::roomForTemporaries(target, error))
    return false;
  std::string temp;
  const int fd = internal::createTemporary(target, temp, error);
  if (fd < 0)
    return false;
  fd_ = fd;
  target_ = target;
  temp_ = std::move(temp);
  return true;
}

PendingFile::~PendingFile() {
  discard();
}

PendingFile::PendingFile(PendingFile&& other) noexcept {
  *this = std::move(other);
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = other.fd_;
    lock_ = other.lock_;
    other.temp_.clear();
    other.fd_ = -1;
    other.lock_ = -1;
  }
  return *this;
}

uint64_t PendingFile::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0)
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool PendingFile::finish(std::string& error) {
  if (lock_ >= 0)
    return true;
  if (fd_ < 0) {
    error = "no temporary file to save as '" + target_ + "'";
    return false;
  }
  // The lock lives with the open file description, so a duplicate keeps it after the close.
  lock_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (lock_ < 0) {
    error = "cannot write '" + temp_ + "': " + systemError();
    discard();
    return false;
  }
  // On the disk before the rename, or a crash could leave the target empty or short. A full disk
  // or a lost server can show only at the flush or the close.
  const bool flushed = internal::flushData(fd_);
  const int closed = flushed ? ::close(fd_) : 0;
  if (!flushed)
    closeKeepingErrno(fd_);
  fd_ = -1;
  if (!flushed || closed != 0) {
    error = "cannot write '" + temp_ + "': " + systemError();
    discard();
    return false;
  }
  return true;
}

void PendingFile::giveAccess() const {
  // Read now, not when the save began: a target made private, or created private, while the bytes
  // were written stays so. Failing to give it does not stop the save, and leaves the new file
  // private.
  if (lock_ >= 0)
    internal::Access::at(target_).giveTo(lock_);
}

bool PendingFile::commit(std::string& error) {
  if (!finish(error))
    return false;
  giveAccess();
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = "cannot replace '" + target_ + "': " + systemError();
    discard();
    return false;
  }
  temp_.clear();
  ::close(lock_);
  lock_ = -1;
  // The new file is in place either way; a set, whose callers log, says when its folder was not
  // flushed.
  (void)internal::flushFolderOf(target_);
  return true;
}

void PendingFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Unlinked before the lock goes, so that no sweep sees it unlocked.
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  if (lock_ >= 0) {
    ::close(lock_);
    lock_ = -1;
  }
}

bool PendingFile::createWith(const std::string& target, const void* data, std::size_t size,
                             std::string& error) {
  if (!create(target, error))
    return false;
  if (writeAt(0, data, size))
    return true;
  error = "cannot write '" + temp_ + "': " + systemError();
  discard();
  return false;
}

bool writeFile(const std::string& target, const void* data, std::size_t size, std::string& error) {
  PendingFile file;
  return file.createWith(target, data, size, error) && file.commit(error);
}

} // namespace safefile
