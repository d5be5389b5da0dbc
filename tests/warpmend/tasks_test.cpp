// The estimate and apply tasks through the simulated host: the saved maps against the synthetic
// truth, the corrected copies against an independent B-spline reference, the transposed variant.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "plugins/warpmend/dmrproject.h"
#include "plugins/warpmend/vdm.h"
#include "plugins/warpmend/volumegauss.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"
#include "tests/warpmend/plugin_support.h"
#include "tests/warpmend/support.h"

namespace {

using hostsim::Answer;
using warpmend::Volume;
using warpmendtest::EstimateOptions;
using warpmendtest::mapVolume;
using warpmendtest::runVolumes;
using warpmendtest::WarpmendPlugin;
namespace demo = warpmend::demo;

bool sameBits(const Volume& a, const Volume& b) {
  return a.dimensions() == b.dimensions() &&
         std::memcmp(a.data(), b.data(), a.voxelCount() * sizeof(float)) == 0;
}

::testing::AssertionResult isNegativeOf(const Volume& a, const Volume& b) {
  if (a.dimensions() != b.dimensions())
    return ::testing::AssertionFailure() << "grids differ";
  for (std::size_t i = 0; i < a.voxelCount(); ++i)
    if (!(a[i] == -b[i]))
      return ::testing::AssertionFailure() << "voxel " << i << ": " << a[i] << " and " << b[i];
  return ::testing::AssertionSuccess();
}

// What an estimate on the pair gives against the truth: the first map's score and the RMS
// difference of the corrected runs, with the estimated and with the true field.
struct Outcome {
  demo::MapScore score;
  double rms = 0.0;
  double trueRms = 0.0;
};

class WarpmendTasks : public WarpmendPlugin {
protected:
  // The estimate of run_ap.fmr and run_pa.fmr of the working folder, run_ap.fmr the host's run.
  void estimateWrittenPair(const EstimateOptions& options) {
    apply(warpmendtest::openRun(file("run_ap.fmr")));
    ASSERT_TRUE(init());
    setEstimate(file("run_ap.fmr"), file("run_pa.fmr"), options);
    EXPECT_TRUE(task("estimate"));
  }

  Outcome estimatePair(const demo::PairSpec& spec, const EstimateOptions& options) {
    writePair(spec);
    load();
    estimateWrittenPair(options);
    EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
    const Volume first = mapVolume(file("run_ap_vdm.map"));
    EXPECT_TRUE(isNegativeOf(mapVolume(file("run_pa_vdm.map")), first));
    EXPECT_EQ(control().stringParameter("vdm").value_or(""), file("run_ap_vdm.map"));

    Outcome out;
    const std::vector<char> mask = demo::erodedObjectMask(spec);
    const Volume truth = demo::trueVdm(spec);
    out.score = demo::scoreMap(first, truth, mask);
    const Volume ap = demo::distortedVolume(spec, 1);
    const Volume pa = demo::distortedVolume(spec, -1);
    Volume trueAp(spec.dims), truePa(spec.dims);
    warpmend::applyVdmBspline(trueAp, ap, truth, false);
    warpmend::applyVdmBspline(truePa, pa, truth * -1.0f, false);
    out.trueRms = demo::rmsDifference(trueAp, truePa, mask);
    out.rms = demo::rmsDifference(runVolumes(file("run_ap_undist.fmr")).front(),
                                  runVolumes(file("run_pa_undist.fmr")).front(), mask);
    std::cerr << "median " << out.score.median << ", 95th percentile " << out.score.p95 << ", r "
              << out.score.correlation << ", RMS " << out.rms << " (true field " << out.trueRms << ")\n";
    expectBalancedAndClean();
    return out;
  }
};

TEST_F(WarpmendTasks, IdenticalRunsGiveAZeroMapAndUnchangedCopies) {
  demo::PairSpec spec;
  spec.dims = {16, 20, 10};
  spec.volumes = 2;
  for (const bool floats : {true, false}) {
    SCOPED_TRACE(floats ? "float" : "16-bit");
    load();
    const std::vector<Volume> run = {demo::distortedVolume(spec, 1), demo::distortedVolume(spec, 1, 1)};
    demo::writeRun(dir(), "a", spec, run, floats);
    demo::writeRun(dir(), "b", spec, run, floats);
    // A map already on the run is not saved with the new ones.
    warpmendtest::writeMap(file("old.map"), Volume(spec.dims, 3.0f));
    apply(warpmendtest::openRun(file("a.fmr")));
    apply({"fmr", "maps", file("old.map")});
    ASSERT_TRUE(init());
    EstimateOptions options;
    options.applyToInput = true;
    setEstimate(file("a.fmr"), file("b.fmr"), options);
    EXPECT_TRUE(task("estimate"));
    EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
    for (const char* map : {"a_vdm.map", "b_vdm.map"}) {
      const Volume vdm = mapVolume(file(map));
      EXPECT_EQ(std::count(vdm.data(), vdm.data() + vdm.voxelCount(), 0.0f),
                static_cast<long>(vdm.voxelCount()));
    }
    const std::vector<Volume> input = runVolumes(file("a.fmr"));
    for (const char* copy : {"a_undist.fmr", "b_undist.fmr"}) {
      const std::vector<Volume> out = runVolumes(file(copy));
      ASSERT_EQ(out.size(), 2u);
      for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t i = 0; i < input[t].voxelCount(); ++i)
          ASSERT_NEAR(out[t][i], input[t][i], floats ? 0.0 : 1.0)
              << copy << " volume " << t << " voxel " << i;
    }
    const testsupport::Strings lines = logLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "Estimating voxel displacement maps...");
    EXPECT_EQ(lines.back(), "Done.");
    EXPECT_EQ(lines[lines.size() - 3], "Saving voxel displacement maps to .map files...");
    EXPECT_EQ(lines[lines.size() - 2], "Applying voxel displacement maps...");
    expectBalancedAndClean();
  }
}

// Options: fast_algorithm 1, order 0 (use_ssd and use_ic are not used by the fast path).
TEST_F(WarpmendTasks, FastPathFindsAColumnModelField) {
  demo::PairSpec spec;
  spec.field = demo::FieldKind::Column;
  EstimateOptions options;
  options.fastAlgorithm = true;
  options.applyToInput = true;
  options.saveDerivative = true;
  const Outcome out = estimatePair(spec, options);
  EXPECT_EQ(out.score.nonFinite, 0);
  EXPECT_LE(out.score.median, 0.05);
  EXPECT_LE(out.score.p95, 0.15);
  EXPECT_LE(out.rms, 1.25 * out.trueRms);
  EXPECT_TRUE(isNegativeOf(mapVolume(file("run_pa_vdmderiv.map")), mapVolume(file("run_ap_vdmderiv.map"))));
  const auto maps = warpmendtest::readMaps(file("run_ap_vdmderiv.map"));
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].threshold, 0.1f);
  EXPECT_EQ(maps[0].maxValue, 1.0f);
  EXPECT_EQ(warpmendtest::readMaps(file("run_ap_vdm.map"))[0].maxValue, 5.0f);
}

// Options: order 0, use_ssd 0, use_ic 0.
TEST_F(WarpmendTasks, MultiLevelFindsABumpField) {
  demo::PairSpec spec;
  EstimateOptions options;
  options.applyToInput = true;
  const Outcome out = estimatePair(spec, options);
  EXPECT_EQ(out.score.nonFinite, 0);
  EXPECT_LE(out.score.median, 0.1);
  EXPECT_LE(out.score.p95, 0.4);
  EXPECT_GE(out.score.correlation, 0.98);
  EXPECT_LE(out.rms, 1.25 * out.trueRms);
  const testsupport::Strings lines = logLines();
  EXPECT_TRUE(testsupport::contains(lines, "Inverse consistency check VDM: PASSED\n"));
  for (const char* start : {"NCC after applying smoothed VDM: ", "\nStarting local optimizations\n",
                            "Smoothed (14.1421) and needed ", "Finished iteration with NCC: ",
                            "Other distance measure SSD: ", "\nTime taken: "}) {
    const bool found = std::any_of(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    EXPECT_TRUE(found) << start;
  }
}

// "order" 1 and 2 smooth the runs of the column-wise fit, where the multi-level estimate starts,
// with the first and second Gaussian derivative; every other value with the plain Gaussian, as 0
// does, with no question asked.
TEST_F(WarpmendTasks, OrdersOtherThanOneAndTwoSmoothWithThePlainGaussian) {
  demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  spec.field = demo::FieldKind::Column;
  std::vector<Volume> maps;
  for (const int order : {0, 7, -1, 1, 2}) {
    SCOPED_TRACE("order " + std::to_string(order));
    load();
    writePair(spec);
    EstimateOptions options;
    options.order = order;
    estimateWrittenPair(options);
    EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
    EXPECT_EQ(logLines().back(), "Done.");
    maps.push_back(mapVolume(file("run_ap_vdm.map")));
    expectBalancedAndClean();
  }
  EXPECT_TRUE(sameBits(maps[1], maps[0]));
  EXPECT_TRUE(sameBits(maps[2], maps[0]));
  EXPECT_FALSE(sameBits(maps[3], maps[0]));
  EXPECT_FALSE(sameBits(maps[4], maps[0]));
  EXPECT_FALSE(sameBits(maps[4], maps[3]));
}

// Sound pairs with little distortion, bumps of 0.05 to 0.2 voxels, are estimated on several grids
// by both estimators, costs and orders 0 and 2: no map of theirs is refused as empty (below 0.0001
// voxels everywhere); the largest shift of each is ten times that or more, the least that of the
// multi-level estimate of order 2 on the smallest grid.
TEST_F(WarpmendTasks, PairsWithLittleDistortionAreNotRefusedAsEmpty) {
  struct Case {
    warpmend::Dimensions dims;
    double bump;
    bool fast;
    bool ssd;
    int order;
  };
  const Case cases[] = {
      {{12, 16, 8}, 0.05, true, false, 0},  {{12, 16, 8}, 0.05, true, false, 2},
      {{24, 32, 12}, 0.1, true, false, 0},  {{16, 256, 4}, 0.05, true, false, 0},
      {{12, 16, 8}, 0.05, false, false, 2}, {{33, 40, 9}, 0.2, false, false, 0},
      {{20, 64, 10}, 0.05, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dims.x) + " x " + std::to_string(c.dims.y) + " x " +
                 std::to_string(c.dims.z) + ", bump " + std::to_string(c.bump) +
                 (c.fast  ? ", fast path"
                  : c.ssd ? ", SSD"
                          : ", NCC") +
                 ", order " + std::to_string(c.order));
    demo::PairSpec spec;
    spec.dims = c.dims;
    spec.bumpHeight = c.bump;
    load();
    writePair(spec);
    EstimateOptions options;
    options.fastAlgorithm = c.fast;
    options.useSsd = c.ssd;
    options.order = c.order;
    estimateWrittenPair(options);
    EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
    EXPECT_EQ(logLines().back(), "Done.");
    const Volume map = mapVolume(file("run_ap_vdm.map"));
    float largest = 0.0f;
    for (std::size_t i = 0; i < map.voxelCount(); ++i)
      largest = std::max(largest, std::fabs(map[i]));
    EXPECT_GE(largest, 0.001f);
    expectBalancedAndClean();
  }
}

// Runs that are constant along every column, and differ: the column fit's normal matrix is zero,
// so the estimate is not finite, and both paths save nothing.
TEST_F(WarpmendTasks, NonFiniteEstimatesAreNotSaved) {
  demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast path" : "multi-level path");
    load();
    demo::writeRun(dir(), "run_ap", spec, {Volume(spec.dims, 500.0f)}, true);
    demo::writeRun(dir(), "run_pa", spec, {Volume(spec.dims, 600.0f)}, true);
    EstimateOptions options;
    options.fastAlgorithm = fast;
    options.applyToInput = true;
    estimateWrittenPair(options);
    EXPECT_TRUE(messageBoxes().empty());
    EXPECT_EQ(logLines().back(), "Done.");
    EXPECT_TRUE(testsupport::contains(
        logLines(),
        fast ? "Not-a-number values detected. Nothing is saved. Please start again trying higher order.\n"
             : "Not-a-number values detected. Local optimization skipped. Please start again trying "
               "higher order.\n"));
    EXPECT_FALSE(warpmendtest::exists(file("run_ap_vdm.map")));
    EXPECT_FALSE(warpmendtest::exists(file("run_ap_undist.fmr")));
    EXPECT_FALSE(wroteParameter("vdm"));
    EXPECT_TRUE(control().fmrMaps(0).empty());
    expectBalancedAndClean();
  }
}

// Below the bound of the values the estimate takes, scaling the runs by a power of two scales
// every step of it exactly: on a background rising from 200 along y, where no voxel falls below
// the intensity threshold at either scale, a pair whose largest value is about 5.8e6 gives the map
// of the pair itself bit for bit.
TEST_F(WarpmendTasks, RunsScaledBelowTheBoundGiveTheSameMap) {
  demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast path" : "multi-level path");
    std::vector<Volume> maps;
    for (const float scale : {1.0f, 2048.0f}) {
      load();
      for (const int sign : {1, -1}) {
        Volume run = demo::distortedVolume(spec, sign);
        for (int32_t z = 0; z < spec.dims.z; ++z)
          for (int32_t y = 0; y < spec.dims.y; ++y)
            for (int32_t x = 0; x < spec.dims.x; ++x)
              run.at(x, y, z) += 200.0f + 10.0f * static_cast<float>(y);
        demo::writeRun(dir(), sign > 0 ? "run_ap" : "run_pa", spec, {run * scale}, true);
      }
      EstimateOptions options;
      options.fastAlgorithm = fast;
      estimateWrittenPair(options);
      EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
      maps.push_back(mapVolume(file("run_ap_vdm.map")));
      expectBalancedAndClean();
    }
    EXPECT_TRUE(sameBits(maps[1], maps[0]));
  }
}

// A pair written with some voxels of the first volume of the first run set, the others as
// distortedVolume makes them.
struct Damage {
  const char* name;
  std::vector<std::pair<warpmend::Dimensions, float>> voxels;
};

// What an estimate of a pair left: the first map, and per run how many samples of its copy differ
// from the run and how many are not finite.
struct Estimated {
  Volume map;
  std::size_t changed[2] = {0, 0};
  std::size_t nonFinite[2] = {0, 0};
  testsupport::Strings log;
};

double largestDifference(const Volume& a, const Volume& b) {
  double largest = 0.0;
  for (std::size_t i = 0; i < a.voxelCount(); ++i)
    largest = std::max(largest, std::fabs(static_cast<double>(a[i]) - b[i]));
  return largest;
}

class WarpmendNonFinite : public WarpmendTasks {
protected:
  Estimated estimateDamaged(const demo::PairSpec& spec, const Damage& damage,
                            const EstimateOptions& options) {
    Estimated out;
    load();
    std::vector<Volume> runs[2];
    for (int t = 0; t < spec.volumes; ++t)
      for (int r = 0; r < 2; ++r)
        runs[r].push_back(demo::distortedVolume(spec, r == 0 ? 1 : -1, t));
    for (const auto& [at, value] : damage.voxels)
      runs[0][0].at(at.x, at.y, at.z) = value;
    demo::writeRun(dir(), "run_ap", spec, runs[0], true);
    demo::writeRun(dir(), "run_pa", spec, runs[1], true);
    estimateWrittenPair(options);
    EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
    out.log = logLines();
    out.map = mapVolume(file("run_ap_vdm.map"));
    const char* copies[2] = {"run_ap_undist.fmr", "run_pa_undist.fmr"};
    for (int r = 0; r < 2; ++r) {
      const std::vector<Volume> copy = runVolumes(file(copies[r]));
      for (std::size_t t = 0; t < copy.size(); ++t)
        for (std::size_t i = 0; i < copy[t].voxelCount(); ++i) {
          out.changed[r] += copy[t][i] == runs[r][t][i] ? 0 : 1;
          out.nonFinite[r] += std::isfinite(copy[t][i]) ? 0 : 1;
        }
    }
    expectBalancedAndClean();
    return out;
  }
};

// A value that is not a finite number, in the background or inside the object, is left out of
// both estimators and of the correction: the map and the copies are about those of the sound
// pair, the copies hold the missing values only where the correction moves them, and the log
// counts them. Before, the smoothing spread one NaN to every column and an all-zero map was saved.
TEST_F(WarpmendNonFinite, NonFiniteVoxelsAreLeftOutOfTheFastEstimate) {
  demo::PairSpec spec;
  spec.dims = {56, 64, 24};
  spec.volumes = 2;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EstimateOptions options;
  options.fastAlgorithm = true;
  options.applyToInput = true;
  const Estimated sound = estimateDamaged(spec, {"sound", {}}, options);
  const std::vector<Damage> cases = {
      {"a NaN in a background corner", {{{0, 0, 0}, nan}}},
      {"a NaN and an infinity", {{{0, 0, 0}, nan}, {{55, 63, 23}, -inf}}},
      {"a NaN inside the object", {{{28, 32, 12}, nan}}},
      // The nearest finite value is background (60 at y = 4), which the object's edge lies beyond.
      {"NaN at the end of an object's column, beside background",
       {{{20, 0, 12}, nan}, {{20, 1, 12}, nan}, {{20, 2, 12}, nan}, {{20, 3, 12}, nan}}},
  };
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.name);
    const Estimated out = estimateDamaged(spec, damage, options);
    const std::string count = damage.voxels.size() == 1
                                  ? "1 value is not a finite number"
                                  : std::to_string(damage.voxels.size()) + " values are not finite numbers";
    EXPECT_TRUE(
        testsupport::contains(out.log, file("run_ap.fmr") + ", volume 0: " + count +
                                           " (left out of the estimate: the nearest finite value of the "
                                           "column takes its place)."));
    EXPECT_TRUE(testsupport::contains(out.log, file("run_ap.fmr") + ": " + count +
                                                   " (left out of the interpolation, kept in the copy)."));
    EXPECT_LE(largestDifference(out.map, sound.map), 0.05) << "from the sound pair's map";
    for (int r = 0; r < 2; ++r)
      EXPECT_GE(static_cast<double>(out.changed[r]), 0.99 * static_cast<double>(sound.changed[r])) << r;
    EXPECT_GE(out.nonFinite[0], 1u);
    EXPECT_LE(out.nonFinite[0], 2 * damage.voxels.size());
    EXPECT_EQ(out.nonFinite[1], 0u);
    EXPECT_EQ(out.log.back(), "Done.");
  }
}

// "apply" the same: a run with a NaN and an infinity is corrected as the sound run is, but for the
// rows next to the two voxels, which keep their values where the map moves them.
TEST_F(WarpmendNonFinite, ApplyLeavesNonFiniteVoxelsOut) {
  demo::PairSpec spec;
  spec.dims = {24, 32, 12};
  load();
  Volume damaged = demo::distortedVolume(spec, 1);
  demo::writeRun(dir(), "sound", spec, {damaged}, true);
  damaged.at(0, 0, 0) = std::numeric_limits<float>::quiet_NaN();
  damaged.at(12, 16, 6) = std::numeric_limits<float>::infinity();
  demo::writeRun(dir(), "damaged", spec, {damaged}, true);
  warpmendtest::writeMap(file("m_vdm.map"), Volume(spec.dims, 0.25f));
  apply(warpmendtest::openRun(file("sound.fmr")));
  ASSERT_TRUE(init());
  setApply(file("m_vdm.map"), file("sound.fmr") + "\n" + file("damaged.fmr"));
  EXPECT_TRUE(task("apply"));
  EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
  EXPECT_TRUE(testsupport::contains(logLines(), file("damaged.fmr") +
                                                    ": 2 values are not finite numbers (left "
                                                    "out of the interpolation, kept in the copy)."));
  const Volume sound = runVolumes(file("sound_undist.fmr")).front();
  const Volume out = runVolumes(file("damaged_undist.fmr")).front();
  std::size_t missing = 0, apart = 0;
  for (std::size_t i = 0; i < out.voxelCount(); ++i) {
    missing += std::isfinite(out[i]) ? 0 : 1;
    apart +=
        std::isfinite(out[i]) && std::fabs(out[i] - sound[i]) > 1e-3f * (1.0f + std::fabs(sound[i])) ? 1 : 0;
  }
  EXPECT_EQ(missing, 2u);
  EXPECT_TRUE(std::isnan(out.at(0, 0, 0)));
  EXPECT_TRUE(std::isinf(out.at(12, 16, 6)));
  EXPECT_LE(apart, 20u) << "voxels whose correction the two values changed";
  expectBalancedAndClean();
}

// The multi-level estimate gets the same: its map is the sound pair's.
TEST_F(WarpmendNonFinite, MultiLevelLeavesNonFiniteVoxelsOut) {
  demo::PairSpec spec;
  spec.dims = {24, 32, 12};
  EstimateOptions options;
  options.applyToInput = true;
  const Estimated sound = estimateDamaged(spec, {"sound", {}}, options);
  const Estimated out = estimateDamaged(
      spec, {"a NaN in a corner", {{{0, 0, 0}, std::numeric_limits<float>::quiet_NaN()}}}, options);
  EXPECT_LE(largestDifference(out.map, sound.map), 0.05) << "from the sound pair's map";
  EXPECT_GE(static_cast<double>(out.changed[0]), 0.99 * static_cast<double>(sound.changed[0]));
  EXPECT_EQ(out.nonFinite[0], 1u);
}

// The part of a volume from (x0, 0, z0) on.
Volume cropped(const Volume& v, int32_t x0, int32_t z0) {
  Volume out(v.nx() - x0, v.ny(), v.nz() - z0);
  for (int32_t z = z0; z < v.nz(); ++z)
    for (int32_t y = 0; y < v.ny(); ++y)
      for (int32_t x = x0; x < v.nx(); ++x)
        out.at(x - x0, y, z - z0) = v.at(x, y, z);
  return out;
}

// Columns without a single finite value in both runs, where neither has signal, are left out of
// both estimators, as if the runs ended before them: the map of the other columns is the map of
// the pair cut down to those columns, and both maps hold 0 in the columns left out. The two differ
// by rounding only: 1e-5 voxels on the fast path, and 0.004 where that rounding tips a trial of the
// multi-level estimate the other way. Before, the columns were taken as 0, the smoothing carried
// the map into them (0.08 and 1.2 voxels) and them into the map (0.04 and 0.07 voxels).
TEST_F(WarpmendNonFinite, DarkColumnsWithoutAFiniteValueAreLeftOut) {
  demo::PairSpec spec;
  spec.dims = {24, 32, 12};
  struct Cut {
    const char* name;
    int32_t x0, z0; // the columns before x0, and the slices before z0, hold no finite value
  };
  for (const Cut& cut : {Cut{"the first two columns of every slice", 2, 0}, Cut{"the first slice", 0, 1}})
    for (const bool fast : {false, true}) {
      SCOPED_TRACE(std::string(cut.name) + (fast ? ", fast path" : ", multi-level"));
      EstimateOptions options;
      options.fastAlgorithm = fast;
      load();
      demo::PairSpec cutSpec = spec;
      cutSpec.dims = {spec.dims.x - cut.x0, spec.dims.y, spec.dims.z - cut.z0};
      Volume runs[2] = {demo::distortedVolume(spec, 1), demo::distortedVolume(spec, -1)};
      demo::writeRun(dir(), "cut_ap", cutSpec, {cropped(runs[0], cut.x0, cut.z0)}, true);
      demo::writeRun(dir(), "cut_pa", cutSpec, {cropped(runs[1], cut.x0, cut.z0)}, true);
      for (Volume& run : runs)
        for (int32_t z = 0; z < spec.dims.z; ++z)
          for (int32_t y = 0; y < spec.dims.y; ++y)
            for (int32_t x = 0; x < spec.dims.x; ++x)
              if (x < cut.x0 || z < cut.z0)
                run.at(x, y, z) = std::numeric_limits<float>::quiet_NaN();
      demo::writeRun(dir(), "run_ap", spec, {runs[0]}, true);
      demo::writeRun(dir(), "run_pa", spec, {runs[1]}, true);
      estimateWrittenPair(options);
      apply(warpmendtest::openRun(file("cut_ap.fmr")));
      setEstimate(file("cut_ap.fmr"), file("cut_pa.fmr"), options);
      EXPECT_TRUE(task("estimate"));
      EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
      const int32_t columns = spec.dims.x * spec.dims.z - cutSpec.dims.x * cutSpec.dims.z;
      for (const char* run : {"run_ap.fmr", "run_pa.fmr"})
        EXPECT_TRUE(testsupport::contains(
            logLines(), file(run) + ", volume 0: " + std::to_string(columns * spec.dims.y) +
                            " values are not finite numbers in " + std::to_string(columns) +
                            " columns without any finite value (these columns are left out of the estimate "
                            "in both runs, and both maps hold 0 there)."));
      const Volume map = mapVolume(file("run_ap_vdm.map"));
      const Volume cutMap = mapVolume(file("cut_ap_vdm.map"));
      double apart = 0.0, leftOut = 0.0;
      for (int32_t z = 0; z < spec.dims.z; ++z)
        for (int32_t y = 0; y < spec.dims.y; ++y)
          for (int32_t x = 0; x < spec.dims.x; ++x) {
            const double value = map.at(x, y, z);
            if (x < cut.x0 || z < cut.z0)
              leftOut = std::max(leftOut, std::fabs(value));
            else
              apart = std::max(apart, std::fabs(value - cutMap.at(x - cut.x0, y, z - cut.z0)));
          }
      EXPECT_EQ(leftOut, 0.0);
      EXPECT_LE(apart, 0.01) << "from the map of the cut pair";
      EXPECT_EQ(logLines().back(), "Done.");
      expectBalancedAndClean();
    }
}

// One such column is counted in the singular, in the log line of the run that lacks it.
TEST_F(WarpmendNonFinite, OneDarkColumnWithoutAFiniteValueIsCountedInTheSingular) {
  demo::PairSpec spec;
  spec.dims = {24, 32, 12};
  Damage column{"a background column", {}};
  for (int32_t y = 0; y < spec.dims.y; ++y)
    column.voxels.push_back({{0, y, 0}, std::numeric_limits<float>::quiet_NaN()});
  EstimateOptions options;
  options.fastAlgorithm = true;
  options.applyToInput = true;
  const Estimated out = estimateDamaged(spec, column, options);
  EXPECT_TRUE(testsupport::contains(
      out.log, file("run_ap.fmr") +
                   ", volume 0: 32 values are not finite numbers in 1 column without any finite value (this "
                   "column is left out of the estimate in both runs, and both maps hold 0 there)."));
  for (int32_t y = 0; y < spec.dims.y; ++y)
    EXPECT_EQ(out.map.at(0, y, 0), 0.0f) << y;
  EXPECT_EQ(out.log.back(), "Done.");
}

// The pair and its transposition (in-plane voxels of 2 and 3 mm) give transposed maps and
// copies bit for bit; apply with "rllr" reproduces the estimate's copy, for FMR and DMR alike.
TEST_F(WarpmendTasks, LeftRightRunsGiveTransposedMaps) {
  demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  spec.voxelSize = {2.0, 3.0, 2.5};
  demo::PairSpec flipped = spec;
  flipped.dims = {16, 12, 8};
  flipped.voxelSize = {3.0, 2.0, 2.5};
  load();
  writePair(spec);
  const Volume ap = demo::distortedVolume(spec, 1);
  const Volume pa = demo::distortedVolume(spec, -1);
  demo::writeRun(dir(), "lr_ap", flipped, {ap.transposeXY()}, true);
  demo::writeRun(dir(), "lr_pa", flipped, {pa.transposeXY()}, true);
  demo::writeDiffusionRun(dir(), "lr_dwi", flipped, {ap.transposeXY()});
  apply(warpmendtest::openRun(file("run_ap.fmr")));
  apply(warpmendtest::openRun(file("lr_ap.fmr")));
  ASSERT_TRUE(init());

  EstimateOptions options;
  options.applyToInput = true;
  options.saveDerivative = true;
  apply({"current", "0"});
  setEstimate(file("run_ap.fmr"), file("run_pa.fmr"), options);
  EXPECT_TRUE(task("estimate"));
  options.rllr = true;
  apply({"current", "1"});
  setEstimate(file("lr_ap.fmr"), file("lr_pa.fmr"), options);
  EXPECT_TRUE(task("estimate"));
  EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
  for (const char* suffix : {"_ap_vdm.map", "_pa_vdm.map", "_ap_vdmderiv.map"})
    EXPECT_TRUE(sameBits(mapVolume(file(std::string("lr") + suffix)),
                         mapVolume(file(std::string("run") + suffix)).transposeXY()))
        << suffix;
  const Volume copy = runVolumes(file("lr_ap_undist.fmr")).front();
  EXPECT_TRUE(sameBits(copy, runVolumes(file("run_ap_undist.fmr")).front().transposeXY()));
  EXPECT_FALSE(isNegativeOf(mapVolume(file("lr_ap_vdm.map")), Volume(flipped.dims, 0.0f)));

  std::filesystem::rename(file("lr_ap_undist.fmr"), file("estimated.fmr"));
  setApply(file("lr_ap_vdm.map"), file("lr_dwi.dmr") + "\n" + file("lr_ap.fmr"), true);
  EXPECT_TRUE(task("apply"));
  EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
  EXPECT_TRUE(sameBits(runVolumes(file("lr_ap_undist.fmr")).front(), copy));
  warpmend::DmrProjectHeader dwi = warpmend::readDmr(file("lr_dwi_undist.dmr"), true);
  ASSERT_EQ(dwi.volumes.size(), 1u);
  EXPECT_TRUE(sameBits(dwi.volumes.front(), copy));
  // The first listed project matched, so the host's current run holds the map.
  ASSERT_EQ(control().fmrMaps(1).size(), 1u);
  const testsupport::Strings lines = logLines();
  EXPECT_TRUE(testsupport::contains(lines, "Undistorted data saved as: " + file("lr_dwi_undist.dmr")));
  EXPECT_EQ(lines.back(), "Done.");
  expectBalancedAndClean();
}

// A diffusion pair (any name not ending ".fmr") is estimated as the same pair of runs is: the same
// maps bit for bit, named after the diffusion projects, and corrected "_undist" diffusion copies.
TEST_F(WarpmendTasks, DiffusionPairsGiveTheRunsMaps) {
  demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  load();
  writePair(spec);
  demo::writeDiffusionRun(dir(), "dwi_ap", spec, {demo::distortedVolume(spec, 1)});
  demo::writeDiffusionRun(dir(), "dwi_pa", spec, {demo::distortedVolume(spec, -1)});
  apply(warpmendtest::openRun(file("run_ap.fmr")));
  ASSERT_TRUE(init());
  EstimateOptions options;
  options.fastAlgorithm = true;
  options.applyToInput = true;
  for (const char* stem : {"run", "dwi"}) {
    const std::string ext = std::string(stem) == "run" ? ".fmr" : ".dmr";
    setEstimate(file(std::string(stem) + "_ap" + ext), file(std::string(stem) + "_pa" + ext), options);
    EXPECT_TRUE(task("estimate"));
  }
  EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
  EXPECT_TRUE(sameBits(mapVolume(file("dwi_ap_vdm.map")), mapVolume(file("run_ap_vdm.map"))));
  EXPECT_TRUE(sameBits(mapVolume(file("dwi_pa_vdm.map")), mapVolume(file("run_pa_vdm.map"))));
  const warpmend::DmrProjectHeader dwi = warpmend::readDmr(file("dwi_pa_undist.dmr"), true);
  ASSERT_EQ(dwi.volumes.size(), 1u);
  EXPECT_TRUE(sameBits(dwi.volumes.front(), runVolumes(file("run_pa_undist.fmr")).front()));
  EXPECT_EQ(control().stringParameter("vdm").value_or(""), file("dwi_ap_vdm.map"));
  expectBalancedAndClean();
}

// A data file may hold more than its header describes (a DWI whose header keeps fewer volumes,
// bytes appended to an STC): the samples the header describes are read, as the host reads them,
// and the log says how many bytes were left unread.
TEST_F(WarpmendTasks, DataFilesLongerThanTheirHeaderAreReadAsFarAsItDescribes) {
  demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  load();
  writePair(spec);
  const Volume ap = demo::distortedVolume(spec, 1);
  demo::writeDiffusionRun(dir(), "one", spec, {ap});
  demo::writeDiffusionRun(dir(), "two", spec, {ap, demo::distortedVolume(spec, -1)});
  std::filesystem::remove(file("two.dmr"));
  std::filesystem::copy_file(file("one.dmr"), file("two.dmr"));
  const std::string prefix = warpmendtest::fileText(file("two.dmr"));
  warpmendtest::writeFile(file("two.dmr"), prefix.substr(0, prefix.find("\"one\"")) + "\"two\"" +
                                               prefix.substr(prefix.find("\"one\"") + 5));
  std::filesystem::copy_file(file("run_ap.fmr"), file("long.fmr"));
  warpmendtest::writeFile(file("long.fmr"), std::regex_replace(warpmendtest::fileText(file("long.fmr")),
                                                               std::regex("run_ap"), "long"));
  warpmendtest::writeFile(file("long.stc"),
                          warpmendtest::fileText(file("run_ap.stc")) + std::string(100, 'x'));
  warpmendtest::writeMap(file("m_vdm.map"), Volume(spec.dims, 0.75f));
  apply(warpmendtest::openRun(file("run_ap.fmr")));
  ASSERT_TRUE(init());
  setApply(file("m_vdm.map"),
           file("one.dmr") + "\n" + file("two.dmr") + "\n" + file("run_ap.fmr") + "\n" + file("long.fmr"));
  EXPECT_TRUE(task("apply"));
  EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
  const std::vector<Volume> one = warpmend::readDmr(file("one_undist.dmr"), true).volumes;
  const std::vector<Volume> two = warpmend::readDmr(file("two_undist.dmr"), true).volumes;
  ASSERT_EQ(two.size(), 1u);
  EXPECT_TRUE(sameBits(two.front(), one.front()));
  EXPECT_TRUE(
      sameBits(runVolumes(file("long_undist.fmr")).front(), runVolumes(file("run_ap_undist.fmr")).front()));
  const testsupport::Strings lines = logLines();
  EXPECT_TRUE(testsupport::contains(lines, file("two.dwi") +
                                               ": the 6144 bytes after the samples that the header of " +
                                               file("two.dmr") + " describes are not read."));
  EXPECT_TRUE(testsupport::contains(lines, file("long.stc") +
                                               ": the 100 bytes after the samples that the header of " +
                                               file("long.fmr") + " describes are not read."));
  EXPECT_EQ(lines.back(), "Done.");
  expectBalancedAndClean();
}

// A save removes the temporary files that killed runs left beside its target, and never one that
// a live run still holds: maps (kept aside before the host saves them), corrected copies and their
// data files alike. (A live run's temporary beside a map makes the task refuse: the host would
// write what that run is saving.)
TEST_F(WarpmendTasks, LeftoversOfKilledSavesGoAndLiveOnesStay) {
  demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  load();
  writePair(spec);
  std::vector<int> live;
  std::vector<std::string> killed, held;
  for (const char* target : {"run_ap_vdm.map", "run_pa_vdm.map", "run_ap_undist.fmr", "run_pa_undist.stc"}) {
    killed.push_back(file(std::string(target) + ".sylvane-part-Kil1ed00"));
    warpmendtest::writeFile(killed.back(), "left by a killed run");
    if (std::string(target).rfind(".map") != std::string::npos)
      continue;
    held.push_back(file(std::string(target) + ".sylvane-part-L1veOn00"));
    live.push_back(safefile::createLocked(held.back(), 0600));
    ASSERT_GE(live.back(), 0) << held.back();
  }
  EstimateOptions options;
  options.fastAlgorithm = true;
  options.applyToInput = true;
  estimateWrittenPair(options);
  EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
  EXPECT_EQ(logLines().back(), "Done.");
  for (const std::string& name : killed)
    EXPECT_FALSE(warpmendtest::exists(name)) << name;
  for (const std::string& name : held)
    EXPECT_TRUE(warpmendtest::exists(name)) << name;
  for (const int fd : live)
    close(fd);
  expectBalancedAndClean();
}

// The reference of fixtures/apply.txt: a two-volume run of whole numbers corrected by a map of
// its grid, and by a map of half its rows resized and rescaled.
struct ApplyReference {
  warpmend::Dimensions dims;
  std::vector<Volume> run;
  Volume vdm, small;
  std::vector<Volume> expected, expectedResized;
};

ApplyReference applyReference() {
  const testsupport::Blocks b = testsupport::CaseFile("apply.txt").blocks();
  ApplyReference r;
  r.dims = warpmendtest::gridOf(b);
  r.run = warpmendtest::volumesOf(b["run"], r.dims);
  r.vdm = warpmendtest::volumeOf(b["vdm"], r.dims);
  r.small = warpmendtest::volumeOf(b["small"], warpmendtest::gridOf(b, "small_grid"));
  r.expected = warpmendtest::volumesOf(b["expected"], r.dims);
  r.expectedResized = warpmendtest::volumesOf(b["expected_resized"], r.dims);
  EXPECT_EQ(r.run.size(), 2u);
  return r;
}

::testing::AssertionResult matches(const std::vector<Volume>& out, const std::vector<Volume>& expected,
                                   double tolerance) {
  if (out.size() != expected.size())
    return ::testing::AssertionFailure() << out.size() << " volumes";
  for (std::size_t t = 0; t < out.size(); ++t)
    for (std::size_t i = 0; i < out[t].voxelCount(); ++i)
      if (!(std::fabs(out[t][i] - expected[t][i]) <= tolerance))
        return ::testing::AssertionFailure()
               << "volume " << t << " voxel " << i << ": " << out[t][i] << " against " << expected[t][i];
  return ::testing::AssertionSuccess();
}

TEST_F(WarpmendTasks, ApplyMatchesTheBsplineReference) {
  const ApplyReference r = applyReference();
  double largest = 0.0;
  for (const Volume& v : r.expected)
    for (std::size_t i = 0; i < v.voxelCount(); ++i)
      largest = std::max(largest, std::fabs(static_cast<double>(v[i])));
  demo::PairSpec spec;
  spec.dims = r.dims;
  for (const bool resized : {false, true}) {
    SCOPED_TRACE(resized ? "resized map" : "map of the run's grid");
    load();
    demo::writeRun(dir(), "f", spec, r.run, true);
    demo::writeRun(dir(), "i", spec, r.run, false);
    demo::writeDiffusionRun(dir(), "d", spec, r.run);
    warpmendtest::writeMap(file("m_vdm.map"), resized ? r.small : r.vdm);
    apply(warpmendtest::openRun(file("f.fmr")));
    ASSERT_TRUE(init());
    if (resized)
      for (int k = 0; k < 3; ++k)
        control().queueAnswer(Answer::ofYesNo(true));
    setApply(file("m_vdm.map"), file("f.fmr") + "\n" + file("i.fmr") + "\n" + file("d.dmr") + "\nnotes.txt");
    EXPECT_TRUE(task("apply"));
    EXPECT_TRUE(messageBoxes().empty()) << testsupport::joinedLines(messageBoxes());
    const std::vector<Volume>& expected = resized ? r.expectedResized : r.expected;
    EXPECT_TRUE(matches(runVolumes(file("f_undist.fmr")), expected, 1e-3 * largest));
    EXPECT_TRUE(matches(runVolumes(file("i_undist.fmr")), expected, 1.0));
    EXPECT_TRUE(matches(warpmend::readDmr(file("d_undist.dmr"), true).volumes, expected, 1e-3 * largest));
    EXPECT_EQ(control().fmrMaps(0).size(), resized ? 0u : 1u);
    if (resized) {
      ASSERT_EQ(control().promptsAsked().size(), 3u);
      EXPECT_EQ(control().promptsAsked()[0].text,
                "Dimensions of the datasets don't match!\nDo you want to resize the VDM to the FMR "
                "dimensions?\n\n(they need to have the same field of view)");
      EXPECT_EQ(control().promptsAsked()[2].text,
                "Dimensions of the datasets don't match!\nDo you want to resize the VDM to the DMR "
                "dimensions?\n\n(they need to have the same field of view)");
    }
    EXPECT_EQ(logLines(),
              (testsupport::Strings{"Loading VDM...", "Applying VDM...",
                                    "Undistorted data saved as: " + file("f_undist.fmr"),
                                    "Undistorted data saved as: " + file("i_undist.fmr"),
                                    "Undistorted data saved as: " + file("d_undist.dmr"), "Done."}));
    expectBalancedAndClean();
  }
}

} // namespace
