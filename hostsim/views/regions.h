// What the control interface shows of regions: copies, safe to keep after a reset.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

// A VOI (values: coordinate triples) or a POI (values: vertex indices).
struct RegionView {
  std::string name;
  std::vector<int> values;
};

struct RegionSetView {
  std::string file;
  int coordinateSystem = 0; // VOIs only
  std::vector<RegionView> regions;
};

// The VOIs of the current anatomical volume; none when no volume is current or it has none.
struct VoiSetView : RegionSetView {
  static constexpr const char* kViewName = "vois";
};

// The POIs of the current surface mesh; none when no mesh is open or it has none.
struct PoiSetView : RegionSetView {
  static constexpr const char* kViewName = "pois";
};

} // namespace hostsim
