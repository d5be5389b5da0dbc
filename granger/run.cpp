// The run context's work space.
#include "granger/run.h"

namespace granger {

// Each call replaces every buffer with a new object, so a run started again with another grid or
// order gets fresh accumulators and models. The full model spans both series; the other two span
// one each.
void createRunWorkspace(GrangerRun& run, const GrangerSettings& settings) {
  const int p = settings.AutoRegressionOrder;
  run.realMeasures = VolumeTriple(settings.DimX, settings.DimY, settings.DimZ);
  run.nullMeasures = VolumeTriple(settings.DimX, settings.DimY, settings.DimZ);
  run.realCovariance = LaggedCovariance(2, p);
  run.nullCovariance = LaggedCovariance(2, p);
  run.fullModel = ArModel(2, p);
  run.referenceModel = ArModel(1, p);
  run.voxelModel = ArModel(1, p);
}

void logLine(const GrangerRun& run, const std::string& line) {
  if (run.listener)
    run.listener->log(line);
}

} // namespace granger
