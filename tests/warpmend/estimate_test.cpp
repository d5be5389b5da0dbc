// The two VDM estimators on synthetic pairs with a known field, their checks and their log.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "plugins/warpmend/demo/pair.h"
#include "plugins/warpmend/simplevdmestimate.h"
#include "plugins/warpmend/vdmestimate.h"
#include "tests/support/compare.h"
#include "tests/warpmend/support.h"

namespace {

using warpmend::Volume;
using warpmendtest::FftwBinding;
namespace demo = warpmend::demo;

class Estimators : public ::testing::Test {
protected:
  void SetUp() override { FftwBinding::bind(); }
  void TearDown() override {
    EXPECT_EQ(FftwBinding::mallocs(), FftwBinding::frees());
    EXPECT_EQ(FftwBinding::plans(), FftwBinding::destroys());
  }
};

std::string assertionText(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return "no assertion";
}

TEST_F(Estimators, IdenticalRunsGiveAZeroMap) {
  demo::PairSpec spec;
  spec.dims = {16, 20, 8};
  const Volume run = demo::distortedVolume(spec, 1);
  std::ostringstream log;
  const Volume vdm = warpmend::estimateVdmColumnwise(run, run, warpmend::columnSigma(spec.voxelSize), log, 0);
  for (std::size_t i = 0; i < vdm.voxelCount(); ++i)
    ASSERT_EQ(vdm[i], 0.0f) << "voxel " << i;
  EXPECT_NE(log.str().find("SSD after applying column wise VDM: 0\n"), std::string::npos) << log.str();
}

// A pair of runs and what a numpy twin of an estimator made of them (fixtures/<name>).
struct TwinCase {
  testsupport::Blocks blocks;
  Volume ap, pa;
};

TwinCase twinCase(const std::string& name) {
  testsupport::Blocks b = testsupport::CaseFile(name).blocks();
  const warpmend::Dimensions grid = warpmendtest::gridOf(b);
  Volume ap = warpmendtest::volumeOf(b["ap"], grid);
  Volume pa = warpmendtest::volumeOf(b["pa"], grid);
  return {std::move(b), std::move(ap), std::move(pa)};
}

// fixtures/columnwise.txt: a numpy twin of the column-wise estimate (rfftn smoothing, the fit in
// double precision) on two runs whose last columns are dark.
TEST_F(Estimators, ColumnwiseAgreesWithTheNumpyTwin) {
  const TwinCase twin = twinCase("columnwise.txt");
  std::ostringstream log;
  const Volume vdm = warpmend::estimateVdmColumnwise(twin.ap, twin.pa, {0.5, 2.0, 0.5}, log, 0);
  EXPECT_ALL_CLOSE(warpmendtest::valuesOf(vdm), twin.blocks["vdm"], testsupport::absolute(2e-5));
  EXPECT_EQ(vdm.at(7, 10, 2), 0.0f);
}

// fixtures/multilevel.txt: a numpy twin of the multi-level estimate (SSD costs, no intensity
// correction) with two levels of 3-voxel boxes on a small textured pair.
TEST_F(Estimators, MultiLevelAgreesWithTheNumpyTwin) {
  const TwinCase twin = twinCase("multilevel.txt");
  warpmend::VdmSchedule schedule;
  schedule.localBoxes = {Volume(3, 3, 3, 1.0f), Volume(3, 3, 3, 1.0f)};
  schedule.shifts = {{-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}, {-0.5f, -0.25f, 0.0f, 0.25f, 0.5f}};
  schedule.smoothing = {{1.0, 1.0, 1.0}, {0.6, 0.6, 0.6}};
  std::ostringstream log;
  const Volume vdm = warpmend::estimateVdm(twin.ap, twin.pa, {0.5, 2.0, 0.5}, true, schedule, false, log, 0);
  EXPECT_ALL_CLOSE(warpmendtest::valuesOf(vdm), twin.blocks["vdm"], testsupport::absolute(2e-6)) << log.str();
}

TEST_F(Estimators, ColumnwiseFindsAColumnModelField) {
  demo::PairSpec spec;
  spec.field = demo::FieldKind::Column;
  const Volume ap = demo::distortedVolume(spec, 1);
  const Volume pa = demo::distortedVolume(spec, -1);
  std::ostringstream log;
  Volume vdm = warpmend::estimateVdmColumnwise(ap, pa, warpmend::columnSigma(spec.voxelSize), log, 0);
  warpmend::gaussSmooth(vdm, {1.5, 1.5, 1.5}, {0, 0, 0});
  const demo::MapScore score = demo::scoreMap(vdm, demo::trueVdm(spec), demo::erodedObjectMask(spec));
  EXPECT_EQ(score.nonFinite, 0);
  EXPECT_LE(score.median, 0.05);
  EXPECT_LE(score.p95, 0.15);
  RecordProperty("median", std::to_string(score.median));
  RecordProperty("p95", std::to_string(score.p95));
  EXPECT_EQ(log.str().rfind("Column-wise optimisation, sigma: x: 0.5, y: 2, sigma.z: 0.5\n"
                            "SSD of original AP and PA volumes: ",
                            0),
            0u)
      << log.str();
}

TEST_F(Estimators, VoxelsWithoutAnyFiniteTrialAreNotMoved) {
  Volume run(16, 20, 10, 0.0f);
  for (int32_t z = 0; z < 10; ++z)
    for (int32_t y = 4; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x)
        run.at(x, y, z) = 500.0f;
  warpmend::VdmSchedule schedule;
  schedule.localBoxes.emplace_back(3, 3, 3, 1.0f);
  schedule.shifts.push_back({-1.0f, -0.5f, 0.0f, 0.5f, 1.0f});
  schedule.smoothing.push_back({1.0, 1.0, 1.0});
  std::ostringstream log;
  const Volume vdm = warpmend::estimateVdm(run, run, {0.5, 2.0, 0.5}, false, schedule, false, log, 0);
  EXPECT_EQ(std::count(vdm.data(), vdm.data() + vdm.voxelCount(), 0.0f), static_cast<long>(vdm.voxelCount()))
      << log.str();
}

// Runs so bright that the normal matrix overflows single precision: its determinant is not a
// number, and so are the parameters of every fitted column.
TEST_F(Estimators, OverflowingColumnsAreMarkedAsFailed) {
  demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  const Volume ap = demo::distortedVolume(spec, 1) * 1e25f;
  const Volume pa = demo::distortedVolume(spec, -1) * 1e25f;
  std::ostringstream columnLog;
  const Volume columns = warpmend::estimateVdmColumnwise(ap, pa, {0.5, 2.0, 0.5}, columnLog, 0);
  EXPECT_TRUE(std::isnan(columns.at(6, 8, 4)));
  std::ostringstream log;
  const Volume vdm = warpmend::estimateVdm(ap, pa, {0.5, 2.0, 0.5}, true,
                                           warpmend::defaultSchedule({2, 2, 3}), false, log, 0);
  EXPECT_EQ(vdm[0], warpmend::kFailedEstimateMark);
  EXPECT_TRUE(std::isnan(vdm[1]));
  EXPECT_NE(log.str().find("SSD after applying smoothed VDM: nan\nNot-a-number values detected. Local "
                           "optimization skipped. Please start again trying higher order.\n"),
            std::string::npos)
      << log.str();
  EXPECT_EQ(log.str().find("Starting local optimizations"), std::string::npos);
}

TEST_F(Estimators, ChecksNameTheirUnitAndLine) {
  const Volume a(4, 6, 3, 0.0f);
  const Volume b(4, 6, 4, 0.0f);
  std::ostringstream log;
  EXPECT_EQ(assertionText([&] {
              warpmend::estimateVdmColumnwise(a, b, {0.5, 2, 0.5}, log, 0);
            }),
            "assertion failure (simplevdmestimate:71): vol_ap.dimensions() == vol_pa.dimensions()");
  EXPECT_EQ(assertionText([&] { warpmend::extractColumn(a, 4, 0); }),
            "assertion failure (simplevdmestimate:30): row < vol.nx() && slice < vol.nz()");
  warpmend::VdmSchedule schedule = warpmend::defaultSchedule({1, 1, 1});
  EXPECT_EQ(assertionText([&] {
              warpmend::estimateVdm(a, b, {0.5, 2, 0.5}, true, schedule, false, log, 0);
            }),
            "assertion failure (vdmestimate:97): vol_ap.dimensions() == vol_pa.dimensions()");
  schedule.shifts.pop_back();
  EXPECT_EQ(assertionText([&] {
              warpmend::estimateVdm(a, a, {0.5, 2, 0.5}, true, schedule, false, log, 0);
            }),
            "assertion failure (vdmestimate:98): localbox.size() == s_values.size()");
  schedule = warpmend::defaultSchedule({1, 1, 1});
  schedule.smoothing.pop_back();
  EXPECT_EQ(assertionText([&] {
              warpmend::estimateVdm(a, a, {0.5, 2, 0.5}, true, schedule, false, log, 0);
            }),
            "assertion failure (vdmestimate:99): localbox.size() == vdm_smoothing.size()");
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(FftwBinding::mallocs(), 0);
}

// fixtures/multilevel.txt again: the twin run with the estimate task's levels, which it builds
// from their table (boxes, trial shifts, smoothing over the square root of each axis' voxel size),
// for voxels of three different sizes, and the task's column sigma.
TEST_F(Estimators, TaskLevelsAgreeWithTheNumpyTwin) {
  const TwinCase twin = twinCase("multilevel.txt");
  const std::vector<double>& v = twin.blocks["task_voxel"];
  const std::array<double, 3> voxelSize = {v.at(0), v.at(1), v.at(2)};
  std::ostringstream log;
  const Volume vdm = warpmend::estimateVdm(twin.ap, twin.pa, warpmend::columnSigma(voxelSize), true,
                                           warpmend::defaultSchedule(voxelSize), false, log, 0);
  EXPECT_ALL_CLOSE(warpmendtest::valuesOf(vdm), twin.blocks["task_vdm"], testsupport::absolute(2e-6))
      << log.str();
}

// How far one level of the task moves a voxel: runs displaced by 20 rows against each other, far
// past every trial, are brought closest by the level's furthest shift in that direction, the same
// at every voxel. Intensity ramps along y keep each trial's cost monotonic, and derivative order 1
// leaves every column unfitted, so the levels start from a zero map.
TEST_F(Estimators, EachTaskLevelReachesItsFurthestShifts) {
  const std::array<double, 3> voxelSize = {1.5, 2.0, 2.5};
  const warpmend::VdmSchedule task = warpmend::defaultSchedule(voxelSize);
  const float reach[] = {5.0f, 2.4f, 1.5f, 0.75f}; // the table's i * step at its first and last i
  ASSERT_EQ(task.localBoxes.size(), std::size(reach));
  const auto ramp = [](float offset) {
    Volume v(6, 16, 5);
    for (int32_t z = 0; z < v.nz(); ++z)
      for (int32_t y = 0; y < v.ny(); ++y)
        for (int32_t x = 0; x < v.nx(); ++x)
          v.at(x, y, z) = 1500.0f + 10.0f * (static_cast<float>(y) + offset);
    return v;
  };
  for (std::size_t level = 0; level < std::size(reach); ++level) {
    const warpmend::VdmSchedule one{{task.localBoxes[level]}, {task.shifts[level]}, {task.smoothing[level]}};
    for (const float displacement : {20.0f, -20.0f}) {
      SCOPED_TRACE("level " + std::to_string(level + 1) + ", displacement " + std::to_string(displacement));
      std::ostringstream log;
      const Volume vdm = warpmend::estimateVdm(ramp(-displacement), ramp(displacement),
                                               warpmend::columnSigma(voxelSize), true, one, false, log, 1);
      const float expected = displacement > 0 ? reach[level] : -reach[level];
      EXPECT_ALL_CLOSE(warpmendtest::valuesOf(vdm), std::vector<float>(vdm.voxelCount(), expected),
                       testsupport::absolute(1e-5))
          << log.str();
    }
  }
}

} // namespace
