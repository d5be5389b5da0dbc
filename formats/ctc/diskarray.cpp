// Disk-backed n-dimensional arrays of fixed-width elements, moved by element index.
#include "formats/ctc/diskarray.h"

#include <algorithm>
#include <new>
#include <vector>

namespace ctc {

namespace {

// Element size by type code; codes beyond the table are refused.
constexpr uint32_t kElementSizes[] = {1, 1, 2, 4, 4, 1, 2, 4, 8};
// Type codes at or above this count are refused by attachDiskArray.
constexpr uint32_t kNrOfElementTypes = sizeof(kElementSizes) / sizeof(kElementSizes[0]);

// The file is grown in zero-filled pieces of this many bytes.
constexpr uint64_t kGrowthBlock = 4096;
// Strides up to this many bytes move as whole spans; wider ones element by element.
constexpr uint64_t kMaxSpanGap = 64 * 1024;
// Upper bound on the bytes one span read covers in moveSpans.
constexpr uint64_t kSpanBufferBytes = 1024 * 1024;

// Appends zeros from the current end: a 1000-byte file grown to 10000 bytes gets pieces of 4096,
// 4096 and 808.
bool growTo(const FileHandle& file, uint64_t required) {
  static const unsigned char zeros[kGrowthBlock] = {};
  uint64_t length = file.size();
  // Counting the shortfall down cannot underflow, however short the file is.
  while (length < required) {
    uint64_t piece = std::min(kGrowthBlock, required - length);
    if (!file.writeAt(length, zeros, static_cast<std::size_t>(piece)))
      return false;
    length += piece;
  }
  return true;
}

// True when elements first .. first + (n - 1) * stride all lie inside the array.
bool runInside(const DiskArray& a, uint64_t first, uint64_t stride, uint32_t n) {
  if (n == 0 || stride == 0)
    return false;
  uint64_t last;
  if (!checkedMulAdd(n - 1, stride, first, last))
    return false;
  return last < a.NrOfElements;
}

// Once any transfer has failed, or the array was detached, every later move returns 0.
DiskStream* usableStream(DiskArray& a) {
  if (!a.attached() || a.Stream->failed)
    return nullptr;
  return a.Stream.get();
}

// A failure marks the shared stream, so views of the same stream stop using it too.
bool transfer(DiskStream& s, uint64_t offset, void* buffer, std::size_t bytes, bool write) {
  bool ok = write ? s.file.writeAt(offset, buffer, bytes) : s.file.readAt(offset, buffer, bytes);
  if (!ok)
    s.failed = true;
  return ok;
}

// A contiguous run is one byte transfer at BaseOffset + first * ElementSize, counted all or
// nothing.
uint32_t move(DiskArray& a, uint64_t first, uint32_t n, void* buffer, bool write) {
  DiskStream* s = usableStream(a);
  if (!s || !runInside(a, first, 1, n))
    return 0;
  uint64_t offset = a.BaseOffset + first * a.ElementSize;
  return transfer(*s, offset, buffer, std::size_t(n) * a.ElementSize, write) ? n : 0;
}

// A strided run chunk by chunk: each chunk reads the span that covers it, and a write puts the
// span back with the run's elements replaced.
bool moveSpans(DiskArray& a, DiskStream& s, uint64_t first, uint64_t stride, uint32_t n,
               unsigned char* buffer, bool write) {
  // gap is the byte distance between run elements; perChunk keeps each span, (m - 1) * gap + es,
  // within kSpanBufferBytes: for es 4 and stride 8, 32768 elements cover 1048548 bytes.
  const std::size_t es = a.ElementSize;
  const uint64_t gap = stride * es;
  const uint32_t perChunk = static_cast<uint32_t>(std::max<uint64_t>(1, (kSpanBufferBytes - es) / gap + 1));
  std::vector<unsigned char> span;
  try {
    // The span buffer is sized for the largest chunk and reused; an allocation failure refuses the
    // move.
    span.resize(static_cast<std::size_t>((std::min(perChunk, n) - 1) * gap + es));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t done = 0; done < n;) {
    uint32_t m = std::min(perChunk, n - done);
    std::size_t bytes = static_cast<std::size_t>((m - 1) * gap + es);
    uint64_t offset = a.BaseOffset + (first + uint64_t(done) * stride) * es;
    // Writes read the span too, so the elements between run elements are written back unchanged.
    if (!transfer(s, offset, span.data(), bytes, false))
      return false;
    for (uint32_t i = 0; i < m; ++i) {
      unsigned char* inFile = span.data() + i * gap;
      unsigned char* inBuffer = buffer + std::size_t(done + i) * es;
      if (write) {
        std::copy(inBuffer, inBuffer + es, inFile);
      } else {
        std::copy(inFile, inFile + es, inBuffer);
      }
    }
    if (write && !transfer(s, offset, span.data(), bytes, true))
      return false;
    done += m;
  }
  return true;
}

uint32_t moveStrided(DiskArray& a, uint64_t first, uint64_t stride, uint32_t n, unsigned char* buffer,
                     bool write) {
  DiskStream* s = usableStream(a);
  if (!s || !runInside(a, first, stride, n))
    return 0;
  // With two or more elements inside the array, stride * ElementSize cannot overflow.
  if (stride == 1 || n == 1)
    return move(a, first, n, buffer, write);
  const std::size_t es = a.ElementSize;
  // Narrow strides move as spans; wider ones would read mostly unwanted bytes, so each element
  // moves by itself.
  if (stride * es <= kMaxSpanGap)
    return moveSpans(a, *s, first, stride, n, buffer, write) ? n : 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t offset = a.BaseOffset + (first + uint64_t(i) * stride) * es;
    if (!transfer(*s, offset, buffer + std::size_t(i) * es, es, write))
      return 0;
  }
  return n;
}

template <typename T>
std::unique_ptr<T[]> getTyped(DiskArray& a, uint64_t first, uint32_t n, DiskArrayElementType type) {
  // The element type must match exactly, and nothrow allocation turns a failed allocation into a
  // null result.
  if (a.elementType() != type || !runInside(a, first, 1, n))
    return nullptr;
  std::unique_ptr<T[]> out(new (std::nothrow) T[n]);
  if (!out || readDiskArray(a, first, n, out.get()) != n)
    return nullptr;
  // readDiskArray returns file byte order, so the elements are swapped before being handed out.
  swapToNative(out.get(), sizeof(T), n);
  return out;
}

} // namespace

int attachDiskArray(DiskArray& array, const std::string& path, uint64_t baseOffset, uint32_t rank,
                    const uint64_t* dims, uint32_t flags) {
  // The array is reset first, so any refusal leaves it detached with default fields.
  array = DiskArray();
  // The element type code sits in bits 8 to 15 of flags.
  uint32_t code = (flags >> 8) & 0xffu;
  if (rank < 1 || rank > kDiskArrayMaxRank || code >= kNrOfElementTypes || !dims)
    return 0;
  uint32_t elementSize = kElementSizes[code];
  uint64_t count = 1;
  for (uint32_t i = 0; i < rank; ++i) {
    if (!checkedMulAdd(count, dims[i], 0, count))
      return 0;
  }
  uint64_t required;
  // required is the end of the last element in the file; an empty or overflowing array is refused.
  if (count == 0 || !checkedMulAdd(count, elementSize, baseOffset, required))
    return 0;

  auto stream = std::make_shared<DiskStream>();
  if (flags & kDiskArrayReadWriteBits) {
    // Writable arrays grow the file to cover every element; read-only ones need the file already
    // long enough.
    if (!stream->file.openReadWrite(path) || !growTo(stream->file, required))
      return 0;
  } else {
    if (!stream->file.openRead(path) || stream->file.size() < required)
      return 0;
  }

  array.Stream = std::move(stream);
  array.Path = path;
  // The low four bits of flags are cleared and replaced by the attached bit.
  array.Flags = (flags & 0xfff0u) | kDiskArrayAttached;
  array.BaseOffset = baseOffset;
  array.ElementSize = elementSize;
  array.Rank = rank;
  std::copy(dims, dims + rank, array.Dims.begin());
  array.NrOfElements = count;
  return 1;
}

int detachDiskArray(DiskArray& array) {
  // Detaching an array that is not attached is a no-op success.
  if (!(array.Flags & kDiskArrayAttached))
    return 1;
  bool closed = true;
  if (array.Stream) {
    closed = array.Stream->file.close();
    array.Stream->failed = true; // views that still share the stream must not use it
    array.Stream.reset();
  }
  array.Flags &= ~kDiskArrayAttached;
  return closed ? 1 : 0;
}

uint32_t readDiskArray(DiskArray& array, uint64_t first, uint32_t n, void* dst) {
  return move(array, first, n, dst, false);
}

uint32_t writeDiskArray(DiskArray& array, uint64_t first, uint32_t n, const void* src) {
  // The buffer is only read from on this path.
  return move(array, first, n, const_cast<void*>(src), true);
}

uint32_t readDiskArrayStrided(DiskArray& array, uint64_t first, uint64_t stride, uint32_t n, void* dst) {
  return moveStrided(array, first, stride, n, static_cast<unsigned char*>(dst), false);
}

uint32_t writeDiskArrayStrided(DiskArray& array, uint64_t first, uint64_t stride, uint32_t n,
                               const void* src) {
  return moveStrided(array, first, stride, n, static_cast<unsigned char*>(const_cast<void*>(src)), true);
}

// Each typed getter returns a new array of n elements in host order, or null on a type mismatch, a
// run outside the array or a failed read.
std::unique_ptr<uint8_t[]> getDiskArrayUInt8(DiskArray& a, uint64_t first, uint32_t n) {
  return getTyped<uint8_t>(a, first, n, DiskArrayElementType::UInt8);
}
std::unique_ptr<uint16_t[]> getDiskArrayUInt16(DiskArray& a, uint64_t first, uint32_t n) {
  return getTyped<uint16_t>(a, first, n, DiskArrayElementType::UInt16);
}
std::unique_ptr<uint32_t[]> getDiskArrayUInt32(DiskArray& a, uint64_t first, uint32_t n) {
  return getTyped<uint32_t>(a, first, n, DiskArrayElementType::UInt32);
}
std::unique_ptr<float[]> getDiskArrayFloat32(DiskArray& a, uint64_t first, uint32_t n) {
  return getTyped<float>(a, first, n, DiskArrayElementType::Float32);
}
std::unique_ptr<int8_t[]> getDiskArrayInt8(DiskArray& a, uint64_t first, uint32_t n) {
  return getTyped<int8_t>(a, first, n, DiskArrayElementType::Int8);
}
std::unique_ptr<int16_t[]> getDiskArrayInt16(DiskArray& a, uint64_t first, uint32_t n) {
  return getTyped<int16_t>(a, first, n, DiskArrayElementType::Int16);
}
std::unique_ptr<int32_t[]> getDiskArrayInt32(DiskArray& a, uint64_t first, uint32_t n) {
  return getTyped<int32_t>(a, first, n, DiskArrayElementType::Int32);
}
std::unique_ptr<double[]> getDiskArrayFloat64(DiskArray& a, uint64_t first, uint32_t n) {
  return getTyped<double>(a, first, n, DiskArrayElementType::Float64);
}

} // namespace ctc
