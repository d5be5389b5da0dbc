// What the control interface shows of time courses: copies, safe to keep after a reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/records.h"

namespace hostsim {

// The VTC linked to a VMR: header, the file it came from or was saved to, and its samples. None
// for another kind of document or a volume without a VTC.
struct VtcView {
  static constexpr const char* kViewName = "linked-vtc";
  VTC_Header header{};
  std::string path;
  std::vector<float> floatData;
  std::vector<std::int16_t> intData;
};

// The paths of the multi-VTC list, in order.
struct MultiVtcListView {
  static constexpr const char* kViewName = "multi-vtc";
  std::vector<std::string> paths;
};

} // namespace hostsim
