// Matrix bundle files: a named header with three vectors, then matrices in memory or volume
// pairs that stay on disk behind views of one disk array.
#include "formats/ctc/matrixbundle.h"

#include <algorithm>
#include <new>

#include "formats/bytes.h"
#include "safefile/safefile.h"

namespace ctc {

namespace {

// Reported whenever reading the header or its data runs out of bytes.
constexpr const char* kBundleTruncated = "Bundle file truncated.";
constexpr const char* kSaveOntoItself = "Cannot save a bundle file onto itself.";
// Upper bound on the zero buffer used by writeZeros: smaller data parts get a buffer just their
// size, larger ones reuse this many bytes per write.
constexpr std::size_t kZeroChunkBytes = 655360;
// Volumes move in pieces that a single transfer count can hold.
constexpr uint64_t kVolumePiece = uint64_t(1) << 28;

// Returns false so callers can write `return fail(...)` or `ok || fail(...)`, which reports only
// when ok is false.
bool fail(const char* line) {
  reportRefusal(line);
  return false;
}

// The header writes each count and then its vector separately, and readHeader reads as many words
// as the count says, so a length that differs from its count would shift every field after it.
bool vectorsMatchCounts(const MatrixBundle& b) {
  return b.ItemValues.size() == b.NrOfItems && b.Extent2Values.size() == b.Extent2 &&
         b.ExtraValues.size() == b.NrOfExtraValues;
}

// A stored name ends at its first NUL and holds at most kMaxBundleNameLength characters.
std::string storedName(const std::string& name) {
  // find gives npos when there is no NUL, so the length limit applies: "ab\0cd" is stored as "ab",
  // and a 600-character name keeps its first 511.
  return name.substr(0, std::min(name.find('\0'), kMaxBundleNameLength));
}

// The field order here must match readHeader exactly; both matrix and volume-pair files start with
// this header.
void writeHeader(formats::ByteWriter& w, const MatrixBundle& b) {
  w.u32(b.Version);
  w.cString(storedName(b.FirstName));
  w.cString(storedName(b.SecondName));
  w.u32(b.NrOfItems);
  w.u32Array(b.ItemValues);
  w.u32(b.Extent3);
  w.u32(b.Extent2);
  w.u32Array(b.Extent2Values);
  w.u32(b.Extent1);
  w.u32(b.Parameter1);
  w.f32(b.Parameter2);
  w.f32(b.Parameter3);
  w.u32(b.NrOfExtraValues);
  w.u32Array(b.ExtraValues);
}

// Fields 1 to 14. A wrong version is refused silently; anything cut short is reported.
bool readHeader(ByteReader& r, MatrixBundle& b) {
  // A file too short to hold even the version is reported as truncated.
  if (!r.u32(b.Version))
    return fail(kBundleTruncated);
  if (b.Version != 1)
    return false;
  // The chain stops at the first failed read. Each count is read before its vector, so the count
  // bounds how many words the vector takes.
  bool ok = r.name(b.FirstName, kMaxBundleNameLength) && r.name(b.SecondName, kMaxBundleNameLength) &&
            r.u32(b.NrOfItems) && r.words(b.ItemValues, b.NrOfItems) && r.u32(b.Extent3) &&
            r.u32(b.Extent2) && r.words(b.Extent2Values, b.Extent2) && r.u32(b.Extent1) &&
            r.u32(b.Parameter1) && r.f32(b.Parameter2) && r.f32(b.Parameter3) && r.u32(b.NrOfExtraValues) &&
            r.words(b.ExtraValues, b.NrOfExtraValues);
  return ok || fail(kBundleTruncated);
}

// Elements per square matrix: 1000 items give 1,000,000 doubles per matrix. Returns false only
// when checkedMulAdd reports overflow.
bool matrixElements(uint32_t n, uint64_t& count) {
  return checkedMulAdd(n, n, 0, count);
}

// Every bundle file is written beside its name and renamed over it: a failure leaves an existing
// file whole.
bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  // The error text is dropped; callers see only success or failure.
  std::string error;
  return safefile::writeFile(path, bytes.data(), bytes.size(), error);
}

// Elements per volume and bytes of the whole data part (2 * n volumes of 4-byte floats).
bool volumeSizes(const MatrixBundle& b, uint64_t& perVolume, uint64_t& dataBytes) {
  // perVolume = Extent1 * Extent2 * Extent3, and dataBytes = perVolume * 8 * NrOfItems. For
  // example, extents 4, 5, 6 give 120 elements, and 3 items give 2880 bytes. Zero items or any
  // zero extent is refused.
  return b.NrOfItems != 0 && checkedMulAdd(b.Extent1, b.Extent2, 0, perVolume) &&
         checkedMulAdd(perVolume, b.Extent3, 0, perVolume) && perVolume != 0 &&
         checkedMulAdd(perVolume, 8, 0, dataBytes) && checkedMulAdd(dataBytes, b.NrOfItems, 0, dataBytes);
}

bool attachViews(MatrixBundle& b, const std::string& path, uint64_t dataStart, uint64_t perVolume) {
  const uint64_t views = uint64_t(2) * b.NrOfItems;
  b.Views.assign(static_cast<std::size_t>(views), DiskArray());
  const uint64_t dims[3] = {b.Extent1, b.Extent2, b.Extent3};
  // Only view 0 is attached, over one volume's extents; the file already holds every volume, so
  // this opens the file once for all views.
  uint32_t flags = diskArrayTypeFlags(DiskArrayElementType::Float32) | kDiskArrayReadWrite;
  if (!attachDiskArray(b.Views[0], path, dataStart, 3, dims, flags)) {
    b.Views.clear();
    return false;
  }
  // Each copy shares view 0's stream and is shifted by one volume. With perVolume 120, view j
  // starts at dataStart + 480 * j, and views 2i and 2i+1 are item i's two volumes, the layout
  // writePairs produces.
  for (std::size_t j = 1; j < b.Views.size(); ++j) {
    b.Views[j] = b.Views[0];
    b.Views[j].BaseOffset = dataStart + 4 * j * perVolume;
  }
  // The pairs point into Views, so Views must not be resized while the pairs are in use.
  b.Pairs.assign(b.NrOfItems, VolumePair());
  for (std::size_t i = 0; i < b.Pairs.size(); ++i) {
    b.Pairs[i].First = &b.Views[2 * i];
    b.Pairs[i].Second = &b.Views[2 * i + 1];
  }
  return true;
}

void releaseContents(MatrixBundle& b) {
  // Swapping with an empty vector frees the memory, which clear would keep.
  std::vector<uint32_t>().swap(b.ExtraValues);
  std::vector<uint32_t>().swap(b.Extent2Values);
  std::vector<uint32_t>().swap(b.ItemValues);
  if (!b.Views.empty())
    detachDiskArray(b.Views[0]);
  // Clearing Pairs also frees any loaded volume buffers, and it happens before the views the pairs
  // point to are destroyed.
  std::vector<VolumePair>().swap(b.Pairs);
  std::vector<DiskArray>().swap(b.Views);
}

// Moves the volume in pieces of at most 2^28 elements. For example, 600,000,000 elements move as
// 268,435,456, then 268,435,456, then 63,129,088.
bool moveVolume(DiskArray& view, float* data, bool write) {
  for (uint64_t done = 0; done < view.NrOfElements;) {
    uint32_t n = static_cast<uint32_t>(std::min(kVolumePiece, view.NrOfElements - done));
    float* p = data + done;
    // Disk transfers move bytes unchanged, so a write first converts the caller's floats in place
    // to the file's order.
    if (write)
      swapToNative(p, 4, n);
    uint32_t moved = write ? writeDiskArray(view, done, n, p) : readDiskArray(view, done, n, p);
    swapToNative(p, 4, n); // restores the caller's values after a write, decodes after a read
    // On a failed read the buffer is left partly filled; loadVolumePair discards it.
    if (moved != n)
      return false;
    done += n;
  }
  return true;
}

// The file holds little-endian floats. A big-endian host swaps a copy, so the caller's const
// vector is unchanged.
bool writeFloats(const safefile::PendingFile& out, uint64_t at, const std::vector<float>& values) {
  if (kHostIsLittleEndian)
    return out.writeAt(at, values.data(), values.size() * 4);
  std::vector<float> copy(values);
  swapToNative(copy.data(), 4, copy.size());
  return out.writeAt(at, copy.data(), copy.size() * 4);
}

bool writeZeros(const safefile::PendingFile& out, uint64_t at, uint64_t bytes) {
  std::vector<unsigned char> zeros(static_cast<std::size_t>(std::min<uint64_t>(kZeroChunkBytes, bytes)), 0);
  for (uint64_t done = 0; done < bytes;) {
    std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(kZeroChunkBytes, bytes - done));
    if (!out.writeAt(at + done, zeros.data(), piece))
      return false;
    done += piece;
  }
  return true;
}

bool createVolumeFile(const std::string& path, const MatrixBundle& b, uint64_t dataBytes,
                      uint64_t& dataStart) {
  formats::ByteWriter w;
  writeHeader(w, b);
  // The volumes start directly after the header, with no padding; view offsets are computed from
  // here.
  dataStart = w.bytes().size();
  safefile::PendingFile out;
  std::string error;
  // The size check confirms the file reached header plus data before commit publishes it under its
  // name.
  return out.create(path, error) && out.writeAt(0, w.bytes().data(), w.bytes().size()) &&
         writeZeros(out, dataStart, dataBytes) && out.size() == dataStart + dataBytes && out.commit(error);
}

// Holds one pair in memory at a time. loadVolumePair rereads the pair from the source file, so the
// saved content is what is on disk, and buffer edits not stored with storeVolumePair are not
// saved. The loaded buffers are released afterwards.
bool writePairs(MatrixBundle& b, const safefile::PendingFile& out, uint64_t at, uint64_t perVolume) {
  for (VolumePair& pair : b.Pairs) {
    if (!loadVolumePair(pair))
      return false;
    bool ok =
        writeFloats(out, at, pair.FirstVolume) && writeFloats(out, at + 4 * perVolume, pair.SecondVolume);
    releaseVolumePair(pair);
    if (!ok)
      return false;
    // Each item takes two volumes of 4-byte floats.
    at += 8 * perVolume;
  }
  return true;
}

bool saveVolumeFile(MatrixBundle& b, const std::string& path) {
  uint64_t perVolume, dataBytes;
  if (!vectorsMatchCounts(b) || !volumeSizes(b, perVolume, dataBytes) || b.Pairs.size() != b.NrOfItems) {
    return false;
  }
  if (b.Views.empty() || !b.Views[0].attached())
    return false;
  // The volumes are read through view 0's stream while the new file is written, so the target must
  // be a different file.
  if (isSameFile(b.Views[0].Stream->file.fd(), path))
    return fail(kSaveOntoItself);
  formats::ByteWriter w;
  writeHeader(w, b);
  safefile::PendingFile out;
  std::string error;
  return out.create(path, error) && out.writeAt(0, w.bytes().data(), w.bytes().size()) &&
         writePairs(b, out, w.bytes().size(), perVolume) && out.commit(error);
}

// Turns an allocation failure into the value-initialized result (null, 0 or false); other
// exceptions pass through.
template <typename F> auto guarded(F body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

} // namespace

std::unique_ptr<MatrixBundle> createMatrixBundle(const std::string& firstName, const std::string& secondName,
                                                 uint32_t nrOfItems, uint32_t extent3, uint32_t extent2,
                                                 uint32_t nrOfExtraValues) {
  return guarded([&]() -> std::unique_ptr<MatrixBundle> {
    uint64_t elements;
    if (!matrixElements(nrOfItems, elements))
      return nullptr;
    auto b = std::make_unique<MatrixBundle>();
    // Names are cut to the stored maximum here; storedName also cuts them at a NUL when they are
    // written.
    b->FirstName = firstName.substr(0, kMaxBundleNameLength);
    b->SecondName = secondName.substr(0, kMaxBundleNameLength);
    b->NrOfItems = nrOfItems;
    b->Extent3 = extent3;
    b->Extent2 = extent2;
    b->NrOfExtraValues = nrOfExtraValues;
    b->ItemValues.assign(nrOfItems, 0);
    b->Extent2Values.assign(extent2, 0);
    b->ExtraValues.assign(nrOfExtraValues, 0);
    // Extent2 chooses the form: nonzero means two matrices, zero means one. readMatrixBundle and
    // writeMatrixBundle make the same test, so the on-disk layout follows it too.
    if (extent2 != 0) {
      b->FirstMatrix.assign(static_cast<std::size_t>(elements), 0.0);
      b->SecondMatrix.assign(static_cast<std::size_t>(elements), 0.0);
    } else {
      b->SingleMatrix.assign(static_cast<std::size_t>(elements), 0.0);
    }
    return b;
  });
}

std::unique_ptr<MatrixBundle> readMatrixBundle(const std::string& path) {
  return guarded([&]() -> std::unique_ptr<MatrixBundle> {
    FileHandle file;
    if (!file.openRead(path))
      return nullptr;
    ByteReader r(file);
    auto b = std::make_unique<MatrixBundle>();
    uint64_t elements;
    if (!readHeader(r, *b) || !matrixElements(b->NrOfItems, elements))
      return nullptr;
    // The matrices are read directly after the header, as doubles sized from the header's
    // NrOfItems.
    bool ok = b->Extent2 != 0 ? r.doubles(b->FirstMatrix, elements) && r.doubles(b->SecondMatrix, elements)
                              : r.doubles(b->SingleMatrix, elements);
    if (!ok) {
      fail(kBundleTruncated);
      return nullptr;
    }
    return b;
  });
}

int writeMatrixBundle(const MatrixBundle& b, const std::string& path) {
  return guarded([&]() -> int {
    uint64_t elements;
    if (b.Version != 1 || !vectorsMatchCounts(b) || !matrixElements(b.NrOfItems, elements))
      return 0;
    // Refuses to write unless the matrices have exactly NrOfItems squared elements, so the file
    // reads back with the same shape.
    bool shapes = b.Extent2 != 0 ? b.FirstMatrix.size() == elements && b.SecondMatrix.size() == elements
                                 : b.SingleMatrix.size() == elements;
    if (!shapes)
      return 0;
    formats::ByteWriter w;
    writeHeader(w, b);
    if (b.Extent2 != 0) {
      w.f64Array(b.FirstMatrix);
      w.f64Array(b.SecondMatrix);
    } else {
      w.f64Array(b.SingleMatrix);
    }
    return writeBytes(path, w.bytes()) ? 1 : 0;
  });
}

// Also detaches any volume-pair views before dropping the record.
void freeMatrixBundle(std::unique_ptr<MatrixBundle>& bundle) {
  if (bundle)
    releaseContents(*bundle);
  bundle.reset();
}

// The file with its header and zeroed data is committed before view 0 attaches, since attaching
// read/write needs an existing file of the full length.
std::unique_ptr<MatrixBundle>
createVolumePairBundle(const std::string& path, const std::string& firstName, const std::string& secondName,
                       uint32_t nrOfItems, const std::vector<uint32_t>& itemValues, uint32_t extent3,
                       uint32_t extent2, const std::vector<uint32_t>& extent2Values, uint32_t extent1,
                       uint32_t parameter1, float parameter2, float parameter3, uint32_t nrOfExtraValues,
                       const std::vector<uint32_t>& extraValues) {
  return guarded([&]() -> std::unique_ptr<MatrixBundle> {
    auto b = std::make_unique<MatrixBundle>();
    b->FirstName = firstName.substr(0, kMaxBundleNameLength);
    b->SecondName = secondName.substr(0, kMaxBundleNameLength);
    b->NrOfItems = nrOfItems;
    b->ItemValues = itemValues;
    b->Extent3 = extent3;
    b->Extent2 = extent2;
    b->Extent2Values = extent2Values;
    b->Extent1 = extent1;
    b->Parameter1 = parameter1;
    b->Parameter2 = parameter2;
    b->Parameter3 = parameter3;
    b->NrOfExtraValues = nrOfExtraValues;
    b->ExtraValues = extraValues;
    uint64_t perVolume, dataBytes, dataStart;
    if (!vectorsMatchCounts(*b) || !volumeSizes(*b, perVolume, dataBytes))
      return nullptr;
    if (!createVolumeFile(path, *b, dataBytes, dataStart))
      return nullptr;
    if (!attachViews(*b, path, dataStart, perVolume))
      return nullptr;
    return b;
  });
}

std::unique_ptr<MatrixBundle> openVolumePairBundle(const std::string& path) {
  return guarded([&]() -> std::unique_ptr<MatrixBundle> {
    FileHandle file;
    if (!file.openRead(path))
      return nullptr;
    ByteReader r(file);
    auto b = std::make_unique<MatrixBundle>();
    if (!readHeader(r, *b))
      return nullptr;
    uint64_t perVolume, dataBytes;
    if (!volumeSizes(*b, perVolume, dataBytes))
      return nullptr;
    // The whole data part must lie after the header; otherwise the file is reported as truncated.
    if (!r.fits(dataBytes)) {
      fail(kBundleTruncated);
      return nullptr;
    }
    uint64_t dataStart = r.position();
    // Closing the reader first is possible because attachDiskArray opens its own stream for the
    // views.
    file.close();
    if (!attachViews(*b, path, dataStart, perVolume))
      return nullptr;
    return b;
  });
}

int saveVolumePairBundle(MatrixBundle& bundle, const std::string& path) {
  return guarded([&]() -> int {
    if (!saveVolumeFile(bundle, path))
      return 0;
    // Reopening the new file lets the bundle work on it from now on. If the reopen fails, the
    // bundle stays on its old file.
    std::unique_ptr<MatrixBundle> fresh = openVolumePairBundle(path);
    if (!fresh)
      return 0;
    // Detaches the old file's stream before the record is replaced.
    releaseContents(bundle);
    // The views' storage moves with the vector, so the pairs' view pointers stay valid.
    bundle = std::move(*fresh);
    return 1;
  });
}

void closeVolumePairBundle(std::unique_ptr<MatrixBundle>& bundle, int keep) {
  if (!bundle)
    return;
  releaseContents(*bundle);
  // With keep 1 the record stays, holding its header fields but no views or pairs.
  if (keep != 1)
    bundle.reset();
}

int loadVolumePair(VolumePair& pair) {
  // Any earlier buffers, including edits not yet stored, are discarded before reloading from disk.
  releaseVolumePair(pair);
  if (!pair.First || !pair.Second)
    return 0;
  bool ok = guarded([&]() -> bool {
    pair.FirstVolume.assign(static_cast<std::size_t>(pair.First->NrOfElements), 0.0f);
    pair.SecondVolume.assign(static_cast<std::size_t>(pair.Second->NrOfElements), 0.0f);
    return moveVolume(*pair.First, pair.FirstVolume.data(), false) &&
           moveVolume(*pair.Second, pair.SecondVolume.data(), false);
  });
  if (!ok)
    releaseVolumePair(pair);
  return ok ? 1 : 0;
}

int storeVolumePair(VolumePair& pair) {
  // Both buffers must be loaded and sized exactly as their views.
  if (!pair.First || !pair.Second || pair.FirstVolume.empty() || pair.SecondVolume.empty() ||
      pair.FirstVolume.size() != pair.First->NrOfElements ||
      pair.SecondVolume.size() != pair.Second->NrOfElements) {
    return 0;
  }
  bool first = moveVolume(*pair.First, pair.FirstVolume.data(), true);
  // The second volume is written only if the first succeeded, so a failure can leave only the
  // first written.
  bool second = first && moveVolume(*pair.Second, pair.SecondVolume.data(), true);
  return second ? 1 : 0;
}

void releaseVolumePair(VolumePair& pair) {
  // Swapping with empty vectors frees the memory; the view pointers stay set, so the pair can be
  // loaded again.
  std::vector<float>().swap(pair.FirstVolume);
  std::vector<float>().swap(pair.SecondVolume);
}

} // namespace ctc
