// A GLM estimated for a functional run or an anatomical volume, an attachment of either.
#pragma once

#include <vector>

#include "hostsim/host/namebuffer.h"
#include "hostsim/host/workspace.h"

namespace hostsim {

struct GlmData {
  GLM_Header header{};       // DesignMatrix and InverseXtX point at the rows below
  std::vector<float> maps;   // NrOfMaps maps of DimX * DimY * DimZ, one after the other
  std::vector<float> design; // NrOfTimePoints rows of NrOfPredictors
  std::vector<float> inverse;
  std::vector<float*> designRows;
  std::vector<float*> inverseRows;
  std::vector<float> weights; // NrOfContrasts rows of NrOfPredictors
  std::vector<float*> weightRows;
  NameBufferList contrastNames;
  int nrOfContrasts() const { return static_cast<int>(weightRows.size()); }
};

} // namespace hostsim
