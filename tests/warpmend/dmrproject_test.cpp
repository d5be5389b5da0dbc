// DMR headers and DWI data: gradient tables, data against numpy's files, exact error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "plugins/warpmend/dmrproject.h"
#include "plugins/warpmend/errors.h"
#include "tests/warpmend/support.h"

namespace warpmend {
namespace {

using warpmendtest::fileBytes;
using warpmendtest::fixturePath;
using warpmendtest::rawFloats;
using warpmendtest::writeFile;

class DmrProject : public warpmendtest::TempDirTest {};

// The header as writeDmrHeader writes it, so tests can compare the exact text.
std::string headerText(const DmrProjectHeader& header) {
  std::ostringstream out;
  header.writeDmrHeader(out);
  return out.str();
}

// On writing, TR moves up after NrOfVolumes, the spaces after GradientDirectionsVerified stay, and
// the line after the table ("Dropped") is not kept. Each table row is a direction x y z and then
// its value, so [1][2] is -0.25 and value 0 is 1000.
TEST_F(DmrProject, GradientTableIsReadAndWrittenLineByLine) {
  writeFile(path("g.dmr"), "\nNrOfVolumes: 3\nDisplayVolume: 2\n"
                           "GradientDirectionsVerified:   NO\n"
                           "GradientXDirInterpretation: 2\n"
                           "GradientInformationAvailable: YES\n"
                           "1 0 0 1000\n"
                           "0 0.5 -0.25 1000\n"
                           "0 0 1 0\n"
                           "Dropped\n"
                           "TR: 100\n");
  const DmrProjectHeader header = readDmr(path("g.dmr"), false);
  ASSERT_EQ(header.gradientDirections.size(), 3u);
  EXPECT_EQ(header.gradientDirections[1][2], -0.25f);
  EXPECT_EQ(header.gradientValues[0], 1000.0f);
  EXPECT_EQ(header.displayVolume().value, 2);
  EXPECT_EQ(headerText(header), "\nNrOfVolumes: 3\nTR: 100\nDisplayVolume: 2\n"
                                "GradientDirectionsVerified:   NO\n"
                                "GradientXDirInterpretation: 2\n"
                                "GradientInformationAvailable: YES\n"
                                "1 0 0 1000\n"
                                "0 0.5 -0.25 1000\n"
                                "0 0 1 0\n");
}

// Only complete four-number lines enter the table: "5 6 7" is dropped although NrOfVolumes is 4.
// "yes please" still counts as available.
TEST_F(DmrProject, YesNoValuesAndShortTables) {
  writeFile(path("g.dmr"), "\nNrOfVolumes: 4\nGradientDirectionsVerified: 0\n"
                           "GradientInformationAvailable: yes please\n1 2 3 4\n5 6 7\n");
  const DmrProjectHeader short_ = readDmr(path("g.dmr"), false);
  EXPECT_EQ(short_.gradientDirections.size(), 1u); // complete lines only
  EXPECT_TRUE(
      static_cast<const YesNoField&>(short_.field(DmrProjectHeader::kGradientDirectionsVerified)).value);

  // With "no", the following "1 2 3 4" line is not read as a table and is not written back; the
  // field is written as NO.
  writeFile(path("n.dmr"), "\nNrOfVolumes: 2\nGradientInformationAvailable: no\n1 2 3 4\nTR: 7\n");
  const DmrProjectHeader none = readDmr(path("n.dmr"), false);
  EXPECT_TRUE(none.gradientDirections.empty());
  EXPECT_EQ(headerText(none), "\nNrOfVolumes: 2\nTR: 7\nGradientInformationAvailable: NO\n");
}

// Volumes of both sample types must equal the fixture floats exactly, 120 per volume. Saving under
// a new name must leave the source .dwi untouched and write a _undist.dwi with the same bytes.
TEST_F(DmrProject, DataAgreeWithNumpyInBothSampleTypes) {
  for (const char* name : {"dwi_float", "dwi_int16"}) {
    SCOPED_TRACE(name);
    copyFixture(std::string(name) + ".dwi");
    const auto dwiBefore = fileBytes(path(std::string(name) + ".dwi"));
    DmrProjectHeader header = readDmr(copyFixture(std::string(name) + ".dmr"), true);
    const std::vector<float> expected = rawFloats(fixturePath(std::string(name) + ".expected"));
    ASSERT_EQ(header.volumes.size(), 3u);
    for (std::size_t t = 0; t < 3; ++t)
      for (std::size_t i = 0; i < header.volumes[t].voxelCount(); ++i)
        ASSERT_EQ(header.volumes[t][i], expected[t * 120 + i]) << t << " " << i;
    header.saveDmrAs(path(std::string(name) + "_undist.dmr"));
    EXPECT_EQ(fileBytes(path(std::string(name) + "_undist.dwi")), dwiBefore);
    EXPECT_EQ(fileBytes(path(std::string(name) + ".dwi")), dwiBefore);
  }
}

// With the data file missing, the open failure is reported before the unsupported
// DataStorageFormat 2. Once a 2-byte s.dwi exists, the format error is the one reported.
TEST_F(DmrProject, ErrorTextsAreExact) {
  writeFile(path("s.dmr"), "\nNrOfVolumes: 1\nNrOfSlices: 1\nResolutionX: 1\nResolutionY: 1\nPrefix: s\n"
                           "DataStorageFormat: 2\n");
  try {
    readDmr(path("s.dmr"), true);
    FAIL();
  } catch (const OpenFileError& e) { // a missing data file is reported before the storage format
    EXPECT_STREQ(e.what(), ("Failed opening for reading: " + path("s.dwi")).c_str());
  }
  writeFile(path("s.dwi"), std::string(2, '\0'));
  try {
    readDmr(path("s.dmr"), true);
    FAIL();
  } catch (const ReadFileError& e) {
    EXPECT_STREQ(e.what(), "Can only read DataStorageFormat 3, Not 2");
  }
  copyFixture("dwi_float.dwi");
  DmrProjectHeader header = readDmr(copyFixture("dwi_float.dmr"), true);
  // A folder named out.dwi makes opening the data file for writing fail.
  ASSERT_EQ(mkdir(path("out.dwi").c_str(), 0700), 0);
  try {
    header.saveDmrAs(path("out.dmr"));
    FAIL();
  } catch (const WriteFileError& e) {
    EXPECT_STREQ(e.what(), ("Failed opening for writing: " + path("out.dwi")).c_str());
  }
  EXPECT_FALSE(std::filesystem::exists(path("out.dmr"))); // the header goes in place only with its data
  // A missing parent folder fails when the header itself is created, with a different text.
  try {
    header.saveDmrAs(path("none/out.dmr"));
    FAIL();
  } catch (const WriteFileError& e) {
    EXPECT_STREQ(e.what(), ("Cannot Create file: " + path("none/out.dmr")).c_str());
  }
}

// At 719 bytes the int16 data file is short of what its header asks for, and reading it must throw
// ReadFileError and leave the file at its cut length.
TEST_F(DmrProject, ShortDataFileIsAReadError) {
  copyFixture("dwi_int16.dwi");
  const std::string dmr = copyFixture("dwi_int16.dmr");
  std::filesystem::resize_file(path("dwi_int16.dwi"), 719);
  EXPECT_THROW(readDmr(dmr, true), ReadFileError);
  EXPECT_EQ(fileBytes(path("dwi_int16.dwi")).size(), 719u);
}

} // namespace
} // namespace warpmend
