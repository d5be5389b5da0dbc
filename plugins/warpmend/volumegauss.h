// Gaussian kernels and smoothing: whole volumes by circular convolution with the host's FFT
// functions after border replication, weighted direct smoothing, and the y derivative.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "plugins/warpmend/containers.h"

namespace warpmend {

// The host exports these under its own prefix with FFTW 3's single-precision interface; the
// library declares the types itself and never links FFTW.
struct HostFftPlanData;
using HostFftPlan = HostFftPlanData*;
using HostFftComplex = float[2];

struct HostFftApi {
  void* (*zl_fftwf_malloc)(std::size_t bytes) = nullptr;
  void (*zl_fftwf_free)(void* block) = nullptr;
  HostFftPlan (*zl_fftwf_plan_dft_r2c_3d)(int n0, int n1, int n2, float* in, HostFftComplex* out,
                                          unsigned flags) = nullptr;
  HostFftPlan (*zl_fftwf_plan_dft_c2r_3d)(int n0, int n1, int n2, HostFftComplex* in, float* out,
                                          unsigned flags) = nullptr;
  void (*zl_fftwf_execute)(HostFftPlan plan) = nullptr;
  void (*zl_fftwf_destroy_plan)(HostFftPlan plan) = nullptr;
};

// The library's table, kept from one binding to the next.
extern HostFftApi hostFftApi;

// Binds the six functions in table order from the loaded host ("Sylvane.exe", then
// "SylvaneZL.exe"); false when no host is loaded or at the first name that does not resolve
// (the entries before it stay stored).
bool loadFftFunctions();

// n samples of the Gaussian (order 0) or its first or second derivative (order 1, 2), centred at
// index n / 2, not renormalised; empty for n below 1.
std::vector<double> gaussKernel1d(int n, double sigma, int order);
// Products of 1-D kernels inside a window of about +-6 sigma around the centre (the rest 0);
// with wrap the centre moves to index 0 and negative offsets to the top end.
Matrix gaussKernel2d(std::array<int32_t, 2> sizes, std::array<double, 2> sigmas, std::array<int, 2> orders,
                     bool wrap);
Volume gaussKernel3d(const Dimensions& dims, std::array<double, 3> sigmas, std::array<int, 3> orders,
                     bool wrap);

// The input becomes its circular convolution with the kernel (same dimensions), through the
// host's FFT functions. A host buffer or plan that cannot be had throws std::runtime_error;
// every buffer and plan obtained is given back on every path.
void fftConvolve(Volume& input, const Volume& kernel);

// Border margin that keeps the circular convolution's wrap-around out of the volume:
// max(7, trunc(6 sigma) + 1) voxels. A sigma that is not positive and finite, or one that would
// need a margin beyond any real volume, throws std::runtime_error.
int32_t smoothingMargin(double sigma);

// Separable Gaussian (derivative orders per axis) by FFT convolution of the border-replicated
// volume, cropped back: in place, or into a new volume.
void gaussSmooth(Volume& volume, std::array<double, 3> sigmas, std::array<int, 3> orders);
Volume gaussSmooth(const Volume& volume, std::array<double, 3> sigmas, std::array<int, 3> orders);

// Central difference along y; 0 in the first and last row.
Volume derivativeY(const Volume& volume);

// Each value becomes the kernel-and-weight weighted sum over the kernel window (centred at the
// kernel's size / 2) of the unsmoothed values inside the grid, skipping zero weights (NaN counts
// as nonzero); divided by the summed weights when normalise is set and that sum is positive.
// The Matrix form keeps an element whose window holds only zero weights.
void smoothWeighted(Volume& values, const Volume& kernel, const Volume& weights, bool normalise);
void smoothWeighted(Matrix& values, const Matrix& kernel, const Matrix& weights, bool normalise);

} // namespace warpmend
