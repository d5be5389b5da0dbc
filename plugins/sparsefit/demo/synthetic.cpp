// Deterministic synthetic scene: block predictors, zero-mean voxel patterns, baseline and noise.
#include "plugins/sparsefit/demo/synthetic.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace sparsefit {
namespace {

// Uniform and normal draws of our own on top of the 64-bit Mersenne twister, whose raw output
// the C++ standard fixes; the standard distributions differ between libraries.
class Draws {
public:
  explicit Draws(std::uint64_t seed) : engine_(seed) {}
  // The top 53 bits are offset by half a step, so the result lies strictly between 0 and 1. That
  // keeps log(uniform()) in normal finite.
  double uniform() { return (static_cast<double>(engine_() >> 11U) + 0.5) * 0x1.0p-53; }
  // Box-Muller: each call pair uses two uniforms, returns the cosine value first and caches the
  // sine value for the next call.
  double normal() {
    if (spare_) {
      spare_ = false;
      return next_;
    }
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    const double angle = 2.0 * M_PI * uniform();
    next_ = radius * std::sin(angle);
    spare_ = true;
    return radius * std::cos(angle);
  }
  // A value from 0 to n - 1, since uniform() is below 1; for n = 5 it gives 0 to 4.
  int below(int n) { return static_cast<int>(uniform() * n); }

private:
  std::mt19937_64 engine_;
  bool spare_ = false;
  double next_ = 0.0;
};

// Two-gamma response (peak near 5 s, undershoot near 15 s) at 2 s steps, peak 1.
std::vector<double> responseKernel() {
  std::vector<double> h;
  for (int i = 0; i < 16; ++i) {
    const double t = 2.0 * i;
    const double peak = std::pow(t, 5.0) * std::exp(-t) / 120.0;
    const double undershoot = std::pow(t, 15.0) * std::exp(-t) / std::tgamma(16.0);
    h.push_back(peak - undershoot / 6.0);
  }
  const double top = *std::max_element(h.begin(), h.end());
  for (double& v : h)
    v /= top;
  return h;
}

// Blocks of 8 volumes separated by 6 to 10 rest volumes, the predictors in a fresh random order
// in every round so that each study holds all of them.
std::vector<double> studyPredictors(const SyntheticOptions& o, Draws& draws) {
  const int t0 = o.volumesPerStudy;
  const int np = o.predictors;
  std::vector<double> boxcar(static_cast<std::size_t>(t0) * np, 0.0);
  std::vector<int> order;
  // The first block starts at volume 6 to 10. Each step then advances 8 block volumes plus 6 to 10
  // rest volumes, and a block that reaches t0 is cut short.
  int t = 6 + draws.below(5);
  while (t < t0) {
    // When the order runs out, it is refilled and Fisher-Yates shuffled; predictors are then taken
    // from its back.
    if (order.empty()) {
      for (int p = 0; p < np; ++p)
        order.push_back(p);
      for (int i = np - 1; i > 0; --i)
        std::swap(order[i], order[draws.below(i + 1)]);
    }
    const int p = order.back();
    order.pop_back();
    for (int k = t; k < std::min(t + 8, t0); ++k)
      boxcar[static_cast<std::size_t>(k) * np + p] = 1.0;
    t += 8 + 6 + draws.below(5);
  }
  const std::vector<double> h = responseKernel();
  std::vector<double> out(boxcar.size(), 0.0);
  for (int k = 0; k < t0; ++k) {
    for (int p = 0; p < np; ++p) {
      double s = 0.0;
      // Causal convolution: lags are limited to the volumes already seen, so the first volumes of
      // a study get a partial response.
      for (int j = 0; j < static_cast<int>(h.size()) && j <= k; ++j) {
        s += h[j] * boxcar[static_cast<std::size_t>(k - j) * np + p];
      }
      out[static_cast<std::size_t>(k) * np + p] = s;
    }
  }
  return out;
}

// voiEdge cubed grid indices, with x varying fastest, in the same layout sceneVoxelPosition
// decodes.
std::vector<std::int64_t> cube(const SyntheticOptions& o, int x0, int y0, int z0) {
  std::vector<std::int64_t> voxels;
  for (int z = z0; z < z0 + o.voiEdge; ++z) {
    for (int y = y0; y < y0 + o.voiEdge; ++y) {
      for (int x = x0; x < x0 + o.voiEdge; ++x)
        voxels.push_back(x + static_cast<std::int64_t>(o.dimX) * (y + o.dimY * z));
    }
  }
  return voxels;
}

// Zero mean over the VOI, unit root mean square.
std::vector<double> zeroMeanPattern(std::size_t n, Draws& draws) {
  std::vector<double> w(n);
  double mean = 0.0;
  for (double& v : w)
    mean += (v = draws.normal());
  mean /= static_cast<double>(n);
  double ss = 0.0;
  for (double& v : w) {
    v -= mean;
    ss += v * v;
  }
  const double rms = std::sqrt(ss / static_cast<double>(n));
  for (double& v : w)
    v /= rms;
  return w;
}

} // namespace

std::int64_t SyntheticScene::gridVoxels() const {
  return static_cast<std::int64_t>(options.dimX) * options.dimY * options.dimZ;
}

std::int64_t SyntheticScene::timePoints() const {
  return static_cast<std::int64_t>(options.studies) * options.volumesPerStudy;
}

SyntheticScene makeSyntheticScene(const SyntheticOptions& o) {
  SyntheticScene s;
  s.options = o;
  // Every value comes from this single stream in a fixed order: patterns, baselines, then per
  // study the predictors followed by noise voxel by voxel and time by time. Reordering any of
  // these changes every later value.
  Draws draws(o.seed);
  const std::int64_t g = s.gridVoxels();
  const int t0 = o.volumesPerStudy;
  const int np = o.predictors;
  s.patternVoxels = cube(o, 2, 2, 2);
  // The pattern cube sits at (2, 2, 2), and the control cube in the opposite x-y corner at the
  // same z.
  s.controlVoxels = cube(o, o.dimX - 2 - o.voiEdge, o.dimY - 2 - o.voiEdge, 2);
  s.mask.assign(static_cast<std::size_t>(g), 0);
  // The mask covers every voxel except the outer one-voxel shell of the grid.
  for (int z = 1; z < o.dimZ - 1; ++z) {
    for (int y = 1; y < o.dimY - 1; ++y) {
      for (int x = 1; x < o.dimX - 1; ++x)
        s.mask[x + static_cast<std::size_t>(o.dimX) * (y + o.dimY * z)] = 1;
    }
  }
  for (int p = 0; p < np; ++p) {
    const std::vector<double> w = zeroMeanPattern(s.patternVoxels.size(), draws);
    s.patterns.insert(s.patterns.end(), w.begin(), w.end());
  }
  std::vector<double> base(static_cast<std::size_t>(g));
  for (double& b : base)
    b = o.baseline * (0.8 + 0.4 * draws.uniform());
  // Maps a grid index to its row in the patterns, or -1 outside the pattern cube.
  std::vector<int> patternSlot(static_cast<std::size_t>(g), -1);
  for (std::size_t j = 0; j < s.patternVoxels.size(); ++j)
    patternSlot[s.patternVoxels[j]] = static_cast<int>(j);
  const std::size_t nv = s.patternVoxels.size();
  for (int study = 0; study < o.studies; ++study) {
    const std::vector<double> x = studyPredictors(o, draws);
    s.predictors.insert(s.predictors.end(), x.begin(), x.end());
    std::vector<float> tc(static_cast<std::size_t>(g) * t0);
    for (std::int64_t v = 0; v < g; ++v) {
      const int slot = patternSlot[v];
      for (int t = 0; t < t0; ++t) {
        // Every grid voxel draws noise, masked or not, so the stream does not depend on the mask.
        // Pattern voxels also add amplitude times pattern times predictor, summed over predictors.
        double value = base[v] + o.noiseSd * draws.normal();
        for (int p = 0; slot >= 0 && p < np; ++p) {
          value += o.patternAmplitude * s.patterns[p * nv + slot] * x[static_cast<std::size_t>(t) * np + p];
        }
        // Courses are stored voxel-major: voxel v's t0 samples are contiguous.
        tc[static_cast<std::size_t>(v) * t0 + t] = static_cast<float>(value);
      }
    }
    s.timeCourses.push_back(std::move(tc));
  }
  return s;
}

// Turns the voxel-major float courses into a T x nv row-major double matrix whose row is study *
// t0 + t, with column j taken from voxels[j].
std::vector<double> sceneDataMatrix(const SyntheticScene& scene, const std::vector<std::int64_t>& voxels) {
  const int t0 = scene.options.volumesPerStudy;
  const std::size_t nv = voxels.size();
  std::vector<double> data(static_cast<std::size_t>(scene.timePoints()) * nv);
  for (int study = 0; study < scene.options.studies; ++study) {
    const std::vector<float>& tc = scene.timeCourses[study];
    for (std::size_t j = 0; j < nv; ++j) {
      const float* course = tc.data() + static_cast<std::size_t>(voxels[j]) * t0;
      for (int t = 0; t < t0; ++t)
        data[(static_cast<std::size_t>(study) * t0 + t) * nv + j] = course[t];
    }
  }
  return data;
}

} // namespace sparsefit
