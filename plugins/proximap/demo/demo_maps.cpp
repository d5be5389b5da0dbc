/*
 * Builds a synthetic map set from one seeded generator, with a normal pattern for each class and
 * each study, then each map as a weighted sum of its class pattern, its study pattern and fresh
 * noise; writeDemoMaps hands that set to the host format writer.
 */
#include "plugins/proximap/demo/demo_maps.h"

#include <random>
#include <vector>

namespace proximap_demo {

hostformats::VolumeMapSet makeDemoMaps(const DemoSpec& spec) {
  const std::size_t voxels = static_cast<std::size_t>(spec.grid.dimX()) * spec.grid.dimY() * spec.grid.dimZ();
  std::mt19937 rng(spec.seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  auto pattern = [&] {
    std::vector<float> p(voxels);
    for (float& v : p)
      v = normal(rng);
    return p;
  };
  // All class patterns are drawn before the study patterns and the noise after both, so the same
  // seed and sizes give the same maps.
  std::vector<std::vector<float>> classPatterns;
  std::vector<std::vector<float>> studyPatterns;
  for (int c = 0; c < spec.classes; ++c)
    classPatterns.push_back(pattern());
  for (int s = 0; s < spec.studies; ++s)
    studyPatterns.push_back(pattern());
  hostformats::VolumeMapSet set;
  set.grid = spec.grid;
  for (int s = 0; s < spec.studies; ++s) {
    for (int c = 0; c < spec.classes; ++c) {
      hostformats::VolumeMap map;
      map.name = "Study" + std::to_string(s + 1) + " : Class" + std::to_string(c + 1);
      map.values.resize(voxels);
      // With the defaults, Study1 : Class2 is 1.0 x class 2 + 0.4 x study 1 + 0.5 x noise at each
      // voxel.
      for (std::size_t v = 0; v < voxels; ++v)
        map.values[v] = spec.classWeight * classPatterns[c][v] + spec.studyWeight * studyPatterns[s][v] +
                        spec.noiseWeight * normal(rng);
      set.maps.push_back(std::move(map));
    }
  }
  return set;
}

bool writeDemoMaps(const DemoSpec& spec, const std::string& path, std::string& error) {
  return hostformats::writeVolumeMapSet(path, makeDemoMaps(spec), error);
}

} // namespace proximap_demo
