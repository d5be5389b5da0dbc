// Files of a synthetic phantom in the simulated host's formats: a functional run, a VTC and GLMs.
#pragma once

#include <string>

#include "plugins/edgewise/demo/phantom.h"

namespace edgewise {

// The phantom's grid inside the anatomical volume: its voxels are kGridResolution anatomical
// voxels wide, from the volume's origin.
inline constexpr int kGridResolution = 3;

// Writes dir/<stem>.fmr with dir/<stem>.stc (slice data), or dir/<stem>.vtc (voxel courses), in the
// phantom's sample type.
bool writePhantomRun(const Phantom& phantom, const std::string& dir, const std::string& stem,
                     std::string& error);
bool writePhantomVtc(const Phantom& phantom, const std::string& dir, const std::string& stem,
                     std::string& error);

// Writes the phantom's least-squares GLM to path with two contrasts, "Active > Rest" (the
// phantom's contrast) and "Rest > Active" (its negative).
bool writePhantomGlm(const Phantom& phantom, const std::string& path, std::string& error);

} // namespace edgewise
