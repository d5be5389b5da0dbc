// What the control interface shows of the host's FFT functions: counts, safe to keep after a reset.
#pragma once

namespace hostsim {

// Blocks from zl_fftwf_malloc not yet freed and plans not yet destroyed, and the totals made
// since the last reset (failed ones not counted).
struct FftView {
  static constexpr const char* kViewName = "fft";
  int liveAllocations = 0;
  int livePlans = 0;
  int allocations = 0;
  int plans = 0;
};

} // namespace hostsim
