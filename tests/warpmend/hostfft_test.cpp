// Smoothing through the simulated host's FFT exports: the binding of the six functions (and its
// failure in a host without zl_fftwf_execute), every block and plan given back, and failed host
// allocations and plans reported as errors.
#include <gtest/gtest.h>

#include <stdexcept>

#include "hostsim/runner/loader.h"
#include "hostsim/views/fft.h"
#include "plugins/warpmend/volumegauss.h"

namespace warpmend {
namespace {

Volume patterned() {
  Volume v(7, 6, 5);
  for (std::size_t i = 0; i < v.voxelCount(); ++i)
    v[i] = static_cast<float>((i * 31) % 17);
  return v;
}

class HostFft : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(host_.loaded()) << host_.error();
    hostFftApi = HostFftApi{};
    ASSERT_TRUE(loadFftFunctions());
  }
  hostsim::FftView counts() const { return *host_.control().view<hostsim::FftView>(); }
  void failNext(const char* what) {
    std::string error;
    ASSERT_TRUE(host_.control().applySceneDirective({"fft", "fail-next", what}, error)) << error;
  }

  hostsim::ScopedTempWorkDir workDir_;
  hostsim::HostModule host_{hostsim::builtHostPath("Sylvane.exe")};
};

TEST_F(HostFft, SmoothingGivesBackEveryBlockAndPlan) {
  Volume v = patterned();
  gaussSmooth(v, {1.5, 1.5, 1.5}, {0, 0, 0});
  gaussSmooth(v, {0.5, 2.0, 0.5}, {0, 1, 0});
  const hostsim::FftView c = counts();
  EXPECT_EQ(c.liveAllocations, 0);
  EXPECT_EQ(c.livePlans, 0);
  EXPECT_EQ(c.allocations, 6); // three spectra per convolution
  EXPECT_EQ(c.plans, 6);       // two forward transforms and one inverse
  EXPECT_TRUE(host_.control().violations().empty());
}

TEST_F(HostFft, FailedAllocationOrPlanIsAnErrorAndLeavesNothingBehind) {
  for (const char* what : {"allocation", "plan"}) {
    SCOPED_TRACE(what);
    failNext(what);
    Volume v = patterned();
    EXPECT_THROW(gaussSmooth(v, {1.0, 1.0, 1.0}, {0, 0, 0}), std::runtime_error);
    EXPECT_EQ(v.at(1, 1, 1), patterned().at(1, 1, 1));
    EXPECT_EQ(counts().liveAllocations, 0);
    EXPECT_EQ(counts().livePlans, 0);
  }
  EXPECT_TRUE(host_.control().violations().empty());
}

TEST(HostFftBinding, HostWithoutExecuteFailsAfterTheFirstFour) {
  hostsim::HostModule host(hostsim::builtHostPath("Sylvane.exe", "no-fft-execute"));
  ASSERT_TRUE(host.loaded()) << host.error();
  hostFftApi = HostFftApi{};
  EXPECT_FALSE(loadFftFunctions());
  EXPECT_NE(hostFftApi.zl_fftwf_malloc, nullptr);
  EXPECT_NE(hostFftApi.zl_fftwf_free, nullptr);
  EXPECT_NE(hostFftApi.zl_fftwf_plan_dft_r2c_3d, nullptr);
  EXPECT_NE(hostFftApi.zl_fftwf_plan_dft_c2r_3d, nullptr);
  EXPECT_EQ(hostFftApi.zl_fftwf_execute, nullptr);
  EXPECT_EQ(hostFftApi.zl_fftwf_destroy_plan, nullptr);
  Volume v = patterned();
  EXPECT_THROW(gaussSmooth(v, {1.0, 1.0, 1.0}, {0, 0, 0}), std::runtime_error);
}

} // namespace
} // namespace warpmend
