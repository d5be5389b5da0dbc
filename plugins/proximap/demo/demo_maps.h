// Synthetic map sets with a known similarity structure: maps of one class share that class's
// pattern, maps of one study a weaker pattern of the study, and every map has noise of its own.
#pragma once

#include <string>

#include "hostsim/formats/ownformats.h"

namespace proximap_demo {

struct DemoSpec {
  int classes = 2;
  int studies = 2;
  hostformats::GridBox grid{0, 30, 0, 30, 0, 30, 3};
  float classWeight = 1.0f;
  float studyWeight = 0.4f;
  float noiseWeight = 0.5f;
  unsigned seed = 2026;
};

// Maps in study-major order named "Study<s> : Class<c>" (the GLM scheme).
hostformats::VolumeMapSet makeDemoMaps(const DemoSpec& spec);
bool writeDemoMaps(const DemoSpec& spec, const std::string& path, std::string& error);

} // namespace proximap_demo
