// Files of a synthetic phantom in the simulated host's formats: a functional run, a VTC and GLMs.
#include "plugins/edgewise/demo/phantom_files.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/fmr.h"
#include "formats/vtc.h"
#include "hostsim/formats/ownformats.h"

namespace edgewise {
namespace {

// Voxel-major courses (v * T + t) into volume-major slice data (t * N + v).
template <typename T>
std::vector<T> byVolume(const std::vector<T>& voxelMajor, std::size_t n, std::size_t t) {
  // Example with n = 3 voxels and t = 2 points: voxel 1 at time 1 moves from index 3 to index 4.
  std::vector<T> out(voxelMajor.size());
  for (std::size_t v = 0; v < n; ++v)
    for (std::size_t i = 0; i < t; ++i)
      out[i * n + v] = voxelMajor[v * t + i];
  return out;
}

// Extents are in anatomical voxels from the origin, so the default 24 x 24 x 12 phantom spans 72 x
// 72 x 36.
hostformats::GridBox phantomBox(const VolumeShape& s) {
  hostformats::GridBox box;
  box.xEnd = s.dimX * kGridResolution;
  box.yEnd = s.dimY * kGridResolution;
  box.zEnd = s.dimZ * kGridResolution;
  box.resolution = kGridResolution;
  return box;
}

} // namespace

bool writePhantomRun(const Phantom& phantom, const std::string& dir, const std::string& stem,
                     std::string& error) {
  const PhantomSpec& spec = phantom.spec;
  formats::FmrHeader header;
  header.nrOfVolumes = spec.shape.nrOfTimePoints;
  header.nrOfSlices = spec.shape.dimZ;
  header.prefix = stem;
  // Data type 1 marks 16-bit samples and 2 marks floats; the VTC and GLM writers below use the
  // same codes.
  header.dataType = spec.int16Data ? 1 : 2;
  header.resolutionX = spec.shape.dimX;
  header.resolutionY = spec.shape.dimY;
  header.inplaneResolutionX = spec.edges.x;
  header.inplaneResolutionY = spec.edges.y;
  header.sliceThickness = spec.edges.z;
  formats::FmrSamples samples;
  const std::size_t n = phantom.voxelCount();
  const auto t = static_cast<std::size_t>(spec.shape.nrOfTimePoints);
  // The run stores slice data volume by volume, so the voxel-major courses are reordered.
  if (spec.int16Data)
    samples.intSamples = byVolume(phantom.intCourses, n, t);
  else
    samples.floatSamples = byVolume(phantom.floatCourses, n, t);
  return formats::writeFmr(dir + "/" + stem + ".fmr", header, samples, error);
}

bool writePhantomVtc(const Phantom& phantom, const std::string& dir, const std::string& stem,
                     std::string& error) {
  const PhantomSpec& spec = phantom.spec;
  const hostformats::GridBox box = phantomBox(spec.shape);
  formats::VtcFile vtc;
  vtc.sourceFileName = stem + ".fmr";
  vtc.dataType = spec.int16Data ? 1 : 2;
  // The header's counts and extents are 16-bit, so they must fit in int16_t. The VTC keeps the
  // voxel-major order as it is.
  vtc.nrOfVolumes = static_cast<int16_t>(spec.shape.nrOfTimePoints);
  vtc.resolution = static_cast<int16_t>(box.resolution);
  vtc.xEnd = static_cast<int16_t>(box.xEnd);
  vtc.yEnd = static_cast<int16_t>(box.yEnd);
  vtc.zEnd = static_cast<int16_t>(box.zEnd);
  // A fixed TR, written for every phantom VTC.
  vtc.tr = 2000.0f;
  if (spec.int16Data)
    vtc.intSamples.assign(phantom.intCourses.begin(), phantom.intCourses.end());
  else
    vtc.floatSamples = phantom.floatCourses;
  return formats::writeVtc(dir + "/" + stem + ".vtc", vtc, error);
}

// The GLM file carries the phantom's maps, with the map count from glmMapCount, the same count
// makePhantom sized its array with.
bool writePhantomGlm(const Phantom& phantom, const std::string& path, std::string& error) {
  const PhantomSpec& spec = phantom.spec;
  hostformats::Glm glm;
  glm.dataType = spec.int16Data ? 1 : 2;
  glm.serialCorrelationOrder = spec.serialCorrelationOrder;
  glm.dimX = spec.shape.dimX;
  glm.dimY = spec.shape.dimY;
  glm.dimZ = spec.shape.dimZ;
  glm.grid = phantomBox(spec.shape);
  glm.nrOfTimePoints = spec.shape.nrOfTimePoints;
  glm.nrOfPredictors = spec.nrOfPredictors;
  glm.percentSignalChange = spec.percentSignalChange ? 1 : 0;
  // The design and inverse are the float copies makePhantom computed, so the file holds the same
  // fit as the maps.
  glm.designMatrix = phantom.design;
  glm.inverseXtX = phantom.inverseXtX;
  glm.nrOfMaps = glmMapCount(spec.nrOfPredictors, spec.serialCorrelationOrder);
  glm.maps = phantom.maps;
  // Element-wise negation: with the default contrast the second one weights the active condition
  // -1 and the rest 0.
  std::vector<float> negative(phantom.contrast.size());
  for (std::size_t k = 0; k < negative.size(); ++k)
    negative[k] = -phantom.contrast[k];
  glm.contrasts = {{"Active > Rest", phantom.contrast}, {"Rest > Active", negative}};
  return hostformats::writeGlm(path, glm, error);
}

} // namespace edgewise
