// Geometric resampling of volumes and cubic B-spline interpolation with a zero boundary.
#pragma once

#include <array>
#include <vector>

#include "plugins/warpmend/containers.h"

namespace warpmend {

// A position in voxel coordinates (x, y, z) of a coefficient grid.
using SamplePoint = std::array<float, 3>;

// The volume grows by 2 px, 2 py, 2 pz voxels; border values repeat outward.
void padReplicate(Volume& volume, int32_t px, int32_t py, int32_t pz);

// dst(p) = src.sampleTrilinear(M p) for every voxel p of dst; dst and src must differ.
void resampleAffine(Volume& dst, const Volume& src, const Transform4& m);
// As resampleAffine with M acting about the centres of the two grids.
void transformVolume(Volume& dst, const Volume& src, const Transform4& m);
// src scaled onto dst's grid (dst keeps its dimensions) with matching centres.
void resizeVolume(Volume& dst, const Volume& src);

// Coefficients (x fastest) of the cubic B-spline through the values with zero coefficients
// outside the grid; empty for an empty grid. Axes of size 1 are handled.
std::vector<double> bsplineCoefficients(const float* values, const Dimensions& dims);
// One value per point into out, in list order; 0 more than 2 voxels outside the grid, NaN at a
// point with a coordinate that is not a number.
void bsplineSample(const std::vector<double>& coefficients, const Dimensions& dims,
                   const std::vector<SamplePoint>& points, float* out);

} // namespace warpmend
