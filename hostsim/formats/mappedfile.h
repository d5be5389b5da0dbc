// Read-only views of whole files for the simulated host's readers: the file is mapped, not read,
// so a parser that checks a header against the size it announces touches only the header of a
// file that does not match, and copies only what the header announces of one that does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostformats {

class MappedFile {
public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // False with "cannot open '<path>': <reason>" (or "'<path>' is not a regular file": a pipe or a
  // device at the name is refused without waiting at the open) in error.
  bool open(const std::string& path, std::string& error);
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Reads bytes [offset, offset + count) of the file into out with read calls rather than through
  // the mapping (no page faults on the file's pages); false when the file is shorter.
  bool copyOut(std::size_t offset, void* out, std::size_t count) const;

private:
  int fd_ = -1;
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;
};

// Maps the file and hands its bytes to parse(data, size, out, error); a parse failure is prefixed
// with "'<path>': ".
template <typename Out>
bool readMapped(const std::string& path, bool (*parse)(const uint8_t*, std::size_t, Out&, std::string&),
                Out& out, std::string& error) {
  MappedFile file;
  if (!file.open(path, error)) {
    return false;
  }
  if (!parse(file.data(), file.size(), out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

} // namespace hostformats
