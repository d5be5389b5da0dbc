// Source CTC reading, CCD state, chunk files and the output CTC header.
#include "plugins/gradscrub/channelfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/bytes.h"
#include "formats/ctc/ctcfile.h"
#include "frame/text.h"
#include "safefile/reading.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"

namespace gradscrub {

namespace {

// Positioned read of exactly n bytes, retried after interruptions; a read that meets the end of
// the file fails with errno 0.
bool readAllAt(int fd, uint64_t offset, void* data, std::size_t n) {
  // The caller's pointer is left as it was; a local byte cursor moves with the offset and the
  // remaining count.
  auto* out = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
    // An interrupted pread moved nothing, so it is retried with the same offset and count.
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      // A zero return means the end of the file. errno is set to 0 so a caller can tell a short
      // file from an I/O error, which keeps pread's errno.
      if (got == 0)
        errno = 0;
      return false;
    }
    // Partial reads are normal for pread. The cursor, offset and remaining count advance together
    // until n reaches 0.
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

} // namespace

// ---- Source CTC --------------------------------------------------------------------------------

bool SourceFile::open(const std::string& path, safefile::ReadStatus* opened) {
  // Closing first means a second open on the same object never keeps the earlier descriptor.
  close();
  // A pipe at the name would hold the open, and a device could be read without end.
  const safefile::OpenedFile file = safefile::openRegularFile(path);
  // The status is reported on failure as well as success, so the caller can say why the open was
  // refused.
  if (opened != nullptr)
    *opened = file.status;
  fd_ = file.fd;
  if (fd_ < 0)
    return false;
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    // close() may change errno, so fstat's errno is saved and put back for the caller.
    const int why = errno;
    close();
    errno = why;
    return false;
  }
  // HeaderReader::fits bounds every header field and the sample data against this size.
  size_ = static_cast<uint64_t>(info.st_size);
  return true;
}

void SourceFile::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool SourceFile::readAt(uint64_t offset, void* data, std::size_t n) const {
  // When no file is open this returns false without a read and leaves errno untouched.
  return fd_ >= 0 && readAllAt(fd_, offset, data, n);
}

std::string headerFaultMessage(HeaderFault fault, int channel) {
  switch (fault) {
  case HeaderFault::None:
    return "";
  case HeaderFault::Truncated:
    return "The header of the CTC file is truncated.";
  case HeaderFault::DataType:
    return "Unsupported data type";
  case HeaderFault::Layout:
    return "Block-ordered or compressed CTC files are not supported.";
  case HeaderFault::Ordering:
    return "The CTC file gives a sample ordering that does not exist.";
  case HeaderFault::Channels:
    return "The CTC file holds no channels.";
  case HeaderFault::TooManyChannels:
    return "The CTC file holds more than 32767 channels.";
  case HeaderFault::Samples:
    return "The CTC file holds fewer than 2 samples per channel.";
  case HeaderFault::Rate:
    return "The sampling rate of the CTC file must lie between 10 Hz and 1 GHz.";
  case HeaderFault::Scaling:
    return frame::formatText("The gain or offset of channel %d in the CTC file does not scale its samples to "
                             "finite numbers.",
                             channel);
  case HeaderFault::ShortData:
    return "The CTC file holds fewer samples than its header announces.";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

namespace {

// Sequential little-endian fields of the header, each checked against the file.
class HeaderReader {
public:
  explicit HeaderReader(const SourceFile& file) : file_(file) {}

  bool u32(uint32_t& v) {
    uint8_t b[4];
    // The bounds check comes before the read, so a field past the end fails here without reading.
    if (!fits(4) || !file_.readAt(pos_, b, 4))
      return false;
    pos_ += 4;
    // Little-endian assembly whatever the host order. For example, bytes 01 02 00 00 give 0x0201 =
    // 513.
    v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
  }
  bool f32(float& v) {
    uint32_t bits;
    if (!u32(bits))
      return false;
    // The 32 bits are taken as the float's bit pattern, so the value is not converted as an
    // integer.
    std::memcpy(&v, &bits, 4);
    return true;
  }
  bool f32At(uint64_t at, float& v) {
    // The read happens at an absolute position and the cursor is put back, so table lookups do not
    // move the sequential position.
    const uint64_t keep = pos_;
    pos_ = at;
    const bool ok = f32(v);
    pos_ = keep;
    return ok;
  }
  bool skip(uint64_t n) {
    if (!fits(n))
      return false;
    pos_ += n;
    return true;
  }
  // Written without pos_ + n, so a huge n cannot wrap around. The first test covers a pos_ set
  // past the end by f32At.
  bool fits(uint64_t n) const { return pos_ <= file_.size() && n <= file_.size() - pos_; }
  uint64_t position() const { return pos_; }

private:
  const SourceFile& file_;
  uint64_t pos_ = 0;
};

bool sampleKindOf(uint32_t dataType, int& kind, int& size) {
  // Only three data types are mapped to a sample kind and byte size. Every other value becomes a
  // DataType fault.
  switch (static_cast<ctc::CtcDataType>(dataType)) {
  case ctc::CtcDataType::Float32:
    kind = kFloat32Samples;
    size = 4;
    return true;
  case ctc::CtcDataType::Float64:
    kind = kFloat64Samples;
    size = 8;
    return true;
  case ctc::CtcDataType::Int16:
    kind = kInt16Samples;
    size = 2;
    return true;
  default:
    return false;
  }
}

bool isBlockOrdering(uint32_t ordering) {
  // Block orderings are taken as the enum's closed range from EpochChannelSample to
  // SampleChannelEpoch.
  return ordering >= static_cast<uint32_t>(ctc::CtcSampleOrdering::EpochChannelSample) &&
         ordering <= static_cast<uint32_t>(ctc::CtcSampleOrdering::SampleChannelEpoch);
}

// A 16-bit sample scaled by gain and offset stays a finite float32 for every stored value.
bool scalesToFinite(float gain, float offset) {
  // 32768 is the largest int16 magnitude, and the sum is done in double. For example, gain 1e34
  // gives about 3.28e38, which is within FLT_MAX (about 3.40e38), while gain 2e34 is refused.
  return std::isfinite(gain) && std::isfinite(offset) &&
         32768.0 * std::fabs(double{gain}) + std::fabs(double{offset}) <= double{FLT_MAX};
}

} // namespace

HeaderFault readCtcHeader(const SourceFile& file, CtcSource& out, int* faultChannel) {
  HeaderReader r(file);
  uint32_t version, compression, dataType, ordering, channels, samples, blocks;
  float rate;
  if (!r.u32(version) || !r.u32(compression))
    return HeaderFault::Truncated;
  // The compression parameters are skipped, 4 bytes each, before Layout refuses compression. So a
  // file cut inside them is reported as Truncated.
  if (compression != 0) {
    uint32_t parameters;
    if (!r.u32(parameters) || !r.skip(uint64_t{parameters} * 4))
      return HeaderFault::Truncated;
  }
  if (!r.u32(dataType) || !r.u32(ordering) || !r.u32(channels) || !r.u32(samples) || !r.f32(rate))
    return HeaderFault::Truncated;
  // s is filled locally and only moved into out on success, so any fault leaves out unchanged.
  CtcSource s;
  if (!sampleKindOf(dataType, s.sampleKind, s.sampleSize))
    return HeaderFault::DataType;
  // Samples are only ever read raw, channel after channel or interleaved.
  if (compression != 0 || isBlockOrdering(ordering))
    return HeaderFault::Layout;
  if (ordering != static_cast<uint32_t>(ctc::CtcSampleOrdering::ChannelMajor) &&
      ordering != static_cast<uint32_t>(ctc::CtcSampleOrdering::Interleaved))
    return HeaderFault::Ordering;
  s.interleaved = ordering == static_cast<uint32_t>(ctc::CtcSampleOrdering::Interleaved);
  // Cutting a larger count to its low 16 bits would read other channels' samples as these.
  if (channels > kMaxSourceChannels)
    return HeaderFault::TooManyChannels;
  s.channelCount = static_cast<int32_t>(channels);
  // A count of 2^31 or more converts modulo 2^32 to a negative number and is then refused by the
  // Samples check.
  s.sampleCount = static_cast<int32_t>(samples);
  s.samplingRate = rate;
  if (s.channelCount <= 0)
    return HeaderFault::Channels;
  if (s.sampleCount < 2)
    return HeaderFault::Samples;
  // The negated form also refuses a NaN rate, which fails every comparison.
  if (!(s.samplingRate >= kMinSamplingRate && s.samplingRate <= kMaxSamplingRate))
    return HeaderFault::Rate;
  s.gains.assign(static_cast<std::size_t>(s.channelCount), 1.0);
  s.offsets.assign(static_cast<std::size_t>(s.channelCount), 0.0);
  // Only data types numbered above Float64 carry the offset and gain table. For the others, the
  // gains of 1 and offsets of 0 set just above stay.
  if (dataType > static_cast<uint32_t>(ctc::CtcDataType::Float64)) {
    // Offsets of every stored channel, then their gains.
    const uint64_t table = r.position();
    // The whole table, 8 bytes per stored channel, is skipped first. A truncated table fails once,
    // and the cursor lands just after it.
    if (!r.skip(uint64_t{channels} * 8))
      return HeaderFault::Truncated;
    for (int32_t ch = 0; ch < s.channelCount; ++ch) {
      float offset, gain;
      // Offsets come first and gains after them. For example, with 3 channels, channel 1's offset
      // is at table + 4 and its gain at table + 16.
      if (!r.f32At(table + 4 * uint64_t(ch), offset) || !r.f32At(table + 4 * (uint64_t{channels} + ch), gain))
        return HeaderFault::Truncated;
      if (!scalesToFinite(gain, offset)) {
        if (faultChannel != nullptr)
          *faultChannel = ch;
        return HeaderFault::Scaling;
      }
      s.offsets[ch] = offset;
      s.gains[ch] = gain;
    }
  }
  if (!r.u32(blocks))
    return HeaderFault::Truncated;
  // A block table in a continuous ordering is there but not used.
  if (blocks != 0 && !r.skip(uint64_t{blocks} * 12))
    return HeaderFault::Truncated;
  s.dataStart = r.position();
  // The product is done in 64 bits: at most 32767 × (2^31 − 1) × 8 still fits. Bytes after the
  // data are allowed.
  const uint64_t dataBytes = uint64_t(s.channelCount) * uint64_t(s.sampleCount) * uint64_t(s.sampleSize);
  if (!r.fits(dataBytes))
    return HeaderFault::ShortData;
  out = std::move(s);
  return HeaderFault::None;
}

// ---- CCD ---------------------------------------------------------------------------------------

namespace {

// The record count is a 16-bit little-endian value at offset 513. The auxiliary count is one byte
// at offset 575.
constexpr std::size_t kRecordCountAt = 513;
constexpr std::size_t kAuxiliaryCountAt = 575;

std::string nameField(const std::vector<uint8_t>& header, std::size_t at) {
  std::size_t length = 0;
  // At most 255 bytes are read, so a field without a NUL never runs past its 256 bytes.
  while (length < kCcdNameField - 1 && header[at + length] != 0)
    ++length;
  return std::string(reinterpret_cast<const char*>(&header[at]), length);
}

bool setNameField(std::vector<uint8_t>& header, std::size_t at, const std::string& name) {
  if (name.size() >= kCcdNameField)
    return false;
  // All 256 bytes are written with zero padding, so no tail of a longer earlier name remains.
  for (std::size_t i = 0; i < kCcdNameField; ++i)
    header[at + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
  return true;
}

void putF64(uint8_t* at, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // Written little-endian byte by byte, whatever the host's byte order.
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

} // namespace

int CcdState::recordCount() const {
  // For example, header bytes 0x2C 0x01 give 300 records.
  return header[kRecordCountAt] | header[kRecordCountAt + 1] << 8;
}

int CcdState::auxiliaryCount() const {
  return header[kAuxiliaryCountAt];
}

std::string CcdState::ctcName() const {
  return nameField(header, kCcdCtcNameAt);
}

std::string CcdState::prtName() const {
  return nameField(header, kCcdPrtNameAt);
}

bool CcdState::setCtcName(const std::string& name) {
  return setNameField(header, kCcdCtcNameAt, name);
}

bool CcdState::setPrtName(const std::string& name) {
  return setNameField(header, kCcdPrtNameAt, name);
}

CcdState newCcd(int channelCount, double samplingRate) {
  CcdState ccd;
  ccd.header[kRecordCountAt] = static_cast<uint8_t>(channelCount & 0xFF);
  ccd.header[kRecordCountAt + 1] = static_cast<uint8_t>((channelCount >> 8) & 0xFF);
  ccd.records.assign(static_cast<std::size_t>(channelCount) * kChannelRecordSize, 0);
  for (int ch = 0; ch < channelCount; ++ch) {
    uint8_t* record = &ccd.records[static_cast<std::size_t>(ch) * kChannelRecordSize];
    char name[32] = {};
    // A 32-byte zero-filled buffer, so the name is always NUL-terminated and the rest of the field
    // is zero.
    std::snprintf(name, sizeof name, "Channel_%03d", ch);
    std::memcpy(record, name, sizeof name);
    // Fixed default values are written as little-endian doubles at these record offsets, with the
    // given sampling rate at 360.
    putF64(record + 350, 1.0);
    putF64(record + 360, samplingRate);
    putF64(record + 384, -1.0);
    record[416] = record[417] = record[418] = 255;
    record[419] = 3;
  }
  return ccd;
}

bool parseCcd(const std::vector<uint8_t>& bytes, CcdState& out, std::string& error) {
  if (bytes.size() < kCcdHeaderSize) {
    error = "The CCD file is shorter than its header.";
    return false;
  }
  CcdState ccd;
  ccd.header.assign(bytes.begin(), bytes.begin() + kCcdHeaderSize);
  // The last byte of both name fields is forced to NUL, so a malformed file cannot leave a name
  // unterminated.
  ccd.header[kCcdCtcNameAt + kCcdNameField - 1] = 0;
  ccd.header[kCcdPrtNameAt + kCcdNameField - 1] = 0;
  const std::size_t recordBytes = static_cast<std::size_t>(ccd.recordCount()) * kChannelRecordSize;
  const std::size_t auxiliaryBytes = static_cast<std::size_t>(ccd.auxiliaryCount()) * kAuxiliaryRecordSize;
  // The subtraction cannot wrap because the header size was checked first. Bytes beyond the
  // records and auxiliary data are not kept.
  if (bytes.size() - kCcdHeaderSize < recordBytes + auxiliaryBytes) {
    error = "The CCD file holds fewer channel records than its header announces.";
    return false;
  }
  const auto records = bytes.begin() + kCcdHeaderSize;
  ccd.records.assign(records, records + static_cast<std::ptrdiff_t>(recordBytes));
  const auto auxiliary = records + static_cast<std::ptrdiff_t>(recordBytes);
  ccd.auxiliary.assign(auxiliary, auxiliary + static_cast<std::ptrdiff_t>(auxiliaryBytes));
  out = std::move(ccd);
  return true;
}

std::vector<uint8_t> encodeCcd(const CcdState& ccd) {
  // Header, channel records and auxiliary records are joined in the order parseCcd reads them.
  std::vector<uint8_t> bytes(ccd.header);
  bytes.insert(bytes.end(), ccd.records.begin(), ccd.records.end());
  bytes.insert(bytes.end(), ccd.auxiliary.begin(), ccd.auxiliary.end());
  return bytes;
}

// ---- Chunk files -------------------------------------------------------------------------------

std::string ChunkFiles::name(int j) const {
  char part[16];
  // For example, j = 7 appends "Chunk07.tmp"; 16 bytes hold its 11 characters and the NUL.
  std::snprintf(part, sizeof part, "Chunk%02d.tmp", j);
  return stem_ + part;
}

bool ChunkFiles::create(int j, const float* buffer) {
  const int fd = safefile::createLocked(name(j), 0600);
  if (fd < 0)
    return false;
  // The descriptor is stored before the write, so a failed write still leaves the file for
  // removeAll to unlink.
  fds_[j] = fd;
  const std::size_t bytes = static_cast<std::size_t>(chunkLength_) * static_cast<std::size_t>(channels_) * 4;
  return safefile::writeAllAt(fd, 0, buffer, bytes);
}

bool ChunkFiles::heldByLiveRun(int j) const {
  // A run's chunk is a regular file; nothing else there is opened.
  struct stat info {};
  // lstat does not follow a link, so only a regular file at the name itself is checked.
  if (::lstat(name(j).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  // O_NOFOLLOW and O_NONBLOCK keep a name swapped after the lstat from following a link or
  // blocking on a FIFO.
  const int fd = ::open(name(j).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  // A shared lock is refused only while a run holds the file's exclusive one; closing drops ours.
  int locked;
  while ((locked = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Only EWOULDBLOCK counts as held. Any other lock error is treated as not held.
  const bool live = locked != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return live;
}

safefile::Leftover ChunkFiles::removeLeftover(int j) const {
  const std::string path = name(j);
  struct stat info {};
  // When lstat fails, for example because nothing is at the name, removeIfLeftover decides.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // A killed run leaves regular files only: a folder or a link is not ours to remove.
    errno = S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
    return safefile::Leftover::Failed;
  }
  return safefile::removeIfLeftover(path);
}

bool ChunkFiles::readChannel(int i, int64_t n, float* transfer) const {
  return moveChannel(i, n, transfer, nullptr);
}

bool ChunkFiles::writeChannel(int i, int64_t n, const float* transfer) const {
  return moveChannel(i, n, nullptr, transfer);
}

bool ChunkFiles::moveChannel(int i, int64_t n, float* into, const float* from) const {
  for (int j = 0; j < kChunkCount; ++j) {
    // Chunk j covers samples j·L to j·L + L − 1, where L is chunkLength. For example, with L =
    // 1000 and n = 2500, chunks 0 and 1 move 1000 samples each, chunk 2 moves 500, and the loop
    // stops at chunk 3. With n = 0 nothing moves and the result is true.
    const int64_t first = j * chunkLength_;
    if (first > n - 1)
      break;
    const auto bytes = static_cast<std::size_t>(std::min(chunkLength_, n - first)) * 4;
    // Channel i's row starts i·L floats into every chunk file, the same offset in each.
    const uint64_t offset = static_cast<uint64_t>(i) * static_cast<uint64_t>(chunkLength_) * 4;
    // Set before each chunk, so on a failure it names the chunk that failed.
    failed_ = j;
    if (fds_[j] < 0) {
      errno = EBADF;
      return false;
    }
    if (into != nullptr ? !readAllAt(fds_[j], offset, into + first, bytes)
                        : !safefile::writeAllAt(fds_[j], offset, from + first, bytes))
      return false;
  }
  return true;
}

bool ChunkFiles::readChunk(int j, float* buffer) const {
  if (fds_[j] < 0) {
    errno = EBADF;
    return false;
  }
  // The whole chunk, channels rows of chunkLength floats, in one positioned read.
  const std::size_t bytes = static_cast<std::size_t>(chunkLength_) * static_cast<std::size_t>(channels_) * 4;
  return readAllAt(fds_[j], 0, buffer, bytes);
}

void ChunkFiles::removeAll() {
  for (int j = 0; j < kChunkCount; ++j) {
    if (fds_[j] >= 0) {
      // Unlinked while still locked, so that no other run takes it for a leftover meanwhile.
      ::unlink(name(j).c_str());
      ::close(fds_[j]);
      // Resetting the descriptor makes a later call, such as the destructor's, skip this chunk.
      fds_[j] = -1;
    }
  }
}

// ---- Output CTC --------------------------------------------------------------------------------

std::vector<uint8_t> encodeOutputCtcHeader(int channels, int32_t samples, float samplingRate) {
  formats::ByteWriter w;
  w.u32(1);
  // The output is never compressed, so no parameter count follows.
  w.u32(0);
  w.u32(static_cast<uint32_t>(ctc::CtcDataType::Float32));
  w.u32(static_cast<uint32_t>(ctc::CtcSampleOrdering::Interleaved));
  // The channel count is written as two 16-bit halves, the upper one zero.
  w.u16(static_cast<uint16_t>(channels));
  w.u16(0);
  w.i32(samples);
  w.f32(samplingRate);
  // A block count of 0. With float32 samples there is no offset and gain table, so the samples
  // start right after these 32 bytes.
  w.u32(0);
  return w.bytes();
}

} // namespace gradscrub
