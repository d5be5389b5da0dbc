// One smoothing run of a GLM contrast from the host's data: residual variances, then the segmentation.
#pragma once

#include <string>
#include <vector>

#include "frame/report.h"
#include "plugins/edgewise/residuals.h"
#include "plugins/edgewise/segmentation.h"

namespace edgewise {

// Everything a run reads, filled once by its caller; the arrays stay the caller's.
struct ContrastRun {
  GlmModel glm;
  VolumeShape shape;
  TimeCourses courses;
  const float* weights = nullptr;
  int nrOfWeights = 0;
  int nrOfVolumes = 0; // the document's time points, for the degrees of freedom
  SmoothingParameters parameters;
};

struct ContrastSmoothing {
  float df = 0.0f;
  std::vector<float> contrastMap;  // theta0 = c'beta per voxel
  std::vector<uint8_t> mask;       // voxels that took part
  SegmentationResult segmentation; // smoothed estimates and labels
};

// Residual variances and degrees of freedom, the contrast map, then the adaptive segmentation;
// the residual courses live only inside the call. The inputs are checked once, here, before
// anything is computed: the contrast, the GLM and the time courses (refused with the message box
// "Can not smooth this contrast: <reason>" and its log line), then hmax, alpha, delta and the voxel
// edges (refused with a log line). Voxels whose course or GLM maps hold a value that is not finite
// then leave the mask, counted in a log line; when no voxel is left in the mask, before or after the
// segmentation, the run is refused like the inputs. A df of 2 or less is refused with a log line
// after "// EDW> Starting segmentation.". Everything goes through listener, which reports the run's
// progress too; the caller has shown the busy cursor, which a refusal stops and a completed run
// leaves shown. Returns whether the run completed. Allocation failures escape as exceptions (see
// contrastVarianceAndResiduals).
bool smoothContrast(const ContrastRun& run, ContrastSmoothing& out, frame::Listener& listener);

} // namespace edgewise
