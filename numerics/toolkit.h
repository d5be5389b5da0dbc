// Vectors, matrices and 3-D arrays over caller-chosen index ranges, and the allocation error.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <utility>

namespace numerics {

// Thrown when the toolkit cannot allocate (or is asked for a negative size). A plug-in's
// execute catches it and fails cleanly; it must never reach the host.
class AllocationError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace detail {
// Zero-filled block of count elements of elemSize bytes (at least one element); throws
// AllocationError on failure or overflow.
void* allocateBlock(long count, std::size_t elemSize);
void freeBlock(void* block) noexcept;
// hi - lo + 1; throws AllocationError when negative (hi < lo - 1).
long rangeLength(long lo, long hi);
// Elements stored for the index range [lo, hi]: indices from min(lo, 0) to max(lo, hi) are kept,
// so the offset pointer always points into its block and slot lo exists even for an empty range.
long storedCount(long lo, long hi);
inline long storedFirst(long lo) {
  return lo < 0 ? lo : 0;
}
} // namespace detail

// v[lo..hi]. Contents start at zero. Release with freeVector and the same range.
template <typename T> T* allocateVector(long lo, long hi) {
  T* base = static_cast<T*>(detail::allocateBlock(detail::storedCount(lo, hi), sizeof(T)));
  return base - detail::storedFirst(lo);
}

template <typename T> void freeVector(T* v, long lo, long /*hi*/) noexcept {
  if (v != nullptr)
    detail::freeBlock(v + detail::storedFirst(lo));
}

// m[rlo..rhi][clo..chi] with offset row pointers; the rows lie in one contiguous block, each
// row holding the indices min(clo, 0)..chi, so a row's stride is chi - min(clo, 0) + 1.
template <typename T> T** allocateMatrix(long rlo, long rhi, long clo, long chi) {
  const long rows = detail::rangeLength(rlo, rhi);
  const long stride = detail::storedCount(clo, chi);
  long total = 0;
  // At least one row of storage, so that m[rlo][clo] exists even for an empty row range.
  if (__builtin_mul_overflow(rows > 0 ? rows : 1L, stride, &total))
    throw AllocationError("matrix size overflows");
  T** m = allocateVector<T*>(rlo, rhi);
  T* data = nullptr;
  try {
    data = static_cast<T*>(detail::allocateBlock(total, sizeof(T)));
  } catch (...) {
    freeVector(m, rlo, rhi);
    throw;
  }
  const long first = -detail::storedFirst(clo);
  // Slot rlo exists even for an empty range and keeps the block for the release.
  m[rlo] = data + first;
  for (long i = 1; i < rows; ++i)
    m[rlo + i] = data + i * stride + first;
  return m;
}

template <typename T> void freeMatrix(T** m, long rlo, long rhi, long clo, long /*chi*/) noexcept {
  if (m == nullptr)
    return;
  detail::freeBlock(m[rlo] + detail::storedFirst(clo));
  freeVector(m, rlo, rhi);
}

// t[rlo..rhi][clo..chi][dlo..dhi]: a matrix of row pointers over one contiguous data block.
template <typename T> T*** allocateArray3(long rlo, long rhi, long clo, long chi, long dlo, long dhi) {
  const long rows = detail::rangeLength(rlo, rhi);
  const long cols = detail::rangeLength(clo, chi);
  const long depth = detail::storedCount(dlo, dhi);
  long planes = 0;
  long total = 0;
  if (__builtin_mul_overflow(rows, cols, &planes) || __builtin_mul_overflow(planes, depth, &total)) {
    throw AllocationError("array size overflows");
  }
  T*** t = allocateMatrix<T*>(rlo, rhi, clo, chi);
  T* data = nullptr;
  try {
    data = static_cast<T*>(detail::allocateBlock(total, sizeof(T)));
  } catch (...) {
    freeMatrix(t, rlo, rhi, clo, chi);
    throw;
  }
  const long first = -detail::storedFirst(dlo);
  // The first pointer always exists and keeps the block for the release.
  t[rlo][clo] = data + first;
  for (long i = 0; i < rows; ++i) {
    for (long j = 0; j < cols; ++j)
      t[rlo + i][clo + j] = data + (i * cols + j) * depth + first;
  }
  return t;
}

template <typename T>
void freeArray3(T*** t, long rlo, long rhi, long clo, long chi, long dlo, long /*dhi*/) noexcept {
  if (t == nullptr)
    return;
  detail::freeBlock(t[rlo][clo] + detail::storedFirst(dlo));
  freeMatrix(t, rlo, rhi, clo, chi);
}

// Owners that release on scope exit; get() is the raw offset pointer the routines take.
template <typename T> class RangeVector {
public:
  RangeVector(long lo, long hi) : v_(allocateVector<T>(lo, hi)), lo_(lo), hi_(hi) {}
  ~RangeVector() { freeVector(v_, lo_, hi_); }
  RangeVector(RangeVector&& o) noexcept : v_(std::exchange(o.v_, nullptr)), lo_(o.lo_), hi_(o.hi_) {}
  RangeVector& operator=(RangeVector&& o) noexcept {
    std::swap(v_, o.v_);
    std::swap(lo_, o.lo_);
    std::swap(hi_, o.hi_);
    return *this;
  }
  RangeVector(const RangeVector&) = delete;
  RangeVector& operator=(const RangeVector&) = delete;

  T* get() const { return v_; }
  T& operator[](long i) const { return v_[i]; }
  long lo() const { return lo_; }
  long hi() const { return hi_; }

private:
  T* v_;
  long lo_;
  long hi_;
};

template <typename T> class RangeMatrix {
public:
  RangeMatrix(long rlo, long rhi, long clo, long chi)
      : m_(allocateMatrix<T>(rlo, rhi, clo, chi)), rlo_(rlo), rhi_(rhi), clo_(clo), chi_(chi) {}
  ~RangeMatrix() { freeMatrix(m_, rlo_, rhi_, clo_, chi_); }
  RangeMatrix(RangeMatrix&& o) noexcept
      : m_(std::exchange(o.m_, nullptr)), rlo_(o.rlo_), rhi_(o.rhi_), clo_(o.clo_), chi_(o.chi_) {}
  RangeMatrix& operator=(RangeMatrix&& o) noexcept {
    std::swap(m_, o.m_);
    std::swap(rlo_, o.rlo_);
    std::swap(rhi_, o.rhi_);
    std::swap(clo_, o.clo_);
    std::swap(chi_, o.chi_);
    return *this;
  }
  RangeMatrix(const RangeMatrix&) = delete;
  RangeMatrix& operator=(const RangeMatrix&) = delete;

  T** get() const { return m_; }
  T* operator[](long i) const { return m_[i]; }

private:
  T** m_;
  long rlo_, rhi_, clo_, chi_;
};

template <typename T> class RangeArray3 {
public:
  RangeArray3(long rlo, long rhi, long clo, long chi, long dlo, long dhi)
      : t_(allocateArray3<T>(rlo, rhi, clo, chi, dlo, dhi)), r_{rlo, rhi, clo, chi, dlo, dhi} {}
  ~RangeArray3() { freeArray3(t_, r_[0], r_[1], r_[2], r_[3], r_[4], r_[5]); }
  RangeArray3(const RangeArray3&) = delete;
  RangeArray3& operator=(const RangeArray3&) = delete;

  T*** get() const { return t_; }
  T** operator[](long i) const { return t_[i]; }

private:
  T*** t_;
  long r_[6];
};

} // namespace numerics
