// Residual time courses, variance of a contrast estimate and degrees of freedom of one GLM contrast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace edgewise {

// Grid and length of the data that is smoothed; voxel v = x + dimX * (y + dimY * z).
struct VolumeShape {
  int32_t dimX = 0;
  int32_t dimY = 0;
  int32_t dimZ = 0;
  int32_t nrOfTimePoints = 0;
};

struct ValueRange {
  float min = 0.0f;
  float max = 0.0f;
  float mean = 0.0f;
};

// Read-only view of a document's time courses, as the host hands them out. Exactly one pointer is
// set; the arrays belong to the host and are never written.
struct TimeCourses {
  const float* const* floatVolumes = nullptr; // functional run: T pointers to N floats each
  const int16_t* const* intVolumes = nullptr; // functional run, 16-bit: T pointers to N values
  const float* floatVoxels = nullptr;         // volume time course: N * T floats, voxel after voxel
  const int16_t* intVoxels = nullptr;         // volume time course, 16-bit, same layout

  static TimeCourses volumes(const float* const* v) { return {v, nullptr, nullptr, nullptr}; }
  static TimeCourses volumes(const int16_t* const* v) { return {nullptr, v, nullptr, nullptr}; }
  static TimeCourses voxels(const float* v) { return {nullptr, nullptr, v, nullptr}; }
  static TimeCourses voxels(const int16_t* v) { return {nullptr, nullptr, nullptr, v}; }
};

// What the computation needs of a GLM (all arrays owned by the caller, read only).
struct GlmModel {
  int nrOfTimePoints = 0;         // T: rows of the design, samples per course
  int nrOfPredictors = 0;         // P
  int serialCorrelationOrder = 0; // p: 0, 1 or 2
  bool percentSignalChange = false;
  const float* const* designMatrix = nullptr; // T rows of P values
  const float* const* inverseXtX = nullptr;   // P rows of P values
  // The GLM's maps, N floats each, map after map: map k + 2 is the beta of predictor k and map
  // 2P + 2 + m the serial-correlation coefficient a_m; glmMapCount maps are read at most.
  const float* maps = nullptr;
};

// Number of maps the computation reads from GlmModel::maps.
int glmMapCount(int nrOfPredictors, int serialCorrelationOrder);

// Autoregressive coefficients used to pre-whiten a voxel from its serial-correlation coefficients.
struct ArCoefficients {
  float phi1 = 0.0f;
  float phi2 = 0.0f;
  bool usable = true; // false when |a1| >= 1 or a coefficient is not finite
};
ArCoefficients autoregressiveCoefficients(int order, float a1, float a2);

// Reasons that make the contrast computation undefined; the empty text when the inputs are usable.
// nrOfWeights is the contrast record's weight count, of which the first P are used.
std::string checkContrastInputs(const GlmModel& glm, const VolumeShape& shape, const float* weights,
                                int nrOfWeights);

// checkContrastInputs, and exactly one set of time courses.
std::string checkResidualInputs(const GlmModel& glm, const VolumeShape& shape, const TimeCourses& courses,
                                const float* weights, int nrOfWeights);

// Clears mask[v] (N bytes) for every voxel whose time course, beta maps or serial-correlation maps
// hold a value that is not finite, and returns how many voxels that are. Such a voxel has no
// residual variance to test with; every other voxel keeps its byte. The inputs must have passed
// checkResidualInputs.
std::size_t maskNonFiniteVoxels(const GlmModel& glm, const VolumeShape& shape, const TimeCourses& courses,
                                uint8_t* mask);

// Fills variances (N floats: variance of c'beta per voxel, 1e20 where none can be formed) and betas
// (P * N floats, beta map k at k * N), and returns the residual courses (N * T floats, voxel after
// voxel) in residuals. mask (N bytes) selects the voxels whose pre-whitened residuals are centred.
// Returns false with the reason in why, and writes nothing, when checkResidualInputs refuses or an
// array is missing.
// Work arrays are allocated per call; a failed allocation escapes as std::bad_alloc or
// numerics::AllocationError, for the caller's boundary to catch.
bool contrastVarianceAndResiduals(const GlmModel& glm, const VolumeShape& shape, const TimeCourses& courses,
                                  const uint8_t* mask, const float* weights, int nrOfWeights,
                                  float* variances, float* betas, std::vector<float>& residuals,
                                  std::string& why);

// The computation of contrastVarianceAndResiduals alone, for a caller that has checked the same
// inputs (checkContrastInputs, one set of time courses, the three arrays present).
void fillVarianceAndResiduals(const GlmModel& glm, const VolumeShape& shape, const TimeCourses& courses,
                              const uint8_t* mask, const float* weights, float* variances, float* betas,
                              std::vector<float>& residuals);

// Degrees of freedom of the contrast: T - P, divided by 1 + 2 rho^2 for a serial-correlation
// model (rho: lag-p autocorrelation of the contrast-weighted design). nrOfVolumes is the
// document's count; the design's own rows are glm.nrOfTimePoints. rho is taken as 0 when the
// weighted design has no energy.
float effectiveDegreesOfFreedom(const GlmModel& glm, const float* weights, int nrOfVolumes);

// value v = sum over k < P of c_k * beta_k[v].
std::vector<float> contrastEstimateMap(const float* betas, const float* weights, std::size_t nrOfVoxels,
                                       int nrOfPredictors);

// out[v] = mean of R[v][t]^2 - (mean of R[v][t])^2 where mask[v] is set, 1e20 elsewhere.
void residualVarianceMap(const float* residuals, const uint8_t* mask, int dimX, int dimY, int dimZ,
                         int nrOfTimePoints, float* out);

// y[i] += a * x[i] for i < n; nothing when n <= 0, a == 0 or an increment is not 1.
void addScaled(int n, float a, const float* x, int incX, float* y, int incY);

// min and max start at 1e21 and -1e21; mean = sum / n (0 when n <= 0).
ValueRange minMaxMean(const float* values, std::size_t n);

} // namespace edgewise
