// One smoothing run of a GLM contrast from the host's data: residual variances, then the segmentation.
#include "plugins/edgewise/smoothing.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace edgewise {

namespace {

// Both empty-mask refusals share this text, prefix and busy cursor.
bool refuseEmptyMask(frame::Listener& listener, frame::BusyCursor& busy) {
  return frame::refuse(listener,
                       "Can not smooth this contrast: no voxel with finite data and a residual variance is "
                       "left in the mask.",
                       "// EDW> ", &busy);
}

} // namespace

// Order matters: inputs and parameters are checked before any allocation, the mask is formed
// before the residuals that use it, and df is checked only once computed.
bool smoothContrast(const ContrastRun& run, ContrastSmoothing& out, frame::Listener& listener) {
  frame::BusyCursor busy(listener, true);
  const std::string why = checkResidualInputs(run.glm, run.shape, run.courses, run.weights, run.nrOfWeights);
  if (!why.empty()) {
    return frame::refuse(listener, "Can not smooth this contrast: " + why, "// EDW> ", &busy);
  }
  const std::string refused = checkSmoothingParameters(run.shape, run.parameters);
  if (!refused.empty()) {
    listener.log(refused);
    return false;
  }

  const std::size_t n = static_cast<std::size_t>(run.shape.dimX) * static_cast<std::size_t>(run.shape.dimY) *
                        static_cast<std::size_t>(run.shape.dimZ);
  // Every voxel starts inside; here only non-finite data clears a byte.
  out.mask.assign(n, 1);
  const std::size_t nonFinite = maskNonFiniteVoxels(run.glm, run.shape, run.courses, out.mask.data());
  if (nonFinite > 0) {
    listener.log(
        "// EDW> " + std::to_string(nonFinite) +
        " voxels hold values that are not finite in their time course or GLM maps and leave the mask.");
  }
  // When every voxel was cleared there is nothing left to compute.
  if (nonFinite == n) {
    return refuseEmptyMask(listener, busy);
  }
  std::vector<float> variances(n);
  std::vector<float> betas(n * static_cast<std::size_t>(run.glm.nrOfPredictors));
  std::vector<float> residuals;
  // Reached only after checkResidualInputs passed and with the three arrays sized here, as
  // fillVarianceAndResiduals requires.
  fillVarianceAndResiduals(run.glm, run.shape, run.courses, out.mask.data(), run.weights, variances.data(),
                           betas.data(), residuals);
  out.df = effectiveDegreesOfFreedom(run.glm, run.weights, run.nrOfVolumes);
  out.contrastMap = contrastEstimateMap(betas.data(), run.weights, n, run.glm.nrOfPredictors);
  // Swapping with an empty vector releases the betas' memory before the segmentation allocates its
  // state.
  std::vector<float>().swap(betas);
  listener.log("// EDW> Starting segmentation.");
  const std::string undefinedTest = checkDegreesOfFreedom(out.df);
  if (!undefinedTest.empty()) {
    listener.log(undefinedTest);
    return false;
  }

  const SegmentationInput in{out.contrastMap.data(), variances.data(), out.mask.data(),
                             residuals.data(),       run.shape,        out.df,
                             run.parameters};
  // segmentCheckedInput rather than runAdaptiveSegmentation, since parameters and df were checked
  // above.
  segmentCheckedInput(in, out.segmentation, listener);
  // A map without a single tested voxel would be all zeros, indistinguishable from "nothing found".
  if (std::none_of(out.mask.begin(), out.mask.end(), [](uint8_t inside) { return inside != 0; })) {
    return refuseEmptyMask(listener, busy);
  }
  // The busy cursor is released here only on success.
  busy.release();
  return true;
}

} // namespace edgewise
