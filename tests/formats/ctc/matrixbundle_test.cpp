// Matrix bundle files against the independent writer: both forms read, written and saved byte
// for byte, and the volume-pair views, loads and stores.
#include "formats/ctc/matrixbundle.h"

#include <gtest/gtest.h>

#include "tests/formats/ctc/ctc_test_support.h"

namespace {

using namespace ctc;
using ctctest::readBytes;
using ctctest::TempFolder;

// Expected contents of one fixture bundle, read from bundle_cases.txt; form is "matrix" or
// "volumes".
struct BundleCase {
  std::string name, form;
  uint64_t dataStart = 0, fileSize = 0;
  // Name lengths without any terminator; 511 marks a name cut to its longest kept length.
  std::size_t firstLength = 0, secondLength = 0;
  std::vector<uint32_t> items, e2values, extra;
  // p2bits and p3bits hold float parameters as bit patterns, so comparisons are exact even for NaN
  // or negative zero.
  uint32_t e1 = 0, e2 = 0, e3 = 0, p1 = 0, p2bits = 0, p3bits = 0;
  // Doubles of a matrix file or floats of a volume file, both widened to 64-bit patterns so one
  // list serves both forms.
  std::vector<uint64_t> values; // raw bits of the doubles or floats of the data part
};

// Line-based parser: a "bundle" line starts a fresh case, tagged lines fill it, and "end" pushes a
// copy. Unknown tags are ignored, and a case with no "end" is dropped.
std::vector<BundleCase> loadBundleCases() {
  std::vector<BundleCase> cases;
  std::ifstream in(ctctest::fixturePath("bundle_cases.txt"));
  std::string line;
  BundleCase c;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag, skip;
    ls >> tag;
    if (tag == "bundle") {
      // Resetting keeps vectors of the previous case from leaking into one whose block leaves a
      // tag out.
      c = BundleCase();
      ls >> c.name >> c.form >> c.dataStart >> c.fileSize;
    } else if (tag == "names") {
      // The word between the two lengths is read and thrown away.
      ls >> c.firstLength >> skip >> c.secondLength;
    } else if (tag == "items") {
      c.items = ctctest::restOf<uint32_t>(ls);
    } else if (tag == "extents") {
      ls >> c.e1 >> c.e2 >> c.e3;
    } else if (tag == "e2values") {
      c.e2values = ctctest::restOf<uint32_t>(ls);
    } else if (tag == "params") {
      ls >> c.p1 >> c.p2bits >> c.p3bits;
    } else if (tag == "extra") {
      c.extra = ctctest::restOf<uint32_t>(ls);
    } else if (tag == "values") {
      c.values = ctctest::restOf<uint64_t>(ls);
    } else if (tag == "end") {
      cases.push_back(c);
    }
  }
  // An unreadable fixture yields no lines and no cases, which this check reports instead of
  // letting the loops pass empty.
  EXPECT_EQ(cases.size(), 3u);
  return cases;
}

// Compares every header field with the case, including that each count equals the length of its
// vector.
void expectHeader(const MatrixBundle& b, const BundleCase& c) {
  EXPECT_EQ(b.Version, 1u);
  EXPECT_EQ(b.FirstName.size(), c.firstLength) << c.name;
  EXPECT_EQ(b.SecondName.size(), c.secondLength) << c.name;
  EXPECT_EQ(b.NrOfItems, c.items.size());
  EXPECT_EQ(b.ItemValues, c.items);
  EXPECT_EQ(b.Extent1, c.e1);
  EXPECT_EQ(b.Extent2, c.e2);
  EXPECT_EQ(b.Extent3, c.e3);
  EXPECT_EQ(b.Extent2Values, c.e2values);
  EXPECT_EQ(b.Parameter1, c.p1);
  EXPECT_EQ(ctctest::bitsOf(b.Parameter2), c.p2bits);
  EXPECT_EQ(ctctest::bitsOf(b.Parameter3), c.p3bits);
  EXPECT_EQ(b.NrOfExtraValues, c.extra.size());
  EXPECT_EQ(b.ExtraValues, c.extra);
}

// Copies each double's 64-bit pattern with memcpy, so comparisons are bit for bit and a NaN
// matches itself; 8 is sizeof(double).
std::vector<uint64_t> bitsOf(const std::vector<double>& v) {
  std::vector<uint64_t> out(v.size());
  std::memcpy(out.data(), v.data(), v.size() * 8);
  return out;
}

// The inverse of bitsOf for count patterns starting at index from. The caller must keep from +
// count within bits, since memcpy checks nothing.
std::vector<double> doublesOf(const std::vector<uint64_t>& bits, std::size_t from, std::size_t count) {
  std::vector<double> out(count);
  std::memcpy(out.data(), bits.data() + from, count * 8);
  return out;
}

// Widens each float's 32-bit pattern to 64 bits to match the layout of BundleCase::values.
std::vector<uint64_t> floatBits(const std::vector<float>& v) {
  std::vector<uint64_t> out;
  for (float f : v)
    out.push_back(ctctest::bitsOf(f));
  return out;
}

TEST(MatrixBundle, ReadsAndRewritesTheIndependentFilesByteForByte) {
  for (const BundleCase& c : loadBundleCases()) {
    if (c.form != "matrix")
      continue;
    auto b = readMatrixBundle(ctctest::fixturePath(c.name));
    ASSERT_NE(b, nullptr) << c.name;
    expectHeader(*b, c);
    // A nonzero Extent2 marks the two-matrix form, where FirstMatrix then SecondMatrix make up the
    // data part. Otherwise SingleMatrix holds it alone.
    std::vector<uint64_t> data = c.e2 != 0 ? bitsOf(b->FirstMatrix) : bitsOf(b->SingleMatrix);
    if (c.e2 != 0) {
      std::vector<uint64_t> second = bitsOf(b->SecondMatrix);
      data.insert(data.end(), second.begin(), second.end());
      EXPECT_TRUE(b->SingleMatrix.empty());
    }
    EXPECT_EQ(data, c.values) << c.name;
    TempFolder dir;
    ASSERT_EQ(writeMatrixBundle(*b, dir.path("out.bdl")), 1);
    EXPECT_EQ(readBytes(dir.path("out.bdl")), readBytes(ctctest::fixturePath(c.name))) << c.name;
    // freeMatrixBundle takes the pointer by reference and leaves it null, as the next line checks.
    freeMatrixBundle(b);
    EXPECT_EQ(b, nullptr);
  }
}

TEST(MatrixBundle, CreatedRecordFilledByTheCallerWritesTheIndependentBytes) {
  for (const BundleCase& c : loadBundleCases()) {
    if (c.form != "matrix")
      continue;
    const uint32_t n = static_cast<uint32_t>(c.items.size());
    // The 511-character name comes back whole from a longer one.
    std::string first = c.firstLength == 511 ? std::string(600, 'L') : "first";
    // Creation sets Extent1 to 1, Parameter2 to 1.0 and Parameter3 to 1000.0 itself, as checked
    // below. The caller fills the item, Extent2 and extra vectors and the matrices.
    auto b =
        createMatrixBundle(first, c.secondLength == 0 ? "" : "second", n, c.e3,
                           static_cast<uint32_t>(c.e2values.size()), static_cast<uint32_t>(c.extra.size()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FirstName.size(), c.firstLength);
    EXPECT_EQ(b->Extent1, 1u);
    EXPECT_EQ(b->Parameter2, 1.0f);
    EXPECT_EQ(b->Parameter3, 1000.0f);
    b->ItemValues = c.items;
    b->Extent2Values = c.e2values;
    b->ExtraValues = c.extra;
    // Each matrix holds n × n doubles. With n = 2, the first takes values 0 to 3 and the second
    // values 4 to 7.
    if (b->Extent2 != 0) {
      b->FirstMatrix = doublesOf(c.values, 0, std::size_t(n) * n);
      b->SecondMatrix = doublesOf(c.values, std::size_t(n) * n, std::size_t(n) * n);
    } else {
      b->SingleMatrix = doublesOf(c.values, 0, std::size_t(n) * n);
    }
    TempFolder dir;
    ASSERT_EQ(writeMatrixBundle(*b, dir.path("made.bdl")), 1) << c.name;
    EXPECT_EQ(readBytes(dir.path("made.bdl")), readBytes(ctctest::fixturePath(c.name))) << c.name;
    b->ItemValues.pop_back(); // counts and vectors disagree: refused, nothing written
    EXPECT_EQ(writeMatrixBundle(*b, dir.path("bad.bdl")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path("bad.bdl")));
  }
}

TEST(MatrixBundle, SingleMatrixFileHasTheDocumentedSize) {
  // n = 2, Extent2 0, no extra values: 4 + names + 4 + 8 + 4 + 4 + 0 + 16 + 4 + 32.
  std::vector<unsigned char> bytes = readBytes(ctctest::fixturePath("matrix_single.bdl"));
  EXPECT_EQ(bytes.size(), 4u + 6u + 7u + 4u + 8u + 4u + 4u + 0u + 16u + 4u + 32u);
}

// Returns the first case of form "volumes", or else the first case. The list must not be empty,
// because front() on an empty vector is undefined.
const BundleCase& volumeCase(const std::vector<BundleCase>& cases) {
  for (const BundleCase& c : cases) {
    if (c.form == "volumes")
      return c;
  }
  return cases.front();
}

TEST(VolumePairBundle, OpensAndLoadsEveryPairOfTheIndependentFile) {
  auto cases = loadBundleCases();
  const BundleCase& c = volumeCase(cases);
  TempFolder dir;
  auto b = openVolumePairBundle(dir.copyFixture(c.name));
  ASSERT_NE(b, nullptr);
  expectHeader(*b, c);
  // Voxels per volume, multiplied in size_t so the product of the 32-bit extents cannot wrap;
  // extents 2, 3 and 4 give 24.
  const std::size_t v = std::size_t(c.e1) * c.e2 * c.e3;
  ASSERT_EQ(b->Pairs.size(), c.items.size());
  std::vector<uint64_t> all;
  // Each pair is loaded, its two volumes are appended in file order, and then it is released. All
  // volumes together must equal the fixture's data part.
  for (VolumePair& pair : b->Pairs) {
    EXPECT_EQ(pair.First->Rank, 3u);
    EXPECT_EQ(pair.First->NrOfElements, v);
    ASSERT_EQ(loadVolumePair(pair), 1);
    std::vector<uint64_t> first = floatBits(pair.FirstVolume), second = floatBits(pair.SecondVolume);
    all.insert(all.end(), first.begin(), first.end());
    all.insert(all.end(), second.begin(), second.end());
    releaseVolumePair(pair);
    EXPECT_TRUE(pair.FirstVolume.empty());
  }
  EXPECT_EQ(all, c.values);
  // Each pair has two views, so view 3 is the second volume of pair 1 and starts three volumes of
  // 4-byte floats in. With dataStart 100 and v 24, that is 100 + 288 = 388.
  EXPECT_EQ(b->Views[3].BaseOffset, c.dataStart + 4 * 3 * v);
  // Closing with 0 frees the record and nulls the pointer; with 1 the record is kept but emptied,
  // as checked in the last test.
  closeVolumePairBundle(b, 0);
  EXPECT_EQ(b, nullptr);
}

TEST(VolumePairBundle, CreateThenStoreGivesTheIndependentBytes) {
  auto cases = loadBundleCases();
  const BundleCase& c = volumeCase(cases);
  TempFolder dir;
  std::string path = dir.path("made.bdl");
  // Creation writes the header and a zero-filled data part to path straight away.
  auto b = createVolumePairBundle(path, "vol-a", "vol-b", static_cast<uint32_t>(c.items.size()), c.items,
                                  c.e3, c.e2, c.e2values, c.e1, c.p1, ctctest::floatFromBits(c.p2bits),
                                  ctctest::floatFromBits(c.p3bits), static_cast<uint32_t>(c.extra.size()),
                                  c.extra);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(readBytes(path).size(), c.fileSize); // zero-filled at creation
  const std::size_t v = std::size_t(c.e1) * c.e2 * c.e3;
  EXPECT_EQ(storeVolumePair(b->Pairs[0]), 0) << "nothing loaded: nothing stored";
  // k walks the expected values across all pairs in file order: the first volume, then the second
  // volume of each pair.
  std::size_t k = 0;
  for (VolumePair& pair : b->Pairs) {
    ASSERT_EQ(loadVolumePair(pair), 1);
    for (std::size_t i = 0; i < v; ++i)
      pair.FirstVolume[i] = ctctest::floatFromBits(static_cast<uint32_t>(c.values[k++]));
    for (std::size_t i = 0; i < v; ++i)
      pair.SecondVolume[i] = ctctest::floatFromBits(static_cast<uint32_t>(c.values[k++]));
    // Writes both loaded volumes of the pair back to the file.
    ASSERT_EQ(storeVolumePair(pair), 1);
  }
  closeVolumePairBundle(b, 0);
  EXPECT_EQ(readBytes(path), readBytes(ctctest::fixturePath(c.name)));
  // A bundle of zero items is refused, and so is one that announces 2 items but lists 1 item
  // value.
  EXPECT_EQ(createVolumePairBundle(dir.path("none.bdl"), "a", "b", 0, {}, 1, 1, {0}, 1, 0, 1.0f, 1.0f, 0, {}),
            nullptr);
  EXPECT_EQ(createVolumePairBundle(dir.path("bad.bdl"), "a", "b", 2, {1}, 1, 1, {0}, 1, 0, 1.0f, 1.0f, 0, {}),
            nullptr);
}

TEST(VolumePairBundle, SaveWritesTheSameBytesAndMovesTheRecord) {
  auto cases = loadBundleCases();
  const BundleCase& c = volumeCase(cases);
  TempFolder dir;
  std::string source = dir.copyFixture(c.name);
  std::string target = dir.path("saved.bdl");
  auto b = openVolumePairBundle(source);
  ASSERT_NE(b, nullptr);
  ::testing::internal::CaptureStderr();
  // Saving onto the record's own file is refused with this message before anything is written.
  EXPECT_EQ(saveVolumePairBundle(*b, source), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cannot save a bundle file onto itself.\n");
  ASSERT_EQ(saveVolumePairBundle(*b, target), 1);
  EXPECT_EQ(readBytes(target), readBytes(ctctest::fixturePath(c.name)));
  // The record now works on the saved file; the old one stays as it was.
  ASSERT_EQ(loadVolumePair(b->Pairs[1]), 1);
  b->Pairs[1].SecondVolume[0] = 42.0f;
  ASSERT_EQ(storeVolumePair(b->Pairs[1]), 1);
  closeVolumePairBundle(b, 0);
  EXPECT_EQ(readBytes(source), readBytes(ctctest::fixturePath(c.name)));
  std::vector<unsigned char> saved = readBytes(target);
  const std::size_t v = std::size_t(c.e1) * c.e2 * c.e3;
  float stored;
  // Pair 1's second volume is the file's fourth, so its first float sits at dataStart + 12v.
  std::memcpy(&stored, saved.data() + c.dataStart + 4 * 3 * v, 4);
  EXPECT_EQ(stored, 42.0f);
}

TEST(VolumePairBundle, FileOneByteShortIsRefusedLongerAccepted) {
  auto cases = loadBundleCases();
  const BundleCase& c = volumeCase(cases);
  TempFolder dir;
  std::vector<unsigned char> bytes = readBytes(ctctest::fixturePath(c.name));
  std::string path = dir.path("v.bdl");
  // One byte short of the data part must be refused with the truncation message.
  ctctest::writeBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end() - 1));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(openVolumePairBundle(path), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Bundle file truncated.\n");
  // A byte past the end of the data part is tolerated, so only a short file is refused.
  bytes.push_back(0x5a);
  ctctest::writeBytes(path, bytes);
  auto b = openVolumePairBundle(path);
  ASSERT_NE(b, nullptr);
  closeVolumePairBundle(b, 1); // keep: the emptied record stays
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Views.empty() && b->Pairs.empty() && b->ItemValues.empty());
}

} // namespace
