// Little-endian value readers on a binary input stream; each raises ReadFileError "error reading
// from binary file" when the stream fails or ends before the value is complete, with the reason
// in words as the error's detail.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace warpmend {

// The message of every value reader; readers of a named file put its name into the detail.
constexpr const char* kBinaryReadError = "error reading from binary file";

float readBinaryFloat(std::istream& in);
int readBinaryUInt16(std::istream& in); // zero-extended
int32_t readBinaryInt32(std::istream& in);
// Bytes up to a NUL (consumed, not part of the text); an empty text is an error too.
std::string readBinaryText(std::istream& in);

// The bytes from the stream's position to its end; -1 when the stream cannot tell.
int64_t bytesLeft(std::istream& in);

// Opens a file for binary reading; OpenFileError "<openMessage><name>" when it does not open. Only
// a regular file opens (a pipe would hold the open, a device be read without end); the error's
// detail then says "'<name>' is not a regular file".
std::unique_ptr<std::istream> openDataFile(const std::string& name, const std::string& openMessage);

} // namespace warpmend
