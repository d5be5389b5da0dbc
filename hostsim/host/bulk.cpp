// Huge-page-advised blocks for large sample arrays.
#include "hostsim/host/bulk.h"

#include <sys/mman.h>

#include <cstdlib>

namespace hostsim {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

void* bulkAllocate(std::size_t bytes) {
  void* block = nullptr;
  if (bytes >= kHugePage && bytes <= static_cast<std::size_t>(-1) - kHugePage) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    block = std::aligned_alloc(kHugePage, rounded);
    if (block != nullptr) {
      // Advice only: without huge pages it still works. The tail past the last whole huge page
      // keeps ordinary pages, so a block takes no more memory than its bytes need.
      ::madvise(block, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    }
  } else {
    block = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void bulkFree(void* block) noexcept {
  std::free(block);
}

} // namespace hostsim
