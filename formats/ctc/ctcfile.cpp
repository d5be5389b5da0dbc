// CTC channel-data recordings: the record of an opened file, open, save, close and header print.
#include "formats/ctc/ctcfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "formats/bytes.h"
#include "formats/ctc/runcache.h"
#include "safefile/safefile.h"

namespace ctc {

namespace {

// Messages handed to reportRefusal through fail at the point where each refusal is decided.
constexpr const char* kDatatypeNotSupported = "Datatype not yet supported.";
constexpr const char* kOrderingNotSupported = "SampleOrdering not yet supported.";
constexpr const char* kUnsupportedDatatype = "Unsupported datatype.";
constexpr const char* kPathTooLong = "File name too long.";
constexpr const char* kHeaderTruncated = "CTC header truncated.";
constexpr const char* kDataTruncated = "CTC data part shorter than announced.";
constexpr const char* kSaveOntoItself = "Cannot save a CTC file onto itself.";
constexpr const char* kSaveFailed = "Writing the CTC file failed.";
constexpr const char* kNoSamplesOnDisk = "CTC file holds no samples to keep on disk.";
constexpr const char* kNotWritable = "Disk-backed access needs a writable CTC file: ";
constexpr const char* kOutOfMemory = "Not enough memory to open the CTC file.";

// Chunk size for copying samples during save; it is a multiple of 8, so each chunk holds whole
// elements of every width in kDataTypes.
constexpr std::size_t kSaveBufferBytes = 655360;

struct DataTypeInfo {
  uint32_t width;
  DiskArrayElementType element;
};

// Indexed by DataType 0..5; 0 is kept as 1-byte elements for disk-backed records.
constexpr DataTypeInfo kDataTypes[] = {
    {1, DiskArrayElementType::None},  {4, DiskArrayElementType::Float32}, {8, DiskArrayElementType::Float64},
    {2, DiskArrayElementType::Int16}, {1, DiskArrayElementType::Int8},    {4, DiskArrayElementType::Float32},
};

// Returns false so callers can refuse and report in one statement.
bool fail(const char* line) {
  reportRefusal(line);
  return false;
}

// Swapping with an empty vector frees the capacity, which clear would keep.
template <typename T> void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Header scalars are left as they are; the disk array is released separately in closeCtcFile.
void releaseArrays(CtcFile& f) {
  release(f.CompressionParams);
  release(f.ChannelOffsets);
  release(f.ChannelGains);
  release(f.NrOfEpochs);
  release(f.NrOfPreTriggerSamples);
  release(f.NrOfPostTriggerSamples);
  release(f.BlockStart);
  release(f.FloatSamples);
  release(f.Int16Samples);
  release(f.Int8Samples);
}

bool isBlockOrdering(uint32_t ordering) {
  return ordering >= 3 && ordering <= 6;
}

// A stored epoch count of 0 counts as one epoch, matching blockRun.
uint64_t epochsOf(uint32_t stored) {
  return stored == 0 ? 1 : stored;
}

// Samples of block b: Nch * (pre + post) * epochs.
bool blockSize(const CtcFile& f, std::size_t b, uint64_t& size) {
  // Example: 100 pre- and 400 post-trigger samples, 4 channels and 0 epochs give 500 * 4 * 1 =
  // 2000 samples; an overflow in either product refuses the block.
  uint64_t length = uint64_t(f.NrOfPreTriggerSamples[b]) + f.NrOfPostTriggerSamples[b];
  return checkedMulAdd(length, f.NrOfChannels, 0, size) &&
         checkedMulAdd(size, epochsOf(f.NrOfEpochs[b]), 0, size);
}

bool blockTablesComplete(const CtcFile& f) {
  return f.NrOfEpochs.size() == f.NrOfBlocks && f.NrOfPreTriggerSamples.size() == f.NrOfBlocks &&
         f.NrOfPostTriggerSamples.size() == f.NrOfBlocks;
}

// Prefix sums of block sizes: sizes 2000 and 3000 give starts 0 and 2000. An overflow while adding
// any block, including the last, fails the whole table.
bool computeBlockStarts(CtcFile& f) {
  f.BlockStart.assign(f.NrOfBlocks, 0);
  uint64_t start = 0;
  for (std::size_t b = 0; b < f.NrOfBlocks; ++b) {
    f.BlockStart[b] = start;
    uint64_t size;
    if (!blockSize(f, b, size) || __builtin_add_overflow(start, size, &start))
      return false;
  }
  return true;
}

// Fields 1 to 15 in file order; the format refusals come exactly where the fields are read.
bool readHeader(ByteReader& r, CtcFile& f, uint32_t& version) {
  // Fields appear only when earlier fields call for them: compression parameters only for a
  // non-zero CompressionType, offsets and gains only for DataType above 2, block tables only for a
  // non-zero NrOfBlocks.
  if (!r.u32(version) || !r.u32(f.CompressionType))
    return fail(kHeaderTruncated);
  if (f.CompressionType != 0) {
    if (!r.u32(f.NrOfCompressionParams))
      return fail(kHeaderTruncated);
    if (f.NrOfCompressionParams != 0 && !r.floats(f.CompressionParams, f.NrOfCompressionParams)) {
      return fail(kHeaderTruncated);
    }
  }
  if (!r.u32(f.DataType))
    return fail(kHeaderTruncated);
  // DataType 2 and anything from 6 up are refused here, so kDataTypes is always indexed below 6
  // later on.
  if (f.DataType == 2 || f.DataType >= 6)
    return fail(kDatatypeNotSupported);
  if (!r.u32(f.SampleOrdering))
    return fail(kHeaderTruncated);
  // SampleOrdering 0 passes here and is refused only in placeSamples.
  if (f.SampleOrdering >= 7)
    return fail(kOrderingNotSupported);
  if (!r.u32(f.NrOfChannels) || !r.u32(f.NrOfSamples) || !r.f32(f.SamplingFrequency)) {
    return fail(kHeaderTruncated);
  }
  if (f.DataType > 2 &&
      (!r.floats(f.ChannelOffsets, f.NrOfChannels) || !r.floats(f.ChannelGains, f.NrOfChannels))) {
    return fail(kHeaderTruncated);
  }
  if (!r.u32(f.NrOfBlocks))
    return fail(kHeaderTruncated);
  if (f.NrOfBlocks != 0 &&
      (!r.words(f.NrOfEpochs, f.NrOfBlocks) || !r.words(f.NrOfPreTriggerSamples, f.NrOfBlocks) ||
       !r.words(f.NrOfPostTriggerSamples, f.NrOfBlocks))) {
    return fail(kHeaderTruncated);
  }
  // Block sizes whose sum overflows 64 bits cannot fit in any file, so they are reported as a
  // short data part.
  if (f.NrOfBlocks != 0 && !computeBlockStarts(f))
    return fail(kDataTruncated);
  return true;
}

template <typename T>
bool loadSamples(const FileHandle& file, uint64_t start, uint64_t count, std::vector<T>& out) {
  // placeSamples has already checked that count * width bytes remain in the file, so the size_t
  // casts hold that byte count.
  out.resize(static_cast<std::size_t>(count));
  if (!file.readAt(start, out.data(), static_cast<std::size_t>(count * sizeof(T))))
    return false;
  swapToNative(out.data(), sizeof(T), out.size());
  return true;
}

bool loadInMemory(const FileHandle& file, CtcFile& f, uint64_t start, uint64_t count) {
  switch (f.DataType) {
  // Float32 and ScaledFloat32 share the float vector; the default serves Int8, since readHeader
  // and placeSamples refuse types 0 and 2 for in-memory loading.
  case 1:
  case 5:
    return loadSamples(file, start, count, f.FloatSamples);
  case 3:
    return loadSamples(file, start, count, f.Int16Samples);
  default:
    return loadSamples(file, start, count, f.Int8Samples);
  }
}

bool attachSamples(CtcFile& f, uint64_t start, uint64_t count) {
  uint64_t dims[2];
  uint32_t rank = 2;
  // Ordering 1 is given as samples by channels and ordering 2 as channels by samples; block
  // orderings get one dimension with the total count.
  if (f.SampleOrdering == 1) {
    dims[0] = f.NrOfSamples;
    dims[1] = f.NrOfChannels;
  } else if (f.SampleOrdering == 2) {
    dims[0] = f.NrOfChannels;
    dims[1] = f.NrOfSamples;
  } else {
    rank = 1;
    dims[0] = count;
  }
  // A disk array spans at least one element.
  if (count == 0)
    return fail(kNoSamplesOnDisk);
  auto disk = std::make_unique<DiskArray>();
  // DataType 0 maps to the None element type, which still occupies one byte per element on disk.
  uint32_t flags = diskArrayTypeFlags(kDataTypes[f.DataType].element) | kDiskArrayReadWrite;
  // The samples were checked against the file, so only opening it for writing can fail here.
  if (!attachDiskArray(*disk, f.Path, start, rank, dims, flags)) {
    // errno still holds the reason the open for writing failed.
    reportRefusal((kNotWritable + std::string(std::strerror(errno)) + ".").c_str());
    return false;
  }
  f.DiskSamples = std::move(disk);
  return true;
}

// Everything after the header: checks the data part against the file and places the samples.
bool placeSamples(const FileHandle& file, ByteReader& r, CtcFile& f, uint32_t mode) {
  // Ordering 0 is accepted by readHeader and refused only here, before any samples are placed.
  if (f.SampleOrdering == 0)
    return fail(kOrderingNotSupported);
  uint64_t count, bytes;
  // Any mode value other than DiskBacked loads the samples into memory.
  bool inMemory = mode != static_cast<uint32_t>(CtcAccessMode::DiskBacked);
  if (inMemory && f.DataType == 0)
    return fail(kUnsupportedDatatype);
  // Both the sample count and its byte size must fit in 64 bits and in the bytes remaining after
  // the header; otherwise the data part is reported as truncated.
  if (!ctcSampleCount(f, count) || !checkedMulAdd(count, ctcSampleWidth(f.DataType), 0, bytes) ||
      !r.fits(bytes)) {
    return fail(kDataTruncated);
  }
  return inMemory ? loadInMemory(file, f, r.position(), count) : attachSamples(f, r.position(), count);
}

bool openInto(CtcFile& f, const std::string& path, uint32_t mode) {
  if (path.size() > kMaxPathLength)
    return fail(kPathTooLong);
  FileHandle file;
  if (!file.openRead(path))
    return false;
  // Path is set before the samples are placed because attachSamples reopens the file by this path.
  f.Path = path;
  ByteReader r(file);
  uint32_t version = 1;
  if (!readHeader(r, f, version) || !placeSamples(file, r, f, mode))
    return false;
  // FileVersion is set only after a full open, so a failed open never leaves a read version in the
  // record.
  f.FileVersion = version;
  return true;
}

// --- saving ---

void writeHeader(formats::ByteWriter& w, const CtcFile& f) {
  // Mirrors readHeader's order; no compression parameters are written, and saveChecked refuses
  // records that have any.
  w.u32(f.FileVersion);
  w.u32(f.CompressionType);
  w.u32(f.DataType);
  w.u32(f.SampleOrdering);
  w.u32(f.NrOfChannels);
  w.u32(f.NrOfSamples);
  w.f32(f.SamplingFrequency);
  if (f.DataType > 2) {
    w.f32Array(f.ChannelOffsets);
    w.f32Array(f.ChannelGains);
  }
  w.u32(f.NrOfBlocks);
  if (f.NrOfBlocks != 0) {
    w.u32Array(f.NrOfEpochs);
    w.u32Array(f.NrOfPreTriggerSamples);
    w.u32Array(f.NrOfPostTriggerSamples);
  }
}

// Types without an in-memory vector give 0, so recordConsistent rejects them unless the header
// announces no samples.
std::size_t inMemoryCount(const CtcFile& f) {
  switch (f.DataType) {
  case 1:
  case 5:
    return f.FloatSamples.size();
  case 3:
    return f.Int16Samples.size();
  case 4:
    return f.Int8Samples.size();
  default:
    return 0;
  }
}

const void* inMemoryData(const CtcFile& f) {
  switch (f.DataType) {
  case 3:
    return f.Int16Samples.data();
  case 4:
    return f.Int8Samples.data();
  default:
    return f.FloatSamples.data();
  }
}

// The header must describe the arrays that will be written, or the file would lie about them.
bool recordConsistent(const CtcFile& f, uint64_t count) {
  if (f.DataType > 2 &&
      (f.ChannelOffsets.size() != f.NrOfChannels || f.ChannelGains.size() != f.NrOfChannels)) {
    return false;
  }
  if (f.NrOfBlocks != 0 && !blockTablesComplete(f))
    return false;
  if (f.DiskSamples) {
    const DiskArray& d = *f.DiskSamples;
    return d.attached() && d.NrOfElements == count && d.ElementSize == ctcSampleWidth(f.DataType);
  }
  return inMemoryCount(f) == count;
}

// Samples are swapped in a copied chunk, so the in-memory arrays stay in host order after a save.
// Since kSaveBufferBytes is a multiple of every width, bytes / width is exact.
bool writeInMemorySamples(const safefile::PendingFile& out, uint64_t at, const CtcFile& f, uint64_t count) {
  const uint32_t width = ctcSampleWidth(f.DataType);
  const auto* data = static_cast<const unsigned char*>(inMemoryData(f));
  uint64_t total = count * width;
  std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min<uint64_t>(kSaveBufferBytes, total)));
  for (uint64_t done = 0; done < total;) {
    std::size_t bytes = static_cast<std::size_t>(std::min<uint64_t>(kSaveBufferBytes, total - done));
    std::copy(data + done, data + done + bytes, chunk.begin());
    swapToNative(chunk.data(), width, bytes / width);
    if (!out.writeAt(at + done, chunk.data(), bytes))
      return false;
    done += bytes;
  }
  return true;
}

// Elements are copied raw because both files hold them in the same byte order; with 4-byte floats
// each chunk carries 163840 elements.
bool copyDiskSamples(const safefile::PendingFile& out, uint64_t at, DiskArray& disk, uint64_t count) {
  const uint32_t width = disk.ElementSize;
  const uint64_t perChunk = kSaveBufferBytes / width;
  std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min(perChunk, count) * width));
  for (uint64_t done = 0; done < count;) {
    uint32_t n = static_cast<uint32_t>(std::min(perChunk, count - done));
    if (readDiskArray(disk, done, n, chunk.data()) != n)
      return false;
    if (!out.writeAt(at + done * width, chunk.data(), std::size_t(n) * width))
      return false;
    done += n;
  }
  return true;
}

// Written beside the target and renamed over it, so a failed save leaves an existing file whole.
bool writeFile(CtcFile& f, const std::string& path, uint64_t count, uint64_t& dataStart) {
  // The header is built in memory first, so its length gives the offset where the samples begin.
  formats::ByteWriter w;
  writeHeader(w, f);
  dataStart = w.bytes().size();
  safefile::PendingFile out;
  std::string error;
  bool ok = out.create(path, error) && out.writeAt(0, w.bytes().data(), w.bytes().size()) &&
            (f.DiskSamples ? copyDiskSamples(out, dataStart, *f.DiskSamples, count)
                           : writeInMemorySamples(out, dataStart, f, count)) &&
            out.commit(error);
  // fail reports and yields false, so the message appears only when some step failed.
  return ok || fail(kSaveFailed);
}

// The new array keeps the rank, dimensions and element-type bits of the old one. The old array is
// detached only after the new one attached, so on failure the record keeps working on the old
// file.
bool moveDiskSamples(CtcFile& f, const std::string& path, uint64_t dataStart) {
  const DiskArray& old = *f.DiskSamples;
  auto fresh = std::make_unique<DiskArray>();
  if (!attachDiskArray(*fresh, path, dataStart, old.Rank, old.Dims.data(),
                       (old.Flags & 0xff00u) | kDiskArrayReadWrite)) {
    return false;
  }
  detachDiskArray(*f.DiskSamples);
  f.DiskSamples = std::move(fresh);
  return true;
}

bool saveChecked(CtcFile& f, const std::string& path) {
  // Records that were never opened, use compression or have a type or ordering outside 1..5 and
  // 1..6 are refused without a message.
  if (f.FileVersion < 1 || f.CompressionType != 0 || f.NrOfCompressionParams != 0 || f.DataType < 1 ||
      f.DataType > 5 || f.SampleOrdering < 1 || f.SampleOrdering > 6) {
    return false;
  }
  if (path.size() > kMaxPathLength)
    return fail(kPathTooLong);
  uint64_t count;
  if (!ctcSampleCount(f, count) || !recordConsistent(f, count))
    return false;
  // Truncating the file the samples come from (or the one the record was opened from, which a
  // failed write would then remove) would lose the recording.
  if ((f.DiskSamples && isSameFile(f.DiskSamples->Stream->file.fd(), path)) || isSameFile(f.Path, path)) {
    return fail(kSaveOntoItself);
  }
  // The copy reads the working file, so it must hold every change first.
  if (!flushChannelRunCache(f))
    return fail(kSaveFailed);
  uint64_t dataStart;
  if (!writeFile(f, path, count, dataStart))
    return false;
  // In-memory records are done once written; disk-backed ones then switch to the saved file.
  return !f.DiskSamples || moveDiskSamples(f, path, dataStart);
}

} // namespace

uint32_t ctcSampleWidth(uint32_t dataType) {
  // Unknown types count as one byte, as the disk array treats them.
  return dataType < 6 ? kDataTypes[dataType].width : 1;
}

bool ctcSampleCount(const CtcFile& f, uint64_t& count) {
  // Continuous orderings hold channels * samples; block orderings sum their blocks and need
  // complete block tables.
  if (!isBlockOrdering(f.SampleOrdering))
    return checkedMulAdd(f.NrOfChannels, f.NrOfSamples, 0, count);
  if (!blockTablesComplete(f))
    return false;
  count = 0;
  for (std::size_t b = 0; b < f.NrOfBlocks; ++b) {
    uint64_t size;
    if (!blockSize(f, b, size) || __builtin_add_overflow(count, size, &count))
      return false;
  }
  return true;
}

int openCtcFile(CtcFile& file, const std::string& path, uint32_t mode) {
  // Any earlier record is closed and reset first, so its arrays and disk file are released even
  // when this open fails.
  closeCtcFile(file);
  file = CtcFile();
  bool ok;
  try {
    ok = openInto(file, path, mode);
  } catch (const std::bad_alloc&) {
    reportRefusal(kOutOfMemory);
    ok = false;
  }
  if (!ok)
    closeCtcFile(file);
  return ok ? 1 : 0;
}

int saveCtcFile(CtcFile& file, const std::string& path) {
  try {
    return saveChecked(file, path) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    // Memory exhaustion while saving returns 0 without a message.
    return 0;
  }
}

int closeCtcFile(CtcFile& file) {
  // The cache is flushed while the disk array is still attached, since flushing writes into it.
  int closed = flushChannelRunCache(file) ? 1 : 0;
  releaseArrays(file);
  if (file.DiskSamples) {
    // A failed detach also makes the result 0, but the array is released either way.
    closed = detachDiskArray(*file.DiskSamples) ? closed : 0;
    file.DiskSamples.reset();
  }
  return closed;
}

void printCtcHeader(const CtcFile& file) {
  std::cout << "FileVersion:           " << file.FileVersion << '\n'
            << "CompressionType:       " << file.CompressionType << '\n'
            << "NrOfCompressionParams: " << file.NrOfCompressionParams << '\n'
            << "DataType:              " << file.DataType << '\n';
}

} // namespace ctc
