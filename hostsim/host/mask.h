// The mask of an anatomical volume, an attachment of the VMR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/host/vmr.h"

namespace hostsim {

struct MaskData {
  Grid grid;
  std::string path;
  std::vector<std::uint8_t> voxels;
};

} // namespace hostsim
