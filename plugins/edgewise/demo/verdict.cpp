// The Edgewise demo's verdict: the maps the demo kept, checked against the phantom they were made
// from. A voxel is labelled when its map value is not zero; the truth is the phantom's active box.
//   edgewise-demo-verdict <map file (.map of a run or .vmp of a volume)> ...
// Prints one line per map and, last, the verdict; exits 0 when every map passes.
#include <cstdio>
#include <string>
#include <vector>

#include "formats/fmrmap.h"
#include "hostsim/formats/ownformats.h"
#include "plugins/edgewise/demo/phantom.h"

namespace {

// A map passes when it labels at least this share of the active box and at most this share of the
// background.
constexpr double kMinimumInside = 0.9;
constexpr double kMaximumOutside = 0.01;

struct Labelled {
  std::string what;
  int inside = 0, insideLabelled = 0, outside = 0, outsideLabelled = 0;
  bool passes() const {
    return inside > 0 && insideLabelled >= kMinimumInside * inside &&
           outsideLabelled <= kMaximumOutside * outside;
  }
};

// Counts labelled voxels of a map on the phantom's grid (x fastest, then y, then z).
bool count(const std::vector<float>& values, int dimX, int dimY, int dimZ, Labelled& out,
           std::string& error) {
  const edgewise::PhantomSpec phantom; // the demo's phantom is the default one
  if (dimX != phantom.shape.dimX || dimY != phantom.shape.dimY || dimZ != phantom.shape.dimZ ||
      values.size() !=
          static_cast<std::size_t>(dimX) * static_cast<std::size_t>(dimY) * static_cast<std::size_t>(dimZ)) {
    error = "the map is not on the phantom's " + std::to_string(phantom.shape.dimX) + " x " +
            std::to_string(phantom.shape.dimY) + " x " + std::to_string(phantom.shape.dimZ) + " grid";
    return false;
  }
  for (int z = 0; z < dimZ; ++z) {
    for (int y = 0; y < dimY; ++y) {
      for (int x = 0; x < dimX; ++x) {
        const bool labelled = values[static_cast<std::size_t>(x + dimX * (y + dimY * z))] != 0.0f;
        if (phantom.active.contains(x, y, z)) {
          ++out.inside;
          out.insideLabelled += labelled ? 1 : 0;
        } else {
          ++out.outside;
          out.outsideLabelled += labelled ? 1 : 0;
        }
      }
    }
  }
  return true;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The first map of a run's map file or of a volume-map set.
bool countFile(const std::string& path, Labelled& out, std::string& error) {
  if (endsWith(path, ".vmp")) {
    hostformats::VolumeMapSet set;
    if (!hostformats::readVolumeMapSet(path, set, error)) {
      return false;
    }
    if (set.maps.empty()) {
      error = "no maps";
      return false;
    }
    out.what = "volume map \"" + set.maps.front().name + "\"";
    return count(set.maps.front().values, set.grid.dimX(), set.grid.dimY(), set.grid.dimZ(), out, error);
  }
  std::vector<formats::FmrMap> maps;
  if (!formats::readFmrMaps(path, maps, error)) {
    return false;
  }
  out.what = "run map \"" + maps.front().name + "\"";
  return count(maps.front().values, maps.front().dimX, maps.front().dimY, maps.front().nrOfSlices(), out,
               error);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: edgewise-demo-verdict <file.map|file.vmp> ...\n");
    return 2;
  }
  bool pass = true;
  std::string summary;
  for (int i = 1; i < argc; ++i) {
    Labelled labelled;
    std::string error;
    if (!countFile(argv[i], labelled, error)) {
      std::printf("  %s: %s\n", argv[i], error.c_str());
      summary += std::string(summary.empty() ? "" : "; ") + argv[i] + " unreadable";
      pass = false;
      continue;
    }
    std::printf("  %s (%s): active block %d of %d voxels labelled, background %d of %d\n", argv[i],
                labelled.what.c_str(), labelled.insideLabelled, labelled.inside, labelled.outsideLabelled,
                labelled.outside);
    pass = pass && labelled.passes();
    summary += (summary.empty() ? "" : "; ") + labelled.what + " " + std::to_string(labelled.insideLabelled) +
               "/" + std::to_string(labelled.inside) + " block, " + std::to_string(labelled.outsideLabelled) +
               "/" + std::to_string(labelled.outside) + " background";
  }
  std::printf(
      "Edgewise verdict: %s: %s (needs >= %.0f%% of the block and <= %.0f%% of the background labelled)\n",
      pass ? "PASS" : "FAIL", summary.c_str(), 100.0 * kMinimumInside, 100.0 * kMaximumOutside);
  return pass ? 0 : 1;
}
