// The per-channel processing of a run and the seam behind which the artifact steps work: the
// MR-gradient removal and the heart-pulse detection and removal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/report.h"

namespace gradscrub {

class TriggerProtocol;

// What the artifact steps tell the user and ask of them, through the shell of their run: the
// kit's log lines (the shell puts the run's prefix before each) and message boxes, and the
// template window's integer answers. Every default does nothing: no preset, a cancelled prompt.
class StepListener : public frame::Listener {
public:
  // The preset integer answer of a dialog index; below 0 there is none.
  virtual int presetInteger(int /*index*/) { return -1; }
  // An integer prompt (text, default, minimum, maximum); an answer below the minimum is a cancel.
  virtual int askInteger(const std::string& /*text*/, int /*initial*/, int lowest, int /*highest*/) {
    return lowest - 1;
  }
  // The user ended the run at a prompt; the shell tells the log so, and the step returns false.
  virtual void aborted() {}
};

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

  // The host as the steps reach it; the shell's, living for the run.
  StepListener* listener = nullptr;
};

// The artifact steps of a run. Each step reports its own failures to the user through the run's
// listener and then returns false, which ends the run.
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
