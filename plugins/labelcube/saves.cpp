// Read-back checks of the host's saves.
#include "plugins/labelcube/saves.h"

#include <cstring>
#include <vector>

#include "formats/fmr.h"
#include "formats/fmrmap.h"
#include "formats/vtc.h"
#include "frame/box.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "plugins/labelcube/shell.h"

namespace labelcube {

using frame::hostApi;

namespace {

// Bit for bit, so that a NaN the host holds matches the NaN in the file.
bool sameValues(const float* file, const float* held, std::size_t count) {
  return std::memcmp(file, held, count * sizeof(float)) == 0;
}

// The file's values, block after block, against the host's blocks (volumes or slices) of size each.
bool sameBlocks(const std::vector<float>& file, const float* const* held, int blocks, std::size_t size) {
  for (int b = 0; b < blocks; ++b) {
    if (!sameValues(&file[static_cast<std::size_t>(b) * size], held[b], size)) {
      return false;
    }
  }
  return true;
}

} // namespace

bool currentRunSaved(const std::string& fmrName) {
  FMR_Header h{};
  float** volumes =
      hostApi.zlGetHeaderOfCurrentFMR(&h) != 0 ? hostApi.zlGetSTCFloatDataOfCurrentFMR() : nullptr;
  formats::FmrHeader file;
  formats::FmrSamples samples;
  std::string error;
  if (volumes == nullptr || !formats::readFmr(fmrName, file, samples, error) || !file.hasFloatSamples() ||
      file.nrOfVolumes != h.NrOfVolumes || file.resolutionX != h.DimX || file.resolutionY != h.DimY ||
      file.nrOfSlices != h.NrOfSlices) {
    return false;
  }
  return sameBlocks(samples.floatSamples, volumes, h.NrOfVolumes,
                    static_cast<std::size_t>(file.volumeSize()));
}

bool currentMapSaved(const std::string& path) {
  MAP_Header h{};
  float** slices = hostApi.zlGetMAPOfCurrentFMR(&h);
  std::vector<formats::FmrMap> maps;
  std::string error;
  if (slices == nullptr || !formats::readFmrMaps(path, maps, error)) {
    return false;
  }
  const formats::FmrMap& map = maps.back(); // the newest map is the last one saved
  if (map.dimX != h.DimX || map.dimY != h.DimY || map.nrOfSlices() != h.DimZ) {
    return false;
  }
  return sameBlocks(map.values, slices, h.DimZ,
                    static_cast<std::size_t>(h.DimX) * static_cast<std::size_t>(h.DimY));
}

bool currentTimeCourseSaved(const std::string& path) {
  VTC_Header h{};
  hostApi.zlGetHeaderOfVTCOfCurrentVMR(&h);
  const float* held = hostApi.zlGetVTCFloatDataOfCurrentVMR();
  formats::VtcFile file;
  std::string error;
  if (h.Status == -1 || held == nullptr || !formats::readVtc(path, file, error) || !file.hasFloatSamples() ||
      file.nrOfVolumes != h.NrOfVolumes ||
      frame::boxOf(h) != frame::Box{file.xStart, file.xEnd, file.yStart, file.yEnd, file.zStart, file.zEnd,
                                    file.resolution}) {
    return false;
  }
  return sameValues(file.floatSamples.data(), held, file.floatSamples.size());
}

bool refuseUnsaved(const std::string& name, frame::BusyCursor& busy) {
  return refuse("Could not save " + name + ": the host could not write the file.", busy);
}

} // namespace labelcube
