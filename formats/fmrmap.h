// Map files of functional runs (".map"): one or more maps, each a header, a name and its slices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formats {

// One map block. The first one is what a single-map reader sees; further maps follow it in the
// same layout. The fields that the layout keeps without interpreting carry the host's map
// parameters (see README.md).
struct FmrMap {
  uint16_t typeCode = 20000; // formatVersion = typeCode / 10000
  uint16_t sliceField = 0;   // the slice count; 0 means typeCode % 10000
  uint16_t dimY = 0;
  uint16_t dimX = 0;
  uint16_t mapType = 0;
  float threshold = 0.0f;
  float maxValue = 0.0f;
  uint16_t clusterSize = 0; // stored only when formatVersion is 2
  uint16_t mapFlag = 0;
  uint16_t extraCount = 0; // extraA and extraB are stored only when this is 3 or more
  int32_t extraA = 0;
  int32_t extraB = 0;
  std::string name;          // at least one character
  std::vector<float> values; // dimX * dimY * nrOfSlices, x fastest, then y, then slice

  int formatVersion() const { return typeCode / 10000; }
  int nrOfSlices() const { return sliceField != 0 ? sliceField : typeCode % 10000; }
};

// Refuses an empty file, a block that ends early, an empty name, and a map without voxels.
bool parseFmrMaps(const uint8_t* data, size_t size, std::vector<FmrMap>& out, std::string& error);
bool readFmrMaps(const std::string& path, std::vector<FmrMap>& out, std::string& error);

// Slice numbers are written from 0. Refuses an empty list, empty or NUL-holding names and value
// counts that do not match the map's size.
bool encodeFmrMaps(const std::vector<FmrMap>& maps, std::vector<uint8_t>& bytes, std::string& error);
bool writeFmrMaps(const std::string& path, const std::vector<FmrMap>& maps, std::string& error);

} // namespace formats
