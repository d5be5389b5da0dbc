// Heart-pulse detection over the pulse-rate copies of all channels, and the per-channel model of
// the heart-pulse artifact built from the detected beats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gradscrub {

// A median by iterated 1000-bin histograms over mean +- one standard deviation. Zero for no
// values; the non-finite values are left out.
double robustCentre(const double* values, int64_t n);

// Sorts the n values ascending in place and returns element n / 2 (the upper middle one for an
// even count); zero for no values.
double sortedMedian(double* values, int64_t n);

// The pulse-rate copies: channels[c] holds at least length values (the pipeline's copies hold one
// more, which is never read).
struct PulseInput {
  const std::vector<std::vector<double>>* channels = nullptr;
  int64_t length = 0; // Np
  float pulseRate = 0.0f;
};

struct HeartBeats {
  int period = 0; // P, samples of the copies
  int periodMin = 0;
  int periodMax = 0;
  std::vector<float> detection;  // D, length values; empty when the detection did not get that far
  std::vector<int32_t> minima;   // positions of the strict local minima of D, ascending
  std::vector<int8_t> ranks;     // per minimum: -7 .. -1 for the pass that marked it, 0 unmarked
  std::vector<double> positions; // the beats, ascending sample positions of the copies
  double match = 0.0;            // how well the beats match their template, 0 .. 1
};

// Finds the beats from all channels at once. Every line for the user's log goes to log; when no
// beat is found (a short recording, flat or patternless channels) positions stay empty and the
// last log line says why. Channels that are flat or hold non-finite values take no part.
void detectHeartBeats(const PulseInput& in, HeartBeats& beats, std::vector<std::string>& log);

// From the detection function on (beats.detection, periodMin and periodMax set): its strict local
// minima and their prominence ranks into beats, the regular chains of the most prominent ones,
// the gaps between chains bridged by path searches or filled by interpolation. The positions of
// the one chain left, empty when there was no chain.
std::vector<double> beatsFromDetection(HeartBeats& beats);

// The beats' trigger times in microseconds, as the "HeartPulseTriggers" condition holds them.
std::vector<double> heartPulseTriggerTimes(const HeartBeats& beats, float pulseRate);

// The heart-pulse artifact of each channel, modelled from the cycles between the beats. The
// estimate is zero wherever the model does not reach: before the first beat, from the last beat
// on, the outer parts of the first and last cycles, and for a channel whose model fails.
class HeartPulseModel {
public:
  // Sets up the cycles for a run. False, with the reason as the last log line, when the beats
  // are too few or too irregular for a model: every estimate is then zero.
  bool prepare(const std::vector<double>& beats, int period, int64_t length, std::vector<std::string>& log);
  // Replaces x[0 .. length - 1] by its heart-pulse estimate: all zero without a model or when
  // length is not the length the model was prepared for.
  void estimate(double* x, int64_t length, int channel, std::vector<std::string>& log);
  // The two summary lines for the end of a run of channels channels.
  std::vector<std::string> summary(int channels) const;

  bool ready() const { return ready_; }
  int templateLength() const { return q_; }
  int windowHalfWidth() const { return h_; }
  double typicalInterval() const { return r_; }
  double kneeMargin() const { return b_; }
  // The knee found for the last channel estimated.
  double lastKnee() const { return knee_; }

  // Largest bytes the work arrays of one channel may take; the template length shrinks to fit.
  static constexpr double kMaxWorkBytes = 64.0 * 1024 * 1024;

private:
  struct Correction {
    std::vector<double> shape, offset;
  };
  bool buildTimeCorrection(double a, Correction& out) const;
  void correctedCycle(const double* x, const Correction& corr, int i, double* w) const;
  void correctedCycles(const double* x, const Correction& corr, std::vector<double>& cycles) const;
  double kneeScore(const double* x, double a, bool& ok) const;
  bool mapBack(const std::vector<double>& model, double a, double* out) const;

  bool ready_ = false;
  int64_t length_ = 0;
  int n_ = 0; // intervals
  std::vector<int64_t> starts_;
  std::vector<int64_t> intervals_;
  int64_t imin_ = 0, imax_ = 0;
  double r_ = 0.0, b_ = 0.0;
  int q_ = 0, h_ = 0, o_ = 0;
  double knee_ = 0.5;
  // Work arrays reused from channel to channel.
  std::vector<double> cycles_, rows_, model_, out_;
};

// The rank-3 model of rows (nRows x nCols, row-major): model receives the sum of the three
// strongest components found by power iteration and rows their residual. False when an
// iteration does not settle within its bound.
bool fitRank3Model(std::vector<double>& rows, std::vector<double>& model, int nRows, int nCols);

} // namespace gradscrub
