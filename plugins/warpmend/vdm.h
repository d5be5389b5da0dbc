// Voxel displacement maps (VDMs): displacements along y in voxels. Applying a map samples the
// source at y + VDM (negate false) or y - VDM (negate true); inversion, fold count and repair,
// and the intensity correction by the displacement's Jacobian.
#pragma once

#include <cstddef>
#include <vector>

#include "plugins/warpmend/containers.h"
#include "plugins/warpmend/distance.h"

namespace warpmend {

// dst(x, y, z) = src.sampleTrilinear(x, y +- vdm(x, y, z), z).
void applyVdmLinear(Volume& dst, const Volume& src, const Volume& vdm, bool negate = true);
// The same with the cubic B-spline of src (prefiltered once per call).
void applyVdmBspline(Volume& dst, const Volume& src, const Volume& vdm, bool negate = true);
// Rewrites dst at the listed points only: src sampled linearly along y at
// y +- (shift * box(local point) + vdm(point)) when that lies strictly inside (0, ny - 1);
// other points keep their values. The lists are trusted to lie inside the volumes and the box.
void applyVdmAtPoints(Volume& dst, const Volume& src, const Volume& vdm, const PointList& points,
                      const Volume& box, const PointList& localPoints, float shift, bool negate = true);

// The inverse displacement, column by column. Targets that no pair of mapped positions brackets
// take the nearest computed target of their column, and a column with none takes 0.
Volume invertVdm(const Volume& vdm);
// Neighbour pairs along y that differ by more than one voxel.
int countVdmFolds(const Volume& vdm);
// Moves the two values of every fold 0.05 toward each other, pass after pass, until a pass
// changes nothing; pairs with a value that is not finite are left alone and the passes per
// column are bounded, so it always ends. Returns the number of moves.
int repairVdmFolds(Volume& vdm);
// Gives every voxel that is not a finite number the value of the nearest finite voxel of its
// column (the lower one on a tie; 0 in a column without any), so that smoothing and interpolation
// do not spread it. Returns how many voxels were filled.
std::size_t fillNonFinite(Volume& volume);

// Columns (x, z) that an estimate leaves out, one flag per column at x + nx * z; empty when none is.
using ColumnMask = std::vector<char>;
// Whether column (x, z) of a grid nx columns wide is marked.
inline bool isMarked(const ColumnMask& marked, int32_t nx, int32_t x, int32_t z) {
  return !marked.empty() &&
         marked[static_cast<std::size_t>(x) + static_cast<std::size_t>(nx) * static_cast<std::size_t>(z)] !=
             0;
}
// The columns of two volumes of equal dimensions that hold no finite value in either of them.
ColumnMask columnsWithoutFiniteValues(const Volume& a, const Volume& b);
// The number of columns marked.
std::size_t markedColumns(const ColumnMask& marked);
// Every voxel of a marked column takes the value of its row in the nearest column that is not
// marked (distance in voxels across x and z; the first in z, then x, order on a tie), as the
// Gaussian smoothing replicates a volume's border: a left-out column then pulls no neighbour
// toward the value it happens to hold. Nothing changes when every column is marked.
void replicateIntoColumns(Volume& volume, const ColumnMask& marked);
// Every voxel of a marked column set to value.
void setColumns(Volume& volume, const ColumnMask& marked, float value);

// out1 = vol1 x (1 - dInv/dy) and out2 = vol2 x (1 + dInv/dy), each factor moved by the VDM.
void correctIntensity(Volume& out1, Volume& out2, const Volume& vol1, const Volume& vol2, const Volume& vdm);

} // namespace warpmend
