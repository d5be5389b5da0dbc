// A synthetic pair of runs with opposite phase encoding: an analytic object seen through a known
// smooth displacement field along y, and the scores of an estimate against that truth. The tests,
// the demo and the benchmark share it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "plugins/warpmend/containers.h"

namespace warpmend::demo {

enum class FieldKind {
  Column, // per column a linear ramp along y, ((y - ny / 2)(a - 1 / a)) / 2 + b, a and b smooth
  Bump    // a Gaussian bump of bumpHeight voxels
};

struct PairSpec {
  Dimensions dims{40, 48, 20};
  std::array<double, 3> voxelSize{2.0, 2.0, 3.0};
  FieldKind field = FieldKind::Bump;
  double bumpHeight = 2.5; // voxels, at the bump's centre
  int volumes = 1;
};

// The true VDM of the first run at every voxel of the corrected grid, in voxels.
Volume trueVdm(const PairSpec& spec);
// The object itself (no distortion), volume t scaled by 1 + 0.01 t.
Volume objectVolume(const PairSpec& spec, int t = 0);
// Volume t of the first run (sign +1: the object sampled where y + VDM lands) or of the second
// (sign -1), with the intensity change of the stretched or compressed rows.
Volume distortedVolume(const PairSpec& spec, int sign, int t = 0);
// The object's voxels at least 3 voxels inside its edge.
std::vector<char> erodedObjectMask(const PairSpec& spec);

// Writes <dir>/<stem>.fmr with its STC (float32 or 16-bit) holding the volumes.
void writeRun(const std::string& dir, const std::string& stem, const PairSpec& spec,
              const std::vector<Volume>& volumes, bool floatSamples);
// Writes <dir>/<stem>.dmr with its DWI (float32).
void writeDiffusionRun(const std::string& dir, const std::string& stem, const PairSpec& spec,
                       const std::vector<Volume>& volumes);

// Differences of a map from the truth inside the mask.
struct MapScore {
  double median = 0.0;
  double p95 = 0.0;
  double correlation = 0.0;
  long nonFinite = 0; // over the whole map
};
MapScore scoreMap(const Volume& estimate, const Volume& truth, const std::vector<char>& mask);
// Root mean square difference of two volumes inside the mask.
double rmsDifference(const Volume& a, const Volume& b, const std::vector<char>& mask);

} // namespace warpmend::demo
