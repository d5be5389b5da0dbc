// The selection step of "RunGCM".
#include "plugins/cohortlag/selection.h"

#include <algorithm>
#include <climits>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/text.h"
#include "granger/frontend.h"
#include "granger/vtcaccess.h"
#include "plugins/cohortlag/naming.h"

namespace cohortlag {

namespace {

using frame::formatText;
using frame::hostApi;
using granger::ConditionSelection;
using granger::GrangerSettings;
using granger::kCancelled;
using granger::kDone;
using granger::kInvalid;
using granger::kTerminal;
using granger::VtcIntervals;

// True when any of the condition's VTC entries names this source and target, as
// granger::namesVtcPair judges it; an empty list gives false. The parameter path passes one path
// as both, so a VTC given twice for the condition is found.
bool hasEntry(const ConditionSelection& condition, const std::string& source, const std::string& target) {
  return std::any_of(condition.vtcs.begin(), condition.vtcs.end(),
                     [&](const VtcIntervals& e) { return granger::namesVtcPair(e, source, target); });
}

// Fills one condition of the caller's settings for a subject. select adds the condition, one of
// the two VTC paths fills its entries, and takeIntervals gives each new entry its intervals. It
// holds only references, so the settings, selections and reporter must outlive it.
class SubjectSelector {
public:
  SubjectSelector(GrangerSettings& settings, const Selections& selections, granger::Reporter& report)
      : settings_(settings), selections_(selections), report_(report) {}

  int select();

private:
  // A refusal of the selection that the user sees in a box and the log keeps.
  int refuseSelection(const std::string& why) {
    report_.messageBox(why);
    report_.log("ERROR: " + why);
    return kInvalid;
  }
  int selectParameterVtcs(ConditionSelection& condition, int method);
  int selectSourceTargetVtcs(ConditionSelection& condition, int method);
  int takeIntervals(VtcIntervals& entry, int32_t nrOfVolumes, int method, bool link);
  int intervalFromParameters(VtcIntervals& entry, int32_t nrOfVolumes);
  int protocolConditionFromParameters(VtcIntervals& entry);

  GrangerSettings& settings_;
  const Selections& selections_;
  granger::Reporter& report_;
};

int SubjectSelector::select() {
  // Runs before any VTC is checked, so the grid checks of this call start without a grid from an
  // earlier call.
  granger::forgetGrid(settings_);
  int method = selections_.timeWindowMethod;
  // A stored method of 0 means ask; any reply below 1 is taken as a cancel.
  if (method == 0) {
    method = hostApi.zlGetIntegerInput(granger::kIntervalMethodPrompt, 1, 1, 2);
    if (method < 1)
      return kCancelled;
  }
  report_.detail(granger::kConditionStructure);
  const std::string& name = selections_.conditionName;
  if (name.empty()) {
    // No other name can come within this call: asking again would never end.
    report_.messageBox(granger::kNoCondition);
    return kCancelled;
  }
  settings_.conditions.push_back(ConditionSelection{name, {}});
  report_.detail(name);
  ConditionSelection& condition = settings_.conditions.back();
  const int result = settings_.SeparateSourceTargetVTCs ? selectSourceTargetVtcs(condition, method)
                                                        : selectParameterVtcs(condition, method);
  // Any result other than kDone ends the step. The entries gathered so far stay in the condition,
  // and no output prefix is set.
  if (result != kDone)
    return result;
  // Reached when n was 0, or when every VTC was skipped for a repeated path or a failed grid
  // check.
  if (condition.vtcs.empty()) {
    return refuseSelection(formatText("<b>Invalid selection</b><br>No usable VTC was given for subject '%s'.",
                                      selections_.subjectId.c_str()));
  }
  // Set only after a usable selection. It takes the stored timeWindowMethod, so a method chosen at
  // the prompt is not part of the prefix.
  settings_.outputPrefix =
      subjectOutputPrefix(selections_.subjectId, selections_.timeWindowMethod, selections_.conditionName);
  return kDone;
}

int SubjectSelector::selectParameterVtcs(ConditionSelection& condition, int method) {
  const int n = frame::intParameter("NrOfSubjVTCs");
  if (n < 0 || n > kMaxSubjectVtcs) {
    return refuseSelection(
        formatText("<b>Invalid selection</b><br>The number of VTCs of subject '%s' (%d) must "
                   "lie between 0 and %d.",
                   selections_.subjectId.c_str(), n, kMaxSubjectVtcs));
  }
  for (int i = 1; i <= n; ++i) {
    const std::string path = frame::stringParameter(formatText("SubjVTC-%i", i));
    if (hasEntry(condition, path, path)) {
      report_.messageBox(granger::kSameVtc);
      continue;
    }
    int32_t volumes = 0;
    std::string refusal;
    // A VTC that fails the grid check is skipped, not fatal. The box names no cause, and the log
    // gets the refusal text only when the check gave one.
    if (!granger::checkVtcGrid(path, settings_, &volumes, &refusal)) {
      report_.messageBox(granger::kBadVtc);
      if (!refusal.empty())
        report_.log(refusal);
      continue;
    }
    condition.vtcs.push_back(VtcIntervals{path, path, {}, nullptr, nullptr});
    report_.detail("\t" + path);
    const int result = takeIntervals(condition.vtcs.back(), volumes, method, true);
    if (result != kDone)
      return result;
  }
  return kDone;
}

int SubjectSelector::selectSourceTargetVtcs(ConditionSelection& condition, int method) {
  // granger picks the source and target VTCs and calls back for each entry with the source's
  // volume count. The callback passes link as false, so no host link is made here.
  return granger::selectSourceTargetVtcs(
      settings_, condition,
      [&](VtcIntervals& entry, int32_t sourceVolumes) {
        return takeIntervals(entry, sourceVolumes, method, false);
      },
      report_);
}

int SubjectSelector::takeIntervals(VtcIntervals& entry, int32_t nrOfVolumes, int method, bool link) {
  if (method != 1 && method != 2) {
    report_.log(granger::kUnknownIntervalMethod);
    return kTerminal;
  }
  // A refused link would leave the previous subject's VTC and protocol current.
  if (link && hostApi.zlLinkVTCToCurrentVMR(entry.sourceVtc.c_str(), 0) == 0) {
    report_.log(formatText("ERROR: Could not link vtc '%s' of subject '%s' to the current VMR",
                           entry.sourceVtc.c_str(), selections_.subjectId.c_str()));
    return kTerminal;
  }
  return method == 1 ? intervalFromParameters(entry, nrOfVolumes) : protocolConditionFromParameters(entry);
}

int SubjectSelector::intervalFromParameters(VtcIntervals& entry, int32_t nrOfVolumes) {
  const int first = frame::intParameter("VTCIntervalStart");
  if (first < 1)
    return kCancelled;
  // "VTCIntervalEnd" counts the volumes left out at the end of the run.
  const long long last = std::min<long long>(
      static_cast<long long>(nrOfVolumes) - frame::intParameter("VTCIntervalEnd"), INT_MAX);
  if (last < 1)
    return kCancelled;
  const int p = settings_.AutoRegressionOrder;
  // The interval needs more points than the autoregression order. Example: first 5, last 7 and
  // order 3 give 3 points and are refused; last 8 would pass. When first exceeds last, the length
  // is 0 or less and is refused for any order from 0 up.
  if (last - first + 1 <= p) {
    // The same parameters give the same interval again: the message is shown once.
    report_.messageBox(granger::intervalNotLongerThanOrder(first, static_cast<int>(last), p));
    return kInvalid;
  }
  entry.intervals.emplace_back(first, static_cast<int>(last));
  report_.detail(granger::intervalLine(first, static_cast<int>(last)));
  return kDone;
}

int SubjectSelector::protocolConditionFromParameters(VtcIntervals& entry) {
  VTC_Header vtc{};
  hostApi.zlGetVTCOfCurrentVMR(&vtc);
  if (vtc.Status == -1) {
    report_.log(granger::kNoVtcAccess);
    return kTerminal;
  }
  Protocol_Record record{};
  // When the host has no protocol, the user picks one. Its name goes into the VTC header, the
  // header goes back to the host and the protocol is read again; a second failure is terminal.
  if (hostApi.zlGetProtocol(&record) == 0) {
    std::string protocol;
    if (!granger::openProtocol(protocol))
      return kCancelled;
    frame::copyField(vtc.ProtocolFile, protocol);
    hostApi.zlSetVTCParametersOfCurrentVMR(&vtc);
    record = Protocol_Record{};
    if (hostApi.zlGetProtocol(&record) == 0) {
      report_.log(granger::kNoProtocolAccess);
      return kTerminal;
    }
  }
  // The linked protocol is recorded among the input files when it has a name, whether the host
  // already had it or the user just chose it.
  if (const std::string linked = frame::fieldText(vtc.ProtocolFile); !linked.empty())
    settings_.inputFiles.push_back(linked);
  const int k = frame::intParameter("VTCProtocolCond");
  if (k < 0 || k >= record.NrOfConditions) {
    report_.log(formatText("ERROR: The protocol has no condition %d (VTCProtocolCond counts from 0; the "
                           "protocol defines %d)",
                           k, record.NrOfConditions));
    return kInvalid;
  }
  ProtocolCondition_Record condition{};
  hostApi.zlGetProtocolCondition(k, &condition);
  // granger cuts the intervals out of the condition with the TR and the order, and its result is
  // the step's result.
  return granger::takeProtocolIntervals(record, condition, vtc.TR, settings_.AutoRegressionOrder, entry,
                                        report_);
}

} // namespace

int selectSubjectRun(GrangerSettings& settings, const Selections& selections, granger::Reporter& report) {
  return SubjectSelector(settings, selections, report).select();
}

} // namespace cohortlag
