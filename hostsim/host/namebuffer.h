// Name buffers the host hands out through char* fields of records: 256 bytes with a guard behind.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hostsim {

// A plug-in may write a name of up to 255 characters and a NUL into the buffer; a longer write
// reaches the guard, which is checked when the owner is next touched and at the end of each call.
// Buffers live at a fixed address (no copy, no move) and register themselves while alive.
class NameBuffer {
public:
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::size_t kGuardSize = 256;

  explicit NameBuffer(std::string owner, const std::string& text = {});
  ~NameBuffer();
  NameBuffer(const NameBuffer&) = delete;
  NameBuffer& operator=(const NameBuffer&) = delete;

  char* data() { return bytes_.data(); }
  // The text up to its NUL within the capacity (all 256 bytes when none is there).
  std::string text() const;
  // Sets the text, cut to 255 characters.
  void set(const std::string& text);
  // False (and a violation naming the owner) when the guard was written; the guard is restored.
  bool checkGuard();

private:
  std::string owner_;
  std::array<char, kCapacity + kGuardSize> bytes_{};
};

using NameBufferPtr = std::unique_ptr<NameBuffer>;

inline NameBufferPtr makeNameBuffer(const std::string& owner, const std::string& text = {}) {
  return std::make_unique<NameBuffer>(owner, text);
}

// An array of name buffers for a char** field; pointers() stays valid while the list is unchanged.
class NameBufferList {
public:
  void assign(const std::string& owner, const std::vector<std::string>& texts);
  char** pointers() { return pointers_.empty() ? nullptr : pointers_.data(); }
  std::vector<std::string> texts() const;
  bool checkGuards();
  std::size_t size() const { return buffers_.size(); }

private:
  std::vector<NameBufferPtr> buffers_;
  std::vector<char*> pointers_;
};

// Checks the guard of every live name buffer (at the end of a call and when violations are read).
void checkAllNameBuffers();

} // namespace hostsim
