// The time course (VTC) linked to an anatomical volume, an attachment of the VMR.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/host/bulk.h"
#include "hostsim/host/vmr.h"

namespace hostsim {

struct VtcData {
  VTC_Header header{}; // Status 0 while linked
  std::string path;    // the file it was linked from or last saved to
  std::string sourceFileName;
  BulkVector<float> floatData; // voxel after voxel, NrOfVolumes values each (DataType 2)
  BulkVector<std::int16_t> intData;
  Grid grid() const { return Grid::of(header); }
};

// The VTC linked to the volume, or null.
inline VtcData* vtcOf(VmrDocument& vmr) {
  return vmr.find<VtcData>();
}

} // namespace hostsim
