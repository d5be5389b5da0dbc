// The Granger synthetic scene.
#include "granger/demo/synthetic.h"

namespace granger_demo {

namespace {

// A small deterministic generator of uniform values in [-0.5, 0.5).
class Noise {
public:
  // Equal seeds give equal sequences, so SceneSpec::seed alone fixes every sample of the scene.
  explicit Noise(uint32_t seed) : state_(seed) {}
  float next() {
    // One linear congruential step, with the product wrapping modulo 2^32 through uint32_t
    // arithmetic; the top 24 bits (state >> 8, 0 .. 16777215) divided by 2^24 give [0, 1), which
    // is then shifted down by 0.5.
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(state_ >> 8) / 16777216.0f - 0.5f;
  }

private:
  uint32_t state_;
};

} // namespace

formats::VtcFile makeSceneVtc(const SceneSpec& spec) {
  formats::VtcFile vtc;
  vtc.fileVersion = 3;
  vtc.sourceFileName = "leadlag_scene.fmr";
  vtc.nrOfLinkedProtocols = 0;
  vtc.dataType = 2;
  vtc.nrOfVolumes = static_cast<int16_t>(spec.volumes);
  vtc.resolution = static_cast<int16_t>(spec.resolution);
  vtc.xEnd = static_cast<int16_t>(spec.dimX * spec.resolution);
  vtc.yEnd = static_cast<int16_t>(spec.dimY * spec.resolution);
  vtc.zEnd = static_cast<int16_t>(spec.dimZ * spec.resolution);
  vtc.tr = spec.tr;

  // One generator feeds the seed course first and then every voxel in z, y, x order, so changing
  // any loop order changes every later value.
  Noise noise(spec.seed);
  std::vector<float> seedCourse(static_cast<std::size_t>(spec.volumes));
  // An AR(1) course with coefficient 0.6 and steps of up to ±10, since 20 times a value in [-0.5,
  // 0.5) lies in [-10, 10).
  float s = 0.0f;
  for (float& v : seedCourse)
    v = s = 0.6f * s + 20.0f * noise.next();

  const std::size_t t = static_cast<std::size_t>(spec.volumes);
  // Each voxel's volumes lie contiguously, and voxels run x fastest: voxel (x, y, z) starts at
  // ((z·dimY + y)·dimX + x)·t.
  vtc.floatSamples.assign(static_cast<std::size_t>(spec.dimX) * spec.dimY * spec.dimZ * t, 0.0f);
  for (int z = 0; z < spec.dimZ; ++z)
    for (int y = 0; y < spec.dimY; ++y)
      for (int x = 0; x < spec.dimX; ++x) {
        float* course =
            vtc.floatSamples.data() + ((static_cast<std::size_t>(z) * spec.dimY + y) * spec.dimX + x) * t;
        float a = 0.0f;
        for (std::size_t i = 0; i < t; ++i) {
          a = 0.4f * a + 8.0f * noise.next();
          float value = 1000.0f + a;
          // Later rules win, so constant and dim voxels override seed and target values; a is
          // still drawn for them, which keeps the noise stream aligned. The target term starts at
          // volume 1 because volume 0 has no previous seed value.
          if (spec.seedRegion.contains(x, y, z))
            value = 1000.0f + seedCourse[i] + 0.2f * a;
          if (spec.targetBlock.contains(x, y, z) && i > 0)
            value += spec.influence * seedCourse[i - 1];
          if (spec.constantVoxels.contains(x, y, z))
            value = 1000.0f;
          if (spec.dimVoxels.contains(x, y, z))
            value = 50.0f + a;
          course[i] = value;
        }
      }
  return vtc;
}

std::vector<int32_t> blockCoordinates(const SceneSpec& spec, const Block& block) {
  std::vector<int32_t> coordinates;
  // Example: with resolution 3, a block with x from 1 to 3 gives x coordinates 3 and 6.
  for (int z = block.z0; z < block.z1; ++z)
    for (int y = block.y0; y < block.y1; ++y)
      for (int x = block.x0; x < block.x1; ++x)
        coordinates.insert(coordinates.end(),
                           {x * spec.resolution, y * spec.resolution, z * spec.resolution});
  return coordinates;
}

} // namespace granger_demo
