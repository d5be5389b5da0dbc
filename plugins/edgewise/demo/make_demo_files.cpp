// Writes the demo's phantom documents for the simulated host, or summarises a saved map set.
//   edgewise-demo-files <folder>              phantom.fmr/.stc, phantom.vtc and their GLMs
//   edgewise-demo-files --summary <file.vmp>  labelled voxels inside and outside the active box
#include <cstdio>
#include <cstring>
#include <string>

#include "hostsim/formats/ownformats.h"
#include "plugins/edgewise/demo/phantom_files.h"

namespace {

// The demo's phantom: 24 x 24 x 12 voxels of 3 mm, 120 time points, blocks of 10, one active box.
edgewise::PhantomSpec demoSpec() {
  return edgewise::PhantomSpec{};
}

int writeFiles(const std::string& dir) {
  const edgewise::Phantom phantom = edgewise::makePhantom(demoSpec());
  std::string error;
  const bool ok = edgewise::writePhantomRun(phantom, dir, "phantom", error) &&
                  edgewise::writePhantomGlm(phantom, dir + "/phantom_run.glm", error) &&
                  edgewise::writePhantomVtc(phantom, dir, "phantom", error) &&
                  edgewise::writePhantomGlm(phantom, dir + "/phantom_volume.glm", error);
  if (!ok) {
    std::fprintf(stderr, "edgewise-demo-files: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int summarise(const std::string& path) {
  hostformats::VolumeMapSet set;
  std::string error;
  if (!hostformats::readVolumeMapSet(path, set, error) || set.maps.empty()) {
    std::fprintf(stderr, "edgewise-demo-files: %s: %s\n", path.c_str(),
                 error.empty() ? "no maps" : error.c_str());
    return 1;
  }
  const edgewise::PhantomSpec spec = demoSpec();
  const hostformats::VolumeMap& map = set.maps.front();
  const int dimX = set.grid.dimX();
  const int dimY = set.grid.dimY();
  const int dimZ = set.grid.dimZ();
  int inside = 0, insideLabelled = 0, outside = 0, outsideLabelled = 0;
  float sumInside = 0.0f;
  for (int z = 0; z < dimZ; ++z) {
    for (int y = 0; y < dimY; ++y) {
      for (int x = 0; x < dimX; ++x) {
        const float value = map.values[static_cast<std::size_t>(x + dimX * (y + dimY * z))];
        const bool labelled = value != 0.0f;
        if (spec.active.contains(x, y, z)) {
          ++inside;
          insideLabelled += labelled ? 1 : 0;
          sumInside += value;
        } else {
          ++outside;
          outsideLabelled += labelled ? 1 : 0;
        }
      }
    }
  }
  std::printf("map \"%s\" (type %d, DF1 %d, threshold %g, max %g) on %d x %d x %d voxels\n", map.name.c_str(),
              map.mapType, map.df1, static_cast<double>(map.thresholdMin),
              static_cast<double>(map.thresholdMax), dimX, dimY, dimZ);
  std::printf("  active box: %d of %d voxels labelled, mean value %g (true effect %g)\n", insideLabelled,
              inside,
              static_cast<double>(insideLabelled > 0 ? sumInside / static_cast<float>(insideLabelled) : 0.0f),
              static_cast<double>(spec.effect));
  std::printf("  background: %d of %d voxels labelled\n", outsideLabelled, outside);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--summary") != 0)
    return writeFiles(argv[1]);
  if (argc == 3 && std::strcmp(argv[1], "--summary") == 0)
    return summarise(argv[2]);
  std::fprintf(stderr, "usage: edgewise-demo-files <folder> | --summary <file.vmp>\n");
  return 2;
}
