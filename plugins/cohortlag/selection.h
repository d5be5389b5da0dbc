// The selection step of "RunGCM": the one condition of a subject's run and its VTCs, taken from
// the dialog's parameters (or, with separate source and target VTCs, from the host's file dialogs).
#pragma once

#include "granger/reporter.h"
#include "granger/settings.h"
#include "plugins/cohortlag/shell.h"

namespace cohortlag {

// At most this many "SubjVTC-%i" per subject; more is refused as an invalid selection.
inline constexpr int kMaxSubjectVtcs = 1000;

// Fills the settings' condition, its VTC entries and intervals, the common grid and the output
// prefix. Returns a granger::Selection; every refusal shows or logs its cause once and ends the
// step, since the same parameters cannot give another answer within the call.
int selectSubjectRun(granger::GrangerSettings& settings, const Selections& selections,
                     granger::Reporter& report);

} // namespace cohortlag
