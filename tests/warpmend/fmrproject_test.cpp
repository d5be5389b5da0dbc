// FMR headers and STC data: header text written back as read, data against numpy's files,
// exact error texts, hostile headers refused before any large allocation, checked writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/fmrproject.h"
#include "tests/warpmend/support.h"

// The largest single allocation of the process, so that a test can show that a hostile header
// was refused before its data were allocated.
namespace {
std::atomic<std::size_t> largestAllocation{0};
void* countedAllocation(std::size_t n) {
  std::size_t seen = largestAllocation.load();
  while (n > seen && !largestAllocation.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n ? n : 1))
    return p;
  throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t n) {
  return countedAllocation(n);
}
void* operator new[](std::size_t n) {
  return countedAllocation(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace warpmend {
namespace {

using warpmendtest::fileBytes;
using warpmendtest::fileText;
using warpmendtest::fixturePath;
using warpmendtest::rawFloats;
using warpmendtest::writeFile;

class FmrProject : public warpmendtest::TempDirTest {};

// A header as an editor may leave it: widths, tabs, a CR LF, quotes, a key given twice, a position
// block, and keys after the slice timing table.
constexpr const char* kMessyHeader = "\n"
                                     "FileVersion:        5\n"
                                     "NrOfVolumes:\t3\n"
                                     "NrOfSlices:  4\n"
                                     "Prefix:               \"run one\"   \n"
                                     "DataType:    2\n"
                                     "TR:                   2000.5\n"
                                     "ResolutionX: 6\r\n"
                                     "ResolutionY: 5\n"
                                     "LoadAMRFile:          anat.vmr\n"
                                     "NrOfLinkedProtocols:  1\n"
                                     "ProtocolFile:         first.prt\n"
                                     "ProtocolFile:   \"second.prt\"\n"
                                     "InplaneResolutionX:   3.000000\n"
                                     "InplaneResolutionY:   0.0001\n"
                                     "SliceThickness:       0.00001\n"
                                     "SliceGap:             1\n"
                                     "CoordinateSystem:     9\n"
                                     "\n"
                                     "PositionInformationFromImageHeaders\n"
                                     "\n"
                                     "PosInfosVerified:     1\n"
                                     "CoordinateSystem:     1\n"
                                     "TE:                   99\n"
                                     "Slice1CenterX:        -10.5\n"
                                     "SliceThickness:       4\n"
                                     "GapThickness:         0.5\n"
                                     "\n"
                                     "NrOfPastSpatialTransformations: 0\n"
                                     "LeftRightConvention:  1\n"
                                     "FirstDataSourceFile:  C:\\data\\x.dcm\n"
                                     "MultibandSequence:    0\n"
                                     "SliceTimingTableSize: 4\n"
                                     "0\n"
                                     "1000.5\n"
                                     "500\n"
                                     "1500\n"
                                     "ShowAMRFile: 1\n"
                                     "SliceAcquisitionOrder:\t\t2";

// Widths and quoting as read, the fractional TR cut, the last ProtocolFile, the position
// block's own CoordinateSystem and SliceThickness, the word after the table dropped.
constexpr const char* kMessyHeaderWritten = "\n"
                                            "FileVersion:        5\n"
                                            "NrOfVolumes: 3\n"
                                            "NrOfSlices:  4\n"
                                            "Prefix:               \"run one\"\n"
                                            "DataType:    2\n"
                                            "TR:                   2000\n"
                                            "SliceAcquisitionOrder:  2\n"
                                            "ResolutionX: 6\n"
                                            "ResolutionY: 5\n"
                                            "LoadAMRFile:          anat.vmr\n"
                                            "NrOfLinkedProtocols:  1\n"
                                            "ProtocolFile:   \"second.prt\"\n"
                                            "InplaneResolutionX:   3\n"
                                            "InplaneResolutionY:   0.0001\n"
                                            "SliceThickness:       1e-05\n"
                                            "SliceGap:             1\n"
                                            "\n"
                                            "PositionInformationFromImageHeaders\n"
                                            "\n"
                                            "PosInfosVerified:     1\n"
                                            "CoordinateSystem:     1\n"
                                            "Slice1CenterX:        -10.5\n"
                                            "SliceThickness:       4\n"
                                            "GapThickness:         0.5\n"
                                            "\n"
                                            "\n"
                                            "NrOfPastSpatialTransformations: 0\n"
                                            "\n"
                                            "\n"
                                            "LeftRightConvention:  1\n"
                                            "\n"
                                            "\n"
                                            "FirstDataSourceFile:  C:\\data\\x.dcm\n"
                                            "\n"
                                            "MultibandSequence:    0\n"
                                            "\n"
                                            "SliceTimingTableSize: 4\n"
                                            "0\n"
                                            "1000.5\n"
                                            "500\n"
                                            "1500\n";

TEST_F(FmrProject, MessyHeaderIsWrittenBackAsTheReaderSawIt) {
  const std::string in = kMessyHeader;
  writeFile(path("messy.fmr"), in);
  FmrProjectHeader header = readFmr(path("messy.fmr"), false);
  EXPECT_TRUE(header.volumes.empty());
  std::ostringstream out;
  header.writeFmrHeader(out);
  EXPECT_EQ(out.str(), kMessyHeaderWritten);
  EXPECT_EQ(header.prefix().value, "run one");
  EXPECT_EQ(header.sliceTimingTable.size(), 4u);
  EXPECT_FALSE(header.field(kShowAmrFile).present());
  EXPECT_EQ(fileText(path("messy.fmr")), in); // the input is never modified
}

TEST_F(FmrProject, ReadingEndsSilentlyAtAValueThatCannotBeRead) {
  writeFile(path("bad.fmr"), "\nNrOfVolumes: 3\nTR: x\nNrOfSlices: 4\n");
  FmrProjectHeader header = readFmr(path("bad.fmr"), false);
  EXPECT_EQ(header.nrOfVolumes().value, 3);
  EXPECT_FALSE(header.field(kNrOfSlices).present());
  EXPECT_EQ(header.intField(kFileVersion).value, -1);
  std::ostringstream out;
  header.writeFmrHeader(out);
  EXPECT_EQ(out.str(), "\nNrOfVolumes: 3\nTR: 0\n"); // no FileVersion line
}

TEST_F(FmrProject, WordAfterAnEmptyTableIsDroppedAndKeysNeedWhiteSpace) {
  writeFile(path("t.fmr"), "\nTR:2000\nSliceTimingTableSize: 0\nNrOfVolumes: 5\nNrOfSlices: 2\n"
                           "LoadAMRFile:   \"last.vmr\"  \n\n\n");
  const FmrProjectHeader header = readFmr(path("t.fmr"), false);
  EXPECT_FALSE(header.field(kNrOfVolumes).present()); // the word after the (empty) table
  EXPECT_FALSE(header.field(7).present());            // "TR:2000" is one word that names no key
  EXPECT_EQ(header.intField(kNrOfSlices).value, 2);
  EXPECT_EQ(header.textField(kLoadAmrFile).value, "last.vmr");
  EXPECT_TRUE(header.sliceTimingTable.empty());
}

TEST_F(FmrProject, PositionBlockWithoutItsEndRunsToTheEndOfTheFile) {
  writeFile(path("open.fmr"), "\nPositionInformationFromImageHeaders\nPosInfosVerified: 1\n"
                              "NrOfPastSpatialTransformations: 2\nNrOfVolumes: 3\n");
  FmrProjectHeader header = readFmr(path("open.fmr"), false);
  EXPECT_TRUE(header.field(kPosInfosVerified).present());
  EXPECT_FALSE(header.nrOfVolumes().present());
}

TEST_F(FmrProject, DataAgreeWithNumpyInBothSampleTypes) {
  for (const char* name : {"run_float", "run_int16"}) {
    SCOPED_TRACE(name);
    const std::string fmr = copyFixture(std::string(name) + ".fmr");
    copyFixture(std::string(name) + ".stc");
    const auto stcBefore = fileBytes(path(std::string(name) + ".stc"));
    FmrProjectHeader header = readFmr(fmr, true);
    const std::vector<float> expected = rawFloats(fixturePath(std::string(name) + ".expected"));
    ASSERT_EQ(header.volumes.size(), 3u);
    ASSERT_EQ(header.volumes[0].dimensions(), (Dimensions{6, 5, 4}));
    for (std::size_t t = 0; t < 3; ++t)
      for (std::size_t i = 0; i < header.volumes[t].voxelCount(); ++i)
        ASSERT_EQ(header.volumes[t][i], expected[t * 120 + i]) << t << " " << i;

    // Saved under a new name, the data file follows the name and holds the same bytes.
    header.saveFmrAs(path(std::string(name) + "_undist.fmr"));
    EXPECT_EQ(fileBytes(path(std::string(name) + "_undist.stc")), stcBefore);
    EXPECT_EQ(fileBytes(path(std::string(name) + ".stc")), stcBefore);
    const FmrProjectHeader saved = readFmr(path(std::string(name) + "_undist.fmr"), false);
    EXPECT_EQ(saved.textField(kPrefix).value, std::string(name) + "_undist");
    EXPECT_TRUE(saved.textField(kPrefix).quoted);
  }
}

TEST_F(FmrProject, SixteenBitSamplesTruncateTowardZeroAndClamp) {
  EXPECT_EQ(toInt16Sample(3.9f), 3);
  EXPECT_EQ(toInt16Sample(-3.9f), -3);
  EXPECT_EQ(toInt16Sample(1e6f), 32767);
  EXPECT_EQ(toInt16Sample(-1e6f), -32768);
  EXPECT_EQ(toInt16Sample(std::nanf("")), 0);
  EXPECT_EQ(toInt16Sample(std::numeric_limits<float>::infinity()), 32767);
}

TEST_F(FmrProject, WritingFollowsTheLoadedVolumes) {
  const std::string fmr = copyFixture("run_int16.fmr");
  copyFixture("run_int16.stc");
  FmrProjectHeader header = readFmr(fmr, true);
  header.volumes.pop_back();
  header.volumes[0].fill(-3.9f);
  header.fileName = path("two.fmr");
  header.prefix().value = "two";
  header.writeFmr();
  const FmrProjectHeader back = readFmr(path("two.fmr"), true);
  EXPECT_EQ(back.nrOfVolumes().value, 2);
  EXPECT_EQ(back.volumes[0].at(1, 1, 1), -3.0f);
  EXPECT_EQ(fileBytes(path("two.stc")).size(), 2u * 120u * 2u);
}

TEST_F(FmrProject, ErrorTextsAreExact) {
  const std::string missing = path("missing.fmr");
  try {
    readFmr(missing, false);
    FAIL();
  } catch (const OpenFileError& e) {
    EXPECT_STREQ(e.what(), ("Failed opening for reading: " + missing).c_str());
  }
  writeFile(path("nodata.fmr"),
            "\nNrOfVolumes: 1\nNrOfSlices: 1\nResolutionX: 1\nResolutionY: 1\nPrefix: gone\n");
  try {
    readFmr(path("nodata.fmr"), true);
    FAIL();
  } catch (const OpenFileError& e) {
    EXPECT_STREQ(e.what(), ("Failed opening STC for reading: " + path("gone.stc")).c_str());
  }
  copyFixture("run_float.stc");
  FmrProjectHeader header = readFmr(copyFixture("run_float.fmr"), true);
  try {
    header.saveFmrAs(path("no/such/folder/x.fmr"));
    FAIL();
  } catch (const WriteFileError& e) {
    EXPECT_STREQ(e.what(), ("Cannot Create file: " + path("no/such/folder/x.fmr")).c_str());
  }
}

TEST_F(FmrProject, FailedDataWriteIsAWriteErrorAndNeverReportedAsSaved) {
  copyFixture("run_float.stc");
  FmrProjectHeader header = readFmr(copyFixture("run_float.fmr"), true);
  // A folder where the data file should go: the write beside it and the rename cannot replace it.
  ASSERT_EQ(mkdir(path("out.stc").c_str(), 0700), 0);
  try {
    header.saveFmrAs(path("out.fmr"));
    FAIL();
  } catch (const WriteFileError& e) {
    EXPECT_STREQ(e.what(), ("Failed opening STC for writing: " + path("out.stc")).c_str());
    EXPECT_EQ(e.detail(), "'" + path("out.stc") + "' exists and is not a regular file");
  }
  // The header goes in place only with its data file.
  EXPECT_FALSE(std::filesystem::exists(path("out.fmr")));
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

struct HostileCase {
  const char* label;
  std::string header;
  std::size_t stcBytes;
};

std::string sized(const std::string& volumes, const std::string& slices, const std::string& x,
                  const std::string& y, const std::string& prefix = "data") {
  std::string h = "\nDataType: 2\nPrefix: \"" + prefix + "\"\n";
  if (!volumes.empty())
    h += "NrOfVolumes: " + volumes + "\n";
  if (!slices.empty())
    h += "NrOfSlices: " + slices + "\n";
  if (!x.empty())
    h += "ResolutionX: " + x + "\n";
  if (!y.empty())
    h += "ResolutionY: " + y + "\n";
  return h;
}

TEST_F(FmrProject, HostileHeadersAreRefusedBeforeAnyLargeAllocation) {
  const std::size_t good = 2 * 3 * 4 * 5 * 4;
  const std::vector<HostileCase> cases = {
      {"volumes absent", sized("", "3", "4", "5"), good},
      {"volumes zero", sized("0", "3", "4", "5"), good},
      {"volumes negative", sized("-2", "3", "4", "5"), good},
      {"volumes huge", sized("2000000000", "3", "4", "5"), good},
      {"volumes beyond the file", sized("4000000", "3", "4", "5"), good},
      {"slices absent", sized("2", "", "4", "5"), good},
      {"slices zero", sized("2", "0", "4", "5"), good},
      {"slices negative", sized("2", "-3", "4", "5"), good},
      {"slices huge", sized("2", "2147483647", "4", "5"), good},
      {"x absent", sized("2", "3", "", "5"), good},
      {"x zero", sized("2", "3", "0", "5"), good},
      {"x negative", sized("2", "3", "-4", "5"), good},
      {"x huge", sized("2", "3", "65536", "65536"), good},
      {"y absent", sized("2", "3", "4", ""), good},
      {"y zero", sized("2", "3", "4", "0"), good},
      {"y negative", sized("2", "3", "4", "-5"), good},
      {"y huge", sized("2", "3", "4", "2000000000"), good},
      {"short data file", sized("2", "3", "4", "5"), good - 1},
      {"prefix leaving the folder", sized("2", "3", "4", "5", "../data"), good},
      {"prefix with a separator", sized("2", "3", "4", "5", "sub\\data"), good},
      {"prefix empty", sized("2", "3", "4", "5", ""), good},
  };
  writeFile(path("data.stc"), std::string(good, '\0'));
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(path("h.fmr"), c.header);
    std::filesystem::resize_file(path("data.stc"), c.stcBytes);
    largestAllocation = 0;
    EXPECT_THROW(readFmr(path("h.fmr"), true), ReadFileError);
    EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
  }
  writeFile(path("h.fmr"), sized("2", "3", "4", "5"));
  std::filesystem::resize_file(path("data.stc"), good);
  EXPECT_EQ(readFmr(path("h.fmr"), true).volumes.size(), 2u);
}

TEST_F(FmrProject, VoxelSizesMustBePositiveAndFinite) {
  writeFile(path("v.fmr"), "\nInplaneResolutionX: 2\nInplaneResolutionY: 2.5\nSliceThickness: 3\n");
  EXPECT_EQ(readFmr(path("v.fmr"), false).voxelSize(), (std::array<double, 3>{2.0, 2.5, 3.0}));
  writeFile(path("v.fmr"), "\n");
  EXPECT_EQ(readFmr(path("v.fmr"), false).voxelSize(), (std::array<double, 3>{1.0, 1.0, 1.0}));
  for (const char* bad : {"InplaneResolutionX: 0", "InplaneResolutionY: -1", "SliceThickness: -3",
                          "SliceGap: -0.5", "InplaneResolutionX: 1e-45"}) {
    SCOPED_TRACE(bad);
    writeFile(path("v.fmr"), std::string("\n") + bad + "\n");
    const FmrProjectHeader header = readFmr(path("v.fmr"), false);
    if (std::string(bad) == "InplaneResolutionX: 1e-45") {
      EXPECT_GT(header.voxelSize()[0], 0.0); // a denormal is still positive
      continue;
    }
    EXPECT_THROW(header.voxelSize(), ReadFileError);
  }
}

TEST_F(FmrProject, AnatomicalReferenceIsDroppedOnlyWherePresent) {
  writeFile(path("a.fmr"), "\nLoadAMRFile: \"anat.vmr\"\nShowAMRFile: 1\n");
  FmrProjectHeader header = readFmr(path("a.fmr"), false);
  header.dropAnatomicalReference();
  std::ostringstream out;
  header.writeFmrHeader(out);
  EXPECT_EQ(out.str(), "\nLoadAMRFile: \"\"\nShowAMRFile: 0\n");
  writeFile(path("b.fmr"), "\nTR: 2000\n");
  FmrProjectHeader plain = readFmr(path("b.fmr"), false);
  plain.dropAnatomicalReference();
  std::ostringstream out2;
  plain.writeFmrHeader(out2);
  EXPECT_EQ(out2.str(), "\nTR: 2000\n");
}

} // namespace
} // namespace warpmend
