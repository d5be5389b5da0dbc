// The multi-level VDM estimate: the smoothed column-wise estimate refined level by level with
// trial shifts on small boxes around every voxel with signal.
#pragma once

#include <array>
#include <vector>

#include "plugins/warpmend/containers.h"
#include "plugins/warpmend/vdm.h"
#include <ostream>

namespace warpmend {

// The value the first voxel of a VDM takes when the estimate failed (a cost that is not a number).
constexpr float kFailedEstimateMark = -99.0f;

// The levels of the refinement, one entry per level in each list: the box (its sizes fix the box,
// its values weight the trial shift), the trial shifts in voxels, and the smoothing sigma after
// the level.
struct VdmSchedule {
  std::vector<Volume> localBoxes;
  std::vector<std::vector<float>> shifts;
  std::vector<std::array<double, 3>> smoothing;
};

// The estimate task's levels for runs of this voxel size in millimetres (x, y, z, with x and y
// exchanged for left-right runs): boxes of 7, 7, 5, 5 voxels, shifts of +-5, +-2.4, +-1.5 and
// +-0.75 voxels, smoothing of 20, 12, 6 and 2 over the square root of each axis' voxel size.
VdmSchedule defaultSchedule(std::array<double, 3> voxelSize);
// The column smoothing of both estimators: (0.5, 4 / voxel size y, 0.5).
std::array<double, 3> columnSigma(std::array<double, 3> voxelSize);

// g and r are copies of volAp and volPa, or, with intensity correction, their Jacobian-corrected
// forms under vdm.
void prepareVolumes(Volume& g, Volume& r, const Volume& volAp, const Volume& volPa, const Volume& vdm,
                    bool useIntensityCorrection);

// The VDM of volAp. Costs are sums of squared differences with useSsd, else normalised
// cross-correlation. A start whose cost is not a number returns the smoothed column-wise VDM with
// kFailedEstimateMark in its first voxel. The columns marked in leftOut stay 0 and take no part:
// no trial there, none of their points in a neighbour's box, no weight in any smoothing.
Volume estimateVdm(const Volume& volAp, const Volume& volPa, std::array<double, 3> columnSigma, bool useSsd,
                   const VdmSchedule& schedule, bool useIntensityCorrection, std::ostream& log, int order,
                   const ColumnMask& leftOut = {});
// The VDM smoothed in place with the Gaussian of sigma, the columns marked in leftOut first given
// their nearest other column's values, as the smoothing replicates the border, and 0 after.
void smoothLeavingOut(Volume& vdm, std::array<double, 3> sigma, const ColumnMask& leftOut);

} // namespace warpmend
