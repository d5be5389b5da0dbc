// Volume-time-course (VTC) files, versions 2 and 3.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formats {

// A VTC file as stored. Fields marked "unused" are carried so that a file reads and writes back
// byte for byte; nothing interprets them.
struct VtcFile {
  int16_t fileVersion = 3; // 2 or 3
  std::string sourceFileName;
  int16_t nrOfLinkedProtocols = 0; // stored in version 3 only (0 or 1); version 2 always links one
  std::string protocolFile;        // stored when a protocol is linked (always in version 2)
  int16_t unusedV3Word = 0;
  int16_t dataType = 2; // version 3: 2 = float samples, else unsigned 16-bit; version 2: 16-bit
  int16_t nrOfVolumes = 0;
  int16_t resolution = 1;
  int16_t xStart = 0, xEnd = 0, yStart = 0, yEnd = 0, zStart = 0, zEnd = 0;
  uint8_t unusedV3Bytes[2] = {0, 0};
  int16_t unusedV2Word = 0;
  float tr = 0.0f;
  float unusedV2Floats[2] = {0.0f, 0.0f};
  int16_t unusedV2Words[2] = {0, 0};

  // Samples, voxel after voxel (x fastest, then y, then z), each voxel's nrOfVolumes together.
  // Exactly one of the two is filled, by hasFloatSamples().
  std::vector<float> floatSamples;
  std::vector<uint16_t> intSamples;

  bool hasFloatSamples() const { return fileVersion == 3 && dataType == 2; }
  bool linksProtocol() const { return fileVersion == 2 || nrOfLinkedProtocols != 0; }
  int dimX() const { return (xEnd - xStart) / resolution; }
  int dimY() const { return (yEnd - yStart) / resolution; }
  int dimZ() const { return (zEnd - zStart) / resolution; }
};

// Refuses a version other than 2 or 3, a version-3 protocol count other than 0 or 1, a grid with
// a resolution below 1 or an empty box, fewer than one volume, and sample data whose length is not
// exactly the grid's. The message names the fault.
bool parseVtc(const uint8_t* data, size_t size, VtcFile& out, std::string& error);
// The header alone, checked as parseVtc checks it (the sample data's length included); the
// samples are left empty and start at data + sampleOffset, little-endian.
bool parseVtcHeader(const uint8_t* data, size_t size, VtcFile& out, size_t& sampleOffset, std::string& error);
// The same from the first `available` bytes of a file of `size` bytes, for a reader that reads the
// header before the samples; false with `more` set when the header runs past those bytes.
bool parseVtcHeader(const uint8_t* data, size_t available, uint64_t size, VtcFile& out, size_t& sampleOffset,
                    bool& more, std::string& error);
bool readVtc(const std::string& path, VtcFile& out, std::string& error);

// Refuses what parseVtc would refuse, and texts holding a NUL.
bool encodeVtc(const VtcFile& vtc, std::vector<uint8_t>& bytes, std::string& error);
bool writeVtc(const std::string& path, const VtcFile& vtc, std::string& error);

} // namespace formats
