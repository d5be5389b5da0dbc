// Application, inversion and fold repair of voxel displacement maps.
#include "plugins/warpmend/vdm.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/volumegauss.h"
#include "plugins/warpmend/volumetransform.h"

namespace warpmend {

namespace {

// Passes over one column before fold repair gives up on it; real maps need a few hundred at most.
constexpr int kMaxFoldPasses = 4096;

// The factor that flips a map's displacement when negate is set, so one map serves both
// directions.
float sign(bool negate) {
  return negate ? -1.0f : 1.0f;
}

// First index whose mapped position exceeds target, by halving as an upper bound does, on the
// list in its own order (folds may leave it unsorted; NaN positions never compare greater).
int32_t upperBound(const std::vector<float>& m, float target) {
  // Keeps the answer inside [first, first + count): a middle entry not greater than target moves
  // the start past it, a greater one halves the span. For m = {0.5, 1.5, 2.5} and target 1, middle
  // 1 (1.5) cuts count to 1, then middle 0 (0.5) sets first to 1, the result.
  int32_t first = 0;
  int32_t count = static_cast<int32_t>(m.size());
  while (count > 0) {
    const int32_t step = count / 2;
    const int32_t middle = first + step;
    if (!(target < m[static_cast<std::size_t>(middle)])) {
      first = middle + 1;
      count -= step + 1;
    } else {
      count = step;
    }
  }
  return first;
}

// Gives every unset entry of a column the value of its nearest set entry (the lower one on a
// tie); 0 when none is set.
void fillUnset(std::vector<float>& values, const std::vector<char>& set) {
  // The forward pass stores, for each index, the last set index at or below it (-1 if none); the
  // backward pass then knows the next set index above and picks the closer one.
  const int32_t n = static_cast<int32_t>(values.size());
  std::vector<int32_t> nearest(values.size(), -1);
  int32_t last = -1;
  for (int32_t j = 0; j < n; ++j) {
    if (set[static_cast<std::size_t>(j)])
      last = j;
    nearest[static_cast<std::size_t>(j)] = last;
  }
  int32_t next = -1;
  for (int32_t j = n - 1; j >= 0; --j) {
    if (set[static_cast<std::size_t>(j)]) {
      next = j;
      continue;
    }
    const int32_t below = nearest[static_cast<std::size_t>(j)];
    int32_t source = below;
    // The strict comparison hands ties to the lower entry: with entries 2 and 6 set, index 4 takes
    // the value of 2. Set entries are never overwritten, so the value read is always an original
    // one.
    if (next >= 0 && (below < 0 || next - j < j - below))
      source = next;
    values[static_cast<std::size_t>(j)] = source >= 0 ? values[static_cast<std::size_t>(source)] : 0.0f;
  }
}

} // namespace

void applyVdmLinear(Volume& dst, const Volume& src, const Volume& vdm, bool negate) {
  // All three volumes share one grid, and dst must be a separate volume because it is written
  // while src is still being sampled.
  require(dst.dimensions() == src.dimensions(), Check::LinearSizes);
  require(vdm.dimensions() == src.dimensions(), Check::LinearMap);
  require(&dst != &src, Check::LinearDistinct);
  const float s = sign(negate);
  // Each voxel takes src sampled at its own x and z but at y moved by the map's displacement, so
  // the map displaces only along y.
  for (int32_t z = 0; z < src.nz(); ++z)
    for (int32_t y = 0; y < src.ny(); ++y)
      for (int32_t x = 0; x < src.nx(); ++x)
        dst.at(x, y, z) = src.sampleTrilinear(
            static_cast<float>(x), static_cast<float>(y) + s * vdm.at(x, y, z), static_cast<float>(z));
}

void applyVdmAtPoints(Volume& dst, const Volume& src, const Volume& vdm, const PointList& points,
                      const Volume& box, const PointList& localPoints, float shift, bool negate) {
  require(dst.dimensions() == src.dimensions(), Check::AtPointsSizes);
  require(vdm.dimensions() == src.dimensions(), Check::AtPointsMap);
  require(&dst != &src, Check::AtPointsDistinct);
  const float s = sign(negate);
  // The last y index; positions must lie strictly between 0 and it.
  const float top = static_cast<float>(src.ny() - 1);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Dimensions& p = points[i];
    const Dimensions& q = localPoints[i];
    // The y position to read: the voxel's own y plus the map's displacement plus the box value at
    // the matching local point scaled by shift, all signed. For y 10, map 2, box 0.5, shift 2 and
    // no negation, g is 13.
    const float g = static_cast<float>(p.y) + s * (shift * box.at(q.x, q.y, q.z) + vdm.at(p.x, p.y, p.z));
    // Positions outside (0, top), exactly on 0 or top, or NaN leave the destination voxel as it
    // was.
    if (!(0.0f < g && g < top))
      continue;
    // Linear interpolation between the two neighbouring rows; since g < top, i2 is at most top.
    // For g 13.25, rows 13 and 14 get weights 0.75 and 0.25.
    const auto i1 = static_cast<int32_t>(g);
    const float f = g - static_cast<float>(i1);
    const auto i2 = static_cast<int32_t>(g + 1.0f);
    dst.at(p.x, p.y, p.z) = (1.0f - f) * src.at(p.x, i1, p.z) + f * src.at(p.x, i2, p.z);
  }
}

void applyVdmBspline(Volume& dst, const Volume& src, const Volume& vdm, bool negate) {
  require(dst.dimensions() == src.dimensions(), Check::BsplineSizes);
  require(vdm.dimensions() == src.dimensions(), Check::BsplineMap);
  require(&dst != &src, Check::BsplineDistinct);
  const float s = sign(negate);
  // The prefilter runs once over the whole source, and every displaced point is then sampled from
  // these coefficients in a single call.
  const std::vector<double> coefficients = bsplineCoefficients(src.data(), src.dimensions());
  std::vector<SamplePoint> points;
  points.reserve(src.voxelCount());
  for (int32_t z = 0; z < src.nz(); ++z)
    for (int32_t y = 0; y < src.ny(); ++y)
      for (int32_t x = 0; x < src.nx(); ++x)
        points.push_back(
            {static_cast<float>(x), static_cast<float>(y) + s * vdm.at(x, y, z), static_cast<float>(z)});
  bsplineSample(coefficients, src.dimensions(), points, dst.data());
  // The spline passes through the values at the grid's nodes; taking them as they are keeps a
  // zero or whole-voxel displacement free of the prefilter's rounding (a zero map leaves the
  // volume bit for bit).
  const float top = static_cast<float>(src.ny() - 1);
  for (int32_t z = 0; z < src.nz(); ++z)
    for (int32_t y = 0; y < src.ny(); ++y)
      for (int32_t x = 0; x < src.nx(); ++x) {
        const float g = static_cast<float>(y) + s * vdm.at(x, y, z);
        if (g >= 0.0f && g <= top && g == std::floor(g))
          dst.at(x, y, z) = src.at(x, static_cast<int32_t>(g), z);
      }
}

Volume invertVdm(const Volume& vdm) {
  const int32_t ny = vdm.ny();
  Volume inverse(vdm.dimensions(), 0.0f);
  std::vector<float> m(static_cast<std::size_t>(ny));
  std::vector<float> column(static_cast<std::size_t>(ny));
  std::vector<char> set(static_cast<std::size_t>(ny));
  for (int32_t z = 0; z < vdm.nz(); ++z)
    for (int32_t x = 0; x < vdm.nx(); ++x) {
      // m holds where each source row j lands, j plus its displacement; the inverse asks, for each
      // target row, which source position lands on it.
      for (int32_t j = 0; j < ny; ++j)
        m[static_cast<std::size_t>(j)] = static_cast<float>(j) + vdm.at(x, j, z);
      for (int32_t j = 0; j < ny; ++j) {
        const float target = static_cast<float>(j);
        // The target lies between m[k-1] and m[k]; with k 0 or ny it falls outside the mapped
        // range and the row stays unset.
        const int32_t k = upperBound(m, target);
        set[static_cast<std::size_t>(j)] = 0 < k && k < ny;
        if (!set[static_cast<std::size_t>(j)])
          continue;
        const float mk = m[static_cast<std::size_t>(k)];
        const float mk1 = m[static_cast<std::size_t>(k - 1)];
        // Interpolating the source position between rows k-1 and k, then subtracting the target,
        // gives the inverse displacement. With a column of all 1, target 3 gives k 3, source
        // position 2 and an inverse of -1.
        column[static_cast<std::size_t>(j)] =
            ((mk - target) * static_cast<float>(k - 1) + (target - mk1) * static_cast<float>(k)) /
                (mk - mk1) -
            target;
      }
      // Rows the map does not reach (target 0 in the example above) copy their nearest computed
      // neighbour, so the inverse has a value everywhere.
      fillUnset(column, set);
      for (int32_t j = 0; j < ny; ++j)
        inverse.at(x, j, z) = column[static_cast<std::size_t>(j)];
    }
  return inverse;
}

int countVdmFolds(const Volume& vdm) {
  int folds = 0;
  // A fold is a neighbouring pair along y whose displacements differ by more than one voxel; pairs
  // with NaN fail the comparison and are not counted.
  for (int32_t z = 0; z < vdm.nz(); ++z)
    for (int32_t y = 0; y + 1 < vdm.ny(); ++y)
      for (int32_t x = 0; x < vdm.nx(); ++x)
        if (std::fabs(vdm.at(x, y, z) - vdm.at(x, y + 1, z)) > 1.0f)
          ++folds;
  return folds;
}

// Returns the number of single moves made over all columns, capped at INT_MAX.
int repairVdmFolds(Volume& vdm) {
  long long moves = 0;
  for (int32_t z = 0; z < vdm.nz(); ++z)
    for (int32_t x = 0; x < vdm.nx(); ++x) {
      bool changed = true;
      // Passes repeat per column until one changes nothing or the pass limit is hit, since moving
      // one pair can open a gap with its neighbour.
      for (int pass = 0; changed && pass < kMaxFoldPasses; ++pass) {
        changed = false;
        for (int32_t y = 0; y + 1 < vdm.ny(); ++y) {
          float& a = vdm.at(x, y, z);
          float& b = vdm.at(x, y + 1, z);
          if (!std::isfinite(a) || !std::isfinite(b) || !(std::fabs(a - b) > 1.0f))
            continue;
          // Each move draws the pair 0.05 toward each other, narrowing their gap by 0.1; a = 3 and
          // b = 1 need about ten moves.
          const float step = a > b ? -0.05f : 0.05f;
          const float newA = a + step;
          const float newB = b - step;
          // At magnitudes where adding 0.05 no longer changes a float, the pair is left alone;
          // otherwise changed would stay true on every pass.
          if (newA == a && newB == b)
            continue;
          a = newA;
          b = newB;
          changed = true;
          ++moves;
        }
      }
    }
  return moves > INT_MAX ? INT_MAX : static_cast<int>(moves);
}

// Each non-finite value takes the nearest finite one in its y column; a column with none becomes
// all zero. Returns how many values were replaced.
std::size_t fillNonFinite(Volume& volume) {
  const auto ny = static_cast<std::size_t>(volume.ny());
  std::vector<float> column(ny);
  std::vector<char> finite(ny);
  std::size_t filled = 0;
  for (int32_t z = 0; z < volume.nz(); ++z)
    for (int32_t x = 0; x < volume.nx(); ++x) {
      std::size_t missing = 0;
      for (std::size_t y = 0; y < ny; ++y) {
        column[y] = volume.at(x, static_cast<int32_t>(y), z);
        finite[y] = std::isfinite(column[y]);
        missing += finite[y] ? 0 : 1;
      }
      // Columns with nothing missing are left untouched.
      if (missing == 0)
        continue;
      fillUnset(column, finite);
      for (std::size_t y = 0; y < ny; ++y)
        volume.at(x, static_cast<int32_t>(y), z) = column[y];
      filled += missing;
    }
  return filled;
}

namespace {

bool columnHasFiniteValue(const Volume& volume, int32_t x, int32_t z) {
  for (int32_t y = 0; y < volume.ny(); ++y)
    if (std::isfinite(volume.at(x, y, z)))
      return true;
  return false;
}

} // namespace

ColumnMask columnsWithoutFiniteValues(const Volume& a, const Volume& b) {
  // One entry per (x, z) column at index x + nx * z, marked when the column holds no finite value
  // in a or in b; a's dimensions size the mask.
  ColumnMask marked(static_cast<std::size_t>(a.nx()) * static_cast<std::size_t>(a.nz()), 0);
  for (int32_t z = 0; z < a.nz(); ++z)
    for (int32_t x = 0; x < a.nx(); ++x)
      marked[static_cast<std::size_t>(x) + static_cast<std::size_t>(a.nx()) * static_cast<std::size_t>(z)] =
          !columnHasFiniteValue(a, x, z) || !columnHasFiniteValue(b, x, z);
  // An empty mask stands for no column marked.
  return markedColumns(marked) > 0 ? marked : ColumnMask();
}

std::size_t markedColumns(const ColumnMask& marked) {
  // Counts entries equal to 1, the value a true comparison stores.
  return static_cast<std::size_t>(std::count(marked.begin(), marked.end(), 1));
}

void replicateIntoColumns(Volume& volume, const ColumnMask& marked) {
  const int32_t nx = volume.nx();
  for (int32_t z = 0; z < volume.nz(); ++z)
    for (int32_t x = 0; x < nx; ++x) {
      if (!isMarked(marked, nx, x, z))
        continue;
      // best is the squared (x, z) distance to the nearest unmarked column; the first found in
      // z-then-x order wins a tie.
      long long best = -1;
      int32_t fromX = 0, fromZ = 0;
      for (int32_t sz = 0; sz < volume.nz(); ++sz)
        for (int32_t sx = 0; sx < nx; ++sx) {
          const long long dx = sx - x, dz = sz - z;
          const long long distance = dx * dx + dz * dz;
          if (!isMarked(marked, nx, sx, sz) && (best < 0 || distance < best)) {
            best = distance;
            fromX = sx;
            fromZ = sz;
          }
        }
      // With no unmarked column anywhere, nothing is copied and the function returns at once.
      if (best < 0)
        return;
      // The whole column is copied from the chosen source, which is unmarked and so never
      // overwritten in this loop.
      for (int32_t y = 0; y < volume.ny(); ++y)
        volume.at(x, y, z) = volume.at(fromX, y, fromZ);
    }
}

void setColumns(Volume& volume, const ColumnMask& marked, float value) {
  for (int32_t z = 0; z < volume.nz(); ++z)
    for (int32_t x = 0; x < volume.nx(); ++x)
      if (isMarked(marked, volume.nx(), x, z))
        for (int32_t y = 0; y < volume.ny(); ++y)
          volume.at(x, y, z) = value;
}

// Scales each volume by factors taken from the y-derivative d of the inverse map: 1 - d for vol1
// and 1 + d for vol2, each warped by the map with opposite signs before the multiplication.
void correctIntensity(Volume& out1, Volume& out2, const Volume& vol1, const Volume& vol2, const Volume& vdm) {
  const Volume inverse = invertVdm(vdm);
  const Volume d = derivativeY(inverse);
  Volume j1(vol1.dimensions());
  applyVdmLinear(j1, (-d) + 1.0f, vdm, false);
  Volume j2(vol2.dimensions());
  applyVdmLinear(j2, d + 1.0f, vdm, true);
  out1 = vol1 * j1;
  out2 = vol2 * j2;
}

} // namespace warpmend
