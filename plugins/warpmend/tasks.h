// The plug-in's tasks and the dialog texts they share; they run inside execute, report through
// the log stream and raise the subsystem's errors.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "plugins/warpmend/containers.h"
#include "plugins/warpmend/dmrproject.h"
#include "plugins/warpmend/fmrproject.h"

namespace warpmend {

// The text cut at every line feed; empty pieces are dropped, carriage returns kept.
std::vector<std::string> splitLines(const std::string& text);

// A string dialog parameter. The host writes at most 255 characters; a text of that length may
// have been cut by the host, which the log is told.
std::string readTextParameter(const std::string& name, std::ostream& log);
bool boolParameter(const std::string& name);

void taskEstimate(std::ostream& log);
void taskApply(std::ostream& log);

// Saves the volume (transposed back when transpose is set) as the only map of the host's current
// functional run, under fileName.
void saveVdmMap(const Volume& volume, bool transpose, float threshold, float maximum,
                const std::string& fileName);

// Corrects every volume of the loaded project in place and saves it under the "_undist" name.
void undistortFmr(const Volume& vdm, FmrProjectHeader& project, bool transpose);
void undistortDmr(const Volume& vdm, const std::string& fileName, DmrProjectHeader& project, bool transpose);

} // namespace warpmend
