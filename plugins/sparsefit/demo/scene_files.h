// The synthetic regression scene as files the simulated host opens: VTCs, design matrices, protocols,
// a mask and a VOI file, for the plug-in tests and the demo.
#pragma once

#include <string>
#include <vector>

#include "plugins/sparsefit/demo/synthetic.h"

namespace sparsefit {

// The functional grid of the files: the scene's grid at kSceneResolution from kSceneStart on each axis.
inline constexpr int kSceneStart = 30;
inline constexpr int kSceneResolution = 3;

// The two regions of the VOI file: the one that carries the patterns, and one of noise only.
inline constexpr const char* kPatternVoiName = "PatternVOI";
inline constexpr const char* kControlVoiName = "ControlVOI";

struct SceneFilePaths {
  std::vector<std::string> vtcs; // one per study, each linking its protocol
  std::vector<std::string> sdms; // one per study
  std::vector<std::string> prts; // one per study: a condition per predictor
  std::string mask;
  std::string vois; // kPatternVoiName then kControlVoiName
};

// Writes every file into dir (an absolute folder, so the VTCs name their protocols by full path).
bool writeSceneFiles(const SyntheticScene& scene, const std::string& dir, SceneFilePaths& paths,
                     std::string& error);

// The VMR position (coordinate system 0) of a grid voxel's index.
void sceneVoxelPosition(const SyntheticScene& scene, std::int64_t gridIndex, int position[3]);

} // namespace sparsefit
