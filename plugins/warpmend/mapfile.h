// Reader of the host's binary map files, used to load a saved voxel displacement map.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "plugins/warpmend/containers.h"

namespace warpmend {

struct VdmMapFile {
  std::string fileName;
  int typeCode = 0;
  int formatVersion = 0; // typeCode / 10000
  int nrOfSlices = 0;    // typeCode % 10000 when the stored count is 0
  int dimY = 0;
  int dimX = 0;
  // Header values kept as read; nothing interprets them.
  int mapType = 0;
  float threshold = 0.0f;
  float maxValue = 0.0f;
  int clusterSize = 0; // format version 2 only
  int mapFlag = 0;
  int extraCount = 0;
  int32_t extraA = 0; // only when extraCount >= 3
  int32_t extraB = 0;
  std::string name;
  Volume volume; // dimX x dimY x nrOfSlices; empty when the values were not read
};

// Reads the header and, with readData, the values. OpenFileError "could not open file <name>";
// ReadFileError "error reading from binary file" for a file that ends early (checked before the
// values are allocated), its detail naming the file, the reason and the place; a message naming
// the file for an empty grid. What follows the first map (the host saves all maps of a run into
// one file) is not read.
VdmMapFile readVdmMap(const std::string& fileName, bool readData);
// The same from an open binary stream; fileName only names the map.
VdmMapFile readVdmMap(std::istream& in, const std::string& fileName, bool readData);

} // namespace warpmend
