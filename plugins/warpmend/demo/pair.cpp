// The synthetic pair and its scores.
#include "plugins/warpmend/demo/pair.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "formats/fmr.h"

namespace warpmend::demo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Positions relative to the grid's centre, in units of the half sizes.
struct Relative {
  double x, y, z;
};
// For example, with dims.x = 56: x = 27.5 maps to 0, and x = 0 maps to -27.5 / 28 ≈ -0.98.
Relative relative(const PairSpec& s, double x, double y, double z) {
  return {(x - 0.5 * (s.dims.x - 1)) / (0.5 * s.dims.x), (y - 0.5 * (s.dims.y - 1)) / (0.5 * s.dims.y),
          (z - 0.5 * (s.dims.z - 1)) / (0.5 * s.dims.z)};
}

// The ellipsoid's level: below 1 inside.
double ellipsoidLevel(const Relative& r) {
  // The semi-axes are 0.8, 0.8 and 0.75 of the half sizes, so the object stays clear of the grid's
  // faces.
  return (r.x * r.x) / (0.8 * 0.8) + (r.y * r.y) / (0.8 * 0.8) + (r.z * r.z) / (0.75 * 0.75);
}

// A soft-edged ellipsoid with texture along and across y, so every column has features to match.
double object(const PairSpec& s, double x, double y, double z) {
  const Relative r = relative(s, x, y, z);
  // The edge has value 0.5 where the level is 1 and falls from near 1 to near 0 across it. The
  // factor 12 sets how steep that fall is.
  const double inside = 0.5 * (1.0 - std::tanh((std::sqrt(ellipsoidLevel(r)) - 1.0) * 12.0));
  const double texture = 1.0 + 0.3 * std::sin(2.0 * kPi * y / 9.0 + 0.7 * std::sin(x / 5.0)) +
                         0.2 * std::cos(2.0 * kPi * (x + 0.5 * z) / 13.0) +
                         0.4 * std::exp(-((r.x - 0.2) * (r.x - 0.2) + (r.y + 0.3) * (r.y + 0.3)) / 0.02);
  return 1000.0 * inside * texture;
}

// The displacement field at a continuous position, in voxels.
double field(const PairSpec& s, double x, double y, double z) {
  // In Column mode the field is linear in y within each column: slope (a - 1/a) / 2 about the
  // grid's middle, plus an offset b that depends on x and z. Otherwise it is a Gaussian bump of
  // height bumpHeight.
  if (s.field == FieldKind::Column) {
    const double a =
        1.0 + 0.06 * std::cos(2.0 * kPi * x / (2.5 * s.dims.x)) * std::cos(kPi * z / (3.0 * s.dims.z));
    const double b = 1.5 * std::sin(2.0 * kPi * (x + 5.0) / (2.0 * s.dims.x)) + 0.3 * z / s.dims.z;
    const double centred = y - 0.5 * s.dims.y;
    return centred * (a - 1.0 / a) / 2.0 + b;
  }
  const Relative r = relative(s, x, y, z);
  return s.bumpHeight *
         std::exp(-((r.x - 0.1) * (r.x - 0.1) / 0.18 + (r.y + 0.1) * (r.y + 0.1) / 0.22 + r.z * r.z / 0.5));
}

// Where the position y' of the run came from: y with y + sign * field(y) = y'.
double sourceRow(const PairSpec& s, int sign, double x, double yRun, double z) {
  // Fixed-point iteration of y = yRun - sign·field(y), with 60 steps. It settles where the field's
  // slope along y stays below 1 in magnitude.
  double y = yRun;
  for (int i = 0; i < 60; ++i)
    y = yRun - sign * field(s, x, y, z);
  return y;
}

void writeBinary(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

double quantile(std::vector<double> values, double q) {
  if (values.empty())
    return 0.0;
  // Nearest rank is used. For example, 21 values with q = 0.95 give k = (size_t)(19 + 0.5) = 19.
  // values is taken by value, so nth_element reorders only the copy.
  const std::size_t k = std::min(values.size() - 1, static_cast<std::size_t>(q * (values.size() - 1) + 0.5));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return values[k];
}

} // namespace

Volume trueVdm(const PairSpec& spec) {
  Volume v(spec.dims);
  for (int32_t z = 0; z < spec.dims.z; ++z)
    for (int32_t y = 0; y < spec.dims.y; ++y)
      for (int32_t x = 0; x < spec.dims.x; ++x)
        v.at(x, y, z) = static_cast<float>(field(spec, x, y, z));
  return v;
}

Volume objectVolume(const PairSpec& spec, int t) {
  Volume v(spec.dims);
  for (int32_t z = 0; z < spec.dims.z; ++z)
    for (int32_t y = 0; y < spec.dims.y; ++y)
      for (int32_t x = 0; x < spec.dims.x; ++x)
        v.at(x, y, z) = static_cast<float>(object(spec, x, y, z) * (1.0 + 0.01 * t));
  return v;
}

Volume distortedVolume(const PairSpec& spec, int sign, int t) {
  Volume v(spec.dims);
  constexpr double h = 1e-4;
  for (int32_t z = 0; z < spec.dims.z; ++z)
    for (int32_t y = 0; y < spec.dims.y; ++y)
      for (int32_t x = 0; x < spec.dims.x; ++x) {
        const double source = sourceRow(spec, sign, x, y, z);
        // This is a central difference with step h, taken at the source row where the field is
        // evaluated.
        const double slope = (field(spec, x, source + h, z) - field(spec, x, source - h, z)) / (2.0 * h);
        // Rows squeezed together by the field get brighter and stretched rows get dimmer, so each
        // column's total intensity is kept.
        const double density = 1.0 / (1.0 + sign * slope);
        v.at(x, y, z) = static_cast<float>(object(spec, x, source, z) * density * (1.0 + 0.01 * t));
      }
  return v;
}

std::vector<char> erodedObjectMask(const PairSpec& spec) {
  const Dimensions d = spec.dims;
  // The mask uses the same layout as Volume, with x fastest, so mask[i] lines up with volume[i].
  std::vector<char> mask(static_cast<std::size_t>(d.x) * d.y * d.z, 0);
  auto index = [&d](int x, int y, int z) { return static_cast<std::size_t>(x + d.x * (y + d.y * z)); };
  for (int z = 0; z < d.z; ++z)
    for (int y = 0; y < d.y; ++y)
      for (int x = 0; x < d.x; ++x)
        mask[index(x, y, z)] = ellipsoidLevel(relative(spec, x, y, z)) < 1.0 ? 1 : 0;
  constexpr int kErosion = 3;
  for (int pass = 0; pass < kErosion; ++pass) {
    // Each pass reads the previous mask and writes a copy, so it strips exactly one 6-connected
    // layer. A voxel on the grid's border is stripped as well.
    std::vector<char> next = mask;
    for (int z = 0; z < d.z; ++z)
      for (int y = 0; y < d.y; ++y)
        for (int x = 0; x < d.x; ++x) {
          if (!mask[index(x, y, z)])
            continue;
          const int n[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z},
                               {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
          for (const auto& p : n)
            if (p[0] < 0 || p[1] < 0 || p[2] < 0 || p[0] >= d.x || p[1] >= d.y || p[2] >= d.z ||
                !mask[index(p[0], p[1], p[2])])
              next[index(x, y, z)] = 0;
        }
    mask = std::move(next);
  }
  return mask;
}

void writeRun(const std::string& dir, const std::string& stem, const PairSpec& spec,
              const std::vector<Volume>& volumes, bool floatSamples) {
  formats::FmrHeader header;
  header.nrOfVolumes = static_cast<int32_t>(volumes.size());
  header.nrOfSlices = spec.dims.z;
  header.prefix = stem;
  // Type 2 stores floats as they are. Type 1 rounds each value after clamping it to the int16
  // range.
  header.dataType = floatSamples ? 2 : 1;
  header.resolutionX = spec.dims.x;
  header.resolutionY = spec.dims.y;
  header.inplaneResolutionX = static_cast<float>(spec.voxelSize[0]);
  header.inplaneResolutionY = static_cast<float>(spec.voxelSize[1]);
  header.sliceThickness = static_cast<float>(spec.voxelSize[2]);
  formats::FmrSamples samples;
  for (const Volume& v : volumes)
    for (std::size_t i = 0; i < v.voxelCount(); ++i) {
      if (floatSamples)
        samples.floatSamples.push_back(v[i]);
      else
        samples.intSamples.push_back(
            static_cast<int16_t>(std::lround(std::clamp(v[i], -32768.0f, 32767.0f))));
    }
  std::string error;
  if (!formats::writeFmr(dir + "/" + stem + ".fmr", header, samples, error))
    throw std::runtime_error(error);
}

void writeDiffusionRun(const std::string& dir, const std::string& stem, const PairSpec& spec,
                       const std::vector<Volume>& volumes) {
  // The voxel sizes are written with std::to_string, which gives six decimal places.
  std::string text =
      "\nFileVersion:          6\nNrOfVolumes:          " + std::to_string(volumes.size()) +
      "\nNrOfSlices:           " + std::to_string(spec.dims.z) + "\nPrefix:               \"" + stem +
      "\"\nDataStorageFormat:    3\nDataType:             2\nTR:                   2000\n"
      "ResolutionX:          " +
      std::to_string(spec.dims.x) + "\nResolutionY:          " + std::to_string(spec.dims.y) +
      "\nDisplayVolume:        0\nInplaneResolutionX:   " + std::to_string(spec.voxelSize[0]) +
      "\nInplaneResolutionY:   " + std::to_string(spec.voxelSize[1]) +
      "\nSliceThickness:       " + std::to_string(spec.voxelSize[2]) + "\nSliceGap:             0\n";
  writeBinary(dir + "/" + stem + ".dmr", std::vector<char>(text.begin(), text.end()));
  std::vector<char> bytes;
  for (const Volume& v : volumes) {
    const char* p = reinterpret_cast<const char*>(v.data());
    // The samples are written as raw float bytes in the host's byte order, volume after volume.
    bytes.insert(bytes.end(), p, p + v.voxelCount() * sizeof(float));
  }
  writeBinary(dir + "/" + stem + ".dwi", bytes);
}

MapScore scoreMap(const Volume& estimate, const Volume& truth, const std::vector<char>& mask) {
  MapScore score;
  std::vector<double> errors;
  double se = 0, st = 0, see = 0, stt = 0, set = 0;
  // Non-finite values are counted over every voxel, inside or outside the mask, and never enter
  // the error statistics.
  for (std::size_t i = 0; i < estimate.voxelCount(); ++i) {
    if (!std::isfinite(estimate[i])) {
      ++score.nonFinite;
      continue;
    }
    if (!mask[i])
      continue;
    const double e = estimate[i];
    const double t = truth[i];
    errors.push_back(std::fabs(e - t));
    se += e;
    st += t;
    see += e * e;
    stt += t * t;
    set += e * t;
  }
  const double n = static_cast<double>(errors.size());
  score.median = quantile(errors, 0.5);
  score.p95 = quantile(errors, 0.95);
  // This is Pearson correlation from running sums. With an empty mask, n is 0 and the terms become
  // NaN, so the test below gives correlation 0, while the median and p95 are also 0.
  const double cov = set - se * st / n;
  const double denominator = std::sqrt((see - se * se / n) * (stt - st * st / n));
  score.correlation = denominator > 0 ? cov / denominator : 0.0;
  return score;
}

double rmsDifference(const Volume& a, const Volume& b, const std::vector<char>& mask) {
  double sum = 0.0;
  long n = 0;
  for (std::size_t i = 0; i < a.voxelCount(); ++i)
    if (mask[i]) {
      const double d = static_cast<double>(a[i]) - b[i];
      sum += d * d;
      ++n;
    }
  // An empty mask gives 0 instead of dividing by zero.
  return n > 0 ? std::sqrt(sum / n) : 0.0;
}

} // namespace warpmend::demo
