// Writes the synthetic scene in the simulated host's file formats.
#include "plugins/sparsefit/demo/scene_files.h"

#include <cstdint>

#include "formats/prt.h"
#include "formats/sdm.h"
#include "formats/vtc.h"
#include "hostsim/formats/ownformats.h"

namespace sparsefit {
namespace {

// The end of each axis is start + dim * resolution. For example, dimX = 20 gives xEnd = 30 + 60 =
// 90.
hostformats::GridBox sceneBox(const SyntheticOptions& o) {
  hostformats::GridBox box;
  box.xStart = kSceneStart;
  box.yStart = kSceneStart;
  box.zStart = kSceneStart;
  box.xEnd = kSceneStart + o.dimX * kSceneResolution;
  box.yEnd = kSceneStart + o.dimY * kSceneResolution;
  box.zEnd = kSceneStart + o.dimZ * kSceneResolution;
  box.resolution = kSceneResolution;
  return box;
}

// Column p of study s's rows of the T x P predictor matrix.
std::vector<float> studyColumn(const SyntheticScene& scene, int study, int p) {
  const int t0 = scene.options.volumesPerStudy;
  const int np = scene.options.predictors;
  std::vector<float> column(static_cast<std::size_t>(t0));
  for (int t = 0; t < t0; ++t)
    column[t] = static_cast<float>(scene.predictors[(static_cast<std::size_t>(study) * t0 + t) * np + p]);
  return column;
}

// One condition per predictor: the runs of volumes where its response exceeds half its peak.
formats::PrtFile studyProtocol(const SyntheticScene& scene, int study) {
  formats::PrtFile prt;
  prt.timeUnit = formats::PrtTimeUnit::Volumes;
  prt.experiment = "Synthetic study " + std::to_string(study + 1);
  for (int p = 0; p < scene.options.predictors; ++p) {
    formats::PrtCondition condition;
    condition.name = "Condition " + std::to_string(p + 1);
    // The colour comes from the low two bits of p + 1: predictor 0 is red, 1 is green and 2 is red
    // plus green, each with blue 128.
    condition.red = 255 * ((p + 1) & 1);
    condition.green = 255 * (((p + 1) >> 1) & 1);
    condition.blue = 128;
    const std::vector<float> column = studyColumn(scene, study, p);
    bool inside = false;
    // The loop runs one step past the end, where on is false, so a run that lasts to the last
    // volume is still closed.
    for (std::size_t t = 0; t <= column.size(); ++t) {
      const bool on = t < column.size() && column[t] > 0.5f;
      if (on && !inside)
        condition.starts.push_back(static_cast<int64_t>(t) + 1);
      if (!on && inside)
        condition.ends.push_back(static_cast<int64_t>(t));
      inside = on;
    }
    prt.conditions.push_back(std::move(condition));
  }
  return prt;
}

bool writeStudy(const SyntheticScene& scene, int study, const std::string& dir, SceneFilePaths& paths,
                std::string& error) {
  const SyntheticOptions& o = scene.options;
  const std::string stem = dir + "/study" + std::to_string(study + 1);
  const std::string prtPath = stem + ".prt";
  // The protocol is written first because the VTC names it by prtPath.
  if (!formats::writePrt(prtPath, studyProtocol(scene, study), error))
    return false;

  formats::SdmFile sdm;
  sdm.nrOfDataPoints = o.volumesPerStudy;
  for (int p = 0; p < o.predictors; ++p) {
    sdm.predictorNames.push_back("Predictor " + std::to_string(p + 1));
    sdm.predictors.push_back(studyColumn(scene, study, p));
  }
  const std::string sdmPath = stem + ".sdm";
  if (!formats::writeSdm(sdmPath, sdm, error))
    return false;

  const hostformats::GridBox box = sceneBox(o);
  formats::VtcFile vtc;
  vtc.sourceFileName = "study" + std::to_string(study + 1) + ".fmr";
  vtc.nrOfLinkedProtocols = 1;
  vtc.protocolFile = prtPath;
  vtc.dataType = 2;
  vtc.nrOfVolumes = static_cast<int16_t>(o.volumesPerStudy);
  vtc.resolution = static_cast<int16_t>(box.resolution);
  vtc.xStart = static_cast<int16_t>(box.xStart);
  vtc.xEnd = static_cast<int16_t>(box.xEnd);
  vtc.yStart = static_cast<int16_t>(box.yStart);
  vtc.yEnd = static_cast<int16_t>(box.yEnd);
  vtc.zStart = static_cast<int16_t>(box.zStart);
  vtc.zEnd = static_cast<int16_t>(box.zEnd);
  vtc.tr = 2000.0f;
  vtc.floatSamples = scene.timeCourses[static_cast<std::size_t>(study)];
  const std::string vtcPath = stem + ".vtc";
  if (!formats::writeVtc(vtcPath, vtc, error))
    return false;
  // Paths are recorded only after all three files of the study are written, so on failure only the
  // studies already finished are listed.
  paths.prts.push_back(prtPath);
  paths.sdms.push_back(sdmPath);
  paths.vtcs.push_back(vtcPath);
  return true;
}

// coordinates holds one x, y, z triple per voxel, in the order of the given list.
hostformats::Region region(const SyntheticScene& scene, const char* name,
                           const std::vector<std::int64_t>& voxels) {
  hostformats::Region r;
  r.name = name;
  for (std::int64_t v : voxels) {
    int position[3];
    sceneVoxelPosition(scene, v, position);
    r.coordinates.insert(r.coordinates.end(), position, position + 3);
  }
  return r;
}

} // namespace

// x varies fastest, then y, then z. With dimX = dimY = 20, index 425 gives x 5, y 1, z 1 and
// position (45, 33, 33).
void sceneVoxelPosition(const SyntheticScene& scene, std::int64_t gridIndex, int position[3]) {
  const SyntheticOptions& o = scene.options;
  const std::int64_t x = gridIndex % o.dimX;
  const std::int64_t y = (gridIndex / o.dimX) % o.dimY;
  const std::int64_t z = gridIndex / (static_cast<std::int64_t>(o.dimX) * o.dimY);
  position[0] = kSceneStart + static_cast<int>(x) * kSceneResolution;
  position[1] = kSceneStart + static_cast<int>(y) * kSceneResolution;
  position[2] = kSceneStart + static_cast<int>(z) * kSceneResolution;
}

bool writeSceneFiles(const SyntheticScene& scene, const std::string& dir, SceneFilePaths& paths,
                     std::string& error) {
  // paths is cleared first and the writing stops at the first failure, leaving error as the
  // failing writer set it.
  paths = SceneFilePaths();
  for (int study = 0; study < scene.options.studies; ++study) {
    if (!writeStudy(scene, study, dir, paths, error))
      return false;
  }
  hostformats::Mask mask;
  mask.grid = sceneBox(scene.options);
  mask.voxels.assign(scene.mask.begin(), scene.mask.end());
  paths.mask = dir + "/scene.msk";
  if (!hostformats::writeMask(paths.mask, mask, error))
    return false;
  hostformats::RegionSet vois;
  vois.coordinateSystem = 0;
  vois.regions.push_back(region(scene, kPatternVoiName, scene.patternVoxels));
  vois.regions.push_back(region(scene, kControlVoiName, scene.controlVoxels));
  paths.vois = dir + "/scene.voi";
  return hostformats::writeRegionSet(paths.vois, vois, error);
}

} // namespace sparsefit
