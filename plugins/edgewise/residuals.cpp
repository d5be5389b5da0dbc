// Residual time courses, variance of a contrast estimate and degrees of freedom of one GLM contrast.
#include "plugins/edgewise/residuals.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "numerics/matrix.h"
#include "numerics/toolkit.h"

namespace edgewise {

namespace {

// Marks a voxel for which no variance could be formed; the smoothing engine drops such voxels.
constexpr float noVariance = 1e20f;

// Each dimension is widened to size_t before multiplying, so a large grid's voxel count cannot
// overflow int.
std::size_t voxelCount(const VolumeShape& shape) {
  return static_cast<std::size_t>(shape.dimX) * static_cast<std::size_t>(shape.dimY) *
         static_cast<std::size_t>(shape.dimZ);
}

// One voxel's course as floats, whatever the document's layout and sample type.
void readCourse(const TimeCourses& c, std::size_t voxel, int t, float* out) {
  // Voxel-major layouts keep voxel v's T samples at v*T through v*T+T-1. Volume-major layouts
  // index volume i by voxel instead. The first non-null view wins, and intVoxels is read when the
  // other three are null. checkResidualInputs requires exactly one view to be set.
  const std::size_t first = voxel * static_cast<std::size_t>(t);
  if (c.floatVolumes != nullptr) {
    for (int i = 0; i < t; ++i)
      out[i] = c.floatVolumes[i][voxel];
  } else if (c.intVolumes != nullptr) {
    for (int i = 0; i < t; ++i)
      out[i] = static_cast<float>(c.intVolumes[i][voxel]);
  } else if (c.floatVoxels != nullptr) {
    for (int i = 0; i < t; ++i)
      out[i] = c.floatVoxels[first + i];
  } else {
    for (int i = 0; i < t; ++i)
      out[i] = static_cast<float>(c.intVoxels[first + i]);
  }
}

// Counts how many of the four layouts are set. checkResidualInputs rejects any count other than
// one.
int viewCount(const TimeCourses& c) {
  return (c.floatVolumes != nullptr) + (c.intVolumes != nullptr) + (c.floatVoxels != nullptr) +
         (c.intVoxels != nullptr);
}

// A percent-signal-change GLM was fitted on courses scaled to a mean of 100.
void scaleToPercent(float* y, int t) {
  // A zero mean leaves the course unscaled. Otherwise every sample is multiplied by 100/mean, so a
  // course of 200, 200 becomes 100, 100.
  float sum = 0.0f;
  for (int i = 0; i < t; ++i)
    sum += y[i];
  const float mean = sum / static_cast<float>(t);
  if (mean == 0.0f)
    return;
  const float f = 100.0f / mean;
  for (int i = 0; i < t; ++i)
    y[i] *= f;
}

// c' A c over the first p weights, the off-diagonal part from the upper triangle.
float quadraticForm(const float* c, const float* const* a, int p) {
  // Only the diagonal and upper triangle are read, so A is taken as symmetric. For example, c =
  // (1, -1) and A = [[2, 1], [1, 3]] give 2 + 3 + 2*(-1) = 3.
  float q = 0.0f;
  for (int m = 0; m < p; ++m)
    q += c[m] * c[m] * a[m][m];
  float cross = 0.0f;
  for (int m = 0; m < p; ++m) {
    for (int n = m + 1; n < p; ++n)
      cross += c[m] * c[n] * a[m][n];
  }
  return q + 2.0f * cross;
}

// r_t = e_t - sum over m <= min(t, p) of phi_m e_{t-m}.
float whitened(const float* e, int t, const ArCoefficients& ar, int order) {
  // Lags reaching before sample 0 are dropped. So e[0] passes unchanged, and with order 2 sample 1
  // loses only phi1*e[0].
  float r = e[t];
  if (order >= 1 && t >= 1)
    r -= ar.phi1 * e[t - 1];
  if (order >= 2 && t >= 2)
    r -= ar.phi2 * e[t - 2];
  return r;
}

// Zero, negative, NaN and infinite variances are all stored as the noVariance marker.
float storedVariance(float v) {
  return (v > 0.0f && std::isfinite(v)) ? v : noVariance;
}

// Per-call work space of the pre-whitened design: Xw (T x P), its transpose, Xw'Xw and its inverse.
class WhitenedDesign {
public:
  // One instance is built per fillVarianceAndResiduals call and reused for every voxel, so the
  // voxel loop allocates no matrices.
  WhitenedDesign(int t, int p)
      : t_(t), p_(p), xw_(0, t - 1, 0, p - 1), xwT_(0, p - 1, 0, t - 1), g_(0, p - 1, 0, p - 1),
        gInv_(0, p - 1, 0, p - 1) {}

  // c' (Xw'Xw)^+ c for the design whitened with the voxel's coefficients, row 0 left as it is.
  float contrastFactor(const GlmModel& glm, const ArCoefficients& ar, const float* c) {
    const float* const* x = glm.designMatrix;
    const int order = glm.serialCorrelationOrder;
    // This applies the same truncated filter as whitened(), so the design and the residuals are
    // whitened identically for each voxel.
    for (int i = 0; i < t_; ++i) {
      for (int k = 0; k < p_; ++k) {
        float w = x[i][k];
        if (order >= 1 && i >= 1)
          w -= ar.phi1 * x[i - 1][k];
        if (order >= 2 && i >= 2)
          w -= ar.phi2 * x[i - 2][k];
        xw_[i][k] = w;
      }
    }
    numerics::transposeMatrix(xw_.get(), xwT_.get(), t_, p_);
    numerics::multiplyByTranspose(xwT_.get(), g_.get(), p_, t_);
    numerics::pseudoInverse(g_.get(), gInv_.get(), p_);
    return quadraticForm(c, gInv_.get(), p_);
  }

private:
  int t_;
  int p_;
  numerics::RangeMatrix<float> xw_;
  numerics::RangeMatrix<float> xwT_;
  numerics::RangeMatrix<float> g_;
  numerics::RangeMatrix<float> gInv_;
};

// One voxel: residuals into r (T floats), returns the variance of c'beta (noVariance when none).
struct VoxelFit {
  // The GLM maps are stacked map by map, nrOfVoxels floats each. Predictor k's beta is map k+2,
  // and the lag-m autocorrelation is map 2p+2+m.
  const GlmModel& glm;
  const float* weights;
  std::size_t nrOfVoxels;
  float q0; // c'(X'X)^-1 c, used without serial correlation
  WhitenedDesign* design;
  std::vector<float> e;
  std::vector<float> beta;

  // The method reads the betas, forms the OLS residuals and whitens them with the voxel's AR
  // coefficients. It optionally centres them, then scales c'(Xw'Xw)^+c by rss/(t-p). The scratch
  // vectors e and beta are reused across voxels.
  float fit(std::size_t v, const float* y, bool centre, float* r) {
    const int t = glm.nrOfTimePoints;
    const int p = glm.nrOfPredictors;
    const int order = glm.serialCorrelationOrder;
    for (int k = 0; k < p; ++k)
      beta[k] = glm.maps[(k + 2) * nrOfVoxels + v];
    for (int i = 0; i < t; ++i) {
      float fitted = 0.0f;
      for (int k = 0; k < p; ++k)
        fitted += glm.designMatrix[i][k] * beta[k];
      e[i] = y[i] - fitted;
    }
    // With order 0 the default-constructed coefficients are kept, the same values
    // autoregressiveCoefficients returns for order <= 0.
    ArCoefficients ar;
    if (order > 0) {
      const float a1 = glm.maps[(2 * p + 3) * nrOfVoxels + v];
      const float a2 = order > 1 ? glm.maps[(2 * p + 4) * nrOfVoxels + v] : 0.0f;
      ar = autoregressiveCoefficients(order, a1, a2);
    }
    if (!ar.usable) {
      // No stationary process to whiten with: keep the plain residuals, give the voxel no variance.
      for (int i = 0; i < t; ++i)
        r[i] = e[i];
      return noVariance;
    }
    float sum = 0.0f;
    for (int i = 0; i < t; ++i) {
      r[i] = whitened(e.data(), i, ar, order);
      sum += r[i];
    }
    // Centring applies only to whitened courses of voxels inside the mask. Voxels outside the mask
    // keep their uncentred residuals.
    if (order > 0 && centre) {
      const float mean = sum / static_cast<float>(t);
      for (int i = 0; i < t; ++i)
        r[i] -= mean;
    }
    float rss = 0.0f;
    for (int i = 0; i < t; ++i)
      rss += r[i] * r[i];
    // A voxel without residual energy has variance 0 whatever q is; skip the inverse then.
    if (rss == 0.0f)
      return noVariance;
    // Order 0 reuses q0, which is shared by all voxels. For example, q = 0.5, rss = 20, t = 12 and
    // p = 2 give 0.5/10*20 = 1.0. checkContrastInputs guarantees t - p >= 1.
    const float q = order == 0 ? q0 : design->contrastFactor(glm, ar, weights);
    return storedVariance(q / static_cast<float>(t - p) * rss);
  }
};

bool allFinite(const float* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i]))
      return false;
  }
  return true;
}

} // namespace

// The result is 2p+3+order maps with serial correlation, else p+2. For example, p = 3 with order 2
// gives 11 maps, and with order 0 gives 5.
int glmMapCount(int nrOfPredictors, int serialCorrelationOrder) {
  return serialCorrelationOrder > 0 ? 2 * nrOfPredictors + 3 + serialCorrelationOrder : nrOfPredictors + 2;
}

// Order 2 solves Yule-Walker from the lag-1 and lag-2 correlations. For example, a1 = 0.5 and a2 =
// 0.4 give d = 0.75, phi1 = 0.5*0.6/0.75 = 0.4 and phi2 = 0.15/0.75 = 0.2.
ArCoefficients autoregressiveCoefficients(int order, float a1, float a2) {
  ArCoefficients ar;
  if (order <= 0)
    return ar;
  // Requiring |a1| < 1 keeps d positive for order 2. a2 is checked only for finiteness.
  if (!std::isfinite(a1) || std::fabs(a1) >= 1.0f || (order > 1 && !std::isfinite(a2))) {
    ar.usable = false;
    return ar;
  }
  if (order == 1) {
    // The Yule-Walker solution of an order-1 process is its lag-1 correlation itself.
    ar.phi1 = a1;
    return ar;
  }
  const float d = 1.0f - a1 * a1;
  ar.phi1 = a1 * (1.0f - a2) / d;
  ar.phi2 = (a2 - a1 * a1) / d;
  return ar;
}

// The checks run in order and the first failing reason is returned. An empty string means the
// inputs passed. Requiring t > p keeps the t-p divisor in VoxelFit::fit at least 1.
std::string checkContrastInputs(const GlmModel& glm, const VolumeShape& shape, const float* weights,
                                int nrOfWeights) {
  const int t = glm.nrOfTimePoints;
  const int p = glm.nrOfPredictors;
  if (shape.dimX <= 0 || shape.dimY <= 0 || shape.dimZ <= 0)
    return "the data have an empty grid.";
  if (shape.nrOfTimePoints != t)
    return "the GLM and the data differ in their number of time points.";
  if (p <= 0)
    return "the GLM has no predictors.";
  if (t <= p)
    return "the GLM needs more time points than predictors.";
  if (glm.serialCorrelationOrder < 0 || glm.serialCorrelationOrder > 2) {
    return "the GLM's serial-correlation order is not 0, 1 or 2.";
  }
  if (glm.designMatrix == nullptr || glm.inverseXtX == nullptr || glm.maps == nullptr) {
    return "the GLM has no design matrix or no maps.";
  }
  if (weights == nullptr || nrOfWeights < p)
    return "the contrast has fewer weights than the GLM has predictors.";
  if (!allFinite(weights, p))
    return "the contrast has a weight that is not a number.";
  // Only the first p weights are examined; any weights beyond p are ignored.
  bool zero = true;
  for (int k = 0; k < p; ++k)
    zero = zero && weights[k] == 0.0f;
  if (zero)
    return "the contrast has only zero weights.";
  return {};
}

// Adds the single-layout requirement on top of the contrast checks and keeps the first reason
// found.
std::string checkResidualInputs(const GlmModel& glm, const VolumeShape& shape, const TimeCourses& courses,
                                const float* weights, int nrOfWeights) {
  std::string why = checkContrastInputs(glm, shape, weights, nrOfWeights);
  if (why.empty() && viewCount(courses) != 1)
    why = "the time courses are missing.";
  return why;
}

// The mask is cleared for voxels whose course, beta maps or AR maps hold a non-finite value. It is
// never set to 1. The returned count includes voxels that were already cleared. Maps 0, 1 and p+2
// through 2p+2 are not scanned.
std::size_t maskNonFiniteVoxels(const GlmModel& glm, const VolumeShape& shape, const TimeCourses& courses,
                                uint8_t* mask) {
  const std::size_t n = voxelCount(shape);
  const int t = glm.nrOfTimePoints;
  std::vector<uint8_t> bad(n, 0);
  const auto scanMap = [&](int index) {
    const float* map = glm.maps + static_cast<std::size_t>(index) * n;
    for (std::size_t v = 0; v < n; ++v)
      bad[v] |= std::isfinite(map[v]) ? 0 : 1;
  };
  // 16-bit samples are always finite; float volumes are read volume by volume, as they lie.
  if (courses.floatVolumes != nullptr) {
    for (int i = 0; i < t; ++i) {
      const float* volume = courses.floatVolumes[i];
      for (std::size_t v = 0; v < n; ++v)
        bad[v] |= std::isfinite(volume[v]) ? 0 : 1;
    }
  } else if (courses.floatVoxels != nullptr) {
    const std::size_t samples = n * static_cast<std::size_t>(t);
    for (std::size_t i = 0; i < samples; ++i)
      bad[i / static_cast<std::size_t>(t)] |= std::isfinite(courses.floatVoxels[i]) ? 0 : 1;
  }
  const int p = glm.nrOfPredictors;
  for (int k = 0; k < p; ++k)
    scanMap(k + 2);
  for (int m = 1; m <= glm.serialCorrelationOrder; ++m)
    scanMap(2 * p + 2 + m);
  std::size_t count = 0;
  for (std::size_t v = 0; v < n; ++v) {
    if (bad[v] != 0) {
      mask[v] = 0;
      ++count;
    }
  }
  return count;
}

// The function returns false with a reason in why, or true with why empty after filling every
// output.
bool contrastVarianceAndResiduals(const GlmModel& glm, const VolumeShape& shape, const TimeCourses& courses,
                                  const uint8_t* mask, const float* weights, int nrOfWeights,
                                  float* variances, float* betas, std::vector<float>& residuals,
                                  std::string& why) {
  why = checkResidualInputs(glm, shape, courses, weights, nrOfWeights);
  if (why.empty() && (mask == nullptr || variances == nullptr || betas == nullptr))
    why = "no room for the results.";
  if (!why.empty())
    return false;
  fillVarianceAndResiduals(glm, shape, courses, mask, weights, variances, betas, residuals);
  return true;
}

// The betas are copied predictor-major, n floats per predictor. Residuals are appended
// voxel-major, T floats per voxel. residualVarianceMap reads that same layout.
void fillVarianceAndResiduals(const GlmModel& glm, const VolumeShape& shape, const TimeCourses& courses,
                              const uint8_t* mask, const float* weights, float* variances, float* betas,
                              std::vector<float>& residuals) {
  const std::size_t n = voxelCount(shape);
  const int t = glm.nrOfTimePoints;
  const int p = glm.nrOfPredictors;
  for (int k = 0; k < p; ++k) {
    const float* beta = glm.maps + static_cast<std::size_t>(k + 2) * n;
    std::copy(beta, beta + n, betas + static_cast<std::size_t>(k) * n);
  }

  // Filled voxel by voxel without clearing first: the array is as large as the time courses.
  residuals.clear();
  // shrink_to_fit asks to release a previous call's buffer before the full-size reserve.
  residuals.shrink_to_fit();
  residuals.reserve(n * static_cast<std::size_t>(t));
  // Without serial correlation, fit uses q0 and never dereferences design, so it can stay null.
  std::unique_ptr<WhitenedDesign> design;
  if (glm.serialCorrelationOrder > 0)
    design = std::make_unique<WhitenedDesign>(t, p);
  // q0 is computed once from the unwhitened (X'X)^-1 for the whole volume.
  VoxelFit fit{glm,
               weights,
               n,
               quadraticForm(weights, glm.inverseXtX, p),
               design.get(),
               std::vector<float>(static_cast<std::size_t>(t)),
               std::vector<float>(static_cast<std::size_t>(p))};
  std::vector<float> y(static_cast<std::size_t>(t));
  std::vector<float> r(static_cast<std::size_t>(t));
  for (std::size_t v = 0; v < n; ++v) {
    readCourse(courses, v, t, y.data());
    if (glm.percentSignalChange)
      scaleToPercent(y.data(), t);
    // The mask only decides centring here. Masked-out voxels still receive a variance and
    // residuals.
    variances[v] = fit.fit(v, y.data(), mask[v] != 0, r.data());
    residuals.insert(residuals.end(), r.begin(), r.end());
  }
}

// The base df is nrOfVolumes - p, which need not equal the GLM's time-point count. With serial
// correlation, df is divided by 2*rho^2 + 1. For example, df = 100 and rho = 0.5 give about 66.7.
float effectiveDegreesOfFreedom(const GlmModel& glm, const float* weights, int nrOfVolumes) {
  const int p = glm.nrOfPredictors;
  const float df = static_cast<float>(nrOfVolumes - p);
  const int lag = glm.serialCorrelationOrder;
  if (lag == 0)
    return df;
  const int t = glm.nrOfTimePoints;
  std::vector<float> s(static_cast<std::size_t>(t > 0 ? t : 0), 0.0f);
  // s mixes the design columns using only the diagonal of (X'X)^-1 and the contrast weights.
  for (int i = 0; i < t; ++i) {
    for (int k = 0; k < p; ++k)
      s[i] += weights[k] * glm.inverseXtX[k][k] * glm.designMatrix[i][k];
  }
  float lagged = 0.0f;
  // The autocorrelation is taken at the single lag equal to the order, so order 2 ignores lag 1.
  for (int i = lag; i < t; ++i)
    lagged += s[i] * s[i - lag];
  float energy = 0.0f;
  for (int i = 0; i < t; ++i)
    energy += s[i] * s[i];
  // Zero or non-finite energy sets rho to 0, which leaves df unchanged.
  const float rho = (energy > 0.0f && std::isfinite(energy)) ? lagged / energy : 0.0f;
  return df / (2.0f * rho * rho + 1.0f);
}

// Reads predictor-major betas as fillVarianceAndResiduals writes them. For example, weights (1,
// -1) with betas 3 and 1 give 2.
std::vector<float> contrastEstimateMap(const float* betas, const float* weights, std::size_t nrOfVoxels,
                                       int nrOfPredictors) {
  std::vector<float> out(nrOfVoxels, 0.0f);
  for (std::size_t v = 0; v < nrOfVoxels; ++v) {
    float sum = 0.0f;
    for (int k = 0; k < nrOfPredictors; ++k)
      sum += weights[k] * betas[static_cast<std::size_t>(k) * nrOfVoxels + v];
    out[v] = sum;
  }
  return out;
}

// Each voxel's value is the residual variance divided by T, not T-1, computed as mean of squares
// minus squared mean. For example, residuals 1, -1, 3, -3 give 20/4 - 0 = 5. Masked-out voxels get
// noVariance.
void residualVarianceMap(const float* residuals, const uint8_t* mask, int dimX, int dimY, int dimZ,
                         int nrOfTimePoints, float* out) {
  const std::size_t n = static_cast<std::size_t>(dimX) * dimY * dimZ;
  const float count = static_cast<float>(nrOfTimePoints);
  for (std::size_t v = 0; v < n; ++v) {
    if (mask[v] == 0) {
      out[v] = noVariance;
      continue;
    }
    const float* r = residuals + v * static_cast<std::size_t>(nrOfTimePoints);
    float sum = 0.0f;
    float squares = 0.0f;
    for (int i = 0; i < nrOfTimePoints; ++i) {
      sum += r[i];
      squares += r[i] * r[i];
    }
    const float mean = sum / count;
    out[v] = squares / count - mean * mean;
  }
}

// Performs y += a*x only for unit strides. Non-positive n, a zero factor or any other stride
// leaves y unchanged.
void addScaled(int n, float a, const float* x, int incX, float* y, int incY) {
  if (n <= 0 || a == 0.0f || incX != 1 || incY != 1)
    return;
  for (int i = 0; i < n; ++i)
    y[i] += a * x[i];
}

ValueRange minMaxMean(const float* values, std::size_t n) {
  // The starting bounds of ±1e21 lie beyond noVariance (1e20), so marker values still show up as
  // extremes. Empty input returns these bounds with a mean of 0.
  ValueRange r{1e21f, -1e21f, 0.0f};
  // The sum is accumulated in double so long float arrays lose less precision in the mean.
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    r.min = std::min(r.min, values[i]);
    r.max = std::max(r.max, values[i]);
    sum += values[i];
  }
  if (n > 0)
    r.mean = static_cast<float>(sum / static_cast<double>(n));
  return r;
}

} // namespace edgewise
