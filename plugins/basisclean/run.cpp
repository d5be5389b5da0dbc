// One Basisclean run through the host, step by step, with its table of exits.
#include "plugins/basisclean/run.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "formats/ctc/ctcfile.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/report.h"
#include "frame/text.h"
#include "plugins/basisclean/removal.h"
#include "plugins/basisclean/trials.h"
#include "safefile/names.h"
#include "safefile/outputset.h"
#include "safefile/safefile.h"

namespace basisclean {

namespace {

using frame::Exit;
using frame::formatText;
using frame::hostApi;
using frame::log;

constexpr const char* kLogPrefix = "// Tracelane> ";
constexpr frame::HostVersion kMinimumHost{1, 8, 3};
constexpr const char* kTooOld = "Can not execute this plugin - SylvaneZL version 1.8.3 or higher required.";

// Every host function the run calls; a host lacking one is refused before the first call.
constexpr const char* kUsedFunctions[] = {
    "zlGetVersionOfSylvaneZL", "zlMessageBox",      "zlShowLogTab",     "zlLogText",
    "zlGetCurrentVMR",         "zlGetOpenFileName", "zlShowBusyCursor", "zlStopBusyCursor",
    "zlUpdateActiveWindow",    "zlClearProtocol",   "zlLoadProtocol",   "zlGetProtocol",
    "zlGetProtocolCondition",  "zlGetIntegerInput"};

// The exits of the run ('b' busy cursor stopped, 'm' message box, 'l' log line).
constexpr Exit kNoProducts{"m", "Did not get access to MKL CBLAS functions!", nullptr, false};
constexpr Exit kNoVmr{"l", nullptr, "// Tracelane>  Could not get VMR!", false};
constexpr Exit kNoInput{"l", nullptr, "// Tracelane> Data file not selected correctly. Exiting plugin.",
                        false};
constexpr Exit kUnusablePath{"l", nullptr,
                             "// Tracelane> The input file name is too short, or the output file name too "
                             "long. Exiting plugin.",
                             false};
constexpr Exit kOpenFailed{"bl", nullptr, "// Tracelane> Error reading CTC file. Exiting plugin.", true};
constexpr Exit kBlockOrdering{"bl", nullptr,
                              "// Tracelane> The sample ordering of this file (epochs in blocks) is not "
                              "supported. Exiting plugin.",
                              false};
constexpr Exit kNoProtocolFile{"l", nullptr,
                               "// Tracelane> Protocol file not specified correctly. Exiting plugin.", false};
constexpr Exit kNoProtocol{
    "bl", nullptr, "// Tracelane> Protocol not applied to the current VMR/SRF. Exiting plugin.", true};
constexpr Exit kNoCondition{"l", nullptr, "// Tracelane> Protocol condition not selected. Exiting plugin.",
                            true};
constexpr Exit kNoSuchCondition{"l", nullptr,
                                "// Tracelane> Protocol condition not available. Exiting plugin.", false};
constexpr Exit kNoWindow{"l", nullptr, "// Tracelane> Temporal window not defined. Exiting plugin.", false};
// The window prompts' maximum, which the host may not enforce.
constexpr int kMaxWindowMs = 5000;
constexpr Exit kWindowBeyondLimit{
    "l", nullptr, "// Tracelane> Temporal window longer than 5000 ms. Exiting plugin.", false};
constexpr Exit kBadSegment{"l", nullptr,
                           "// Tracelane> Number of artifacts per segment not valid. Exiting plugin.", false};
// Below the K prompt's minimum: what the host answers on cancel.
constexpr int kMinimumK = 10;
constexpr Exit kTooFewTrials{
    "m",
    "Too few artifact examples to cover the OBS segment!\nYou may try with a smaller OBS "
    "segment. Exiting plugin.",
    nullptr, true};
constexpr Exit kBadComponents{"l", nullptr,
                              "// Tracelane> Number of PCs to keep in OBS not valid. Exiting plugin.", false};
constexpr Exit kRemovalStopped{"b", nullptr, nullptr, false};
constexpr const char* kCloseFailed = "Could not write the cleaned samples to the output file.";

// Forwards the removal's reports to the host; the busy cursor goes through the run's guard.
class HostRemovalListener : public frame::HostListener<RemovalListener> {
public:
  using HostListener::HostListener;
  void updateActiveWindow() override { hostApi.zlUpdateActiveWindow(); }
};

// Durations and counts the header lines print; values beyond int print as its limits.
int truncatedInt(double value) {
  if (!(value > -2147483648.0))
    return value != value ? 0 : -2147483647 - 1;
  if (!(value < 2147483647.0))
    return 2147483647;
  return static_cast<int>(value);
}

void logHeader(const ctc::CtcFile& f) {
  log("// Tracelane> Reading OK.");
  log(formatText("// Tracelane> FileVersion: %i", static_cast<int>(f.FileVersion)));
  log(formatText("// Tracelane> CompressionType: %i", static_cast<int>(f.CompressionType)));
  log(formatText("// Tracelane> NrOfCompressionParams: %i", static_cast<int>(f.NrOfCompressionParams)));
  log(formatText("// Tracelane> DataType: %i", static_cast<int>(f.DataType)));
  log(formatText("// Tracelane> Number of channels : %i", static_cast<int>(f.NrOfChannels)));
  log(formatText("// Tracelane> Sampling frequency [Hz] : %f", static_cast<double>(f.SamplingFrequency)));
  log(formatText("// Tracelane> Number of samples : %i", static_cast<int>(f.NrOfSamples)));
  const float perMinute = f.SamplingFrequency * 60.0f;
  const float minutes = static_cast<float>(static_cast<double>(f.NrOfSamples) / perMinute);
  log(formatText("// Tracelane> Total data segment duration [min] : %f", static_cast<double>(minutes)));
  const double msec = static_cast<double>(f.NrOfSamples) * 1000.0 / static_cast<double>(f.SamplingFrequency);
  log(formatText("// Tracelane> Total data segment duration [msec] : %i", truncatedInt(msec)));
}

class Run {
public:
  bool execute();

private:
  bool bindAndGate();
  bool chooseInput();
  bool makeCopy();
  bool openCopy();
  bool readProtocol();
  bool chooseCondition();
  bool chooseWindow();
  bool prepareTrialList();
  bool chooseSettings();
  bool someEpochInside();
  bool removeAndClose();
  bool commit();
  bool outputsAreNotInputs();

  // Every exit after the copy was opened closes it first. Nothing is committed before the run
  // completes: the copy and the trial list stay pending (and are removed) on every other exit, so
  // an earlier run's output stays as it was.
  bool leave(const Exit& exit) {
    closeCopy();
    return frame::leave(exit, &busy_);
  }
  bool refuse(const std::string& why) {
    closeCopy();
    return frame::refuse(why, kLogPrefix, &busy_);
  }
  int closeCopy() {
    if (!open_)
      return 1;
    open_ = false;
    return runSeams().closeCopy(ctc_);
  }

  frame::BusyCursor busy_;
  frame::HostText inputPath_{};
  frame::HostText protocolPath_{};
  std::string outputPath_;
  std::string trialListPath_;
  safefile::PendingFile copy_;      // the copy being cleaned, renamed over outputPath_ at the end
  safefile::PendingFile trialList_; // likewise the trial list
  ctc::CtcFile ctc_;
  bool open_ = false;
  Protocol_Record protocol_{};
  int condition_ = 0;
  std::string conditionName_;
  int timeUnit_ = 0;
  std::vector<int> starts_;
  std::vector<int> triggers_;
  int preSamples_ = 0;
  int postSamples_ = 0;
  int k_ = 0;
  int p_ = 0;
  bool result_ = false;

public:
  // The copy is closed before its pending file goes.
  ~Run() { closeCopy(); }
};

bool Run::bindAndGate() {
  if (!frame::bindHostFunctions(frame::kModernBinding))
    return false;
  if (!frame::requireHostFunctions(kUsedFunctions, kLogPrefix))
    return false;
  // The products are looked up in the older host module only.
  if (!frame::bindMatrixFunctions(frame::kZlOnly))
    return frame::leave(kNoProducts);
  if (!frame::passesVersionGate(kMinimumHost, kTooOld))
    return false;
  frame::markHostReady();
  return true;
}

bool Run::chooseInput() {
  int dimX = 0;
  int dimY = 0;
  int dimZ = 0;
  if (hostApi.zlGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr)
    return frame::leave(kNoVmr);
  if (hostApi.zlGetOpenFileName("Please select the file with input data set:", "", "*.ctc", inputPath_) == 0)
    return frame::leave(kNoInput);
  outputPath_ = outputPathFor(frame::fieldText(inputPath_));
  if (outputPath_.empty())
    return frame::leave(kUnusablePath);
  return outputsAreNotInputs();
}

// An output that is one file with an input or with the other output, under another spelling or
// through a link, would replace it: refused before that output is written, naming both. Checked
// again as the protocol and the trial list's name become known.
bool Run::outputsAreNotInputs() {
  std::vector<safefile::NamedFile> outputs = {{outputPath_, "output file"}};
  if (!trialListPath_.empty())
    outputs.push_back({trialListPath_, "trial list"});
  std::vector<safefile::NamedFile> inputs = {{frame::fieldText(inputPath_), "recording"}};
  const std::string protocol = frame::fieldText(protocolPath_);
  if (!protocol.empty())
    inputs.push_back({protocol, "protocol"});
  const std::optional<safefile::Collision> same = safefile::findCollision(outputs, inputs);
  if (!same)
    return true;
  return refuse("The " + same->output.role + " '" + same->output.path + "' and the " + same->other.role +
                " '" + same->other.path + "' are one file.");
}

bool Run::makeCopy() {
  busy_.show();
  log("// Tracelane> Creating the output file ...");
  hostApi.zlUpdateActiveWindow();
  std::string error;
  if (!copyToPending(frame::fieldText(inputPath_), outputPath_, copy_, error))
    return refuse("Could not create the output file (" + error + ").");
  busy_.stop();
  return true;
}

bool Run::openCopy() {
  log("// Tracelane> Accessing data ...");
  busy_.show();
  if (ctc::openCtcFile(ctc_, copy_.temporaryPath(), static_cast<uint32_t>(ctc::CtcAccessMode::DiskBacked)) !=
      1)
    return result_ = leave(kOpenFailed), false;
  open_ = true;
  logHeader(ctc_);
  // Windows and trigger times are converted with the rate; without one no epoch can be placed.
  const float fs = ctc_.SamplingFrequency;
  if (!(fs > 0.0f) || !std::isfinite(fs)) {
    return result_ = refuse(formatText("The sampling frequency of the recording (%f Hz) is not a positive "
                                       "number, so no epoch can be placed.",
                                       static_cast<double>(fs))),
           false;
  }
  // Nor can one where no window the prompts allow holds a sample.
  int longest = 0;
  if (windowSamples(kMaxWindowMs, fs, longest) && longest == 0) {
    return result_ =
               refuse(formatText("The sampling frequency of the recording (%.9g Hz) is too low for even a "
                                 "window of %i ms to hold one sample, so no epoch can be placed.",
                                 static_cast<double>(fs), kMaxWindowMs)),
           false;
  }
  // Channel runs serve the continuous orderings only: refuse the others before any sample moves.
  if (ctc_.SampleOrdering != 1 && ctc_.SampleOrdering != 2)
    return result_ = leave(kBlockOrdering), false;
  busy_.stop();
  return true;
}

bool Run::readProtocol() {
  if (hostApi.zlGetOpenFileName("Please select the protocol file with artifact timing information:", "",
                                "*.prt", protocolPath_) == 0) {
    return result_ = leave(kNoProtocolFile), false;
  }
  if (!outputsAreNotInputs())
    return false;
  log("// Tracelane> Accessing protocol information ...");
  busy_.show();
  hostApi.zlClearProtocol();
  hostApi.zlLoadProtocol(protocolPath_);
  if (hostApi.zlGetProtocol(&protocol_) == 0)
    return result_ = leave(kNoProtocol), false;
  log(formatText("// Tracelane> Experiment Name : %s", frame::fieldText(protocol_.ExperimentName).c_str()));
  log(formatText("// Tracelane> Number of conditions : %i", protocol_.NrOfConditions));
  for (int c = 0; c < protocol_.NrOfConditions; ++c) {
    ProtocolCondition_Record condition{};
    hostApi.zlGetProtocolCondition(c, &condition);
    log(formatText("// Tracelane>>> Condition n.%i : %s", c + 1, frame::fieldText(condition.Name).c_str()));
    log(formatText("// Tracelane>>>>> Nr. of trials : %i", condition.NrOfIntervals));
  }
  busy_.stop();
  return true;
}

bool Run::chooseCondition() {
  const int count = protocol_.NrOfConditions;
  condition_ =
      hostApi.zlGetIntegerInput("Please select the condition with the artifact triggers:", count, 1, count);
  if (condition_ <= 0)
    return result_ = leave(kNoCondition), false;
  if (condition_ > count)
    return result_ = leave(kNoSuchCondition), false;
  return true;
}

bool Run::chooseWindow() {
  const int pre = hostApi.zlGetIntegerInput(
      "Temporal window definition:\nPlease enter pre-trigger time [ms]:", 500, 0, kMaxWindowMs);
  const int post = hostApi.zlGetIntegerInput(
      "Temporal window definition:\nPlease enter post-trigger time [ms]:", 1200, 0, kMaxWindowMs);
  if (pre < 0 || post < 0)
    return result_ = leave(kNoWindow), false;
  if (pre > kMaxWindowMs || post > kMaxWindowMs)
    return result_ = leave(kWindowBeyondLimit), false;
  const float fs = ctc_.SamplingFrequency;
  const auto rate = static_cast<double>(fs);
  // Within 5000 ms only a rate far beyond any recording's makes an epoch longer than a count.
  if (!windowSamples(pre, fs, preSamples_) || !windowSamples(post, fs, postSamples_) ||
      static_cast<long long>(preSamples_) + 1 + postSamples_ > 2147483647LL) {
    return result_ =
               refuse(formatText("The sampling frequency of the recording (%.9g Hz) is too high for the "
                                 "temporal window (%i ms before and %i ms after the trigger): its "
                                 "epochs would hold more than 2147483647 samples.",
                                 rate, pre, post)),
           false;
  }
  // An epoch of the trigger sample alone is its own mean: the removal would change nothing.
  if (preSamples_ == 0 && postSamples_ == 0 && (pre > 0 || post > 0)) {
    return result_ = refuse(formatText("The temporal window (%i ms before and %i ms after the trigger) holds "
                                       "no sample besides the trigger at the sampling frequency of the "
                                       "recording (%.9g Hz), so the removal would change nothing.",
                                       pre, post, rate)),
           false;
  }
  return true;
}

// The trial list is written now but committed only with the copy.
bool Run::prepareTrialList() {
  busy_.show();
  ProtocolCondition_Record condition{};
  hostApi.zlGetProtocolCondition(condition_ - 1, &condition);
  conditionName_ = frame::fieldText(condition.Name);
  timeUnit_ = protocol_.TimeUnit;
  const int count =
      condition.IntervalStarts != nullptr && condition.NrOfIntervals > 0 ? condition.NrOfIntervals : 0;
  starts_.assign(condition.IntervalStarts, condition.IntervalStarts + count);
  triggers_.resize(starts_.size());
  for (std::size_t i = 0; i < starts_.size(); ++i)
    triggers_[i] = triggerSample(starts_[i], timeUnit_, ctc_.SamplingFrequency);
  trialListPath_ = trialListPath(outputPath_, conditionName_, fileNameLimit(outputPath_));
  std::string error = "the output file's name leaves no room for it";
  if (trialListPath_.empty())
    return result_ = refuse("Could not write the trial list (" + error + ")."), false;
  if (!outputsAreNotInputs())
    return false;
  const std::string text =
      trialListText(starts_.data(), count, timeUnit_, ctc_.SamplingFrequency, conditionName_);
  if (!trialList_.createWith(trialListPath_, text.data(), text.size(), error)) {
    return result_ = refuse("Could not write the trial list (" + error + ")."), false;
  }
  busy_.stop();
  return true;
}

bool Run::chooseSettings() {
  const int trials = static_cast<int>(triggers_.size());
  k_ = hostApi.zlGetIntegerInput("OBS Settings (1).\nPlease enter number of artifacts per segment:", 100,
                                 kMinimumK, trials);
  // An answer below the prompt's minimum is a cancel.
  if (k_ < kMinimumK)
    return result_ = leave(kBadSegment), false;
  p_ = hostApi.zlGetIntegerInput("OBS Settings (2).\nPlease enter number of desired PCs to keep in OBS:", 3,
                                 1, k_);
  if (trials < k_)
    return result_ = leave(kTooFewTrials), false;
  if (p_ < 1 || p_ > k_)
    return result_ = leave(kBadComponents), false;
  return true;
}

// Epochs outside the recording are left as they are; a run in which every epoch is would change
// nothing (a protocol or a window that does not fit the recording).
bool Run::someEpochInside() {
  for (const int trigger : triggers_) {
    if (epochInside(trigger, preSamples_, postSamples_, ctc_.NrOfSamples))
      return true;
  }
  return result_ =
             refuse(formatText("No epoch of the %i trials lies inside the recording (%u samples at %f Hz, "
                               "epochs of %i samples before and %i after the trigger).",
                               static_cast<int>(triggers_.size()), ctc_.NrOfSamples,
                               static_cast<double>(ctc_.SamplingFrequency), preSamples_, postSamples_)),
         false;
}

bool Run::removeAndClose() {
  HostRemovalListener listener(busy_);
  RemovalSettings settings;
  settings.triggerSamples = triggers_.data();
  settings.trialCount = static_cast<int>(triggers_.size());
  settings.preSamples = preSamples_;
  settings.postSamples = postSamples_;
  settings.artifactsPerSegment = k_;
  settings.componentCount = p_;
  settings.readRun = runSeams().readRun;
  settings.writeRun = runSeams().writeRun;
  const RemovalOutcome outcome =
      removeArtifactTemplates(ctc_, settings, frame::hostMatrixApi.zl_intel_matrix_matrix_mult_d, listener);
  if (!outcome.completed)
    return leave(kRemovalStopped);
  log("");
  log("");
  log("// Tracelane> Closing the output file ...");
  hostApi.zlUpdateActiveWindow();
  if (closeCopy() != 1)
    return refuse(kCloseFailed);
  if (outcome.failedReads > 0 || outcome.failedWrites > 0) {
    return refuse(formatText("%li epoch reads and %li epoch writes failed; the output file was not written.",
                             outcome.failedReads, outcome.failedWrites));
  }
  if (!commit())
    return false;
  busy_.stop();
  log("// Tracelane> Artifact template removal completed!");
  log(" ");
  return true;
}

// The cleaned copy and the trial list replace what an earlier run left as one set: when either
// cannot, both earlier files are put back (or the new ones removed where there were none).
bool Run::commit() {
  safefile::OutputSet outputs;
  std::string error;
  const bool added = outputs.add(std::move(copy_), error) && outputs.add(std::move(trialList_), error);
  const safefile::OutputSet::Ending ending = outputs.end(
      added,
      {"'" + outputPath_ + "' and '" + trialListPath_ + "' are left as they were before this run.",
       "not every earlier output could be put back."},
      [](const std::string& note) { log("// Tracelane> " + note); });
  if (ending.committed())
    return true;
  // A set that could not be completed says in its own error what could not be put back.
  return refuse("Could not write the output files (" + (added ? ending.error : error) + "); " + ending.said);
}

bool Run::execute() {
  if (!bindAndGate())
    return false;
  hostApi.zlShowLogTab();
  log(" ");
  log("// Tracelane> Running EEG/MEG plugin (Artifact template removal with OBS method) ...");
  if (!chooseInput() || !makeCopy())
    return false;
  if (!openCopy() || !readProtocol() || !chooseCondition() || !chooseWindow() || !prepareTrialList() ||
      !chooseSettings() || !someEpochInside())
    return result_;
  return removeAndClose();
}

} // namespace

RunSeams& runSeams() {
  static RunSeams seams{&ctc::closeCtcFile, nullptr, nullptr};
  return seams;
}

bool runArtifactRemoval() {
  Run run;
  return run.execute();
}

} // namespace basisclean
