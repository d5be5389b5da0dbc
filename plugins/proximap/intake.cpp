/*
 * Turns host coordinates into grid voxels and narrows a list of places to those where every map is
 * finite, working only on plain arrays and the grid description.
 */
#include "plugins/proximap/intake.h"

#include <algorithm>
#include <cmath>

namespace proximap {

int gridIndex(double value, int start, int resolution, int dim) {
  // Rounds to the nearest voxel: value 47, start 30 and resolution 3 give floor(5.67 + 0.5) = 6.
  const double at = std::floor((value - start) / resolution + 0.5);
  // Clamped as a double first: a far coordinate must not overflow the conversion.
  return static_cast<int>(std::clamp(at, 0.0, static_cast<double>(dim - 1)));
}

int markRegionVoxels(const int* coordinates, int count, int coordinateSystem, const MapGrid& grid,
                     std::vector<unsigned char>& marked) {
  // A null array, an invalid grid or a wrongly sized mask marks nothing and returns 0.
  if (coordinates == nullptr || !grid.valid() || marked.size() != static_cast<std::size_t>(grid.voxels()))
    return 0;
  const bool talairach = coordinateSystem == 3;
  int added = 0;
  for (int i = 0; i < count; ++i) {
    const double c0 = coordinates[3 * static_cast<long>(i)];
    const double c1 = coordinates[3 * static_cast<long>(i) + 1];
    const double c2 = coordinates[3 * static_cast<long>(i) + 2];
    // Clamping puts a coordinate outside the grid on its edge voxel, so it is still marked.
    const int x = gridIndex(talairach ? 128 - c1 : c0, grid.xStart, grid.resolution, grid.dimX);
    const int y = gridIndex(talairach ? 128 - c2 : c1, grid.yStart, grid.resolution, grid.dimY);
    const int z = gridIndex(talairach ? 128 - c0 : c2, grid.zStart, grid.resolution, grid.dimZ);
    unsigned char& m =
        marked[x + static_cast<std::size_t>(grid.dimX) * (y + static_cast<std::size_t>(grid.dimY) * z)];
    // A voxel listed twice counts once.
    added += m == 0 ? 1 : 0;
    m = 1;
  }
  return added;
}

long keepFinitePlaces(const std::vector<const float*>& maps, std::vector<int>& places) {
  // One flag for each place, cleared by any map with a non-finite value there.
  std::vector<unsigned char> finite(places.size(), 1);
  for (const float* values : maps) {
    if (values == nullptr)
      continue;
    for (std::size_t k = 0; k < places.size(); ++k)
      finite[k] &= std::isfinite(values[places[k]]) ? 1 : 0;
  }
  std::size_t kept = 0;
  // Compacts in place and keeps the order of the kept places.
  for (std::size_t k = 0; k < places.size(); ++k) {
    if (finite[k] != 0)
      places[kept++] = places[k];
  }
  // Taken before the resize, while places still holds its old size.
  const long left = static_cast<long>(places.size() - kept);
  places.resize(kept);
  return left;
}

} // namespace proximap
