// Reading a small file whole, bounded: only a regular file, and only up to a size limit, so that
// a link to a device, a pipe or a huge file never blocks or exhausts a run.
#pragma once

#include <cstddef>
#include <string>

namespace safefile {

enum class ReadStatus {
  Ok,
  Missing,    // no such file
  NotRegular, // a folder, a device, a pipe, ... (links are followed)
  TooLarge,   // larger than the limit
  Failed      // could not be opened or read (errno's wording in `error`)
};

// Reads the whole of `path` into `text` when it is a regular file of at most `maxBytes` bytes.
// Never blocks on a pipe and never reads more than maxBytes + 1 bytes. On anything but Ok,
// `error` reads "'<path>' <reason>": "does not exist", "is not a regular file", "is too large
// (more than N bytes)" or "cannot be read: <the system's wording>".
ReadStatus readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                           std::string& error);

} // namespace safefile
