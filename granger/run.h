// The run context of one Granger computation: the open VTCs, the reference records, the measure
// volumes, the accumulators and models, and the coordinate work buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "granger/armodel.h"
#include "granger/containers.h"
#include "granger/settings.h"
#include "granger/vtcaccess.h"

namespace granger {

struct GrangerRun {
  std::vector<std::unique_ptr<VtcReader>> readers; // one per distinct VTC path
  std::vector<std::unique_ptr<ReferenceTimeCourse>> referenceCourses;
  VolumeTriple realMeasures;
  VolumeTriple nullMeasures;
  LaggedCovariance realCovariance;
  LaggedCovariance nullCovariance;
  ArModel fullModel;
  ArModel referenceModel;
  ArModel voxelModel;
  int32_t coordinateCapacity = 0;
  std::vector<int32_t> coordinateBuffer; // coordinateCapacity triples

  // One entry in the host's log per call (zlLogText); unset = no host log.
  std::function<void(const std::string&)> hostLog;

  // The path of a VOI's result files without their extension; unset = "<outputPrefix>_<VOI>".
  // A front end that names its files otherwise sets it.
  std::function<std::string(const VoiSelection&)> resultBase;
};

// The measure volumes over the settings' grid (DimX, DimY, DimZ), the two accumulators for 2 series
// and the three models, all of order AutoRegressionOrder.
void createRunWorkspace(GrangerRun& run, const GrangerSettings& settings);

} // namespace granger
