// What the two Granger front ends share around the run driver.
#include "plugins/leadlag/frontend.h"

#include <algorithm>

#include "frame/host_api.h"
#include "frame/report.h"
#include "frame/text.h"
#include "plugins/leadlag/driver.h"
#include "plugins/leadlag/vtcaccess.h"

namespace leadlag {

namespace {

using frame::hostApi;

constexpr const char* kVtcFilter = "Volume Time Course Files (*.vtc)";

// Returns false when the host's dialog returns 0, leaving path untouched.
bool openFile(const std::string& title, std::string& path) {
  frame::HostText out = {};
  if (hostApi.zlGetOpenFileName(title.c_str(), "", kVtcFilter, out) == 0)
    return false;
  path = frame::bufferText(out);
  return true;
}

} // namespace

// Asks for source and target VTC pairs, returning 1 when the source dialog is cancelled with at
// least one pair held; a cancelled target dialog returns 0. Repeated pairs and VTCs failing
// checkVtcGrid are refused and asked again. Each accepted pair is appended before takeIntervals
// receives it. Any result other than 1 ends the loop with that result, and the pair stays in the
// list.
int selectSourceTargetVtcs(GrangerSettings& settings, ConditionSelection& condition,
                           const std::function<int(VtcIntervals&, int32_t sourceVolumes)>& takeIntervals,
                           const LogMessage& detail) {
  const std::string sourceTitle = frame::formatText(
      "Add a SOURCE VTC (reference) for condition: %s (cancel to stop adding)", condition.Name.c_str());
  const std::string targetTitle = frame::formatText(
      "Add a TARGET VTC (voxels) for condition: %s (mandatory, cancel only to exit)", condition.Name.c_str());
  for (;;) {
    std::string source;
    // With no pair yet, cancelling the source only shows a message and asks again.
    if (!openFile(sourceTitle, source)) {
      if (!condition.vtcs.empty())
        return 1;
      hostApi.zlMessageBox(
          "<b>Invalid selection</b><br>You have select at least one VTC-Pair (source and target) "
          "and an interval within those VTCs. Try again after closing this dialog");
      continue;
    }
    std::string target;
    if (!openFile(targetTitle, target))
      return 0;
    const bool known = std::any_of(condition.vtcs.begin(), condition.vtcs.end(), [&](const VtcIntervals& e) {
      return e.sourceVtc == source && e.targetVtc == target;
    });
    if (known) {
      hostApi.zlMessageBox(
          "<b>Invalid selection</b><br>You have already selected that source-target VTC-pair for "
          "this condition. Try again after closing this messagebox.");
      continue;
    }
    int32_t volumes = 0;
    // Only the source check reports the volume count that takeIntervals receives.
    if (!checkVtcGrid(source, settings, &volumes) || !checkVtcGrid(target, settings)) {
      hostApi.zlMessageBox(
          "<b>Invalid selection</b><br>Either could not open (one of) the (source or target) vtcs or (one "
          "of) the "
          "selected vtc is not of the same dimensions as previously selected ones. Resolution (3mm, 2mm, or "
          "1mm) "
          "and reference space (un-transformed, ACPC, or TAL) must be the same for all VTCs.");
      continue;
    }
    condition.vtcs.push_back(VtcIntervals{source, target, {}, nullptr, nullptr});
    detail("\tsrc: " + source + "\n\ttrg: " + target);
    const int result = takeIntervals(condition.vtcs.back(), volumes);
    if (result != 1)
      return result;
  }
}

// Runs the driver under a busy cursor, and only kRunDone returns true. For kRunInvalid and
// kRunTerminal, the collected messages are logged with a closing note; any other result ends
// silently. The cursor stops before endBanner on both paths.
bool computeAndReport(GrangerRun& run, GrangerSettings& settings, std::ostringstream& messages,
                      const LogMessage& logMessage, const std::function<void()>& endBanner) {
  frame::BusyCursor busy;
  busy.show();
  logMessage("Computing...");
  const int result = runGrangerMapping(run, settings, messages);
  if (result == kRunDone) {
    busy.stop();
    logMessage("\nDone, all computations succesful");
    endBanner();
    return true;
  }
  if (result == kRunInvalid || result == kRunTerminal) {
    logMessage("");
    logMessage(messages.str());
    logMessage(result == kRunInvalid ? "An invalid input parameter-set caused computation to terminate.\nTry "
                                       "again with a different parameter-set. Exiting..."
                                     : "Terminal error, sorry. Exiting...");
  }
  busy.stop();
  endBanner();
  return false;
}

} // namespace leadlag
