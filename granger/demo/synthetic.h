// The Granger synthetic scene that both plug-ins' demos, tests and benchmarks share: a VTC whose
// target block follows a seed region's course one volume later, and the regions that go with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/vtc.h"

namespace granger_demo {

// Grid voxels [x0, x1) × [y0, y1) × [z0, z1).
struct Block {
  int x0, x1, y0, y1, z0, z1;
  bool contains(int x, int y, int z) const {
    return x >= x0 && x < x1 && y >= y0 && y < y1 && z >= z0 && z < z1;
  }
  int voxels() const { return (x1 - x0) * (y1 - y0) * (z1 - z0); }
};

struct SceneSpec {
  int dimX = 8, dimY = 8, dimZ = 4;
  int resolution = 3;
  int volumes = 120;
  float tr = 2000.0f;
  uint32_t seed = 7;
  float influence = 0.8f; // weight of the seed's previous volume in every target voxel
  Block seedRegion{1, 3, 1, 3, 1, 2};
  Block targetBlock{5, 7, 5, 7, 1, 3};
  Block otherRegion{1, 3, 5, 7, 0, 1};
  // Voxels whose first sample lies below the inclusion threshold (skipped), and constant ones
  // (ill-defined fits).
  Block dimVoxels{0, 1, 0, 8, 3, 4};
  Block constantVoxels{7, 8, 7, 8, 0, 1};
};

// Float samples around 1000: independent AR(1) noise in every voxel, the seed's own AR(1) course
// in the seed region, plus influence · seed(t − 1) in the target block.
formats::VtcFile makeSceneVtc(const SceneSpec& spec);

// Anatomical coordinate triples of a block's voxels on the VTC's grid (box starting at 0).
std::vector<int32_t> blockCoordinates(const SceneSpec& spec, const Block& block);

} // namespace granger_demo
