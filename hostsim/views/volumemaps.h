// What the control interface shows of a volume's map set: a copy, safe to keep after a reset.
#pragma once

#include <string>
#include <vector>

#include "frame/records.h"

namespace hostsim {

// One volume map; the record's pointer fields are null here (their contents are the vectors).
struct VolumeMapView {
  NRVMP_Map record{};
  std::string name;
  std::vector<float> values;
  std::vector<float> timeCourse;
  std::vector<float> parameterValues;
};

// A VMR's volume-map set; the header's pointer fields are null here. None for another kind of
// document or a volume without a set.
struct VolumeMapSetView {
  static constexpr const char* kViewName = "volume-maps";
  NRVMPs_Header header{};
  int nrOfTimePoints = 0;
  std::string linkedVtcName;
  std::string linkedProtocolName;
  std::string linkedVoiFileName;
  std::vector<std::string> parameterNames;
  std::vector<VolumeMapView> maps;
};

} // namespace hostsim
