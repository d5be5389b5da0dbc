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

} // namespace

bool SYZLPluginEMEGFileConverter::processArtifacts() {
  const auto channels = static_cast<int>(exportedChannels_.size());
  const int64_t workLength = workLast_ - workFirst_ + 1;
  const auto driftStep = static_cast<int>(std::floor(samplingRate_ * 0.1));
  const int64_t driftLength = (rangeLength_ - 1) / driftStep + 1;

  std::vector<float> driftGain, pulseGain;
  if (!stageGain(FilterKind::HighPass, 1.0, samplingRate_, fftExponent_, driftGain))
    return failWithMessage("The recording is too long to be filtered at once.");
  std::vector<std::vector<double>> drift;
  std::vector<std::vector<double>> pulse;
  ArtifactContext context;
  if (heartPulseOn_) {
    if (!stageGain(FilterKind::LowPass, 35.0, samplingRate_, fftExponent_, pulseGain))
      return failWithMessage("The recording is too long to be filtered at once.");
    context.pulseDecimation = std::max(1, static_cast<int>(std::floor(samplingRate_ / 250.0)));
    context.pulseRate = static_cast<float>(samplingRate_ / context.pulseDecimation);
    context.pulseLength = (rangeLength_ - 1) / context.pulseDecimation + 1;
    drift.assign(static_cast<std::size_t>(channels),
                 std::vector<double>(static_cast<std::size_t>(driftLength)));
    // Each copy is made when its channel is filtered, so none is held while the MR sequence is searched.
    pulse.resize(static_cast<std::size_t>(channels));
  }
  std::vector<double> estimate, b, c, d;
  for (std::vector<double>* v : {&estimate, &b, &c, &d})
    sizeBuffer(*v, static_cast<std::size_t>(rangeLength_ + 1));

  if (static_cast<int>(protocols_.size()) >= kMaxProtocols)
    return failWithMessage("Too many protocols.");
  protocols_.push_back(std::make_unique<TriggerProtocol>("_ArtifactsTriggers", kMicroseconds));
  protocols_.back()->resetConditions();

  context.samplingRate = samplingRate_;
  context.samplingPeriod = samplingPeriod_;
  context.rangeLength = rangeLength_;
  context.fftExponent = fftExponent_;
  context.volumeWise = volumeWise_ != 0;
  context.artifactProtocol = protocols_.back().get();
  context.secondsToProtocolUnit = 1e6;
  context.estimate = &estimate;
  context.splineB = &b;
  context.splineC = &c;
  context.splineD = &d;
  context.pulseCopies = &pulse;
  context.log = [this](const std::string& line) { logLine(line); };
  context.message = [this](const std::string& text) { failWithMessage(text); };
  context.aborted = [this] { reportAborted(); };
  context.presetInteger = [](int index) { return frame::hostApi.zlGetDlgIntegerParameter(index); };
  context.askInteger = [](const std::string& text, int initial, int lowest, int highest) {
    return frame::hostApi.zlGetIntegerInput(text.c_str(), initial, lowest, highest);
  };
  steps_->beginRun(context);

  double* x = channel_.data();
  float* transfer = transfer_.data();
  // Channels in the order they are processed: a channel the gradient step defers (no MR sequence
  // found yet) is processed again after the others, its chunk rows untouched meanwhile.
  std::vector<int> order(static_cast<std::size_t>(channels));
  std::iota(order.begin(), order.end(), 0);
  // Tells the steps which channel they get; a channel of equal samples is found at its second
  // sample in every other case.
  const auto describeChannel = [&](std::size_t q) {
    context.channel = exportedChannels_[static_cast<std::size_t>(order[q])];
    context.lastChannel = q + 1 >= static_cast<std::size_t>(channels);
    context.channelFlat =
        std::all_of(transfer, transfer + rangeLength_, [first = transfer[0]](float v) { return v == first; });
    context.deferred = false;
  };
  // Whether the step deferred the channel, which then goes to the end of the order (once).
  const auto deferred = [&](std::size_t q) {
    if (!context.deferred || q >= static_cast<std::size_t>(channels))
      return false;
    const int again = order[q];
    order.push_back(again);
    return true;
  };
  // A deferred channel's second visit goes on under the lines of the channels after it: each
  // channel is announced once, in source order.
  const auto firstVisit = [&](std::size_t q) { return q < static_cast<std::size_t>(channels); };
  const auto reduceInto = [&] {
    for (int64_t m = 0; m * decimation_ < rangeLength_; ++m)
      transfer[m] = static_cast<float>(x[m * decimation_]);
  };

  if (!heartPulseOn_) {
    for (std::size_t q = 0; q < order.size(); ++q) {
      const int i = order[q];
      if (firstVisit(q))
        logLine(frame::formatText("Processing channel #%d", exportedChannels_[static_cast<std::size_t>(i)]));
      if (!readChunkChannel(i, workLength))
        return false;
      describeChannel(q);
      for (int64_t k = 0; k < rangeLength_; ++k)
        x[k] = transfer[k];
      if (!applyFftFilter(x, fftExponent_, rangeLength_, driftGain))
        return failWithMessage("The recording is too long to be filtered at once.");
      for (int64_t k = 0; k < rangeLength_; ++k)
        transfer[k] = static_cast<float>(static_cast<double>(transfer[k]) - x[k]);
      if (!steps_->removeGradientArtifact(context, x))
        return false;
      if (deferred(q))
        continue;
      for (int64_t k = 0; k < rangeLength_; ++k)
        x[k] = static_cast<double>(transfer[k]) + x[k];
      reduceInto();
      if (!writeChunkChannel(i, outputLength_))
        return false;
    }
    return true;
  }

  for (std::size_t q = 0; q < order.size(); ++q) {
    const int i = order[q];
    if (firstVisit(q))
      logLine(
          frame::formatText("Pre-processing channel #%d", exportedChannels_[static_cast<std::size_t>(i)]));
    if (!readChunkChannel(i, workLength))
      return false;
    describeChannel(q);
    for (int64_t k = 0; k < rangeLength_; ++k)
      x[k] = transfer[k];
    if (!applyFftFilter(x, fftExponent_, rangeLength_, driftGain))
      return failWithMessage("The recording is too long to be filtered at once.");
    std::vector<double>& channelDrift = drift[static_cast<std::size_t>(i)];
    for (int64_t m = 0; m < driftLength; ++m)
      channelDrift[static_cast<std::size_t>(m)] =
          static_cast<double>(transfer[m * driftStep]) - x[m * driftStep];
    if (!steps_->removeGradientArtifact(context, x))
      return false;
    if (deferred(q))
      continue;
    for (int64_t k = 0; k < rangeLength_; ++k)
      transfer[k] = static_cast<float>(x[k]);
    if (!writeChunkChannel(i, workLength))
      return false;
    if (!applyFftFilter(x, fftExponent_, rangeLength_, pulseGain))
      return failWithMessage("The recording is too long to be filtered at once.");
    std::vector<double>& copy = pulse[static_cast<std::size_t>(i)];
    sizeBuffer(copy, static_cast<std::size_t>(context.pulseLength + 1));
    for (int64_t m = 0; m < context.pulseLength; ++m)
      copy[static_cast<std::size_t>(m)] = static_cast<float>(x[m * context.pulseDecimation]);
  }
  // The full-rate filters are done with.
  std::vector<float>().swap(driftGain);
  std::vector<float>().swap(pulseGain);
  logLine("Automatic detection of heart pulses");
  if (!steps_->detectHeartPulses(context))
    return false;
  for (int i = 0; i < channels; ++i) {
    logLine(frame::formatText("Removing heart pulse artifacts from channel #%d",
                              exportedChannels_[static_cast<std::size_t>(i)]));
    if (!readChunkChannel(i, workLength))
      return false;
    describeChannel(i);
    for (int64_t k = 0; k < rangeLength_; ++k)
      x[k] = transfer[k];
    steps_->removeHeartPulses(context, i);
    std::vector<double>& copy = pulse[static_cast<std::size_t>(i)];
    copy[static_cast<std::size_t>(context.pulseLength)] = 0.0;
    addAtFullRate(copy, context, context.pulseDecimation, -1.0, x, rangeLength_);
    addAtFullRate(drift[static_cast<std::size_t>(i)], context, driftStep, 1.0, x, rangeLength_);
    reduceInto();
    if (!writeChunkChannel(i, outputLength_))
      return false;
  }
  return true;
}

} // namespace gradscrub
