// Fuzz target of the engine's VTC reader: the header, every plane, and a VOI mean over the box.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "granger/vtcaccess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  std::vector<uint8_t> bytes(data, data + size);
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!file)
    return 0;
  granger::VtcFileHeader header;
  if (!granger::readVtcHeader(file, header)) {
    std::fclose(file);
    return 0;
  }
  // A VOI of every corner of the box and one voxel outside it.
  const int32_t coordinates[] = {header.XStart,   header.YStart,   header.ZStart,
                                 header.XEnd - 1, header.YEnd - 1, header.ZEnd - 1,
                                 header.XEnd + 5, header.YStart,   header.ZStart};
  int32_t buffer[9];
  granger::RangeMatrix course(1, header.NrOfVolumes, 1, 1);
  granger::readVoiTimeCourses(file, header, coordinates, 3, 0, course, 1, buffer);
  granger::VtcReader reader("fuzz.vtc", file, header);
  if (reader.rewind()) {
    for (int z = 0; z < header.DimZ() && reader.readNextPlane(); ++z) {
      for (int v = 0; v < header.DimX() * header.DimY(); ++v) {
        reader.firstSampleAtOrBelow(100);
        reader.copyVoxelCourse();
        reader.advanceVoxel();
      }
    }
  }
  return 0;
}
