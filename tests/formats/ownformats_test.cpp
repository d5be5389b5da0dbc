// The simulated host's own formats: independent reference files, round trips, hostile input.
#include "hostsim/formats/ownformats.h"

#include <functional>

#include "support.h"

namespace {

using namespace formatstest;
using namespace hostformats;

// One entry per format: parse and re-encode a buffer.
struct Format {
  const char* fixtureName;
  std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&, std::string&)> parseAndEncode;
};

template <typename T, bool (*parse)(const uint8_t*, size_t, T&, std::string&),
          bool (*encode)(const T&, std::vector<uint8_t>&, std::string&)>
Format format(const char* fixtureName) {
  return {fixtureName, [](const std::vector<uint8_t>& in, std::vector<uint8_t>& out, std::string& error) {
            T value;
            return parse(in.data(), in.size(), value, error) && encode(value, out, error);
          }};
}

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      format<VolumeMapSet, parseVolumeMapSet, encodeVolumeMapSet>("set.vmp"),
      format<RegionSet, parseRegionSet, encodeRegionSet>("regions.voi"),
      format<SurfaceRegionSet, parseSurfaceRegionSet, encodeSurfaceRegionSet>("patches.poi"),
      format<Mask, parseMask, encodeMask>("grid.msk"),
      format<Glm, parseGlm, encodeGlm>("model.glm"),
      format<SurfaceMapSet, parseSurfaceMapSet, encodeSurfaceMapSet>("surface.smp"),
  };
  return all;
}

TEST(OwnFormatsReference, EveryIndependentFileReadsAndWritesBackByteForByte) {
  for (const Format& f : formats()) {
    const auto bytes = fileBytes(fixture(f.fixtureName));
    std::vector<uint8_t> written;
    std::string error;
    EXPECT_TRUE(f.parseAndEncode(bytes, written, error)) << f.fixtureName << ": " << error;
    EXPECT_EQ(written, bytes) << f.fixtureName;
  }
}

TEST(OwnFormatsHostile, EveryTruncationTrailingByteWrongMagicAndVersionIsRefused) {
  for (const Format& f : formats()) {
    const auto good = fileBytes(fixture(f.fixtureName));
    std::vector<uint8_t> out;
    std::string error;
    for (size_t n = 0; n < good.size(); ++n) {
      const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_FALSE(f.parseAndEncode(cut, out, error)) << f.fixtureName << " cut at " << n;
      EXPECT_FALSE(error.empty());
    }
    auto longer = good;
    longer.push_back(0);
    EXPECT_FALSE(f.parseAndEncode(longer, out, error)) << f.fixtureName;
    EXPECT_NE(error.find("left after"), std::string::npos) << error;
    auto magic = good;
    magic[0] = 'X';
    EXPECT_FALSE(f.parseAndEncode(magic, out, error)) << f.fixtureName;
    auto version = good;
    version[4] = 2;
    EXPECT_FALSE(f.parseAndEncode(version, out, error)) << f.fixtureName;
  }
}

TEST(OwnFormatsReference, VolumeMapSetFieldsMatchTheIndependentWriter) {
  const auto bytes = fileBytes(fixture("set.vmp"));
  VolumeMapSet set;
  std::string error;
  ASSERT_TRUE(parseVolumeMapSet(bytes.data(), bytes.size(), set, error)) << error;
  EXPECT_EQ(set.grid.dimX(), 3);
  EXPECT_EQ(set.grid.dimY(), 2);
  EXPECT_EQ(set.grid.dimZ(), 1);
  EXPECT_EQ(set.nrOfTimePoints, 2);
  EXPECT_EQ(set.linkedVtcName, "a.vtc");
  EXPECT_EQ(set.linkedProtocolName, "<none>");
  EXPECT_EQ(set.parameterNames, (std::vector<std::string>{"thres q=0.050"}));
  ASSERT_EQ(set.maps.size(), 2u);
  const VolumeMap& m = set.maps[1];
  EXPECT_EQ(m.name, "map 1");
  EXPECT_EQ(m.mapType, 101);
  EXPECT_EQ(m.thresholdMin, 0.2f);
  EXPECT_EQ(m.df1, 10);
  EXPECT_EQ(m.displayMode, 3);
  EXPECT_EQ(m.colors, (std::array<int32_t, 4>{0x40, 0xFF, 0x4000, 0xFF00}));
  EXPECT_EQ(m.useOwnColors, 1);
  EXPECT_EQ(m.showFlag, 1);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(m.values[static_cast<size_t>(i)], sampleFloat(10 + i)) << i;
  EXPECT_EQ(m.timeCourse, (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(m.parameterValues, (std::vector<float>{0.05f}));
}

TEST(OwnFormatsReference, RegionsGlmAndSurfaceMapsMatchTheIndependentWriter) {
  std::string error;
  const auto voi = fileBytes(fixture("regions.voi"));
  RegionSet regions;
  ASSERT_TRUE(parseRegionSet(voi.data(), voi.size(), regions, error)) << error;
  EXPECT_EQ(regions.coordinateSystem, 3);
  ASSERT_EQ(regions.regions.size(), 2u);
  EXPECT_EQ(regions.regions[0].coordinates, (std::vector<int32_t>{100, 120, 140, 101, 120, 140}));

  const auto glmBytes = fileBytes(fixture("model.glm"));
  Glm glm;
  ASSERT_TRUE(parseGlm(glmBytes.data(), glmBytes.size(), glm, error)) << error;
  EXPECT_EQ(glm.serialCorrelationOrder, 1);
  EXPECT_EQ(glm.nrOfTimePoints, 3);
  EXPECT_EQ(glm.nrOfPredictors, 2);
  EXPECT_EQ(glm.percentSignalChange, 1);
  EXPECT_EQ(glm.maps.size(), 30u);
  EXPECT_EQ(glm.maps[29], sampleFloat(129));
  ASSERT_EQ(glm.contrasts.size(), 1u);
  EXPECT_EQ(glm.contrasts[0].name, "A > B");
  EXPECT_EQ(glm.contrasts[0].weights, (std::vector<float>{1.0f, -1.0f}));

  const auto msk = fileBytes(fixture("grid.msk"));
  Mask mask;
  ASSERT_TRUE(parseMask(msk.data(), msk.size(), mask, error)) << error;
  EXPECT_EQ(mask.voxels, (std::vector<uint8_t>{1, 0, 1, 1, 0, 255}));
}

TEST(OwnFormatsHostile, NegativeAndHugeCountsAreRefusedBeforeAllocating) {
  // Region set with a voxel count of 2^31 - 1 and nothing behind it.
  std::vector<uint8_t> voi = {'S', 'V', 'O', 'I', 1, 0, 0, 0,   0,    0,    0,    0,   1,
                              0,   0,   0,   1,   0, 0, 0, 'a', 0xff, 0xff, 0xff, 0x7f};
  RegionSet regions;
  std::string error;
  EXPECT_FALSE(parseRegionSet(voi.data(), voi.size(), regions, error));
  EXPECT_NE(error.find("truncated coordinates"), std::string::npos) << error;
  voi[24] = 0xff; // -1
  EXPECT_FALSE(parseRegionSet(voi.data(), voi.size(), regions, error));
  EXPECT_NE(error.find("negative"), std::string::npos) << error;

  // A mask grid of 2^31 x 2^31 x 2 voxels.
  std::vector<uint8_t> mask = {'S', 'M', 'S', 'K', 1, 0, 0, 0};
  for (int32_t v : {0, 0x7fffffff, 0, 0x7fffffff, 0, 2, 1}) {
    for (int b = 0; b < 4; ++b)
      mask.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * b)) & 0xff));
  }
  Mask m;
  EXPECT_FALSE(parseMask(mask.data(), mask.size(), m, error));
  EXPECT_NE(error.find("bad grid"), std::string::npos) << error;
}

class OwnFormatFiles : public TempDirTest {};

TEST_F(OwnFormatFiles, VolumeMapSetSavesAndLoadsBack) {
  VolumeMapSet set;
  set.grid = {0, 4, 0, 2, 0, 3, 1};
  set.nrOfTimePoints = 3;
  set.parameterNames = {"p1", "p2"};
  for (int k = 0; k < 3; ++k) {
    VolumeMap m;
    m.name = "map " + std::to_string(k);
    m.mapType = 15;
    m.values.assign(24, static_cast<float>(k));
    m.timeCourse.assign(3, 0.5f);
    m.parameterValues = {1.0f, 2.0f};
    set.maps.push_back(m);
  }
  std::string error;
  ASSERT_TRUE(writeVolumeMapSet(path("s.vmp"), set, error)) << error;
  VolumeMapSet back;
  ASSERT_TRUE(readVolumeMapSet(path("s.vmp"), back, error)) << error;
  ASSERT_EQ(back.maps.size(), 3u);
  EXPECT_EQ(back.maps[2].values, set.maps[2].values);
  EXPECT_EQ(back.parameterNames, set.parameterNames);

  set.maps[1].timeCourse.pop_back();
  EXPECT_FALSE(writeVolumeMapSet(path("bad.vmp"), set, error));
  EXPECT_NE(error.find("map 1"), std::string::npos) << error;
}

TEST_F(OwnFormatFiles, OtherFormatsSaveAndLoadBack) {
  std::string error;
  RegionSet regions{0, {{"r", {1, 2, 3}}, {"empty", {}}}};
  ASSERT_TRUE(writeRegionSet(path("r.voi"), regions, error)) << error;
  RegionSet regionsBack;
  ASSERT_TRUE(readRegionSet(path("r.voi"), regionsBack, error)) << error;
  EXPECT_EQ(regionsBack.regions[0].coordinates, regions.regions[0].coordinates);
  EXPECT_EQ(regionsBack.regions[1].name, "empty");

  SurfaceRegionSet patches{{{"p", {4, 5}}}};
  ASSERT_TRUE(writeSurfaceRegionSet(path("p.poi"), patches, error)) << error;
  SurfaceRegionSet patchesBack;
  ASSERT_TRUE(readSurfaceRegionSet(path("p.poi"), patchesBack, error)) << error;
  EXPECT_EQ(patchesBack.regions[0].vertices, patches.regions[0].vertices);

  SurfaceMapSet smp{2, {{"m", {1.5f, -1.5f}}}};
  ASSERT_TRUE(writeSurfaceMapSet(path("m.smp"), smp, error)) << error;
  SurfaceMapSet smpBack;
  ASSERT_TRUE(readSurfaceMapSet(path("m.smp"), smpBack, error)) << error;
  EXPECT_EQ(smpBack.maps[0].values, smp.maps[0].values);

  Glm glm;
  glm.dimX = 2, glm.dimY = glm.dimZ = 1;
  glm.nrOfTimePoints = 2, glm.nrOfPredictors = 1, glm.nrOfMaps = 3;
  glm.designMatrix = {1.0f, 2.0f};
  glm.inverseXtX = {0.2f};
  glm.maps.assign(6, 7.0f);
  glm.contrasts = {{"c", {1.0f}}};
  ASSERT_TRUE(writeGlm(path("g.glm"), glm, error)) << error;
  Glm glmBack;
  ASSERT_TRUE(readGlm(path("g.glm"), glmBack, error)) << error;
  EXPECT_EQ(glmBack.maps, glm.maps);
  glm.contrasts[0].weights.push_back(2.0f);
  EXPECT_FALSE(writeGlm(path("bad.glm"), glm, error));

  Mask mask{{0, 2, 0, 2, 0, 2, 1}, {1, 0, 0, 1, 1, 0, 0, 1}};
  ASSERT_TRUE(writeMask(path("m.msk"), mask, error)) << error;
  Mask maskBack;
  ASSERT_TRUE(readMask(path("m.msk"), maskBack, error)) << error;
  EXPECT_EQ(maskBack.voxels, mask.voxels);
  mask.voxels.pop_back();
  EXPECT_FALSE(writeMask(path("bad.msk"), mask, error));

  for (const auto& name : filesInDir())
    EXPECT_EQ(name.find("bad"), std::string::npos) << name;
}

} // namespace
