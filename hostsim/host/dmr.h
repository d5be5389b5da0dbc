// Diffusion runs (DMR): a minimal document whose names the host checks but does not simulate.
#pragma once

#include <string>
#include <vector>

#include "hostsim/host/workspace.h"

namespace hostsim {

class DmrDocument final : public Document {
public:
  static constexpr DocumentType kType{2};
  static constexpr const char* kTypeName = "DMR";
  DmrDocument() : Document(kType, kTypeName) {}
  std::string fileName() const override { return name; }

  std::string name;
  int dimX = 0, dimY = 0, nrOfSlices = 0, nrOfVolumes = 0;
  std::vector<float> dwiData; // volume after volume, x fastest, then y, then slice
};

inline DmrDocument* currentDmr() {
  return currentOf<DmrDocument>();
}
inline DmrDocument* requireCurrentDmr(const char* function) {
  return requireCurrent<DmrDocument>(function);
}

} // namespace hostsim
