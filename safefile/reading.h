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

// Opens `path` for reading when it is a regular file (links are followed), for readers that go
// their own way through a file of any size: a pipe at the name never blocks the open and a device
// is never opened. The descriptor (close-on-exec), or -1 with errno set: as open() leaves it for a
// file that cannot be opened, EISDIR for a folder and EINVAL for anything else that is not a
// regular file (isNotRegularError tells these two apart from the others).
int openRegularFile(const std::string& path);

// The same as a stdio stream for binary reading; null with errno set as above.
std::FILE* openRegularFileStream(const std::string& path);

// The same as a binary input stream; never null, and failed (`!*stream`) with errno set as above
// when the file is refused.
std::unique_ptr<std::istream> openRegularFileInput(const std::string& path);

// Whether `error`, an errno of the three openers, says that the file is there but not regular.
bool isNotRegularError(int error);

} // namespace safefile
