// What the two Granger front ends share around the run driver.
#include "granger/frontend.h"

#include <algorithm>
#include <sstream>

#include "frame/host_api.h"
#include "frame/text.h"
#include "granger/driver.h"
#include "granger/vtcaccess.h"
#include "safefile/names.h"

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

// How a run ends, by the driver's result (any other result as 0); the driver's messages of a run
// that failed come before the line.
constexpr frame::Exit kRunEnds[] = {
    {"b", "", "", false},
    {"bl", "", "\nDone, all computations succesful", true}, // kRunDone
    {"lb", "",
     "An invalid input parameter-set caused computation to terminate.\nTry again with a different "
     "parameter-set. Exiting...",
     false},                                                // kRunInvalid
    {"lb", "", "Terminal error, sorry. Exiting...", false}, // kRunTerminal
};

} // namespace

// Each gate runs only when the one before passed, so the host is marked ready only after the
// binding, the version gate and the lookup of every used function have all succeeded. A failure
// returns false at once and marks nothing.
bool initialiseShell(const frame::BindingSettings& binding, const frame::HostVersion& minimum,
                     const char* tooOld, const char* const* usedFunctions, std::size_t usedCount,
                     const GrangerProfile& profile) {
  if (!frame::bindHostFunctions(binding))
    return false;
  if (!frame::passesVersionGate(minimum, tooOld))
    return false;
  // Missing functions are reported with the front end's prefix, which is the profile's logPrefix
  // followed by a blank.
  if (!frame::requireHostFunctions(usedFunctions, usedCount, frontEndPrefix(profile).c_str()))
    return false;
  frame::markHostReady();
  return true;
}

// A zero from the host's dialog counts as a cancel and leaves path untouched; otherwise path is
// replaced by the buffer's text.
bool openFile(const std::string& title, const char* filter, std::string& path) {
  frame::HostText out = {};
  if (hostApi.zlGetOpenFileName(title.c_str(), "", filter, out) == 0)
    return false;
  path = frame::bufferText(out);
  return true;
}

bool openVtc(const std::string& title, std::string& path) {
  return openFile(title, kVtcFilter, path);
}

bool openProtocol(std::string& path) {
  return openFile("Specify a protocol file with VOLUME time-resolution", "Protocol Files (*.prt)", path);
}

// Both files must match for the pair to count, so the same source with another target is a
// different pair.
bool namesVtcPair(const VtcIntervals& entry, const std::string& source, const std::string& target) {
  return safefile::sameFile(entry.sourceVtc, source) && safefile::sameFile(entry.targetVtc, target);
}

bool hostHoldsAnatomicalVolume(Reporter& report) {
  int dimX = 0, dimY = 0, dimZ = 0;
  // The host fills in the dimensions but they are not used. A null volume falls through to leave,
  // which shows the No VMR box and returns that exit's false.
  return hostApi.zlGetCurrentVMR(&dimX, &dimY, &dimZ) != nullptr || leave(report, kNoVmr);
}

bool hostHoldsRunDocuments(Reporter& report, VOIs_Header& vois) {
  if (!hostHoldsAnatomicalVolume(report))
    return false;
  VTC_Header vtc{};
  hostApi.zlGetVTCOfCurrentVMR(&vtc);
  // A Status of -1 means no VTC is linked to the current volume.
  if (vtc.Status == -1)
    return leave(report, kNoVtc);
  // vois is reset before the host fills it, so a call that writes nothing leaves NrOfVOIs at zero
  // and the No VOI file box follows.
  vois = VOIs_Header{};
  hostApi.zlGetVOIs(&vois);
  if (vois.NrOfVOIs <= 0)
    return leave(report, kNoVois);
  return true;
}

void loadSettings(GrangerSettings& settings, Reporter& report) {
  // The host writes at most 255 characters and a NUL.
  char folder[256] = {};
  hostApi.zlGetPluginsPath(folder);
  // The last byte is set to NUL again, so the path stays terminated even if the host filled the
  // whole buffer.
  folder[sizeof folder - 1] = '\0';
  loadGrangerSettings(settings, folder, report);
}

VoiSelection takeVoi(const GrangerProfile& profile, const VOIs_Header& vois, int index) {
  VOI_Record record{};
  VoiSelection voi;
  // The name and voxel count are copied out of the local record, which ends with this call;
  // coordinates keep what zlGetVOI returns.
  voi.coordinates = hostApi.zlGetVOI(index, &record);
  voi.Name = frame::fieldText(record.Name);
  voi.NrOfVoxels = record.NrOfVoxels;
  voi.voiIndex = index;
  // The host's VOI records read a triple converted, as (128 - c1, 128 - c2, 128 - c0), in
  // coordinate system 3 only and as it stands in every other: Cohortlag keeps to that. Leadlag
  // converts the systems above 3 as well, its own rule.
  const bool converted =
      vois.CoordinateSystem == 3 || (profile.convertsAboveSystem3 && vois.CoordinateSystem > 3);
  voi.convertCoordinates = converted ? 1 : 0;
  return voi;
}

std::string intervalLine(int first, int last) {
  // Two tabs lead each line, so the interval 5 to 40 is logged as tab, tab, 5, tab, -, tab, 40.
  return frame::formatText("\t\t%d\t-\t%d", first, last);
}

std::string intervalNotLongerThanOrder(int first, int last, int p) {
  return frame::formatText("<b>Invalid selection</b><br>The interval (%d, %d) is too short: last-first+1 "
                           "must be greater than AR-order(%d)<br><br>Try again after closing this dialog",
                           first, last, p);
}

int takeProtocolIntervals(const Protocol_Record& protocol, const ProtocolCondition_Record& condition,
                          int32_t tr, int p, VtcIntervals& entry, Reporter& report) {
  // TimeUnit 2 is read as milliseconds and 1 as volumes. Any other unit is refused only inside the
  // loop, so a condition with no intervals returns done whatever its unit.
  const bool milliseconds = protocol.TimeUnit == 2;
  if (milliseconds) {
    report.log("\tWARNING: The specified protocol has millisecond resolution, GCM requires volumes");
    report.log(
        "\tWARNING: Converting milliseconds to volumes (using current VTC's TR), please check intervals "
        "below or in written log-file");
    // The TR is checked before any conversion because volumeOf divides by it.
    if (tr <= 0) {
      report.log(frame::formatText(
          "ERROR: The current VTC's TR (%d ms) is not positive: cannot convert milliseconds to volumes", tr));
      return kTerminal;
    }
  }
  // Milliseconds to volumes, clamped so that a hostile bound cannot overflow the conversion.
  const auto volumeOf = [&](int32_t ms) {
    // Adding 0.5 before truncation rounds to the nearest volume: with a TR of 2000 ms, 4900 ms
    // gives 2.95, which is read as volume 2.
    const float v = static_cast<float>(ms) / static_cast<float>(tr) + 0.5f;
    // Values at or above 2e9 are pinned to 2000000000, so the float-to-int cast stays in range.
    return v >= 2.0e9f ? 2000000000 : static_cast<int>(v);
  };
  // When either interval array is null, the loop takes no intervals at all.
  for (int i = 0; i < condition.NrOfIntervals && condition.IntervalStarts && condition.IntervalEnds; ++i) {
    int first = condition.IntervalStarts[i];
    int last = condition.IntervalEnds[i];
    if (milliseconds) {
      // A converted start is one volume after its rounded position, and the end is raised to the
      // start when it rounds below it. Example with TR 2000: 4000 to 20000 ms gives first 3 and
      // last 10, which is 8 points; with order 8 it is refused.
      first = volumeOf(first) + 1;
      last = std::max(volumeOf(last), first);
      // The length is computed in long long, so the subtraction and the added one cannot overflow
      // int.
      if (static_cast<long long>(last) - first + 1 <= p) {
        report.log(frame::formatText(
            "ERROR : The interval (%d, %d) is invalid: last-first+1 must be greater than AR-order(%d)", first,
            last, p));
        return kInvalid;
      }
    } else if (protocol.TimeUnit != 1) {
      report.log("ERROR: Unknown protocol time-resolution: not volumes or msec");
      return kTerminal;
    }
    // Each interval is appended at once, so intervals taken before a refusal stay in the entry.
    entry.intervals.emplace_back(first, last);
    report.detail(intervalLine(first, last));
  }
  return kDone;
}

int selectSourceTargetVtcs(GrangerSettings& settings, ConditionSelection& condition,
                           const std::function<int(VtcIntervals&, int32_t sourceVolumes)>& takeIntervals,
                           Reporter& report) {
  const std::string sourceTitle = frame::formatText(
      "Add a SOURCE VTC (reference) for condition: %s (cancel to stop adding)", condition.Name.c_str());
  const std::string targetTitle = frame::formatText(
      "Add a TARGET VTC (voxels) for condition: %s (mandatory, cancel only to exit)", condition.Name.c_str());
  for (;;) {
    std::string source;
    // Asking again after a cancel would never end for a user who wants out.
    if (!openVtc(sourceTitle, source))
      return condition.vtcs.empty() ? kCancelled : kDone;
    std::string target;
    if (!openVtc(targetTitle, target))
      return kCancelled;
    // A pair already in the condition, compared as files, is refused and the dialogs open again.
    const bool known = std::any_of(condition.vtcs.begin(), condition.vtcs.end(),
                                   [&](const VtcIntervals& e) { return namesVtcPair(e, source, target); });
    if (known) {
      report.messageBox(
          "<b>Invalid selection</b><br>You have already selected that source-target VTC-pair for "
          "this condition. Try again after closing this messagebox.");
      continue;
    }
    int32_t volumes = 0;
    std::string refusal;
    // Only the source's volume count is read, and it is later handed to takeIntervals. The target
    // is checked only when the source passed, and refusal holds the checker's reason, which is
    // logged after the message box.
    if (!checkVtcGrid(source, settings, &volumes, &refusal) ||
        !checkVtcGrid(target, settings, nullptr, &refusal)) {
      report.messageBox(
          "<b>Invalid selection</b><br>Either could not open (one of) the (source or target) vtcs or (one "
          "of) the selected vtc is not of the same dimensions as previously selected ones. Resolution (3mm, "
          "2mm, or 1mm) and reference space (un-transformed, ACPC, or TAL) must be the same for all VTCs.");
      if (!refusal.empty())
        report.log(refusal);
      continue;
    }
    // The pair is stored before its intervals are taken, so takeIntervals fills the stored entry
    // through back(). A pair whose interval step fails stays in the condition.
    condition.vtcs.push_back(VtcIntervals{source, target, {}, nullptr, nullptr});
    report.detail("\tsrc: " + source + "\n\ttrg: " + target);
    // Any result other than done, a cancel included, ends the whole selection with that result.
    const int result = takeIntervals(condition.vtcs.back(), volumes);
    if (result != kDone)
      return result;
  }
}

bool computeAndReport(GrangerRun& run, GrangerSettings& settings, Reporter& report) {
  frame::BusyCursor busy(report, false);
  // The busy cursor is shown before the long run, and leave stops it on every path below.
  busy.show();
  report.log("Computing...");
  // Engine lines go straight to the shell's listener rather than through the reporter, so they
  // carry no front-end prefix.
  run.listener = &report.shell();
  // The driver writes its refusals into this buffer. They are logged after an empty line, and only
  // for an invalid or terminal result.
  std::ostringstream messages;
  const int result = runGrangerMapping(run, settings, messages);
  if (result == kRunInvalid || result == kRunTerminal) {
    report.log("");
    report.log(messages.str());
  }
  const bool known = result >= kRunDone && result <= kRunTerminal;
  // Results outside 1 to 3 take the table's first row, which only stops the cursor and returns
  // false. Example: result 2 logs the invalid-parameter line, stops the cursor and returns false.
  const bool completed = leave(report, kRunEnds[known ? result : 0], &busy);
  // The end banner closes the log whatever the outcome.
  report.endBanner();
  return completed;
}

} // namespace granger
