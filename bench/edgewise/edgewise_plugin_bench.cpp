// The Edgewise plug-in through the simulated host on a whole-brain-sized run: wall time and peak memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/runner/loader.h"
#include "plugins/edgewise/demo/phantom_files.h"

namespace {

using Words = std::vector<std::string>;

// The core benchmark's data set: 60 x 70 x 57 voxels of 3 mm, 400 time points, 10 predictors,
// serial-correlation order 1, AR(1) noise of 0.3, one active 12 x 12 x 10 block.
edgewise::PhantomSpec wholeBrainSpec() {
  edgewise::PhantomSpec spec;
  spec.shape = {60, 70, 57, 400};
  spec.nrOfPredictors = 10;
  spec.active = {20, 25, 20, 32, 37, 30};
  spec.effect = 0.6f;
  spec.noiseAutocorrelation = 0.3f;
  spec.serialCorrelationOrder = 1;
  spec.seed = 2026;
  return spec;
}

// The size of the phantom's time courses: 60 * 70 * 57 * 400 floats = 383,040,000 bytes, about 365
// MiB; the counters below are ratios to it.
double courseBytes() {
  const edgewise::VolumeShape s = wholeBrainSpec().shape;
  return static_cast<double>(s.dimX) * s.dimY * s.dimZ * s.nrOfTimePoints * sizeof(float);
}

// The field's value in bytes: /proc gives kB after the name and colon, and stod stops at the unit.
// Returns 0 when the field is missing.
double statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0)
      return std::stod(line.substr(key.size())) * 1024.0;
  }
  return 0.0;
}

// The highest peak of the process, across the resets of the kernel's high-water mark below.
double processPeak = 0.0;

// Starts a new high-water mark (VmHWM) at the current resident size; the old one is kept in
// processPeak. False when the kernel refused the reset.
bool resetPeak() {
  // The old mark is folded into processPeak before the write wipes it. After a reset the mark
  // should sit at the resident size; 4 MiB of slack absorbs growth between the two reads, and a
  // mark still above that means the reset did not take.
  processPeak = std::max(processPeak, statusBytes("VmHWM"));
  std::ofstream("/proc/self/clear_refs") << "5";
  return statusBytes("VmHWM") <= statusBytes("VmRSS") + 4.0 * 1048576.0;
}

double peakBytes() {
  const double peak = statusBytes("VmHWM");
  // Every peak read also raises processPeak, so the total printed in main covers the stretches
  // between resets.
  processPeak = std::max(processPeak, peak);
  return peak;
}

// The data set as files, written by a child process so that building the phantom never counts
// towards this process's peak.
bool writeDataSet(const std::string& dir) {
  const pid_t child = fork();
  if (child < 0)
    return false;
  // The child builds the phantom, writes the run, VTC and GLM files, flushes stdio and leaves with
  // _exit, which skips the exit handlers and static destructors it inherited; its memory never
  // enters this process's high-water mark.
  if (child == 0) {
    const edgewise::Phantom phantom = edgewise::makePhantom(wholeBrainSpec());
    std::string error;
    const bool ok = edgewise::writePhantomRun(phantom, dir, "brain", error) &&
                    edgewise::writePhantomVtc(phantom, dir, "brain", error) &&
                    edgewise::writePhantomGlm(phantom, dir + "/brain.glm", error);
    if (!ok)
      std::fprintf(stderr, "edgewise_plugin_bench: %s\n", error.c_str());
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // True only when this child ended normally with status 0.
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string& dataDir() {
  // Set once in main before any benchmark runs.
  static std::string dir;
  return dir;
}

enum class Kind { Run, Volume };

// Host, plug-in object and document, loaded as a scene would load them.
struct Session {
  std::unique_ptr<hostsim::HostModule> host;
  std::unique_ptr<hostsim::PluginModule> plugin;
  hostsim::PluginObject object;
  std::string error;

  hostsim::HostControl& control() { return host->control(); }

  bool apply(const Words& words) { return control().applySceneDirective(words, error); }

  // Both modules are built afresh; when one fails to load, error comes from the host first. apply
  // short-circuits, so the GLM is loaded only when the object exists and the document opened. All
  // parameters are set before initPlugin, and endCall then closes that call on the host.
  bool open(Kind kind) {
    host = std::make_unique<hostsim::HostModule>(hostsim::builtHostPath("Sylvane.exe"));
    plugin = std::make_unique<hostsim::PluginModule>(EDGEWISE_PLUGIN_FILE);
    if (!host->loaded() || !plugin->loaded()) {
      error = host->loaded() ? plugin->error() : host->error();
      return false;
    }
    object = plugin->create();
    const std::string& dir = dataDir();
    // Run opens the FMR file; Volume first makes a synthetic anatomy and then links the VTC to it.
    const bool document = kind == Kind::Run
                              ? apply({"fmr", "open", dir + "/brain.fmr"})
                              : apply({"vmr", "synthetic", "anatomy.vmr", "180", "210", "171"}) &&
                                    apply({"vtc", "link", dir + "/brain.vtc"});
    if (!object || !document || !apply({"glm", "load", dir + "/brain.glm"}))
      return false;
    control().setFloatParameter("alpha", 0.05f);
    control().setFloatParameter("delta", 0.0f);
    control().setFloatParameter("hmax", 4.0f);
    control().setIntParameter("SelectedContrastIndex", 0);
    control().setStringParameter("Command", "Smooth");
    const bool ready = object.initPlugin();
    control().endCall("initPlugin");
    return ready;
  }

  // The delivered map's values, or none when the plug-in delivered none.
  std::vector<float> mapValues(Kind kind) {
    if (kind == Kind::Run) {
      // Only exactly one map counts as delivered; any other count gives an empty vector.
      std::vector<hostsim::FmrMapView> maps = control().fmrMaps(0);
      return maps.size() == 1 ? std::move(maps.front().values) : std::vector<float>();
    }
    std::optional<hostsim::VolumeMapSetView> set = control().volumeMaps(0);
    // Only a set holding a single map with this name is accepted.
    if (!set || set->maps.size() != 1 || set->maps.front().name != "AdaptivelySmoothedMap")
      return {};
    return std::move(set->maps.front().values);
  }

  // What went wrong with the call, or the empty text.
  std::string fault() {
    // Collects the host's recorded violations, a mismatch between busy-cursor shows and stops, and
    // the first message box shown.
    std::string text;
    for (const std::string& v : control().violations())
      text += v + "; ";
    if (control().busyCursorShows() != control().busyCursorStops())
      text += "busy cursor unbalanced; ";
    if (!control().messageBoxes().empty())
      text += "message: " + control().messageBoxes().front();
    return text;
  }
};

// The order matters: the peak is reset, the load is timed and its peak and resident size read,
// then the peak is reset again so that run_peak covers only the execute calls.
void smoothThroughHost(benchmark::State& state, Kind kind) {
  const double courses = courseBytes();
  if (!resetPeak())
    state.SkipWithError("the kernel refused to reset the peak resident size");
  const double before = statusBytes("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  Session session;
  if (!session.open(kind)) {
    state.SkipWithError(("could not open the data set: " + session.error).c_str());
    return;
  }
  const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double loadPeak = peakBytes();
  const double loaded = statusBytes("VmRSS");
  resetPeak();

  bool done = false;
  for (auto _ : state) {
    done = session.object.execute();
    // endCall after each execute marks the end of that host call.
    session.control().endCall("execute Smooth");
  }
  const double runPeak = peakBytes();

  const std::vector<float> values = session.mapValues(kind);
  const std::string fault = session.fault();
  const edgewise::PhantomSpec spec = wholeBrainSpec();
  const edgewise::VolumeShape& s = spec.shape;
  const auto voxels =
      static_cast<std::size_t>(s.dimX) * static_cast<std::size_t>(s.dimY) * static_cast<std::size_t>(s.dimZ);
  // A map counts only with a successful execute, one value per voxel (60 * 70 * 57 = 239,400) and
  // no fault.
  if (!done || values.size() != voxels || !fault.empty()) {
    state.SkipWithError(("no map delivered: " + fault).c_str());
    return;
  }
  double activeLabelled = 0, backgroundLabelled = 0;
  for (int z = 0; z < s.dimZ; ++z)
    for (int y = 0; y < s.dimY; ++y)
      for (int x = 0; x < s.dimX; ++x) {
        // x varies fastest: voxel (1, 2, 3) sits at 1 + 60 * (2 + 70 * 3) = 12,721. A nonzero
        // value counts as labelled, inside or outside the active block.
        const bool labelled = values[static_cast<std::size_t>(x + s.dimX * (y + s.dimY * z))] != 0.0f;
        (spec.active.contains(x, y, z) ? activeLabelled : backgroundLabelled) += labelled ? 1 : 0;
      }

  state.counters["courses_MB"] = courses / 1048576.0;
  state.counters["load_s"] = loadSeconds;
  // The growth of the resident size caused by loading, in units of the courses' size.
  state.counters["loaded_over_courses"] = (loaded - before) / courses;
  state.counters["load_peak_over_courses"] = loadPeak / courses;
  state.counters["run_peak_MB"] = runPeak / 1048576.0;
  state.counters["run_peak_over_courses"] = runPeak / courses;
  state.counters["active_labelled"] = activeLabelled;
  state.counters["background_labelled"] = backgroundLabelled;
}

void pluginOnVolume(benchmark::State& state) {
  smoothThroughHost(state, Kind::Volume);
}

void pluginOnRun(benchmark::State& state) {
  smoothThroughHost(state, Kind::Run);
}

BENCHMARK(pluginOnVolume)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(pluginOnRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // The work folder lives until main returns, so the data set stays on disk for both benchmarks;
  // it is written before any of them runs.
  const hostsim::ScopedTempWorkDir workDir;
  dataDir() = workDir.path();
  const auto start = std::chrono::steady_clock::now();
  if (workDir.path().empty() || !writeDataSet(workDir.path())) {
    std::fprintf(stderr, "edgewise_plugin_bench: could not write the data set\n");
    return 1;
  }
  std::printf("data set written in %.1f s to %s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              workDir.path().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Folds the last benchmark's high-water mark into processPeak.
  peakBytes();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kB on Linux; RUSAGE_SELF leaves out the child that wrote the data set.
  const double maxrss = static_cast<double>(usage.ru_maxrss) * 1024.0;
  std::printf("process peak: %.0f MB (%.2f x the courses of %.0f MB); ru_maxrss %.0f MB\n",
              processPeak / 1048576.0, processPeak / courseBytes(), courseBytes() / 1048576.0,
              maxrss / 1048576.0);
  return 0;
}
