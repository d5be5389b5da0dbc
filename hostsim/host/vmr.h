// Anatomical volumes (VMR). What belongs to a volume (its VTC, volume maps, mask, GLM and regions)
// is attached to it by the part that simulates it (vtc.h, volumemaps.h, mask.h, glm.h, regions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/host/workspace.h"

namespace hostsim {

class VmrDocument final : public Document {
public:
  static constexpr DocumentType kType{3};
  static constexpr const char* kTypeName = "VMR";
  VmrDocument() : Document(kType, kTypeName) {}
  std::string fileName() const override { return header.FileName; }

  VMR_Header header{};
  int dimX = 0, dimY = 0, dimZ = 0;
  std::vector<std::uint8_t> voxels;
  int crossX = 0, crossY = 0, crossZ = 0;
};

inline VmrDocument* currentVmr() {
  return currentOf<VmrDocument>();
}
inline VmrDocument* requireCurrentVmr(const char* function) {
  return requireCurrent<VmrDocument>(function);
}

} // namespace hostsim
