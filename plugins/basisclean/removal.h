// The optimal-basis-set template removal: per channel and segment of trials, the principal
// components of the epochs and the subtraction of each epoch's fit by the first P of them.
#pragma once

#include <cstdint>
#include <string>

#include "frame/report.h"

namespace ctc {
struct CtcFile;
}

namespace basisclean {

// The host's double-precision product on contiguous row-major arrays (flags as the host defines them).
using DoubleProduct = void (*)(const double* a, const double* b, double* c, int m, int n, int k, bool transA,
                               bool transB);

// What the removal tells its shell beyond the frame's listener: a repaint after a progress line.
class RemovalListener : public frame::Listener {
public:
  virtual void updateActiveWindow() {}
};

// How the removal moves one channel run (ctc::readChannelSamples and ctc::writeChannelSamples
// unless a test replaces them): n when the whole run moved.
using ChannelRead = uint32_t (*)(float* dst, ctc::CtcFile& file, uint32_t channel, uint32_t s0, uint32_t n);
using ChannelWrite = uint32_t (*)(const float* src, ctc::CtcFile& file, uint32_t channel, uint32_t s0,
                                  uint32_t n);

struct RemovalSettings {
  const int* triggerSamples = nullptr; // trialCount sample indices
  int trialCount = 0;
  int preSamples = 0;
  int postSamples = 0;
  int artifactsPerSegment = 0;     // K
  int componentCount = 0;          // P
  ChannelRead readRun = nullptr;   // null: ctc::readChannelSamples
  ChannelWrite writeRun = nullptr; // null: ctc::writeChannelSamples
};

struct RemovalOutcome {
  // false: refused, or stopped by a failed allocation (the listener was told why); samples of
  // segments already done stay cleaned in the copy.
  bool completed = false;
  long failedReads = 0;     // epoch reads that did not deliver their samples
  long failedWrites = 0;    // epoch writes that did not reach the copy
  long nonFiniteEpochs = 0; // epochs holding a non-finite sample: out of the basis and unchanged
  long unchangedEpochs = 0; // epochs whose correction was not finite: unchanged
};

// Segments of K trials: trialCount / K, plus one for a remainder.
int segmentCount(int trialCount, int artifactsPerSegment);

// Whether the epoch of a trigger lies inside a recording of sampleCount samples.
bool epochInside(int trigger, int preSamples, int postSamples, uint32_t sampleCount);

// Work arrays of the removal in bytes, or false when the count overflows 64 bits.
bool workBytes(int artifactsPerSegment, int epochLength, uint64_t& bytes);

// Cleans every channel of the open copy in place, reading and writing channel runs (orderings 1
// and 2). Shows the busy cursor through the listener and leaves it shown. Needs 1 <= K <=
// trialCount, 1 <= P <= K and preSamples, postSamples >= 0; settings outside these limits, or work
// arrays that cannot be allocated, are refused through the listener's message box with nothing
// changed. Never throws. Read and write failures are counted, not reported; an epoch that could
// not be read is a zero row of its segment and is not written back, so its samples stay as they
// were. So is an epoch that holds a non-finite sample, and an epoch whose correction is not finite
// is not written back: both are counted and logged per channel.
RemovalOutcome removeArtifactTemplates(ctc::CtcFile& file, const RemovalSettings& settings,
                                       DoubleProduct product, RemovalListener& listener);

} // namespace basisclean
