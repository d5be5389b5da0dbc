// Gradscrub through the simulated host on a 64-channel, 30-minute, 5 kHz in-scanner recording
// (the demo's generator: 20 slices per volume, heart pulses, EEG): the gradient alone volume-wise
// and slice-wise, and both artifacts volume-wise, pinned to one core. Each run reports its wall
// time, how many times faster than real time it is, its peak resident memory and the time between
// the run's log lines that open its stages (stamped by the host as they come).
//
// Opt-in, since the recording, the chunk files and the output take about 7 GB of disk:
//   gradscrub_bench --data_dir=<folder with 7.5 GB free> [Google Benchmark flags]
// Without the flag, or without the room, it says so and runs nothing. The recording it writes is
// removed at the end unless --keep_recording is given; a recording.ctc of the right size already
// in the folder is used as it is and kept (for repeated or profiled runs).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/statvfs.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/process.h"
#include "hostsim/runner/loader.h"
#include "plugins/gradscrub/demo/synthetic.h"

namespace {

constexpr double kSeconds = 30.0 * 60.0;
constexpr double kDiskNeeded = 7.5e9; // bytes: recording, chunk files and output, 2.3 GB each
constexpr double kRecordingBytes = 32 + 4.0 * 64 * 5000 * kSeconds;

gradscrub_demo::RecordingSpec benchSpec() {
  gradscrub_demo::RecordingSpec spec;
  spec.channels = 64;
  spec.seconds = kSeconds;
  spec.seed = 30;
  return spec;
}

std::string& dataDir() {
  static std::string dir;
  return dir;
}
std::string recordingPath() {
  return dataDir() + "/recording.ctc";
}
bool& recordingReady() {
  static bool ready = false;
  return ready;
}

// The log lines that open a stage, and the stage's name; a stage lasts until the next one opens.
// The first channel's gradient step runs the timing detection in its middle (whose own lines
// come when it has finished).
const std::pair<const char*, const char*> kStages[] = {
    {"Defining parameters", "prepare_s"},
    {"Creating chunk #1/", "split_s"},
    {"Processing channel #0", "first_channel_s"},
    {"Pre-processing channel #0", "first_channel_s"},
    {"Automatic detection of MR sequence parameters", "timing_detection_s"},
    {"Writing MR gradient triggers", "first_channel_s"},
    {"Processing channel #1", "other_channels_s"},
    {"Pre-processing channel #1", "other_channels_s"},
    {"Automatic detection of heart pulses", "pulse_detection_s"},
    {"Removing heart pulse artifacts from channel #0", "pulse_removal_s"},
    {"Writing CTC", "write_ctc_s"},
    {"Writing PRT", "write_protocols_ccd_s"},
    {"Operations successfully executed!", "finish_s"},
};

const char* stageOf(const std::string& line) {
  for (const auto& [marker, stage] : kStages) {
    const std::size_t at = line.find(marker);
    // "Processing channel #1" must not match "#10" .. "#19".
    const std::size_t end = at + std::strlen(marker);
    if (at != std::string::npos && !(std::isdigit(static_cast<unsigned char>(line[end - 1])) &&
                                     std::isdigit(static_cast<unsigned char>(line[end]))))
      return stage;
  }
  return nullptr;
}

// Every stage's seconds, from the host's time stamps of the log lines; the last stage ends at end.
std::map<std::string, double> stageSeconds(const std::vector<hostsim::HostEvent>& events, double end) {
  std::map<std::string, double> seconds;
  const char* open = nullptr;
  double since = 0.0;
  for (const hostsim::HostEvent& e : events) {
    const char* stage = e.kind == hostsim::EventKind::Log ? stageOf(e.text) : nullptr;
    if (!stage)
      continue;
    if (open)
      seconds[open] += e.seconds - since;
    open = stage;
    since = e.seconds;
  }
  if (open)
    seconds[open] += end - since;
  return seconds;
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void removeOutputs() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir(), ec))
    if (entry.path().filename().string().rfind("recording_GRA", 0) == 0)
      std::filesystem::remove(entry.path(), ec);
}

// One run: the recording, no CCD or protocol, the choice, the volume-wise answer and a window of
// 150 slices given as the preset answer.
void convert(benchmark::State& state, int choice, bool volumeWise) {
  if (!recordingReady())
    return state.SkipWithError("the recording was not written");
  for (auto _ : state) {
    removeOutputs();
    std::ofstream("/proc/self/clear_refs") << "5";
    hostsim::PluginSession session;
    std::string error;
    if (!session.load(GRADSCRUB_PLUGIN_FILE, hostsim::builtHostPath("SylvaneZL.exe"), error))
      return state.SkipWithError(error.c_str());
    hostsim::HostControl& control = session.control();
    control.setVersion(2, 1, 0);
    control.setIntegerPreset(0, 150);
    control.queueAnswer(hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile));
    control.queueAnswer(hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile));
    control.queueAnswer(hostsim::Answer::ofOpenFile(recordingPath()));
    control.queueAnswer(hostsim::Answer::ofInteger(choice));
    control.queueAnswer(hostsim::Answer::ofYesNo(volumeWise));
    session.object().initPlugin();
    control.endCall("initPlugin");
    const double start = steadySeconds();
    const bool done = session.object().execute();
    const double end = steadySeconds();
    control.endCall("execute");
    const std::vector<std::string> violations = control.violations();
    const std::vector<std::string> boxes = control.messageBoxes();
    if (!done || !violations.empty() || !boxes.empty()) {
      const std::string why = !boxes.empty() ? boxes.front() : !violations.empty() ? violations.front() : "";
      return state.SkipWithError(("the run failed: " + why).c_str());
    }
    state.SetIterationTime(end - start);
    state.counters["wall_s"] = end - start;
    state.counters["x_real_time"] = kSeconds / (end - start);
    state.counters["peak_MiB"] = benchsupport::statusBytes("VmHWM") / 1048576.0;
    for (const auto& [stage, seconds] : stageSeconds(control.events(), end))
      state.counters[stage] = seconds;
  }
  removeOutputs();
}

void BM_GradientVolumeWise(benchmark::State& state) {
  convert(state, 1, true);
}
void BM_GradientSliceWise(benchmark::State& state) {
  convert(state, 1, false);
}
void BM_BothArtifactsVolumeWise(benchmark::State& state) {
  convert(state, 2, true);
}

BENCHMARK(BM_GradientVolumeWise)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GradientSliceWise)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BothArtifactsVolumeWise)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The recording is written by a child process, so that generating it never counts towards this
// process's peak.
bool writeRecording() {
  return benchsupport::inChild([] {
    gradscrub_demo::RecordingTruth truth;
    std::string error;
    if (gradscrub_demo::writeRecording(benchSpec(), recordingPath(), "", "", truth, error))
      return true;
    std::fprintf(stderr, "gradscrub_bench: %s\n", error.c_str());
    return false;
  });
}

} // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  bool keep = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--data_dir=", 11) == 0)
      dataDir() = argv[i] + 11;
    else if (std::strcmp(argv[i], "--keep_recording") == 0)
      keep = true;
    else
      rest.push_back(argv[i]);
  }
  if (dataDir().empty()) {
    std::printf("gradscrub_bench: skipped (opt-in): it needs about 7 GB of disk; run it with "
                "--data_dir=<folder with 7.5 GB free>\n");
    return 0;
  }
  std::error_code ec;
  const bool kept =
      std::filesystem::file_size(recordingPath(), ec) == static_cast<uintmax_t>(kRecordingBytes);
  struct statvfs disk {};
  if (statvfs(dataDir().c_str(), &disk) != 0 || !std::filesystem::is_directory(dataDir()) ||
      static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize) <
          (kept ? kDiskNeeded - kRecordingBytes : kDiskNeeded)) {
    std::printf(
        "gradscrub_bench: skipped: %s is not a folder with 7.5 GB free (5.2 GB beside a kept recording)\n",
        dataDir().c_str());
    return 0;
  }
  // One core, as the goals are stated: the one the process starts on.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);

  const double start = steadySeconds();
  recordingReady() = kept || writeRecording();
  std::printf("gradscrub_bench: %s %s in %.1f s\n", recordingPath().c_str(), kept ? "kept" : "written",
              steadySeconds() - start);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!kept && !keep)
    std::filesystem::remove(recordingPath(), ec);
  return 0;
}
