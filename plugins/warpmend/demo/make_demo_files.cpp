// The Warpmend demo's data and verdict. Without options it writes the synthetic pair into a
// folder; with --verdict it moves what the plug-in wrote beside the pair into the working folder,
// scores the maps and the corrected runs against the field the pair was made with, and prints
// the verdict line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/warpmend/demo/pair.h"
#include "plugins/warpmend/fmrproject.h"
#include "plugins/warpmend/mapfile.h"
#include "plugins/warpmend/vdm.h"

namespace {

using warpmend::Volume;
namespace demo = warpmend::demo;

// These are the pass limits of verdict: the median and 95th percentile of the map's absolute error
// in voxels, the lowest correlation with the true field, and the largest ratio of corrected-run
// RMS to true-field RMS.
constexpr double kMedian = 0.1;
constexpr double kP95 = 0.4;
constexpr double kCorrelation = 0.98;
constexpr double kRmsRatio = 1.25;

// writePair and verdict both rebuild the pair from this one spec, so the truth the verdict scores
// against matches the field the written pair came from.
demo::PairSpec demoSpec() {
  demo::PairSpec spec;
  spec.dims = {56, 64, 24};
  spec.voxelSize = {2.0, 2.0, 3.0};
  spec.field = demo::FieldKind::Bump;
  spec.volumes = 2;
  return spec;
}

// Sign 1 distorts the first run and sign -1 the second, along the same field. t brightens each
// later volume by 1%. Both runs are written with float samples.
void writePair(const std::string& dir) {
  const demo::PairSpec spec = demoSpec();
  std::vector<Volume> ap, pa;
  for (int t = 0; t < spec.volumes; ++t) {
    ap.push_back(demo::distortedVolume(spec, 1, t));
    pa.push_back(demo::distortedVolume(spec, -1, t));
  }
  demo::writeRun(dir, "warp_ap", spec, ap, true);
  demo::writeRun(dir, "warp_pa", spec, pa, true);
}

// The plug-in's outputs beside the pair, moved into the working folder so a later run never
// scores them again.
std::vector<std::string> takeOutputs(const std::string& sceneDir) {
  // These are the exact names verdict reads back from the working folder below.
  const std::vector<std::string> names = {"warp_ap_vdm.map",    "warp_pa_vdm.map",    "warp_ap_undist.fmr",
                                          "warp_ap_undist.stc", "warp_pa_undist.fmr", "warp_pa_undist.stc"};
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    const std::filesystem::path from = std::filesystem::path(sceneDir) / name;
    std::error_code ec;
    // With the error_code overload, a path that cannot be checked counts as missing instead of
    // throwing.
    if (!std::filesystem::exists(from, ec)) {
      missing.push_back(name);
      continue;
    }
    // copy_file throws std::filesystem_error on failure, and main reports that as a FAIL line.
    std::filesystem::copy_file(from, name, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(from);
  }
  return missing;
}

int verdict(const std::string& sceneDir) {
  const std::vector<std::string> missing = takeOutputs(sceneDir);
  if (!missing.empty()) {
    std::printf("Warpmend verdict: FAIL: the plug-in did not write %s\n", missing.front().c_str());
    return 1;
  }
  const demo::PairSpec spec = demoSpec();
  const std::vector<char> mask = demo::erodedObjectMask(spec);
  const Volume truth = demo::trueVdm(spec);
  const Volume first = warpmend::readVdmMap("warp_ap_vdm.map", true).volume;
  const Volume second = warpmend::readVdmMap("warp_pa_vdm.map", true).volume;
  const demo::MapScore score = demo::scoreMap(first, truth, mask);
  // The second map must equal the negated first map voxel for voxel, with exact float equality and
  // no tolerance.
  bool negated = first.dimensions() == second.dimensions();
  for (std::size_t i = 0; negated && i < first.voxelCount(); ++i)
    negated = first[i] == -second[i];

  const std::vector<Volume> ap = warpmend::readFmr("warp_ap_undist.fmr", true).volumes;
  const std::vector<Volume> pa = warpmend::readFmr("warp_pa_undist.fmr", true).volumes;
  for (const Volume* v : {&first, &second, &ap.front(), &pa.front()})
    if (v->dimensions() != spec.dims) {
      std::printf("Warpmend verdict: FAIL: an output is not on the pair's grid\n");
      return 1;
    }
  // The reference undistorts the distorted pair with the true field, negated for the second run,
  // so the runs' RMS is judged against what a perfect map achieves.
  Volume trueAp(spec.dims), truePa(spec.dims);
  warpmend::applyVdmBspline(trueAp, demo::distortedVolume(spec, 1), truth, false);
  warpmend::applyVdmBspline(truePa, demo::distortedVolume(spec, -1), truth * -1.0f, false);
  const double trueRms = demo::rmsDifference(trueAp, truePa, mask);
  const double rms = demo::rmsDifference(ap.front(), pa.front(), mask);

  std::printf(
      "  map of the first run inside the object eroded by 3 voxels (%ld voxels): |error| median %.3f, "
      "95th percentile %.3f voxels, correlation %.4f, %ld values not finite\n",
      static_cast<long>(std::count(mask.begin(), mask.end(), 1)), score.median, score.p95, score.correlation,
      score.nonFinite);
  std::printf("  second map is minus the first: %s\n", negated ? "yes" : "no");
  std::printf("  RMS difference of the corrected runs %.2f (true field %.2f, ratio %.3f)\n", rms, trueRms,
              rms / trueRms);
  // ap.size() == 2 matches the two volumes per run that writePair writes.
  const bool pass = score.nonFinite == 0 && score.median <= kMedian && score.p95 <= kP95 &&
                    score.correlation >= kCorrelation && negated && ap.size() == 2 &&
                    rms <= kRmsRatio * trueRms;
  std::printf("Warpmend verdict: %s: median %.3f, 95th percentile %.3f voxels, r %.4f, RMS ratio %.3f (needs "
              "<= %.1f, <= %.1f, >= %.2f, <= %.2f)\n",
              pass ? "PASS" : "FAIL", score.median, score.p95, score.correlation, rms / trueRms, kMedian,
              kP95, kCorrelation, kRmsRatio);
  return pass ? 0 : 1;
}

} // namespace

// The exit codes are 0 for a written pair or a PASS, 1 for a FAIL or any exception, and 2 for
// wrong arguments.
int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--verdict")
      return verdict(argv[2]);
    if (argc == 2) {
      writePair(argv[1]);
      return 0;
    }
  } catch (const std::exception& error) {
    std::printf("Warpmend verdict: FAIL: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: warpmend-demo-files <folder> | --verdict <folder of the pair>\n");
  return 2;
}
