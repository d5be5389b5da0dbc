// The bounding box of host records that carry XStart, XEnd, YStart, YEnd, ZStart, ZEnd and
// Resolution (VTC, GLM, volume-map sets): copying, comparing and the grid it spans.
#pragma once

#include <cstdint>

namespace frame {

struct Box {
  int32_t xStart = 0;
  int32_t xEnd = 0;
  int32_t yStart = 0;
  int32_t yEnd = 0;
  int32_t zStart = 0;
  int32_t zEnd = 0;
  int32_t resolution = 0;
};

inline bool operator==(const Box& a, const Box& b) {
  return a.xStart == b.xStart && a.xEnd == b.xEnd && a.yStart == b.yStart && a.yEnd == b.yEnd &&
         a.zStart == b.zStart && a.zEnd == b.zEnd && a.resolution == b.resolution;
}
inline bool operator!=(const Box& a, const Box& b) {
  return !(a == b);
}

template <typename Record> Box boxOf(const Record& r) {
  return {r.XStart, r.XEnd, r.YStart, r.YEnd, r.ZStart, r.ZEnd, r.Resolution};
}

template <typename Record> void setBox(Record& r, const Box& box) {
  r.XStart = box.xStart;
  r.XEnd = box.xEnd;
  r.YStart = box.yStart;
  r.YEnd = box.yEnd;
  r.ZStart = box.zStart;
  r.ZEnd = box.zEnd;
  r.Resolution = box.resolution;
}

// Voxels of the grid along each axis: (End - Start) / Resolution, truncated; all 0 when the
// resolution is below 1. Counted in 64 bits, so no box of 32-bit fields overflows.
struct BoxDims {
  int64_t x = 0;
  int64_t y = 0;
  int64_t z = 0;
  int64_t voxels() const { return x * y * z; }
};

inline BoxDims boxDims(const Box& box) {
  if (box.resolution < 1) {
    return {};
  }
  const auto extent = [&](int32_t start, int32_t end) {
    return (static_cast<int64_t>(end) - start) / box.resolution;
  };
  return {extent(box.xStart, box.xEnd), extent(box.yStart, box.yEnd), extent(box.zStart, box.zEnd)};
}

} // namespace frame
