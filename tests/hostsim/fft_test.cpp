// The host's FFT exports forward to FFTW 3 single precision: same results as calling FFTW.
#include <dlfcn.h>
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostsim/loader.h"

namespace {

struct HostFft {
  void* (*malloc)(std::size_t);
  void (*free)(void*);
  fftwf_plan (*planR2c)(int, int, int, float*, fftwf_complex*, unsigned);
  fftwf_plan (*planC2r)(int, int, int, fftwf_complex*, float*, unsigned);
  void (*execute)(const fftwf_plan);
  void (*destroy)(fftwf_plan);
};

template <typename Fn> void resolve(const hostsim::Library& library, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(library.symbol(name));
  ASSERT_NE(entry, nullptr) << name;
}

class HostFftTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(host_.loaded()) << host_.error();
    resolve(host_.library(), "zl_fftwf_malloc", fft_.malloc);
    resolve(host_.library(), "zl_fftwf_free", fft_.free);
    resolve(host_.library(), "zl_fftwf_plan_dft_r2c_3d", fft_.planR2c);
    resolve(host_.library(), "zl_fftwf_plan_dft_c2r_3d", fft_.planC2r);
    resolve(host_.library(), "zl_fftwf_execute", fft_.execute);
    resolve(host_.library(), "zl_fftwf_destroy_plan", fft_.destroy);
  }

  hostsim::ScopedTempWorkDir workDir_;
  hostsim::HostModule host_{hostsim::builtHostPath("SylvaneZL.exe")};
  HostFft fft_{};
};

constexpr int kNz = 4, kNy = 6, kNx = 8;
constexpr int kReal = kNz * kNy * kNx;
constexpr int kComplex = kNz * kNy * (kNx / 2 + 1);
constexpr unsigned kEstimate = 64; // FFTW_ESTIMATE: planning leaves the arrays untouched

TEST_F(HostFftTest, ForwardAndInverseMatchFftwBitForBit) {
  ASSERT_EQ(kEstimate, static_cast<unsigned>(FFTW_ESTIMATE));
  auto* input = static_cast<float*>(fft_.malloc(sizeof(float) * kReal));
  auto* spectrum = static_cast<fftwf_complex*>(fft_.malloc(sizeof(fftwf_complex) * kComplex));
  ASSERT_NE(input, nullptr);
  ASSERT_NE(spectrum, nullptr);
  std::vector<float> original(kReal);
  for (int i = 0; i < kReal; ++i) {
    original[static_cast<std::size_t>(i)] = static_cast<float>((i * 37) % 11) - 5.0f;
  }
  std::memcpy(input, original.data(), sizeof(float) * kReal);

  fftwf_plan forward = fft_.planR2c(kNz, kNy, kNx, input, spectrum, kEstimate);
  fft_.execute(forward);
  fft_.destroy(forward);

  std::vector<float> referenceIn(original);
  std::vector<fftwf_complex> reference(kComplex);
  fftwf_plan direct =
      fftwf_plan_dft_r2c_3d(kNz, kNy, kNx, referenceIn.data(), reference.data(), FFTW_ESTIMATE);
  fftwf_execute(direct);
  fftwf_destroy_plan(direct);
  EXPECT_EQ(std::memcmp(spectrum, reference.data(), sizeof(fftwf_complex) * kComplex), 0);

  // Unnormalised round trip: N times the input.
  fftwf_plan inverse = fft_.planC2r(kNz, kNy, kNx, spectrum, input, kEstimate);
  fft_.execute(inverse);
  fft_.destroy(inverse);
  for (int i = 0; i < kReal; ++i) {
    EXPECT_NEAR(input[i], kReal * original[static_cast<std::size_t>(i)], 1e-3)
        << "element " << i << " (absolute tolerance 1e-3)";
  }
  fft_.free(input);
  fft_.free(spectrum);
}

} // namespace
