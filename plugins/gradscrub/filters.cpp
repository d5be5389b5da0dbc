// FFT band filters on the FFT engine.
#include "plugins/gradscrub/filters.h"

#include <cmath>

#include "fft/fft.h"
#include "plugins/gradscrub/buffers.h"

namespace gradscrub {

namespace {

// Holds at most kMaxFilterStages stages, kept sorted by ascending cutoff by addFilterStage; only
// the first count entries are meaningful.
struct StageList {
  FilterStage stages[kMaxFilterStages];
  int count = 0;
};

// The function-local static is the single list shared by every caller, so users must clear, add
// and build in turn rather than interleave.
StageList& stageList() {
  static StageList list;
  return list;
}

// The stage's power response at bin k of M: 1 / (1 + (k / (M c))^(2 order)) for a low-pass.
// logMc is log(M c), the same for every bin.
double stageFactor(const FilterStage& stage, int64_t k, int64_t m, double logMc) {
  double power;
  // Bin 0 is handled apart so that log(0) at the general branch is never taken; power 0 gives a
  // low-pass gain of 1 and a high-pass gain of 0 at DC.
  if (k == 0) {
    power = 0.0;
  } else if (k == m) {
    // At the Nyquist bin k / (M c) reduces to 1 / c, so logMc is not needed; for example cutoff
    // 0.5 and order 2 give power 16 and a low-pass gain of 1/17.
    power = std::exp(-2.0 * stage.order * std::log(stage.cutoff));
  } else {
    power = std::exp(2.0 * stage.order * (std::log(static_cast<double>(k)) - logMc));
  }
  const double lowPass = 1.0 / (1.0 + power);
  // The high-pass factor is the complement of the same Butterworth power response, so a low-pass
  // and a high-pass stage with equal cutoff and order sum to 1 at every bin.
  return stage.kind == FilterKind::LowPass ? lowPass : 1.0 - lowPass;
}

// The gain of bin k of M for every stage of the list, each stage's factor applied in float in
// list order; logMc holds log(M c) of every stage.
float binGain(const StageList& list, const double* logMc, int64_t k, int64_t m) {
  // Starting from 1/M folds the normalisation of the forward and inverse transform pair into the
  // gain.
  auto gain = static_cast<float>(1.0 / static_cast<double>(m));
  for (int s = 0; s < list.count; ++s)
    gain = static_cast<float>(static_cast<double>(gain) * stageFactor(list.stages[s], k, m, logMc[s]));
  return gain;
}

void logsOfStages(const StageList& list, int64_t m, double* logMc) {
  for (int s = 0; s < list.count; ++s)
    logMc[s] = std::log(static_cast<double>(m) * list.stages[s].cutoff);
}

// Continues x past length to size samples: the mirrored end fading into the channel's start.
void extendChannel(double* x, int64_t length, int64_t size) {
  const int64_t extra = size - length;
  for (int64_t m = 0; m < extra; ++m) {
    // Each extension sample blends linearly, from the mirrored end at m = 0 (x[length - 2])
    // towards the wrapped samples near the start; a single extra sample takes the mirrored value
    // alone.
    const double t = extra == 1 ? 0.0 : static_cast<double>(m) / static_cast<double>(extra - 1);
    const double mirrored = x[mirroredIndex(length - 2 - m, length)];
    const double wrapped = x[mirroredIndex(1 + m, length)];
    x[length + m] = (1.0 - t) * mirrored + t * wrapped;
  }
}

} // namespace

void clearFilterStages() {
  stageList().count = 0;
}

bool addFilterStage(FilterKind kind, double cutoff, double order) {
  StageList& list = stageList();
  if (list.count == kMaxFilterStages)
    return false;
  int place = list.count;
  // The strict comparison places a new stage after existing stages of equal cutoff; adding cutoffs
  // 0.3, 0.1 and 0.3 in that order leaves 0.1, 0.3 (first), 0.3 (second).
  while (place > 0 && list.stages[place - 1].cutoff > cutoff) {
    list.stages[place] = list.stages[place - 1];
    --place;
  }
  list.stages[place] = FilterStage{kind, cutoff, order};
  ++list.count;
  return true;
}

int filterStageCount() {
  return stageList().count;
}

const FilterStage& filterStage(int index) {
  return stageList().stages[index];
}

bool buildFilterGain(int n, std::vector<float>& gain) {
  if (n < 4 || n > fft::kMaxExponent)
    return false;
  const int64_t size = int64_t{1} << n;
  const int64_t m = size / 2;
  const StageList& list = stageList();
  double logMc[kMaxFilterStages];
  logsOfStages(list, m, logMc);
  reserveBuffer(gain, static_cast<size_t>(size));
  gain.resize(static_cast<size_t>(size));
  // Packed layout: slot 0 is DC, slot 1 is Nyquist (bin M), and slots 2k and 2k+1 carry the real
  // and imaginary parts of bin k, which share one gain.
  gain[0] = binGain(list, logMc, 0, m);
  gain[1] = binGain(list, logMc, m, m);
  for (int64_t k = 1; k < m; ++k)
    gain[2 * k] = gain[2 * k + 1] = binGain(list, logMc, k, m);
  return true;
}

int64_t mirroredIndex(int64_t position, int64_t length) {
  if (position >= 0 && position < length)
    return position;
  if (length < 2)
    return 0;
  // For length 5 the period is 8: position 5 maps to 3 and position -1 maps to 1.
  const int64_t period = 2 * (length - 1);
  int64_t p = position % period;
  if (p < 0)
    p += period;
  return p < length ? p : period - p;
}

bool applyFftFilter(double* x, int n, int64_t length, const std::vector<float>& gain) {
  // An empty list returns before any checks, so x is left exactly as it was, as are the samples
  // past length.
  if (stageList().count == 0)
    return true;
  if (n < 4 || n > fft::kMaxExponent)
    return false;
  const int64_t size = int64_t{1} << n;
  if (length < 2 || length > size || static_cast<int64_t>(gain.size()) != size)
    return false;
  // x must hold 2^n doubles, because the extension writes samples length through size - 1 before
  // the transform.
  extendChannel(x, length, size);
  if (!fft::realFft(x, n))
    return false;
  for (int64_t k = 0; k < size; ++k)
    x[k] *= static_cast<double>(gain[k]);
  return fft::inverseRealFft(x, n);
}

bool applyFilterStages(double* x, int n, int64_t length) {
  const StageList& list = stageList();
  if (list.count == 0)
    return true;
  if (n < 4 || n > fft::kMaxExponent)
    return false;
  const int64_t size = int64_t{1} << n;
  if (length < 2 || length > size)
    return false;
  extendChannel(x, length, size);
  if (!fft::realFft(x, n))
    return false;
  const int64_t m = size / 2;
  double logMc[kMaxFilterStages];
  logsOfStages(list, m, logMc);
  // The gain is computed bin by bin and applied at once, in the same packed order that
  // buildFilterGain stores, so no gain vector is allocated.
  x[0] *= static_cast<double>(binGain(list, logMc, 0, m));
  x[1] *= static_cast<double>(binGain(list, logMc, m, m));
  for (int64_t k = 1; k < m; ++k) {
    const auto g = static_cast<double>(binGain(list, logMc, k, m));
    x[2 * k] *= g;
    x[2 * k + 1] *= g;
  }
  return fft::inverseRealFft(x, n);
}

} // namespace gradscrub
