// Gradscrub's channel data files: its own reading rules for the source CTC (on the shared layout
// constants), the CCD channel configuration, the 32 temporary chunk files and the output CTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "safefile/reading.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"

namespace gradscrub {

// ---- Source CTC --------------------------------------------------------------------------------

// A source file opened for reading; reads are positioned and checked. A short read leaves errno 0
// ("Attempt to read beyond the end of file").
class SourceFile {
public:
  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() { close(); }

  // errno and `opened`, when given, tell why not (safefile::openRegularFile).
  bool open(const std::string& path, safefile::ReadStatus* opened = nullptr);
  void close();
  bool readAt(uint64_t offset, void* data, std::size_t n) const;
  uint64_t size() const { return size_; }

private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Kinds of source samples: 1 = signed 16-bit, 2 = float32, 3 = signed 32-bit, 4 = float64.
enum SampleKind : int { kInt16Samples = 1, kFloat32Samples = 2, kInt32Samples = 3, kFloat64Samples = 4 };

struct CtcSource {
  int sampleKind = 0;
  int sampleSize = 0;
  bool interleaved = false;
  int32_t channelCount = 0; // the low 16 bits of NrOfChannels as a signed number
  int32_t sampleCount = 0;
  double samplingRate = 0.0;
  uint64_t dataStart = 0;
  std::vector<double> gains; // value x gain + offset is what the output holds
  std::vector<double> offsets;
};

// Why a source header is refused; headerFaultMessage gives the text the user sees.
enum class HeaderFault {
  None,
  Truncated,
  DataType,
  Layout,   // compressed samples or a block ordering
  Ordering, // a sample ordering the format does not have
  Channels,
  TooManyChannels,
  Samples,
  Rate,
  Scaling, // a channel's gain or offset does not scale its samples to finite float32 values
  ShortData,
};
// channel: the channel a Scaling fault names.
std::string headerFaultMessage(HeaderFault fault, int channel = 0);

// The most channels a source may hold: the channel count is a signed 16-bit number.
constexpr uint32_t kMaxSourceChannels = 32767;

// Reads the full header (compression parameters, per-channel offsets and gains, block tables) to
// find the first sample; refuses what it cannot read as the header says (compressed samples, block
// or unknown orderings, more channels than it can hold, gains and offsets that make samples
// non-finite) and a file shorter than header plus samples, leaving out as it was. Gains 1 and
// offsets 0 unless the header holds a table. faultChannel, when given, receives the channel a
// Scaling fault names.
HeaderFault readCtcHeader(const SourceFile& file, CtcSource& out, int* faultChannel = nullptr);

// Lowest sampling rate the pipeline works with (one drift value per tenth of a second takes a
// sample at least); below 500 Hz the MR timing is found to whole samples only. The highest keeps
// every count of samples per second, tenth or hundredth of a second within its integer.
constexpr double kMinSamplingRate = 10.0;
constexpr double kMaxSamplingRate = 1e9;

// ---- CCD ---------------------------------------------------------------------------------------

constexpr std::size_t kCcdHeaderSize = 584;
constexpr std::size_t kChannelRecordSize = 420;
constexpr std::size_t kAuxiliaryRecordSize = 48;
constexpr std::size_t kCcdNameField = 256;
constexpr std::size_t kCcdCtcNameAt = 1;
constexpr std::size_t kCcdPrtNameAt = 257;
constexpr std::size_t kCcdGradientFlagAt = 580;
constexpr std::size_t kCcdHeartPulseFlagAt = 581;

// The header and records carried from input to output, byte for byte.
struct CcdState {
  std::vector<uint8_t> header = std::vector<uint8_t>(kCcdHeaderSize, 0);
  std::vector<uint8_t> records;   // recordCount() x 420 bytes
  std::vector<uint8_t> auxiliary; // auxiliaryCount() x 48 bytes

  int recordCount() const;
  int auxiliaryCount() const;
  std::string ctcName() const;
  std::string prtName() const;
  // False when the name does not fit the 256-byte field with its NUL.
  bool setCtcName(const std::string& name);
  bool setPrtName(const std::string& name);
  void setFlag(std::size_t offset) { header[offset] = 1; }
};

// The CCD of a CTC that came without one: channelCount records named "Channel_%03d".
CcdState newCcd(int channelCount, double samplingRate);
// false with a one-line reason when the bytes are shorter than the header and its records.
bool parseCcd(const std::vector<uint8_t>& bytes, CcdState& out, std::string& error);
std::vector<uint8_t> encodeCcd(const CcdState& ccd);

// ---- Chunk files -------------------------------------------------------------------------------

constexpr int kChunkCount = 32;

// The 32 temporary chunk files "<working name without its last 4 characters>Chunk%02d.tmp": row i
// of chunk j holds chunkLength float32 samples of exported channel i. Each is created exclusively
// (an existing file is never truncated or written through) and locked for as long as it lives, so
// that another run can tell a live run's chunk from one a killed run left; every file this object
// created is removed when it is destroyed, whatever way the run ends.
class ChunkFiles {
public:
  ChunkFiles(std::string stem, int64_t chunkLength, int channels)
      : stem_(std::move(stem)), chunkLength_(chunkLength), channels_(channels) {}
  ChunkFiles(const ChunkFiles&) = delete;
  ChunkFiles& operator=(const ChunkFiles&) = delete;
  ~ChunkFiles() { removeAll(); }

  std::string name(int j) const;
  // Creates chunk j and writes the whole buffer (chunkLength x channels floats); errno tells why not
  // (EEXIST: something already has its name).
  bool create(int j, const float* buffer);
  // Whether a live run holds chunk j's name (its lock).
  bool heldByLiveRun(int j) const;
  // Removes what a killed run left at chunk j's name: a regular file no live run holds. Anything
  // else there fails, errno EISDIR for a folder and EEXIST for the rest.
  safefile::Leftover removeLeftover(int j) const;
  // Samples 0 .. n - 1 of channel i, chunk by chunk, from or into transfer; on failure
  // failedChunk() is the chunk that failed.
  bool readChannel(int i, int64_t n, float* transfer) const;
  bool writeChannel(int i, int64_t n, const float* transfer) const;
  int failedChunk() const { return failed_; }
  // The whole of chunk j.
  bool readChunk(int j, float* buffer) const;
  void removeAll();

private:
  // Reads into `into` when it is given, else writes from `from`.
  bool moveChannel(int i, int64_t n, float* into, const float* from) const;

  std::string stem_;
  int64_t chunkLength_;
  int channels_;
  mutable int failed_ = 0;
  int fds_[kChunkCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The 32-byte header of the output CTC: float32 samples, interleaved, no blocks.
std::vector<uint8_t> encodeOutputCtcHeader(int channels, int32_t samples, float samplingRate);

} // namespace gradscrub
