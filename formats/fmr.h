// Functional-run projects: the FMR header text and its STC slice-data file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace formats {

// The FMR header keys the simulated host keeps. Keys of other kinds in a file are skipped when
// read and not written.
struct FmrHeader {
  int32_t fileVersion = 6;
  int32_t nrOfVolumes = 0; // required
  int32_t nrOfSlices = 0;  // required
  int32_t nrOfSkippedVolumes = 0;
  std::string prefix; // required: the STC file is <header folder>/<prefix>.stc
  int32_t dataStorageFormat = 1;
  int32_t dataType = 2; // 2 = float32 samples, otherwise signed 16-bit
  int32_t tr = 2000;    // milliseconds
  int32_t interSliceTime = 0;
  int32_t te = 0;
  int32_t resolutionX = 0; // required
  int32_t resolutionY = 0; // required
  std::string loadAmrFile;
  int32_t nrOfLinkedProtocols = 0;
  std::string protocolFile;
  float inplaneResolutionX = 1.0f;
  float inplaneResolutionY = 1.0f;
  float sliceThickness = 1.0f;
  float sliceGap = 0.0f;

  bool hasFloatSamples() const { return dataType == 2; }
  uint64_t volumeSize() const; // resolutionX * resolutionY * nrOfSlices
};

// Slice data of a run: volume after volume, each x fastest, then y, then slice; one of the two
// vectors is filled, by the header's hasFloatSamples().
struct FmrSamples {
  std::vector<float> floatSamples;
  std::vector<int16_t> intSamples;
};

// Reads "Key: value" words in any order (a later key wins), skipping the position block up to
// "GapThickness:" and the slice timing table with the word after it. Refuses a value that does
// not parse, a missing required key, counts below 1 and a prefix that holds a folder separator
// or is empty.
bool parseFmrHeader(const std::string& text, FmrHeader& out, std::string& error);
bool readFmrHeader(const std::string& path, FmrHeader& out, std::string& error);

// An empty first line, then one "Key:" line per field, the value starting in column 24 (texts in
// double quotes, floats in the shortest form that reads back exactly).
bool formatFmrHeader(const FmrHeader& header, std::string& text, std::string& error);
bool writeFmrHeader(const std::string& path, const FmrHeader& header, std::string& error);

// The STC file beside the header: folder of `fmrPath` + prefix + ".stc".
std::string stcPathFor(const std::string& fmrPath, const FmrHeader& header);

// STC layout: slice, then volume, then row, then column; little-endian float32 or int16.
// Refuses a data block whose length is not exactly the header's.
// checkStcSize is that refusal alone, for a reader that has the size before the data.
bool checkStcSize(const FmrHeader& header, uint64_t size, std::string& error);
bool parseStc(const uint8_t* data, size_t size, const FmrHeader& header, FmrSamples& out, std::string& error);
// The slice data handed on plane by plane (resolutionX * resolutionY samples, in file order) by
// next(plane, bytes), for a reader that never holds the whole file; false as soon as next fails.
bool decodeStc(const FmrHeader& header, const std::function<bool(uint8_t*, size_t)>& next, FmrSamples& out,
               std::string& error);
bool readStc(const std::string& fmrPath, const FmrHeader& header, FmrSamples& out, std::string& error);
bool encodeStc(const FmrHeader& header, const FmrSamples& samples, std::vector<uint8_t>& bytes,
               std::string& error);
bool writeStc(const std::string& fmrPath, const FmrHeader& header, const FmrSamples& samples,
              std::string& error);

// Header and slice data together.
bool readFmr(const std::string& fmrPath, FmrHeader& header, FmrSamples& samples, std::string& error);
bool writeFmr(const std::string& fmrPath, const FmrHeader& header, const FmrSamples& samples,
              std::string& error);

} // namespace formats
