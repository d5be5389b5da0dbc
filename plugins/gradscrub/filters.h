// FFT band filters: Butterworth-shaped zero-phase gains applied to one whole channel at a time on
// the FFT engine's real transform.
#pragma once

#include <cstdint>
#include <vector>

namespace gradscrub {

enum class FilterKind : uint8_t { HighPass = 0, LowPass = 1 };

// cutoff is a fraction of the Nyquist frequency (> 0); order a whole number in every use.
struct FilterStage {
  FilterKind kind;
  double cutoff;
  double order;
};

constexpr int kMaxFilterStages = 32;

// The one stage list of the library: each user clears it, adds its stage and builds its gain.
void clearFilterStages();
// Inserts behind every stage of an equal or lower cut-off; false (nothing added) when the list is full.
bool addFilterStage(FilterKind kind, double cutoff, double order);
int filterStageCount();
const FilterStage& filterStage(int index);

// The packed-spectrum gain of N = 2^n floats for the stages now in the list (their factors
// multiplied; the identity 1/M with an empty list), normalised for the transform pair. False for
// n outside 4 ... 30.
bool buildFilterGain(int n, std::vector<float>& gain);

// The sample at a position outside 0 ... length - 1 of a channel continued by mirroring about its
// end samples, back and forth (period 2 (length - 1)); positions inside map to themselves.
int64_t mirroredIndex(int64_t position, int64_t length);

// Filters x[0 .. length - 1] in place: extends the channel to N = 2^n samples (the mirrored end
// fading into the channel's start), transforms, multiplies by gain and transforms back. With an
// empty stage list x is left exactly as it is. False, x untouched, when 2 <= length <= N fails,
// the gain was not built for n, or the transform refuses.
bool applyFftFilter(double* x, int n, int64_t length, const std::vector<float>& gain);

// applyFftFilter with the gain of the stages now in the list worked out bin by bin, for a filter
// used once: the same result without the gain's memory.
bool applyFilterStages(double* x, int n, int64_t length);

} // namespace gradscrub
