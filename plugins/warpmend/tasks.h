// The plug-in's tasks and the dialog texts they share; they run inside execute under the busy
// cursor that execute's dispatch holds, log through the plug-in's log stream (which the
// estimators write to as well) and end early through endTask.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "frame/report.h"
#include "plugins/warpmend/containers.h"
#include "plugins/warpmend/dmrproject.h"
#include "plugins/warpmend/fmrproject.h"
#include "safefile/outputset.h"

namespace warpmend {

// The text cut at every line feed; empty pieces are dropped, carriage returns kept.
std::vector<std::string> splitLines(const std::string& text);

// What a task reports through: the plug-in's log stream and the busy cursor execute holds.
struct TaskContext {
  std::ostream& log;
  frame::BusyCursor& busy;
};

// A string dialog parameter. The host writes at most 255 characters; a text of that length may
// have been cut by the host, which the log is told.
std::string readTextParameter(const std::string& name, std::ostream& log);
bool boolParameter(const std::string& name);

// A task that ends early, by a refusal of its own or by an error the core raised: the busy cursor
// stopped, then one message box "Error: <why>", then, when there is one, the detail the box leaves
// out (a path, the reason in words) as a log line of its own; false, so that the task goes no
// further. execute returns true all the same: box and log are all the user learns.
bool endTask(TaskContext& task, const std::string& why, const std::string& detail = {});

// Each returns whether the task completed; one that did not has ended through endTask.
bool taskEstimate(TaskContext& task);
bool taskApply(TaskContext& task);

// Saves the volume (transposed back when transpose is set) as the only map of the host's current
// functional run, under fileName, whose earlier file set keeps aside first. WriteFileError
// "Cannot Create file: <name>" when it cannot be kept aside or the file does not hold the map.
void saveVdmMap(const Volume& volume, bool transpose, float threshold, float maximum,
                const std::string& fileName, safefile::OutputSet& set);

// Corrects every volume of the loaded project in place and writes it under the "_undist" name
// into copy, header and data file in full beside their targets, for the caller to commit. Values
// that are not finite numbers are left out of the interpolation and stay so in the copy; returns
// how many. A correction beyond the single-precision range is a std::range_error.
std::size_t undistortFmr(const Volume& vdm, FmrProjectHeader& project, bool transpose, StagedProject& copy);
std::size_t undistortDmr(const Volume& vdm, const std::string& fileName, DmrProjectHeader& project,
                         bool transpose, StagedProject& copy);

} // namespace warpmend
