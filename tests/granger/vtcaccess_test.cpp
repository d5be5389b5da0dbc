// The engine's VTC access: header reader on valid, truncated and hostile files, the grid check,
// plane reading on a box whose extents are not multiples of the resolution, VOI means against
// numpy (fixtures/make_fixtures.py), and the opening of the selections' VTCs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "granger/run.h"
#include "granger/vtcaccess.h"
#include "tests/granger/cases.h"
#include "tests/granger/support.h"

namespace granger {
namespace {

using granger_test::fixtureCase;
using testsupport::fixturePath;

// The fields of a VTC file as written, for building valid and hostile files byte by byte.
struct VtcSpec {
  // The defaults give a box of 3×2×2 voxels at resolution 2 with 4 float samples each. That is 192
  // bytes of sample data in two planes of 96 bytes.
  int16_t version = 3;
  std::string source = "run.fmr";
  int16_t protocols = 1;
  std::string protocol = "run.prt";
  int16_t dataType = 2;
  int16_t volumes = 4;
  int16_t resolution = 2;
  int16_t box[6] = {0, 6, 0, 4, 0, 4}; // XStart, XEnd, YStart, YEnd, ZStart, ZEnd
  float tr = 2000.0f;
  // A negative delta shortens the data and a positive one appends filler bytes.
  long sampleBytesDelta = 0;    // added to (or removed from) the sample data
  std::vector<uint8_t> samples; // when given, the sample data as they stand
};

// Writes little-endian, low byte first: 3 becomes 03 00 and -1 becomes ff ff.
void putI16(std::vector<uint8_t>& b, int16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xff));
  b.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xff));
}

// The layout is: version, NUL-terminated source name, and for version 3 a protocol count. The
// protocol name follows unless a version 3 file has zero protocols, and version 3 then adds a zero
// word and the data type. Next come volumes, resolution, the six box values, a zero word and the
// TR as a 4-byte float. Version 2 files end the header with 12 zero bytes.
std::vector<uint8_t> vtcBytes(const VtcSpec& s) {
  std::vector<uint8_t> b;
  putI16(b, s.version);
  b.insert(b.end(), s.source.begin(), s.source.end());
  b.push_back(0);
  if (s.version == 3)
    putI16(b, s.protocols);
  if (s.version != 3 || s.protocols != 0) {
    b.insert(b.end(), s.protocol.begin(), s.protocol.end());
    b.push_back(0);
  }
  if (s.version == 3) {
    putI16(b, 0);
    putI16(b, s.dataType);
  }
  for (int16_t v : {s.volumes, s.resolution, s.box[0], s.box[1], s.box[2], s.box[3], s.box[4], s.box[5]})
    putI16(b, v);
  putI16(b, 0);
  uint8_t tr[4];
  std::memcpy(tr, &s.tr, 4);
  b.insert(b.end(), tr, tr + 4);
  if (s.version == 2)
    b.insert(b.end(), 12, 0);
  // Each extent is divided by the resolution in integer arithmetic, so an extent that is not a
  // multiple rounds down. A resolution of zero or below yields 0 instead of dividing.
  const long dims = s.resolution > 0
                        ? static_cast<long>((s.box[1] - s.box[0]) / s.resolution) *
                              ((s.box[3] - s.box[2]) / s.resolution) * ((s.box[5] - s.box[4]) / s.resolution)
                        : 0;
  // Samples are 4 bytes only for version 3 with data type 2, and 2 bytes otherwise.
  const long width = s.version == 3 && s.dataType == 2 ? 4 : 2;
  // With no positive grid or volume count, only the delta counts. For the huge hostile grid, the
  // delta cancels the product and leaves 64 bytes.
  const long bytes = (dims > 0 && s.volumes > 0 ? dims * s.volumes * width : 0) + s.sampleBytesDelta;
  // Explicit samples are written as given, and the delta is then ignored.
  if (!s.samples.empty()) {
    b.insert(b.end(), s.samples.begin(), s.samples.end());
    return b;
  }
  // The filler repeats 0..6, so the sample values are nonzero but meaningless.
  for (long i = 0; i < bytes; ++i)
    b.push_back(static_cast<uint8_t>(i % 7));
  return b;
}

class GrangerVtc : public ::testing::Test {
protected:
  // Each test gets its own fresh temporary directory from mkdtemp, and TearDown deletes it with
  // everything written into it.
  void SetUp() override {
    char pattern[] = "/tmp/leadlag-vtc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any caller opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  bool readHeaderOf(const std::vector<uint8_t>& bytes, VtcFileHeader& h, std::string* why = nullptr) {
    // Every call overwrites the same h.vtc, and the file is closed again before returning. The
    // reason for a refusal is written only when `why` is given.
    const std::string path = write("h.vtc", bytes);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    const bool ok = readVtcHeader(f, h, why);
    std::fclose(f);
    return ok;
  }

  std::string dir;
};

TEST_F(GrangerVtc, FixtureHeadersOfBothVersions) {
  for (const char* name : {"grid.vtc", "grid16.vtc"}) {
    SCOPED_TRACE(name);
    // Both fixtures share one geometry and differ in version and sample type. X 10..20 and Y 5..14
    // at resolution 3 give 3 voxels each, and Z 30..36 gives 2.
    std::FILE* f = std::fopen(fixturePath(name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    VtcFileHeader h;
    ASSERT_TRUE(readVtcHeader(f, h));
    // After a successful header read, the stream is left exactly at the first sample.
    EXPECT_EQ(std::ftell(f), h.dataOffset);
    std::fclose(f);
    const bool v3 = std::string(name) == "grid.vtc";
    EXPECT_EQ(h.DataType, v3 ? 2 : 1);
    EXPECT_EQ(h.NrOfVolumes, 5);
    EXPECT_EQ(h.TR, 2000); // 1999.6 stored
    EXPECT_EQ(h.Resolution, 3);
    EXPECT_EQ(h.XStart, 10);
    EXPECT_EQ(h.XEnd, 20);
    EXPECT_EQ(h.ZEnd, 36);
    EXPECT_EQ(h.DimX(), 3);
    EXPECT_EQ(h.DimY(), 3);
    EXPECT_EQ(h.DimZ(), 2);
    EXPECT_EQ(h.NrOfLinkedProtocols, 1);
    EXPECT_EQ(h.ProtocolFile, "run.prt");
    EXPECT_EQ(h.SourceFileName, "run.fmr");
  }
}

TEST_F(GrangerVtc, TrRoundsToTheNearestMillisecond) {
  // 1999.6 and 2000.4 both round to 2000, and 0.4 rounds down to 0.
  for (auto [stored, expected] : {std::pair<float, int>{1999.6f, 2000}, {2000.4f, 2000}, {0.4f, 0}}) {
    VtcSpec s;
    s.tr = stored;
    VtcFileHeader h;
    ASSERT_TRUE(readHeaderOf(vtcBytes(s), h));
    EXPECT_EQ(h.TR, expected) << stored;
  }
}

TEST_F(GrangerVtc, HostileHeadersAreRefused) {
  // Each case is the valid default spec with one field changed. The refused cases include one
  // volume, a box that rounds to no voxel (Z 0..1 at resolution 2), and a grid of 65535×65535×1
  // voxels over 32767 volumes backed by only 64 bytes.
  struct Hostile {
    const char* what;
    VtcSpec spec;
  };
  std::vector<Hostile> cases;
  auto add = [&](const char* what, auto change) {
    VtcSpec s;
    change(s);
    cases.push_back({what, s});
  };
  add("version 1", [](VtcSpec& s) { s.version = 1; });
  add("version 4", [](VtcSpec& s) { s.version = 4; });
  add("two protocols", [](VtcSpec& s) { s.protocols = 2; });
  add("negative protocols", [](VtcSpec& s) { s.protocols = -1; });
  add("resolution 0", [](VtcSpec& s) { s.resolution = 0; });
  add("negative resolution", [](VtcSpec& s) { s.resolution = -2; });
  add("inverted x", [](VtcSpec& s) { s.box[0] = 6, s.box[1] = 0; });
  add("empty y", [](VtcSpec& s) { s.box[3] = s.box[2]; });
  add("z below one voxel", [](VtcSpec& s) { s.box[5] = 1; });
  add("no volumes", [](VtcSpec& s) { s.volumes = 0; });
  add("one volume", [](VtcSpec& s) { s.volumes = 1; });
  add("negative volumes", [](VtcSpec& s) { s.volumes = -7; });
  add("huge grid over a small file", [](VtcSpec& s) {
    s.resolution = 1, s.volumes = 32767;
    s.box[0] = -32768, s.box[1] = 32767, s.box[2] = -32768, s.box[3] = 32767, s.box[4] = 0, s.box[5] = 1;
    s.sampleBytesDelta = -(65535l * 65535l * 32767l * 4l) + 64;
  });
  for (const Hostile& c : cases) {
    VtcFileHeader h;
    // The preset 77 shows that a refused header writes nothing into h.
    h.NrOfVolumes = 77;
    std::string why;
    EXPECT_FALSE(readHeaderOf(vtcBytes(c.spec), h, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(h.NrOfVolumes, 77) << c.what; // untouched on refusal
  }
}

TEST_F(GrangerVtc, EveryTruncationOfTheHeaderIsRefused) {
  // A version 2 file is used. Every prefix shorter than dataOffset must be refused, and every
  // prefix from dataOffset on must be accepted, because the header needs none of the sample bytes.
  VtcSpec s;
  s.version = 2;
  const std::vector<uint8_t> whole = vtcBytes(s);
  VtcFileHeader h;
  ASSERT_TRUE(readHeaderOf(whole, h));
  const auto offset = static_cast<std::size_t>(h.dataOffset);
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_EQ(readHeaderOf(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)), h),
              n >= offset)
        << n;
}

// The header announces the samples; bytes after them are ignored, and samples missing at the end
// fail the plane they belong to, never the header, so a short file reaches the "Could not read
// data" path. A large grid over a small file allocates nothing for planes that are not there.
TEST_F(GrangerVtc, SampleDataAreReadAsFarAsTheHeaderAnnounces) {
  const auto withDelta = [](long delta) {
    // Planes come from the default spec: 3×2 voxels × 4 volumes × 4 bytes = 96 bytes, and 192 for
    // both.
    VtcSpec s; // 3 × 2 × 2 voxels of 4 float samples: planes of 96 bytes
    s.sampleBytesDelta = delta;
    return s;
  };
  // 1000×1000×4 voxels × 2000 volumes × 4 bytes is 32·10^9 bytes. The delta cancels it and leaves
  // 64 bytes of data.
  VtcSpec large = withDelta(64 - 1000l * 1000l * 4l * 2000l * 4l); // over 64 bytes of data
  large.resolution = 1;
  large.volumes = 2000;
  large.box[1] = 1000, large.box[3] = 1000; // planes of 2·10^9 samples
  const struct {
    const char* what;
    VtcSpec spec;
    int planes; // whole planes read
    bool whole;
  } cases[] = {{"exact", withDelta(0), 2, true},
               {"two trailing bytes", withDelta(2), 2, true},
               {"a trailing plane", withDelta(96), 2, true},
               {"one byte short", withDelta(-1), 1, false},
               {"one voxel short", withDelta(-16), 1, false},
               {"a plane short", withDelta(-96), 1, false},
               {"no samples", withDelta(-192), 0, false},
               {"a large grid over a small file", large, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("data.vtc", vtcBytes(c.spec));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    VtcFileHeader h;
    ASSERT_TRUE(readVtcHeader(f, h));
    VtcReader reader(path, f, h);
    EXPECT_EQ(reader.holdsAnnouncedData(), c.whole);
    ASSERT_TRUE(reader.rewind());
    int planes = 0;
    // The loop stops at DimZ, so the trailing plane's extra bytes are never read and still count
    // as 2.
    while (planes < h.DimZ() && reader.readNextPlane())
      ++planes;
    EXPECT_EQ(planes, c.planes);
  }
}

TEST_F(GrangerVtc, HeaderTextsAreBounded) {
  VtcSpec s;
  // A 1000-character source name and a 300-character protocol name are cut to kVtcMaxText
  // characters. The header is still accepted.
  s.source = std::string(1000, 's');
  s.protocol = std::string(300, 'p');
  VtcFileHeader h;
  ASSERT_TRUE(readHeaderOf(vtcBytes(s), h));
  EXPECT_EQ(h.SourceFileName, std::string(kVtcMaxText, 's'));
  EXPECT_EQ(h.ProtocolFile, std::string(kVtcMaxText, 'p'));

  VtcSpec none;
  // With zero protocols, no protocol name is written, and the header reports an empty one.
  none.protocols = 0;
  ASSERT_TRUE(readHeaderOf(vtcBytes(none), h));
  EXPECT_EQ(h.NrOfLinkedProtocols, 0);
  EXPECT_EQ(h.ProtocolFile, "");

  // A name without its NUL runs to the end of the file.
  std::vector<uint8_t> open = {3, 0};
  open.insert(open.end(), 500, 'x');
  EXPECT_FALSE(readHeaderOf(open, h));
}

// The fixture's box is 10..20 × 5..14 × 30..36 at resolution 3: x and y extents that are not
// multiples of the resolution. Sample (x, y, z, t) = 100 + 1000 z + 100 y + 10 x + t.
TEST_F(GrangerVtc, PlanesReadTheRightVoxelsOfBothSampleKinds) {
  for (const char* name : {"grid.vtc", "grid16.vtc"}) {
    SCOPED_TRACE(name);
    std::FILE* f = std::fopen(fixturePath(name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    VtcFileHeader h;
    ASSERT_TRUE(readVtcHeader(f, h));
    VtcReader reader(name, f, h);
    // 3 × 3 voxels × 5 volumes: a plane holds DimX·DimY voxel courses of NrOfVolumes samples each.
    EXPECT_EQ(reader.planeSampleCount(), 3 * 3 * 5);
    ASSERT_TRUE(reader.rewind());
    for (int z = 0; z < 2; ++z) {
      ASSERT_TRUE(reader.readNextPlane());
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          // For z = 1, y = 2, x = 2 the first sample is 100 + 1000 + 200 + 20 = 1320, and the
          // course runs 1320..1324. True at `first` and false at `first - 1` pins the first sample
          // exactly.
          const int first = 100 + 1000 * z + 100 * y + 10 * x;
          EXPECT_TRUE(reader.firstSampleAtOrBelow(static_cast<uint16_t>(first)));
          EXPECT_FALSE(reader.firstSampleAtOrBelow(static_cast<uint16_t>(first - 1)));
          ASSERT_TRUE(reader.copyVoxelCourse());
          for (int t = 0; t < 5; ++t)
            ASSERT_EQ(reader.voxelCourse(1, 1 + t), static_cast<float>(first + t)) << x << y << z << t;
          reader.advanceVoxel();
        }
      EXPECT_FALSE(reader.copyVoxelCourse()); // the cursor is past the plane's last voxel
    }
    EXPECT_FALSE(reader.readNextPlane()); // no third plane
  }
}

// 16-bit samples are unsigned: 65535 is the largest value, not -1, in planes and VOI means alike.
TEST_F(GrangerVtc, SixteenBitSamplesAreUnsigned) {
  VtcSpec s;
  // Version 2 gives 2-byte samples. Box 0..2 at resolution 2 on every axis gives one voxel with
  // two volumes.
  s.version = 2;
  s.volumes = 2;
  s.box[1] = 2, s.box[3] = 2, s.box[5] = 2; // one voxel
  s.samples = {0xff, 0xff, 0x40, 0x9c};     // 65535, 40000
  const std::string path = write("u16.vtc", vtcBytes(s));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  VtcFileHeader h;
  ASSERT_TRUE(readVtcHeader(f, h));
  // At resolution 2, both coordinates fall on grid voxel 0, so their mean is that voxel's own
  // course.
  const int32_t voxel[] = {0, 0, 0, 1, 1, 1}; // two VOI voxels on the one grid voxel
  int32_t buffer[6];
  RangeMatrix mean(1, 2, 1, 1);
  ASSERT_EQ(readVoiTimeCourses(f, h, voxel, 2, 0, mean, 1, buffer), VoiReadResult::Read);
  EXPECT_EQ(mean(1, 1), 65535.0f);
  EXPECT_EQ(mean(1, 2), 40000.0f);
  VtcReader reader(path, f, h);
  ASSERT_TRUE(reader.rewind());
  ASSERT_TRUE(reader.readNextPlane());
  // 65534 fails and 65535 passes, so the first sample is read as 65535 and not as a negative
  // number.
  EXPECT_FALSE(reader.firstSampleAtOrBelow(65534));
  EXPECT_TRUE(reader.firstSampleAtOrBelow(65535));
  ASSERT_TRUE(reader.copyVoxelCourse());
  EXPECT_EQ(reader.voxelCourse(1, 1), 65535.0f);
  EXPECT_EQ(reader.voxelCourse(1, 2), 40000.0f);
}

TEST_F(GrangerVtc, FileShortenedAfterOpeningFailsTheIncompletePlane) {
  // One plane is 6 voxels × 1000 volumes × 4 bytes = 24000 bytes. Removing the last 4 bytes after
  // the header is read leaves the first plane whole and the second one short.
  VtcSpec s;
  s.volumes = 1000; // planes larger than the stream's buffer, so the second one comes from disk
  const std::string path = write("short.vtc", vtcBytes(s));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  VtcFileHeader h;
  ASSERT_TRUE(readVtcHeader(f, h));
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4);
  VtcReader reader(path, f, h);
  ASSERT_TRUE(reader.rewind());
  EXPECT_TRUE(reader.readNextPlane());
  EXPECT_FALSE(reader.readNextPlane());
}

TEST_F(GrangerVtc, VoiMeanMatchesNumpyInBothCoordinateSystems) {
  const auto& c = fixtureCase("voi_mean");
  const std::vector<double>& expected = c.get("mean");
  for (const char* name : {"grid.vtc", "grid16.vtc"}) {
    // convert picks between two coordinate lists that must give the same numpy mean. Both lists
    // are run against both sample kinds.
    for (int convert : {0, 1}) {
      SCOPED_TRACE(std::string(name) + (convert ? " converted" : ""));
      const std::vector<double>& raw = c.get(convert ? "converted" : "coordinates");
      const std::vector<int32_t> coordinates(raw.begin(), raw.end());
      const int32_t n = static_cast<int32_t>(coordinates.size() / 3);
      std::FILE* f = std::fopen(fixturePath(name).c_str(), "rb");
      VtcFileHeader h;
      ASSERT_TRUE(readVtcHeader(f, h));
      // Output goes to row 2 of a 2×5 matrix prefilled with 9.0. Row 1 must keep its fill, so only
      // the requested row is written.
      RangeMatrix out(2, 5, 1, 1, 9.0f);
      // As in every call here, the scratch buffer holds one int32 per coordinate value.
      std::vector<int32_t> buffer(coordinates.size());
      ASSERT_EQ(readVoiTimeCourses(f, h, coordinates.data(), n, convert, out, 2, buffer.data()),
                VoiReadResult::Read);
      for (int t = 0; t < 5; ++t) {
        EXPECT_FLOAT_EQ(out(2, 1 + t), static_cast<float>(expected[static_cast<std::size_t>(t)])) << t;
        EXPECT_EQ(out(1, 1 + t), 9.0f);
      }
      // The VOI read returns the stream to the first sample, so a plane read can follow without a
      // seek.
      EXPECT_EQ(std::ftell(f), h.dataOffset);
      std::fclose(f);
    }
  }
}

TEST_F(GrangerVtc, VoiWithNoVoxelInsideTheBoxIsRefused) {
  std::FILE* f = std::fopen(fixturePath("grid.vtc").c_str(), "rb");
  VtcFileHeader h;
  ASSERT_TRUE(readVtcHeader(f, h));
  // (0, 0, 0) lies below the 10..20 × 5..14 × 30..36 box, (200, 5, 30) lies past X, and (10, 5,
  // 37) lies past ZEnd 36.
  const int32_t outside[] = {0, 0, 0, 200, 5, 30, 10, 5, 37};
  int32_t buffer[9];
  RangeMatrix out(1, 5, 1, 1, 9.0f);
  EXPECT_EQ(readVoiTimeCourses(f, h, outside, 3, 0, out, 1, buffer), VoiReadResult::NoVoxelInBox);
  // A VOI of zero voxels is refused the same way. After the refusals the row that was prefilled
  // with 9.0 reads all zeros.
  EXPECT_EQ(readVoiTimeCourses(f, h, outside, 0, 0, out, 1, buffer), VoiReadResult::NoVoxelInBox);
  for (int t = 1; t <= 5; ++t)
    EXPECT_EQ(out(1, t), 0.0f);
  std::fclose(f);
}

TEST(GrangerVtcCoordinates, GrowsByWholeHundreds) {
  // Capacity stays as it is while the need fits. Otherwise it grows by whole hundreds to the
  // smallest value that fits: 1250 in 1000 gives 1300.
  EXPECT_EQ(grownCoordinateCapacity(1000, 999), 1000);
  EXPECT_EQ(grownCoordinateCapacity(1000, 1000), 1000);
  EXPECT_EQ(grownCoordinateCapacity(1000, 1001), 1100);
  EXPECT_EQ(grownCoordinateCapacity(1000, 1250), 1300);
  EXPECT_EQ(grownCoordinateCapacity(1300, 1301), 1400);
}

TEST_F(GrangerVtc, GridCheckTakesTheFirstAndComparesTheRest) {
  VtcSpec first;
  first.volumes = 6;
  VtcSpec longer = first;
  longer.volumes = 9;
  VtcSpec otherResolution = first;
  otherResolution.resolution = 1;
  VtcSpec otherBox = first;
  otherBox.box[5] = 6;
  GrangerSettings s(granger_test::kLeadlagProfile);
  int32_t volumes = 0;
  // The first file sets the box, the resolution and maxNrOfVolumes, and reports its volume count
  // through the optional pointer.
  ASSERT_TRUE(checkVtcGrid(write("a.vtc", vtcBytes(first)), s, &volumes));
  EXPECT_EQ(volumes, 6);
  EXPECT_EQ(s.XStart, 0);
  EXPECT_EQ(s.XEnd, 6);
  EXPECT_EQ(s.YEnd, 4);
  EXPECT_EQ(s.ZEnd, 4);
  EXPECT_EQ(s.Resolution, 2);
  EXPECT_EQ(s.maxNrOfVolumes, 6);
  ASSERT_TRUE(checkVtcGrid(write("b.vtc", vtcBytes(longer)), s));
  // maxNrOfVolumes keeps the largest count seen: 9, and it stays 9 when a 6-volume file follows.
  EXPECT_EQ(s.maxNrOfVolumes, 9);
  ASSERT_TRUE(checkVtcGrid(write("c.vtc", vtcBytes(first)), s));
  EXPECT_EQ(s.maxNrOfVolumes, 9);
  // A different resolution, a different box or a missing file is refused, and the stored grid
  // stays as the first file set it.
  EXPECT_FALSE(checkVtcGrid(write("d.vtc", vtcBytes(otherResolution)), s, &volumes));
  EXPECT_FALSE(checkVtcGrid(write("e.vtc", vtcBytes(otherBox)), s));
  EXPECT_FALSE(checkVtcGrid(dir + "/missing.vtc", s));
  EXPECT_EQ(s.Resolution, 2);
}

// Settings with one VOI and the given (source, target) entries under conditions "A" and "B".
GrangerSettings selections(const std::vector<std::pair<std::string, std::string>>& a,
                           const std::vector<std::pair<std::string, std::string>>& b) {
  // For each condition, "A" then "B", every (source, target) pair becomes one entry with the
  // single interval {1, 4}.
  GrangerSettings s(granger_test::kLeadlagProfile);
  for (auto [name, entries] : {std::pair{"A", a}, std::pair{"B", b}}) {
    ConditionSelection c;
    c.Name = name;
    for (const auto& [source, target] : entries) {
      VtcIntervals e;
      e.sourceVtc = source;
      e.targetVtc = target;
      e.intervals = {{1, 4}};
      c.vtcs.push_back(e);
    }
    s.conditions.push_back(c);
  }
  return s;
}

TEST_F(GrangerVtc, EachDistinctPathIsOpenedOnce) {
  const std::string run1 = write("run1.vtc", vtcBytes(VtcSpec{}));
  const std::string run2 = write("run2.vtc", vtcBytes(VtcSpec{}));
  // This names the same file as run1 through different text. Readers are matched by path text, so
  // this path gets its own reader.
  const std::string sameFileOtherText = dir + "/./run1.vtc";
  GrangerSettings s = selections({{run1, run1}, {run2, run1}}, {{run1, sameFileOtherText}});
  GrangerRun run;
  std::ostringstream messages;
  ASSERT_EQ(openIntervalVtcs(run, s, messages), 1);
  EXPECT_EQ(messages.str(), "");
  // Three distinct texts (run1, run2 and the "./" form) give three readers. Each entry's source
  // and target pointers are shared with every other entry that uses the same text.
  ASSERT_EQ(run.readers.size(), 3u);
  const auto& a = s.conditions[0].vtcs;
  const auto& b = s.conditions[1].vtcs;
  EXPECT_EQ(a[0].sourceReader, a[0].targetReader);
  EXPECT_EQ(a[1].targetReader, a[0].sourceReader);
  EXPECT_EQ(b[0].sourceReader, a[0].sourceReader);
  EXPECT_NE(b[0].targetReader, a[0].sourceReader);
  EXPECT_EQ(b[0].targetReader->path(), sameFileOtherText);

  GrangerRun none;
  GrangerSettings empty(granger_test::kLeadlagProfile);
  // Settings with no conditions open nothing and still return 1.
  EXPECT_EQ(openIntervalVtcs(none, empty, messages), 1);
}

TEST_F(GrangerVtc, OpeningFailuresNameTheFileAndCondition) {
  const std::string good = write("good.vtc", vtcBytes(VtcSpec{}));
  VtcSpec bad;
  bad.version = 5;
  const std::string wrong = write("bad.vtc", vtcBytes(bad));
  const std::string missing = dir + "/missing.vtc";
  {
    // A's entries open fine, and B's missing target makes the call return 3. The message names the
    // missing path, and the condition follows on its own line.
    GrangerSettings s = selections({{good, good}}, {{good, missing}});
    GrangerRun run;
    std::ostringstream messages;
    EXPECT_EQ(openIntervalVtcs(run, s, messages), 3);
    EXPECT_EQ(messages.str(), "Could not open file: " + missing + "\nfor condition 'B'");
  }
  {
    // A version 5 header is refused with return 3. The message adds the note on the required
    // version, and no reader is kept.
    GrangerSettings s = selections({{wrong, good}}, {});
    GrangerRun run;
    std::ostringstream messages;
    EXPECT_EQ(openIntervalVtcs(run, s, messages), 3);
    EXPECT_EQ(messages.str(),
              "Could not correctly read vtc-header file: " + wrong +
                  "\nfor condition 'A'\nN.B.:VTC version 2 required for this version of the Leadlag!");
    EXPECT_TRUE(run.readers.empty());
  }
}

TEST_F(GrangerVtc, ReferenceRecordsAreBuiltAndFound) {
  GrangerSettings s = selections({{fixturePath("grid.vtc"), fixturePath("grid.vtc")}}, {});
  s.AutoRegressionOrder = 3;
  s.NumSurrogateSimulations = 10;
  GrangerRun run;
  // 1000 voxels of 3 coordinates each: the buffer holds 3000 values.
  run.coordinateCapacity = 1000;
  run.coordinateBuffer.assign(3000, 0);
  std::ostringstream messages;
  ASSERT_EQ(openIntervalVtcs(run, s, messages), 1);

  const std::vector<double>& raw = fixtureCase("voi_mean").get("coordinates");
  std::vector<int32_t> coordinates;
  while (coordinates.size() < 3 * 1250)
    coordinates.insert(coordinates.end(), raw.begin(), raw.end());
  coordinates.resize(3 * 1250); // 1250 voxels: the last triple cut short at a whole voxel
  VoiSelection voi{"FFA", 0, 1250, coordinates.data(), 0};
  ASSERT_EQ(buildReferenceTimeCourse(run, s, voi, s.conditions[0].vtcs[0], messages), 1) << messages.str();
  // 1250 voxels need more than 1000, so capacity grows to 1300 and the buffer to 3 × 1300 = 3900.
  EXPECT_EQ(run.coordinateCapacity, 1300);
  EXPECT_EQ(run.coordinateBuffer.size(), 3900u);
  ReferenceTimeCourse* record = findReferenceTimeCourse(run, "FFA", fixturePath("grid.vtc"));
  ASSERT_NE(record, nullptr);
  // The course has the file's 5 volumes from column 1. There are 10 surrogate rows of the same
  // length and 3 coefficient matrices numbered from 1.
  EXPECT_EQ(record->course.columnCount(), 5);
  EXPECT_EQ(record->course.firstColumn(), 1);
  EXPECT_EQ(record->surrogates.rowCount(), 10);
  EXPECT_EQ(record->surrogates.columnCount(), 5);
  EXPECT_EQ(record->arCoefficients.count(), 3);
  EXPECT_EQ(record->arCoefficients.first(), 1);
  // Lookup matches the region name with case and the path as the same text, so "ffa" and a bare
  // "grid.vtc" find nothing.
  EXPECT_EQ(findReferenceTimeCourse(run, "ffa", fixturePath("grid.vtc")), nullptr);
  EXPECT_EQ(findReferenceTimeCourse(run, "FFA", "grid.vtc"), nullptr);

  const int32_t outside[] = {500, 500, 500};
  VoiSelection far{"Far", 1, 1, outside, 0};
  std::ostringstream refusal;
  // A VOI with its only voxel outside the box returns 2 with the message below, and stores no
  // record.
  EXPECT_EQ(buildReferenceTimeCourse(run, s, far, s.conditions[0].vtcs[0], refusal), 2);
  EXPECT_EQ(refusal.str(),
            "VOI 'Far' has no voxel inside the bounding box of vtc '" + fixturePath("grid.vtc") + "'");
  EXPECT_EQ(findReferenceTimeCourse(run, "Far", fixturePath("grid.vtc")), nullptr);
}

} // namespace
} // namespace granger
