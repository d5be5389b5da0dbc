// The perfusion arithmetic against independent numpy/scipy references (fixtures/make_perfusion.py):
// pairing and up-sampling for both pairings, both interpolations and odd and even run lengths,
// relative flow, and the absolute flow of the pulsed and continuous models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plugins/labelcube/perfusion.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using testsupport::Case;
using testsupport::CaseFile;

// Collects, in file order, every case of perfusion_cases.txt whose first header word is kind; an
// unknown kind gives an empty vector, which the size assertions of the callers then catch.
std::vector<Case> casesOf(const std::string& kind) {
  std::vector<Case> found;
  for (const Case& c : CaseFile("perfusion_cases.txt").cases()) {
    if (c.header.at(0) == kind) {
      found.push_back(c);
    }
  }
  return found;
}

// Series of float32 sums of values of order 100: scipy's double-precision spline against ours in
// single precision stays within a few float32 steps.
constexpr auto kSeriesTolerance = testsupport::mixed(2e-3, 1e-5);

// Header integers 1 to 5 give ControlOdd, IntType, the volume count, TR and the voxel count; each
// voxel's series is paired on its own and the per-voxel outputs are concatenated in voxel order to
// match the reference arrays.
TEST(PerfusionSeries, MatchesTheNumpyPairingForEveryChoice) {
  const std::vector<Case> cases = casesOf("series");
  ASSERT_EQ(cases.size(), 12u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name());
    labelcube::PairingChoice choice;
    choice.controlOdd = c.integer(1);
    choice.intType = c.integer(2);
    choice.volumes = c.integer(3);
    choice.tr = c.integer(4);
    const int nvox = c.integer(5);
    // Every series case must be accepted: Pairing is only built from a choice whose refusal text
    // is empty.
    ASSERT_EQ(labelcube::pairingRefusal(choice), "");
    labelcube::Pairing pairing(choice);
    const int n = pairing.length();
    // The pairing's output length depends on the volume count alone; for V = 10 it is 8 (see the
    // average test below).
    ASSERT_EQ(n, labelcube::combinedLength(choice.volumes));
    const std::vector<float> samples = testsupport::toFloats(c.at("samples"));
    std::vector<double> t2s;
    std::vector<double> dm;
    std::vector<double> meanDifference;
    std::vector<double> means;
    for (int v = 0; v < nvox; ++v) {
      // Samples are stored voxel after voxel, each voxel's volumes consecutive: with 10 volumes,
      // voxel 2 starts at index 20.
      const float* voxel = &samples[static_cast<std::size_t>(v * choice.volumes)];
      const float mean = labelcube::meanOf(voxel, choice.volumes);
      std::vector<float> t(static_cast<std::size_t>(n));
      std::vector<float> d(static_cast<std::size_t>(n));
      meanDifference.push_back(pairing.voxel(voxel, mean, t.data(), d.data()));
      means.push_back(mean);
      t2s.insert(t2s.end(), t.begin(), t.end());
      dm.insert(dm.end(), d.begin(), d.end());
    }
    // The mean is a float32 sum, so it must agree with the reference to within one float32 step.
    EXPECT_ALL_CLOSE(means, c.at("mean"), testsupport::floatUlps(1));
    EXPECT_ALL_CLOSE(t2s, c.at("t2s"), kSeriesTolerance);
    EXPECT_ALL_CLOSE(dm, c.at("dm"), kSeriesTolerance);
    EXPECT_ALL_CLOSE(meanDifference, c.at("meandiff"), kSeriesTolerance);
    // Percent scaling works on a copy, so the unscaled mean differences compared above stay as
    // computed.
    std::vector<double> percent = meanDifference;
    ASSERT_TRUE(labelcube::scaleRelativeFlow(percent, true));
    EXPECT_ALL_CLOSE(percent, c.at("percent"), testsupport::mixed(1e-3, 1e-4));
  }
}

// The measured samples sit at the even positions of both up-samplings; only midpoints differ.
TEST(PerfusionSeries, LinearAndSplineKeepTheMeasuredSamples) {
  // Five samples 4000 apart up-sample to nine points: index 2k holds sample k and odd indices are
  // midpoints, so linear[1] is (3 + -1) / 2 = 1 at time 2000.
  const float times[] = {0, 4000, 8000, 12000, 16000};
  const float values[] = {3, -1, 4, 1, -5};
  float linear[9];
  float spline[9];
  float splineTimes[9];
  labelcube::upsampleLinear(times, values, 5, linear);
  labelcube::upsampleSpline(times, values, 5, splineTimes, 2, spline);
  for (int k = 0; k < 5; ++k) {
    EXPECT_FLOAT_EQ(linear[2 * k], values[k]);
    EXPECT_FLOAT_EQ(spline[2 * k], values[k]);
    EXPECT_FLOAT_EQ(splineTimes[2 * k], times[k]);
  }
  EXPECT_FLOAT_EQ(linear[1], 1.0f);
  EXPECT_FLOAT_EQ(splineTimes[1], 2000.0f);
  // The spline bends through the neighbours, so its midpoint must differ from the straight line's.
  EXPECT_NE(spline[1], linear[1]);
}

// V = 10: half 5, n 8, differences at 1..6, the ends copied, the sum of six divided by eight.
TEST(PerfusionSeries, AverageDividesTheComputedDifferencesByN) {
  // Fields in the order volumes, TR, ControlOdd, IntType, as the traced rows of
  // RefusesWhatCannotBePaired use them.
  labelcube::PairingChoice choice{10, 2000, 1, 1};
  labelcube::Pairing pairing(choice);
  // Control 10 above label everywhere: every computed difference is 10 (the mean cancels).
  float samples[10];
  // Even volumes 110, odd ones 100, so the mean passed below is 105 and six computed differences
  // of 10 over n = 8 give 7.5.
  for (int t = 0; t < 10; ++t) {
    samples[t] = t % 2 == 0 ? 110.0f : 100.0f;
  }
  float t2s[8];
  float dm[8];
  EXPECT_DOUBLE_EQ(pairing.voxel(samples, 105.0f, t2s, dm), 10.0 * 6 / 8);
  for (float d : dm) {
    EXPECT_FLOAT_EQ(d, 10.0f);
  }
}

TEST(PerfusionSeries, RefusesWhatCannotBePaired) {
  struct Row {
    labelcube::PairingChoice choice;
    bool refused;
  };
  // Five volumes are refused and six accepted; ControlOdd must be 0 or 1 and IntType 1 or 2; a TR
  // of 0 is accepted with IntType 1 but refused with IntType 2, and a negative TR is refused.
  const Row rows[] = {
      {{5, 2000, 1, 1}, true},   {{6, 2000, 1, 1}, false}, {{10, 2000, 2, 1}, true},
      {{10, 2000, -1, 1}, true}, {{10, 2000, 0, 3}, true}, {{10, 2000, 0, 0}, true},
      {{10, 0, 0, 2}, true},     {{10, -5, 1, 2}, true},   {{10, 0, 0, 1}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "V " << row.choice.volumes << " TR " << row.choice.tr << " ControlOdd "
                                    << row.choice.controlOdd << " IntType " << row.choice.intType);
    // A refusal is a message; an empty one means the choice can be paired.
    EXPECT_EQ(!labelcube::pairingRefusal(row.choice).empty(), row.refused);
  }
}

// The maximum 4 sets the scale to 100 / 4: 2, 4 and -1 become 50, 100 and -25. With no positive
// maximum percent scaling returns false and leaves the values alone, while scaling turned off
// returns true.
TEST(RelativeFlow, PercentScalingNeedsAPositiveMaximum) {
  std::vector<double> flow = {2.0, 4.0, -1.0};
  ASSERT_TRUE(labelcube::scaleRelativeFlow(flow, true));
  EXPECT_EQ(flow, (std::vector<double>{50.0, 100.0, -25.0}));
  std::vector<double> none = {-2.0, 0.0};
  EXPECT_FALSE(labelcube::scaleRelativeFlow(none, true));
  EXPECT_EQ(none, (std::vector<double>{-2.0, 0.0}));
  EXPECT_TRUE(labelcube::scaleRelativeFlow(none, false));
  const double negatives[] = {-3.0, -1.0};
  // The maximum starts at 0, so all-negative input and a count of 0 both give 0.
  EXPECT_EQ(labelcube::maxOfDoubles(negatives, 2), 0.0);
  EXPECT_EQ(labelcube::maxOfDoubles(negatives, 0), 0.0);
}

// The nine parameters are read in the fixture's order TR, TE, TI1, TI2, alpha, lambda_gm, T1_gm,
// T1A, T2s_gm; a shorter vector throws from at().
labelcube::FlowModel modelOf(const std::vector<double>& p, int pasl, int casl) {
  labelcube::FlowModel m;
  m.tr = p.at(0);
  m.te = p.at(1);
  m.ti1 = p.at(2);
  m.ti2 = p.at(3);
  m.alpha = p.at(4);
  m.lambdaGm = p.at(5);
  m.t1Gm = p.at(6);
  m.t1a = p.at(7);
  m.t2sGm = p.at(8);
  m.pasl = pasl;
  m.casl = casl;
  return m;
}

// Header integers 2 and 3 are the PASL and CASL flags and 4 the slice count; each voxel's slice
// index is stored as a double in "slice" and cast back to int.
TEST(AbsoluteFlow, MatchesThePulsedAndContinuousModels) {
  const std::vector<Case> cases = casesOf("flow");
  ASSERT_EQ(cases.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name());
    const labelcube::FlowModel model = modelOf(c.at("params"), c.integer(2), c.integer(3));
    const int slices = c.integer(4);
    const labelcube::SliceTiming timing = labelcube::sliceTiming(model, slices);
    // The timing is plain double arithmetic, so it must match the reference almost exactly.
    EXPECT_ALL_CLOSE(timing.inflowTime, c.at("inflow"), testsupport::relative(1e-14));
    EXPECT_ALL_CLOSE(timing.tagDelay, c.at("delay"), testsupport::relative(1e-14));
    const std::vector<double>& slice = c.at("slice");
    std::vector<double> flow;
    for (std::size_t v = 0; v < slice.size(); ++v) {
      flow.push_back(labelcube::absoluteFlow(model, timing, static_cast<int>(slice[v]), c.at("meandiff")[v],
                                             c.at("m0")[v]));
    }
    EXPECT_ALL_CLOSE(flow, c.at("flow"), testsupport::mixed(1e-12, 1e-12));
  }
}

// TR 2500, TI2 1400 and 10 slices: inflow times 1400, 1510, ..., 2390.
TEST(AbsoluteFlow, InflowTimeStepsThroughTheSlices) {
  labelcube::FlowModel model;
  model.tr = 2500;
  model.ti1 = 700;
  model.ti2 = 1400;
  const labelcube::SliceTiming timing = labelcube::sliceTiming(model, 10);
  for (int s = 0; s < 10; ++s) {
    // The step of 110 equals (2500 - 1400) / 10.
    EXPECT_DOUBLE_EQ(timing.inflowTime[static_cast<std::size_t>(s)], 1400.0 + 110.0 * s);
  }
}

TEST(AbsoluteFlow, RefusesZeroDivisorsAndNoSequence) {
  // An accepted pulsed model; each divisor set to 0 on a fresh copy of it must then be refused.
  labelcube::FlowModel good = modelOf({2500, 13, 700, 1400, 0.95, 0.98, 1249, 1664, 44.2}, 1, 0);
  EXPECT_EQ(labelcube::modelRefusal(good), "");
  // Pointers to members let one loop zero each field in turn.
  double labelcube::FlowModel::*divisors[] = {&labelcube::FlowModel::alpha, &labelcube::FlowModel::ti1,
                                              &labelcube::FlowModel::lambdaGm, &labelcube::FlowModel::t1a,
                                              &labelcube::FlowModel::t2sGm};
  for (auto field : divisors) {
    labelcube::FlowModel bad = good;
    bad.*field = 0.0;
    EXPECT_NE(labelcube::modelRefusal(bad), "");
  }
  labelcube::FlowModel neither = good;
  neither.pasl = 0;
  // With CASL already 0, clearing PASL leaves no sequence, and the refusal gives this exact text.
  EXPECT_EQ(labelcube::modelRefusal(neither), "Neither PASL nor CASL is selected.");
}

// The model's ranges at their edges: alpha in [0.1, 1], lambda_gm in [0.1, 2], TE in [0, 200],
// TR and a pulsed TI2 in (0, 20000], a continuous TI2 in [0, 20000], TI1 in [10, 20000], T1A in
// [500, 5000], T2s_gm in [10, 1000]; NaN and infinity nowhere. T1_gm, which the flow does not use,
// may be anything.
TEST(AbsoluteFlow, ModelRangesAtTheirEdges) {
  using labelcube::FlowModel;
  // Each row moves one field of the accepted model; nextafter gives the neighbouring double, so
  // the bound itself is accepted and the next representable value beyond it refused.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double FlowModel::*field;
    double value;
    int casl;
    bool refused;
  } rows[] = {
      {&FlowModel::alpha, 1.0, 0, false},      {&FlowModel::alpha, std::nextafter(1.0, 2.0), 0, true},
      {&FlowModel::alpha, 0.1, 0, false},      {&FlowModel::alpha, std::nextafter(0.1, 0.0), 0, true},
      {&FlowModel::lambdaGm, 2.0, 0, false},   {&FlowModel::lambdaGm, std::nextafter(2.0, 3.0), 0, true},
      {&FlowModel::lambdaGm, 0.1, 0, false},   {&FlowModel::lambdaGm, -0.98, 0, true},
      {&FlowModel::te, 0.0, 0, false},         {&FlowModel::te, -1e-9, 0, true},
      {&FlowModel::te, 200.0, 0, false},       {&FlowModel::te, std::nextafter(200.0, 300.0), 0, true},
      {&FlowModel::ti2, 0.0, 1, false},        {&FlowModel::ti2, 0.0, 0, true},
      {&FlowModel::ti2, -1.0, 1, true},        {&FlowModel::ti2, 20000.0, 0, false},
      {&FlowModel::ti2, 20000.5, 1, true},     {&FlowModel::tr, 1e-3, 0, false},
      {&FlowModel::tr, 20000.0, 0, false},     {&FlowModel::tr, 3e38, 0, true},
      {&FlowModel::tr, std::nan(""), 0, true}, {&FlowModel::ti1, 10.0, 0, false},
      {&FlowModel::ti1, 9.999, 1, true},       {&FlowModel::ti1, 20000.0, 1, false},
      {&FlowModel::t1Gm, 0.0, 1, false},       {&FlowModel::t1Gm, std::nan(""), 0, false},
      {&FlowModel::t1a, 500.0, 0, false},      {&FlowModel::t1a, 499.9, 0, true},
      {&FlowModel::t1a, 5000.0, 0, false},     {&FlowModel::t1a, inf, 0, true},
      {&FlowModel::t2sGm, 10.0, 1, false},     {&FlowModel::t2sGm, 2e-38, 1, true},
      {&FlowModel::t2sGm, 1000.0, 1, false},   {&FlowModel::t2sGm, -inf, 1, true}};
  for (const auto& row : rows) {
    FlowModel model = modelOf({2500, 13, 700, 1400, 0.95, 0.98, 1249, 1664, 44.2}, 1, row.casl);
    model.*row.field = row.value;
    SCOPED_TRACE(row.value);
    // The refusal text is streamed so that a failing row shows what was said.
    EXPECT_EQ(labelcube::modelRefusal(model).empty(), !row.refused) << labelcube::modelRefusal(model);
  }
}

// Inside the ranges the flow stays a finite, nonzero float: at every corner of the ranges (the
// open ends of TR and a pulsed TI2 taken at 0.001), for both models, every slice of runs of 1 and
// 64 slices, and voxels with an average difference of 0.1 or 1000 and an M0 of 101 or 1e5.
TEST(AbsoluteFlow, StaysAFiniteNonzeroFloatAtEveryCornerOfTheRanges) {
  using labelcube::FlowModel;
  const struct {
    double FlowModel::*field;
    double low;
    double high;
  } ranges[] = {{&FlowModel::tr, 1e-3, 20000},  {&FlowModel::te, 0, 200},     {&FlowModel::ti1, 10, 20000},
                {&FlowModel::ti2, 1e-3, 20000}, {&FlowModel::alpha, 0.1, 1},  {&FlowModel::lambdaGm, 0.1, 2},
                {&FlowModel::t1a, 500, 5000},   {&FlowModel::t2sGm, 10, 1000}};
  // Eight ranged fields, each at its low or high end, give 2^8 = 256 corners; bit p of corner
  // picks the end of field p, so corner 5 (binary 101) takes TR and TI1 high and the rest low.
  const int corners = 1 << 8;
  long checked = 0;
  for (int sequence = 0; sequence < 2; ++sequence) {
    for (int corner = 0; corner < corners; ++corner) {
      FlowModel model = modelOf({2500, 13, 700, 1400, 0.95, 0.98, 1249, 1664, 44.2}, 1 - sequence, sequence);
      for (int p = 0; p < 8; ++p) {
        // A continuous labelling's post-labelling delay may be 0.
        const double low = sequence == 1 && ranges[p].field == &FlowModel::ti2 ? 0.0 : ranges[p].low;
        model.*ranges[p].field = (corner >> p & 1) != 0 ? ranges[p].high : low;
      }
      // Every corner lies inside the ranges, so the model must be accepted before any flow is
      // computed.
      ASSERT_EQ(labelcube::modelRefusal(model), "");
      for (const int slices : {1, 64}) {
        const labelcube::SliceTiming timing = labelcube::sliceTiming(model, slices);
        for (int s = 0; s < slices; ++s) {
          for (const double difference : {0.1, 1000.0}) {
            for (const double m0 : {101.0, 1e5}) {
              // The flow is narrowed to float, as it is stored, so a double that would overflow or
              // underflow float also fails.
              const auto flow = static_cast<float>(labelcube::absoluteFlow(model, timing, s, difference, m0));
              ASSERT_TRUE(std::isfinite(flow) && flow > 0.0f)
                  << "corner " << corner << " sequence " << sequence << " slice " << s << ": " << flow;
              ++checked;
            }
          }
        }
      }
    }
  }
  // Per sequence and corner there are 1 + 64 = 65 slices, each with 2 differences and 2 M0 values:
  // 2 * 256 * 65 * 4 = 133120 checks, so a loop that ran short is caught.
  EXPECT_EQ(checked, 2L * corners * 65 * 4);
}

TEST(AbsoluteFlow, CalibrationMeanNeedsVolumes) {
  const float a[] = {1, 2, 3, 4};
  const float b[] = {3, 4, 5, 6};
  const float* volumes[] = {a, b};
  std::vector<double> m0 = {7.0};
  // With no volumes the mean fails and m0 keeps its earlier content.
  EXPECT_FALSE(labelcube::calibrationMean(volumes, 0, 0, 2, m0));
  EXPECT_EQ(m0, std::vector<double>{7.0});
  ASSERT_TRUE(labelcube::calibrationMean(volumes, 2, 1, 2, m0));
  // m0 is resized to the two voxels; the values fit a start of 1 and a length of 2 in each volume:
  // (2 + 4) / 2 = 3 and (3 + 5) / 2 = 4.
  EXPECT_EQ(m0, (std::vector<double>{3.0, 4.0}));
}

} // namespace
