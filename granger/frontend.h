// What the two Granger front ends share around the run driver: the documents a run needs, the
// settings file and the reference VOI, the texts and steps of their selections (intervals,
// protocol conditions, source and target VTC pairs), and the computation with its outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "frame/host_api.h"
#include "frame/records.h"
#include "granger/reporter.h"
#include "granger/run.h"
#include "granger/settings.h"

namespace granger {

// Texts both front ends show or log in their selections.
inline constexpr const char* kIntervalMethodPrompt =
    "<b>Interval selection</b><br>How do you want to select the vtc-intervals (conditions) used to compute "
    "the GCMs?<br><br><b>Choose an option:</b><br>1. Manually specify a single interval per VTC<br>2. "
    "Specify a condition from a loaded protocol (.prt) for every VTC to define the intervals";
inline constexpr const char* kNoCondition =
    "<b>Invalid selection</b><br>You have select at least one Condition. Try again after closing this dialog";
inline constexpr const char* kSameVtc =
    "<b>Invalid selection</b><br>You have already selected that VTC for this "
    "condition. Try again after closing this messagebox.";
inline constexpr const char* kBadVtc =
    "<b>Invalid selection</b><br>Either could not open vtc or the selected vtc is not of the same dimensions "
    "as previously selected ones. Resolution (3mm, 2mm, or 1mm) and reference space (un-transformed, ACPC, "
    "or "
    "TAL) must be the same for all VTCs.";
inline constexpr const char* kConditionStructure = "\nSelected condition structure:\n";
inline constexpr const char* kUnknownIntervalMethod = "ERROR: Unknown VTC interval specification method";
inline constexpr const char* kNoVtcAccess = "ERROR: Could not get access to VTC";
inline constexpr const char* kNoProtocolAccess = "ERROR: Could not get access to protocol definition";

// A shell's initPlugin: binds the host functions, passes the version gate (too old: the message
// box tooOld) and finds every host function the shell calls (usedFunctions); the host is ready
// when all pass.
bool initialiseShell(const frame::BindingSettings& binding, const frame::HostVersion& minimum,
                     const char* tooOld, const char* const* usedFunctions, std::size_t usedCount,
                     const GrangerProfile& profile);
template <std::size_t N>
bool initialiseShell(const frame::BindingSettings& binding, const frame::HostVersion& minimum,
                     const char* tooOld, const char* const (&usedFunctions)[N],
                     const GrangerProfile& profile) {
  return initialiseShell(binding, minimum, tooOld, usedFunctions, N, profile);
}

// The host's open-file dialog with a filter into path; false when cancelled.
bool openFile(const std::string& title, const char* filter, std::string& path);
// The open-file dialogs of a VTC and of a protocol file; false when cancelled.
bool openVtc(const std::string& title, std::string& path);
bool openProtocol(std::string& path);

// Whether an entry's source and target VTC are these, compared as the files they name: another
// spelling of a path, or a link to the file, is the same VTC.
bool namesVtcPair(const VtcIntervals& entry, const std::string& source, const std::string& target);

// Whether an anatomical volume is current; refuses with the "No VMR" message box when not.
bool hostHoldsAnatomicalVolume(Reporter& report);

// What a run needs from the host before any selection: an anatomical volume, its linked VTC and a
// set of VOIs (into vois). Refuses the first that is missing with its message box.
bool hostHoldsRunDocuments(Reporter& report, VOIs_Header& vois);

// Defaults, then "Leadlag.ini" from the host's plug-ins folder; its warnings as front-end lines.
void loadSettings(GrangerSettings& settings, Reporter& report);

// VOI index of the host's set as a reference region of the run, its coordinates converted as the
// profile's rule says.
VoiSelection takeVoi(const GrangerProfile& profile, const VOIs_Header& vois, int index);

// The detail line of an interval, and the refusal of one not longer than the order p.
std::string intervalLine(int first, int last);
std::string intervalNotLongerThanOrder(int first, int last, int p);

// The intervals of one protocol condition into entry; a protocol in milliseconds is converted to
// volumes with the VTC's TR, after two warnings. Warnings and errors are front-end lines, each
// interval a detail. 1 done; 2 a converted interval not longer than the order p; 3 a TR that is
// not positive or an unknown time unit.
int takeProtocolIntervals(const Protocol_Record& protocol, const ProtocolCondition_Record& condition,
                          int32_t tr, int p, VtcIntervals& entry, Reporter& report);

// Pairs of source and target VTCs for one condition from the host's open-file dialogs, until the
// source dialog is cancelled: 1 with at least one pair taken, else cancelled (0), as is a cancelled
// target dialog. A refused pair shows its message box and the dialogs ask again. Each accepted pair
// is a detail line and handed with the source's volume count to takeIntervals, whose result other
// than 1 ends the step.
int selectSourceTargetVtcs(GrangerSettings& settings, ConditionSelection& condition,
                           const std::function<int(VtcIntervals&, int32_t sourceVolumes)>& takeIntervals,
                           Reporter& report);

// Runs the driver with the busy cursor shown, the engine's lines going to the shell's listener,
// then reports the outcome (done, or the driver's messages and why the run ended) and the end
// banner; true when it completed. run.resultBase is the caller's.
bool computeAndReport(GrangerRun& run, GrangerSettings& settings, Reporter& report);

} // namespace granger
