// Structural adaptive smoothing of a contrast map with growing kernels and its built-in voxel test.
#include "plugins/edgewise/segmentation.h"

#include <algorithm>
#include <cmath>

#include "frame/text.h"

namespace edgewise {

namespace {

// Variances at or above this bound count as the 1e20 "no variance" marker; the comparison is
// written so that a NaN or infinite variance fails it as well.
constexpr float excludedVariance = 1e16f;
// Growth of the variance reduction from one step to the next: step j aims at 1.25^j, and the same
// base sets the number of steps and the progress fractions.
constexpr float stepGrowth = 1.25f;

// A window cell with a positive location weight, as offsets from the centre.
struct Cell {
  int dx;
  int dy;
  int dz;
  float w;
};

// sqrt of a difference that rounding may push just below 0 at the ellipsoid's rim.
float rimRoot(float v) {
  return std::sqrt(std::max(0.0f, v));
}

// Visits the offsets inside the ellipsoid of bandwidth h (x-edge units), z outermost, from the
// largest offset down, with the squared distance of each.
template <typename Visit> void forEachOffset(float h, const KernelRatios& ratios, Visit&& visit) {
  const float h2 = h * h;
  // Offsets are measured in x edges, so a z offset dz lies dz * r2 away; nz is the largest dz
  // still inside h, e.g. h = 3 and r2 = 1.5 give nz = 2.
  const int nz = static_cast<int>(h / ratios.r2);
  for (int dz = nz; dz >= -nz; --dz) {
    const float g2 = (static_cast<float>(dz) * ratios.r2) * (static_cast<float>(dz) * ratios.r2);
    // Largest y offset whose distance fits in what the z offset leaves of h^2, found the same way
    // through r1.
    const int l = static_cast<int>(rimRoot(h2 - g2) / ratios.r1);
    for (int dy = l; dy >= -l; --dy) {
      const float m = (static_cast<float>(dy) * ratios.r1) * (static_cast<float>(dy) * ratios.r1) + g2;
      // x offsets need no ratio since the x edge is the unit; dx^2 + m below is then the full
      // squared distance, comparable with h^2.
      const int o = static_cast<int>(rimRoot(h2 - m));
      for (int dx = o; dx >= -o; --dx)
        visit(dx, dy, dz, static_cast<float>(dx * dx) + m);
    }
  }
}

// Keeps only cells with positive weight, read in the layout locationWeights writes (x fastest,
// then y, then z); cx is the one-based centre, so a window of 5 maps m = 0..4 to dx = -2..2.
std::vector<Cell> windowCells(const WindowSize& window, const std::vector<float>& weights) {
  std::vector<Cell> cells;
  const int cx = (window.x + 1) / 2;
  const int cy = (window.y + 1) / 2;
  const int cz = (window.z + 1) / 2;
  std::size_t index = 0;
  for (int k = 0; k < window.z; ++k) {
    for (int l = 0; l < window.y; ++l) {
      for (int m = 0; m < window.x; ++m, ++index) {
        if (weights[index] > 0.0f)
          cells.push_back({m + 1 - cx, l + 1 - cy, k + 1 - cz, weights[index]});
      }
    }
  }
  return cells;
}

// The largest bandwidth in units of the x edge, as the steps use it.
float hmaxInXEdges(const VoxelEdges& edges, float hmax) {
  // hmax comes in units of the smallest edge; dividing by the x edge's multiple of it converts,
  // e.g. edges (2, 2, 1) and hmax 4 give 4 / 2 = 2 x edges.
  const float smallest = std::min({edges.x, edges.y, edges.z});
  return hmax / (edges.x / smallest);
}

// Precisions, masks and the residual statistics at the start of a run; returns n, the mask count.
float initialState(const SegmentationInput& in, std::size_t n, SegmentationState& s) {
  s.precision.assign(n, 0.0f);
  s.labels.assign(n, 0);
  s.estimates.assign(in.contrastMap, in.contrastMap + n);
  for (std::size_t v = 0; v < n; ++v) {
    const float variance = in.variances[v];
    // Beside the 1e20 of voxels without a variance, a variance that is not a positive number
    // would make every weight undefined: such voxels leave the mask too.
    if (!(variance < excludedVariance) || !(variance > 0.0f))
      in.mask[v] = 0;
    // Precision is set for any positive finite variance, excluded voxels included; the mask keeps
    // those from being used.
    if (variance > 0.0f && std::isfinite(variance))
      s.precision[v] = 1.0f / variance;
  }
  // Smoothed precision starts at the raw precision, which a voxel keeps while its test is skipped.
  s.smoothedPrecision = s.precision;
  s.residualVariance.assign(n, 0.0f);
  // Runs after the variance pass, so voxels just cleared get 1e20 instead of a residual variance.
  residualVarianceMap(in.residuals, in.mask, in.shape.dimX, in.shape.dimY, in.shape.dimZ,
                      in.shape.nrOfTimePoints, s.residualVariance.data());
  s.scaledResidualVariance.assign(n, 0.0f);
  float count = 0.0f;
  for (std::size_t v = 0; v < n; ++v) {
    if (in.mask[v] == 0)
      continue;
    // A residual course without spread gives no test statistic; the voxel cannot take part.
    if (!(s.residualVariance[v] > 0.0f) || !std::isfinite(s.residualVariance[v])) {
      in.mask[v] = 0;
      continue;
    }
    // L = s2 * P, the denominator of sigma in each step's test.
    s.scaledResidualVariance[v] = s.residualVariance[v] * s.precision[v];
    count += 1.0f;
  }
  s.smoothedResidualVariance = s.residualVariance;
  // The count is taken after both passes clear the mask, so it is the n of the critical value and
  // of the test coefficients.
  return count;
}

std::string progressLine(float fraction) {
  return frame::formatText("// EDW> %1.1f %%", static_cast<double>(fraction * 100.0f));
}

} // namespace

float kernelWeight(float u) {
  if (u <= 0.5f)
    return 1.0f;
  if (u < 1.0f)
    return 2.0f * (1.0f - u);
  return 0.0f;
}

float penaltyWeight(float s) {
  if (s > 1.0f)
    return 0.0f;
  if (s > 0.25f)
    return 1.0f - (s - 0.25f) * 1.3333334f;
  return 1.0f;
}

// The centre always weighs 1 and rim offsets at u = 1 weigh 0, so for equal edges h = 1 gives S1 =
// S2 = 1 and a reduction of 1; the value grows in steps as h admits new shells.
float kernelVarianceReduction(float h, const KernelRatios& ratios) {
  const float h2 = h * h;
  float s1 = 0.0f;
  float s2 = 0.0f;
  forEachOffset(h, ratios, [&](int, int, int, float d2) {
    const float w = kernelWeight(d2 / h2);
    s1 += w;
    s2 += w * w;
  });
  return s1 * s1 / s2;
}

float findBandwidth(float lo, float hi, float target, const KernelRatios& ratios, float tolerance) {
  const auto f = [&](float h) { return kernelVarianceReduction(h, ratios); };
  float fLo = f(lo);
  float fHi = f(hi);
  // An f(lo) above the target puts the bandwidth below lo; lo moves down by the interval's ratio,
  // e.g. lo = 1 and hi = 10 give a new lo of 0.1.
  while (fLo > target) {
    lo = lo * lo / hi;
    fLo = f(lo);
  }
  // Likewise hi moves up by the ratio, 10 becoming 100, until the target lies below f(hi).
  while (target >= fHi) {
    hi = hi * hi / lo;
    fHi = f(hi);
  }
  while (std::min(fHi / target, target / fLo) > 1.0f + tolerance && hi - lo > 1e-6f) {
    const float mid = (lo + hi) * 0.5f;
    // The reduction is a step function of h; once lo and hi are neighbouring floats nothing moves.
    if (mid <= lo || mid >= hi)
      break;
    const float fm = f(mid);
    // When fm equals the target both ends move to mid, and hi - lo = 0 ends the loop.
    if (target >= fm) {
      lo = mid;
      fLo = fm;
    }
    if (fm >= target) {
      hi = mid;
      fHi = fm;
    }
  }
  // Equal ends, such as both moved to the same mid, would divide by zero below, so lo is returned.
  if (fHi == fLo)
    return lo;
  // Both lines are the same linear interpolation between (lo, fLo) and (hi, fHi); it starts from
  // the end whose ratio to the target is closer to 1.
  if (fHi / target >= target / fLo)
    return lo + (target - fLo) / (fHi - fLo) * (hi - lo);
  return hi - (fHi - target) / (fHi - fLo) * (hi - lo);
}

WindowSize kernelWindowSizes(float h, const KernelRatios& ratios) {
  return {2 * static_cast<int>(h) + 1, 2 * static_cast<int>(h / ratios.r1) + 1,
          2 * static_cast<int>(h / ratios.r2) + 1};
}

void locationWeights(const WindowSize& window, const KernelRatios& ratios, float h2, float* out) {
  const std::size_t cells = static_cast<std::size_t>(window.x) * window.y * window.z;
  // Cells outside the ellipsoid keep 0 and are dropped later by windowCells.
  std::fill(out, out + cells, 0.0f);
  // Zero-based centre; sizes from kernelWindowSizes and their clipped forms are odd, so offsets
  // -c..c fill the window exactly.
  const int cx = (window.x + 1) / 2 - 1;
  const int cy = (window.y + 1) / 2 - 1;
  const int cz = (window.z + 1) / 2 - 1;
  const auto inside = [](int offset, int centre, int size) {
    return offset + centre >= 0 && offset + centre < size;
  };
  forEachOffset(std::sqrt(h2), ratios, [&](int dx, int dy, int dz, float d2) {
    // A window clipped in adaptiveSegmentationStep is smaller than the ellipsoid; offsets outside
    // it are skipped.
    if (!inside(dx, cx, window.x) || !inside(dy, cy, window.y) || !inside(dz, cz, window.z))
      return;
    const std::size_t index =
        (static_cast<std::size_t>(dz + cz) * window.y + static_cast<std::size_t>(dy + cy)) * window.x +
        (dx + cx);
    out[index] = kernelWeight(d2 / h2);
  });
}

// A linear combination of 1/df, ln(n)/df, ln(alpha), ln(k), ln(df)/df and ln(alpha)/df; n and k
// must be positive for their logarithms.
float segmentationCriticalValue(float df, float n, int k, float alpha) {
  const float lnK = std::log(static_cast<float>(k));
  const float lnAlpha = std::log(alpha);
  return 3.2036996f / df + 1.0105242f + 0.5442412f * std::log(n) / df - 0.0002686f * lnAlpha +
         0.0009396f * lnK - 1.7976621f * std::log(df) / df - 0.7856579f * lnAlpha / df;
}

// With q = df^(1/4), h = 1/(df - 1), e = (x + 8)^-0.2, f = (ln x)^0.01 and g = (ln x)^1.85 taken
// through exp and log, f and g are real only for x > 1.
TestCoefficients testCoefficients(float df, float x) {
  const float a = df;
  const float h = 1.0f / (a - 1.0f);
  const float q = std::sqrt(std::sqrt(a));
  const float d = std::log(a + 10.0f);
  const float e = std::exp(-0.2f * std::log(x + 8.0f));
  const float l = std::log(x);
  const float f = std::exp(0.01f * std::log(l));
  const float g = std::exp(1.85f * std::log(l));
  TestCoefficients c;
  c.a0 = 0.02996616f * q - (12.10474f * h + 77.54959f) - 0.03428621f * d - 0.003702433f * l + 2.354546f * f +
         0.0001055396f * g - 4.086823f / (g + a) + 75.27587f * a / (f + a) - 1.180929e-05f * a / f +
         92.21818f / (f + a) - 0.02438421f * a / (g + a) + 6.206907e-05f * a / g;
  c.a1 = 1287.47f - 26.57702f * h - 0.1229952f * q + 0.1483752f * d + 0.01909285f * l - 22.86336f * f -
         0.000368511f * g + 2.490921f / (g + a) - 1265.445f * a / (f + a) + 5.276941e-05f * a / f -
         1255.524f / (f + a) - 0.1510486f * a / (g + a) - 0.0007066693f * a / g - 0.2079471f * e -
         0.005203836f * e * q;
  return c;
}

// Running sums of 1.25^i divided by the total, so the last entry is 1; k = 2 gives 1.25 / 2.8125 ≈
// 0.444 and 1. A k of 0 or less gives an empty vector.
std::vector<float> bandwidthStepWeights(int k) {
  std::vector<float> out(static_cast<std::size_t>(std::max(k, 0)));
  float sum = 0.0f;
  for (int i = 0; i < k; ++i) {
    sum += std::pow(stepGrowth, static_cast<float>(i + 1));
    out[i] = sum;
  }
  for (float& v : out)
    v /= sum;
  return out;
}

// ln(ln df) needs df > 1; df = 10 gives exp(2.6 - 7.299 + 7.006) ≈ 10.04, so lambda ≈ 26.04.
float adaptationPenalty(float df) {
  return 16.0f + std::exp(2.6f - 3.17f * std::log(df) + 8.4f * std::log(std::log(df)));
}

namespace {

// One voxel of a step: the weighted average of its neighbours, its smoothed residual variance and
// its test. Reads the state of the previous step only, so voxels can be visited in any order.
class VoxelSmoother {
public:
  // u_ holds one smoothed residual course of T samples, cleared and reused for each voxel.
  VoxelSmoother(const SegmentationInput& in, const StepConstants& c, SegmentationState& s,
                const std::vector<Cell>& cells, std::vector<float>& newEstimates)
      : in_(in), c_(c), s_(s), cells_(cells), next_(newEstimates),
        u_(static_cast<std::size_t>(in.shape.nrOfTimePoints)) {}

  void smooth(int x, int y, int z) {
    const int nx = in_.shape.dimX, ny = in_.shape.dimY, nz = in_.shape.dimZ, t = in_.shape.nrOfTimePoints;
    const std::size_t i = (static_cast<std::size_t>(z) * ny + y) * nx + x;
    // Voxels outside the mask keep the 0 that adaptiveSegmentationStep wrote into the new
    // estimates.
    if (in_.mask[i] == 0)
      return;
    const float thetaI = s_.estimates[i];
    const float precisionI = s_.smoothedPrecision[i];
    float s0 = 0.0f;
    float s1 = 0.0f;
    std::fill(u_.begin(), u_.end(), 0.0f);
    for (const Cell& cell : cells_) {
      const int jx = x + cell.dx;
      const int jy = y + cell.dy;
      const int jz = z + cell.dz;
      if (jx < 0 || jx >= nx || jy < 0 || jy >= ny || jz < 0 || jz >= nz)
        continue;
      const std::size_t j = (static_cast<std::size_t>(jz) * ny + jy) * nx + jx;
      if (in_.mask[j] == 0)
        continue;
      const float diff = thetaI - s_.estimates[j];
      // The centre's smoothed precision N_i scales the squared difference of current estimates;
      // the centre itself has penalty 0.
      const float penalty = diff * diff * precisionI / c_.lambda;
      // A penalty above 1 has weight 0 anyway; skipping it saves the residual update.
      if (penalty > 1.0f)
        continue;
      const float w = cell.w * penaltyWeight(penalty) * s_.precision[j];
      s0 += w;
      // Averages the original contrast map, not the current estimates: every step smooths theta0
      // anew, and the current estimates only choose neighbours through the penalty.
      s1 += w * in_.contrastMap[j];
      // The residual course of voxel j starts at j * T.
      addScaled(t, w, in_.residuals + j * static_cast<std::size_t>(t), 1, u_.data(), 1);
    }
    // The centre cell is always listed with location weight 1 and penalty 0, and a masked voxel
    // has positive precision, so s0 > 0.
    const float v = s1 / s0;
    next_[i] = v;
    test(i, v, smoothedVariance(s0));
  }

private:
  // Variance over time of the smoothed residual course u / S0.
  float smoothedVariance(float s0) const {
    // Population variance over T samples of the weighted-average residual course; T = 2 with
    // values 1 and 3 gives 5 - 4 = 1.
    const float count = static_cast<float>(u_.size());
    float sum = 0.0f;
    float squares = 0.0f;
    for (float uk : u_) {
      const float r = uk / s0;
      sum += r;
      squares += r * r;
    }
    const float mean = sum / count;
    return squares / count - mean * mean;
  }

  void test(std::size_t i, float v, float w) {
    // Smoothed residuals that cancel out leave nothing to test; keep the voxel's state.
    if (!(w > 0.0f))
      return;
    s_.smoothedResidualVariance[i] = w;
    // N_i = s2 / W * P_i: the smaller the smoothed residual variance against the raw one, the
    // larger the precision the next step's penalty uses.
    s_.smoothedPrecision[i] = s_.residualVariance[i] / w * s_.precision[i];
    // x = W / s2 * n, the argument whose logarithm testCoefficients takes.
    const TestCoefficients tc = testCoefficients(in_.df, w / s_.residualVariance[i] * c_.maskCount);
    const float sigma = std::sqrt(w / s_.scaledResidualVariance[i]);
    const float delta = in_.parameters.delta;
    // The lower test comes first: the estimate shifted up by delta must fall below -critical. A
    // label once set stays through later steps unless the opposite test fires.
    if ((v + delta) * tc.a0 / sigma + tc.a1 < -c_.critical) {
      s_.labels[i] = -1;
    } else if ((v - delta) * tc.a0 / sigma - tc.a1 > c_.critical) {
      s_.labels[i] = 1;
    }
  }

  const SegmentationInput& in_;
  const StepConstants& c_;
  SegmentationState& s_;
  const std::vector<Cell>& cells_;
  std::vector<float>& next_;
  std::vector<float> u_;
};

// Columns of voxels swept together: the residual courses of their windows stay in cache while z
// advances, instead of nine whole planes of courses.
constexpr int sweepTile = 16;

} // namespace

void adaptiveSegmentationStep(float h, const SegmentationInput& in, const StepConstants& c,
                              SegmentationState& s, std::vector<float>& newEstimates) {
  const int nx = in.shape.dimX;
  const int ny = in.shape.dimY;
  const int nz = in.shape.dimZ;
  const std::size_t n = static_cast<std::size_t>(nx) * ny * nz;
  const WindowSize full = kernelWindowSizes(h, c.ratios);
  // A window wider than 2n - 1 along an axis holds no cell that can reach another voxel, so it is
  // clipped; both sizes are odd, so the centre stays exact.
  const WindowSize window{std::min(2 * nx - 1, full.x), std::min(2 * ny - 1, full.y),
                          std::min(2 * nz - 1, full.z)};
  std::vector<float> weights(static_cast<std::size_t>(window.x) * window.y * window.z);
  locationWeights(window, c.ratios, h * h, weights.data());
  const std::vector<Cell> cells = windowCells(window, weights);

  // Zero-filled so unmasked voxels read 0; the vector is the buffer the caller's swap handed back.
  newEstimates.assign(n, 0.0f);
  VoxelSmoother smoother(in, c, s, cells, newEstimates);
  // Any visiting order gives the same result, since each voxel writes only its own entries and
  // reads only estimates and raw precisions of others.
  for (int y0 = 0; y0 < ny; y0 += sweepTile) {
    for (int x0 = 0; x0 < nx; x0 += sweepTile) {
      for (int z = 0; z < nz; ++z) {
        for (int y = y0; y < std::min(ny, y0 + sweepTile); ++y) {
          for (int x = x0; x < std::min(nx, x0 + sweepTile); ++x)
            smoother.smooth(x, y, z);
        }
      }
    }
  }
}

std::string checkSmoothingParameters(const VolumeShape& shape, const SmoothingParameters& parameters) {
  const auto positive = [](float v) { return std::isfinite(v) && v > 0.0f; };
  const VoxelEdges& edges = parameters.edges;
  // Checks run in this order; the first failure's line is returned.
  if (!positive(parameters.alpha))
    return "// EDW> alpha must be above 0.";
  if (!std::isfinite(parameters.delta))
    return "// EDW> delta must be a number.";
  if (!positive(edges.x) || !positive(edges.y) || !positive(edges.z))
    return "// EDW> The voxel edges must be above 0.";
  if (!positive(parameters.hmax))
    return "// EDW> hmax must be above 0.";
  // The kernel sums grow with the cube of the bandwidth; beyond the grid a wider kernel adds no
  // neighbour, and an unbounded one would never finish.
  const float h = hmaxInXEdges(edges, parameters.hmax);
  // The grid's longest extent in x edges; dims 64 x 64 x 30 with edges 3, 3, 4 give max(64, 64,
  // 40) = 64.
  const float extent = std::max(
      {static_cast<float>(shape.dimX), shape.dimY * (edges.y / edges.x), shape.dimZ * (edges.z / edges.x)});
  if (!std::isfinite(h) || h > extent)
    return "// EDW> hmax reaches beyond the data's grid.";
  return {};
}

std::string checkDegreesOfFreedom(float df) {
  // adaptationPenalty takes ln(ln df) and testCoefficients divides by df - 1; the bound sits above
  // both.
  if (!std::isfinite(df) || df <= 2.0f)
    return "// EDW> The degrees of freedom must exceed 2.";
  return {};
}

bool runAdaptiveSegmentation(const SegmentationInput& in, SegmentationResult& result,
                             frame::Listener& listener) {
  std::string why;
  // Checks run in order, so only the first reason is logged and data pointers are looked at only
  // for a non-empty grid.
  if (in.shape.dimX <= 0 || in.shape.dimY <= 0 || in.shape.dimZ <= 0) {
    why = "// EDW> Y has to be 3 dimensional ";
  } else if (in.contrastMap == nullptr || in.variances == nullptr || in.mask == nullptr ||
             in.residuals == nullptr) {
    why = "// EDW> The data for the segmentation are missing.";
  } else if (in.shape.nrOfTimePoints <= 0) {
    why = "// EDW> The residuals have no time points.";
  } else {
    why = checkDegreesOfFreedom(in.df);
    if (why.empty())
      why = checkSmoothingParameters(in.shape, in.parameters);
  }
  if (!why.empty()) {
    listener.log(why);
    return false;
  }
  // segmentCheckedInput clears mask bytes of voxels that cannot take part, so the caller's mask
  // changes.
  segmentCheckedInput(in, result, listener);
  return true;
}

void segmentCheckedInput(const SegmentationInput& in, SegmentationResult& result, frame::Listener& listener) {
  const VoxelEdges& edges = in.parameters.edges;
  const KernelRatios ratios{edges.y / edges.x, edges.z / edges.x};
  const float hmax = hmaxInXEdges(edges, in.parameters.hmax);
  const std::size_t n = static_cast<std::size_t>(in.shape.dimX) * in.shape.dimY * in.shape.dimZ;
  SegmentationState state;
  StepConstants constants;
  constants.ratios = ratios;
  constants.lambda = adaptationPenalty(in.df);
  // initialState clears the mask first; its count must exist before the critical value is formed.
  constants.maskCount = initialState(in, n, state);

  // k is the largest j with 1.25^j at most the reduction at hmax: a reduction of 30 gives ln 30 /
  // ln 1.25 ≈ 15.24, so k = 15 and the last target is 1.25^15 ≈ 28.4. Below 1.25 no step runs.
  const int k = static_cast<int>(std::log(kernelVarianceReduction(hmax, ratios)) / std::log(stepGrowth));
  constants.critical = segmentationCriticalValue(in.df, constants.maskCount, k, in.parameters.alpha);
  const std::vector<float> progress = bandwidthStepWeights(k);
  std::vector<float> next;
  for (int j = 1; j <= k; ++j) {
    const float target = std::pow(stepGrowth, static_cast<float>(j));
    // Each step finds its own bandwidth from [1, 10]; findBandwidth widens the interval when the
    // target lies outside.
    const float h = findBandwidth(1.0f, 10.0f, target, ratios, 1e-4f);
    adaptiveSegmentationStep(h, in, constants, state, next);
    // The swap makes the new estimates current and hands the old buffer back as the next step's
    // output.
    state.estimates.swap(next);
    listener.log(progressLine(progress[j - 1]));
  }

  result.estimates = std::move(state.estimates);
  result.precisions = std::move(state.smoothedPrecision);
  result.smoothedResidualVariance = std::move(state.smoothedResidualVariance);
  result.labels = std::move(state.labels);
  // Raw precisions and residual variances are dropped with state.
  result.steps = std::max(k, 0);
}

float outputThreshold(float delta) {
  // The 1e-5 keeps the written threshold strictly above delta.
  return delta + 1e-5f;
}

// With threshold 0.5: label 1 and estimate 0.2 give 0.5, label -1 gives -0.5, estimate -2 gives
// -2.
float labelledValue(float estimate, int32_t label, float threshold) {
  if (label == 0)
    return 0.0f;
  if (std::fabs(estimate) < threshold)
    return label > 0 ? threshold : -threshold;
  return estimate;
}

} // namespace edgewise
