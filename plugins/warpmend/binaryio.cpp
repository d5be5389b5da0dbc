// Little-endian value readers of Warpmend's map reader.
#include "plugins/warpmend/binaryio.h"

#include <cerrno>

#include "formats/bytes.h"
#include "plugins/warpmend/errors.h"
#include "safefile/reading.h"

namespace warpmend {

namespace {

// Longest map name accepted; a file without a NUL must not grow a text without bound.
constexpr std::size_t kMaxTextBytes = 1 << 16;

// Every reader's failure passes through here, so all of them carry kBinaryReadError as the message
// and differ only in the reason given as the detail.
[[noreturn]] void readError(const char* reason) {
  throw ReadFileError(kBinaryReadError, reason);
}

// The eof flag separates a file that is too short from a stream that failed for another reason;
// both end in the same ReadFileError.
[[noreturn]] void streamError(const std::istream& in) {
  readError(in.eof() ? "the file ends before the value is complete" : "the file cannot be read");
}

// N comes from the array's type, so each reader asks for exactly the width of its value; a partial
// read fails the stream and throws, and it never returns a half-filled array.
template <std::size_t N> void readBytes(std::istream& in, uint8_t (&bytes)[N]) {
  if (!in.read(reinterpret_cast<char*>(bytes), N))
    streamError(in);
}

} // namespace

float readBinaryFloat(std::istream& in) {
  uint8_t b[4];
  readBytes(in, b);
  float v = 0.0f;
  formats::ByteReader(b, sizeof b).f32(v);
  return v;
}

// The value is decoded as uint16_t before it widens to int, so the result always lies in 0..65535.
int readBinaryUInt16(std::istream& in) {
  uint8_t b[2];
  readBytes(in, b);
  uint16_t v = 0;
  formats::ByteReader(b, sizeof b).u16(v);
  return v;
}

int32_t readBinaryInt32(std::istream& in) {
  uint8_t b[4];
  readBytes(in, b);
  int32_t v = 0;
  formats::ByteReader(b, sizeof b).i32(v);
  return v;
}

std::string readBinaryText(std::istream& in) {
  std::string text;
  for (;;) {
    const int c = in.get();
    // Checking !in as well catches a failed stream that get did not report as eof.
    if (c == std::char_traits<char>::eof() || !in)
      streamError(in);
    if (c == 0)
      break;
    // The cap is tested before the byte is appended, so a text of exactly 65536 bytes followed by
    // its NUL is accepted, and a 65537th byte throws.
    if (text.size() >= kMaxTextBytes)
      readError("the text has no closing NUL byte within its first 65536 bytes");
    text.push_back(static_cast<char>(c));
  }
  // A NUL as the very first byte ends the loop at once and is refused here.
  if (text.empty())
    readError("the text is empty");
  return text;
}

// The stream's position is restored before returning, so callers can size a read ahead and then
// continue from where they were.
int64_t bytesLeft(std::istream& in) {
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1))
    return -1;
  in.seekg(0, std::ios::end);
  const std::istream::pos_type end = in.tellg();
  in.seekg(here);
  if (end == std::istream::pos_type(-1) || !in)
    return -1;
  return static_cast<int64_t>(end - here);
}

std::unique_ptr<std::istream> openDataFile(const std::string& name, const std::string& openMessage) {
  safefile::ReadStatus opened = safefile::ReadStatus::Ok;
  std::unique_ptr<std::istream> in = safefile::openRegularFileInput(name, &opened);
  // Only the NotRegular status adds a detail; any other failure to open throws with an empty
  // detail.
  if (!*in) {
    throw OpenFileError(openMessage + name, opened == safefile::ReadStatus::NotRegular
                                                ? "'" + name + "' is not a regular file"
                                                : "");
  }
  return in;
}

} // namespace warpmend
