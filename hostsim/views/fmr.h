// What the control interface shows of functional runs: copies, safe to keep after a reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/records.h"

namespace hostsim {

// A functional run: its header and its slice data, volume after volume (x fastest, then y, then
// slice); floatData when DataType is 2, else intData. None for another kind of document.
struct FunctionalRunView {
  static constexpr const char* kViewName = "functional-run";
  FMR_Header header{};
  std::vector<float> floatData;
  std::vector<std::int16_t> intData;
};

// One map of a functional run, DimZ slices of DimX * DimY values.
struct FmrMapView {
  MAP_Header header{};
  std::string name;
  std::vector<float> values;
};

// The maps of a run, oldest first; empty for another kind of document.
struct FmrMapsView {
  static constexpr const char* kViewName = "fmr-maps";
  std::vector<FmrMapView> maps;
};

} // namespace hostsim
