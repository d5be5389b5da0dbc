// The runner builds scenes from the directives of the plots, protocol, design-matrix, region and
// surface parts, and a plug-in that plots through the host keeps the contract.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "hostsim/runner/loader.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testsupport::contains;
using testsupport::RunnerResult;
using testsupport::runRunner;

// Runner arguments that load the test Probe plug-in and feed it the given scene file.
std::string probeRun(const std::string& scene) {
  return "--plugin " + std::string(SYLVANE_BINARY_DIR) + "/tests/hostsim/probe/Probe.so --scene " + scene;
}

// Reference files written by tests/formats/fixtures/make_fixtures.py.
const std::string kFixtures = std::string(SYLVANE_TEST_DATA_DIR) + "/../formats/fixtures/";

class DocumentScenes : public testing::Test {
protected:
  hostsim::ScopedTempWorkDir workDir_;
};

TEST_F(DocumentScenes, BuildTheWorkspaceAndRunAPlottingCommand) {
  // The scene touches every document part in turn. all.voi is saved through ${WORK_DIR} and then
  // found in the test's working directory.
  std::ofstream("scene.txt") << "vmr synthetic anat 8 8 8\n"
                                "vois load "
                             << kFixtures
                             << "regions.voi\n"
                                "vois region extra 1 2 3\n"
                                "vois save ${WORK_DIR}/all.voi\n"
                                "protocol load "
                             << kFixtures
                             << "volumes.prt\n"
                                "protocol condition Cue 0 0 255\n"
                                "protocol interval Cue 61 62\n"
                                "design-matrix load "
                             << kFixtures
                             << "design.sdm\n"
                                "design-matrix predictor Linear 0 1 2 3 4\n"
                                "design-matrix response Linear boynton 2000\n"
                                "surface open white 10\n"
                                "pois load "
                             << kFixtures
                             << "patches.poi\n"
                                "smps map curvature\n"
                                "command Plot\n";
  const RunnerResult result = runRunner(probeRun("scene.txt"));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(contains(result.output, "-- execute [Command = Plot]: true")) << result.output;
  // The plotting command leaves exactly one bar plot behind.
  EXPECT_TRUE(contains(result.output, "plot 1 (bars)\n")) << result.output;
  EXPECT_TRUE(contains(result.output, "-- violations: none")) << result.output;
  EXPECT_TRUE(std::ifstream("all.voi").good());
}

TEST_F(DocumentScenes, ReportBadLinesWithTheirReason) {
  std::ofstream("bad.txt") << "vois load " << kFixtures << "regions.voi\n"
                           << "surface open white 10\n"
                              "pois region patch 10\n"
                              "design-matrix response Nothing two-gamma 2000\n"
                              "protocol interval\n";
  const RunnerResult result = runRunner(probeRun("bad.txt"));
  // Exit status 2 marks a scene with bad lines. Every bad line is reported, not only the first,
  // each under its line number counted from 1.
  EXPECT_EQ(result.status, 2) << result.output;
  EXPECT_TRUE(contains(result.output, "scene line 1: no anatomical volume is current")) << result.output;
  EXPECT_TRUE(contains(result.output, "scene line 3: vertex 10 of a mesh with 10")) << result.output;
  EXPECT_TRUE(contains(result.output, "scene line 4: no predictor \"Nothing\"")) << result.output;
  EXPECT_TRUE(contains(result.output, "scene line 5: usage: protocol interval <condition> <start> <end>"))
      << result.output;
}

} // namespace
