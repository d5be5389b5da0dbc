// Texts between a plug-in and the host.
#include "frame/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/report.h"

namespace frame {

// strnlen stops at capacity, so a buffer with no NUL yields exactly capacity characters and
// nothing past it is read.
std::string bufferText(const char* buffer, std::size_t capacity) {
  if (buffer == nullptr) {
    return {};
  }
  return std::string(buffer, strnlen(buffer, capacity));
}

void copyToHostBuffer(char* buffer, const std::string& text, const char* what, const char* logPrefix) {
  if (buffer == nullptr) {
    return;
  }
  if (text.size() >= kHostTextSize) {
    log(formatText("%sWarning: the %s is longer than %zu characters and is cut.", logPrefix, what,
                   kHostTextSize - 1));
  }
  // A 300-character text copies 255 characters and puts the NUL at index 255; a 255-character text
  // fits whole, with no warning.
  const std::size_t length = text.size() < kHostTextSize ? text.size() : kHostTextSize - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

std::string formatText(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  // The measuring call consumes args, so a copy is kept for the writing call; a negative length
  // returns an empty string.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
  if (length > 0) {
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  }
  va_end(again);
  return text;
}

} // namespace frame
