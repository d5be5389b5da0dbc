// The whole smoothing run on synthetic data: pure noise stays unlabelled, an active block is found.
#include "plugins/edgewise/demo/phantom.h"
#include "plugins/edgewise/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/edgewise/log_recorder.h"

namespace {

using edgewise::Phantom;
using edgewise::PhantomSpec;

// Fractions filled in by runPhantom: active is the share of box voxels whose label matches the
// effect's sign, background is the share of voxels outside the box with any nonzero label, and
// steps is copied from the segmentation.
struct Shares {
  double active = 0.0;     // labelled with the effect's sign inside the active box
  double background = 0.0; // labelled (either sign) outside it
  int steps = 0;
};

// Builds the phantom and runs the core on it directly, with no host involved. It then walks every
// voxel once and turns the label counts into the two shares, so a caller can hold them against
// bounds.
Shares runPhantom(const PhantomSpec& spec, float hmax, float alpha) {
  const Phantom ph = edgewise::makePhantom(spec);
  edgewise::ContrastRun run;
  run.glm = ph.glm();
  run.shape = spec.shape;
  run.courses = ph.courses();
  // The weights point into ph.contrast, so ph must stay alive until smoothContrast returns; here
  // it is a local that outlives the call.
  run.weights = ph.contrast.data();
  run.nrOfWeights = static_cast<int>(ph.contrast.size());
  run.nrOfVolumes = spec.shape.nrOfTimePoints;
  run.parameters.edges = spec.edges;
  run.parameters.hmax = hmax;
  run.parameters.alpha = alpha;
  edgewise::ContrastSmoothing out;
  // The recorder collects the core's log lines and boxes only so they are not printed; nothing
  // here reads it.
  LogRecorder quiet;
  EXPECT_TRUE(edgewise::smoothContrast(run, out, quiet));
  Shares s;
  s.steps = out.segmentation.steps;
  double inside = 0, outside = 0;
  for (std::size_t v = 0; v < ph.voxelCount(); ++v) {
    // An empty label vector counts as all zeros, so a run that produced no labels gives shares of
    // 0 instead of an out-of-range read.
    const int label = out.segmentation.labels.empty() ? 0 : out.segmentation.labels[v];
    EXPECT_TRUE(out.segmentation.estimates.empty() || std::isfinite(out.segmentation.estimates[v]));
    if (ph.active[v]) {
      inside += 1;
      // The bool adds 1 only for the matching sign: effect 0.8 needs label 1 and effect -0.8 needs
      // label -1, so a block labelled with the wrong sign does not count.
      s.active += label == (spec.effect > 0.0f ? 1 : -1);
    } else {
      outside += 1;
      s.background += label != 0;
    }
  }
  // With an empty active box, inside stays 0; dividing by 1 then leaves active at 0 instead of
  // producing 0/0.
  s.active /= inside > 0 ? inside : 1;
  s.background /= outside;
  std::printf("active share %.4f, background share %.6f, %d steps, df %.2f\n", s.active, s.background,
              s.steps, static_cast<double>(out.df));
  return s;
}

class ActiveBlock : public ::testing::TestWithParam<float> {};

TEST_P(ActiveBlock, IsLabelledWithItsSignAndTheBackgroundIsNot) {
  PhantomSpec spec; // 24 x 24 x 12 voxels, 120 time points, an 8 x 8 x 4 active block
  spec.effect = GetParam();
  spec.noiseAutocorrelation = 0.3f;
  spec.serialCorrelationOrder = 1;
  // Bandwidth 4 and alpha 0.05; at least 90 % of the box must carry its sign, and at most 1 % of
  // the background may be labelled.
  const Shares s = runPhantom(spec, 4.0f, 0.05f);
  EXPECT_GE(s.active, 0.9);
  EXPECT_LE(s.background, 0.01);
}

// An activation and a deactivation of about 3.4 standard errors per voxel.
INSTANTIATE_TEST_SUITE_P(Effects, ActiveBlock, ::testing::Values(0.8f, -0.8f));

class PureNoise : public ::testing::TestWithParam<unsigned> {};

TEST_P(PureNoise, LabelsFarFewerVoxelsThanAlpha) {
  PhantomSpec spec;
  // A 48 x 48 x 24 grid with 60 time points and no active box, so every voxel counts as
  // background.
  spec.shape = {48, 48, 24, 60};
  spec.active = {};
  spec.effect = 0.0f;
  spec.seed = GetParam();
  // Odd seeds: white noise and an uncorrelated GLM; even seeds: AR(1) noise and an order-1 GLM.
  spec.noiseAutocorrelation = GetParam() % 2 == 0 ? 0.3f : 0.0f;
  spec.serialCorrelationOrder = GetParam() % 2 == 0 ? 1 : 0;
  const Shares s = runPhantom(spec, 3.0f, 0.05f);
  // The bound 0.005 is a tenth of alpha, checked on each of the four seeds.
  EXPECT_LT(s.background, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PureNoise, ::testing::Values(1u, 2u, 3u, 4u));

} // namespace

namespace {

// One call's outcome together with what its listener received, kept so the test can compare the
// exact texts.
struct LoggedRun {
  bool ok = false;
  std::vector<std::string> why; // the refusals shown in a message box
  std::vector<std::string> log;
  edgewise::ContrastSmoothing out;
};

// Unlike runPhantom, this leaves hmax and alpha at the parameter defaults and takes the weights
// from the caller, so a test can pass too few weights or only zero ones.
LoggedRun smoothLogged(const Phantom& ph, const std::vector<float>& weights) {
  edgewise::ContrastRun run;
  run.glm = ph.glm();
  run.shape = ph.spec.shape;
  run.courses = ph.courses();
  run.weights = weights.data();
  run.nrOfWeights = static_cast<int>(weights.size());
  run.nrOfVolumes = ph.spec.shape.nrOfTimePoints;
  run.parameters.edges = ph.spec.edges;
  LoggedRun r;
  LogRecorder recorder;
  r.ok = edgewise::smoothContrast(run, r.out, recorder);
  r.why = recorder.boxes;
  r.log = recorder.lines;
  return r;
}

TEST(SmoothContrast, LogsTheRunAndReportsRefusals) {
  PhantomSpec spec;
  spec.shape = {8, 8, 4, 24};
  spec.active = {2, 2, 1, 6, 6, 3};
  spec.int16Data = true;
  const Phantom ph = edgewise::makePhantom(spec);

  const LoggedRun good = smoothLogged(ph, ph.contrast);
  ASSERT_TRUE(good.ok);
  EXPECT_TRUE(good.why.empty());
  ASSERT_GE(good.log.size(), 2u);
  EXPECT_EQ(good.log.front(), "// EDW> Starting segmentation.");
  EXPECT_EQ(good.log.back(), "// EDW> 100.0 %");
  // 24 time points less 3 predictors gives df 21, the same rule the tiny case below states as 5 -
  // 3 = 2.
  EXPECT_EQ(good.out.df, 21.0f);
  EXPECT_EQ(good.out.segmentation.labels.size(), ph.voxelCount());

  // Three zero weights are refused before segmentation, with one message box and one log line that
  // adds " Exiting plugin." to the same text.
  const LoggedRun zero = smoothLogged(ph, std::vector<float>(3, 0.0f));
  EXPECT_FALSE(zero.ok);
  EXPECT_EQ(zero.why,
            std::vector<std::string>{"Can not smooth this contrast: the contrast has only zero weights."});
  EXPECT_EQ(zero.log,
            std::vector<std::string>{
                "// EDW> Can not smooth this contrast: the contrast has only zero weights. Exiting plugin."})
      << "refused before the segmentation starts";

  // Two weights where the GLM has three predictors are refused with one box; its text is not
  // checked.
  const LoggedRun short_ = smoothLogged(ph, std::vector<float>{1.0f, 0.0f});
  EXPECT_FALSE(short_.ok);
  EXPECT_EQ(short_.why.size(), 1u);

  PhantomSpec tiny = spec;
  tiny.shape.nrOfTimePoints = 5; // df = 5 - 3 = 2: the test's coefficients are undefined
  tiny.blockLength = 1;
  const Phantom few = edgewise::makePhantom(tiny);
  const LoggedRun refused = smoothLogged(few, few.contrast);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.why.empty()) << "a log line alone, no message box";
  // Exactly two lines: the refusal is the second, and no box is shown.
  ASSERT_EQ(refused.log.size(), 2u);
  EXPECT_EQ(refused.log[1], "// EDW> The degrees of freedom must exceed 2.");
}

} // namespace
