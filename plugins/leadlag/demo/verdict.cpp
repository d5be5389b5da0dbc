// The Leadlag demo's verdict: where the saved Ref2Vox maps exceed their q = 0.05 thresholds,
// against where the lagged influence was planted (hits in the target block, false positives
// outside it).
#include <cstdio>
#include <string>

#include "granger/demo/synthetic.h"
#include "hostsim/formats/ownformats.h"

namespace {

// Voxels at or above a map's threshold, split by whether they lie in the planted target block.
struct Count {
  int hits = 0;
  int falsePositives = 0;
};

// Reads the file's first map and takes its second parameter value as the threshold. Voxels are
// stored x fastest, then y, then z. A threshold of zero or below counts nothing. If the file has
// no map or too few parameter values, this prints the error and returns false.
bool countAbove(const std::string& path, const granger_demo::SceneSpec& spec, Count& count,
                float& threshold) {
  hostformats::VolumeMapSet set;
  std::string error;
  if (!hostformats::readVolumeMapSet(path, set, error) || set.maps.empty() ||
      set.maps[0].parameterValues.size() < 2) {
    std::printf("verdict: cannot read the Ref2Vox map of %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  const hostformats::VolumeMap& map = set.maps[0];
  threshold = map.parameterValues[1];
  for (int z = 0; z < spec.dimZ; ++z)
    for (int y = 0; y < spec.dimY; ++y)
      for (int x = 0; x < spec.dimX; ++x) {
        const float v = map.values[static_cast<std::size_t>((z * spec.dimY + y) * spec.dimX + x)];
        if (threshold <= 0.0f || v < threshold)
          continue;
        if (spec.targetBlock.contains(x, y, z))
          ++count.hits;
        else
          ++count.falsePositives;
      }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: leadlag-demo-verdict <seed.gcm> <other.gcm>\n");
    return 1;
  }
  const granger_demo::SceneSpec spec;
  const int target = spec.targetBlock.voxels();
  const int outside = spec.dimX * spec.dimY * spec.dimZ - target;
  Count seed, other;
  float seedThreshold = 0.0f, otherThreshold = 0.0f;
  if (!countAbove(argv[1], spec, seed, seedThreshold) || !countAbove(argv[2], spec, other, otherThreshold))
    return 1;
  std::printf("verdict: Seed -> voxels, Ref2Vox above its q=0.05 threshold %g: %d of %d target voxels, "
              "%d false positives among %d voxels outside\n",
              static_cast<double>(seedThreshold), seed.hits, target, seed.falsePositives, outside);
  std::printf("verdict: Other -> voxels (no influence planted), above threshold %g: %d target voxels, "
              "%d voxels outside\n",
              static_cast<double>(otherThreshold), other.hits, other.falsePositives);
  // PASS needs every target voxel found from Seed, Seed's false positives at most one in twenty
  // outside voxels (50 of 1000), and no target voxel from Other. Other's outside count is only
  // printed.
  const bool found = seed.hits == target && seed.falsePositives * 20 <= outside && other.hits == 0;
  std::printf("Leadlag verdict: %s: Seed -> %d of %d target voxels, %d false positives outside; Other -> %d "
              "target voxels (wanted: all target voxels, at most 5%% false positives, none for Other)\n",
              found ? "PASS" : "FAIL", seed.hits, target, seed.falsePositives, other.hits);
  // The exit code is 0 only on PASS.
  return found ? 0 : 1;
}
