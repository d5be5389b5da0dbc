// Similarity measures of Warpmend's estimators.
#include "plugins/warpmend/distance.h"

#include <cmath>

#include "plugins/warpmend/errors.h"

namespace warpmend {

namespace {

// Running sums for Pearson's correlation, all held in float; each add takes one pair.
struct CorrelationSums {
  float n = 0.0f, sx = 0.0f, sy = 0.0f, sxx = 0.0f, syy = 0.0f, sxy = 0.0f;
  void add(float x, float y) {
    n += 1.0f;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  // r = (n·Σxy − Σx·Σy) / (√(n·Σyy − Σy²)·√(n·Σxx − Σx²)), worked in float and widened only at the
  // end. For example, x = {1,2,3} and y = {2,4,6} give 12 / (√24·√6) = 1. No pairs, or a constant
  // side, gives 0/0, which is NaN.
  double value() const {
    return static_cast<double>((n * sxy - sx * sy) /
                               (std::sqrt(n * syy - sy * sy) * std::sqrt(n * sxx - sx * sx)));
  }
};

double squared(float a, float b) {
  const float d = a - b;
  // The float difference is squared in double, where the square of a float is exact.
  return static_cast<double>(d) * static_cast<double>(d);
}

} // namespace

double ssd(const Volume& vol1, const Volume& vol2) {
  const Dimensions dim1 = vol1.dimensions();
  const Dimensions dim2 = vol2.dimensions();
  require(dim1 == dim2, Check::SsdVolumes);
  double sum = 0.0;
  const std::size_t n = vol1.voxelCount();
  for (std::size_t i = 0; i < n; ++i)
    sum += squared(vol1[i], vol2[i]);
  return sum;
}

double ncc(const Volume& vol1, const Volume& vol2) {
  const Dimensions dim1 = vol1.dimensions();
  const Dimensions dim2 = vol2.dimensions();
  require(dim1 == dim2, Check::NccVolumes);
  CorrelationSums sums;
  const std::size_t n = vol1.voxelCount();
  for (std::size_t i = 0; i < n; ++i)
    sums.add(vol1[i], vol2[i]);
  return sums.value();
}

// A point listed twice adds its difference twice, and an empty list gives 0.
double ssd(const Volume& vol1, const Volume& vol2, const PointList& points) {
  require(vol1.dimensions() == vol2.dimensions(), Check::SsdPoints);
  double sum = 0.0;
  for (const Dimensions& p : points)
    sum += squared(vol1.at(p.x, p.y, p.z), vol2.at(p.x, p.y, p.z));
  return sum;
}

double ncc(const Volume& vol1, const Volume& vol2, const PointList& points) {
  require(vol1.dimensions() == vol2.dimensions(), Check::NccPoints);
  CorrelationSums sums;
  for (const Dimensions& p : points)
    sums.add(vol1.at(p.x, p.y, p.z), vol2.at(p.x, p.y, p.z));
  return sums.value();
}

double meanSsd(const Volume& vol1, const Volume& vol2) {
  const double sum = ssd(vol1, vol2);
  // The first cast makes the whole product double, so a large grid cannot overflow an int product.
  return sum / (static_cast<double>(vol1.nx()) * vol1.ny() * vol1.nz());
}

double meanSsdNonZero(const Vector& vec1, const Vector& vec2) {
  require(vec1.size() == vec2.size(), Check::MeanSsdNonZero);
  double sum = 0.0;
  int count = 0;
  for (int32_t i = 0; i < vec1.size(); ++i) {
    // A pair with a zero on either side is skipped, while NaN compares unequal to 0 and is kept.
    // For example, {0,2,3} against {1,0,5} keeps only index 2, giving 4 / 1 = 4.
    if (vec1[i] != 0.0f && vec2[i] != 0.0f) {
      sum += squared(vec1[i], vec2[i]);
      ++count;
    }
  }
  return sum / (count > 0 ? count : 1);
}

} // namespace warpmend
