// Files for the simulated host's binary readers, read with pread and never mapped: a file
// cut short by another process while it is read gives a failed read, where a mapping would end
// the process with SIGBUS. Readers with a header take the size first and check the header
// against it, so a file that does not match is refused before its body is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/bytes.h"

namespace hostformats {

class FileBytes {
public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // Opens the file and takes its size, reading nothing. False with "cannot open '<path>':
  // <reason>" (or "'<path>' is not a regular file": a pipe or a device at the name is refused
  // without waiting at the open) in error.
  bool open(const std::string& path, std::string& error);
  // The size at open; what the file holds beyond it later is never read.
  std::size_t size() const { return size_; }
  // Reads bytes [offset, offset + count) into out; false with "cannot read '<path>': ..." when
  // the file no longer holds them.
  bool read(std::size_t offset, void* out, std::size_t count, std::string& error) const;
  // False with "'<path>' is too large" for a file over formats::maxFileBytes.
  bool checkSize(std::string& error) const;
  // The whole file (its size at open, at most formats::maxFileBytes) into bytes, which are not
  // zeroed first.
  bool readAll(std::unique_ptr<uint8_t[]>& bytes, std::string& error) const;

private:
  int fd_ = -1;
  std::size_t size_ = 0;
  std::string path_;
};

// Reads the whole file and hands its bytes to parse(data, size, out, error); a parse failure is
// prefixed with "'<path>': ".
template <typename Out, typename Parse>
bool readParsed(const std::string& path, const Parse& parse, Out& out, std::string& error) {
  FileBytes file;
  std::unique_ptr<uint8_t[]> bytes;
  if (!file.open(path, error) || !file.readAll(bytes, error)) {
    return false;
  }
  if (!parse(bytes.get(), file.size(), out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

// A file read front to back with formats::ByteReader's calls, never past the size taken at open:
// fields come through a small buffer, arrays straight into their vectors, each after its count
// has been checked against the bytes left (so a count the file cannot hold allocates nothing). A
// failed call consumes nothing; readError() then tells a file that changed under the reader
// ("cannot read '<path>': ...") from one that is short as it stands (empty).
class FileReader {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "arrays are copied as stored");

public:
  explicit FileReader(const FileBytes& file) : file_(file) {}

  bool u32(uint32_t& v) { return field(v, &formats::ByteReader::u32); }
  bool i32(int32_t& v) { return field(v, &formats::ByteReader::i32); }
  bool f32(float& v) { return field(v, &formats::ByteReader::f32); }
  bool text(std::string& v);
  bool f32Array(uint64_t n, std::vector<float>& v) { return array(n, v); }
  bool i32Array(uint64_t n, std::vector<int32_t>& v) { return array(n, v); }
  bool u8Array(uint64_t n, std::vector<uint8_t>& v) { return array(n, v); }
  // n floats into out, which holds them: for a caller whose storage is not a std::vector.
  bool f32Into(uint64_t n, float* out) {
    return n <= remaining() / sizeof(float) && take(out, static_cast<std::size_t>(n) * sizeof(float));
  }

  std::size_t remaining() const { return file_.size() - position_; }
  bool atEnd() const { return position_ == file_.size(); }
  const std::string& readError() const { return readError_; }

private:
  template <typename T> bool field(T& v, bool (formats::ByteReader::*decode)(T&)) {
    if (!buffered(sizeof(T))) {
      return false;
    }
    formats::ByteReader in(buffer_.data() + (position_ - bufferStart_), sizeof(T));
    position_ += sizeof(T);
    return (in.*decode)(v);
  }
  template <typename T> bool array(uint64_t n, std::vector<T>& v) {
    if (n > remaining() / sizeof(T)) {
      return false;
    }
    v.resize(static_cast<std::size_t>(n));
    return take(v.data(), v.size() * sizeof(T));
  }
  // Whether the next n bytes are in the buffer, refilling it from the position when they are not.
  bool buffered(std::size_t n);
  // The next n bytes (n <= remaining()) into out: what the buffer holds, the rest straight from
  // the file.
  bool take(void* out, std::size_t n);
  bool fill();

  const FileBytes& file_;
  std::size_t position_ = 0;
  std::size_t bufferStart_ = 0;
  std::vector<uint8_t> buffer_;
  std::string readError_;
};

// Called with the path by every FileBytes once it has taken the size and before it reads a byte,
// so that a test can change the file between the two; none by default.
void setOpenedForReadingHook(std::function<void(const std::string& path)> hook);

} // namespace hostformats
