// Bounds-checked little-endian decoding and encoding, and whole-file input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "safefile/reading.h"

namespace formats {

// Reads values from a byte block; every read fails (returns false, consumes nothing) when fewer
// bytes remain than the value needs.
class ByteReader {
public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool u8(uint8_t& v);
  bool u16(uint16_t& v);
  bool i16(int16_t& v);
  bool u32(uint32_t& v);
  bool i32(int32_t& v);
  bool f32(float& v);
  bool skip(size_t n);
  // Bytes up to a NUL, which is consumed and not part of the text; false without a NUL.
  bool cString(std::string& v);
  // A u32 byte count, then that many bytes.
  bool text(std::string& v);
  // n values; the count is checked against the bytes left before anything is allocated.
  bool f32Array(uint64_t n, std::vector<float>& v);
  bool i32Array(uint64_t n, std::vector<int32_t>& v);
  bool u16Array(uint64_t n, std::vector<uint16_t>& v);
  bool i16Array(uint64_t n, std::vector<int16_t>& v);
  bool u8Array(uint64_t n, std::vector<uint8_t>& v);

  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool atEnd() const { return pos_ == size_; }

private:
  bool has(uint64_t n) const { return n <= size_ - pos_; }
  uint32_t rawU32();
  uint16_t rawU16();
  template <typename T> bool array(uint64_t n, std::vector<T>& v, bool (ByteReader::*one)(T&));

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class ByteWriter {
public:
  void u8(uint8_t v) { bytes_.push_back(v); }
  void u16(uint16_t v);
  void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
  void u32(uint32_t v);
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void f32(float v);
  void f64(double v);
  void cString(const std::string& v); // the text and a NUL
  void text(const std::string& v);    // u32 byte count and the bytes
  void f32Array(const std::vector<float>& v) { each(v, &ByteWriter::f32); }
  void f64Array(const std::vector<double>& v) { each(v, &ByteWriter::f64); }
  void i32Array(const std::vector<int32_t>& v) { each(v, &ByteWriter::i32); }
  void u32Array(const std::vector<uint32_t>& v) { each(v, &ByteWriter::u32); }
  void u16Array(const std::vector<uint16_t>& v) { each(v, &ByteWriter::u16); }
  void i16Array(const std::vector<int16_t>& v) { each(v, &ByteWriter::i16); }
  void u8Array(const std::vector<uint8_t>& v);
  void raw(const std::string& v);

  const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
  template <typename T> void each(const std::vector<T>& v, void (ByteWriter::*put)(T)) {
    for (T x : v)
      (this->*put)(x);
  }

  std::vector<uint8_t> bytes_;
};

// Largest file the readers accept; larger files are refused before anything is allocated.
constexpr uint64_t maxFileBytes = uint64_t{1} << 31;

// Reads the whole file; false with a message when it does not open, is not a regular file (a
// pipe, a device, a folder: "'<path>' is not a regular file", errno as safefile::openRegularFile
// leaves it), cannot be read or is too large. `opened`, when given, is how the open went.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   safefile::ReadStatus* opened = nullptr);

// Saves the bytes with the shared save policy (safefile/safefile.h): a temporary file created
// exclusively beside `path`, every write and the close checked, then renamed over `path`; on any
// failure the temporary file is removed and `path` is untouched. A `path` that exists and is
// neither a regular file nor a symbolic link is refused.
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
bool writeWholeFile(const std::string& path, const std::string& text, std::string& error);

// out = product of the factors; false when a factor is negative or the product exceeds `limit`.
bool checkedProduct(std::initializer_list<int64_t> factors, uint64_t limit, uint64_t& out);

// Formats a float with the fewest of "%g" / "%.9g" digits that read back to the same value.
std::string shortestFloat(float v);

} // namespace formats
