// Texts between a plug-in and the host: the host's text size, fixed record fields, host buffers and
// printf-style lines of any length.
#pragma once

#include <cstddef>
#include <string>

namespace frame {

// The host writes at most 255 characters and a NUL into a text it returns, and its name buffers
// behind record pointers hold as many.
constexpr std::size_t kHostTextSize = 256;
using HostText = char[kHostTextSize];

// The text of a fixed-size record field up to its NUL; the whole field when the host filled it to
// the last byte, so nothing past the field is read.
template <std::size_t N> std::string fieldText(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') {
    ++length;
  }
  return std::string(field, length);
}

// The text of a buffer of capacity bytes behind a record pointer, read the same way; empty for null.
std::string bufferText(const char* buffer, std::size_t capacity = kHostTextSize);

// Copies text into a fixed record field, cut to leave room for the NUL; the rest of the field is
// NUL-filled.
template <std::size_t N> void copyField(char (&field)[N], const std::string& text) {
  const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
  for (std::size_t i = 0; i < N; ++i) {
    field[i] = i < length ? text[i] : '\0';
  }
}

// Copies text into a host name buffer of kHostTextSize bytes (nothing for null). A longer text is
// cut to 255 characters, and the host's log gets "<logPrefix>Warning: the <what> is longer than 255
// characters and is cut.".
void copyToHostBuffer(char* buffer, const std::string& text, const char* what, const char* logPrefix);

// printf-style text of any length.
std::string formatText(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

} // namespace frame
