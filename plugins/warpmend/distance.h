// Similarity measures between two volumes, over all voxels or over a list of points.
#pragma once

#include <vector>

#include "plugins/warpmend/containers.h"

namespace warpmend {

// Voxel coordinates (x, y, z) of the points an operation visits, in the caller's order.
using PointList = std::vector<Dimensions>;

// Normalised cross-correlation, sums in single precision; two constant volumes give NaN.
double ncc(const Volume& vol1, const Volume& vol2);
double ncc(const Volume& vol1, const Volume& vol2, const PointList& points);
// Sum of squared differences: differences in single, squares summed in double.
double ssd(const Volume& vol1, const Volume& vol2);
double ssd(const Volume& vol1, const Volume& vol2, const PointList& points);
// ssd divided by the voxel count.
double meanSsd(const Volume& vol1, const Volume& vol2);
// Mean squared difference over the indices where both elements are nonzero (NaN counts as
// nonzero); 0 when there is none.
double meanSsdNonZero(const Vector& vec1, const Vector& vec2);

} // namespace warpmend
