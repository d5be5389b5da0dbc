// The result maps of one reference region in the host, the parameter block of its log text, and
// its ".gcm" and ".log" files.
#pragma once

#include <iosfwd>
#include <string>

#include "granger/run.h"
#include "granger/settings.h"

namespace granger {

// A name made safe as one part of a file name: separators and ".." cannot lead out of the folder
// that the output prefix names. Every name that goes into a result file name passes here.
std::string safeFileNamePart(const std::string& name);

// Replaces the volume maps of the current anatomical volume by conditions × map types empty maps.
int createResultMaps(GrangerRun& run, const VoiSelection& voi, const GrangerSettings& settings,
                     std::ostream& messages);

// Fills, names, thresholds and colours the maps of one condition from the run's measures.
int fillConditionMaps(GrangerRun& run, const VoiSelection& voi, const ConditionSelection& condition,
                      int conditionIndex, const GrangerSettings& settings, std::ostream& messages);

// The version line and the global parameters, in the settings file's own form.
bool writeParameterBlock(const GrangerSettings& settings, std::ostream& logText);

// Has the host save the volume maps of the current anatomical volume under path, then load the
// file back in their place: true when it holds the maps the host was handed (the parameter names
// and every map's name, type, thresholds, values and parameter values, bit for bit), whatever its
// time stamp says. The host then holds the file's maps.
bool saveVolumeMaps(const std::string& path);
// Why saveVolumeMaps(path) failed, as far as the folder tells: no file there, or not the maps.
std::string unsavedReason(const std::string& path);

// The path of a VOI's result files without their extension: run.resultBase's name, or
// "<outputPrefix>_<VOI>" with the VOI's name made safe.
std::string resultBaseOf(const GrangerRun& run, const GrangerSettings& settings, const VoiSelection& voi);

// Refuses (2, message naming both) a run in which two of its result files, or a result file and a
// file the run reads (its VTCs, settings.inputFiles), are one file under any spelling or link.
int refuseCollidingResults(const GrangerRun& run, const GrangerSettings& settings, std::ostream& messages);

// Has the host save the maps as "<prefix>_<VOI>.gcm" (or run.resultBase's name) and writes
// logText to "<prefix>_<VOI>.log"; the two take their names together, and no file stays open
// after the call. A save that does not hold the maps, or a log that could not be written or put in
// place, is a terminal error: the message, the VOI's two names put back as they were before the
// run, and what the run kept (noteKeptResultFiles); the "Written" line of that file is not logged.
// Done: run.voisKept grows by one.
int writeResultFiles(GrangerRun& run, const VoiSelection& voi, const GrangerSettings& settings,
                     const std::string& logText, std::ostream& messages);

// After a run that ended at VOI `failed` without writing its result files: adds to the messages,
// on a line of its own, which result files the run kept (nothing when it kept none).
void noteKeptResultFiles(const GrangerRun& run, const VoiSelection& failed, std::ostream& messages);

} // namespace granger
