// Reader of the host's binary map files.
#include "plugins/warpmend/mapfile.h"

#include <memory>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "plugins/warpmend/binaryio.h"
#include "plugins/warpmend/errors.h"

namespace warpmend {

namespace {

// Where the reader is in the file, named in the reason of a read that fails.
using Place = std::string;

void readHeader(std::istream& in, VdmMapFile& map, Place& place) {
  place = "the map's header";
  map.typeCode = readBinaryUInt16(in);
  // A typeCode of 20012 gives format version 2.
  map.formatVersion = map.typeCode / 10000;
  map.nrOfSlices = readBinaryUInt16(in);
  if (map.nrOfSlices == 0)
    map.nrOfSlices = map.typeCode % 10000;
  map.dimY = readBinaryUInt16(in);
  map.dimX = readBinaryUInt16(in);
  map.mapType = readBinaryUInt16(in);
  map.threshold = readBinaryFloat(in);
  map.maxValue = readBinaryFloat(in);
  // Only version 2 stores a cluster size; others get 0.
  map.clusterSize = map.formatVersion == 2 ? readBinaryUInt16(in) : 0;
  map.mapFlag = readBinaryUInt16(in);
  map.extraCount = readBinaryUInt16(in);
  // The two extra integers are read only when extraCount is 3 or more.
  if (map.extraCount >= 3) {
    map.extraA = readBinaryInt32(in);
    map.extraB = readBinaryInt32(in);
  }
  place = "the map's name";
  map.name = readBinaryText(in);
}

// The bytes of a map's slices; u16 sizes keep every count far inside 64 bits.
int64_t valueBytes(const VdmMapFile& map) {
  // Each slice has a 2-byte prefix and 4 bytes per value: 3 slices of 64 x 64 need 3 x (2 + 16384)
  // = 49158 bytes.
  return map.nrOfSlices * (2 + 4 * int64_t{map.dimX} * map.dimY);
}

void readValues(std::istream& in, VdmMapFile& map, Place& place) {
  if (map.dimX == 0 || map.dimY == 0 || map.nrOfSlices == 0)
    throw ReadFileError("Map file " + map.fileName + " has an empty grid");
  // The file must hold the values before any allocation.
  const int64_t sliceValues = int64_t{map.dimX} * map.dimY;
  const int64_t left = bytesLeft(in);
  place = "the map's values";
  // A negative count means the stream's size is unknown; the check is skipped and a short file
  // fails in the loop instead.
  if (left >= 0 && left < valueBytes(map))
    throw ReadFileError(kBinaryReadError,
                        "the file ends before the values are complete: " + std::to_string(valueBytes(map)) +
                            " bytes are needed, " + std::to_string(left) + " are left");
  map.volume = Volume(map.dimX, map.dimY, map.nrOfSlices);
  std::vector<char> bytes(static_cast<std::size_t>(4 * sliceValues));
  for (int z = 0; z < map.nrOfSlices; ++z) {
    place =
        "slice " + std::to_string(z + 1) + " of " + std::to_string(map.nrOfSlices) + " of the map's values";
    // The 2-byte slice prefix is read and discarded.
    readBinaryUInt16(in);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
      throw ReadFileError(kBinaryReadError, in.eof() ? "the file ends before the values are complete"
                                                     : "the file cannot be read");
    // Slice z starts z x dimX x dimY floats into the volume.
    float* slice = map.volume.data() + static_cast<std::size_t>(z) * static_cast<std::size_t>(sliceValues);
    formats::ByteReader values(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (int64_t i = 0; i < sliceValues; ++i)
      values.f32(slice[i]);
  }
}

} // namespace

VdmMapFile readVdmMap(const std::string& fileName, bool readData) {
  const std::unique_ptr<std::istream> in = openDataFile(fileName, "could not open file ");
  return readVdmMap(*in, fileName, readData);
}

VdmMapFile readVdmMap(std::istream& in, const std::string& fileName, bool readData) {
  VdmMapFile map;
  map.fileName = fileName;
  Place place;
  // place is updated before each step, so a failure names where in the file it happened.
  try {
    readHeader(in, map, place);
    if (readData)
      readValues(in, map, place);
  } catch (const ReadFileError& error) {
    // Only binary read errors get the file name and place added; others are rethrown unchanged.
    if (std::string(error.what()) == kBinaryReadError)
      throw ReadFileError(kBinaryReadError, fileName + ": " + error.detail() + " (" + place + ")");
    throw;
  }
  return map;
}

} // namespace warpmend
