// Shared helpers of the Warpmend suites: fixtures, temporary folders, comparisons with named
// tolerances, and a binding of the host FFT table to FFTW that counts and can fail.
#pragma once

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/warpmend/containers.h"
#include "plugins/warpmend/volumegauss.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace warpmendtest {

using testsupport::fixturePath;

inline std::string fixture(const std::string& name) {
  return fixturePath(name);
}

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

// A numbers fixture: one header line of integers, then one value per line.
struct Numbers {
  std::vector<long> header;
  std::vector<double> values;
  std::size_t next = 0;
  std::vector<double> take(std::size_t n) {
    EXPECT_LE(next + n, values.size()) << "fixture too short";
    std::vector<double> out(values.begin() + static_cast<long>(next),
                            values.begin() + static_cast<long>(next + n));
    next += n;
    return out;
  }
};

inline Numbers readNumbers(const std::string& name) {
  Numbers n;
  const std::vector<testsupport::Words> lines = testsupport::CaseFile(name).lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const std::string& word : lines[i]) {
      if (i == 0)
        n.header.push_back(std::atol(word.c_str()));
      else
        n.values.push_back(testsupport::number(word));
    }
  }
  return n;
}

inline warpmend::Volume volumeOf(int nx, int ny, int nz, const std::vector<double>& values) {
  warpmend::Volume v(nx, ny, nz);
  for (std::size_t i = 0; i < values.size(); ++i)
    v[i] = static_cast<float>(values[i]);
  return v;
}

// |actual - expected| <= absolute + relative * scale for every element: an absolute tolerance.
inline ::testing::AssertionResult allNear(const float* actual, const std::vector<double>& expected,
                                          double absolute, double relative = 0.0, double scale = 0.0) {
  return testsupport::allNear(std::vector<float>(actual, actual + expected.size()), expected,
                              testsupport::absolute(absolute + relative * scale));
}

inline double maxAbs(const std::vector<double>& v) {
  return testsupport::largestMagnitude(v);
}

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/warpmend_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string copyFixture(const std::string& name) const {
    std::filesystem::copy_file(fixture(name), path(name));
    return path(name);
  }
  std::string dir_;
};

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
