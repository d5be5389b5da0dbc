// What the control interface shows of the host's documents: copies, safe to keep after a reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/records.h"

namespace hostsim {

// One open document: type 1 FMR, 2 DMR, 3 VMR.
struct DocumentView {
  int type = 0;
  std::string typeName;
  std::string fileName;
};

// A functional run: its header and its slice data, volume after volume (x fastest, then y, then
// slice); floatData when DataType is 2, else intData.
struct FunctionalRunView {
  FMR_Header header{};
  std::vector<float> floatData;
  std::vector<std::int16_t> intData;
};

// One map of a functional run, DimZ slices of DimX * DimY values.
struct FmrMapView {
  MAP_Header header{};
  std::string name;
  std::vector<float> values;
};

// One volume map; the record's pointer fields are null here (their contents are the vectors).
struct VolumeMapView {
  NRVMP_Map record{};
  std::string name;
  std::vector<float> values;
  std::vector<float> timeCourse;
  std::vector<float> parameterValues;
};

// A VMR's volume-map set; the header's pointer fields are null here.
struct VolumeMapSetView {
  NRVMPs_Header header{};
  int nrOfTimePoints = 0;
  std::string linkedVtcName;
  std::string linkedProtocolName;
  std::string linkedVoiFileName;
  std::vector<std::string> parameterNames;
  std::vector<VolumeMapView> maps;
};

// The VTC linked to a VMR: header, the file it came from or was saved to, and its samples.
struct VtcView {
  VTC_Header header{};
  std::string path;
  std::vector<float> floatData;
  std::vector<std::int16_t> intData;
};

} // namespace hostsim
