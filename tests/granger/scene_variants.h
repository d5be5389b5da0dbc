// Hostile variants of the Leadlag synthetic scene's VTC for the plug-in suites of both Granger
// plug-ins: samples changed, or the file cut short or lengthened.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "formats/vtc.h"
#include "granger/demo/synthetic.h"

namespace granger_test {

using VtcChange = std::function<void(formats::VtcFile&)>;

// One sample (volume t) of every voxel of a block set to value.
inline VtcChange sampleOfBlock(const granger_demo::Block& block, int t, float value) {
  return [block, t, value](formats::VtcFile& vtc) {
    for (int z = block.z0; z < block.z1; ++z)
      for (int y = block.y0; y < block.y1; ++y)
        for (int x = block.x0; x < block.x1; ++x)
          vtc.floatSamples[static_cast<std::size_t>(
              ((z * vtc.dimY() + y) * vtc.dimX() + x) * vtc.nrOfVolumes + t)] = value;
  };
}

inline void unchanged(formats::VtcFile&) {}

// The scene's VTC made from spec, changed, written as path; then bytes added to the file, or cut
// from its end when negative.
inline void writeSceneVariant(const std::string& path, const granger_demo::SceneSpec& spec,
                              const VtcChange& change, long bytes = 0) {
  formats::VtcFile vtc = granger_demo::makeSceneVtc(spec);
  change(vtc);
  std::string error;
  EXPECT_TRUE(formats::writeVtc(path, vtc, error)) << error;
  const auto size = static_cast<long>(std::filesystem::file_size(path));
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size + bytes));
}

} // namespace granger_test
