// The simulated host's regions: VOIs of the current anatomical volume and POIs of the current
// surface mesh.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hostsim/views/regions.h"

namespace hostsim {

// Host-side operations that scenes use; false with a reason, the sets then unchanged.
bool loadVois(const std::string& path, std::string& error);
bool saveVois(const std::string& path, std::string& error);
// Appends a region of coordinate triples to the current volume's set (made empty when missing).
bool addVoi(const std::string& name, const std::vector<int>& coordinates, std::string& error);
bool setVoiCoordinateSystem(int system, std::string& error);
bool loadPois(const std::string& path, std::string& error);
bool savePois(const std::string& path, std::string& error);
bool addPoi(const std::string& name, const std::vector<int>& vertices, std::string& error);

} // namespace hostsim
