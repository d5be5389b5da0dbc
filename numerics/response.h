// Sampled gamma and two-gamma response functions, and low-order Legendre bases over a pixel or voxel grid.
#pragma once

namespace numerics {

// Fixed shape of the Legendre bases; nothing changes them.
constexpr int polynomialOrder = 2;
constexpr int basisGridSize = 128;
constexpr int basisSliceCount = 128;

// Number of values legendreBasis2d and legendreBasis3d write (afunc[1..count]).
constexpr int legendreBasis2dCount = (polynomialOrder + 1) * (polynomialOrder + 2) / 2;
constexpr int legendreBasis3dCount =
    (polynomialOrder + 1) * (polynomialOrder + 2) * (polynomialOrder + 3) / 6;

// out[k] = gamma density with the given shape and rate at u[k] for u[k] > 0, else 0. Returns true.
bool gammaDensity(int count, const double* u, double shape, double rate, double* out);

// Two-gamma response sampled every TR, peak-normalised. p[0..6]: shapes times scales (p[0], p[1]),
// time scales (p[2], p[3]), undershoot divisor (p[4]), onset (p[5]) and length (p[6]), both in the
// unit of TR. out must hold int(p[6]/TR) + 1 values. Returns false and writes nothing when TR,
// the oversampling factor, p[2] or p[3] is not above 0, a value is not finite, or the sample count
// exceeds int's range. A work vector that cannot be allocated throws the toolkit's AllocationError.
bool twoGammaResponse(float tr, const float* p, int oversampling, double* out);

// Products of Legendre polynomials of total degree <= polynomialOrder of the column and row of the
// 1-based pixel number `position` on a 256-wide grid, into afunc[1..legendreBasis2dCount].
// Returns false and writes nothing when position is not finite or beyond int's range.
bool legendreBasis2d(float position, float* afunc);

// The same over column, row and slice of the 1-based voxel number `position` on a grid of
// basisGridSize x basisGridSize x basisSliceCount, into afunc[1..legendreBasis3dCount].
bool legendreBasis3d(float position, float* afunc);

} // namespace numerics
