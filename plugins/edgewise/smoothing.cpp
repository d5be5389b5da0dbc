// One smoothing run of a GLM contrast from the host's data: residual variances, then the segmentation.
#include "plugins/edgewise/smoothing.h"

namespace edgewise {

bool smoothContrast(const ContrastRun& run, ContrastSmoothing& out, const LogSink& log, std::string& why) {
  const std::size_t n = static_cast<std::size_t>(run.shape.dimX > 0 ? run.shape.dimX : 0) *
                        static_cast<std::size_t>(run.shape.dimY > 0 ? run.shape.dimY : 0) *
                        static_cast<std::size_t>(run.shape.dimZ > 0 ? run.shape.dimZ : 0);
  why = checkContrastInputs(run.glm, run.shape, run.weights, run.nrOfWeights);
  if (!why.empty())
    return false;

  out.mask.assign(n, 1);
  std::vector<float> variances(n);
  std::vector<float> betas(n * static_cast<std::size_t>(run.glm.nrOfPredictors));
  std::vector<float> residuals;
  if (!contrastVarianceAndResiduals(run.glm, run.shape, run.courses, out.mask.data(), run.weights,
                                    run.nrOfWeights, variances.data(), betas.data(), residuals, why)) {
    return false;
  }
  out.df = effectiveDegreesOfFreedom(run.glm, run.weights, run.nrOfVolumes);
  out.contrastMap = contrastEstimateMap(betas.data(), run.weights, n, run.glm.nrOfPredictors);
  std::vector<float>().swap(betas);
  if (log)
    log("// EDW> Starting segmentation.");

  SegmentationInput in;
  in.contrastMap = out.contrastMap.data();
  in.variances = variances.data();
  in.mask = out.mask.data();
  in.residuals = residuals.data();
  in.shape = run.shape;
  in.edges = run.edges;
  in.hmax = run.hmax;
  in.df = out.df;
  in.delta = run.delta;
  in.alpha = run.alpha;
  return runAdaptiveSegmentation(in, out.segmentation, log);
}

} // namespace edgewise
