// Map reader: maps of both format versions written by numpy, every truncation refused.
#include <gtest/gtest.h>

#include "plugins/warpmend/binaryio.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/mapfile.h"
#include "tests/warpmend/support.h"

namespace warpmend {
namespace {

using warpmendtest::fileBytes;
using warpmendtest::fixturePath;
using warpmendtest::rawFloats;
using warpmendtest::writeFile;

// Each test writes its cut and altered copies through path(), so they land beside each other in
// the fixture's folder and never touch the fixtures read through fixturePath.
class MapFile : public warpmendtest::TempDirTest {};

TEST_F(MapFile, ReadsBothFormatVersions) {
  // Reading with true loads the values too; the last check shows that false leaves the volume
  // without a buffer, so the header fields can be read without the grid.
  const VdmMapFile v2 = readVdmMap(fixturePath("vdm_v2.map"), true);
  EXPECT_EQ(v2.typeCode, 20003);
  EXPECT_EQ(v2.formatVersion, 2);
  EXPECT_EQ(v2.nrOfSlices, 3);
  EXPECT_EQ(v2.clusterSize, 7);
  EXPECT_EQ(v2.extraCount, 3);
  EXPECT_EQ(v2.extraA, 3);
  EXPECT_EQ(v2.name, "VDM of run");
  // In version 1 the cluster size comes out as 0 and the threshold and maximum are checked
  // instead, so the two versions are compared field by field.
  const VdmMapFile v1 = readVdmMap(fixturePath("vdm_v1.map"), true);
  EXPECT_EQ(v1.formatVersion, 1);
  EXPECT_EQ(v1.nrOfSlices, 3);
  EXPECT_EQ(v1.clusterSize, 0);
  EXPECT_EQ(v1.extraCount, 2);
  EXPECT_EQ(v1.threshold, 1.0f);
  EXPECT_EQ(v1.maxValue, 5.0f);
  // Both maps must decode to the same 4 x 5 x 3 grid and match, value by value, the float dump
  // kept beside each fixture; the streamed index names the first voxel that differs.
  for (const VdmMapFile* map : {&v1, &v2}) {
    const auto expected =
        rawFloats(fixturePath(map->formatVersion == 1 ? "vdm_v1.expected" : "vdm_v2.expected"));
    ASSERT_EQ(map->volume.dimensions(), (Dimensions{4, 5, 3}));
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(map->volume[i], expected[i]) << i;
  }
  EXPECT_FALSE(readVdmMap(fixturePath("vdm_v1.map"), false).volume.hasBuffer());
}

TEST_F(MapFile, EveryTruncationIsRefused) {
  for (const char* name : {"vdm_v1.map", "vdm_v2.map"}) {
    const auto bytes = fileBytes(fixturePath(name));
    // Every prefix from 0 bytes up to one byte short of the whole file is tried, so a cut inside
    // any header field, the name or the values must throw; a prefix that reads fine fails the
    // test.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      writeFile(path("cut.map"), std::string(bytes.begin(), bytes.begin() + static_cast<long>(n)));
      try {
        readVdmMap(path("cut.map"), true);
        ADD_FAILURE() << name << " cut to " << n << " bytes was read";
      } catch (const ReadFileError& e) {
        EXPECT_STREQ(e.what(), "error reading from binary file") << n;
        // rfind(..., 0) == 0 is a prefix test: the detail must start with the file's path and the
        // "ends before" phrase, whatever part of the map it names after that.
        EXPECT_EQ(e.detail().rfind(path("cut.map") + ": the file ends before the ", 0), 0u) << e.detail();
      }
    }
  }
}

// The host saves all maps of a run into one file, and a map file may carry more after its first
// map: the first map is read, whatever follows it.
TEST_F(MapFile, WhatFollowsTheFirstMapIsNotRead) {
  const auto v1 = fileBytes(fixturePath("vdm_v1.map"));
  const auto v2 = fileBytes(fixturePath("vdm_v2.map"));
  const std::string one(v1.begin(), v1.end());
  const std::string other(v2.begin(), v2.end());
  std::string otherGrid = other;
  otherGrid[6] = 2; // dimX 2 instead of 4
  const auto expected = rawFloats(fixturePath("vdm_v1.expected"));
  // The four files are: v1, v2, v1; two v1 maps and a stray zero byte; v1 before a truncated v2;
  // and v1 before a v2 with another grid. In each, only the first map's grid and values count, so
  // a cut or mismatching map after it is no error.
  for (const std::string& bytes : {one + other + one, one + one + std::string(1, '\0'),
                                   one + other.substr(0, other.size() - 1), one + otherGrid}) {
    writeFile(path("maps.map"), bytes);
    const VdmMapFile map = readVdmMap(path("maps.map"), true);
    ASSERT_EQ(map.volume.dimensions(), (Dimensions{4, 5, 3}));
    EXPECT_EQ(map.formatVersion, 1);
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(map.volume[i], expected[i]) << i;
  }
}

TEST_F(MapFile, EmptyNameMissingFileAndEmptyGrid) {
  auto bytes = fileBytes(fixturePath("vdm_v1.map"));
  // v1 header: 9 u16/f32 fields = 22 bytes, then the name.
  std::string cut(bytes.begin(), bytes.begin() + 22);
  // The zero byte right after the header ends the name at once, and that empty name is refused
  // even when the values are not read.
  writeFile(path("noname.map"), cut + std::string(1, '\0') + "rest");
  try {
    readVdmMap(path("noname.map"), false);
    ADD_FAILURE() << "a map without a name was read";
  } catch (const ReadFileError& e) {
    EXPECT_STREQ(e.what(), "error reading from binary file");
    EXPECT_EQ(e.detail(), path("noname.map") + ": the text is empty (the map's name)");
  }
  // A missing file throws OpenFileError rather than ReadFileError, and its what() carries the
  // path.
  try {
    readVdmMap(path("none.map"), true);
    FAIL();
  } catch (const OpenFileError& e) {
    EXPECT_STREQ(e.what(), ("could not open file " + path("none.map")).c_str());
  }
  std::string empty(bytes.begin(), bytes.end());
  // A zero dimension leaves a grid without voxels, which the reader refuses instead of returning
  // an empty volume.
  empty[4] = empty[5] = 0; // dimY 0
  writeFile(path("empty.map"), empty);
  EXPECT_THROW(readVdmMap(path("empty.map"), true), ReadFileError);
}

TEST_F(MapFile, HugeGridIsRefusedBeforeItIsAllocated) {
  auto bytes = fileBytes(fixturePath("vdm_v1.map"));
  std::string huge(bytes.begin(), bytes.end());
  for (int i : {2, 3, 4, 5, 6, 7})
    huge[static_cast<std::size_t>(i)] = static_cast<char>(0xff); // 65535 slices, rows and columns
  writeFile(path("huge.map"), huge);
  // All three dimensions at 65535 ask for about 2.8e14 voxels; the reader must throw ReadFileError
  // rather than try to allocate that.
  EXPECT_THROW(readVdmMap(path("huge.map"), true), ReadFileError);
}

TEST(BinaryReaders, DecodeLittleEndianAndFailAtTheEnd) {
  // A u16 read as 0x0201 shows little-endian order, and four 0xff bytes give the int32 -1. The
  // three bytes left are too few for a float, so that read throws.
  std::istringstream in(std::string("\x01\x02\xff\xff\xff\xff\x00\x00\x80", 9));
  EXPECT_EQ(readBinaryUInt16(in), 0x0201);
  EXPECT_EQ(readBinaryInt32(in), -1);
  EXPECT_THROW(readBinaryFloat(in), ReadFileError);
  std::istringstream f(std::string("\x00\x00\x80\x3f"
                                   "ab\0",
                                   7));
  EXPECT_EQ(readBinaryFloat(f), 1.0f);
  // Text is read up to its terminating zero byte, which is consumed but not returned; without that
  // byte the read throws.
  EXPECT_EQ(readBinaryText(f), "ab");
  std::istringstream unterminated("abc");
  EXPECT_THROW(readBinaryText(unterminated), ReadFileError);
}

} // namespace
} // namespace warpmend
