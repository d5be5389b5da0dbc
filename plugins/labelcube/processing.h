// What the two halves of the main computation share: the labelling run as read and computed, the
// lookup of runs by name, the flow maps on a run and the checked saves of runs and maps.
#pragma once

#include <string>
#include <vector>

#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/report.h"
#include "frame/text.h"
#include "plugins/labelcube/perfusion.h"
#include "plugins/labelcube/saves.h"
#include "plugins/labelcube/shell.h"

namespace labelcube {

// The labelling run as the processing reads it, and what it computes per voxel.
struct LabellingRun {
  int document = -1;
  std::string base; // the run's name without its extension: the map files' stem
  int tr = 0;
  int volumes = 0;
  int dimX = 0;
  int dimY = 0;
  int slices = 0;
  long nvox = 0;
  int n = 0;
  std::vector<int> sliceOfVoxel;
  std::vector<char> inBrain;
  std::vector<float> voxelMean;
  std::vector<float> t2s; // nvox x n
  std::vector<float> dm;  // nvox x n
  std::vector<double> meanDifference;
  std::vector<double> relativeFlow;
};

// A run of the workspace found by its name, current, with its header and float slice data.
struct FoundRun {
  int document = -1;
  FMR_Header header{};
  float** data = nullptr;
};

// The storage mode the processing gives the runs it reads and the labelling run's outputs.
constexpr int kLabellingStorage = 3;

// The run named name, made current; false (after its log line) when there is no such run.
bool findRun(const std::string& name, FoundRun& run);
// Sets the run's storage mode and writes its header back.
void markStorage(FoundRun& run, int storage);
void logShape(const FMR_Header& h, long nvox);
// Voxels of a run's volume; 0 for a run without them.
long voxelsOf(const FMR_Header& h);

// Saves the current run as fileName with its data file prefix + ".stc" as a member of set; false
// after the refusal when the earlier files cannot be kept or the save failed.
bool saveRun(SaveSet& set, const char* fileName, const char* prefix, frame::BusyCursor& busy);
// Saves the current run's maps as fileName, a member of set; false after the refusal.
bool saveMaps(SaveSet& set, const std::string& fileName, frame::BusyCursor& busy);

// A new map on the current run holding value(v) at slice sliceOfVoxel[v] + skip; false when the
// host gave no map.
template <typename Value> bool writeFlowMap(const LabellingRun& run, int skip, double largest, Value value) {
  frame::hostApi.zlDeleteMAPsOfCurrentFMR();
  frame::hostApi.zlCreateMAPForCurrentFMR();
  MAP_Header header{};
  float** slices = frame::hostApi.zlGetMAPOfCurrentFMR(&header);
  if (slices == nullptr) {
    return false;
  }
  logLine(frame::formatText(" MAP header info - map type: %i, thresh: %f, clustersize: %i", header.MapType,
                            static_cast<double>(header.Threshold), header.ClusterSize));
  const long sliceSize = static_cast<long>(header.DimX) * header.DimY;
  for (long v = 0; v < run.nvox; ++v) {
    const int s = run.sliceOfVoxel[static_cast<std::size_t>(v)];
    const long position = v - static_cast<long>(s) * run.dimX * run.dimY;
    // The host sizes the map like its run; never write past it.
    if (s + skip < header.DimZ && position < sliceSize) {
      slices[s + skip][position] = value(static_cast<std::size_t>(v));
    }
  }
  header.Threshold = 0.01f;
  header.MaxValue = static_cast<float>(0.5 * largest);
  frame::hostApi.zlSetMAPParametersOfCurrentFMR(&header);
  return true;
}

// The model parameters of the absolute quantification, as the dialog gives them. TI1 and TI2 are
// read once more under their continuous-labelling meaning (tag duration, post-labelling delay).
FlowModel readModel();

// The absolute quantification with the calibration run calibration, after the relative outputs
// are saved. Returns the call's result.
bool quantify(const Variant& variant, const std::string& calibration, LabellingRun& run, float bias,
              frame::BusyCursor& busy);

} // namespace labelcube
