// Disk-backed n-dimensional arrays of fixed-width elements, moved by element index.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/ctc/binaryio.h"

namespace ctc {

enum class DiskArrayElementType : uint32_t {
  None = 0,
  UInt8 = 1,
  UInt16 = 2,
  UInt32 = 3,
  Float32 = 4,
  Int8 = 5,
  Int16 = 6,
  Int32 = 7,
  Float64 = 8,
};

constexpr uint32_t kDiskArrayAttached = 1u;
// Either bit requests read/write access.
constexpr uint32_t kDiskArrayReadWrite = 16u;
constexpr uint32_t kDiskArrayReadWriteBits = 16u | 32u;
constexpr uint32_t kDiskArrayMaxRank = 8;

// The flag value of an element type code (bits 8 to 15).
constexpr uint32_t diskArrayTypeFlags(DiskArrayElementType t) {
  return static_cast<uint32_t>(t) << 8;
}

// The file behind an attached array, shared by its views. A failed transfer marks it failed
// for good, so every later transfer through any view refuses as well.
struct DiskStream {
  FileHandle file;
  bool failed = false;
};

struct DiskArray {
  std::string Path;
  uint32_t Flags = 0;
  // Views are copies of an attached record and share this stream; detaching one closes it
  // for all of them.
  std::shared_ptr<DiskStream> Stream;
  uint64_t BaseOffset = 0;
  uint32_t ElementSize = 0;
  uint32_t Rank = 0;
  // Extents, fastest-varying first. 64-bit so that a one-dimensional view can span more than
  // 2^32 elements.
  std::array<uint64_t, kDiskArrayMaxRank> Dims{};
  uint64_t NrOfElements = 0;

  DiskArrayElementType elementType() const { return static_cast<DiskArrayElementType>((Flags >> 8) & 0xffu); }
  bool attached() const { return (Flags & kDiskArrayAttached) != 0 && Stream; }
};

// 1 when attached, 0 when not. A read/write request needs an existing writable file and grows
// it with zero bytes to BaseOffset + ElementSize * NrOfElements; a read-only request needs the
// file to be that long already.
int attachDiskArray(DiskArray& array, const std::string& path, uint64_t baseOffset, uint32_t rank,
                    const uint64_t* dims, uint32_t flags);
// 1, or 0 when closing the file reported an error.
int detachDiskArray(DiskArray& array);

// n when all n elements moved, else 0. Bytes move unchanged (the file's byte order).
uint32_t readDiskArray(DiskArray& array, uint64_t first, uint32_t n, void* dst);
uint32_t writeDiskArray(DiskArray& array, uint64_t first, uint32_t n, const void* src);

// Elements first, first + stride, ... (n of them) packed in the buffer; n or 0. Close strides
// move through whole spans, so a strided run costs a few positioned transfers, not one per
// element.
uint32_t readDiskArrayStrided(DiskArray& array, uint64_t first, uint64_t stride, uint32_t n, void* dst);
uint32_t writeDiskArrayStrided(DiskArray& array, uint64_t first, uint64_t stride, uint32_t n,
                               const void* src);

// A new array of n elements in native byte order, or null on a range, type or read failure.
std::unique_ptr<uint8_t[]> getDiskArrayUInt8(DiskArray& array, uint64_t first, uint32_t n);
std::unique_ptr<uint16_t[]> getDiskArrayUInt16(DiskArray& array, uint64_t first, uint32_t n);
std::unique_ptr<uint32_t[]> getDiskArrayUInt32(DiskArray& array, uint64_t first, uint32_t n);
std::unique_ptr<float[]> getDiskArrayFloat32(DiskArray& array, uint64_t first, uint32_t n);
std::unique_ptr<int8_t[]> getDiskArrayInt8(DiskArray& array, uint64_t first, uint32_t n);
std::unique_ptr<int16_t[]> getDiskArrayInt16(DiskArray& array, uint64_t first, uint32_t n);
std::unique_ptr<int32_t[]> getDiskArrayInt32(DiskArray& array, uint64_t first, uint32_t n);
std::unique_ptr<double[]> getDiskArrayFloat64(DiskArray& array, uint64_t first, uint32_t n);

} // namespace ctc
