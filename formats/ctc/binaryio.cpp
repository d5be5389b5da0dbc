// Checked little-endian file input shared by the CTC and bundle readers.
#include "formats/ctc/binaryio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <limits>

#include "safefile/safefile.h"

namespace ctc {

void reportRefusal(const char* line) {
  std::cerr << line << '\n' << std::flush;
}

void swapToNative(void* data, std::size_t width, std::size_t count) {
  // Data arrives in file order, which is already native on little-endian hosts and for single
  // bytes. Elsewhere each element's bytes are reversed, so 01 02 03 04 becomes 04 03 02 01.
  if (kHostIsLittleEndian || width < 2)
    return;
  auto* p = static_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i, p += width)
    std::reverse(p, p + width);
}

bool checkedMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& out) {
  uint64_t product;
  // The builtins report overflow instead of wrapping.
  if (__builtin_mul_overflow(a, b, &product))
    return false;
  return !__builtin_add_overflow(product, c, &out);
}

FileHandle::~FileHandle() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool FileHandle::openExisting(const std::string& path, int flags) {
  // Any descriptor already held is released first, so the handle never owns two.
  close();
  if (path.empty() || path.size() > kMaxPathLength)
    return false;
  // O_NONBLOCK keeps a FIFO from blocking the open; anything but a regular file is refused.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat st;
  // On refusal the new descriptor is closed here, because fd_ is still -1 and neither close() nor
  // the destructor would see it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool FileHandle::openRead(const std::string& path) {
  return openExisting(path, O_RDONLY);
}
bool FileHandle::openReadWrite(const std::string& path) {
  return openExisting(path, O_RDWR);
}

bool FileHandle::close() {
  if (fd_ < 0)
    return true;
  int rc = ::close(fd_);
  // fd_ is cleared even when close fails, so the descriptor is never closed a second time.
  fd_ = -1;
  return rc == 0;
}

uint64_t FileHandle::size() const {
  struct stat st;
  // A closed handle or a failed fstat reports 0, so a ByteReader built over it refuses every read.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0)
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

namespace {
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
}

bool FileHandle::readAt(uint64_t offset, void* dst, std::size_t n) const {
  // Both the offset and the end of the transfer must fit in off_t, so the cast below stays in
  // range.
  if (fd_ < 0 || offset > kMaxOffset || n > kMaxOffset - offset)
    return false;
  auto* p = static_cast<char*>(dst);
  while (n > 0) {
    // pread may transfer fewer bytes than asked and does not move the file offset, so the loop
    // advances its own offset until n reaches 0.
    ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR)
      continue;
    // A return of 0 means end of file before n bytes arrived, which counts as failure; an
    // interrupted call is retried instead.
    if (got <= 0)
      return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool FileHandle::writeAt(uint64_t offset, const void* src, std::size_t n) const {
  return safefile::writeAllAt(fd_, offset, src, n);
}

bool isSameFile(int fd, const std::string& path) {
  struct stat a, b;
  // stat follows symbolic links, so a link to the open file counts as the same file.
  if (fd < 0 || ::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0)
    return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool ByteReader::raw(void* dst, uint64_t bytes) {
  // Checking fits first keeps pos_ within size_; pos_ moves only after the whole transfer
  // succeeded.
  if (!fits(bytes) || !file_.readAt(pos_, dst, static_cast<std::size_t>(bytes)))
    return false;
  pos_ += bytes;
  return true;
}

bool ByteReader::u32(uint32_t& v) {
  unsigned char b[4];
  if (!raw(b, 4))
    return false;
  // decodeU32 assembles the word from its bytes, so the value is right on any host.
  v = decodeU32(b);
  return true;
}

bool ByteReader::f32(float& v) {
  uint32_t bits;
  if (!u32(bits))
    return false;
  v = bitsToFloat(bits);
  return true;
}

template <typename T> bool ByteReader::array(std::vector<T>& out, uint64_t count) {
  uint64_t bytes;
  // The size is checked before out is assigned, so a count from a damaged header cannot cause a
  // huge allocation: 2^62 doubles overflow the multiplication and are refused.
  if (!checkedMulAdd(count, sizeof(T), 0, bytes) || !fits(bytes))
    return false;
  out.assign(static_cast<std::size_t>(count), T{});
  if (!raw(out.data(), bytes)) {
    // On a short read, out is emptied rather than left half filled.
    out.clear();
    return false;
  }
  swapToNative(out.data(), sizeof(T), out.size());
  return true;
}

bool ByteReader::words(std::vector<uint32_t>& out, uint64_t count) {
  return array(out, count);
}
bool ByteReader::floats(std::vector<float>& out, uint64_t count) {
  return array(out, count);
}
bool ByteReader::doubles(std::vector<double>& out, uint64_t count) {
  return array(out, count);
}

bool ByteReader::name(std::string& out, std::size_t maxChars) {
  out.clear();
  // One read of everything the name may span, then a search for its terminator.
  std::size_t span = static_cast<std::size_t>(std::min<uint64_t>(maxChars + 1, size_ - pos_));
  std::string window(span, '\0');
  if (span == 0 || !file_.readAt(pos_, window.data(), span))
    return false;
  std::size_t end = window.find('\0');
  if (end == std::string::npos)
    return false; // no terminator within the bound or the file
  out.assign(window, 0, end);
  // The terminator is consumed too.
  pos_ += end + 1;
  return true;
}

} // namespace ctc
