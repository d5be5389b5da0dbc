// The run context of one Granger computation: the open VTCs, the reference records, the measure
// volumes, the accumulators and models, and the coordinate work buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/report.h"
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

  // Where the engine's own lines go, each as it stands (its prefix included) in one entry; the
  // front end passes the shell's listener. Null: nowhere.
  frame::Listener* listener = nullptr;

  // The path of a VOI's result files without their extension; unset = "<outputPrefix>_<VOI>".
  // A front end that names its files otherwise sets it.
  std::function<std::string(const VoiSelection&)> resultBase;

  // The VOIs, from the first, whose ".gcm" and ".log" are in place (results.h).
  int voisKept = 0;
};

// The measure volumes over the settings' grid (DimX, DimY, DimZ), the two accumulators for 2 series
// and the three models, all of order AutoRegressionOrder.
void createRunWorkspace(GrangerRun& run, const GrangerSettings& settings);

// One of the engine's lines to the run's listener, when it has one.
void logLine(const GrangerRun& run, const std::string& line);

} // namespace granger
