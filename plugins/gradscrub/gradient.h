// MR-gradient template subtraction: every slice or volume loses the Gaussian-weighted mean of the
// same stretch in its neighbours, resampled through the channel spline to a fraction of a sample.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/gradscrub/spline.h"
#include "plugins/gradscrub/timing.h"

namespace gradscrub {

struct GradientInput {
  double* y = nullptr; // the channel, changed in place; the spline is fitted to it
  int64_t length = 0;
  UniformSpline spline{};
  double samplingRate = 0.0;
  int windowHalfLength = 0; // whole seconds
  bool volumeWise = true;
};

// Builds every template from the uncorrected channel into estimate (length values, the artifact
// estimate) and subtracts it. The timing must pass timingUsable and the window be at least 1 s;
// otherwise the channel is left as it is and the result is false.
bool subtractGradientTemplates(const GradientInput& in, const SequenceTiming& timing,
                               std::vector<double>& estimate);

} // namespace gradscrub
