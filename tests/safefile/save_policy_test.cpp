// Every library's saves onto an existing file, failing part-way as on a full disk: the old file
// stays byte-identical and no temporary file is left. Each row also saves once without the
// limit, so a row that could never write cannot pass.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "formats/ctc/ctcfile.h"
#include "formats/ctc/matrixbundle.h"
#include "formats/vtc.h"
#include "numerics/datafile.h"
#include "numerics/toolkit.h"
#include "tests/formats/support.h"
#include "tests/support/file_size_limit.h"

namespace {

// Saves each kind of file onto a target that already holds kOld, with a process file-size limit in
// place so the write fails part-way. Each save must then report failure, the target must read back
// as kOld, and the sorted directory listing must match the one taken before. The same row then
// saves once with no limit and must produce more than kLimit bytes, so a row that never writes
// cannot pass. All fixtures are built before the row table, and the lambdas capture them by
// reference, so they are closed only after the loop.
const std::string kOld = "old file, kept whole\n";
// kOld is 21 bytes and is written before the limit applies; the unlimited save must produce more
// than these 48 bytes, so a write capped at the limit is always shorter than a complete one.
constexpr rlim_t kLimit = 48; // below every row's new content

using formatstest::fileText;

std::string ctcFixture(const std::string& name) {
  return std::string(SYLVANE_TEST_DATA_DIR) + "/../formats/ctc/fixtures/" + name;
}

class SavePolicy : public formatstest::TempDirTest {};

struct Row {
  const char* what;
  // Saves onto the target; true when the library reports success.
  std::function<bool(const std::string& target)> save;
};

TEST_F(SavePolicy, AFailedSaveLeavesTheExistingFileByteIdentical) {
  ctc::CtcFile inMemory;
  // The same fixture is opened twice with different third arguments: once directly, and once from
  // a copy inside the temporary directory.
  ASSERT_EQ(ctc::openCtcFile(inMemory, ctcFixture("plain_interleaved.ctc"), 0), 1);
  const std::string source = path("source.ctc");
  // The copy lives in the temporary directory, so it appears in both the before and the after
  // listings and does not affect the comparison.
  std::filesystem::copy_file(ctcFixture("plain_interleaved.ctc"), source);
  ctc::CtcFile diskBacked;
  ASSERT_EQ(ctc::openCtcFile(diskBacked, source, 1), 1);
  std::unique_ptr<ctc::MatrixBundle> matrices = ctc::createMatrixBundle("first", "second", 4, 1, 0, 0);
  ASSERT_NE(matrices, nullptr);
  std::unique_ptr<ctc::MatrixBundle> volumes = ctc::createVolumePairBundle(
      path("volumes.bdl"), "first", "second", 2, {1, 2}, 2, 2, {0, 0}, 2, 0, 1.0f, 1000.0f, 0, {});
  ASSERT_NE(volumes, nullptr);
  formats::VtcFile vtc;
  vtc.nrOfVolumes = 3;
  vtc.xEnd = vtc.yEnd = vtc.zEnd = 2;
  vtc.floatSamples.assign(2 * 2 * 2 * 3, 1.5f);
  numerics::RangeMatrix<int> voxels(1, 12, 1, 3);
  for (long i = 1; i <= 12; ++i)
    voxels[i][1] = voxels[i][2] = voxels[i][3] = static_cast<int>(100 * i);
  std::string error;
  // Each lambda turns the library's own success signal (a return of 1, a non-null bundle, or a
  // bool) into true.
  const Row rows[] = {
      {"CTC record in memory", [&](const std::string& t) { return ctc::saveCtcFile(inMemory, t) == 1; }},
      {"CTC record on disk", [&](const std::string& t) { return ctc::saveCtcFile(diskBacked, t) == 1; }},
      {"matrix bundle", [&](const std::string& t) { return ctc::writeMatrixBundle(*matrices, t) == 1; }},
      {"volume-pair bundle",
       [&](const std::string& t) { return ctc::saveVolumePairBundle(*volumes, t) == 1; }},
      {"new volume-pair bundle",
       [&](const std::string& t) {
         // This row creates a new bundle at the target path itself rather than saving an existing
         // one; the returned pointer is released when the lambda returns.
         auto made = ctc::createVolumePairBundle(t, "a", "b", 1, {7}, 2, 2, {0, 0}, 2, 0, 1.0f, 1.0f, 0, {});
         return made != nullptr;
       }},
      {"VTC", [&](const std::string& t) { return formats::writeVtc(t, vtc, error); }},
      {"voxel list", [&](const std::string& t) { return numerics::writeVoxelList(t, voxels.get(), 12, 3); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string target = path("target");
    // The target is rewritten on every pass because the previous row removed it at the end of its
    // pass.
    std::ofstream(target, std::ios::binary) << kOld;
    std::vector<std::string> before = filesInDir();
    // Both listings are sorted so that only their names matter, not the order; a temporary file
    // left by a failed save shows up as an extra name.
    std::sort(before.begin(), before.end());
    bool saved = true;
    {
      // The limit lasts only for this block, so the checks and the second save below run without
      // it. If the limit cannot be set, the failure half of the row would prove nothing, so the
      // test stops.
      testsupport::FileSizeLimit limit(kLimit);
      ASSERT_TRUE(limit.active());
      ::testing::internal::CaptureStderr();
      saved = row.save(target);
      ::testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(fileText(target), kOld);
    std::vector<std::string> after = filesInDir();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    // The second save, with no limit, proves that the row really writes; its output must be larger
    // than the limit.
    ASSERT_TRUE(row.save(target));
    EXPECT_GT(fileText(target).size(), kLimit);
    // Removing the target lets the next row start from a freshly written kOld.
    std::filesystem::remove(target);
  }
  // Closing happens only after the loop because every row's lambda still refers to these objects.
  ctc::closeCtcFile(inMemory);
  ctc::closeCtcFile(diskBacked);
  ctc::closeVolumePairBundle(volumes, 0);
}

} // namespace
