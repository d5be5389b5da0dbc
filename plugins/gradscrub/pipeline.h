// The per-channel processing of a run and the seam behind which the artifact steps work: the
// MR-gradient removal and the heart-pulse detection and removal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gradscrub {

class TriggerProtocol;

// What the artifact steps see of a run. The arrays belong to the pipeline and live for the run.
struct ArtifactContext {
  double samplingRate = 0.0;
  double samplingPeriod = 0.0;
  int64_t rangeLength = 0;
  int fftExponent = 0;
  bool volumeWise = false;
  // The run's "_ArtifactsTriggers" protocol; detected events go in at seconds x this factor.
  TriggerProtocol* artifactProtocol = nullptr;
  double secondsToProtocolUnit = 1e6;
  // The artifact estimate and the spline coefficients b, c, d, rangeLength doubles each.
  std::vector<double>* estimate = nullptr;
  std::vector<double>* splineB = nullptr;
  std::vector<double>* splineC = nullptr;
  std::vector<double>* splineD = nullptr;
  // Heart-pulse pipeline: the pulse-rate copies of every channel (pulseLength + 1 doubles each,
  // each made when its channel is filtered).
  std::vector<std::vector<double>>* pulseCopies = nullptr;
  int pulseDecimation = 1;
  float pulseRate = 0.0f;
  int64_t pulseLength = 0;

  // The channel in hand: its source index, whether it is the last of the run's first round over
  // the channels and whether all its samples are equal.
  int channel = 0;
  bool lastChannel = false;
  bool channelFlat = false;
  // Set by the gradient step when it cannot work on the channel yet (no MR sequence found so
  // far) and lastChannel is false: the channel is processed again after the others.
  bool deferred = false;

  // The host as the steps reach it: a line of the run's log, a message box, the lines that end a
  // run the user aborted, the preset integer answer of an index (below 0: none) and an integer
  // prompt (text, default, minimum, maximum; an answer below the minimum is a cancel).
  std::function<void(const std::string&)> log;
  std::function<void(const std::string&)> message;
  std::function<void()> aborted;
  std::function<int(int)> presetInteger;
  std::function<int(const std::string&, int, int, int)> askInteger;
};

// The artifact steps of a run. Each step reports its own failures to the user and then returns
// false, which ends the run.
class ArtifactSteps {
public:
  virtual ~ArtifactSteps() = default;
  // Before the first channel: the timing detection starts afresh.
  virtual void beginRun(ArtifactContext& run) = 0;
  // x holds rangeLength samples of one channel above 1 Hz; the gradient artifact is removed in place.
  virtual bool removeGradientArtifact(ArtifactContext& run, double* x) = 0;
  // Over the pulse-rate copies of every channel.
  virtual bool detectHeartPulses(ArtifactContext& run) = 0;
  // Turns channel i's pulse-rate copy into its heart-pulse artifact at the pulse rate.
  virtual void removeHeartPulses(ArtifactContext& run, int channel) = 0;
};

// The steps this library runs with (defined by exactly one source of the module).
std::unique_ptr<ArtifactSteps> makeArtifactSteps();

// Steps that find nothing to remove: the gradient step leaves the channel as it is and every
// heart-pulse artifact is zero.
class NoArtifactSteps : public ArtifactSteps {
public:
  void beginRun(ArtifactContext&) override {}
  bool removeGradientArtifact(ArtifactContext&, double*) override { return true; }
  bool detectHeartPulses(ArtifactContext&) override { return true; }
  void removeHeartPulses(ArtifactContext& run, int channel) override;
};

} // namespace gradscrub
