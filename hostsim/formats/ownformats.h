// The simulated host's own binary files: volume-map sets, regions, surface regions, masks, GLMs
// and surface maps. Layouts in README.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hostformats {

// A functional grid inside the anatomical volume, as in a VTC: dimX = (xEnd - xStart) / resolution.
// A box whose extent is negative or does not fit an int32 has dimension 0.
struct GridBox {
  int32_t xStart = 0, xEnd = 0, yStart = 0, yEnd = 0, zStart = 0, zEnd = 0, resolution = 1;
  int32_t dimX() const { return extent(xStart, xEnd); }
  int32_t dimY() const { return extent(yStart, yEnd); }
  int32_t dimZ() const { return extent(zStart, zEnd); }

private:
  int32_t extent(int32_t start, int32_t end) const {
    if (resolution <= 0)
      return 0;
    const int64_t d = (static_cast<int64_t>(end) - start) / resolution;
    return d < 0 || d > INT32_MAX ? 0 : static_cast<int32_t>(d);
  }
};

struct VolumeMap {
  std::string name;
  int32_t mapType = 0;
  float thresholdMin = 0.0f;
  float thresholdMax = 0.0f;
  int32_t df1 = 0;
  int32_t df2 = 0;
  int32_t displayMode = 0;
  std::array<int32_t, 4> colors{};
  int32_t useOwnColors = 0;
  float displayFactor = 1.0f;
  int32_t showFlag = 0;
  std::vector<float> values;          // dimX * dimY * dimZ of the set's grid, x fastest
  std::vector<float> timeCourse;      // nrOfTimePoints values
  std::vector<float> parameterValues; // nrOfMapParameters values
};

struct VolumeMapSet {
  GridBox grid;
  int32_t nrOfTimePoints = 0;
  int32_t paramsRangeFrom = 0;
  int32_t paramsRangeTo = 0;
  std::string linkedVtcName;
  std::string linkedProtocolName;
  std::string linkedVoiFileName;
  std::vector<std::string> parameterNames; // nrOfMapParameters names
  std::vector<VolumeMap> maps;
};

struct Region {
  std::string name;
  std::vector<int32_t> coordinates; // three per voxel
};

struct RegionSet {
  int32_t coordinateSystem = 0;
  std::vector<Region> regions;
};

struct SurfaceRegion {
  std::string name;
  std::vector<int32_t> vertices;
};

struct SurfaceRegionSet {
  std::vector<SurfaceRegion> regions;
};

struct Mask {
  GridBox grid;
  std::vector<uint8_t> voxels; // dimX * dimY * dimZ, nonzero = inside
};

struct GlmContrast {
  std::string name;
  std::vector<float> weights; // one per predictor
};

struct Glm {
  int32_t dataType = 2;
  int32_t serialCorrelationOrder = 0;
  int32_t dimX = 0, dimY = 0, dimZ = 0;
  GridBox grid;
  int32_t nrOfTimePoints = 0;
  int32_t nrOfPredictors = 0;
  int32_t percentSignalChange = 0;
  int32_t zTransformed = 0;
  std::vector<float> designMatrix; // nrOfTimePoints rows of nrOfPredictors
  std::vector<float> inverseXtX;   // nrOfPredictors rows of nrOfPredictors
  int32_t nrOfMaps = 0;
  std::vector<float> maps; // nrOfMaps maps of dimX * dimY * dimZ values, one after the other
  std::vector<GlmContrast> contrasts;
};

struct SurfaceMap {
  std::string name;
  std::vector<float> values; // nrOfVertices values
};

struct SurfaceMapSet {
  int32_t nrOfVertices = 0;
  std::vector<SurfaceMap> maps;
};

// Every reader refuses a wrong magic or version, negative counts, sizes that do not match the
// grid or the counts, a file that ends early and bytes left over; every writer refuses what its
// reader would refuse.
bool parseVolumeMapSet(const uint8_t* data, size_t size, VolumeMapSet& out, std::string& error);
bool encodeVolumeMapSet(const VolumeMapSet& set, std::vector<uint8_t>& bytes, std::string& error);
bool parseRegionSet(const uint8_t* data, size_t size, RegionSet& out, std::string& error);
bool encodeRegionSet(const RegionSet& set, std::vector<uint8_t>& bytes, std::string& error);
bool parseSurfaceRegionSet(const uint8_t* data, size_t size, SurfaceRegionSet& out, std::string& error);
bool encodeSurfaceRegionSet(const SurfaceRegionSet& set, std::vector<uint8_t>& bytes, std::string& error);
bool parseMask(const uint8_t* data, size_t size, Mask& out, std::string& error);
bool encodeMask(const Mask& mask, std::vector<uint8_t>& bytes, std::string& error);
bool parseGlm(const uint8_t* data, size_t size, Glm& out, std::string& error);
bool encodeGlm(const Glm& glm, std::vector<uint8_t>& bytes, std::string& error);
bool parseSurfaceMapSet(const uint8_t* data, size_t size, SurfaceMapSet& out, std::string& error);
bool encodeSurfaceMapSet(const SurfaceMapSet& set, std::vector<uint8_t>& bytes, std::string& error);

bool readVolumeMapSet(const std::string& path, VolumeMapSet& out, std::string& error);
// For a caller that keeps map values in storage of its own: place(k, n) gives room for map k's n
// values, called once the file is known to hold them; they are read straight into it (once it
// returns, the room is the caller's whatever the outcome) and the maps' `values` stay empty.
using MapValuesPlace = std::function<float*(std::size_t map, std::size_t count)>;
bool readVolumeMapSet(const std::string& path, VolumeMapSet& out, const MapValuesPlace& place,
                      std::string& error);
bool writeVolumeMapSet(const std::string& path, const VolumeMapSet& set, std::string& error);
bool readRegionSet(const std::string& path, RegionSet& out, std::string& error);
bool writeRegionSet(const std::string& path, const RegionSet& set, std::string& error);
bool readSurfaceRegionSet(const std::string& path, SurfaceRegionSet& out, std::string& error);
bool writeSurfaceRegionSet(const std::string& path, const SurfaceRegionSet& set, std::string& error);
bool readMask(const std::string& path, Mask& out, std::string& error);
bool writeMask(const std::string& path, const Mask& mask, std::string& error);
bool readGlm(const std::string& path, Glm& out, std::string& error);
bool writeGlm(const std::string& path, const Glm& glm, std::string& error);
bool readSurfaceMapSet(const std::string& path, SurfaceMapSet& out, std::string& error);
bool writeSurfaceMapSet(const std::string& path, const SurfaceMapSet& set, std::string& error);

} // namespace hostformats
