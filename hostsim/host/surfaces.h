// The simulated host's surface meshes: a minimal document (a name and a vertex count) that holds
// surface maps and surface regions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/host/namebuffer.h"
#include "hostsim/views/regions.h"
#include "hostsim/views/surfaces.h"

namespace hostsim {

struct SurfaceMapData {
  NameBufferPtr name;        // handed out through SMP_Map::Name
  std::vector<float> values; // one per vertex
};

struct SurfaceMapSetData {
  std::string fileName;
  std::vector<std::unique_ptr<SurfaceMapData>> maps;
};

struct SurfaceMesh {
  std::string name;
  int nrOfVertices = 0;
  std::optional<SurfaceMapSetData> maps;
  std::optional<RegionSetView> pois;
};

// The current mesh, or null when none is open.
SurfaceMesh* currentSurface();

// Host-side operations that scenes use; false with a reason, the mesh then unchanged.
void openSurface(const std::string& name, int nrOfVertices);
bool loadSurfaceMaps(const std::string& path, std::string& error);
bool saveSurfaceMaps(const std::string& path, std::string& error);
// Appends a map of the mesh's vertex count (all zero without values).
bool createSurfaceMap(const std::string& name, const std::vector<float>& values, std::string& error);
bool setSurfaceMapName(int index, const std::string& name, std::string& error);

} // namespace hostsim
