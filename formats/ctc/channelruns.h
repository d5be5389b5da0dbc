// Runs of consecutive samples of one channel, moved as 32-bit floats in and out of a CtcFile.
#pragma once

#include <cstdint>

#include "formats/ctc/ctcfile.h"

namespace ctc {

// Continuous orderings (ChannelMajor, Interleaved): samples s0 .. s0 + n - 1 of a channel.
// Result n when the whole run moved, 0 when refused or when a disk transfer failed (a failed
// read delivers zeros).
uint32_t readChannelSamples(float* dst, CtcFile& file, uint32_t channel, uint32_t s0, uint32_t n);
uint32_t writeChannelSamples(const float* src, CtcFile& file, uint32_t channel, uint32_t s0, uint32_t n);

// Block orderings 3 to 6: n samples of a channel in epoch e of block b, from sample r0 counted
// from the trigger (negative values reach into the pre-trigger samples).
uint32_t readBlockSamples(float* dst, CtcFile& file, uint32_t block, uint32_t epoch, uint32_t channel,
                          int32_t r0, uint32_t n);
uint32_t writeBlockSamples(const float* src, CtcFile& file, uint32_t block, uint32_t epoch, uint32_t channel,
                           int32_t r0, uint32_t n);

// The stored forms of a physical value: (x - offset) / gain in single precision, truncated toward
// zero and clamped to the integer type's range; NaN stores 0.
int16_t toStoredInt16(float x, float offset, float gain);
int8_t toStoredInt8(float x, float offset, float gain);

} // namespace ctc
