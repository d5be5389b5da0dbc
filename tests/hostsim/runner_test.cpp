// The runner as a command: it plays a scene file, and its exit status and closing lines say
// whether the host contract was kept, whether every call returned what the scene expects and
// whether the scene's verdict passed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/fmrmap.h"
#include "hostsim/runner/loader.h"
#include "hostsim/runner/runner.h"
#include "tests/support/bounded_call.h"
#include "tests/support/endless_files.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testsupport::contains;
using testsupport::RunnerResult;
using testsupport::runRunner;

// Path of the probe plug-in as built under the binary directory.
std::string probePath() {
  return std::string(SYLVANE_BINARY_DIR) + "/tests/hostsim/probe/Probe.so";
}

// Writes text to a path taken relative to the current directory, replacing any earlier content;
// the stream is closed at the end of the statement.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Reads the whole file through its stream buffer, for the byte-for-byte comparisons of written
// files.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool endsWith(const std::string& text, const std::string& end) {
  // Checking the sizes first keeps the compare position from wrapping below zero; for example,
  // text "ab" with end "abc" returns false without comparing.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each scene overwrites the same scene.txt and is played with the probe.
RunnerResult runScene(const std::string& scene) {
  write("scene.txt", scene);
  return runRunner("--plugin " + probePath() + " --scene scene.txt");
}

class Runner : public testing::Test {
protected:
  // A scoped temporary work directory for each test, for the relative scene and output files the
  // tests write and check.
  hostsim::ScopedTempWorkDir workDir_;
};

// The tour's six calls are initPlugin and five executes, which is where both "5 executes, all
// true" and "6 of 6" come from.
TEST_F(Runner, PlaysTheProbeTourAndClosesWithTheVerdictsOfContractAndRun) {
  const RunnerResult demo =
      runRunner("--plugin " + probePath() + " --scene " + SYLVANE_TEST_DATA_DIR "/probe/tour.scene");
  EXPECT_EQ(demo.status, 0) << demo.output;
  EXPECT_TRUE(contains(demo.output, "-- initPlugin: true\n")) << demo.output;
  EXPECT_TRUE(contains(demo.output, "log: Probe: host 2.8.0, plug-ins in /opt/Sylvane/Plugins"))
      << demo.output;
  EXPECT_TRUE(contains(demo.output, "-- violations: none")) << demo.output;
  EXPECT_TRUE(
      contains(demo.output, "== summary of Probe.so\n    calls: initPlugin true; 5 executes, all true\n"))
      << demo.output;
  // Three lines close the report: the contract first, then the calls, then the exit status.
  EXPECT_TRUE(endsWith(demo.output, "    host contract: kept (no violations)\n"
                                    "    run: every call returned what the scene expects (6 of 6)\n"
                                    "    result: as expected (exit 0)\n"))
      << demo.output;
}

// The probe is a test fixture: the runner's demos are the plug-ins'.
TEST_F(Runner, ListsOnlyThePlugInsDemos) {
  // Only the plug-ins' demos are listed, so the probe's name must not appear.
  const RunnerResult result = runRunner("--list-demos");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(contains(result.output, "Probe")) << result.output;
}

// One scene per row, run with the probe: what the exit status and the output say.
struct ExitCase {
  // name labels the case in SCOPED_TRACE, scene is written as the scene file, and text is a
  // fragment the output must contain.
  const char* name;
  const char* scene;
  int status;
  const char* text;
};

// Exit statuses as the texts give them: 0 as expected, 2 scene refused or contract broken, 3 a
// call not as expected, 4 verdict failed. When a violation and an unexpected result both occur, 2
// wins over 3. A scene of one command counts 2 calls, because initPlugin is counted too.
const ExitCase kExitCases[] = {
    {"a refusal without expect fails the run", "command Nope\n", 3,
     "-- execute [Command = Nope]: false  <-- NOT AS EXPECTED: the scene expects true without a message "
     "box\n"},
    {"the closing line names the call", "command Nope\n", 3,
     "    run: 1 of 2 calls NOT as the scene expects: execute [Command = Nope]\n"
     "    result: a call not as expected (exit 3)\n"},
    {"expect false accepts a refusal", "expect false\ncommand Nope\n", 0,
     "-- execute [Command = Nope]: false (a refusal (false or a message box), as the scene expects)\n"},
    {"a message box is a refusal even when execute returns true", "command Refuse\n", 3,
     "    message box: The probe refuses.\n"},
    {"expect false accepts a message box", "expect false\ncommand Refuse\n", 0,
     "result: as expected (exit 0)"},
    {"expect false fails a call that succeeds", "expect false\ncommand Greet\n", 3,
     "NOT AS EXPECTED: the scene expects a refusal (false or a message box)"},
    {"expect holds for the next call only", "expect false\ncommand Nope\ncommand Nope\n", 3,
     "run: 1 of 3 calls NOT as the scene expects"},
    {"expect false before init", "expect false\ninit\ncommand Greet\n", 3,
     "-- initPlugin: true  <-- NOT AS EXPECTED"},
    {"expect box accepts a result announced in a box", "expect box\ncommand Refuse\n", 0,
     "(true with a message box, as the scene expects)"},
    {"expect box fails a call without a box", "expect box\ncommand Greet\n", 3,
     "NOT AS EXPECTED: the scene expects true with a message box"},
    {"a violation fails the run", "command LeaveBusy\n", 2, "    host contract: BROKEN (1 violation)\n"},
    {"a violation outranks an unexpected result", "command LeaveBusy\ncommand Nope\n", 2,
     "result: scene refused or contract broken (exit 2)"},
    {"a refused scene line fails the run", "param int N many\ncommand Greet\n", 2,
     "scene line 1: bad int \"many\""},
    {"a bad expect is a refused scene line", "expect maybe\ncommand Greet\n", 2,
     "scene line 1: usage: expect true|false|box"},
    {"a passing verdict is the last line",
     "command Greet\nverdict sh -c \"grep -q 'log: Probe: host' && echo Probe: PASS\"\n", 0,
     "    verdict: passed (sh exited 0)\n    result: as expected (exit 0)\n== verdict\nProbe: PASS\n"},
    {"the verdict reads the call and log lines", "command Greet\nverdict sh -c \"cat; exit 1\"\n", 4,
     "== verdict\n-- initPlugin: true\n-- execute [Command = Greet]: true\n    log: Probe: host 2.8.0"},
    {"a failing verdict fails the run", "command Greet\nverdict sh -c \"echo Probe: FAIL; exit 1\"\n", 4,
     "    result: verdict failed (exit 4)\n== verdict\nProbe: FAIL\n"},
    {"a verdict that cannot run fails the run", "command Greet\nverdict /nonexistent/verdict\n", 4,
     "cannot run /nonexistent/verdict"},
};

// kExitCases[16], checked at the end, is the failing-verdict case; reordering the table changes
// which scene that check plays.
TEST_F(Runner, ExitStatusAndClosingLinesFollowContractRunAndVerdict) {
  // Every case plays a fresh scene in the same directory; SCOPED_TRACE puts the case name on any
  // failure.
  for (const ExitCase& c : kExitCases) {
    SCOPED_TRACE(c.name);
    const RunnerResult result = runScene(c.scene);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_TRUE(contains(result.output, c.text)) << result.output;
  }
  // A verdict, passed or failed, is the run's last line.
  EXPECT_TRUE(endsWith(runScene(kExitCases[16].scene).output, "\nProbe: FAIL\n"));
}

// One command line for the runner, its expected exit status, and a fragment the output must
// contain.
struct OptionCase {
  const char* arguments;
  int status;
  const char* text;
};

TEST_F(Runner, OptionsAreExplainedAndUnknownOnesNamed) {
  write("scene.txt", "command Greet\n");
  // Usage mistakes end with status 1, while --help alone ends with 0.
  const OptionCase cases[] = {
      {"--help", 0, "Exit status (the first that applies):\n  0  every call returned what the scene expects"},
      {"--help", 0, "--verbose"},
      {"--bogus", 1, "sylvane-run: unknown option \"--bogus\" (see sylvane-run --help)"},
      {"--scene scene.txt --plugin", 1, "option --plugin needs a value"},
      {"--scene scene.txt", 1, "--scene needs --plugin"},
      {"", 1, "nothing to run"},
      {"--demo NoSuchPlugin", 1, "no demo scene for \"NoSuchPlugin\""},
      {"--plugin nowhere.so --scene scene.txt", 1, "nowhere.so"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunnerResult result = runRunner(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_TRUE(contains(result.output, c.text)) << result.output;
  }
  // A scene file that does not exist also ends with status 1.
  EXPECT_EQ(runRunner("--plugin " + probePath() + " --scene missing.txt").status, 1);
  // A pipe would hold the open of the scene, /dev/zero be read without end: refused, bounded.
  for (const testsupport::Endless kind : testsupport::kEndlessKinds) {
    SCOPED_TRACE(testsupport::endlessName(kind));
    // Only the pipe gets its own name; every other kind is created as zero.txt.
    const std::string name = kind == testsupport::Endless::Pipe ? "pipe.txt" : "zero.txt";
    ASSERT_TRUE(testsupport::makeEndless(name, kind));
    // Inside the bounded run, status 1 and the not-a-regular-file message are expected for both
    // kinds.
    EXPECT_TRUE(testsupport::endsWithinBounds([&] {
      const RunnerResult result = runRunner("--plugin " + probePath() + " --scene " + name);
      EXPECT_EQ(result.status, 1) << result.output;
      EXPECT_TRUE(contains(result.output, "cannot read scene file " + name + " (not a regular file)"))
          << result.output;
    }));
  }
}

TEST_F(Runner, PrintsTheMapsAndFilesACallProducedAndSumsThemUp) {
  // The first line makes a synthetic VMR current, so the report shows Maps' volume maps attached
  // to anat.vmr.
  const RunnerResult result = runScene("vmr synthetic anat.vmr 8 8 8\n"
                                       "command Maps\n"
                                       "command Maps\n"
                                       "command WriteOwn\n");
  EXPECT_EQ(result.status, 0) << result.output;
  std::error_code error;
  // The size is taken from the file on disk, so the expected text matches whatever the writer
  // produced.
  const std::uintmax_t size = std::filesystem::file_size("probe.vmp", error);
  ASSERT_FALSE(error) << result.output;
  // Both Maps calls must produce this same block. The second search starts after the first match,
  // so a single block fails the check.
  const std::string call =
      "-- execute [Command = Maps]: true\n"
      "    volume maps of anat.vmr: 2 maps, box x 0..4 y 0..4 z 0..4 at resolution 2, 0 time points, 0 "
      "parameters\n"
      "      1 \"Map 1\": type 15, thresholds 0.5 .. 3, DF1 117, DF2 1, values -1 .. 2.5, 2 of 8 voxels "
      "nonzero\n"
      "      2 \"Map 2\": type 1, thresholds 0 .. 0, DF1 0, DF2 0, values 0 .. 0, 0 of 8 voxels nonzero\n"
      "    file written: probe.vmp (" +
      std::to_string(size) + " bytes)\n";
  const std::size_t first = result.output.find(call);
  ASSERT_NE(first, std::string::npos) << result.output;
  EXPECT_NE(result.output.find(call, first + call.size()), std::string::npos) << result.output;
  // Two Maps calls count as maps created 2 times, while only anat.vmr's two maps are held at the
  // end.
  EXPECT_TRUE(contains(result.output, "    maps created 2 times; held at the end: anat.vmr 2 volume maps\n"))
      << result.output;
  // A file the plug-in wrote without the host is listed too; the scene file is not.
  EXPECT_TRUE(contains(result.output,
                       "-- execute [Command = WriteOwn]: true\n    file written: probe.txt (21 bytes)\n"))
      << result.output;
  // The closing file list counts writes per file, probe.vmp twice and probe.txt once, and comes
  // just before the host contract line.
  EXPECT_TRUE(
      contains(result.output, "      probe.vmp (" + std::to_string(size) +
                                  " bytes, written 2 times)\n      probe.txt (21 bytes)\n    host contract"))
      << result.output;
  // The scene file the test itself wrote must not be listed.
  EXPECT_FALSE(contains(result.output, "scene.txt (")) << result.output;
}

// What a plug-in left on a run or a volume can be kept in a file of the scene's choosing, and
// read back; a document without maps has nothing to save.
TEST_F(Runner, SavesARunsMapsAndAVolumesMapSetToNamedFiles) {
  formats::FmrMap map;
  map.sliceField = 3;
  map.dimY = 2;
  map.dimX = 3;
  map.mapType = 1;
  map.extraCount = 3;
  map.name = "kept map";
  // 18 values, where value v is 0.5 * v, so 0 .. 8.5; they are written to in.map for the scene's
  // second line to load.
  for (int v = 0; v < 18; ++v) {
    map.values.push_back(0.5f * static_cast<float>(v));
  }
  std::string error;
  ASSERT_TRUE(formats::writeFmrMaps("in.map", {map}, error)) << error;
  // The maps make a round trip. kept.map is saved from the run. The VMR maps that Maps creates are
  // saved to kept.vmp and loaded back. Document 0 is then made current again to load kept.map and
  // save again.map.
  const RunnerResult result = runScene("fmr synthetic run 3 2 3 2 float 1\n"
                                       "fmr maps in.map\n"
                                       "fmr save-maps kept.map\n"
                                       "vmr synthetic anat.vmr 8 8 8\n"
                                       "command Maps\n"
                                       "vmp save kept.vmp\n"
                                       "vmp load kept.vmp\n"
                                       "current 0\n"
                                       "fmr maps kept.map\n"
                                       "fmr save-maps again.map\n");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(contains(result.output, "scene line 3 saved kept.map (")) << result.output;
  EXPECT_TRUE(contains(result.output, "    files the scene saved:\n      kept.map (")) << result.output;
  // Byte-for-byte equality shows a save then load loses nothing; kept.vmp also matches the
  // probe.vmp that Maps wrote.
  EXPECT_EQ(readFile("kept.map"), readFile("in.map"));
  EXPECT_EQ(readFile("again.map"), readFile("in.map"));
  EXPECT_EQ(readFile("kept.vmp"), readFile("probe.vmp"));
  // Neither the run nor the VMR has maps here, so both save lines are refused, the run ends with
  // 2, and no file is created.
  const RunnerResult empty = runScene("fmr synthetic run 2 2 2 3 float 1\n"
                                      "fmr save-maps none.map\n"
                                      "vmr synthetic anat.vmr 8 8 8\n"
                                      "vmp save none.vmp\n");
  EXPECT_EQ(empty.status, 2) << empty.output;
  EXPECT_TRUE(contains(empty.output, "scene line 2: fmr save-maps: the current run has no maps"))
      << empty.output;
  EXPECT_TRUE(contains(empty.output, "scene line 4: vmp save: the current VMR has no volume maps"))
      << empty.output;
  EXPECT_FALSE(std::filesystem::exists("none.map"));
  EXPECT_FALSE(std::filesystem::exists("none.vmp"));
}

TEST_F(Runner, PlaysASceneFileAndReportsEachCall) {
  // A = 1 and B = 0.5 give the 1.5 that Sum writes back as a float parameter.
  const RunnerResult result = runScene("version 2.7.0\n"
                                       "command-parameter Command\n"
                                       "param int A 1\n"
                                       "param float B 0.5\n"
                                       "command Sum\n"
                                       "answer open ${SCENE_DIR}/in.txt\n"
                                       "answer int 3\n"
                                       "answer float 1\n"
                                       "answer text \"x y\"\n"
                                       "answer yesno no\n"
                                       "expect false\n"
                                       "command Ask\n");
  EXPECT_EQ(result.status, 2) << result.output; // the open answer came before the int
  EXPECT_TRUE(contains(result.output, "-- execute [Command = Sum]: true")) << result.output;
  EXPECT_TRUE(contains(result.output, "parameter written: float Sum = 1.5")) << result.output;
  // The answers queued after the out-of-order one are reported as left unused.
  EXPECT_TRUE(contains(result.output, "unexpected prompt (int)")) << result.output;
  EXPECT_TRUE(contains(result.output, "answers left unused")) << result.output;
  EXPECT_TRUE(contains(result.output, "    result: scene refused or contract broken (exit 2)\n"))
      << result.output;
}

// Plots are shown as their values: a bar plot as a table of categories by series.
TEST_F(Runner, PrintsAPlotAsATableOfItsValues) {
  // The probe's bar plot of three categories is printed as a table of x and values.
  const RunnerResult result = runScene("command Plot\n");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(contains(result.output, "    plot 1 (bars)\n"
                                      "                     x        values\n"
                                      "                     1             1\n"
                                      "                     2             2\n"
                                      "                     3             3\n"))
      << result.output;
}

// The report up to the last finished call survives a plug-in that crashes, whether the output
// goes to a pipe or to a file.
TEST_F(Runner, AReportSurvivesACrashInsideACall) {
  // Greet finishes before Crash brings the runner down. The run is played twice, once into a pipe
  // and once into report.txt.
  write("scene.txt", "command Greet\ncommand Crash\n");
  const std::string arguments = "--plugin " + probePath() + " --scene scene.txt";
  const RunnerResult piped = runRunner(arguments);
  EXPECT_NE(piped.status, 0) << piped.output;
  const std::string before = "-- execute [Command = Greet]: true\n"
                             "    log: Probe: host 2.8.0, plug-ins in " +
                             workDir_.path();
  EXPECT_TRUE(contains(piped.output, before)) << piped.output;
  EXPECT_TRUE(contains(piped.output, "-- execute [Command = Crash]: ")) << piped.output;
  // No summary appears, because the run never got to write it.
  EXPECT_FALSE(contains(piped.output, "== summary")) << piped.output;
  // The same run with its output redirected to a file must keep the same lines.
  runRunner(arguments + " > report.txt");
  const std::string file = readFile("report.txt");
  EXPECT_TRUE(contains(file, before)) << file;
  EXPECT_TRUE(contains(file, "-- execute [Command = Crash]: ")) << file;
}

// A plug-in that asks again whatever it is answered is ended by the host after a bounded number of
// prompts: the report closes inside the call, names the prompt, and the run fails on the contract.
TEST_F(Runner, ACallThatPromptsForEverEndsTheRun) {
  write("scene.txt", "command Greet\ncommand Nag\ncommand Greet\n");
  // timeout kills the runner after 120 seconds as a backstop, so a run that does not stop cannot
  // hang the suite. The expected status 2 shows the host ended the call itself.
  const RunnerResult result =
      testsupport::runShell("timeout -s KILL 120 " + std::string(SYLVANE_BINARY_DIR) +
                            "/hostsim/sylvane-run --plugin " + probePath() + " --scene scene.txt");
  EXPECT_EQ(result.status, 2) << result.output.substr(0, 4000);
  // With limit L, the closing line says more than L unexpected prompts, and the most repeated
  // prompt is counted L + 1 times.
  const std::string limit = std::to_string(hostsim::kUnexpectedPromptLimit);
  EXPECT_TRUE(contains(result.output, "-- execute [Command = Nag]: did not return  <-- ENDED BY THE HOST"))
      << result.output.substr(0, 4000);
  EXPECT_TRUE(
      contains(result.output, "-- the host ended the run inside execute [Command = Nag]: runaway call: "
                              "more than " +
                                  limit +
                                  " unexpected prompts in one call, the prompt repeated most "
                                  "(int: \"Number of items:\") " +
                                  std::to_string(hostsim::kUnexpectedPromptLimit + 1) + " times"))
      << result.output.substr(0, 4000);
  EXPECT_TRUE(contains(result.output, "asked " + limit + " prompts")) << "the records stay bounded";
  // Fewer than four output lines per allowed prompt keeps the report bounded however long the
  // plug-in goes on asking.
  EXPECT_LT(std::count(result.output.begin(), result.output.end(), '\n'),
            4 * hostsim::kUnexpectedPromptLimit);
  // No delete line is printed, because the call never returned.
  EXPECT_FALSE(contains(result.output, "-- delete")) << "the call never returned";
  EXPECT_TRUE(endsWith(result.output, "    result: scene refused or contract broken (exit 2)\n"))
      << result.output.substr(result.output.size() > 2000 ? result.output.size() - 2000 : 0);
}

} // namespace

namespace {

// Progress that repeats is folded; lines that say something are kept; --verbose keeps all.
TEST(RunnerLog, FoldsRepeatedProgressAndDropsEmptyLines) {
  // Blank and whitespace-only lines are dropped, and the four progress lines fold into one line
  // giving the first, the last and the count. The r = lines differ, so both are kept. With verbose
  // the list comes back unchanged, blanks included.
  const std::vector<std::string> lines = {
      "start",      "",        " ",       "// 0.1 %",    "// 0.5 %",         "// 1.0 %",
      "// 100.0 %", "r = 0.5", "r = 0.7", "done 1 of 2", "Correlation = 0.9"};
  EXPECT_EQ(hostsim::foldLogLines(lines, false),
            (std::vector<std::string>{"start", "// 0.1 % ... // 100.0 % (4 lines)", "r = 0.5", "r = 0.7",
                                      "done 1 of 2", "Correlation = 0.9"}));
  EXPECT_EQ(hostsim::foldLogLines(lines, true), lines);
}

} // namespace
