// The volume-map set of an anatomical volume, an attachment of the VMR.
#pragma once

#include <memory>
#include <vector>

#include "hostsim/host/bulk.h"
#include "hostsim/host/namebuffer.h"
#include "hostsim/host/vmr.h"

namespace hostsim {

struct VolumeMapData {
  NRVMP_Map record{}; // Name, TimeCourse and ParameterValues are the host's own pointers
  NameBufferPtr name;
  BulkVector<float> values; // a loaded map's values are read straight into it
  std::vector<float> timeCourse;
  std::vector<float> parameterValues;
};

struct VolumeMapSetData {
  NRVMPs_Header header{}; // char* and char** fields point at the buffers below
  NameBufferPtr linkedVtcName;
  NameBufferPtr linkedProtocolName;
  NameBufferPtr linkedVoiFileName;
  NameBufferList parameterNames;
  int32_t nrOfTimePoints = 0;
  std::vector<std::unique_ptr<VolumeMapData>> maps;
  Grid grid() const { return Grid::of(header); }
  void checkGuards();
};

// The volume's map set, or null.
inline VolumeMapSetData* volumeMapsOf(VmrDocument& vmr) {
  return vmr.find<VolumeMapSetData>();
}

} // namespace hostsim
