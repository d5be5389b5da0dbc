// processArtifacts: every exported channel out of the chunk files, its drift split off, the
// artifact steps, the drift added back, and the channel back into the chunk files.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "frame/host_api.h"
#include "frame/text.h"
#include "plugins/gradscrub/buffers.h"
#include "plugins/gradscrub/converter.h"
#include "plugins/gradscrub/filters.h"
#include "plugins/gradscrub/spline.h"

namespace gradscrub {

void NoArtifactSteps::removeHeartPulses(ArtifactContext& run, int channel) {
  std::vector<double>& pulse = (*run.pulseCopies)[static_cast<std::size_t>(channel)];
  std::fill(pulse.begin(), pulse.end(), 0.0);
}

namespace {

// One stage's gain for the whole-channel transforms of the run.
bool stageGain(FilterKind kind, double hz, double samplingRate, int fftExponent, std::vector<float>& gain) {
  clearFilterStages();
  addFilterStage(kind, hz * 2.0 / samplingRate, 3.0);
  return buildFilterGain(fftExponent, gain);
}

// Adds sign times the spline through series (knots one step apart) at full rate onto x.
void addAtFullRate(std::vector<double>& series, ArtifactContext& run, int step, double sign, double* x,
                   int64_t count) {
  const auto n = static_cast<int64_t>(series.size());
  fitUniformSpline(series.data(), run.splineB->data(), run.splineC->data(), run.splineD->data(), n);
  const UniformSpline spline{series.data(), run.splineB->data(), run.splineC->data(), run.splineD->data(), n};
  addSplineAtFullRate(spline, step, sign, x, count);
}

// The steps' reports and questions through the host, their log lines under the run's prefix.
class HostStepListener : public StepListener {
public:
  explicit HostStepListener(const std::string& logPrefix) : logPrefix_(logPrefix) {}
  void log(const std::string& line) override { frame::log(logPrefix_ + line); }
  void messageBox(const std::string& text) override { frame::hostApi.zlMessageBox(text.c_str()); }
  int presetInteger(int index) override { return frame::hostApi.zlGetDlgIntegerParameter(index); }
  int askInteger(const std::string& text, int initial, int lowest, int highest) override {
    return frame::hostApi.zlGetIntegerInput(text.c_str(), initial, lowest, highest);
  }
  void aborted() override {
    frame::log("");
    frame::leave(kAborted);
  }

private:
  std::string logPrefix_;
};

} // namespace

// What processArtifacts works with from its first channel to its last. The context points into
// it, so it stays where it is made.
struct ArtifactRun {
  explicit ArtifactRun(const std::string& logPrefix) : listener(logPrefix) {}
  ArtifactRun(const ArtifactRun&) = delete;
  ArtifactRun& operator=(const ArtifactRun&) = delete;

  int channels = 0;
  int64_t workLength = 0;
  // The heart-pulse pipeline keeps each channel's drift below 1 Hz as a value every driftStep
  // samples (10 a second), driftLength of them, until the channel is written for the last time.
  int driftStep = 1;
  int64_t driftLength = 0;
  std::vector<std::vector<double>> drift;
  // The heart-pulse pipeline's pulse-rate copies; each is made when its channel is filtered, so
  // none is held while the MR sequence is searched.
  std::vector<std::vector<double>> pulse;
  std::vector<float> driftGain, pulseGain;
  std::vector<double> estimate, b, c, d;
  HostStepListener listener;
  ArtifactContext context;
  // Channels in the order they are processed: a channel the gradient step defers (no MR sequence
  // found yet) is processed again after the others, its chunk rows untouched meanwhile.
  std::vector<int> order;
};

bool SYZLPluginEMEGFileConverter::processArtifacts() {
  ArtifactRun run(logPrefix_);
  return prepareFilters(run) && prepareSteps(run) && gradientPass(run) &&
         (!heartPulseOn_ || heartPulsePass(run));
}

// The filter gains, and with heart pulses the pulse rate and the room for drifts and copies.
bool SYZLPluginEMEGFileConverter::prepareFilters(ArtifactRun& run) {
  run.channels = static_cast<int>(exportedChannels_.size());
  run.workLength = workLast_ - workFirst_ + 1;
  run.driftStep = static_cast<int>(std::floor(samplingRate_ * 0.1));
  run.driftLength = (rangeLength_ - 1) / run.driftStep + 1;
  if (!stageGain(FilterKind::HighPass, 1.0, samplingRate_, fftExponent_, run.driftGain))
    return frame::leave(kTooLongToFilter);
  if (!heartPulseOn_)
    return true;
  if (!stageGain(FilterKind::LowPass, 35.0, samplingRate_, fftExponent_, run.pulseGain))
    return frame::leave(kTooLongToFilter);
  ArtifactContext& context = run.context;
  context.pulseDecimation = std::max(1, static_cast<int>(std::floor(samplingRate_ / 250.0)));
  context.pulseRate = static_cast<float>(samplingRate_ / context.pulseDecimation);
  context.pulseLength = (rangeLength_ - 1) / context.pulseDecimation + 1;
  run.drift.assign(static_cast<std::size_t>(run.channels),
                   std::vector<double>(static_cast<std::size_t>(run.driftLength)));
  run.pulse.resize(static_cast<std::size_t>(run.channels));
  return true;
}

// The steps' buffers, the run's artifact protocol and what the steps see of the run.
bool SYZLPluginEMEGFileConverter::prepareSteps(ArtifactRun& run) {
  for (std::vector<double>* v : {&run.estimate, &run.b, &run.c, &run.d})
    sizeBuffer(*v, static_cast<std::size_t>(rangeLength_ + 1));
  if (static_cast<int>(protocols_.size()) >= kMaxProtocols)
    return frame::leave(kTooManyProtocols);
  protocols_.push_back(std::make_unique<TriggerProtocol>("_ArtifactsTriggers", kMicroseconds));
  protocols_.back()->resetConditions();

  ArtifactContext& context = run.context;
  context.samplingRate = samplingRate_;
  context.samplingPeriod = samplingPeriod_;
  context.rangeLength = rangeLength_;
  context.fftExponent = fftExponent_;
  context.volumeWise = volumeWise_ != 0;
  context.artifactProtocol = protocols_.back().get();
  context.secondsToProtocolUnit = 1e6;
  context.estimate = &run.estimate;
  context.splineB = &run.b;
  context.splineC = &run.c;
  context.splineD = &run.d;
  context.pulseCopies = &run.pulse;
  context.listener = &run.listener;
  steps_->beginRun(context);
  run.order.resize(static_cast<std::size_t>(run.channels));
  std::iota(run.order.begin(), run.order.end(), 0);
  return true;
}

// Every channel without its gradient artifact: written out at once, or (heart pulses) kept in
// the chunk files at full length with its pulse-rate copy made.
bool SYZLPluginEMEGFileConverter::gradientPass(ArtifactRun& run) {
  for (std::size_t q = 0; q < run.order.size(); ++q) {
    const int i = run.order[q];
    if (!removeGradient(run, q))
      return false;
    if (deferred(run, q))
      continue;
    if (!(heartPulseOn_ ? keepForHeartPulses(run, i) : writeWithDrift(i)))
      return false;
  }
  return true;
}

// Whether the step deferred the channel at q, which then goes to the end of the order (once).
bool SYZLPluginEMEGFileConverter::deferred(ArtifactRun& run, std::size_t q) {
  if (!run.context.deferred || q >= static_cast<std::size_t>(run.channels))
    return false;
  const int again = run.order[q];
  run.order.push_back(again);
  return true;
}

// The channel at q of the order read, its drift below 1 Hz split off and kept, and the gradient
// step run on the rest (in the channel buffer). A deferred channel's second visit goes on under
// the lines of the channels after it: each channel is announced once, in source order.
bool SYZLPluginEMEGFileConverter::removeGradient(ArtifactRun& run, std::size_t q) {
  const int i = run.order[q];
  if (q < static_cast<std::size_t>(run.channels))
    logLine(frame::formatText(heartPulseOn_ ? "Pre-processing channel #%d" : "Processing channel #%d",
                              exportedChannels_[static_cast<std::size_t>(i)]));
  if (!readChannel(run, q))
    return false;
  double* x = channel_.data();
  if (!applyFftFilter(x, fftExponent_, rangeLength_, run.driftGain))
    return frame::leave(kTooLongToFilter);
  keepDrift(run, i);
  return steps_->removeGradientArtifact(run.context, x);
}

// Channel order[q] from the chunk files into the transfer and channel buffers, and the steps
// told which channel they get; a channel of equal samples is found at its second sample in every
// other case.
bool SYZLPluginEMEGFileConverter::readChannel(ArtifactRun& run, std::size_t q) {
  if (!readChunkChannel(run.order[q], run.workLength))
    return false;
  const float* transfer = transfer_.data();
  ArtifactContext& context = run.context;
  context.channel = exportedChannels_[static_cast<std::size_t>(run.order[q])];
  context.lastChannel = q + 1 >= static_cast<std::size_t>(run.channels);
  context.channelFlat =
      std::all_of(transfer, transfer + rangeLength_, [first = transfer[0]](float v) { return v == first; });
  context.deferred = false;
  double* x = channel_.data();
  for (int64_t k = 0; k < rangeLength_; ++k)
    x[k] = transfer[k];
  return true;
}

// The drift is the channel less what lies above 1 Hz: at full rate in the transfer buffer for the
// gradient alone, every driftStep samples in channel i's drift with heart pulses.
void SYZLPluginEMEGFileConverter::keepDrift(ArtifactRun& run, int i) {
  const double* x = channel_.data();
  float* transfer = transfer_.data();
  if (!heartPulseOn_) {
    for (int64_t k = 0; k < rangeLength_; ++k)
      transfer[k] = static_cast<float>(static_cast<double>(transfer[k]) - x[k]);
    return;
  }
  std::vector<double>& channelDrift = run.drift[static_cast<std::size_t>(i)];
  for (int64_t m = 0; m < run.driftLength; ++m)
    channelDrift[static_cast<std::size_t>(m)] =
        static_cast<double>(transfer[m * run.driftStep]) - x[m * run.driftStep];
}

// The gradient alone: the drift added back and channel i written out.
bool SYZLPluginEMEGFileConverter::writeWithDrift(int i) {
  double* x = channel_.data();
  const float* transfer = transfer_.data();
  for (int64_t k = 0; k < rangeLength_; ++k)
    x[k] = static_cast<double>(transfer[k]) + x[k];
  return writeOutputChannel(i);
}

// With heart pulses: channel i back into the chunk files without its gradient artifact, and its
// pulse-rate copy made from it low-passed.
bool SYZLPluginEMEGFileConverter::keepForHeartPulses(ArtifactRun& run, int i) {
  double* x = channel_.data();
  float* transfer = transfer_.data();
  for (int64_t k = 0; k < rangeLength_; ++k)
    transfer[k] = static_cast<float>(x[k]);
  if (!writeChunkChannel(i, run.workLength))
    return false;
  if (!applyFftFilter(x, fftExponent_, rangeLength_, run.pulseGain))
    return frame::leave(kTooLongToFilter);
  std::vector<double>& copy = run.pulse[static_cast<std::size_t>(i)];
  const ArtifactContext& context = run.context;
  sizeBuffer(copy, static_cast<std::size_t>(context.pulseLength + 1));
  for (int64_t m = 0; m < context.pulseLength; ++m)
    copy[static_cast<std::size_t>(m)] = static_cast<float>(x[m * context.pulseDecimation]);
  return true;
}

// The heart pulses found over every channel's copy, then each channel read again, its heart-pulse
// artifact taken off, its drift added back and written out.
bool SYZLPluginEMEGFileConverter::heartPulsePass(ArtifactRun& run) {
  // The full-rate filters are done with.
  std::vector<float>().swap(run.driftGain);
  std::vector<float>().swap(run.pulseGain);
  logLine("Automatic detection of heart pulses");
  ArtifactContext& context = run.context;
  if (!steps_->detectHeartPulses(context))
    return false;
  double* x = channel_.data();
  for (int i = 0; i < run.channels; ++i) {
    logLine(frame::formatText("Removing heart pulse artifacts from channel #%d",
                              exportedChannels_[static_cast<std::size_t>(i)]));
    if (!readChannel(run, static_cast<std::size_t>(i)))
      return false;
    steps_->removeHeartPulses(context, i);
    std::vector<double>& copy = run.pulse[static_cast<std::size_t>(i)];
    copy[static_cast<std::size_t>(context.pulseLength)] = 0.0;
    addAtFullRate(copy, context, context.pulseDecimation, -1.0, x, rangeLength_);
    addAtFullRate(run.drift[static_cast<std::size_t>(i)], context, run.driftStep, 1.0, x, rangeLength_);
    if (!writeOutputChannel(i))
      return false;
  }
  return true;
}

// Channel i's range, at the output's decimation, into its chunk rows.
bool SYZLPluginEMEGFileConverter::writeOutputChannel(int i) {
  const double* x = channel_.data();
  float* transfer = transfer_.data();
  for (int64_t m = 0; m * decimation_ < rangeLength_; ++m)
    transfer[m] = static_cast<float>(x[m * decimation_]);
  return writeChunkChannel(i, outputLength_);
}

} // namespace gradscrub
