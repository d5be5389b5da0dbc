// CTC channel-data recordings: the record of an opened file, open, save, close and header print.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/ctc/diskarray.h"

namespace ctc {

struct ChannelRunCache;

enum class CtcDataType : uint32_t {
  Float32 = 1,
  Float64 = 2,
  Int16 = 3,
  Int8 = 4,
  ScaledFloat32 = 5,
};

enum class CtcSampleOrdering : uint32_t {
  ChannelMajor = 1,
  Interleaved = 2,
  EpochChannelSample = 3,
  EpochSampleChannel = 4,
  ChannelSampleEpoch = 5,
  SampleChannelEpoch = 6,
};

// Every mode value other than DiskBacked reads the samples into memory.
enum class CtcAccessMode : uint32_t {
  InMemory = 0,
  DiskBacked = 1,
};

// An opened recording. Header fields are plain members; the samples live in exactly one of the
// three in-memory arrays (chosen by DataType) or in DiskSamples. The record owns all of them.
struct CtcFile {
  std::string Path;
  uint32_t FileVersion = 1;
  uint32_t CompressionType = 0;
  uint32_t NrOfCompressionParams = 0;
  std::vector<float> CompressionParams;
  uint32_t DataType = 0;
  uint32_t SampleOrdering = 0;
  uint32_t NrOfChannels = 0;
  uint32_t NrOfSamples = 0;
  float SamplingFrequency = 1.0f;
  std::vector<float> ChannelOffsets;
  std::vector<float> ChannelGains;
  uint32_t NrOfBlocks = 0;
  std::vector<uint32_t> NrOfEpochs;
  std::vector<uint32_t> NrOfPreTriggerSamples;
  std::vector<uint32_t> NrOfPostTriggerSamples;
  // First element of each block; 64-bit because block-ordered files can exceed 2^32 samples.
  std::vector<uint64_t> BlockStart;
  std::vector<float> FloatSamples;
  std::vector<int16_t> Int16Samples;
  std::vector<int8_t> Int8Samples;
  std::unique_ptr<DiskArray> DiskSamples;
  // Channels of an Interleaved disk-backed record held between channel runs (runcache.h); its
  // changes reach the file on save and close.
  std::shared_ptr<ChannelRunCache> RunCache;
};

// 1 when open, 0 on any failure (a failed open leaves no arrays behind). Truncated headers, data
// parts shorter than the header announces and paths longer than kMaxPathLength are refused.
int openCtcFile(CtcFile& file, const std::string& path, uint32_t mode);
// Writes the record to a new file beside path and renames it over path; 1 when written and closed
// without error, 0 when refused or failed (a file already at path is then left as it was). A
// disk-backed record moves to the new file.
// Saving onto the file the record was opened from, or works on, is refused.
int saveCtcFile(CtcFile& file, const std::string& path);
// Releases every array and the disk array; header values stay. 0 only when a disk-backed
// record's cached changes could not be written or closing its file reported an error.
int closeCtcFile(CtcFile& file);
// Four diagnostic lines on standard output.
void printCtcHeader(const CtcFile& file);

// Bytes per stored sample of a data type (1 for unknown types, as the disk array uses them).
uint32_t ctcSampleWidth(uint32_t dataType);
// Number of samples that the header announces; false when it does not fit in 64 bits.
bool ctcSampleCount(const CtcFile& file, uint64_t& count);

} // namespace ctc
