// A synthetic two-run scene with a multi-voxel pattern per predictor that only a multivariate decoder finds.
#pragma once

#include <cstdint>
#include <vector>

namespace sparsefit {

struct SyntheticOptions {
  int dimX = 16;
  int dimY = 16;
  int dimZ = 8;
  int studies = 2;
  int volumesPerStudy = 120;
  int predictors = 2;
  int voiEdge = 4;         // both VOIs are cubes of voiEdge^3 grid voxels
  double baseline = 100.0; // mean signal; every voxel lies between 0.8 and 1.2 times it
  double noiseSd = 1.0;
  double patternAmplitude = 0.8; // signal per unit pattern weight and unit predictor
  std::uint64_t seed = 20261214;
};

// Grid voxels are indexed x + dimX * (y + dimY * z). In the pattern VOI, voxel j carries
// baseline_j + amplitude * sum_p pattern[p][j] * predictor_p(t) + noise, where every pattern has
// zero mean over the VOI (so the VOI's average course holds no predictor); every other voxel,
// the control VOI included, is baseline plus noise. Predictors are blocks of a random order,
// convolved with a two-gamma response at a repetition time of 2 s.
struct SyntheticScene {
  SyntheticOptions options;
  std::vector<std::vector<float>> timeCourses; // per study: grid voxel after grid voxel, T0 values each
  std::vector<double> predictors;              // T x P, the studies one after the other, row-major
  std::vector<double> patterns;                // P x (pattern VOI voxels)
  std::vector<std::int64_t> patternVoxels;     // grid indices, increasing
  std::vector<std::int64_t> controlVoxels;     // grid indices, increasing
  std::vector<unsigned char> mask;             // 1 for the grid's inner box (both VOIs lie in it)

  std::int64_t gridVoxels() const;
  std::int64_t timePoints() const;
};

SyntheticScene makeSyntheticScene(const SyntheticOptions& options);

// The T x V data matrix (row-major) of the given grid voxels, studies one after the other.
std::vector<double> sceneDataMatrix(const SyntheticScene& scene, const std::vector<std::int64_t>& voxels);

} // namespace sparsefit
