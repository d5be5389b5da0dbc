// What the control interface shows of the design matrix: a copy, safe to keep after a reset.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

// The design matrix: one column per predictor ("" for an unnamed one).
struct DesignMatrixView {
  static constexpr const char* kViewName = "design-matrix";
  std::string file; // the SDM it was loaded from, "" when built
  std::vector<std::string> names;
  std::vector<std::vector<float>> predictors;
};

} // namespace hostsim
