// Name buffers with guards, and the registry that lets the end of a call check them all.
#include "hostsim/host/namebuffer.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "hostsim/host/state.h"

namespace hostsim {

namespace {

constexpr char kGuardByte = '\x5a';

// Made when the module loads, so it outlives the host state (made on first use) and the buffers
// that state owns when the module is unloaded.
std::set<NameBuffer*> gLiveBuffers;

std::set<NameBuffer*>& liveBuffers() {
  return gLiveBuffers;
}

} // namespace

NameBuffer::NameBuffer(std::string owner, const std::string& text) : owner_(std::move(owner)) {
  std::fill(bytes_.begin() + kCapacity, bytes_.end(), kGuardByte);
  set(text);
  liveBuffers().insert(this);
}

NameBuffer::~NameBuffer() {
  liveBuffers().erase(this);
}

std::string NameBuffer::text() const {
  const auto end = std::find(bytes_.begin(), bytes_.begin() + kCapacity, '\0');
  return std::string(bytes_.begin(), end);
}

void NameBuffer::set(const std::string& text) {
  const std::size_t length = std::min(text.size(), kCapacity - 1);
  std::fill(bytes_.begin(), bytes_.begin() + kCapacity, '\0');
  std::memcpy(bytes_.data(), text.data(), length);
}

bool NameBuffer::checkGuard() {
  const bool intact =
      std::all_of(bytes_.begin() + kCapacity, bytes_.end(), [](char c) { return c == kGuardByte; });
  if (!intact) {
    hostState().violation("name buffer written past its " + std::to_string(kCapacity) + " bytes: " + owner_);
    std::fill(bytes_.begin() + kCapacity, bytes_.end(), kGuardByte);
    bytes_[kCapacity - 1] = '\0';
  }
  return intact;
}

void NameBufferList::assign(const std::string& owner, const std::vector<std::string>& texts) {
  buffers_.clear();
  pointers_.clear();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    buffers_.push_back(makeNameBuffer(owner + "[" + std::to_string(i) + "]", texts[i]));
    pointers_.push_back(buffers_.back()->data());
  }
}

std::vector<std::string> NameBufferList::texts() const {
  std::vector<std::string> all;
  for (const NameBufferPtr& buffer : buffers_) {
    all.push_back(buffer->text());
  }
  return all;
}

bool NameBufferList::checkGuards() {
  bool intact = true;
  for (NameBufferPtr& buffer : buffers_) {
    intact = buffer->checkGuard() && intact;
  }
  return intact;
}

void checkAllNameBuffers() {
  for (NameBuffer* buffer : liveBuffers()) {
    buffer->checkGuard();
  }
}

} // namespace hostsim
