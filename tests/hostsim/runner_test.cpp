// The runner as a command: it plays a scene file and exits 0 only when the run kept the contract.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hostsim/runner/loader.h"
#include "run_runner.h"

namespace {

using runner_test::contains;
using runner_test::Result;
using runner_test::run;

std::string probePath() {
  return std::string(SYLVANE_BINARY_DIR) + "/tests/hostsim/probe/Probe.so";
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

class Runner : public testing::Test {
protected:
  hostsim::ScopedTempWorkDir workDir_;
};

TEST_F(Runner, PlaysTheEmbeddedDemoOfTheProbe) {
  const Result result = run("--list-demos");
  EXPECT_TRUE(contains(result.output, "Probe\n")) << result.output;
  const Result demo = run("--demo Probe");
  EXPECT_EQ(demo.status, 0) << demo.output;
  EXPECT_TRUE(contains(demo.output, "-- initPlugin: true")) << demo.output;
  EXPECT_TRUE(contains(demo.output, "log: Probe: host 2.8.0, plug-ins in /opt/Sylvane/Plugins"))
      << demo.output;
  EXPECT_TRUE(contains(demo.output, "-- violations: none")) << demo.output;
  EXPECT_TRUE(
      contains(demo.output, "== summary of Probe.so\n    calls: initPlugin true; 5 executes, all true\n"))
      << demo.output;
  const std::string closing = "    violations: none\n    result: clean (exit 0)\n";
  EXPECT_EQ(demo.output.substr(demo.output.size() - std::min(demo.output.size(), closing.size())), closing)
      << demo.output;
}

TEST_F(Runner, PrintsTheMapsAndFilesACallProducedAndSumsThemUp) {
  write("scene.txt", "vmr synthetic anat.vmr 8 8 8\n"
                     "command Maps\n"
                     "command Maps\n");
  const Result result = run("--plugin " + probePath() + " --scene scene.txt");
  EXPECT_EQ(result.status, 0) << result.output;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size("probe.vmp", error);
  ASSERT_FALSE(error) << result.output;
  const std::string call =
      "-- execute [Command = Maps]: true\n"
      "    volume maps of anat.vmr: 2 maps, box x 0..4 y 0..4 z 0..4 at resolution 2, 0 time points, 0 "
      "parameters\n"
      "      1 \"Map 1\": type 15, thresholds 0.5 .. 3, DF1 117, DF2 1, values -1 .. 2.5, 2 of 8 voxels "
      "nonzero\n"
      "      2 \"Map 2\": type 1, thresholds 0 .. 0, DF1 0, DF2 0, values 0 .. 0, 0 of 8 voxels nonzero\n"
      "    file saved: probe.vmp (" +
      std::to_string(size) + " bytes)\n";
  const std::size_t first = result.output.find(call);
  ASSERT_NE(first, std::string::npos) << result.output;
  EXPECT_NE(result.output.find(call, first + call.size()), std::string::npos) << result.output;
  EXPECT_TRUE(contains(result.output, "    maps created 2 times; held at the end: anat.vmr 2 volume maps\n"))
      << result.output;
  EXPECT_TRUE(
      contains(result.output, "      probe.vmp (" + std::to_string(size) + " bytes, saved 2 times)\n"))
      << result.output;
}

TEST_F(Runner, PlaysASceneFileAndReportsEachCall) {
  write("scene.txt", "version 2.7.0\n"
                     "command-parameter Command\n"
                     "param int A 1\n"
                     "param float B 0.5\n"
                     "command Sum\n"
                     "answer open ${SCENE_DIR}/in.txt\n"
                     "answer int 3\n"
                     "answer float 1\n"
                     "answer text \"x y\"\n"
                     "answer yesno no\n"
                     "command Ask\n");
  const Result result = run("--plugin " + probePath() + " --scene scene.txt");
  EXPECT_EQ(result.status, 2) << result.output; // the open answer came before the int
  EXPECT_TRUE(contains(result.output, "-- execute [Command = Sum]: true")) << result.output;
  EXPECT_TRUE(contains(result.output, "parameter written: float Sum = 1.5")) << result.output;
  EXPECT_TRUE(contains(result.output, "unexpected prompt (int)")) << result.output;
  EXPECT_TRUE(contains(result.output, "answers left unused")) << result.output;
  EXPECT_TRUE(contains(result.output, "    result: NOT clean (exit 2)\n")) << result.output;
}

TEST_F(Runner, RefusesABadSceneLineAndAMissingFile) {
  write("bad.txt", "param int N many\ncommand Greet\n");
  const Result bad = run("--plugin " + probePath() + " --scene bad.txt");
  EXPECT_EQ(bad.status, 2) << bad.output;
  EXPECT_TRUE(contains(bad.output, "scene line 1: bad int \"many\"")) << bad.output;
  EXPECT_TRUE(contains(bad.output, "-- execute [Command = Greet]: true")) << bad.output;
  EXPECT_EQ(run("--plugin " + probePath() + " --scene missing.txt").status, 1);
  EXPECT_EQ(run("--plugin nowhere.so --scene bad.txt").status, 1);
  EXPECT_EQ(run("--demo NoSuchPlugin").status, 1);
  EXPECT_EQ(run("").status, 1);
}

} // namespace
