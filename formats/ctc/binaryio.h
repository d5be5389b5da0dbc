// Checked little-endian file input shared by the CTC and bundle readers; their writers encode with
// formats::ByteWriter and save through safefile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ctc {

// Longest path a record keeps; longer names are refused rather than cut.
constexpr std::size_t kMaxPathLength = 511;

// Writes one refusal line to standard error.
void reportRefusal(const char* line);

constexpr bool kHostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Converts count elements of the given width between little-endian and native order in place.
void swapToNative(void* data, std::size_t width, std::size_t count);

inline uint32_t decodeU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline float bitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// a * b + c in 64 bits; false when it does not fit.
bool checkedMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& out);

// An owned file descriptor of a regular file.
class FileHandle {
public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens an existing regular file; false (nothing open) on any failure.
  bool openRead(const std::string& path);
  bool openReadWrite(const std::string& path);
  // Closes and reports whether the close succeeded.
  bool close();

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  uint64_t size() const;

  // Positioned transfers of exactly n bytes; false on any error or short transfer.
  bool readAt(uint64_t offset, void* dst, std::size_t n) const;
  bool writeAt(uint64_t offset, const void* src, std::size_t n) const;

private:
  bool openExisting(const std::string& path, int flags);
  int fd_ = -1;
};

// True when path names the file that fd has open (same device and inode).
bool isSameFile(int fd, const std::string& path);
// True when both paths name one existing file.
bool isSameFile(const std::string& a, const std::string& b);

// Sequential reader over a file whose every request is checked against the file's size
// before anything is allocated for it.
class ByteReader {
public:
  explicit ByteReader(const FileHandle& file) : file_(file), size_(file.size()) {}

  bool u32(uint32_t& v);
  bool f32(float& v);
  // count 4-byte words into out; refused when the file cannot hold them.
  bool words(std::vector<uint32_t>& out, uint64_t count);
  bool floats(std::vector<float>& out, uint64_t count);
  bool doubles(std::vector<double>& out, uint64_t count);
  // A NUL-terminated name of at most maxChars characters.
  bool name(std::string& out, std::size_t maxChars);

  bool fits(uint64_t bytes) const { return bytes <= size_ - pos_; }
  uint64_t position() const { return pos_; }
  uint64_t fileSize() const { return size_; }

private:
  bool raw(void* dst, uint64_t bytes);
  template <typename T> bool array(std::vector<T>& out, uint64_t count);
  const FileHandle& file_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

} // namespace ctc
