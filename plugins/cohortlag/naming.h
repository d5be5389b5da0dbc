// The file names of Cohortlag: where "RunGCM" writes a subject's result files and where
// "PrepareForANCOVA" looks for them, from one function, and the names of the two group files.
#pragma once

#include <string>

namespace cohortlag {

// The path up to and including its last "/"; empty for a path without one.
std::string folderOfPath(const std::string& path);

// "_RUNCOND-" for the dialog's time-window method 1, "_COND-" for every other value (the prompt's
// method 0 included), so that a run and the preparation after it agree whatever the method.
const char* timeWindowTag(int timeWindowMethod);

// "<subject>_RUNCOND-<condition>" or "<subject>_COND-<condition>": the output prefix of a run. The
// subject ID and the condition name are made safe as parts of one file name.
std::string subjectOutputPrefix(const std::string& subjectId, int timeWindowMethod,
                                const std::string& conditionName);

// "<folder><output prefix>_VOI-<VOI>" without extension; the folder stays as the user chose it.
std::string subjectResultBase(const std::string& folder, const std::string& outputPrefix,
                              const std::string& voiName);

// A subject's map file, as "RunGCM" saved it: subjectResultBase(...) + ".gcm".
std::string subjectMapFile(const std::string& folder, const std::string& subjectId, int timeWindowMethod,
                           const std::string& conditionName, const std::string& voiName);

// "<basePath>RFX-<kind>_N<n>_RUNCOND-<condition>_VOI-<VOI>.vmp" (or "_COND-"), kind "INST" or
// "dGCM".
std::string groupFileName(const std::string& basePath, const char* kind, int nrOfSubjects,
                          int timeWindowMethod, const std::string& conditionName, const std::string& voiName);

} // namespace cohortlag
