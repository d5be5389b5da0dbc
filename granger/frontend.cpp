// What the two Granger front ends share around the run driver.
#include "granger/frontend.h"

#include <algorithm>

#include "frame/host_api.h"
#include "frame/report.h"
#include "frame/text.h"
#include "granger/armodel.h"
#include "granger/driver.h"
#include "granger/vtcaccess.h"

namespace granger {

namespace {

using frame::hostApi;

constexpr const char* kVtcFilter = "Volume Time Course Files (*.vtc)";

constexpr frame::Exit kNoVmr = {
    "m",
    "<b>No VMR</b><br>The Leadlag requires a VMR to operate. Make sure that a VMR is "
    "open and that its window is selected.",
    "", false};
constexpr frame::Exit kNoVtc = {"m",
                                "<b>No VTC</b><br>The Leadlag requires a referenced VTC to correctly access "
                                "VOI-definitions.\n Make sure that a VTC is linked.",
                                "", false};
constexpr frame::Exit kNoVois = {
    "m",
    "<b>No VOI file</b><br>The Leadlag requires definitions of VOIs to operate.\n Make "
    "sure that an appropriate VOI-file is loaded (Shift+R after closing this message).",
    "", false};

} // namespace

bool openFile(const std::string& title, const char* filter, std::string& path) {
  frame::HostText out = {};
  if (hostApi.zlGetOpenFileName(title.c_str(), "", filter, out) == 0)
    return false;
  path = frame::bufferText(out);
  return true;
}

bool hostHoldsAnatomicalVolume() {
  int dimX = 0, dimY = 0, dimZ = 0;
  return hostApi.zlGetCurrentVMR(&dimX, &dimY, &dimZ) != nullptr || frame::leave(kNoVmr);
}

bool hostHoldsRunDocuments(VOIs_Header& vois) {
  if (!hostHoldsAnatomicalVolume())
    return false;
  VTC_Header vtc{};
  hostApi.zlGetVTCOfCurrentVMR(&vtc);
  if (vtc.Status == -1)
    return frame::leave(kNoVtc);
  vois = VOIs_Header{};
  hostApi.zlGetVOIs(&vois);
  if (vois.NrOfVOIs <= 0)
    return frame::leave(kNoVois);
  return true;
}

std::string intervalTooShortForFit(int first, int last, int p) {
  return frame::formatText(
      "The interval (%d, %d) is too short for the fit of AR-order(%d): last-first+1 must be at least %d",
      first, last, p, minimumSegmentLength(p));
}

std::string conditionSkipped(const std::string& condition) {
  return "Condition '" + condition + "' has no VTC: it is skipped";
}

int takeProtocolIntervals(const Protocol_Record& protocol, const ProtocolCondition_Record& condition,
                          int32_t tr, int p, VtcIntervals& entry, const LogMessage& logMessage,
                          const LogMessage& detail) {
  const bool milliseconds = protocol.TimeUnit == 2;
  if (milliseconds) {
    logMessage("\tWARNING: The specified protocol has millisecond resolution, GCM requires volumes");
    logMessage(
        "\tWARNING: Converting milliseconds to volumes (using current VTC's TR), please check intervals "
        "below or in written log-file");
    if (tr <= 0) {
      logMessage(frame::formatText(
          "ERROR: The current VTC's TR (%d ms) is not positive: cannot convert milliseconds to volumes", tr));
      return 3;
    }
  }
  // Milliseconds to volumes, clamped so that a hostile bound cannot overflow the conversion.
  const auto volumeOf = [&](int32_t ms) {
    const float v = static_cast<float>(ms) / static_cast<float>(tr) + 0.5f;
    return v >= 2.0e9f ? 2000000000 : static_cast<int>(v);
  };
  for (int i = 0; i < condition.NrOfIntervals && condition.IntervalStarts && condition.IntervalEnds; ++i) {
    int first = condition.IntervalStarts[i];
    int last = condition.IntervalEnds[i];
    if (milliseconds) {
      first = volumeOf(first) + 1;
      last = std::max(volumeOf(last), first);
      if (static_cast<long long>(last) - first + 1 <= p) {
        logMessage(frame::formatText(
            "ERROR : The interval (%d, %d) is invalid: last-first+1 must be greater than AR-order(%d)", first,
            last, p));
        return 2;
      }
    } else if (protocol.TimeUnit != 1) {
      logMessage("ERROR: Unknown protocol time-resolution: not volumes or msec");
      return 3;
    }
    // Volumes not longer than the order are the run's to refuse, with its own message.
    const long long length = static_cast<long long>(last) - first + 1;
    if (length > p && length < minimumSegmentLength(p)) {
      logMessage("ERROR : " + intervalTooShortForFit(first, last, p));
      return 2;
    }
    entry.intervals.emplace_back(first, last);
    detail(frame::formatText("\t\t%d\t-\t%d", first, last));
  }
  return 1;
}

int selectSourceTargetVtcs(GrangerSettings& settings, ConditionSelection& condition,
                           const std::function<int(VtcIntervals&, int32_t sourceVolumes)>& takeIntervals,
                           const LogMessage& detail) {
  const std::string sourceTitle = frame::formatText(
      "Add a SOURCE VTC (reference) for condition: %s (cancel to stop adding)", condition.Name.c_str());
  const std::string targetTitle = frame::formatText(
      "Add a TARGET VTC (voxels) for condition: %s (mandatory, cancel only to exit)", condition.Name.c_str());
  for (;;) {
    std::string source;
    // Asking again after a cancel would never end for a user who wants out.
    if (!openFile(sourceTitle, kVtcFilter, source))
      return 1;
    std::string target;
    if (!openFile(targetTitle, kVtcFilter, target))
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

} // namespace granger
