// What the control interface shows of surface maps: copies, safe to keep after a reset.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

struct SurfaceMapView {
  std::string name;
  std::vector<float> values;
};

// The maps of the current mesh; none when no mesh is open or it has no maps.
struct SurfaceMapSetView {
  static constexpr const char* kViewName = "surface-maps";
  std::string file;
  int nrOfVertices = 0;
  std::vector<SurfaceMapView> maps;
};

} // namespace hostsim
