// Resampling and cubic B-spline interpolation of Warpmend's volumes.
#include "plugins/warpmend/volumetransform.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plugins/warpmend/errors.h"

namespace warpmend {

namespace {

// Column-major 4 x 4: elements 12 to 14 are the translation that resampleAffine adds as the last
// term of each coordinate.
Transform4 translation(float x, float y, float z) {
  Transform4 t = identity4x4();
  t[12] = x;
  t[13] = y;
  t[14] = z;
  return t;
}

std::array<float, 3> centreOf(const Volume& v) {
  return {(static_cast<float>(v.nx()) - 1.0f) / 2.0f, (static_cast<float>(v.ny()) - 1.0f) / 2.0f,
          (static_cast<float>(v.nz()) - 1.0f) / 2.0f};
}

// Factors of the tridiagonal system (1, 4, 1) / 6 for the longest axis; every shorter axis uses
// their leading part, which is exactly its own factorisation.
struct BandFactors {
  std::vector<double> f;
  std::vector<double> e;
};

BandFactors bandFactors(int32_t length) {
  BandFactors b;
  const auto n = static_cast<std::size_t>(length);
  b.f.assign(n, 0.0);
  b.e.assign(n, 0.0);
  // Thomas elimination for diagonal 4/6 and off-diagonals 1/6: f is one over each pivot and e = f
  // / 6 the back-sweep multiplier. The rows carry no boundary terms, so coefficients beyond the
  // grid count as 0, like the zeroed taps of splineWeights.
  b.f[0] = 1.5;
  b.e[0] = 0.25;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    b.f[i] = 1.0 / ((4.0 - b.e[i - 1]) / 6.0);
    b.e[i] = b.f[i] / 6.0;
  }
  if (n >= 2)
    b.f[n - 1] = 1.0 / ((4.0 - b.e[n - 2]) / 6.0);
  return b;
}

// Solves one line of n values spaced stride apart in place.
void solveLine(double* c, std::size_t stride, int32_t n, const BandFactors& b, std::vector<double>& d) {
  // Forward sweep, then back substitution; d needs at least n values and n must be at least 1.
  d[0] = c[0] * b.f[0];
  for (int32_t i = 1; i < n; ++i)
    d[i] = (c[i * stride] - d[i - 1] / 6.0) * b.f[i];
  c[(n - 1) * stride] = d[n - 1];
  for (int32_t i = n - 2; i >= 0; --i)
    c[i * stride] = d[i] - b.e[i] * c[(i + 1) * stride];
}

// The four neighbours of a coordinate on an axis of n samples and their weights; false when
// every neighbour lies outside (huge and infinite coordinates included).
bool splineWeights(float coordinate, int32_t n, int32_t& first, double (&w)[4]) {
  // Checked before the floor and the cast, so NaN, infinities and values beyond int32 never reach
  // the conversion.
  if (!(coordinate > -3.0f && coordinate < static_cast<float>(n) + 2.0f))
    return false;
  const int32_t i0 = static_cast<int32_t>(std::floor(coordinate));
  const double r = static_cast<double>(coordinate) - i0;
  // Cubic B-spline weights of neighbours i0 - 1 to i0 + 2; they sum to 1, and at r = 0 they are
  // 1/6, 4/6, 1/6, 0, the (1, 4, 1) / 6 the coefficient solve inverts.
  const double w3 = r * r * r / 6.0;
  const double w0 = r * (r - 1.0) / 2.0 + 1.0 / 6.0 - w3;
  const double w2 = r - 2.0 * w3 + w0;
  const double w1 = 1.0 - w0 - w2 - w3;
  w[0] = w0;
  w[1] = w1;
  w[2] = w2;
  w[3] = w3;
  first = i0 - 1;
  for (int k = 0; k < 4; ++k)
    if (first + k < 0 || first + k >= n)
      w[k] = 0.0;
  return true;
}

} // namespace

void padReplicate(Volume& volume, int32_t px, int32_t py, int32_t pz) {
  const int32_t nx = volume.nx(), ny = volume.ny(), nz = volume.nz();
  Volume padded(nx + 2 * px, ny + 2 * py, nz + 2 * pz, 0.0f);
  // An empty volume returns early, as clamp with an upper bound of -1 below 0 has no valid result.
  if (volume.voxelCount() == 0) {
    volume = std::move(padded);
    return;
  }
  for (int32_t z = 0; z < padded.nz(); ++z) {
    const int32_t sz = std::clamp(z - pz, 0, nz - 1);
    for (int32_t y = 0; y < padded.ny(); ++y) {
      const int32_t sy = std::clamp(y - py, 0, ny - 1);
      for (int32_t x = 0; x < padded.nx(); ++x)
        padded.at(x, y, z) = volume.at(std::clamp(x - px, 0, nx - 1), sy, sz);
    }
  }
  volume = std::move(padded);
}

void resampleAffine(Volume& dst, const Volume& src, const Transform4& m) {
  require(&dst != &src, Check::AffineDistinct);
  for (int32_t z = 0; z < dst.nz(); ++z)
    for (int32_t y = 0; y < dst.ny(); ++y)
      for (int32_t x = 0; x < dst.nx(); ++x) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
        // Pull resampling: the matrix maps each destination voxel to a source position read by
        // trilinear sampling.
        dst.at(x, y, z) = src.sampleTrilinear(m[0] * fx + m[4] * fy + m[8] * fz + m[12],
                                              m[1] * fx + m[5] * fy + m[9] * fz + m[13],
                                              m[2] * fx + m[6] * fy + m[10] * fz + m[14]);
      }
}

void transformVolume(Volume& dst, const Volume& src, const Transform4& m) {
  require(&dst != &src, Check::TransformDistinct);
  const auto cs = centreOf(src);
  const auto cd = centreOf(dst);
  // m sits between a shift by minus the destination centre and a shift by the source centre, so it
  // acts about both centres.
  const Transform4 effective =
      multiply4x4(multiply4x4(translation(cs[0], cs[1], cs[2]), m), translation(-cd[0], -cd[1], -cd[2]));
  resampleAffine(dst, src, effective);
}

void resizeVolume(Volume& dst, const Volume& src) {
  require(&dst != &src, Check::ResizeDistinct);
  Transform4 m{};
  // For nx 64 into 128, m[0] is 0.5, and destination x 0 maps to (0 - 63.5) x 0.5 + 31.5 = -0.25,
  // while the centres 63.5 and 31.5 meet.
  m[0] = static_cast<float>(src.nx()) / static_cast<float>(dst.nx());
  m[5] = static_cast<float>(src.ny()) / static_cast<float>(dst.ny());
  m[10] = static_cast<float>(src.nz()) / static_cast<float>(dst.nz());
  m[15] = 1.0f;
  transformVolume(dst, src, m);
}

std::vector<double> bsplineCoefficients(const float* values, const Dimensions& dims) {
  const std::size_t count = elementCount(dims.x, dims.y, dims.z);
  if (count == 0)
    return {};
  std::vector<double> c(values, values + count);
  // Factored once for the longest axis; each line solve reads only its leading n entries.
  const int32_t longest = std::max({dims.x, dims.y, dims.z});
  const BandFactors b = bandFactors(longest);
  std::vector<double> d(static_cast<std::size_t>(longest));
  const std::size_t sx = 1, sy = static_cast<std::size_t>(dims.x), sz = sy * static_cast<std::size_t>(dims.y);
  // The separable prefilter solves lines along z, then y, then x, each in place with its stride.
  for (int32_t y = 0; y < dims.y; ++y)
    for (int32_t x = 0; x < dims.x; ++x)
      solveLine(&c[x * sx + y * sy], sz, dims.z, b, d);
  for (int32_t z = 0; z < dims.z; ++z)
    for (int32_t x = 0; x < dims.x; ++x)
      solveLine(&c[x * sx + z * sz], sy, dims.y, b, d);
  for (int32_t z = 0; z < dims.z; ++z)
    for (int32_t y = 0; y < dims.y; ++y)
      solveLine(&c[y * sy + z * sz], sx, dims.x, b, d);
  return c;
}

void bsplineSample(const std::vector<double>& coefficients, const Dimensions& dims,
                   const std::vector<SamplePoint>& points, float* out) {
  const std::size_t sy = static_cast<std::size_t>(dims.x);
  const std::size_t sz = sy * static_cast<std::size_t>(dims.y);
  for (std::size_t p = 0; p < points.size(); ++p) {
    const SamplePoint& point = points[p];
    if (std::isnan(point[0]) || std::isnan(point[1]) || std::isnan(point[2])) {
      out[p] = std::numeric_limits<float>::quiet_NaN();
      continue;
    }
    int32_t fx = 0, fy = 0, fz = 0;
    double wx[4], wy[4], wz[4];
    if (!splineWeights(point[0], dims.x, fx, wx) || !splineWeights(point[1], dims.y, fy, wy) ||
        !splineWeights(point[2], dims.z, fz, wz)) {
      out[p] = 0.0f;
      continue;
    }
    float total = 0.0f;
    for (int i = 0; i < 4; ++i) {
      // Skipping zero weights also keeps every index inside the coefficients, since splineWeights
      // zeroed each out-of-grid tap.
      if (wx[i] == 0.0)
        continue;
      double inner = 0.0;
      for (int k = 0; k < 4; ++k) {
        if (wz[k] == 0.0)
          continue;
        for (int j = 0; j < 4; ++j) {
          if (wy[j] == 0.0)
            continue;
          inner += wy[j] * wz[k] * coefficients[(fx + i) + (fy + j) * sy + (fz + k) * sz];
        }
      }
      total += static_cast<float>(wx[i] * inner);
    }
    out[p] = total;
  }
}

} // namespace warpmend
