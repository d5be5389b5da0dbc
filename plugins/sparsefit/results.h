// What a completed run hands to the host: the criterion curves, the bar plots and the saved maps.
#pragma once

#include <string>
#include <vector>

#include "frame/records.h"
#include "plugins/sparsefit/crossvalidation.h"
#include "plugins/sparsefit/listener.h"

namespace sparsefit_plugin {

// The generalised cross-validation criterion of one fold and predictor as a new line plot.
void plotCriterionCurve(const sparsefit::CriterionCurve& curve);

// The two bar plots of the test correlations and errors, one series per fold (or study).
void plotFoldMeasures(const sparsefit::RunResult& result, bool byStudy);

struct MapSetting {
  VTC_Header grid{};                                // the first VTC's bounding box and resolution
  const std::vector<unsigned char>* used = nullptr; // per grid voxel
  sparsefit::Index studies = 0;
  sparsefit::Index volumesPerStudy = 0;
  bool byStudy = false;
  std::string linkedVtcName;
  std::string linkedProtocolName;
  std::string linkedVoiFileName;
  std::string fileName;
};

// Replaces the current VMR's volume maps by one map per fold and predictor and saves the set.
// Returns the reason when the host made no set or did not save it, the empty text otherwise.
std::string saveMaps(const sparsefit::RunResult& result, const MapSetting& setting);

} // namespace sparsefit_plugin
