// Block allocation behind the index-range arrays of the numerical toolkit.
#include "numerics/toolkit.h"

#include <cstdlib>
#include <string>

namespace numerics::detail {

// Gets hi - lo + 1 with overflow-checked subtraction and addition, so huge ranges throw instead of
// wrapping. lo = 1, hi = 0 gives 0, an allowed empty range; lo = 1, hi = -1 gives -1 and throws.
long rangeLength(long lo, long hi) {
  long length = 0;
  if (__builtin_sub_overflow(hi, lo, &length) || __builtin_add_overflow(length, 1L, &length)) {
    throw AllocationError("index range overflows");
  }
  if (length < 0) {
    throw AllocationError("negative size: range " + std::to_string(lo) + ".." + std::to_string(hi));
  }
  return length;
}

// The rangeLength call only validates the range. Slots kept run from min(lo, 0) to max(lo, hi): lo
// = 1, hi = 5 keeps 0..5 (6 slots, slot 0 unused); lo = -2, hi = 3 keeps -2..3 (6 slots).
long storedCount(long lo, long hi) {
  rangeLength(lo, hi);
  const long top = hi > lo ? hi : lo;
  long count = 0;
  if (__builtin_sub_overflow(top, storedFirst(lo), &count) || __builtin_add_overflow(count, 1L, &count)) {
    throw AllocationError("index range overflows");
  }
  return count;
}

void* allocateBlock(long count, std::size_t elemSize) {
  if (count < 0)
    throw AllocationError("negative size");
  // An empty range still gets one element, so calloc never sees a zero count and the offset
  // pointer has a real slot.
  const std::size_t n = count == 0 ? 1 : static_cast<std::size_t>(count);
  // calloc checks n * elemSize for overflow and leaves no uninitialised values behind.
  void* block = std::calloc(n, elemSize);
  if (block == nullptr) {
    throw AllocationError("allocation failure of " + std::to_string(n) + " elements of " +
                          std::to_string(elemSize) + " bytes");
  }
  return block;
}

void freeBlock(void* block) noexcept {
  std::free(block);
}

} // namespace numerics::detail
