// Structural adaptive smoothing of a contrast map with growing kernels and its built-in voxel test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/report.h"
#include "plugins/edgewise/residuals.h"

namespace edgewise {

struct VoxelEdges {
  float x = 1.0f;
  float y = 1.0f;
  float z = 1.0f;
};

// Voxel shape in units of the x edge: r1 = vy / vx, r2 = vz / vx.
struct KernelRatios {
  float r1 = 1.0f;
  float r2 = 1.0f;
};

struct WindowSize {
  int x = 1;
  int y = 1;
  int z = 1;
};

struct TestCoefficients {
  float a0 = 0.0f;
  float a1 = 0.0f;
};

// Plateau kernel of a squared distance over h^2: 1 up to 0.5, 2 (1 - u) below 1, 0 from 1 on.
float kernelWeight(float u);

// Weight factor of the statistical penalty s: 1 up to 0.25, 1 - (s - 0.25) * 4/3 up to 1, and 0 beyond
// (a neighbour whose penalty exceeds 1 is skipped).
float penaltyWeight(float s);

// S1^2 / S2 of the kernel weights over the voxel offsets within bandwidth h: how many independent
// voxels the kernel averages.
float kernelVarianceReduction(float h, const KernelRatios& ratios);

// The bandwidth whose kernelVarianceReduction is target, by bisection from [lo, hi] widened as needed.
float findBandwidth(float lo, float hi, float target, const KernelRatios& ratios, float tolerance);

// 2 int(h) + 1, 2 int(h / r1) + 1, 2 int(h / r2) + 1.
WindowSize kernelWindowSizes(float h, const KernelRatios& ratios);

// Kernel weight of each cell of a wz x wy x wx window (x fastest) around its centre cell.
void locationWeights(const WindowSize& window, const KernelRatios& ratios, float h2, float* out);

// Critical value of the test over n voxels in the mask and k steps.
float segmentationCriticalValue(float df, float n, int k, float alpha);

TestCoefficients testCoefficients(float df, float x);

// Progress fractions: entry k-1 = (w_1 + ... + w_k) / (w_1 + ... + w_K), w_k = 1.25^k.
std::vector<float> bandwidthStepWeights(int k);

// lambda = 16 + exp(2.6 - 3.17 ln df + 8.4 ln ln df).
float adaptationPenalty(float df);

// The voxel edges and the user's choices of a smoothing run: filled once by the run's caller and
// read where they are, by the checks, the segmentation and each of its steps.
struct SmoothingParameters {
  VoxelEdges edges;
  float hmax = 4.0f; // largest bandwidth, in units of the smallest voxel edge
  float delta = 0.0f;
  float alpha = 0.05f;
};

// Everything one smoothing run needs; arrays owned by the caller.
struct SegmentationInput {
  const float* contrastMap = nullptr; // theta0, N floats
  const float* variances = nullptr;   // variance of each estimate, N floats (1e20: none)
  uint8_t* mask = nullptr;            // N bytes; voxels that leave the mask are cleared here
  const float* residuals = nullptr;   // N * T floats, voxel after voxel
  VolumeShape shape;
  float df = 0.0f;
  SmoothingParameters parameters;
};

// Per-voxel state carried over the steps (N entries each).
struct SegmentationState {
  std::vector<float> precision;                // P = 1 / variance
  std::vector<float> smoothedPrecision;        // N_i, precision of the smoothed estimate
  std::vector<float> estimates;                // theta, the current estimates
  std::vector<float> residualVariance;         // s2
  std::vector<float> scaledResidualVariance;   // L = s2 * P
  std::vector<float> smoothedResidualVariance; // W, variance of the smoothed residual course
  std::vector<int32_t> labels;                 // +1, -1 or 0
};

// What a run derives from its input once, for every step.
struct StepConstants {
  KernelRatios ratios;
  float lambda = 16.0f;
  float critical = 0.0f;
  float maskCount = 0.0f; // n, the voxels in the mask
};

// One smoothing and test step at bandwidth h (in x-edge units) over input's arrays, which it only
// reads; newEstimates receives N floats and is copied into state.estimates by the caller.
void adaptiveSegmentationStep(float h, const SegmentationInput& input, const StepConstants& constants,
                              SegmentationState& state, std::vector<float>& newEstimates);

struct SegmentationResult {
  std::vector<float> estimates;                // final smoothed estimates
  std::vector<float> precisions;               // final N_i
  std::vector<float> smoothedResidualVariance; // final W
  std::vector<int32_t> labels;
  int steps = 0; // K, the number of bandwidth steps run
};

// The refusal line ("// EDW> ...") of a run's own choices and grid: alpha <= 0, delta not a number,
// a voxel edge or hmax that is not positive and finite, or an hmax beyond the grid; empty when the
// segmentation can run with them.
std::string checkSmoothingParameters(const VolumeShape& shape, const SmoothingParameters& parameters);

// The refusal line of a df that leaves the test undefined (not above 2); empty otherwise.
std::string checkDegreesOfFreedom(float df);

// The whole run. Logs progress ("// EDW> %1.1f %") and refusals through listener. Returns false
// without a result when the inputs make the arithmetic undefined (empty grid, missing data, df <= 2,
// or what checkSmoothingParameters refuses).
bool runAdaptiveSegmentation(const SegmentationInput& input, SegmentationResult& result,
                             frame::Listener& listener);

// The run alone, for a caller that has checked the input as runAdaptiveSegmentation does.
void segmentCheckedInput(const SegmentationInput& input, SegmentationResult& result,
                         frame::Listener& listener);

// The threshold written for labelled voxels: delta + 1e-5.
float outputThreshold(float delta);

// The map value of a voxel: 0 unlabelled; otherwise the estimate, or thr with the sign of the
// label when the estimate is smaller in magnitude than thr.
float labelledValue(float estimate, int32_t label, float threshold);

} // namespace edgewise
