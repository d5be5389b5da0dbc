// The host's saves of runs, maps and time courses report nothing, and the one that does (volume
// maps) says only whether it wrote: each is checked before the plug-in goes on, so a failed save,
// or an older file left at the name, is never taken for a saved result.
#pragma once

#include <string>

#include "frame/report.h"

namespace labelcube {

// The current run saved as fmrName (its data file named by the run's prefix): the file holds the
// run's shape and every one of its float samples.
bool currentRunSaved(const std::string& fmrName);
// The current run's newest map saved in the map file at path, with every value.
bool currentMapSaved(const std::string& path);
// The current volume's float time course saved at path: its grid, its length and every sample.
bool currentTimeCourseSaved(const std::string& path);

// A save that did not happen: the message box and a log line naming the file; false.
bool refuseUnsaved(const std::string& name, frame::BusyCursor& busy);

} // namespace labelcube
