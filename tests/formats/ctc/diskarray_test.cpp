// Tests of disk-backed arrays: attach rules, file growth, transfers, strided runs, views, getters.
#include "formats/ctc/diskarray.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>

#include "tests/formats/ctc/ctc_test_support.h"

namespace {

using namespace ctc;
using ctctest::readBytes;
using ctctest::TempFolder;
using ctctest::writeBytes;

// Flags carry the type code from bit 8 upward, with access bits below it. Code 4 gives 4-byte
// float elements, and or-ing in kDiskArrayReadWrite makes the writable variant.
constexpr uint32_t kFloatRw = (4u << 8) | kDiskArrayReadWrite;
constexpr uint32_t kFloatRo = 4u << 8;

// Returns 0 for a missing file as well as for an empty one, so the missing-file test also checks
// existence separately.
uint64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

TEST(DiskArray, AttachRefusesBadRankTypeAndExtents) {
  TempFolder dir;
  std::string path = dir.path("a.bin");
  writeBytes(path, std::vector<unsigned char>(64, 0));
  const uint64_t dims[9] = {2, 2, 1, 1, 1, 1, 1, 1, 1};
  DiskArray a;
  // Rank 0 and rank 9 are refused, while rank 2 is accepted further down.
  EXPECT_EQ(attachDiskArray(a, path, 0, 0, dims, kFloatRo), 0);
  EXPECT_EQ(attachDiskArray(a, path, 0, 9, dims, kFloatRo), 0);
  EXPECT_EQ(attachDiskArray(a, path, 0, 2, dims, 2304u), 0); // type code 9
  // 0xff00 is type code 255, also refused.
  EXPECT_EQ(attachDiskArray(a, path, 0, 2, dims, 0xff00u), 0);
  const uint64_t zero[2] = {2, 0};
  // One zero extent is enough for a refusal, even though the other extent is 2.
  EXPECT_EQ(attachDiskArray(a, path, 0, 2, zero, kFloatRo), 0);
  // Extents whose product overflows 64 bits are refused, not wrapped to a small size.
  const uint64_t huge[2] = {uint64_t(1) << 40, uint64_t(1) << 40};
  EXPECT_EQ(attachDiskArray(a, path, 0, 2, huge, kFloatRw), 0);
  // The refused read-write attach must not have grown the file.
  EXPECT_EQ(fileSize(path), 64u);
  EXPECT_FALSE(a.attached());

  ASSERT_EQ(attachDiskArray(a, path, 0, 2, dims, 0u), 1); // code 0: 1-byte elements
  EXPECT_EQ(a.ElementSize, 1u);
  // Extents 2 x 2 give 4 elements.
  EXPECT_EQ(a.NrOfElements, 4u);
  EXPECT_EQ(a.Flags, 1u);
  EXPECT_EQ(detachDiskArray(a), 1);
}

TEST(DiskArray, ReadWriteAttachGrowsFileToExactLength) {
  TempFolder dir;
  struct Case {
    uint64_t initial, required;
  } cases[] = {{100, 10000}, {0, 100}, {5000, 4096}, {4095, 4097}, {20000, 10000}};
  for (const Case& c : cases) {
    std::string path = dir.path("grow.bin");
    std::vector<unsigned char> start(c.initial, 0xab);
    writeBytes(path, start);
    DiskArray a;
    const uint64_t dims[1] = {c.required};
    // Type code 1 gives one-byte elements here, so the file length is max(initial, required), as
    // the next check expects.
    ASSERT_EQ(attachDiskArray(a, path, 0, 1, dims, (1u << 8) | 32u), 1) << c.initial << " -> " << c.required;
    detachDiskArray(a);
    std::vector<unsigned char> after = readBytes(path);
    ASSERT_EQ(after.size(), std::max(c.initial, c.required));
    for (uint64_t i = 0; i < after.size(); ++i) {
      // Original bytes survive, and the grown tail reads as zero.
      ASSERT_EQ(after[i], i < c.initial ? 0xab : 0) << "byte " << i;
    }
  }
}

TEST(DiskArray, MissingFileIsNotCreatedAndShortReadOnlyFileRefused) {
  TempFolder dir;
  std::string missing = dir.path("missing.bin");
  const uint64_t dims[1] = {4};
  DiskArray a;
  // A read-write attach to a missing path fails and must not create the file.
  EXPECT_EQ(attachDiskArray(a, missing, 0, 1, dims, kFloatRw), 0);
  EXPECT_EQ(fileSize(missing), 0u);
  EXPECT_FALSE(std::filesystem::exists(missing));

  std::string path = dir.path("short.bin");
  writeBytes(path, std::vector<unsigned char>(8 + 15, 0));
  EXPECT_EQ(attachDiskArray(a, path, 8, 1, dims, kFloatRo), 0); // one byte short of 8 + 16
  writeBytes(path, std::vector<unsigned char>(8 + 17, 0));
  // 25 bytes is more than the 24 needed, so the attach is accepted, and the length stays 25.
  EXPECT_EQ(attachDiskArray(a, path, 8, 1, dims, kFloatRo), 1);
  EXPECT_EQ(fileSize(path), 25u);
}

TEST(DiskArray, TransfersCheckTheirRangeWithoutWrapping) {
  TempFolder dir;
  std::string path = dir.path("t.bin");
  writeBytes(path, std::vector<unsigned char>(16 + 40, 0));
  const uint64_t dims[2] = {5, 2};
  DiskArray a;
  // A base of 16 plus 10 floats of 4 bytes makes exactly the 56-byte file.
  ASSERT_EQ(attachDiskArray(a, path, 16, 2, dims, kFloatRw), 1);
  std::vector<float> values(10);
  std::iota(values.begin(), values.end(), 1.0f);
  EXPECT_EQ(writeDiskArray(a, 0, 10, values.data()), 10u);
  std::vector<float> back(10, -1.0f);
  EXPECT_EQ(readDiskArray(a, 7, 3, back.data()), 3u); // k + n == NrOfElements
  // Values start at 1, so element 7 holds 8.
  EXPECT_EQ(back[0], 8.0f);
  EXPECT_EQ(readDiskArray(a, 8, 3, back.data()), 0u); // one past the end
  EXPECT_EQ(readDiskArray(a, 0, 0, back.data()), 0u);
  EXPECT_EQ(readDiskArray(a, UINT64_MAX - 1, 4, back.data()), 0u); // k + n wraps
  // k = UINT64_MAX with n = 2 also wraps, so the write is refused.
  EXPECT_EQ(writeDiskArray(a, UINT64_MAX, 2, values.data()), 0u);
  EXPECT_EQ(fileSize(path), 56u); // transfers never extend the file
  // The earlier refusals are range checks, not stream failures: the stream still works.
  EXPECT_EQ(readDiskArray(a, 0, 1, back.data()), 1u);
  EXPECT_EQ(back[0], 1.0f);
}

TEST(DiskArray, StridedRunsMatchElementByElementTransfers) {
  TempFolder dir;
  std::string path = dir.path("s.bin");
  // Strides across the span and the element-by-element paths, with runs longer than one chunk.
  const uint64_t strides[] = {1, 3, 64, 20000, 70000};
  for (uint64_t stride : strides) {
    // n shrinks as the stride grows to keep the file small. For example, stride 3 keeps n =
    // 100000, so count = 99999 * 3 + 2 = 299999 elements.
    const uint32_t n = stride > 1000 ? 5 : stride > 3 ? 10000 : 100000;
    // Leaves room for a run starting at element 1 whose last element, 1 + (n - 1) * stride, is the
    // array's final element, count - 1.
    const uint64_t count = (n - 1) * stride + 2;
    writeBytes(path, std::vector<unsigned char>(4 * count, 0));
    DiskArray a;
    const uint64_t dims[1] = {count};
    ASSERT_EQ(attachDiskArray(a, path, 0, 1, dims, kFloatRw), 1);
    std::vector<float> run(n);
    for (uint32_t i = 0; i < n; ++i)
      run[i] = static_cast<float>(i) + 0.5f;
    ASSERT_EQ(writeDiskArrayStrided(a, 1, stride, n, run.data()), n) << "stride " << stride;
    std::vector<float> back(n, 0.0f);
    ASSERT_EQ(readDiskArrayStrided(a, 1, stride, n, back.data()), n);
    EXPECT_EQ(back, run) << "stride " << stride;
    // Element by element: the run sits exactly at 1 + i * stride and nothing else changed.
    std::vector<float> all(count);
    ASSERT_EQ(readDiskArray(a, 0, static_cast<uint32_t>(count), all.data()), count);
    for (uint64_t k = 0; k < count; ++k) {
      bool inRun = k >= 1 && (k - 1) % stride == 0 && (k - 1) / stride < n;
      ASSERT_EQ(all[k], inRun ? run[(k - 1) / stride] : 0.0f) << "stride " << stride << " element " << k;
    }
    // With n + 1 the last element would be count - 1 + stride, past the end, so the whole strided
    // read is refused.
    EXPECT_EQ(readDiskArrayStrided(a, 1, stride, n + 1, back.data()), 0u); // last element outside
    detachDiskArray(a);
  }
}

TEST(DiskArray, ViewsShareOneStreamThatDetachClosesForAll) {
  TempFolder dir;
  std::string path = dir.path("v.bin");
  writeBytes(path, std::vector<unsigned char>(32, 0));
  const uint64_t dims[1] = {4};
  DiskArray a;
  ASSERT_EQ(attachDiskArray(a, path, 0, 1, dims, kFloatRw), 1);
  // The copy shares a's stream. With a base of 16, the view addresses bytes 16 to 31, while a
  // still addresses bytes 0 to 15.
  DiskArray view = a;
  view.BaseOffset = 16;
  const float v[4] = {1, 2, 3, 4};
  EXPECT_EQ(writeDiskArray(view, 0, 4, v), 4u);
  float back[4] = {};
  EXPECT_EQ(readDiskArray(a, 0, 4, back), 4u);
  // a, at base 0, still sees zeros, so the view wrote only from its own base onward.
  EXPECT_EQ(back[0], 0.0f);
  EXPECT_EQ(detachDiskArray(a), 1);
  EXPECT_EQ(detachDiskArray(a), 1); // a second detach changes nothing
  // Detaching a closed the stream it shares with view, so view's read fails.
  EXPECT_EQ(readDiskArray(view, 0, 4, back), 0u);
  std::vector<unsigned char> bytes = readBytes(path);
  float stored;
  // View element 2 sits at byte 16 + 2 * 4 = 24 and holds 3.
  std::memcpy(&stored, bytes.data() + 16 + 8, 4);
  EXPECT_EQ(stored, 3.0f);
}

TEST(DiskArray, GettersCheckTypeAndRange) {
  TempFolder dir;
  std::string path = dir.path("g.bin");
  std::vector<unsigned char> bytes = {0x01, 0x00, 0xff, 0xff, 0x34, 0x12};
  writeBytes(path, bytes);
  const uint64_t dims[1] = {3};
  DiskArray a;
  // Type code 6 has 2-byte elements: three of them fill the 6 bytes.
  ASSERT_EQ(attachDiskArray(a, path, 0, 1, dims, 6u << 8), 1);
  // A getter for the wrong element type returns nullptr.
  EXPECT_EQ(getDiskArrayFloat32(a, 0, 1), nullptr);
  // Start 1 plus 3 elements exceeds the 3 elements attached, so this is out of range.
  EXPECT_EQ(getDiskArrayInt16(a, 1, 3), nullptr);
  auto values = getDiskArrayInt16(a, 0, 3);
  ASSERT_NE(values, nullptr);
  // The bytes are read as little-endian signed 16-bit values: 01 00 is 1, ff ff is -1, and 34 12
  // is 0x1234.
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], -1);
  EXPECT_EQ(values[2], 0x1234);
}

} // namespace
