// FMR headers and STC data: reference files, round trips, hostile and short input.
#include "formats/fmr.h"

#include <filesystem>

#include "support.h"

namespace {

using namespace formatstest;
using formats::FmrHeader;
using formats::FmrSamples;

// Both reference runs share every header value except the prefix and the data type. Floats are
// compared exactly: 3.5 and 3.125 are exact in binary, and 0.1f is the nearest float to 0.1.
void expectReferenceHeader(const FmrHeader& h, const std::string& prefix, int dataType) {
  EXPECT_EQ(h.fileVersion, 6);
  EXPECT_EQ(h.nrOfVolumes, 3);
  EXPECT_EQ(h.nrOfSlices, 2);
  EXPECT_EQ(h.prefix, prefix);
  EXPECT_EQ(h.dataType, dataType);
  EXPECT_EQ(h.tr, 2000);
  EXPECT_EQ(h.interSliceTime, 80);
  EXPECT_EQ(h.te, 30);
  EXPECT_EQ(h.resolutionX, 3);
  EXPECT_EQ(h.resolutionY, 2);
  EXPECT_EQ(h.loadAmrFile, "<none>");
  EXPECT_EQ(h.nrOfLinkedProtocols, 1);
  EXPECT_EQ(h.protocolFile, "proto.prt");
  EXPECT_EQ(h.inplaneResolutionX, 3.5f);
  EXPECT_EQ(h.inplaneResolutionY, 3.125f);
  EXPECT_EQ(h.sliceThickness, 0.1f);
  EXPECT_EQ(h.sliceGap, 0.0f);
}

// Data type 2 stores floats: 3 volumes × 2 slices × 3 × 2 pixels gives 36 samples, and the integer
// vector stays empty.
TEST(FmrReference, ReadsIndependentFloatRunAndWritesItBackByteForByte) {
  FmrHeader h;
  FmrSamples s;
  std::string error;
  ASSERT_TRUE(formats::readFmr(fixture("run.fmr"), h, s, error)) << error;
  expectReferenceHeader(h, "run", 2);
  ASSERT_EQ(s.floatSamples.size(), 36u);
  EXPECT_TRUE(s.intSamples.empty());
  for (int i = 0; i < 36; ++i)
    EXPECT_EQ(s.floatSamples[static_cast<size_t>(i)], sampleFloat(i)) << i;
  // Formatting the read header and encoding the read samples must give back both fixture files
  // byte for byte.
  std::string text;
  std::vector<uint8_t> stc;
  ASSERT_TRUE(formats::formatFmrHeader(h, text, error)) << error;
  ASSERT_TRUE(formats::encodeStc(h, s, stc, error)) << error;
  EXPECT_EQ(text, fileText(fixture("run.fmr")));
  EXPECT_EQ(stc, fileBytes(fixture("run.stc")));
}

// Data type 1 stores 16-bit integers, read into intSamples.
TEST(FmrReference, ReadsIndependent16BitRunAndWritesItBackByteForByte) {
  FmrHeader h;
  FmrSamples s;
  std::string error;
  ASSERT_TRUE(formats::readFmr(fixture("run16.fmr"), h, s, error)) << error;
  expectReferenceHeader(h, "run16", 1);
  ASSERT_EQ(s.intSamples.size(), 36u);
  for (int i = 0; i < 36; ++i)
    EXPECT_EQ(s.intSamples[static_cast<size_t>(i)], sampleI16(i)) << i;
  std::string text;
  std::vector<uint8_t> stc;
  ASSERT_TRUE(formats::formatFmrHeader(h, text, error)) << error;
  ASSERT_TRUE(formats::encodeStc(h, s, stc, error)) << error;
  EXPECT_EQ(text, fileText(fixture("run16.fmr")));
  EXPECT_EQ(stc, fileBytes(fixture("run16.stc")));
}

TEST(FmrParsing, ReadsForeignLayoutsAsTheHostWritesThem) {
  // Tabs, bare and quoted texts, keys in another order, a position block whose SliceThickness
  // is not the voxel one, a slice timing table, unknown keys and a fractional TR.
  const std::string text =
      "\nFileVersion:\t5\nPrefix: run_a   \nNrOfSlices:  2\nNrOfVolumes: 4\nResolutionX: 8\n"
      "ResolutionY: 6\nTR: 1999.7\nUnknownKey: 12\nSliceThickness: 3\n"
      "PosInfosVerified: 1\nPositionInformationFromImageHeaders\n\nSliceThickness: 99\nGapThickness: 0\n"
      "SliceTimingTableSize: 2\n0\n40\nProtocolFile: \"with blank.prt\"\nDataType: 1\n";
  FmrHeader h;
  std::string error;
  ASSERT_TRUE(formats::parseFmrHeader(text, h, error)) << error;
  EXPECT_EQ(h.fileVersion, 5);
  // Spaces after a bare text are trimmed.
  EXPECT_EQ(h.prefix, "run_a");
  EXPECT_EQ(h.nrOfVolumes, 4);
  // The fractional TR 1999.7 is cut to 1999, not rounded to 2000.
  EXPECT_EQ(h.tr, 1999);
  // The SliceThickness of 99 inside the position block does not replace the voxel value of 3 read
  // before it.
  EXPECT_EQ(h.sliceThickness, 3.0f);
  // The quotes are stripped and the blank inside them is kept.
  EXPECT_EQ(h.protocolFile, "with blank.prt");
  EXPECT_EQ(h.dataType, 1);
}

TEST(FmrParsing, RefusesMissingKeysBadValuesAndUnsafePrefixes) {
  // The base text lacks Prefix, so each case adds the key or value it tests.
  const std::string base = "NrOfVolumes: 2\nNrOfSlices: 1\nResolutionX: 2\nResolutionY: 2\n";
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"no prefix", base, "missing key Prefix"},
      {"no volumes", "Prefix: a\nNrOfSlices: 1\nResolutionX: 2\nResolutionY: 2\n", "missing key NrOfVolumes"},
      {"letters for a count", base + "Prefix: a\nTR: fast\n", "bad value for TR"},
      {"value missing at the end", base + "Prefix: a\nSliceGap:", "bad value for SliceGap"},
      {"zero slices", "NrOfVolumes: 2\nNrOfSlices: 0\nResolutionX: 2\nResolutionY: 2\nPrefix: a\n",
       "at least 1"},
      {"folder in prefix", base + "Prefix: \"../../etc/run\"\n", "plain file name"},
      {"backslash in prefix", base + "Prefix: sub\\run\n", "plain file name"},
      {"empty prefix", base + "Prefix: \"\"\n", "plain file name"},
      {"huge run",
       "NrOfVolumes: 2000000000\nNrOfSlices: 2000000000\nResolutionX: 2\nResolutionY: 2\nPrefix: a\n",
       "larger"},
      {"overflowing integer", base + "Prefix: a\nTE: 99999999999\n", "bad value for TE"},
  };
  // Each text must be refused, with an error that contains the case's fragment.
  for (const auto& c : cases) {
    FmrHeader h;
    std::string error;
    EXPECT_FALSE(formats::parseFmrHeader(c.text, h, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

class FmrFiles : public TempDirTest {};

TEST_F(FmrFiles, RunRoundTripsBitForBitWithItsDataBesideTheHeader) {
  FmrHeader h;
  h.nrOfVolumes = 4;
  h.nrOfSlices = 3;
  h.resolutionX = 5;
  h.resolutionY = 2;
  h.prefix = "aCBF";
  h.inplaneResolutionX = 1.0f / 3.0f; // needs nine digits to read back exactly
  h.sliceThickness = 1e-5f;
  FmrSamples s;
  // 4 volumes × 3 slices × 5 × 2 pixels give 120 samples; the division by 3 makes values that need
  // every digit to round-trip.
  for (int i = 0; i < 120; ++i)
    s.floatSamples.push_back(sampleFloat(i) / 3.0f);
  std::string error;
  ASSERT_TRUE(formats::writeFmr(path("aCBF.fmr"), h, s, error)) << error;
  // The data file sits beside the header and takes its name from the prefix.
  EXPECT_TRUE(std::filesystem::exists(path("aCBF.stc")));
  FmrHeader hb;
  FmrSamples sb;
  ASSERT_TRUE(formats::readFmr(path("aCBF.fmr"), hb, sb, error)) << error;
  EXPECT_EQ(hb.inplaneResolutionX, h.inplaneResolutionX);
  EXPECT_EQ(hb.sliceThickness, h.sliceThickness);
  EXPECT_EQ(sb.floatSamples, s.floatSamples);
}

TEST_F(FmrFiles, ShortOrLongStcIsRefused) {
  FmrHeader h;
  std::string error;
  ASSERT_TRUE(formats::readFmrHeader(fixture("run.fmr"), h, error)) << error;
  const auto stc = fileBytes(fixture("run.stc"));
  // An empty buffer, one byte short and one 4-byte sample short are all refused, and so is one
  // byte too many: the size must match exactly.
  for (size_t n : {size_t{0}, stc.size() - 1, stc.size() - 4}) {
    FmrSamples s;
    EXPECT_FALSE(formats::parseStc(stc.data(), n, h, s, error)) << n;
  }
  auto longer = stc;
  longer.push_back(0);
  FmrSamples s;
  EXPECT_FALSE(formats::parseStc(longer.data(), longer.size(), h, s, error));
  // The STC name comes from the header's prefix "run", so the error names run.stc although the
  // path given is missing.fmr.
  EXPECT_FALSE(formats::readStc(path("missing.fmr"), h, s, error));
  EXPECT_NE(error.find("run.stc"), std::string::npos) << error;
}

TEST_F(FmrFiles, RefusedRunWritesNeitherFile) {
  FmrHeader h;
  h.nrOfVolumes = h.nrOfSlices = h.resolutionX = h.resolutionY = 1;
  h.prefix = "x";
  FmrSamples s;
  s.floatSamples.assign(2, 0.0f); // one sample expected
  std::string error;
  EXPECT_FALSE(formats::writeFmr(path("x.fmr"), h, s, error));
  // A quote inside the protocol file name cannot be written, so this run is refused too.
  h.protocolFile = "quote\"inside";
  s.floatSamples.assign(1, 0.0f);
  EXPECT_FALSE(formats::writeFmr(path("x.fmr"), h, s, error));
  // Neither refusal left a header or data file in the folder.
  EXPECT_TRUE(filesInDir().empty());
}

TEST(FmrStc, FileOrderIsSliceThenVolume) {
  FmrHeader h;
  h.nrOfVolumes = 2;
  h.nrOfSlices = 2;
  h.resolutionX = h.resolutionY = 1;
  h.prefix = "p";
  h.dataType = 1;
  FmrSamples s;
  s.intSamples = {10, 11, 20, 21}; // volume 0: slices 0, 1; volume 1: slices 0, 1
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(formats::encodeStc(h, s, bytes, error)) << error;
  // The file is slice-major: slice 0 of each volume (10, 20), then slice 1 (11, 21). Each value is
  // a little-endian 16-bit integer.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{10, 0, 20, 0, 11, 0, 21, 0}));
}

} // namespace
