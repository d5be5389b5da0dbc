// Saves that never damage the file they replace: the bytes go to a temporary file created
// exclusively beside the target, which is renamed over the target once all of it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace safefile {

// Positioned write of exactly n bytes, retried after interruptions; false on any error or short
// write (errno tells which).
bool writeAllAt(int fd, uint64_t offset, const void* data, std::size_t n);

// Bytes that the temporary file's name adds to the target's: ".part-" and six characters. A target
// whose file name is longer than the file system's limit less these cannot be saved.
inline constexpr std::size_t kTemporarySuffixLength = 12;

// One save in progress. The temporary file is "<target>.part-XXXXXX", opened with O_CREAT |
// O_EXCL | O_NOFOLLOW, so a file or symbolic link planted under any such name is never written
// through; the rename replaces the target itself, a symbolic link included, and never writes
// through it. A target that exists and is neither a regular file nor a symbolic link (a folder,
// a device, a pipe) is refused, since the rename would replace it. The new file keeps the
// permission bits of a regular file it replaces. Destroying an uncommitted save removes its
// temporary file and leaves the target as it was.
class PendingFile {
public:
  PendingFile() = default;
  ~PendingFile() { discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // False, with a one-line error naming the file, when the target is refused or no temporary
  // file can be created.
  bool create(const std::string& target, std::string& error);
  bool writeAt(uint64_t offset, const void* data, std::size_t n) const {
    return writeAllAt(fd_, offset, data, n);
  }
  // Bytes in the temporary file so far.
  uint64_t size() const;
  // Closes the temporary file and renames it over the target. On failure the temporary file is
  // removed and `error` names the step that failed.
  bool commit(std::string& error);
  // Closes and removes the temporary file; the target stays as it was.
  void discard();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& temporaryPath() const { return temp_; }

private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

// The whole save in one call: create, write the bytes, commit. Errors as above; a failed write
// reads "cannot write '<temporary>': <reason>".
bool writeFile(const std::string& target, const void* data, std::size_t size, std::string& error);

} // namespace safefile
