// Synthetic block-design runs with one active box and their least-squares GLM, for tests, demo and
// benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/edgewise/residuals.h"
#include "plugins/edgewise/segmentation.h"

namespace edgewise {

// Half-open voxel box [x0, x1) x [y0, y1) x [z0, z1).
struct VoxelBox {
  int x0 = 0, y0 = 0, z0 = 0;
  int x1 = 0, y1 = 0, z1 = 0;
  bool contains(int x, int y, int z) const {
    return x >= x0 && x < x1 && y >= y0 && y < y1 && z >= z0 && z < z1;
  }
};

struct PhantomSpec {
  VolumeShape shape{24, 24, 12, 120};
  // Design columns: the active condition (a boxcar, off first, blockLength points per block),
  // nrOfPredictors - 2 cosine drifts, and the constant last.
  int nrOfPredictors = 3;
  int blockLength = 10;
  VoxelBox active{8, 8, 4, 16, 16, 8};
  float effect = 2.0f; // signal of the active condition inside the box, in data units
  float baseline = 100.0f;
  float noiseSd = 1.0f;
  float noiseAutocorrelation = 0.0f; // AR(1) coefficient of the noise
  int serialCorrelationOrder = 0;    // order of the GLM's serial-correlation maps (0, 1 or 2)
  bool int16Data = false;            // courses rounded to signed 16-bit values
  bool percentSignalChange = false;  // GLM fitted on courses scaled to a mean of 100
  VoxelEdges edges{3.0f, 3.0f, 3.0f};
  uint64_t seed = 1;
};

// The run and its GLM as a host would hold them. Move-only: the row pointers point into the arrays.
struct Phantom {
  PhantomSpec spec;
  std::vector<float> floatCourses; // N * T, voxel after voxel (when !spec.int16Data)
  std::vector<int16_t> intCourses; // N * T, voxel after voxel (when spec.int16Data)
  std::vector<float> design;       // T rows of P
  std::vector<const float*> designRows;
  std::vector<float> inverseXtX; // P rows of P
  std::vector<const float*> inverseRows;
  std::vector<float> maps;     // glmMapCount maps; maps the computation does not read are 0
  std::vector<float> contrast; // 1 for the active condition, 0 elsewhere
  std::vector<uint8_t> active; // N bytes, 1 inside the active box

  Phantom() = default;
  Phantom(Phantom&&) = default;
  Phantom& operator=(Phantom&&) = default;
  Phantom(const Phantom&) = delete;
  Phantom& operator=(const Phantom&) = delete;

  std::size_t voxelCount() const;
  GlmModel glm() const;
  TimeCourses courses() const;
};

// Builds the run (Gaussian AR(1) noise from the seed) and fits its GLM by least squares; the
// serial-correlation maps hold the lag-1 and lag-2 autocorrelations of each voxel's residuals.
Phantom makePhantom(const PhantomSpec& spec);

} // namespace edgewise
