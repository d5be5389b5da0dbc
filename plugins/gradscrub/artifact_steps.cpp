// The library's artifact steps: the MR sequence found once per run on the first channel that
// shows it, its triggers in the run's artifact protocol, the template window asked of the user and
// the gradient templates subtracted from every channel; the heart pulses found once over the
// pulse-rate copies of all channels, their triggers in the artifact protocol, and each channel's
// heart-pulse estimate from the model of its cycles.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frame/text.h"
#include "plugins/gradscrub/gradient.h"
#include "plugins/gradscrub/heartpulse.h"
#include "plugins/gradscrub/pipeline.h"
#include "plugins/gradscrub/protocols.h"
#include "plugins/gradscrub/timing.h"

namespace gradscrub {

namespace {

// Seconds; far beyond any recording, so it only keeps a huge preset from overflowing.
constexpr double kLongestWindow = 1e6;

// The message of a run asked to remove heart pulses that removes none, before the reason.
constexpr const char* kNothingRemoved = "No heart pulses were removed from this recording.";

// Messages that end a run in the gradient step: templates that cannot be built, and a recording
// none of whose channels shows gradient activity.
constexpr const char* kNoTemplates = "The MR gradient templates could not be built for this recording.";
constexpr const char* kNoActivity = "No channel of this recording shows MR gradient activity.";

// A step's lines for the run's log, from the first one on.
void logLines(ArtifactContext& run, const std::vector<std::string>& lines, std::size_t first = 0) {
  for (std::size_t k = first; k < lines.size(); ++k)
    run.listener->log(lines[k]);
}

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
    firstReason_.clear();
  }

  bool removeGradientArtifact(ArtifactContext& run, double* x) override {
    const int64_t length = run.rangeLength;
    const bool flat = !detected_ && showsNothing(run, x);
    if (!flat)
      fitUniformSpline(x, run.splineB->data(), run.splineC->data(), run.splineD->data(), length);
    const UniformSpline spline{x, run.splineB->data(), run.splineC->data(), run.splineD->data(), length};
    if (!detected_) {
      if (!flat && findSequence(run, spline)) {
        writeTriggers(run);
        if (!askWindow(run))
          return false;
        detected_ = true;
      } else {
        return passOn(run, flat);
      }
    }
    const GradientInput in{x, length, spline, run.samplingRate, windowHalfLength_, run.volumeWise};
    if (subtractGradientTemplates(in, timing_, *run.estimate))
      return true;
    run.listener->messageBox(kNoTemplates);
    return false;
  }

  // Never fails: without beats every channel's estimate is zero, and the log and a message box say why.
  bool detectHeartPulses(ArtifactContext& run) override {
    std::vector<std::string> lines;
    beats_ = HeartBeats{};
    detectHeartBeats({run.pulseCopies, run.pulseLength, run.pulseRate}, beats_, lines);
    logLines(run, lines);
    TriggerProtocol& protocol = *run.artifactProtocol;
    protocol.addCondition("HeartPulseTriggers", static_cast<int>(beats_.positions.size()), 255, 64, 64);
    for (const double at : heartPulseTriggerTimes(beats_, run.pulseRate)) {
      if (!protocol.addInterval(at, at)) {
        run.listener->log("Not every heart pulse trigger fits the protocol");
        break;
      }
    }
    model_ = HeartPulseModel{};
    removedAny_ = false;
    if (!beats_.positions.empty()) {
      lines.clear();
      model_.prepare(beats_.positions, beats_.period, run.pulseLength, lines);
      logLines(run, lines);
    }
    // The run goes on to its outputs, which then hold no heart pulse removal: the user is told.
    if (!model_.ready())
      run.listener->messageBox(std::string(kNothingRemoved) + "<br>" + (lines.empty() ? "" : lines.back()));
    return true;
  }

  void removeHeartPulses(ArtifactContext& run, int channel) override {
    std::vector<double>& pulse = (*run.pulseCopies)[static_cast<std::size_t>(channel)];
    std::vector<std::string> lines;
    model_.estimate(pulse.data(), run.pulseLength, run.channel, lines);
    removedAny_ = removedAny_ || std::any_of(pulse.begin(), pulse.begin() + run.pulseLength,
                                             [](double v) { return v != 0.0; });
    // The model lives from the detection to the last channel's estimate.
    const auto channels = static_cast<int>(run.pulseCopies->size());
    const bool last = channel + 1 >= channels;
    const bool modelled = model_.ready();
    if (last) {
      for (const std::string& line : model_.summary(channels))
        lines.push_back(line);
      model_ = HeartPulseModel{};
    }
    logLines(run, lines);
    if (last && modelled && !removedAny_)
      run.listener->messageBox(std::string(kNothingRemoved) +
                               "<br>The heart pulse model of no channel settled (see the log).");
  }

private:
  // The sequence in this channel; a timing that fails the gate is never used. The first channel's
  // reason for failing is kept for the message that ends a run without a sequence.
  bool findSequence(ArtifactContext& run, const UniformSpline& spline) {
    // The title goes out as the detection starts, the rest once it has ended.
    run.listener->log(kTimingDetectionTitle);
    std::vector<std::string> lines;
    const TimingInput in{spline.y, run.rangeLength, spline, run.samplingRate, run.fftExponent};
    const bool found = detectSequenceTiming(in, timing_, lines);
    logLines(run, lines, !lines.empty() && lines.front() == kTimingDetectionTitle ? 1 : 0);
    std::string why;
    if (found && timingUsable(timing_, why))
      return true;
    if (found)
      run.listener->log(why);
    else
      why = lines.empty() ? "No usable MR sequence was found." : lines.back();
    if (firstReason_.empty()) {
      firstReason_ = why;
      firstChannel_ = run.channel;
    }
    return false;
  }

  // A channel without the sequence before it is found: a flat one is passed on as it is, any other
  // is processed again after the others; with none left to search, the run ends.
  bool passOn(ArtifactContext& run, bool flat) {
    if (!run.lastChannel) {
      run.listener->log(
          frame::formatText(flat ? "Channel #%d is flat: the MR sequence is looked for in the next channel"
                                 : "Channel #%d shows no usable MR sequence: it is processed again "
                                   "once the sequence is found",
                            run.channel));
      run.deferred = !flat;
      return true;
    }
    if (firstReason_.empty())
      run.listener->messageBox(kNoActivity);
    else
      run.listener->messageBox(
          frame::formatText("No channel of this recording shows a usable MR sequence.<br>Channel #%d: %s",
                            firstChannel_, firstReason_.c_str()));
    return false;
  }

  void writeTriggers(ArtifactContext& run) {
    run.listener->log("Writing MR gradient triggers");
    TriggerProtocol& protocol = *run.artifactProtocol;
    const int64_t room = int64_t{timing_.volumeCount} * timing_.slicesPerVolume;
    protocol.addCondition("MRGradientTriggers", static_cast<int>(std::min<int64_t>(room, 1 << 30)), 64, 64,
                          255);
    for (const double t : gradientTriggerTimes(timing_)) {
      const double at = std::floor(t * run.secondsToProtocolUnit + 0.5);
      if (!protocol.addInterval(at, at)) {
        run.listener->log("Not every MR gradient trigger fits the protocol");
        return;
      }
    }
  }

  // Preset 0 aborts, a positive preset is taken, none asks; whole seconds of at least 1. One
  // volume has no TR, so its slices per second come from the slice duration.
  bool askWindow(ArtifactContext& run) {
    const double rate = timing_.volumeDuration > 0.0 ? timing_.slicesPerVolume / timing_.volumeDuration
                                                     : 1.0 / timing_.sliceDuration;
    int slices = run.listener->presetInteger(0);
    if (slices < 0)
      slices = run.listener->askInteger(
          frame::formatText("Window half-length in slices (%.2f slices/s):", rate), 150, 1, 1000);
    if (slices < 1) {
      run.listener->aborted();
      return false;
    }
    windowHalfLength_ = static_cast<int>(std::min(kLongestWindow, std::max(1.0, std::ceil(slices / rate))));
    return true;
  }

  SequenceTiming timing_;
  HeartBeats beats_;
  HeartPulseModel model_;
  bool removedAny_ = false; // some channel's heart-pulse estimate is not all zero
  bool detected_ = false;
  int windowHalfLength_ = 0;
  std::string firstReason_;
  int firstChannel_ = 0;
};

} // namespace

std::unique_ptr<ArtifactSteps> makeArtifactSteps() {
  return std::make_unique<ArtifactStepsOfRun>();
}

} // namespace gradscrub
