// The simulated host's own formats: independent reference files, round trips, hostile input.
#include "hostsim/formats/ownformats.h"

#include <unistd.h>

#include <functional>

#include "hostsim/formats/filebytes.h"
#include "support.h"

namespace {

using namespace formatstest;
using namespace hostformats;

// One entry per format: parse and re-encode a buffer.
struct Format {
  // File name under the fixture directory that holds this format's reference file.
  const char* fixtureName;
  // Returns true only if both parse and encode succeed. The error comes from whichever step
  // failed.
  std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&, std::string&)> parseAndEncode;
};

// Wraps the parse and encode function pointers in a lambda without captures. Because of &&, encode
// never runs after a failed parse.
template <typename T, bool (*parse)(const uint8_t*, size_t, T&, std::string&),
          bool (*encode)(const T&, std::vector<uint8_t>&, std::string&)>
Format format(const char* fixtureName) {
  return {fixtureName, [](const std::vector<uint8_t>& in, std::vector<uint8_t>& out, std::string& error) {
            T value;
            return parse(in.data(), in.size(), value, error) && encode(value, out, error);
          }};
}

// Built once on first use. Each entry pairs a format with its reference file.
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

// Each reference file must parse and then encode to exactly its own bytes.
TEST(OwnFormatsReference, EveryIndependentFileReadsAndWritesBackByteForByte) {
  for (const Format& f : formats()) {
    const auto bytes = fileBytes(fixture(f.fixtureName));
    std::vector<uint8_t> written;
    std::string error;
    EXPECT_TRUE(f.parseAndEncode(bytes, written, error)) << f.fixtureName << ": " << error;
    EXPECT_EQ(written, bytes) << f.fixtureName;
  }
}

// Checks each format in turn. Every strict prefix, including empty input, must fail with a
// message. One extra zero byte must fail with "left after". Byte 0 is changed away from the magic,
// and byte 4, the version field after the four-byte magic, is set to 2.
TEST(OwnFormatsHostile, EveryTruncationTrailingByteWrongMagicAndVersionIsRefused) {
  for (const Format& f : formats()) {
    const auto good = fileBytes(fixture(f.fixtureName));
    std::vector<uint8_t> out;
    std::string error;
    for (size_t n = 0; n < good.size(); ++n) {
      // Copying the prefix into its own vector means any read past n goes past the buffer, where
      // sanitizers can catch it.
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

// The grid is 3 x 2 x 1 = 6 voxels, so each map holds 6 values. The time course has one entry per
// time point (2), and there is one parameter value per parameter name (1).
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
  // The mask keeps one byte per voxel, and stores values other than 0 and 1, such as 255,
  // unchanged.
  EXPECT_EQ(mask.voxels, (std::vector<uint8_t>{1, 0, 1, 1, 0, 255}));
}

TEST(OwnFormatsHostile, NegativeAndHugeCountsAreRefusedBeforeAllocating) {
  // Region set with a voxel count of 2^31 - 1 and nothing behind it.
  std::vector<uint8_t> voi = {'S', 'V', 'O', 'I', 1, 0, 0, 0,   0,    0,    0,    0,   1,
                              0,   0,   0,   1,   0, 0, 0, 'a', 0xff, 0xff, 0xff, 0x7f};
  RegionSet regions;
  std::string error;
  // The last four bytes are the little-endian count 0x7fffffff. With no coordinates after it, the
  // count has to be checked against the remaining bytes before anything is sized from it.
  EXPECT_FALSE(parseRegionSet(voi.data(), voi.size(), regions, error));
  EXPECT_NE(error.find("truncated coordinates"), std::string::npos) << error;
  // Byte 24 is the high byte of that count. Setting it to 0xff turns the count into 0xffffffff,
  // which reads as -1.
  voi[24] = 0xff; // -1
  EXPECT_FALSE(parseRegionSet(voi.data(), voi.size(), regions, error));
  EXPECT_NE(error.find("negative"), std::string::npos) << error;

  // A map set announcing 2^31 - 1 maps of 6 voxels, holding none: refused at the count.
  // The fixture's map count follows its magic and version, grid, four counts, "a.vtc", "<none>", ""
  // and "thres q=0.050"; each of its maps takes at least 4 * (14 + 6 voxels + 2 + 1) bytes.
  const std::ptrdiff_t countAt = 8 + 28 + 16 + (4 + 5) + (4 + 6) + 4 + (4 + 13);
  const std::vector<uint8_t> vmp = fileBytes(fixture("set.vmp"));
  // Keeps the fixture up to the map count, then appends 0x7fffffff in little-endian order with
  // nothing after it.
  std::vector<uint8_t> header(vmp.begin(), vmp.begin() + countAt);
  for (uint8_t b : {0xff, 0xff, 0xff, 0x7f})
    header.push_back(b);
  VolumeMapSet set;
  EXPECT_FALSE(parseVolumeMapSet(header.data(), header.size(), set, error));
  // The message reports the count and the per-map minimum, 4 * (14 + 6 + 2 + 1) = 92 bytes, which
  // is 14 fixed fields, 6 voxel values, 2 time points and 1 parameter value. It also reports that
  // 0 bytes are left.
  EXPECT_NE(error.find("truncated maps: 2147483647 of at least 92 bytes each, 0 bytes left"),
            std::string::npos)
      << error;

  // A mask grid of 2^31 x 2^31 x 2 voxels.
  std::vector<uint8_t> mask = {'S', 'M', 'S', 'K', 1, 0, 0, 0};
  // The seven grid fields come after magic and version, in the same layout as the GridBox literals
  // below. Two axes span 0 to 0x7fffffff and the third spans 2, so the voxel count is close to
  // 2^63. The grid must be refused before any voxel bytes are expected.
  for (int32_t v : {0, 0x7fffffff, 0, 0x7fffffff, 0, 2, 1}) {
    // Writes each field little-endian, low byte first.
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
  // A grid of 4 x 2 x 3 = 24 voxels, so each map needs 24 values, 3 time-course entries and 2
  // parameter values.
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

  // A time course one entry short makes the set inconsistent. The error must contain "map 1",
  // which here is both the map's name and its index.
  set.maps[1].timeCourse.pop_back();
  EXPECT_FALSE(writeVolumeMapSet(path("bad.vmp"), set, error));
  EXPECT_NE(error.find("map 1"), std::string::npos) << error;
}

TEST_F(OwnFormatFiles, OtherFormatsSaveAndLoadBack) {
  std::string error;
  // The second region is empty, and it must still come back under its name.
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
  // A 2 x 1 x 1 grid with 3 maps needs 6 map values. The design matrix holds time points *
  // predictors = 2 entries, and inverseXtX holds 1 * 1.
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
  // A second contrast weight no longer matches the single predictor, so the write must be refused.
  glm.contrasts[0].weights.push_back(2.0f);
  EXPECT_FALSE(writeGlm(path("bad.glm"), glm, error));

  // The grid spans 2 on each axis, giving 8 voxels and 8 bytes. Removing one byte leaves 7, which
  // the writer must refuse.
  Mask mask{{0, 2, 0, 2, 0, 2, 1}, {1, 0, 0, 1, 1, 0, 0, 1}};
  ASSERT_TRUE(writeMask(path("m.msk"), mask, error)) << error;
  Mask maskBack;
  ASSERT_TRUE(readMask(path("m.msk"), maskBack, error)) << error;
  EXPECT_EQ(maskBack.voxels, mask.voxels);
  mask.voxels.pop_back();
  EXPECT_FALSE(writeMask(path("bad.msk"), mask, error));

  // A refused write must not leave a partly written file.
  for (const auto& name : filesInDir())
    EXPECT_EQ(name.find("bad"), std::string::npos) << name;
}

// Each format written with a body of about 1 MiB, read back through its file reader; a map set
// also with its values placed in the caller's storage.
struct LargeFile {
  // Label and file name inside the temporary directory.
  const char* name;
  // Each call takes the path and an error string and returns success. Read discards what it loads.
  std::function<bool(const std::string&, std::string&)> write, read;
};

// The write lambda holds its own copy of the value. The read lambda loads into a fresh T, so only
// success or failure is observed.
template <typename T, bool (*writeFn)(const std::string&, const T&, std::string&),
          bool (*readFn)(const std::string&, T&, std::string&)>
LargeFile largeFile(const char* name, T value) {
  return {name, [value](const std::string& path, std::string& error) { return writeFn(path, value, error); },
          [](const std::string& path, std::string& error) {
            T back;
            return readFn(path, back, error);
          }};
}

std::vector<LargeFile> largeFiles() {
  const GridBox grid{0, 64, 0, 64, 0, 64, 1}; // 2^18 voxels
  VolumeMapSet set;
  set.grid = grid;
  set.nrOfTimePoints = 2;
  // Two maps of 2^18 floats each come to 2 MiB of values.
  set.maps.resize(2);
  for (VolumeMap& m : set.maps) {
    m.name = "m";
    m.values.assign(1 << 18, 1.5f);
    m.timeCourse.assign(2, 0.5f);
  }
  Glm glm;
  glm.dimX = glm.dimY = glm.dimZ = 64;
  glm.nrOfTimePoints = 2, glm.nrOfPredictors = 1, glm.nrOfMaps = 1;
  glm.designMatrix = {1.0f, 2.0f};
  glm.inverseXtX = {0.2f};
  glm.maps.assign(1 << 18, 7.0f);
  glm.contrasts = {{"c", {1.0f}}};
  LargeFile placed = largeFile<VolumeMapSet, writeVolumeMapSet, readVolumeMapSet>("placed.vmp", set);
  // Reads through the overload with a placement callback. The callback is called once per map with
  // its index and value count, and returns storage for the reader to fill. The checks confirm
  // three things: maps are requested in order, their values land in that storage rather than in
  // the set, and time courses are still read into the set.
  placed.read = [](const std::string& path, std::string& error) {
    std::vector<std::vector<float>> values;
    const auto place = [&values](std::size_t map, std::size_t count) {
      EXPECT_EQ(map, values.size());
      values.emplace_back(count);
      return values.back().data();
    };
    VolumeMapSet back;
    const bool read = readVolumeMapSet(path, back, place, error);
    if (read) {
      EXPECT_EQ(values, (std::vector<std::vector<float>>(2, std::vector<float>(1 << 18, 1.5f))));
      EXPECT_TRUE(back.maps[0].values.empty() && back.maps[1].values.empty());
      EXPECT_EQ(back.maps[1].timeCourse, (std::vector<float>{0.5f, 0.5f}));
    }
    return read;
  };
  return {
      largeFile<VolumeMapSet, writeVolumeMapSet, readVolumeMapSet>("set.vmp", set),
      placed,
      largeFile<RegionSet, writeRegionSet, readRegionSet>(
          "regions.voi", RegionSet{0, {{"r", std::vector<int32_t>(3 << 17, 4)}, {"s", {1, 2, 3}}}}),
      largeFile<SurfaceRegionSet, writeSurfaceRegionSet, readSurfaceRegionSet>(
          "patches.poi", SurfaceRegionSet{{{"p", std::vector<int32_t>(1 << 18, 9)}, {"q", {1}}}}),
      largeFile<Mask, writeMask, readMask>(
          "grid.msk", Mask{{0, 128, 0, 128, 0, 64, 1}, std::vector<uint8_t>(1 << 20, 1)}),
      largeFile<Glm, writeGlm, readGlm>("model.glm", glm),
      largeFile<SurfaceMapSet, writeSurfaceMapSet, readSurfaceMapSet>(
          "surface.smp",
          SurfaceMapSet{
              1 << 17, {{"a", std::vector<float>(1 << 17, 1.0f)}, {"b", std::vector<float>(1 << 17, 2.0f)}}}),
  };
}

class OwnFormatFilesChanged : public TempDirTest {
protected:
  // Clears the hook even when a test stops early, so it cannot fire during later tests.
  void TearDown() override { setOpenedForReadingHook(nullptr); }
};

// Another process changes the file after the reader has taken its size. Cut to nothing, or cut
// in its body once the header has been read (the reader takes the first 64 KiB in one go): a
// failed read with the read's own reason. Grown to its whole length from half of it: still read
// only up to the size at open, so refused as the short file it was.
TEST_F(OwnFormatFilesChanged, ACutIsAFailedReadAndWhatGrewAfterTheOpenIsNotRead) {
  for (const LargeFile& f : largeFiles()) {
    const std::string file = path(f.name);
    std::string error;
    ASSERT_TRUE(f.write(file, error)) << f.name << ": " << error;
    const std::vector<uint8_t> whole = fileBytes(file);
    // Each file exceeds 1 MiB, so cuts at half and at one byte short fall well past the first 64
    // KiB read.
    ASSERT_GT(whole.size(), std::size_t{1} << 20) << f.name;
    // An unchanged file must read successfully before any cut is tried.
    ASSERT_TRUE(f.read(file, error)) << f.name << ": " << error;
    for (const off_t cut :
         {off_t{0}, static_cast<off_t>(whole.size() / 2), static_cast<off_t>(whole.size() - 1)}) {
      // The hook runs after the reader has opened the file and taken its size, and truncates the
      // file to the current cut.
      setOpenedForReadingHook(
          [&](const std::string& opened) { ASSERT_EQ(truncate(opened.c_str(), cut), 0); });
      EXPECT_FALSE(f.read(file, error)) << f.name << " cut to " << cut;
      EXPECT_EQ(error, "cannot read '" + file + "': it is shorter than when it was opened")
          << f.name << " cut to " << cut;
      setOpenedForReadingHook(nullptr);
      // Restores the full file so the next cut starts from the whole file again.
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
    }
    // Each file starts with only kept bytes, and the hook appends the rest right after the open.
    // The read must still fail as a truncated parse of the shorter size seen at open, with the
    // path as a prefix of the message.
    for (const std::size_t kept : {std::size_t{100}, whole.size() / 2, whole.size() - 1}) {
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(kept));
      setOpenedForReadingHook([&](const std::string& opened) {
        std::ofstream(opened, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(whole.data() + kept),
                   static_cast<std::streamsize>(whole.size() - kept));
      });
      EXPECT_FALSE(f.read(file, error)) << f.name << " of " << kept << " bytes at the open";
      const std::string prefix = "'" + file + "': ";
      EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
      EXPECT_NE(error.find(": truncated "), std::string::npos) << error;
      setOpenedForReadingHook(nullptr);
      // The file really is whole again, so the refusal came from the size taken at open and not
      // from a failed append.
      ASSERT_EQ(fileBytes(file), whole) << f.name;
    }
  }
}

} // namespace
