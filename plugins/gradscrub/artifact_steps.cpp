// The library's artifact steps: the MR sequence found once per run on the first channel that is
// not flat, its triggers in the run's artifact protocol, the template window asked of the user and
// the gradient templates subtracted from every channel. Heart pulses are not removed yet: their
// estimate is zero.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frame/text.h"
#include "plugins/gradscrub/gradient.h"
#include "plugins/gradscrub/pipeline.h"
#include "plugins/gradscrub/protocols.h"
#include "plugins/gradscrub/timing.h"

namespace gradscrub {

namespace {

// Seconds; far beyond any recording, so it only keeps a huge preset from overflowing.
constexpr double kLongestWindow = 1e6;

// Nothing of the channel above 1 Hz a sequence could be found in.
bool showsNothing(const ArtifactContext& run, const double* x) {
  if (run.channelFlat)
    return true;
  return std::all_of(x, x + run.rangeLength, [](double v) { return v == 0.0 || !std::isfinite(v); });
}

class ArtifactStepsOfRun : public ArtifactSteps {
public:
  void beginRun(ArtifactContext&) override {
    timing_ = SequenceTiming{};
    detected_ = false;
    windowHalfLength_ = 0;
  }

  bool removeGradientArtifact(ArtifactContext& run, double* x) override {
    const int64_t length = run.rangeLength;
    if (!detected_ && showsNothing(run, x)) {
      if (!run.lastChannel) {
        run.log(frame::formatText("Channel #%d is flat: the MR sequence is looked for in the next channel",
                                  run.channel));
        return true;
      }
      run.message("No channel of this recording shows MR gradient activity.");
      return false;
    }
    fitUniformSpline(x, run.splineB->data(), run.splineC->data(), run.splineD->data(), length);
    const UniformSpline spline{x, run.splineB->data(), run.splineC->data(), run.splineD->data(), length};
    if (!detected_ && !detect(run, spline))
      return false;
    const GradientInput in{x, length, spline, run.samplingRate, windowHalfLength_, run.volumeWise};
    if (subtractGradientTemplates(in, timing_, *run.estimate))
      return true;
    run.message("The MR gradient templates could not be built for this recording.");
    return false;
  }

  // Heart pulses: none are found, so every channel's heart-pulse estimate is zero.
  bool detectHeartPulses(ArtifactContext&) override { return true; }
  void removeHeartPulses(ArtifactContext& run, int channel) override {
    std::vector<double>& pulse = (*run.pulseCopies)[static_cast<std::size_t>(channel)];
    std::fill(pulse.begin(), pulse.end(), 0.0);
  }

private:
  // The sequence, its triggers and the window; a timing that fails the gate is never used.
  bool detect(ArtifactContext& run, const UniformSpline& spline) {
    run.log(frame::formatText("The MR sequence is looked for in channel #%d", run.channel));
    std::vector<std::string> lines;
    const TimingInput in{spline.y, run.rangeLength, spline, run.samplingRate, run.fftExponent};
    const bool found = detectSequenceTiming(in, timing_, lines);
    for (const std::string& line : lines)
      run.log(line);
    std::string why;
    const bool usable = found && timingUsable(timing_, why);
    if (!found)
      why = lines.empty() ? "No usable MR sequence was found." : lines.back();
    if (!usable) {
      run.message(frame::formatText("%s<br>The MR sequence was looked for in channel #%d.", why.c_str(),
                                    run.channel));
      return false;
    }
    writeTriggers(run);
    if (!askWindow(run))
      return false;
    detected_ = true;
    return true;
  }

  void writeTriggers(ArtifactContext& run) {
    run.log("Writing MR gradient triggers");
    TriggerProtocol& protocol = *run.artifactProtocol;
    const int64_t room = int64_t{timing_.volumeCount} * timing_.slicesPerVolume;
    protocol.addCondition("MRGradientTriggers", static_cast<int>(std::min<int64_t>(room, 1 << 30)), 64, 64,
                          255);
    for (const double t : gradientTriggerTimes(timing_)) {
      const double at = std::floor(t * run.secondsToProtocolUnit + 0.5);
      if (!protocol.addInterval(at, at)) {
        run.log("Not every MR gradient trigger fits the protocol");
        return;
      }
    }
  }

  // Preset 0 aborts, a positive preset is taken, none asks; whole seconds of at least 1. One
  // volume has no TR, so its slices per second come from the slice duration.
  bool askWindow(ArtifactContext& run) {
    const double rate = timing_.volumeDuration > 0.0 ? timing_.slicesPerVolume / timing_.volumeDuration
                                                     : 1.0 / timing_.sliceDuration;
    int slices = run.presetInteger(0);
    if (slices < 0)
      slices = run.askInteger(frame::formatText("Window half-length in slices (%.2f slices/s):", rate), 150,
                              1, 1000);
    if (slices < 1) {
      run.aborted();
      return false;
    }
    windowHalfLength_ = static_cast<int>(std::min(kLongestWindow, std::max(1.0, std::ceil(slices / rate))));
    return true;
  }

  SequenceTiming timing_;
  bool detected_ = false;
  int windowHalfLength_ = 0;
};

} // namespace

std::unique_ptr<ArtifactSteps> makeArtifactSteps() {
  return std::make_unique<ArtifactStepsOfRun>();
}

} // namespace gradscrub
