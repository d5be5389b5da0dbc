// The places whose values the similarities are taken over: regions put on the map grid and the
// places where every map is finite; computed without the host from the arrays it hands over.
#pragma once

#include <vector>

namespace proximap {

// The maps' functional grid: its start in anatomical voxels, its step and its dimensions.
struct MapGrid {
  int xStart = 0, yStart = 0, zStart = 0;
  int resolution = 1;
  int dimX = 0, dimY = 0, dimZ = 0;
  bool valid() const { return resolution > 0 && dimX > 0 && dimY > 0 && dimZ > 0; }
  long voxels() const { return valid() ? static_cast<long>(dimX) * dimY * dimZ : 0; }
};

// (value - start) / resolution rounded to the nearest integer (halves up) and clamped to 0 .. dim - 1.
int gridIndex(double value, int start, int resolution, int dim);

// Marks (sets to 1) the grid voxels of count coordinate triples of a VOI; marked must hold
// grid.voxels() entries (nothing is marked otherwise). A triple (c0, c1, c2) is (x, y, z) = (128 - c1, 128 -
// c2, 128 - c0) in coordinate system 3 and (c0, c1, c2) otherwise. Returns how many voxels it marked that
// were not marked before.
int markRegionVoxels(const int* coordinates, int count, int coordinateSystem, const MapGrid& grid,
                     std::vector<unsigned char>& marked);

// Leaves out of places (indices into every map) those where any map's value is not finite, for
// every map; a null map reads as 0 everywhere. Returns how many places it left out.
long keepFinitePlaces(const std::vector<const float*>& maps, std::vector<int>& places);

} // namespace proximap
