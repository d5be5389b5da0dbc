// Bounds-checked little-endian decoding and encoding, and whole-file input and output.
#include "formats/bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "safefile/reading.h"
#include "safefile/safefile.h"

namespace formats {

uint16_t ByteReader::rawU16() {
  // Assembles the low byte first: bytes 0x34 0x12 give 0x1234. There is no bounds check here,
  // because every caller asks has(2) first.
  const uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

uint32_t ByteReader::rawU32() {
  // Little-endian whatever the host's order: bytes 01 02 03 04 give 0x04030201. Like rawU16, it
  // relies on the caller's has(4).
  const uint32_t v = static_cast<uint32_t>(data_[pos_]) | (static_cast<uint32_t>(data_[pos_ + 1]) << 8) |
                     (static_cast<uint32_t>(data_[pos_ + 2]) << 16) |
                     (static_cast<uint32_t>(data_[pos_ + 3]) << 24);
  pos_ += 4;
  return v;
}

bool ByteReader::u8(uint8_t& v) {
  if (!has(1))
    return false;
  v = data_[pos_++];
  return true;
}

bool ByteReader::u16(uint16_t& v) {
  if (!has(2))
    return false;
  v = rawU16();
  return true;
}

bool ByteReader::i16(int16_t& v) {
  uint16_t u = 0;
  if (!u16(u))
    return false;
  // The bits are taken as two's complement, so 0xFFFF gives -1.
  v = static_cast<int16_t>(u);
  return true;
}

bool ByteReader::u32(uint32_t& v) {
  if (!has(4))
    return false;
  v = rawU32();
  return true;
}

bool ByteReader::i32(int32_t& v) {
  uint32_t u = 0;
  if (!u32(u))
    return false;
  v = static_cast<int32_t>(u);
  return true;
}

bool ByteReader::f32(float& v) {
  uint32_t u = 0;
  if (!u32(u))
    return false;
  // Copying the bits through memcpy reinterprets them as a float without an aliasing violation.
  std::memcpy(&v, &u, sizeof v);
  return true;
}

bool ByteReader::skip(size_t n) {
  if (!has(n))
    return false;
  pos_ += n;
  return true;
}

bool ByteReader::cString(std::string& v) {
  // At the end of the block there is nothing left to search, and the read fails.
  const void* nul = size_ > pos_ ? std::memchr(data_ + pos_, 0, size_ - pos_) : nullptr;
  if (!nul)
    return false;
  const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data_);
  v.assign(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
  // Moves past the NUL as well, so the next read starts after it.
  pos_ = end + 1;
  return true;
}

bool ByteReader::text(std::string& v) {
  const size_t start = pos_;
  uint32_t n = 0;
  // The count has to be read before has(n) can be asked. When the bytes it promises are missing,
  // pos_ is put back so that a failed read consumes nothing, as the class promises.
  if (!u32(n) || !has(n)) {
    pos_ = start;
    return false;
  }
  v.assign(reinterpret_cast<const char*>(data_ + pos_), n);
  pos_ += n;
  return true;
}

namespace {
// On a little-endian machine the file's values are the machine's own, byte for byte.
bool machineIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}
// Decided once during static initialisation; array() uses it to choose the whole-block copy.
const bool littleEndianMachine = machineIsLittleEndian();
} // namespace

template <typename T> bool ByteReader::array(uint64_t n, std::vector<T>& v, bool (ByteReader::*one)(T&)) {
  // Dividing the remaining bytes, rather than multiplying n, keeps a huge n from overflowing: with
  // 10 bytes left and 4-byte values, n = 3 fails because 10 / 4 = 2.
  if (n > remaining() / sizeof(T))
    return false;
  v.resize(static_cast<size_t>(n));
  // On a little-endian host the file's bytes already are the values, so one memcpy fills the
  // vector. The n > 0 test keeps memcpy away from an empty vector's data pointer.
  if (littleEndianMachine && n > 0) {
    std::memcpy(v.data(), data_ + pos_, static_cast<size_t>(n) * sizeof(T));
    pos_ += static_cast<size_t>(n) * sizeof(T);
    return true;
  }
  // Elsewhere each value is decoded by its own reader. None of these reads can fail, since the
  // total was checked above.
  for (auto& x : v)
    (this->*one)(x);
  return true;
}

bool ByteReader::f32Array(uint64_t n, std::vector<float>& v) {
  return array(n, v, &ByteReader::f32);
}

bool ByteReader::i32Array(uint64_t n, std::vector<int32_t>& v) {
  return array(n, v, &ByteReader::i32);
}

bool ByteReader::u16Array(uint64_t n, std::vector<uint16_t>& v) {
  return array(n, v, &ByteReader::u16);
}

bool ByteReader::i16Array(uint64_t n, std::vector<int16_t>& v) {
  return array(n, v, &ByteReader::i16);
}

bool ByteReader::u8Array(uint64_t n, std::vector<uint8_t>& v) {
  // Bytes have width 1, so the bound is the count itself.
  if (n > remaining())
    return false;
  v.assign(data_ + pos_, data_ + pos_ + n);
  pos_ += static_cast<size_t>(n);
  return true;
}

void ByteWriter::u16(uint16_t v) {
  // Low byte first, mirroring ByteReader's rawU16.
  bytes_.push_back(static_cast<uint8_t>(v & 0xff));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::u32(uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes_.push_back(static_cast<uint8_t>((v >> shift) & 0xff));
}

void ByteWriter::f32(float v) {
  uint32_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  u32(u);
}

void ByteWriter::f64(double v) {
  uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  // Two little-endian words, low half first, make the eight bytes little-endian as a whole.
  u32(static_cast<uint32_t>(u));
  u32(static_cast<uint32_t>(u >> 32));
}

void ByteWriter::cString(const std::string& v) {
  raw(v);
  bytes_.push_back(0);
}

void ByteWriter::text(const std::string& v) {
  // The length prefix counts bytes, matching ByteReader::text.
  u32(static_cast<uint32_t>(v.size()));
  raw(v);
}

// Byte loops rather than range inserts: gcc 12 reports a false overflow for the inserts.
void ByteWriter::u8Array(const std::vector<uint8_t>& v) {
  for (uint8_t b : v)
    bytes_.push_back(b);
}

void ByteWriter::raw(const std::string& v) {
  for (char c : v)
    bytes_.push_back(static_cast<uint8_t>(c));
}

namespace {

std::string systemError() {
  return std::strerror(errno);
}

struct FileCloser {
  std::FILE* f;
  ~FileCloser() {
    if (f)
      std::fclose(f);
  }
};

} // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   safefile::ReadStatus* opened) {
  // Only a regular file: a pipe would hold the open and a device could be read without end.
  safefile::ReadStatus status = safefile::ReadStatus::Ok;
  // FileCloser closes the stream on every return below.
  FileCloser file{safefile::openRegularFileStream(path, &status)};
  if (opened != nullptr)
    *opened = status;
  if (!file.f) {
    // errno is saved at once because building the message may allocate and change it. It is put
    // back afterwards, so the caller still sees the open's error.
    const int why = errno;
    error = status == safefile::ReadStatus::NotRegular ? "'" + path + "' is not a regular file"
                                                       : "cannot open '" + path + "': " + std::strerror(why);
    errno = why;
    return false;
  }
  bytes.clear();
  // One allocation for a file of known size, instead of a copy at every growth.
  if (std::fseek(file.f, 0, SEEK_END) == 0) {
    // The size is used only as a reservation hint, and only when it is positive and within the
    // limit. If the seek fails, reading proceeds from the start without it.
    const long end = std::ftell(file.f);
    if (end > 0 && static_cast<uint64_t>(end) <= maxFileBytes)
      bytes.reserve(static_cast<size_t>(end));
    std::rewind(file.f);
  }
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.f)) > 0) {
    // The check comes before the insert, so bytes never grows past maxFileBytes. On this refusal,
    // bytes keeps what was read so far.
    if (bytes.size() + n > maxFileBytes) {
      error = "'" + path + "' is too large";
      return false;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // fread returns 0 both at end of file and on error; ferror tells the two apart.
  if (std::ferror(file.f)) {
    error = "cannot read '" + path + "': " + systemError();
    return false;
  }
  return true;
}

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  return safefile::writeFile(path, bytes.data(), bytes.size(), error);
}

bool writeWholeFile(const std::string& path, const std::string& text, std::string& error) {
  return safefile::writeFile(path, text.data(), text.size(), error);
}

bool checkedProduct(std::initializer_list<int64_t> factors, uint64_t limit, uint64_t& out) {
  uint64_t p = 1;
  for (int64_t f : factors) {
    if (f < 0)
      return false;
    const auto u = static_cast<uint64_t>(f);
    // Dividing the limit instead of multiplying detects overflow before it happens: with limit
    // 100, p = 20 and u = 6, the test 20 > 100 / 6 = 16 refuses. A zero factor makes p 0, and
    // later factors cannot overflow it.
    if (u != 0 && p > limit / u)
      return false;
    p *= u;
  }
  out = p;
  // Covers an empty factor list, where p stays 1 and limit may be 0.
  return p <= limit;
}

std::string shortestFloat(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  // "%g" keeps six significant digits, and nine always suffice for a float to read back. For
  // example, 123456789.0f is stored as 123456792; "%g" prints 1.23457e+08, which reads back
  // differently, so "%.9g" gives 123456792.
  if (std::strtof(text, nullptr) != v)
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

} // namespace formats
