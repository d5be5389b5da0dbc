// "PrepareForANCOVA": every subject's INST and dGCM maps gathered into two group map files beside
// the anatomical volume, named after the condition, the VOI and the number of subjects.
#pragma once

#include "granger/reporter.h"
#include "plugins/cohortlag/shell.h"

namespace cohortlag {

// At most this many subjects in the group files: the host's map set grows by one map per subject.
inline constexpr int kMaxSubjects = 10000;

// Uses the host's volume-map set of the current anatomical volume as its work area. Refuses (message
// box, false, nothing saved) before any "StartCheck" and "RunGCM" of this object, a number of
// subjects below 1 or above kMaxSubjects, a subject whose map file is missing (checked first, so
// that subjects left unnamed are missing, not one file) or does not hold its two maps, two subjects
// whose map files are one file, and a group file that is one file with a subject's map file or the
// other group file; false also when a group file does not hold what the host was handed. The two
// group files are put in place together: a call that fails leaves the files at their names as they
// were.
bool prepareGroupMaps(Selections& selections, granger::Reporter& report);

} // namespace cohortlag
