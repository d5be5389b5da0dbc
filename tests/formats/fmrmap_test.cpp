// Map files of functional runs: reference file, round trips, hostile and short input.
#include "formats/fmrmap.h"

#include "support.h"

namespace {

using namespace formatstest;
using formats::FmrMap;

// Parses the two-map fixture, checks every decoded field, then re-encodes and requires the
// original bytes. The final comparison fails if the parser drops or normalises anything, such as
// the version-dependent fields checked for the second map.
TEST(FmrMapReference, ReadsIndependentFileAndWritesItBackByteForByte) {
  const auto bytes = fileBytes(fixture("two.map"));
  std::vector<FmrMap> maps;
  std::string error;
  ASSERT_TRUE(formats::parseFmrMaps(bytes.data(), bytes.size(), maps, error)) << error;
  ASSERT_EQ(maps.size(), 2u);

  const FmrMap& a = maps[0];
  EXPECT_EQ(a.formatVersion(), 2);
  EXPECT_EQ(a.nrOfSlices(), 3); // slice field 0: the count comes from the type code
  EXPECT_EQ(a.dimX, 3);
  EXPECT_EQ(a.dimY, 2);
  EXPECT_EQ(a.mapType, 1);
  EXPECT_EQ(a.threshold, 1.0f);
  EXPECT_EQ(a.maxValue, 5.0f);
  EXPECT_EQ(a.clusterSize, 4);
  EXPECT_EQ(a.extraCount, 3);
  EXPECT_EQ(a.extraA, 3);
  EXPECT_EQ(a.extraB, -7);
  EXPECT_EQ(a.name, "run_vdm");
  // The value count is dimX * dimY * slices: 3 * 2 * 3 = 18 for the first map.
  ASSERT_EQ(a.values.size(), 18u);
  for (int i = 0; i < 18; ++i)
    EXPECT_EQ(a.values[static_cast<size_t>(i)], sampleFloat(i)) << i;

  const FmrMap& b = maps[1];
  EXPECT_EQ(b.formatVersion(), 1);
  EXPECT_EQ(b.nrOfSlices(), 2);
  EXPECT_EQ(b.clusterSize, 0); // not stored in version 1
  EXPECT_EQ(b.extraCount, 2);  // fewer than 3: no extra values stored
  EXPECT_EQ(b.threshold, 0.01f);
  EXPECT_EQ(b.name, "second");
  ASSERT_EQ(b.values.size(), 12u);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(b.values[static_cast<size_t>(i)], sampleFloat(100 + i)) << i;

  std::vector<uint8_t> written;
  ASSERT_TRUE(formats::encodeFmrMaps(maps, written, error)) << error;
  // The encoder has to rebuild both maps, each in its own format version, into exactly the
  // fixture's bytes.
  EXPECT_EQ(written, bytes);
}

class FmrMapFiles : public TempDirTest {};

// Type code 20000 with slice field 4 gives four slices, and 5 * 3 * 4 = 60 values. The scaled
// values are compared for exact float equality after the round trip.
TEST_F(FmrMapFiles, SingleMapRoundTripsThroughAFile) {
  FmrMap m;
  m.typeCode = 20000;
  m.sliceField = 4;
  m.dimX = 5;
  m.dimY = 3;
  m.mapType = 1;
  m.threshold = 1.0f;
  m.maxValue = 5.0f;
  m.name = "sub/run_vdm";
  for (int i = 0; i < 60; ++i)
    m.values.push_back(sampleFloat(i) * 1.0e-3f);
  std::string error;
  ASSERT_TRUE(formats::writeFmrMaps(path("r.map"), {m}, error)) << error;
  std::vector<FmrMap> back;
  ASSERT_TRUE(formats::readFmrMaps(path("r.map"), back, error)) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].values, m.values);
  EXPECT_EQ(back[0].name, m.name);
  EXPECT_EQ(back[0].nrOfSlices(), 4);
}

// Each case spoils one field of an otherwise valid map: 2 x 2 voxels, one slice, four values.
// Every spoiled write, and a write of no maps at all, must fail.
TEST_F(FmrMapFiles, WriterRefusesBadMapsAndLeavesNoFile) {
  FmrMap m;
  m.sliceField = 1;
  m.dimX = m.dimY = 2;
  m.values.assign(4, 0.0f);
  // In the "no slices" case, the comma operator sets both the slice field and the type code. The
  // code then expects slice field 0 with type code 20000 to give no slices.
  const struct {
    const char* what;
    void (*spoil)(FmrMap&);
  } cases[] = {
      {"empty name", [](FmrMap& x) { x.name.clear(); }},
      {"NUL in name", [](FmrMap& x) { x.name = std::string("a\0b", 3); }},
      {"value count", [](FmrMap& x) { x.values.pop_back(); }},
      {"no slices", [](FmrMap& x) { x.sliceField = 0, x.typeCode = 20000; }},
  };
  for (const auto& c : cases) {
    FmrMap bad = m;
    // Giving the base map a valid name first means that only the field spoiled next can cause the
    // refusal.
    bad.name = "ok";
    c.spoil(bad);
    std::string error;
    EXPECT_FALSE(formats::writeFmrMaps(path("bad.map"), {bad}, error)) << c.what;
  }
  std::string error;
  EXPECT_FALSE(formats::writeFmrMaps(path("bad.map"), {}, error));
  // No refused write may leave any file behind in the temporary directory.
  EXPECT_TRUE(filesInDir().empty());
}

TEST(FmrMapHostile, RefusesEveryTruncationEmptyNamesAndHugeSizes) {
  const auto good = fileBytes(fixture("two.map"));
  // The first map is a 40-byte header followed by three slices of 2 + 6 * 4 bytes each, where 6 is
  // its 3 x 2 voxels. The header ends with the NUL-terminated name, which starts at byte 32. That
  // gives 40 + 78 = 118 bytes.
  const size_t firstBlock = 2 * 5 + 4 * 2 + 2 + 2 * 2 + 4 * 2 + 8 + 3 * (2 + 6 * 4);
  // Every shorter prefix, from empty input to one byte short of the whole file, must be refused.
  // The one exception is the cut that ends exactly at the map boundary.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<FmrMap> maps;
    std::string error;
    if (n == firstBlock)
      continue; // a whole first map is a valid file of one map
    EXPECT_FALSE(formats::parseFmrMaps(good.data(), n, maps, error)) << "cut at " << n;
  }
  std::vector<FmrMap> maps;
  std::string error;
  ASSERT_TRUE(formats::parseFmrMaps(good.data(), firstBlock, maps, error)) << error;
  EXPECT_EQ(maps.size(), 1u);

  auto emptyName = good;
  emptyName[32] = 0; // first byte of "run_vdm"
  EXPECT_FALSE(formats::parseFmrMaps(emptyName.data(), emptyName.size(), maps, error));
  EXPECT_NE(error.find("empty name"), std::string::npos) << error;

  auto huge = good;
  huge[4] = huge[5] = huge[6] = huge[7] = 0xff; // 65535 x 65535 slices
  EXPECT_FALSE(formats::parseFmrMaps(huge.data(), huge.size(), maps, error));
  // The size read from bytes 4 to 7 must be checked against the bytes that remain, so the file is
  // refused as truncated rather than sized from the header.
  EXPECT_NE(error.find("truncated values"), std::string::npos) << error;
}

} // namespace
