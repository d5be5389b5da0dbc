// What a completed run hands to the host: the criterion curves, the bar plots and the saved maps.
#pragma once

#include <string>
#include <vector>

#include "frame/records.h"
#include "plugins/sparsefit/crossvalidation.h"
#include "plugins/sparsefit/listener.h"
#include "safefile/outputset.h"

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
  std::string fileName;      // the map file
  std::string voxelListFile; // the list already written in full in `outputs`
};

// Replaces the current VMR's volume maps by one map per fold and predictor, has the host save them
// and commits them with the voxel list as one set of outputs. Returns the reason when the host made
// no set or did not save it, or the set could not be committed (the message then says what the
// folder holds), the empty text otherwise.
std::string saveMaps(const sparsefit::RunResult& result, const MapSetting& setting,
                     safefile::OutputSet& outputs);

} // namespace sparsefit_plugin
