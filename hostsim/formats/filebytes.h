// Whole files for the simulated host's binary readers, read with pread and never mapped: a file
// cut short by another process while it is read gives a failed read, where a mapping would end
// the process with SIGBUS. Readers with a header take the size first and check the header
// against it, so a file that does not match is refused before its body is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hostformats {

class FileBytes {
public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // Opens the file and takes its size, reading nothing. False with "cannot open '<path>':
  // <reason>" (or "'<path>' is not a regular file": a pipe or a device at the name is refused
  // without waiting at the open) in error.
  bool open(const std::string& path, std::string& error);
  // The size at open; what the file holds beyond it later is never read.
  std::size_t size() const { return size_; }
  // Reads bytes [offset, offset + count) into out; false with "cannot read '<path>': ..." when
  // the file no longer holds them.
  bool read(std::size_t offset, void* out, std::size_t count, std::string& error) const;
  // The whole file (its size at open, at most formats::maxFileBytes) into bytes, which are not
  // zeroed first.
  bool readAll(std::unique_ptr<uint8_t[]>& bytes, std::string& error) const;

private:
  int fd_ = -1;
  std::size_t size_ = 0;
  std::string path_;
};

// Reads the whole file and hands its bytes to parse(data, size, out, error); a parse failure is
// prefixed with "'<path>': ".
template <typename Out, typename Parse>
bool readParsed(const std::string& path, const Parse& parse, Out& out, std::string& error) {
  FileBytes file;
  std::unique_ptr<uint8_t[]> bytes;
  if (!file.open(path, error) || !file.readAll(bytes, error)) {
    return false;
  }
  if (!parse(bytes.get(), file.size(), out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

// Called with the path by every FileBytes once it has taken the size and before it reads a byte,
// so that a test can change the file between the two; none by default.
void setOpenedForReadingHook(std::function<void(const std::string& path)> hook);

} // namespace hostformats
