// MR sequence timing from the gradient artifact itself: slice and volume counts, slice and volume
// durations and the first slice's onset to a fraction of a sample, without scanner triggers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/gradscrub/spline.h"

namespace gradscrub {

struct SequenceTiming {
  int volumeCount = 0;         // V
  int slicesPerVolume = 0;     // n
  double volumeDuration = 0;   // TR, seconds; 0 when V < 2
  double sliceDuration = 0;    // seconds
  double firstTriggerTime = 0; // seconds from the channel's first sample
  int alignRange = 0;          // half-range of the sub-sample alignment, samples
  bool continuous = false;     // no quiet gaps between volumes
};

// Stretches of the gradient envelope between bursts; onset(k) is the first sample of the burst
// that ends run k.
struct QuietRuns {
  std::vector<int32_t> start;
  std::vector<int32_t> length;
  int64_t count() const { return static_cast<int64_t>(start.size()); }
  int64_t onset(int64_t k) const { return int64_t{start[k]} + length[k]; }
};

// The detection's inputs: the channel above 1 Hz and its fitted spline.
struct TimingInput {
  const double* y = nullptr;
  int64_t length = 0;
  UniformSpline spline{};
  double samplingRate = 0.0;
  int fftExponent = 0; // the whole-channel transform covers length samples
};

// The first line the detection logs, which a caller can show as the detection starts.
constexpr const char* kTimingDetectionTitle = "Automatic detection of MR sequence parameters";

// Runs the detection and fills timing; every line for the user's log goes to log, the first one
// kTimingDetectionTitle. False, with the reason as the last log line, when the recording shows no
// usable sequence: nothing of timing may then be used.
bool detectSequenceTiming(const TimingInput& in, SequenceTiming& timing, std::vector<std::string>& log);

// The time from onset(a) to the place of the channel that best matches the burst at onset(b), in
// fractional samples. Runs a + 1 and b + 1 must exist. Where a shifted burst passes the channel's
// first sample or its last, the channel is taken to hold its end value; with nothing to compare
// (a burst that starts within the range of the end) or no range, onset(b) - onset(a).
double alignSegment(const TimingInput& in, const QuietRuns& runs, int alignRange, int64_t a, int64_t b);

// The slice onsets (with volume gaps) or the volume onsets (continuous), in seconds, in order.
std::vector<double> gradientTriggerTimes(const SequenceTiming& timing);

// A timing the template subtraction can work with; otherwise why not.
bool timingUsable(const SequenceTiming& timing, std::string& why);

} // namespace gradscrub
