// Functional runs (FMR): the document and its maps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/host/workspace.h"

namespace hostsim {

// One map of a functional run: DimZ slices of DimX * DimY floats.
struct FmrMapData {
  MAP_Header header{};
  std::string name = "Map";
  std::vector<float> values;
  std::vector<float*> slices; // DimZ pointers into values
  void resize(int dimX, int dimY, int dimZ);
};

// The maps of a run, oldest first (an attachment of the run).
struct FmrMaps {
  std::vector<std::unique_ptr<FmrMapData>> maps;
};

class FmrDocument final : public Document {
public:
  static constexpr DocumentType kType{1};
  static constexpr const char* kTypeName = "FMR";
  FmrDocument() : Document(kType, kTypeName) {}
  std::string fileName() const override { return header.FileName; }

  FMR_Header header{};          // DataType 2: float slice data, else 16-bit
  std::vector<float> floatData; // NrOfVolumes volumes, each DimX * DimY * NrOfSlices
  std::vector<std::int16_t> intData;
  std::vector<float*> floatVolumes; // NrOfVolumes pointers; rebuilt by layOut()
  std::vector<std::int16_t*> intVolumes;

  std::size_t volumeSize() const;
  // Sizes the data for the header's dimensions and volume count, keeping what fits.
  void layOut();
  std::vector<std::unique_ptr<FmrMapData>>& maps() { return attach<FmrMaps>().maps; }
};

inline FmrDocument* currentFmr() {
  return currentOf<FmrDocument>();
}
inline FmrDocument* requireCurrentFmr(const char* function) {
  return requireCurrent<FmrDocument>(function);
}

} // namespace hostsim
