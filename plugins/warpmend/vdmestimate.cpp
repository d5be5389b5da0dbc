// Multi-level VDM estimation.
#include "plugins/warpmend/vdmestimate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "plugins/warpmend/distance.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/progress.h"
#include "plugins/warpmend/simplevdmestimate.h"
#include "plugins/warpmend/vdm.h"
#include "plugins/warpmend/volumegauss.h"

namespace warpmend {

namespace {

constexpr double kStartSigma = 1.5;
constexpr float kStartWeight = 0.25f;
constexpr float kOptimisedWeight = 1.0f;
constexpr int32_t kSmoothingKernelSize = 9;

// The working runs compared under the current VDM.
struct Comparison {
  Volume g, r; // the runs as compared
  Volume h, s; // g corrected by the VDM, r by its negation
};

void compare(Comparison& c, const Volume& volAp, const Volume& volPa, const Volume& vdm, bool useIc) {
  prepareVolumes(c.g, c.r, volAp, volPa, vdm, useIc);
  c.h = Volume(vdm.dimensions());
  c.s = Volume(vdm.dimensions());
  applyVdmBspline(c.h, c.g, vdm, false);
  applyVdmBspline(c.s, c.r, vdm, true);
}

double wholeCost(const Comparison& c, bool useSsd) {
  return useSsd ? meanSsd(c.h, c.s) : ncc(c.h, c.s);
}

// The box around (x, y, z) clipped to the volume and to the columns not left out, and each point's
// position in the box.
void boxPoints(const Dimensions& dims, const Dimensions& box, const ColumnMask& leftOut, int32_t x, int32_t y,
               int32_t z, PointList& points, PointList& local) {
  const int32_t hx = box.x / 2;
  const int32_t hy = box.y / 2;
  const int32_t hz = box.z / 2;
  points.clear();
  local.clear();
  for (int32_t pz = std::max(0, z - hz); pz <= std::min(z + hz, dims.z - 1); ++pz)
    for (int32_t py = std::max(0, y - hy); py <= std::min(y + hy, dims.y - 1); ++py)
      for (int32_t px = std::max(0, x - hx); px <= std::min(x + hx, dims.x - 1); ++px) {
        if (isMarked(leftOut, dims.x, px, pz))
          continue;
        points.push_back({px, py, pz});
        local.push_back({hx + px - x, hy + py - y, hz + pz - z});
      }
}

// One sweep of a level: every voxel with signal tries the level's shifts on its box and keeps the
// best in newVdm with weight 1. Only finite costs compete: a box that is constant in either run
// gives NCC 0 / 0, or a rounding residue over 0, for every shift. A voxel without a finite cost
// keeps its value and its starting weight. The box is given back its values after the trials: left with the
// last trial's, the next voxel's costs would mix that shift into points its trials do not rewrite (rows whose
// sampled position falls outside the column), and identical runs would not stay at 0.
void sweepLevel(Comparison& c, const Volume& vdm, const Volume& box, const std::vector<float>& shifts,
                bool useSsd, const ColumnMask& leftOut, Volume& newVdm, Volume& weights) {
  const Dimensions dims = vdm.dimensions();
  PointList points;
  PointList local;
  std::vector<float> keptH;
  std::vector<float> keptS;
  for (int32_t z = 0; z < dims.z; ++z)
    for (int32_t y = 0; y < dims.y; ++y)
      for (int32_t x = 0; x < dims.x; ++x) {
        if (!(c.h.at(x, y, z) > kSignalFloor || c.s.at(x, y, z) > kSignalFloor) ||
            isMarked(leftOut, dims.x, x, z))
          continue;
        boxPoints(dims, box.dimensions(), leftOut, x, y, z, points, local);
        keptH.clear();
        keptS.clear();
        for (const Dimensions& p : points) {
          keptH.push_back(c.h.at(p.x, p.y, p.z));
          keptS.push_back(c.s.at(p.x, p.y, p.z));
        }
        bool found = false;
        double bestCost = 0.0;
        float bestShift = 0.0f;
        for (const float t : shifts) {
          applyVdmAtPoints(c.h, c.g, vdm, points, box, local, t, false);
          applyVdmAtPoints(c.s, c.r, vdm, points, box, local, t, true);
          const double cost = useSsd ? ssd(c.h, c.s, points) : -ncc(c.h, c.s, points);
          if (std::isfinite(cost) && (!found || cost < bestCost)) {
            found = true;
            bestCost = cost;
            bestShift = t;
          }
        }
        for (std::size_t i = 0; i < points.size(); ++i) {
          c.h.at(points[i].x, points[i].y, points[i].z) = keptH[i];
          c.s.at(points[i].x, points[i].y, points[i].z) = keptS[i];
        }
        if (!found)
          continue;
        weights.at(x, y, z) = kOptimisedWeight;
        newVdm.at(x, y, z) += bestShift;
      }
}

} // namespace

VdmSchedule defaultSchedule(std::array<double, 3> voxelSize) {
  struct Level {
    int32_t box;
    int first;
    int last;
    int stride;
    float step;
    double sigma;
  };
  static constexpr Level kLevels[] = {{7, -10, 10, 2, 0.5f, 20.0},
                                      {7, -6, 6, 2, 0.4f, 12.0},
                                      {5, -5, 5, 1, 0.3f, 6.0},
                                      {5, -5, 5, 1, 0.15f, 2.0}};
  VdmSchedule schedule;
  for (const Level& level : kLevels) {
    schedule.localBoxes.emplace_back(level.box, level.box, level.box, 1.0f);
    std::vector<float> shifts;
    for (int i = level.first; i <= level.last; i += level.stride)
      shifts.push_back(static_cast<float>(i) * level.step);
    schedule.shifts.push_back(std::move(shifts));
    schedule.smoothing.push_back({level.sigma / std::sqrt(voxelSize[0]),
                                  level.sigma / std::sqrt(voxelSize[1]),
                                  level.sigma / std::sqrt(voxelSize[2])});
  }
  return schedule;
}

std::array<double, 3> columnSigma(std::array<double, 3> voxelSize) {
  return {0.5, 4.0 / voxelSize[1], 0.5};
}

void prepareVolumes(Volume& g, Volume& r, const Volume& volAp, const Volume& volPa, const Volume& vdm,
                    bool useIntensityCorrection) {
  g = volAp;
  r = volPa;
  if (useIntensityCorrection)
    correctIntensity(g, r, volAp, volPa, vdm);
}

void smoothLeavingOut(Volume& vdm, std::array<double, 3> sigma, const ColumnMask& leftOut) {
  replicateIntoColumns(vdm, leftOut);
  gaussSmooth(vdm, sigma, {0, 0, 0});
  setColumns(vdm, leftOut, 0.0f);
}

Volume estimateVdm(const Volume& volAp, const Volume& volPa, std::array<double, 3> columnSigma, bool useSsd,
                   const VdmSchedule& schedule, bool useIntensityCorrection, std::ostream& log, int order,
                   const ColumnMask& leftOut) {
  require(volAp.dimensions() == volPa.dimensions(), Check::MultiLevelRuns);
  require(schedule.localBoxes.size() == schedule.shifts.size(), Check::LevelShifts);
  require(schedule.localBoxes.size() == schedule.smoothing.size(), Check::LevelSmoothing);

  Volume vdm = estimateVdmColumnwise(volAp, volPa, columnSigma, log, order, leftOut);
  const std::string name = useSsd ? "SSD" : "NCC";
  smoothLeavingOut(vdm, {kStartSigma, kStartSigma, kStartSigma}, leftOut);
  Comparison c;
  compare(c, volAp, volPa, vdm, useIntensityCorrection);
  const double startCost = wholeCost(c, useSsd);
  logLine(log, name, " after applying smoothed VDM: ", startCost);
  if (std::isnan(startCost)) {
    logLine(log, "Not-a-number values detected. Local optimization skipped. Please start again trying "
                 "higher order.");
    vdm.at(0, 0, 0) = kFailedEstimateMark;
    return vdm;
  }
  logLine(log, "\nStarting local optimizations");
  const auto start = std::chrono::steady_clock::now();

  for (std::size_t level = 0; level < schedule.localBoxes.size(); ++level) {
    Volume newVdm = vdm;
    Volume weights(vdm.dimensions(), kStartWeight);
    sweepLevel(c, vdm, schedule.localBoxes[level], schedule.shifts[level], useSsd, leftOut, newVdm, weights);
    vdm = std::move(newVdm);
    setColumns(weights, leftOut, 0.0f);
    const std::array<double, 3>& sigma = schedule.smoothing[level];
    const Volume kernel = gaussKernel3d({kSmoothingKernelSize, kSmoothingKernelSize, kSmoothingKernelSize},
                                        sigma, {0, 0, 0}, false);
    smoothWeighted(vdm, kernel, weights, true);
    setColumns(vdm, leftOut, 0.0f);
    const int moves = repairVdmFolds(vdm);
    logLine(log, "Smoothed (", sigma[0], ") and needed ", moves,
            " iterations to improve inverse consistency");
    compare(c, volAp, volPa, vdm, useIntensityCorrection);
    logLine(log, "Finished iteration with ", name, ": ", wholeCost(c, useSsd));
  }

  const double other = useSsd ? ncc(c.h, c.s) : meanSsd(c.h, c.s);
  logLine(log, "Other distance measure ", useSsd ? "NCC" : "SSD", ": ", other);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  logLine(log, "\nTime taken: ", static_cast<double>(elapsed.count()) / 1000.0);
  logLine(log, "Inverse consistency check VDM: ",
          countVdmFolds(vdm) == 0 ? "PASSED" : "some inconsistencies found");
  return vdm;
}

} // namespace warpmend
