// Fuzz target of Proximap's map-set intake: the host's readers of the files it loads (volume and
// surface map sets, VOIs, POIs, masks) and what the plug-in makes of them (map names by the
// labelling schemes, region voxels on the map grid, the places where every map is finite) and the
// similarities taken over those places.
// Input: sections of a tag byte, a 16-bit little-endian length and that many bytes: 'V' volume-map
// set, 'S' surface-map set, 'R' VOIs, 'P' POIs, 'M' mask (the host's own formats), 'C' choices
// (use mask, use region, region index, remove the mean map). Seeds: make_intake_seeds.py.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostsim/formats/ownformats.h"
#include "plugins/proximap/intake.h"
#include "plugins/proximap/labels.h"
#include "plugins/proximap/similarity.h"

namespace {

void require(bool condition) {
  if (!condition)
    std::abort();
}

struct Input {
  hostformats::VolumeMapSet volume;
  hostformats::SurfaceMapSet surface;
  hostformats::RegionSet vois;
  hostformats::SurfaceRegionSet pois;
  hostformats::Mask mask;
  bool hasVolume = false, hasSurface = false, hasVois = false, hasPois = false, hasMask = false;
  uint8_t useMask = 0, useRoi = 0, roi = 0, removeMean = 0;
};

Input split(const uint8_t* data, size_t size) {
  Input in;
  std::string error;
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t tag = data[at];
    const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    const uint8_t* body = data + at + 3;
    at += 3 + length;
    switch (tag) {
    case 'V':
      in.hasVolume = hostformats::parseVolumeMapSet(body, length, in.volume, error);
      break;
    case 'S':
      in.hasSurface = hostformats::parseSurfaceMapSet(body, length, in.surface, error);
      break;
    case 'R':
      in.hasVois = hostformats::parseRegionSet(body, length, in.vois, error);
      break;
    case 'P':
      in.hasPois = hostformats::parseSurfaceRegionSet(body, length, in.pois, error);
      break;
    case 'M':
      in.hasMask = hostformats::parseMask(body, length, in.mask, error);
      break;
    case 'C':
      in.useMask = length > 0 ? body[0] & 1 : 0;
      in.useRoi = length > 1 ? body[1] & 1 : 0;
      in.roi = length > 2 ? body[2] : 0;
      in.removeMean = length > 3 ? body[3] & 1 : 0;
      break;
    default:
      break;
    }
  }
  return in;
}

// The layout of the names: a consistent one covers every map once.
void checkLayout(const std::vector<std::string>& names) {
  const proximap::MapLayout layout = proximap::readMapLayout(names);
  if (layout.error != proximap::LayoutError::None)
    return;
  const int n = static_cast<int>(names.size());
  require(layout.classes * layout.studies == n);
  require(static_cast<int>(layout.classNames.size()) == layout.classes);
  require(static_cast<int>(layout.studyNames.size()) == layout.studies);
  for (int k = 0; k < layout.classes; ++k)
    for (int s = 0; s < layout.studies; ++s)
      require(layout.mapOf(k, s) >= 0 && layout.mapOf(k, s) < n);
  for (const std::string& name : names) {
    const std::string stripped = proximap::stripDirectory(name);
    require(stripped.size() <= 254 && stripped.find_first_of("/\\") == std::string::npos);
  }
}

// After the finite-value check every map is finite at every place left, and the similarities over
// at least 3 of them (as the plug-in takes them) are finite and within [0, 1].
void checkFinite(const std::vector<const float*>& maps, std::vector<int> places, bool removeMean) {
  const std::size_t before = places.size();
  const long left = proximap::keepFinitePlaces(maps, places);
  require(left >= 0 && places.size() + static_cast<std::size_t>(left) == before);
  for (const float* values : maps)
    for (int p : places)
      require(std::isfinite(values[p]));
  if (places.size() < 3)
    return;
  for (double s : proximap::similarityMatrix(maps, places, removeMean))
    require(s >= 0.0 && s <= 1.0 + 1e-12);
}

void volumeIntake(const Input& in) {
  std::vector<std::string> names;
  std::vector<const float*> maps;
  for (const hostformats::VolumeMap& map : in.volume.maps) {
    names.push_back(map.name);
    maps.push_back(map.values.data());
  }
  checkLayout(names);
  const hostformats::GridBox& g = in.volume.grid;
  const proximap::MapGrid grid{g.xStart, g.yStart, g.zStart, g.resolution, g.dimX(), g.dimY(), g.dimZ()};
  const long voxels = grid.voxels();
  std::vector<unsigned char> selected(static_cast<std::size_t>(voxels), 1);
  const hostformats::GridBox& m = in.mask.grid;
  // The host refuses a mask of another grid.
  if (in.useMask != 0 && in.hasMask && m.dimX() == g.dimX() && m.dimY() == g.dimY() && m.dimZ() == g.dimZ())
    for (long v = 0; v < voxels; ++v)
      selected[v] &= in.mask.voxels[v] != 0 ? 1 : 0;
  if (in.useRoi != 0 && in.hasVois && in.roi < in.vois.regions.size()) {
    const hostformats::Region& region = in.vois.regions[in.roi];
    std::vector<unsigned char> marked(static_cast<std::size_t>(voxels), 0);
    const int count = static_cast<int>(region.coordinates.size() / 3);
    const int added =
        proximap::markRegionVoxels(region.coordinates.data(), count, in.vois.coordinateSystem, grid, marked);
    require(added >= 0 && added <= count && added == std::count(marked.begin(), marked.end(), 1));
    for (long v = 0; v < voxels; ++v)
      selected[v] &= marked[v];
  }
  std::vector<int> places;
  for (long v = 0; v < voxels; ++v)
    if (selected[v] != 0)
      places.push_back(static_cast<int>(v));
  checkFinite(maps, places, in.removeMean != 0);
}

void surfaceIntake(const Input& in) {
  std::vector<std::string> names;
  std::vector<const float*> maps;
  for (const hostformats::SurfaceMap& map : in.surface.maps) {
    names.push_back(map.name);
    maps.push_back(map.values.data());
  }
  checkLayout(names);
  std::vector<int> places;
  if (in.useRoi != 0 && in.hasPois && in.roi < in.pois.regions.size()) {
    // The plug-in refuses a region with a vertex outside the mesh.
    for (int v : in.pois.regions[in.roi].vertices)
      if (v < 0 || v >= in.surface.nrOfVertices)
        return;
    places = in.pois.regions[in.roi].vertices;
  } else {
    for (int v = 0; v < in.surface.nrOfVertices; ++v)
      places.push_back(v);
  }
  checkFinite(maps, places, in.removeMean != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input in = split(data, size);
  // As in the plug-in, a set without maps has no places to select.
  if (in.hasVolume && !in.volume.maps.empty())
    volumeIntake(in);
  if (in.hasSurface && !in.surface.maps.empty())
    surfaceIntake(in);
  return 0;
}
