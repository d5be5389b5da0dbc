// Synthetic block-design runs with one active box and their least-squares GLM, for tests, demo and
// benchmarks.
#include "plugins/edgewise/demo/phantom.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

namespace edgewise {

namespace {

// splitmix64: small, fast and the same on every platform, unlike the library's distributions.
class NoiseSource {
public:
  // The same seed always gives the same sequence, so a phantom is fully set by its spec.
  explicit NoiseSource(uint64_t seed) : state_(seed) {}

  // Box–Muller: each pair of uniforms gives two independent standard normals. The sine one is kept
  // and returned by the next call.
  double normal() {
    if (spare_) {
      spare_ = false;
      return cached_;
    }
    // Adding 1 before scaling keeps u1 above 0, so log(u1) is finite; u2 lies in [0, 1).
    const double u1 = (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53; // (0, 1]
    const double u2 = static_cast<double>(next() >> 11) * 0x1.0p-53;
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double a = 6.283185307179586 * u2;
    cached_ = r * std::sin(a);
    spare_ = true;
    return r * std::cos(a);
  }

private:
  uint64_t next() {
    // One splitmix64 step: the state advances by a fixed odd increment, and two multiply-xorshift
    // rounds then mix the bits.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  uint64_t state_;
  bool spare_ = false;
  double cached_ = 0.0;
};

Eigen::MatrixXd designMatrix(const PhantomSpec& spec) {
  const int t = spec.shape.nrOfTimePoints;
  const int p = spec.nrOfPredictors;
  Eigen::MatrixXd x(t, p);
  for (int i = 0; i < t; ++i) {
    // Column 0 is the boxcar. With blockLength 10, points 0 to 9 are 0, points 10 to 19 are 1, and
    // so on; a length below 1 is taken as 1.
    x(i, 0) = ((i / std::max(spec.blockLength, 1)) % 2 == 1) ? 1.0 : 0.0;
    for (int k = 1; k + 1 < p; ++k)
      x(i, k) = std::cos(3.141592653589793 * k * (i + 0.5) / t);
    x(i, p - 1) = 1.0;
  }
  return x;
}

// Pointers into data's buffer, with row r starting at r * cols.
template <typename T> std::vector<const T*> rowPointers(const std::vector<T>& data, int rows, int cols) {
  std::vector<const T*> out(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r)
    out[r] = data.data() + static_cast<std::size_t>(r) * cols;
  return out;
}

// One voxel's course as the document stores it, then as the GLM sees it.
void makeCourse(const PhantomSpec& spec, const Eigen::MatrixXd& x, bool active, NoiseSource& noise,
                double* y) {
  const int t = spec.shape.nrOfTimePoints;
  const double rho = spec.noiseAutocorrelation;
  // Scaling the innovation by sqrt(1 - rho^2) keeps the noise at unit variance; with rho = 0.5 the
  // factor is about 0.866. The first value is drawn without a lag.
  const double innovation = std::sqrt(1.0 - rho * rho);
  double n = noise.normal();
  for (int i = 0; i < t; ++i) {
    if (i > 0)
      n = rho * n + innovation * noise.normal();
    y[i] = spec.baseline + (active ? spec.effect * x(i, 0) : 0.0) + spec.noiseSd * n;
    if (spec.int16Data)
      y[i] = std::clamp(std::round(y[i]), -32768.0, 32767.0);
  }
}

// The courses' float values scaled the way a percent-signal-change GLM saw them.
void scaleLikeGlm(const PhantomSpec& spec, double* y) {
  const int t = spec.shape.nrOfTimePoints;
  if (!spec.percentSignalChange)
    return;
  // Summed in float, as the stored float data would be, and a zero mean leaves the course
  // unscaled. Example: a mean of 50 gives f = 2, which doubles each value.
  float sum = 0.0f;
  for (int i = 0; i < t; ++i)
    sum += static_cast<float>(y[i]);
  const float mean = sum / static_cast<float>(t);
  if (mean == 0.0f)
    return;
  const float f = 100.0f / mean;
  for (int i = 0; i < t; ++i)
    y[i] = static_cast<double>(static_cast<float>(y[i]) * f);
}

double laggedCorrelation(const Eigen::VectorXd& e, int lag) {
  const double energy = e.squaredNorm();
  if (energy == 0.0)
    return 0.0;
  const int t = static_cast<int>(e.size());
  double sum = 0.0;
  // The lag products are divided by the full residual energy; zero residuals give 0.
  for (int i = lag; i < t; ++i)
    sum += e(i) * e(i - lag);
  return sum / energy;
}

} // namespace

std::size_t Phantom::voxelCount() const {
  return static_cast<std::size_t>(spec.shape.dimX) * spec.shape.dimY * spec.shape.dimZ;
}

GlmModel Phantom::glm() const {
  GlmModel g;
  g.nrOfTimePoints = spec.shape.nrOfTimePoints;
  g.nrOfPredictors = spec.nrOfPredictors;
  g.serialCorrelationOrder = spec.serialCorrelationOrder;
  g.percentSignalChange = spec.percentSignalChange;
  g.designMatrix = designRows.data();
  g.inverseXtX = inverseRows.data();
  g.maps = maps.data();
  return g;
}

TimeCourses Phantom::courses() const {
  return spec.int16Data ? TimeCourses::voxels(intCourses.data()) : TimeCourses::voxels(floatCourses.data());
}

Phantom makePhantom(const PhantomSpec& specIn) {
  Phantom ph;
  ph.spec = specIn;
  // At least the boxcar and the constant.
  ph.spec.nrOfPredictors = std::max(ph.spec.nrOfPredictors, 2);
  const PhantomSpec& spec = ph.spec;
  const int t = spec.shape.nrOfTimePoints;
  const int p = spec.nrOfPredictors;
  const std::size_t n = ph.voxelCount();

  const Eigen::MatrixXd x = designMatrix(spec);
  const Eigen::MatrixXd inverse = (x.transpose() * x).inverse();
  // beta = (X'X)^-1 X' y for each voxel, with solve built only once.
  const Eigen::MatrixXd solve = inverse * x.transpose(); // P x T least-squares solution operator
  ph.design.resize(static_cast<std::size_t>(t) * p);
  ph.inverseXtX.resize(static_cast<std::size_t>(p) * p);
  for (int i = 0; i < t; ++i) {
    for (int k = 0; k < p; ++k)
      ph.design[static_cast<std::size_t>(i) * p + k] = static_cast<float>(x(i, k));
  }
  for (int r = 0; r < p; ++r) {
    for (int k = 0; k < p; ++k)
      ph.inverseXtX[static_cast<std::size_t>(r) * p + k] = static_cast<float>(inverse(r, k));
  }
  ph.designRows = rowPointers(ph.design, t, p);
  ph.inverseRows = rowPointers(ph.inverseXtX, p, p);
  ph.contrast.assign(static_cast<std::size_t>(p), 0.0f);
  ph.contrast[0] = 1.0f;

  const std::size_t samples = n * static_cast<std::size_t>(t);
  if (spec.int16Data) {
    ph.intCourses.resize(samples);
  } else {
    ph.floatCourses.resize(samples);
  }
  ph.maps.assign(static_cast<std::size_t>(glmMapCount(p, spec.serialCorrelationOrder)) * n, 0.0f);
  ph.active.assign(n, 0);

  NoiseSource noise(spec.seed);
  Eigen::VectorXd y(t);
  for (std::size_t v = 0; v < n; ++v) {
    // Voxel index v runs x fastest, then y, then z.
    const int vx = static_cast<int>(v % spec.shape.dimX);
    const int vy = static_cast<int>((v / spec.shape.dimX) % spec.shape.dimY);
    const int vz = static_cast<int>(v / (static_cast<std::size_t>(spec.shape.dimX) * spec.shape.dimY));
    ph.active[v] = spec.active.contains(vx, vy, vz) ? 1 : 0;
    makeCourse(spec, x, ph.active[v] != 0, noise, y.data());
    for (int i = 0; i < t; ++i) {
      if (spec.int16Data) {
        ph.intCourses[v * t + i] = static_cast<int16_t>(y(i));
      } else {
        ph.floatCourses[v * t + i] = static_cast<float>(y(i));
        // The GLM fits the float value as stored, not the double it came from; int16 values are
        // already whole.
        y(i) = ph.floatCourses[v * t + i];
      }
    }
    scaleLikeGlm(spec, y.data());
    const Eigen::VectorXd beta = solve * y;
    for (int k = 0; k < p; ++k)
      ph.maps[static_cast<std::size_t>(k + 2) * n + v] = static_cast<float>(beta(k));
    const Eigen::VectorXd e = y - x * beta;
    for (int m = 1; m <= spec.serialCorrelationOrder; ++m) {
      ph.maps[static_cast<std::size_t>(2 * p + 2 + m) * n + v] = static_cast<float>(laggedCorrelation(e, m));
    }
  }
  return ph;
}

} // namespace edgewise
