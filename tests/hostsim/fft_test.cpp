// The host's FFT exports forward to FFTW 3 single precision: same results as calling FFTW; the host
// counts what it handed out and can be made to fail the next allocation or plan.
#include <dlfcn.h>
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostsim/runner/loader.h"
#include "hostsim/views/fft.h"

namespace {

// The host's exported FFT entry points, with the FFTW single-precision signatures they forward to;
// SetUp fills each one.
struct HostFft {
  void* (*malloc)(std::size_t);
  void (*free)(void*);
  fftwf_plan (*planR2c)(int, int, int, float*, fftwf_complex*, unsigned);
  fftwf_plan (*planC2r)(int, int, int, fftwf_complex*, float*, unsigned);
  void (*execute)(const fftwf_plan);
  void (*destroy)(fftwf_plan);
};

// Looks up the export by name and casts it to the entry's pointer type; a missing name fails the
// test with that name.
template <typename Fn> void resolve(const hostsim::Library& library, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(library.symbol(name));
  ASSERT_NE(entry, nullptr) << name;
}

class HostFftTest : public testing::Test {
protected:
  // Stops if the host module did not load, then resolves all six FFT exports.
  void SetUp() override {
    ASSERT_TRUE(host_.loaded()) << host_.error();
    resolve(host_.library(), "zl_fftwf_malloc", fft_.malloc);
    resolve(host_.library(), "zl_fftwf_free", fft_.free);
    resolve(host_.library(), "zl_fftwf_plan_dft_r2c_3d", fft_.planR2c);
    resolve(host_.library(), "zl_fftwf_plan_dft_c2r_3d", fft_.planC2r);
    resolve(host_.library(), "zl_fftwf_execute", fft_.execute);
    resolve(host_.library(), "zl_fftwf_destroy_plan", fft_.destroy);
  }

  // Declared before host_, so the working directory exists before the host loads and outlives it
  // on teardown.
  hostsim::ScopedTempWorkDir workDir_;
  hostsim::HostModule host_{hostsim::builtHostPath("SylvaneZL.exe")};
  HostFft fft_{};
};

// A 4x6x8 volume: 192 real values, and the real-to-complex output keeps 8/2+1 = 5 along the last
// axis, giving 4*6*5 = 120 complex values.
constexpr int kNz = 4, kNy = 6, kNx = 8;
constexpr int kReal = kNz * kNy * kNx;
constexpr int kComplex = kNz * kNy * (kNx / 2 + 1);
constexpr unsigned kEstimate = 64; // FFTW_ESTIMATE: planning leaves the arrays untouched

TEST_F(HostFftTest, ForwardAndInverseMatchFftwBitForBit) {
  ASSERT_EQ(kEstimate, static_cast<unsigned>(FFTW_ESTIMATE));
  // Both arrays come from the host's allocator, so the host counts them and they must go back
  // through its free.
  auto* input = static_cast<float*>(fft_.malloc(sizeof(float) * kReal));
  auto* spectrum = static_cast<fftwf_complex*>(fft_.malloc(sizeof(fftwf_complex) * kComplex));
  ASSERT_NE(input, nullptr);
  ASSERT_NE(spectrum, nullptr);
  std::vector<float> original(kReal);
  for (int i = 0; i < kReal; ++i) {
    // Integers from -5 to 5, e.g. i = 1 gives 37 % 11 = 4, minus 5 = -1.
    original[static_cast<std::size_t>(i)] = static_cast<float>((i * 37) % 11) - 5.0f;
  }
  std::memcpy(input, original.data(), sizeof(float) * kReal);

  fftwf_plan forward = fft_.planR2c(kNz, kNy, kNx, input, spectrum, kEstimate);
  fft_.execute(forward);
  fft_.destroy(forward);

  // The reference runs FFTW directly on a copy with the same flags; memcmp below demands identical
  // bits, not near values.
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
  // Each element comes back multiplied by 192, e.g. an original -1 returns as -192.
  for (int i = 0; i < kReal; ++i) {
    EXPECT_NEAR(input[i], kReal * original[static_cast<std::size_t>(i)], 1e-3)
        << "element " << i << " (absolute tolerance 1e-3)";
  }
  fft_.free(input);
  fft_.free(spectrum);
}

} // namespace

namespace {

// Reads the host's FFT counters through its FftView.
int liveAllocations(const hostsim::HostControl& control) {
  return control.view<hostsim::FftView>()->liveAllocations;
}
int livePlans(const hostsim::HostControl& control) {
  return control.view<hostsim::FftView>()->livePlans;
}

TEST_F(HostFftTest, LiveBlocksAndPlansAreCountedAndTheNextCanBeMadeToFail) {
  hostsim::HostControl& control = host_.control();
  std::vector<float> real(kReal, 1.0f);
  void* spectrum = fft_.malloc(sizeof(fftwf_complex) * kComplex);
  ASSERT_NE(spectrum, nullptr);
  fftwf_plan plan =
      fft_.planR2c(kNz, kNy, kNx, real.data(), static_cast<fftwf_complex*>(spectrum), kEstimate);
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(liveAllocations(control), 1);
  EXPECT_EQ(livePlans(control), 1);

  std::string error;
  // Each directive arms a failure of only the next allocation or the next plan.
  ASSERT_TRUE(control.applySceneDirective({"fft", "fail-next", "allocation"}, error)) << error;
  ASSERT_TRUE(control.applySceneDirective({"fft", "fail-next", "plan"}, error)) << error;
  EXPECT_EQ(fft_.malloc(64), nullptr);
  EXPECT_EQ(fft_.planC2r(kNz, kNy, kNx, static_cast<fftwf_complex*>(spectrum), real.data(), kEstimate),
            nullptr);
  void* again = fft_.malloc(64); // only the next one fails
  EXPECT_NE(again, nullptr);
  // Live blocks are spectrum and again; the forced failure handed out nothing and is not counted.
  EXPECT_EQ(liveAllocations(control), 2);
  // Each forced failure leaves one "fft" record.
  EXPECT_EQ(control.records("fft").size(), 2u);

  fft_.destroy(plan);
  fft_.free(spectrum);
  fft_.free(again);
  fft_.free(nullptr); // as fftwf_free: nothing
  const hostsim::FftView counts = *control.view<hostsim::FftView>();
  EXPECT_EQ(counts.liveAllocations, 0);
  EXPECT_EQ(counts.livePlans, 0);
  // Totals count only successful handouts: two blocks and one plan, the failed malloc and plan
  // excluded.
  EXPECT_EQ(counts.allocations, 2);
  EXPECT_EQ(counts.plans, 1);
  EXPECT_TRUE(control.violations().empty());

  // Only allocation and plan can be armed; anything else is refused with the usage text.
  EXPECT_FALSE(control.applySceneDirective({"fft", "fail-next", "execute"}, error));
  EXPECT_EQ(error, "usage: fft fail-next allocation|plan");
}

// A plan or block the host never handed out (or already took back) is a breach, not a crash.
TEST_F(HostFftTest, FreeingOrRunningWhatTheHostDidNotHandOutIsAViolation) {
  // The four breaches, in the order checked: freeing a stack array, executing null, executing a
  // destroyed plan, destroying it twice.
  hostsim::HostControl& control = host_.control();
  float local[4] = {};
  fft_.free(local);
  fft_.execute(nullptr);
  std::vector<float> real(kReal, 1.0f);
  std::vector<fftwf_complex> spectrum(kComplex);
  fftwf_plan plan = fft_.planR2c(kNz, kNy, kNx, real.data(), spectrum.data(), kEstimate);
  fft_.destroy(plan);
  fft_.execute(plan);
  fft_.destroy(plan);
  const std::vector<std::string> violations = control.violations();
  ASSERT_EQ(violations.size(), 4u);
  EXPECT_EQ(violations[0], "zl_fftwf_free: a block the host did not allocate or already freed");
  EXPECT_EQ(violations[1], "zl_fftwf_execute: null plan");
  EXPECT_EQ(violations[2], "zl_fftwf_execute: a plan the host did not make or already destroyed");
  EXPECT_EQ(violations[3], "zl_fftwf_destroy_plan: a plan the host did not make or already destroyed");
}

// In the no-fft-execute build of either module, zl_fftwf_execute alone is left out, and the other
// five exports still resolve.
TEST(HostFftVariant, NoFftExecuteLeavesOnlyThatNameOut) {
  hostsim::ScopedTempWorkDir workDir;
  for (const char* module : {"Sylvane.exe", "SylvaneZL.exe"}) {
    hostsim::HostModule host(hostsim::builtHostPath(module, "no-fft-execute"));
    ASSERT_TRUE(host.loaded()) << host.error();
    EXPECT_EQ(host.control().variantName(), "no-fft-execute");
    EXPECT_EQ(host.library().symbol("zl_fftwf_execute"), nullptr);
    for (const char* name : {"zl_fftwf_malloc", "zl_fftwf_free", "zl_fftwf_plan_dft_r2c_3d",
                             "zl_fftwf_plan_dft_c2r_3d", "zl_fftwf_destroy_plan"}) {
      EXPECT_NE(host.library().symbol(name), nullptr) << name;
    }
  }
}

} // namespace
