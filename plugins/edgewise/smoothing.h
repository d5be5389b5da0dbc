// One smoothing run of a GLM contrast from the host's data: residual variances, then the segmentation.
#pragma once

#include <string>
#include <vector>

#include "plugins/edgewise/residuals.h"
#include "plugins/edgewise/segmentation.h"

namespace edgewise {

// What the plug-in reads from the host for a run; the arrays stay the caller's.
struct ContrastRun {
  GlmModel glm;
  VolumeShape shape;
  TimeCourses courses;
  const float* weights = nullptr;
  int nrOfWeights = 0;
  int nrOfVolumes = 0; // the document's time points, for the degrees of freedom
  VoxelEdges edges;
  float hmax = 4.0f;
  float delta = 0.0f;
  float alpha = 0.05f;
};

struct ContrastSmoothing {
  float df = 0.0f;
  std::vector<float> contrastMap;  // theta0 = c'beta per voxel
  std::vector<uint8_t> mask;       // voxels that took part
  SegmentationResult segmentation; // smoothed estimates and labels
};

// Residual variances and degrees of freedom, the contrast map, then the adaptive segmentation;
// the residual courses live only inside the call. Logs "// EDW> Starting segmentation." and the
// engine's lines. Returns false when the inputs are refused: with the reason in why, or with why
// empty when the engine refused and logged its own line. Allocation failures escape as exceptions
// (see contrastVarianceAndResiduals).
bool smoothContrast(const ContrastRun& run, ContrastSmoothing& out, const LogSink& log, std::string& why);

} // namespace edgewise
