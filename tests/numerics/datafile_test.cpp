// Text and binary data files: byte-exact golden files from an independent script, readers, hostile input.
#include "numerics/datafile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/toolkit.h"
#include "safefile/safefile.h"
#include "tests/support/bounded_call.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"
#include "tests/support/endless_files.h"
#include "tests/support/temp_folder.h"

namespace {

using testsupport::isNear;
using testsupport::mixed;

namespace fs = std::filesystem;
using numerics::RangeMatrix;
using numerics::RangeVector;
using testsupport::fixturePath;

// Inputs repeated from fixtures/make_golden.py.
const float kFloats[] = {0.0f,   1.5f,       -2.25f,    3.14159274f, 1234567.0f,
                         1e-05f, -0.000123f, 100000.0f, 12.5f,       -7.0f};
const double kDoubles[] = {0, 1.5, -2.25, 3.141592653589793, 1234567, 1e-05, -0.000123, 1e+20, 99999.95, -7};
const float kFloatMatrix[3][4] = {
    {1, -2.5f, 0.001f, 42}, {1e+06f, 3.25f, -0.0001f, 7}, {123456, -1, 0, 9.875f}};
const double kDoubleMatrix[3][4] = {
    {1, -2.5, 0.001, 42}, {1e+06, 3.25, -0.0001, 7}, {1234567.25, -1, 0, 2.718281828459045}};
const int kVoxels[4][3] = {{3, 0, 0}, {10, 20, 30}, {123456, -12, 7}, {0, 1, 99999}};
const float kDesign[3][2] = {{0.5f, -1.25f}, {2, 1e-05f}, {-3.75f, 1000000}};
const double kFixedSdm[4][3] = {
    {-0.5, 1.25, 0.125}, {3.0, -9.999999, 0.000001}, {0.0, -0.0, 7.654321}, {1.5, 2.5, -4.0}};
// Values such as 0.30000000000000004, 1e300 and -1e-300 survive a text round trip only if every
// digit is written and parsed back. The matrix reader test compares them exactly.
const double kTextMatrix[3][4] = {
    {1.5, -2.0, 3.25e-7, 1e300}, {0.1, 0.2, 0.30000000000000004, -4.0}, {7.0, 8.0, 9.0, -1e-300}};
// These include -0.0, the smallest subnormal double (5e-324), the smallest normal double and
// -1e308. They are compared bit for bit, so the sign of zero and subnormals must survive the
// binary file.
const double kBinaryV[] = {1.5, -0.0, 5e-324};
const double kBinaryM[3][3] = {{1.0, 2.0, 3.0}, {-1e308, 0.1, 2.2250738585072014e-308}, {4.0, -5.5, 6.25}};

// Binary mode keeps line endings exactly as written. A file that cannot be opened reads as an
// empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening with the default mode truncates, so this replaces the whole file.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Tests name their files through path(), which the base class provides.
class DataFileTest : public testsupport::TempDirTest {};

// Row-pointer views over fixed tables; `first` is 0 or 1 (offset pointers as the toolkit hands them out).
template <typename T, size_t R, size_t C> RangeMatrix<T> rangeCopy(const T (&table)[R][C], long first) {
  // A table of R rows and C columns becomes a view indexed from first in both directions. For
  // example, a 3 by 4 table with first = 1 is indexed by rows 1..3 and columns 1..4.
  RangeMatrix<T> m(first, first + static_cast<long>(R) - 1, first, first + static_cast<long>(C) - 1);
  for (size_t i = 0; i < R; ++i) {
    for (size_t j = 0; j < C; ++j)
      m[first + static_cast<long>(i)][first + static_cast<long>(j)] = table[i][j];
  }
  return m;
}

template <typename T, size_t N> RangeVector<T> rangeCopy(const T (&values)[N], long first) {
  RangeVector<T> v(first, first + static_cast<long>(N) - 1);
  for (size_t k = 0; k < N; ++k)
    v[first + static_cast<long>(k)] = values[k];
  return v;
}

// Several writers share one golden file, so 0-based and 1-based entry points, and float and double
// variants, must produce identical bytes.
TEST_F(DataFileTest, TextWritersMatchGoldenFilesByteForByte) {
  const auto fv1 = rangeCopy(kFloats, 1);
  const auto fv0 = rangeCopy(kFloats, 0);
  const auto dv0 = rangeCopy(kDoubles, 0);
  const auto dv1 = rangeCopy(kDoubles, 1);
  const auto fm1 = rangeCopy(kFloatMatrix, 1);
  const auto fm0 = rangeCopy(kFloatMatrix, 0);
  const auto dm1 = rangeCopy(kDoubleMatrix, 1);
  const auto dm0 = rangeCopy(kDoubleMatrix, 0);
  const auto vox = rangeCopy(kVoxels, 1);
  const auto design = rangeCopy(kDesign, 0);
  const struct {
    const char* golden;
    std::function<bool(const std::string&)> write;
  } cases[] = {
      {"golden_float_vector.txt",
       [&](const std::string& f) { return numerics::writeFloatVector(f, fv1.get(), 10); }},
      {"golden_float_vector.txt",
       [&](const std::string& f) { return numerics::writeFloatValues(f, fv1.get(), 10); }},
      {"golden_float_vector.txt",
       [&](const std::string& f) { return numerics::writeFloatArray(f, fv0.get(), 10); }},
      {"golden_double_array.txt",
       [&](const std::string& f) { return numerics::writeDoubleArray(f, dv0.get(), 10); }},
      {"golden_double_vector.txt",
       [&](const std::string& f) { return numerics::writeDoubleVector(f, dv1.get(), 10); }},
      {"golden_float_matrix.txt",
       [&](const std::string& f) { return numerics::writeFloatMatrix(f, fm1.get(), 3, 4); }},
      {"golden_float_matrix.txt",
       [&](const std::string& f) { return numerics::writeFloatRows(f, fm0.get(), 3, 4); }},
      {"golden_double_matrix.txt",
       [&](const std::string& f) { return numerics::writeDoubleMatrix(f, dm1.get(), 3, 4); }},
      {"golden_double_matrix.txt",
       [&](const std::string& f) { return numerics::writeDoubleRows(f, dm0.get(), 3, 4); }},
      {"golden_double_matrix.txt",
       [&](const std::string& f) { return numerics::writeDoubleTable(f, dm0.get(), 3, 4); }},
      {"golden_double_matrix.txt",
       [&](const std::string& f) { return numerics::writeDoubleBlock(f, &kDoubleMatrix[0][0], 3, 4); }},
      {"golden_voxel_list.txt",
       [&](const std::string& f) { return numerics::writeVoxelList(f, vox.get(), 4, 3); }},
      {"golden_voxel_list.txt",
       [&](const std::string& f) {
         safefile::PendingFile save;
         std::string error;
         // The && chain stops at the first failure, so no write is attempted into a save that
         // failed to open. Nothing is committed after a failed write.
         return save.create(f, error) && numerics::writeVoxelList(save, vox.get(), 4, 3) &&
                save.commit(error);
       }},
      {"golden_design_matrix.sdm",
       [&](const std::string& f) { return numerics::writeDesignMatrix(f, design.get(), 3, 2); }},
  };
  int k = 0;
  for (const auto& c : cases) {
    // Each case writes a fresh file, so output left over from an earlier case cannot pass for a
    // later one.
    const std::string out = path("out" + std::to_string(k++));
    ASSERT_TRUE(c.write(out)) << c.golden;
    const std::string expected = slurp(fixturePath(c.golden));
    // A missing golden file reads as "", which would otherwise match a writer that wrote nothing.
    ASSERT_FALSE(expected.empty()) << c.golden;
    EXPECT_EQ(slurp(out), expected) << c.golden;
  }
}

// A zero row count still opens the file for writing. Old content is cleared, and the call reports
// success.
TEST_F(DataFileTest, EmptyOutputTruncatesAnExistingFile) {
  const auto vox = rangeCopy(kVoxels, 1);
  const auto fv1 = rangeCopy(kFloats, 1);
  const auto dm0 = rangeCopy(kDoubleMatrix, 0);
  const std::string f = path("existing.txt");
  const std::function<bool()> writers[] = {
      [&] { return numerics::writeFloatVector(f, fv1.get(), 0); },
      [&] { return numerics::writeDoubleRows(f, dm0.get(), 0, 4); },
      [&] { return numerics::writeVoxelList(f, vox.get(), 0, 3); },
  };
  for (const auto& write : writers) {
    spit(f, "old content\n");
    ASSERT_TRUE(write());
    EXPECT_EQ(slurp(f), "");
  }
}

TEST_F(DataFileTest, VoxelListEdgeLayouts) {
  const auto vox = rangeCopy(kVoxels, 1);
  ASSERT_TRUE(numerics::writeVoxelList(path("one"), vox.get(), 1, 3));
  // A single row comes out as just 3, right-aligned in six columns and followed by a space.
  EXPECT_EQ(slurp(path("one")), "     3 \n");
  // Row 1 holds no column to write: refused, nothing created.
  EXPECT_FALSE(numerics::writeVoxelList(path("none"), vox.get(), 3, 0));
  EXPECT_FALSE(fs::exists(path("none")));
  // Into a save of the caller's: only one that is open, and the same refusal of row 1.
  safefile::PendingFile save;
  // A save that was never created is refused before anything is written.
  EXPECT_FALSE(numerics::writeVoxelList(save, vox.get(), 4, 3));
  std::string error;
  ASSERT_TRUE(save.create(path("pending"), error)) << error;
  EXPECT_FALSE(numerics::writeVoxelList(save, vox.get(), 3, 0));
  // The refused write into an open save must leave it empty.
  EXPECT_EQ(save.size(), 0U);
}

TEST_F(DataFileTest, DesignMatrixWithoutPredictors) {
  const auto design = rangeCopy(kDesign, 0);
  ASSERT_TRUE(numerics::writeDesignMatrix(path("empty.sdm"), design.get(), 2, 0));
  // With zero predictors only the header and four blank lines are written, with no data lines.
  EXPECT_EQ(
      slurp(path("empty.sdm")),
      "FileVersion:     2\nType:            DesignMatrix\nNrOfPredictors:  0\nNrOfDataPoints:  2\n\n\n\n\n");
}

TEST_F(DataFileTest, WritersReportFilesThatCannotBeWritten) {
  const auto fv1 = rangeCopy(kFloats, 1);
  const auto dv0 = rangeCopy(kDoubles, 0);
  const auto vox = rangeCopy(kVoxels, 1);
  const auto dm1 = rangeCopy(kDoubleMatrix, 1);
  // A path inside a directory that does not exist fails to open. The Linux device /dev/full opens
  // but fails every write, so a writer must check its writes and not only the open. It is skipped
  // where the device is absent.
  for (const std::string& f : {path("missing/dir/file.txt"), std::string("/dev/full")}) {
    if (f == "/dev/full" && !fs::exists(f))
      continue;
    EXPECT_FALSE(numerics::writeFloatVector(f, fv1.get(), 10)) << f;
    EXPECT_FALSE(numerics::writeDoubleArray(f, dv0.get(), 10)) << f;
    EXPECT_FALSE(numerics::writeVoxelList(f, vox.get(), 4, 3)) << f;
    EXPECT_FALSE(numerics::saveVectorAndMatrix(f, dv0.get(), dm1.get(), 3)) << f;
  }
}

// Rows of exactly `width` floats each, so that the address sanitizer sees a write past any row.
struct ExactRows {
  // Each row is its own vector sized exactly to width, and pointers keeps the address of each
  // row's storage. Data must not be resized after construction, or those addresses would no longer
  // be valid.
  ExactRows(int n, int width, float fill) : data(n, std::vector<float>(width, fill)) {
    for (auto& r : data)
      pointers.push_back(r.data());
  }
  float* const* get() { return pointers.data(); }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

TEST_F(DataFileTest, DesignMatrixReaderReadsFixedPointFile) {
  ExactRows rows(4, 3, 99.0f);
  // Cells start at 99, so any cell the reader failed to fill would stand out.
  ASSERT_TRUE(numerics::readDesignMatrix(fixturePath("design_fixed.sdm"), rows.get(), 4, 3));
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 3; ++k) {
      // Seven digits summed in single precision: a few units in the last place.
      EXPECT_TRUE(isNear(rows.data[r][k], kFixedSdm[r][k], mixed(2e-7, 4e-7))) << r << "," << k;
    }
  }
  // -0.5 and 1.25 are exactly representable, so they must come back exact despite the summed
  // digits.
  EXPECT_EQ(rows.data[0][0], -0.5f);
  EXPECT_EQ(rows.data[0][1], 1.25f);
}

TEST_F(DataFileTest, DesignMatrixReaderBoundsPredictorsByRowWidth) {
  ExactRows wide(4, 5, 99.0f); // wider rows: the predictors the file lacks become 0
  // The file has three predictors, so columns 3 and 4 are cleared to 0 rather than keeping the
  // fill.
  ASSERT_TRUE(numerics::readDesignMatrix(fixturePath("design_fixed.sdm"), wide.get(), 4, 5));
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(wide.data[r][3], 0.0f);
    EXPECT_EQ(wide.data[r][4], 0.0f);
  }
  ExactRows narrow(4, 2, 99.0f); // three predictors in the file, two in the rows
  // Only the first two predictors of each line are stored. Row 3's second value is 2.5, as in
  // kFixedSdm.
  ASSERT_TRUE(numerics::readDesignMatrix(fixturePath("design_fixed.sdm"), narrow.get(), 4, 2));
  EXPECT_EQ(narrow.data[0][1], 1.25f);
  EXPECT_EQ(narrow.data[3][1], 2.5f);
}

std::string sdmHeader(const std::string& countLine) {
  // The data lines follow NrOfDataPoints, three blank lines, a quoted name "A" and one more blank
  // line. Each test appends its own rows.
  return "FileVersion:        1\n\nType:  DesignMatrix\n" + countLine +
         "\nNrOfDataPoints:  2\n\n\n\n\"A\"\n\n";
}

TEST_F(DataFileTest, DesignMatrixReaderTakesFirstDigitOfCount) {
  // The count "12" is read as its first digit, 1. Only 1.5 is taken from row 0, and its second
  // column is cleared even though the line holds 2.5.
  std::istringstream in(sdmHeader("NrOfPredictors:  12") + "1.500000 2.500000 \n-0.250000 \n");
  ExactRows rows(2, 2, 99.0f);
  ASSERT_TRUE(numerics::readDesignMatrix(in, rows.get(), 2, 2));
  EXPECT_EQ(rows.data[0][0], 1.5f);
  EXPECT_EQ(rows.data[0][1], 0.0f);
  EXPECT_EQ(rows.data[1][0], -0.25f);
}

TEST_F(DataFileTest, DesignMatrixReaderZeroPredictorsStillConsumesRows) {
  // With zero predictors each data line is still read, so both lines are consumed. Every cell is
  // cleared to 0 and the read succeeds.
  std::istringstream in(sdmHeader("NrOfPredictors:  0") + "1.500000\n2.500000\n");
  ExactRows rows(2, 3, 99.0f);
  ASSERT_TRUE(numerics::readDesignMatrix(in, rows.get(), 2, 3));
  for (const auto& r : rows.data) {
    for (float v : r)
      EXPECT_EQ(v, 0.0f);
  }
}

TEST_F(DataFileTest, DesignMatrixReaderShortLinesAndOverlongLines) {
  // Row 0 ends inside its second field; row 1 is far longer than a line buffer and is cut, and the
  // reader resumes at the next line rather than inside the rest of it.
  const std::string longRow = "2.000000 " + std::string(600, '7') + "\n";
  std::istringstream in(sdmHeader("NrOfPredictors:  3") + "1.250000 3.1\n" + longRow);
  ExactRows rows(2, 3, 99.0f);
  ASSERT_TRUE(numerics::readDesignMatrix(in, rows.get(), 2, 3));
  EXPECT_EQ(rows.data[0][0], 1.25f);
  EXPECT_EQ(rows.data[0][1], 0.0f);
  EXPECT_EQ(rows.data[0][2], 0.0f);
  EXPECT_EQ(rows.data[1][0], 2.0f);
  std::istringstream overlongHeader(std::string(1000, 'x') + "\n" +
                                    sdmHeader("NrOfPredictors:  1").substr(22) + "4.000000 \n5.000000 \n");
  ExactRows one(2, 1, 99.0f);
  ASSERT_TRUE(numerics::readDesignMatrix(overlongHeader, one.get(), 2, 1));
  EXPECT_EQ(one.data[1][0], 5.0f);
}

TEST_F(DataFileTest, DesignMatrixReaderRejectsHostileFiles) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"non-digit count", sdmHeader("NrOfPredictors:  x") + "1.000000 \n1.000000 \n"},
      {"count line too short", sdmHeader("NrOfPredictors:") + "1.000000 \n1.000000 \n"},
      {"missing data line", sdmHeader("NrOfPredictors:  1") + "1.000000 \n"},
      {"short header", "FileVersion: 1\nType: DesignMatrix\n\nNrOfPredictors:  1\n"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    ExactRows rows(2, 1, 99.0f);
    EXPECT_FALSE(numerics::readDesignMatrix(in, rows.get(), 2, 1)) << c.what;
  }
  ExactRows rows(1, 1, 99.0f);
  // A missing file fails and leaves the fill value untouched.
  EXPECT_FALSE(numerics::readDesignMatrix(path("does-not-exist.sdm"), rows.get(), 1, 1));
  EXPECT_EQ(rows.data[0][0], 99.0f);
}

struct ExactDoubleRows {
  // The double counterpart of ExactRows, with the same rule that data must not be resized.
  ExactDoubleRows(int n, int width, double fill) : data(n, std::vector<double>(width, fill)) {
    for (auto& r : data)
      pointers.push_back(r.data());
  }
  double* const* get() { return pointers.data(); }
  std::vector<std::vector<double>> data;
  std::vector<double*> pointers;
};

TEST_F(DataFileTest, MatrixReaderFillsExactlyTheSizedRows) {
  ExactDoubleRows m(3, 4, 99.0);
  ASSERT_TRUE(numerics::readDoubleRows(fixturePath("matrix_text.txt"), m.get(), 3, 4));
  for (int i = 0; i < 3; ++i) {
    // Exact equality requires full-precision parsing of values such as 1e300 and
    // 0.30000000000000004.
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(m.data[i][j], kTextMatrix[i][j]) << i << "," << j;
  }
  ExactDoubleRows part(2, 3, 99.0); // a smaller matrix reads the first six numbers in file order
  // Numbers are taken in file order regardless of the file's own line breaks. Row 1 of a 2 by 3
  // matrix gets the 4th to 6th numbers, 1e300, 0.1 and 0.2.
  ASSERT_TRUE(numerics::readDoubleRows(fixturePath("matrix_text.txt"), part.get(), 2, 3));
  EXPECT_EQ(part.data[1][0], 1e300);
  EXPECT_EQ(part.data[1][2], 0.2);
}

TEST_F(DataFileTest, MatrixReaderRejectsShortOrUnreadableFilesAndKeepsTheMatrix) {
  // Covered: five numbers where six are needed, a non-number, empty input, and 1e999, which
  // overflows a double. Each must fail without changing any cell.
  const char* texts[] = {"1 2 3\n4 5\n", "1 2 3 x 5 6\n", "", "1 2 3 4 5 1e999\n"};
  for (const char* text : texts) {
    std::istringstream in(text);
    ExactDoubleRows m(2, 3, 99.0);
    EXPECT_FALSE(numerics::readDoubleRows(in, m.get(), 2, 3)) << text;
    for (const auto& r : m.data) {
      for (double v : r)
        EXPECT_EQ(v, 99.0) << text;
    }
  }
  ExactDoubleRows m(1, 1, 99.0);
  EXPECT_FALSE(numerics::readDoubleRows(path("does-not-exist.txt"), m.get(), 1, 1));
}

bool sameBits(double a, double b) {
  // Comparing bytes tells -0.0 from 0.0 and lets a NaN match itself, which == would not.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(DataFileTest, BinaryFileMatchesIndependentLayoutAndRoundTrips) {
  const auto v = rangeCopy(kBinaryV, 1);
  const auto m = rangeCopy(kBinaryM, 1);
  ASSERT_TRUE(numerics::saveVectorAndMatrix(path("vm.bin"), v.get(), m.get(), 3));
  // The saved bytes must equal the golden file exactly, and loading that file must restore every
  // value bit for bit.
  EXPECT_EQ(slurp(path("vm.bin")), slurp(fixturePath("vector_matrix.bin")));

  RangeVector<double> v2(1, 3);
  RangeMatrix<double> m2(1, 3, 1, 3);
  ASSERT_TRUE(numerics::loadVectorAndMatrix(fixturePath("vector_matrix.bin"), v2.get(), m2.get(), 3));
  for (int k = 1; k <= 3; ++k)
    EXPECT_TRUE(sameBits(v2[k], kBinaryV[k - 1])) << k;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j)
      EXPECT_TRUE(sameBits(m2[i][j], kBinaryM[i - 1][j - 1])) << i << "," << j;
  }
  // A quiet NaN replaces -0.0 in slot 2, and the round trip must keep its exact bit pattern.
  v[2] = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(numerics::saveVectorAndMatrix(path("nan.bin"), v.get(), m.get(), 3));
  ASSERT_TRUE(numerics::loadVectorAndMatrix(path("nan.bin"), v2.get(), m2.get(), 3));
  EXPECT_TRUE(sameBits(v2[2], v[2]));
}

TEST_F(DataFileTest, ShortBinaryFileIsAFailureAndLeavesTheArrays) {
  const std::string full = slurp(fixturePath("vector_matrix.bin"));
  // 96 bytes is 12 doubles: 3 for the vector and 9 for the 3 by 3 matrix.
  ASSERT_EQ(full.size(), 8u * 3 * 4);
  spit(path("short.bin"), full.substr(0, full.size() - 1));
  RangeVector<double> v(1, 3);
  RangeMatrix<double> m(1, 3, 1, 3);
  v[1] = 42.0;
  m[3][3] = 42.0;
  EXPECT_FALSE(numerics::loadVectorAndMatrix(path("short.bin"), v.get(), m.get(), 3));
  // Asking for size 4 needs 4 + 16 doubles, 160 bytes, so the 96-byte file is too short. Neither
  // this nor the truncated or missing file may touch the sentinels set to 42.
  EXPECT_FALSE(numerics::loadVectorAndMatrix(fixturePath("vector_matrix.bin"), v.get(), m.get(), 4));
  EXPECT_FALSE(numerics::loadVectorAndMatrix(path("missing.bin"), v.get(), m.get(), 3));
  EXPECT_EQ(v[1], 42.0);
  EXPECT_EQ(m[3][3], 42.0);
}

// A pipe would hold a blocking open, and /dev/zero would read as a matrix of zeros: each reader
// by name refuses both at once and leaves its arrays as they were.
TEST_F(DataFileTest, ReadersRefuseAPipeOrADeviceAndLeaveTheArrays) {
  for (const testsupport::Endless kind : testsupport::kEndlessKinds) {
    SCOPED_TRACE(testsupport::endlessName(kind));
    const std::string name = path(kind == testsupport::Endless::Pipe ? "pipe" : "zero");
    ASSERT_TRUE(testsupport::makeEndless(name, kind));
    // Each reader must return within the bound of 10 that endsWithinBounds is given, and a reader
    // that blocked on the pipe would fail that bound.
    EXPECT_TRUE(testsupport::endsWithinBounds(
        [&] {
          ExactRows rows(2, 3, 99.0f);
          EXPECT_FALSE(numerics::readDesignMatrix(name, rows.get(), 2, 3));
          EXPECT_EQ(rows.data[0][0], 99.0f);
          ExactDoubleRows m(2, 3, 99.0);
          EXPECT_FALSE(numerics::readDoubleRows(name, m.get(), 2, 3));
          EXPECT_EQ(m.data[1][2], 99.0);
          RangeVector<double> v(1, 3);
          RangeMatrix<double> vm(1, 3, 1, 3);
          v[1] = 42.0;
          EXPECT_FALSE(numerics::loadVectorAndMatrix(name, v.get(), vm.get(), 3));
          EXPECT_EQ(v[1], 42.0);
        },
        10));
  }
}

} // namespace
