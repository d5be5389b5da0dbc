// The column-wise VDM estimate: every phase-encoding column of the two runs is modelled by a scale
// and a shift fitted by Gauss-Newton steps, with the parameter maps smoothed between passes.
#pragma once

#include <array>
#include <cstdint>

#include "plugins/warpmend/containers.h"
#include "plugins/warpmend/vdm.h"
#include <ostream>

namespace warpmend {

// Both estimators fit only where the runs exceed this intensity.
constexpr float kSignalFloor = 100.0f;

// The ny values vol(row, y, slice).
Vector extractColumn(const Volume& vol, int32_t row, int32_t slice);

// The VDM of volAp (volPa's is its negative), from the runs smoothed with sigma (voxels per axis)
// and Gaussian derivative order `order` on every axis (1, 2; any other value the plain Gaussian).
// Progress lines go to the log stream, each flushed. Columns whose smoothed maximum in either run
// is 100 or less stay 0, and so do the columns marked in leftOut: they are not fitted, and their
// values reach no neighbour through the smoothing.
Volume estimateVdmColumnwise(const Volume& volAp, const Volume& volPa, std::array<double, 3> sigma,
                             std::ostream& log, int order, const ColumnMask& leftOut = {});

} // namespace warpmend
