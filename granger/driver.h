// The run driver of a Granger computation: set-up and teardown of the run context, the loops over
// the reference regions and conditions, and the voxel loop of one condition. It talks to the host
// through the library's host table (frame/), which each plug-in module binds for itself.
#pragma once

#include <iosfwd>
#include <string>

#include "granger/run.h"
#include "granger/settings.h"

namespace granger {

// Result codes of every step and of the driver.
enum RunResult : int { kRunDone = 1, kRunInvalid = 2, kRunTerminal = 3 };

// Opens the VTCs, builds the reference courses and the work space. Refuses (2, message written)
// two selected VOIs of one name, whose courses and files would be mixed up, result files that
// would be one file with each other or with an input, and a target VTC with fewer volumes than
// its source, whose intervals would be read past its end.
int setUpRun(GrangerRun& run, GrangerSettings& settings, std::ostream& messages);

// Releases what the set-up made (safe after a set-up that stopped early) and removes the result
// maps from the host's current anatomical volume.
void tearDownRun(GrangerRun& run);

// Fills run.realMeasures and run.nullMeasures for one VOI and one condition, appending the
// condition's block to logText. A target VTC named by several entries is read once per plane.
// Refuses (2, message written) an interval outside its VTC or not longer than the order, a
// condition whose intervals pool fewer effective time points than minimumEffectiveTimePoints, and
// a condition in which no voxel could be fitted (every one skipped or ill-defined).
int computeConditionMeasures(GrangerRun& run, const VoiSelection& voi, const ConditionSelection& condition,
                             const GrangerSettings& settings, std::ostream& logText, std::ostream& messages);

// The whole run: every VOI gets its maps, its ".gcm" file and its ".log" file, all put in place
// together at the end; a run that fails leaves the files at their names as they were. Every exit
// goes through tearDownRun.
int runGrangerMapping(GrangerRun& run, GrangerSettings& settings, std::ostream& messages);

} // namespace granger
