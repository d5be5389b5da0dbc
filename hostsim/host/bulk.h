// Storage for the host's large sample arrays (a run's VTC samples, volume maps' values). Blocks of 2 MiB and
// more are aligned and advised for transparent huge pages, so the first touch of a run costs a few page
// faults instead of thousands; elements are left uninitialised until written (resize(n) does not
// zero what a copy fills next).
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace hostsim {

// Throws std::bad_alloc when the memory is not there, as operator new does.
void* bulkAllocate(std::size_t bytes);
void bulkFree(void* block) noexcept;

template <typename T> struct BulkAllocator {
  using value_type = T;
  BulkAllocator() = default;
  template <typename U> BulkAllocator(const BulkAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(bulkAllocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t) noexcept { bulkFree(block); }
  template <typename U> void construct(U* at) { ::new (static_cast<void*>(at)) U; }
  template <typename U, typename... Args> void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  template <typename U> bool operator==(const BulkAllocator<U>&) const noexcept { return true; }
  template <typename U> bool operator!=(const BulkAllocator<U>&) const noexcept { return false; }
};

template <typename T> using BulkVector = std::vector<T, BulkAllocator<T>>;

} // namespace hostsim
