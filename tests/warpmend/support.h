// Helpers of the Warpmend suites beside the shared harness (tests/support/): files as bytes, the
// fixtures' volumes, temporary folders, and a binding of the host FFT table to FFTW that counts
// and can fail.
#pragma once

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugins/warpmend/containers.h"
#include "plugins/warpmend/volumegauss.h"
#include "tests/support/case_file.h"
#include "tests/support/temp_folder.h"

namespace warpmendtest {

using testsupport::fixturePath;
using testsupport::TempDirTest;

inline std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string fileText(const std::string& path) {
  const auto bytes = fileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Raw little-endian float32 values (the *.expected fixtures).
inline std::vector<float> rawFloats(const std::string& path) {
  const auto bytes = fileBytes(path);
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const uint32_t bits = uint32_t{bytes[4 * i]} | (uint32_t{bytes[4 * i + 1]} << 8) |
                          (uint32_t{bytes[4 * i + 2]} << 16) | (uint32_t{bytes[4 * i + 3]} << 24);
    std::memcpy(&values[i], &bits, 4);
  }
  return values;
}

// A fixture's grid block (nx, ny, nz), as make_fixtures.py writes it beside the volumes.
inline warpmend::Dimensions gridOf(const testsupport::Blocks& blocks, const std::string& key = "grid") {
  const std::vector<double>& g = blocks[key];
  return {static_cast<int32_t>(g.at(0)), static_cast<int32_t>(g.at(1)), static_cast<int32_t>(g.at(2))};
}

// The volumes of a fixture block on the grid, one after the other, x fastest.
inline std::vector<warpmend::Volume> volumesOf(const std::vector<double>& values,
                                               const warpmend::Dimensions& grid) {
  const std::size_t voxels = static_cast<std::size_t>(grid.x) * grid.y * grid.z;
  std::vector<warpmend::Volume> volumes;
  for (std::size_t start = 0; voxels > 0 && start + voxels <= values.size(); start += voxels) {
    warpmend::Volume v(grid);
    for (std::size_t i = 0; i < voxels; ++i)
      v[i] = static_cast<float>(values[start + i]);
    volumes.push_back(std::move(v));
  }
  EXPECT_EQ(volumes.size() * voxels, values.size()) << "a fixture block that is no whole number of volumes";
  return volumes;
}

inline warpmend::Volume volumeOf(const std::vector<double>& values, const warpmend::Dimensions& grid) {
  std::vector<warpmend::Volume> volumes = volumesOf(values, grid);
  EXPECT_EQ(volumes.size(), 1u) << "a fixture block of one volume";
  return volumes.empty() ? warpmend::Volume(grid) : std::move(volumes.front());
}

// A volume's values, x fastest, for the comparisons of tests/support/compare.h.
inline std::vector<float> valuesOf(const warpmend::Volume& volume) {
  return std::vector<float>(volume.data(), volume.data() + volume.voxelCount());
}

// The host FFT table bound straight to FFTW, with counts of what was taken and given back and
// failures on request.
struct FftwBinding {
  static int& mallocs() {
    static int n = 0;
    return n;
  }
  static int& frees() {
    static int n = 0;
    return n;
  }
  static int& plans() {
    static int n = 0;
    return n;
  }
  static int& destroys() {
    static int n = 0;
    return n;
  }
  static int& executes() {
    static int n = 0;
    return n;
  }
  // Calls of each kind before the first failing one; -1 never fails.
  static int& failMallocAfter() {
    static int n = -1;
    return n;
  }
  static int& failPlanAfter() {
    static int n = -1;
    return n;
  }

  static void* fftMalloc(std::size_t bytes) {
    if (failMallocAfter() >= 0 && mallocs() >= failMallocAfter())
      return nullptr;
    ++mallocs();
    return fftwf_malloc(bytes);
  }
  static void fftFree(void* block) {
    ++frees();
    fftwf_free(block);
  }
  static bool planFails() { return failPlanAfter() >= 0 && plans() >= failPlanAfter(); }
  static warpmend::HostFftPlan r2c(int n0, int n1, int n2, float* in, warpmend::HostFftComplex* out,
                                   unsigned flags) {
    if (planFails())
      return nullptr;
    ++plans();
    return reinterpret_cast<warpmend::HostFftPlan>(
        fftwf_plan_dft_r2c_3d(n0, n1, n2, in, reinterpret_cast<fftwf_complex*>(out), flags));
  }
  static warpmend::HostFftPlan c2r(int n0, int n1, int n2, warpmend::HostFftComplex* in, float* out,
                                   unsigned flags) {
    if (planFails())
      return nullptr;
    ++plans();
    return reinterpret_cast<warpmend::HostFftPlan>(
        fftwf_plan_dft_c2r_3d(n0, n1, n2, reinterpret_cast<fftwf_complex*>(in), out, flags));
  }
  static void execute(warpmend::HostFftPlan plan) {
    ++executes();
    fftwf_execute(reinterpret_cast<fftwf_plan>(plan));
  }
  static void destroy(warpmend::HostFftPlan plan) {
    ++destroys();
    fftwf_destroy_plan(reinterpret_cast<fftwf_plan>(plan));
  }

  static void bind() {
    mallocs() = frees() = plans() = destroys() = executes() = 0;
    failMallocAfter() = failPlanAfter() = -1;
    warpmend::hostFftApi = {fftMalloc, fftFree, r2c, c2r, execute, destroy};
  }
};

} // namespace warpmendtest
