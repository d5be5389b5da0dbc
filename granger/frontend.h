// What the two Granger front ends share around the run driver: the source and target VTC pairs
// chosen with the host's file dialogs, and the computation with its outcome in the host's log.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "frame/records.h"
#include "granger/run.h"
#include "granger/settings.h"

namespace granger {

// A front end's log line with its own prefix ("GCM> " or "// GCM> ") and end banner.
using LogMessage = std::function<void(const std::string&)>;

// The host's open-file dialog with a filter into path; false when cancelled.
bool openFile(const std::string& title, const char* filter, std::string& path);

// Whether an anatomical volume is current; refuses with the "No VMR" message box when not.
bool hostHoldsAnatomicalVolume();

// What a run needs from the host before any selection: an anatomical volume, its linked VTC and a
// set of VOIs (into vois). Refuses the first that is missing with its message box.
bool hostHoldsRunDocuments(VOIs_Header& vois);

// Why an interval longer than the order p is still refused: shorter than minimumSegmentLength(p).
std::string intervalTooShortForFit(int first, int last, int p);

// The intervals of one protocol condition into entry; a protocol in milliseconds is converted to
// volumes with the VTC's TR, after two warnings. Warnings and errors go to logMessage, each
// interval to detail. 1 done; 2 a converted interval not longer than the order p, or an interval
// longer than p but too short for the fit; 3 a TR that is not positive or an unknown time unit.
int takeProtocolIntervals(const Protocol_Record& protocol, const ProtocolCondition_Record& condition,
                          int32_t tr, int p, VtcIntervals& entry, const LogMessage& logMessage,
                          const LogMessage& detail);

// A cancelled VTC dialog ends its condition: one without a VTC is skipped with the first line, and
// a run left without a condition ends with the second.
std::string conditionSkipped(const std::string& condition);
inline constexpr const char* kNoConditionLeft = "No condition with a VTC is left: nothing to compute";

// Pairs of source and target VTCs for one condition from the host's open-file dialogs, until the
// source dialog is cancelled (1, with the pairs taken, none at all when the first was cancelled);
// a cancelled target dialog ends as cancelled (0). A refused pair shows its message box and the
// dialogs ask again. Each accepted pair is logged through detail and handed with the source's
// volume count to takeIntervals, whose result other than 1 ends the step.
int selectSourceTargetVtcs(GrangerSettings& settings, ConditionSelection& condition,
                           const std::function<int(VtcIntervals&, int32_t sourceVolumes)>& takeIntervals,
                           const LogMessage& detail);

// Runs the driver with the busy cursor shown, then logs the outcome (done, or the messages and why
// the run ended) through logMessage and the end banner through endBanner; true when it completed.
// run.hostLog and run.resultBase are the caller's.
bool computeAndReport(GrangerRun& run, GrangerSettings& settings, std::ostringstream& messages,
                      const LogMessage& logMessage, const std::function<void()>& endBanner);

} // namespace granger
