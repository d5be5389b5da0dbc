// Reading a small file whole, bounded: only a regular file, and only up to a size limit, so that
// a link to a device, a pipe or a huge file never blocks or exhausts a run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <istream>
#include <memory>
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

// What an opener found. `status` tells a file that is not regular from one that could not be
// opened (open() gives EINVAL for reasons of its own too); `error` is the errno to word it with:
// as stat() or open() left it, EISDIR for a folder and EINVAL for anything else not regular.
struct OpenedFile {
  int fd = -1;                            // close-on-exec, when status is Ok
  ReadStatus status = ReadStatus::Failed; // Ok, Missing, NotRegular or Failed
  int error = 0;
};

// Opens `path` for reading when it is a regular file (links are followed), for readers that go
// their own way through a file of any size: a pipe at the name never blocks the open and a device
// is never opened. errno is left as `error`.
OpenedFile openRegularFile(const std::string& path);

// The same as a stdio stream for binary reading; null with errno set as above, and `status`, when
// given, set either way.
std::FILE* openRegularFileStream(const std::string& path, ReadStatus* status = nullptr);

// The same as a binary input stream; never null, and failed (`!*stream`) with errno and `status`
// set as above when the file is refused.
std::unique_ptr<std::istream> openRegularFileInput(const std::string& path, ReadStatus* status = nullptr);

} // namespace safefile
