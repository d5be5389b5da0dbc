// The Proximap plug-in through the simulated host: 100 maps (2 classes, 50 studies) on the whole
// 3 mm grid (85^3 voxels, no mask, no region), classical scaling kept; wall time and peak memory.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "hostsim/runner/loader.h"
#include "plugins/proximap/demo/demo_maps.h"

namespace {

proximap_demo::DemoSpec wholeGrid() {
  proximap_demo::DemoSpec spec;
  spec.classes = 2;
  spec.studies = 50;
  spec.grid = {0, 255, 0, 255, 0, 255, 3};
  return spec;
}

double statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0)
      return std::stod(line.substr(key.size())) * 1024.0;
  return 0.0;
}

// Written by a child so that making the maps never counts towards this process's peak.
bool writeDataSet(const std::string& path) {
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    std::string error;
    const bool ok = proximap_demo::writeDemoMaps(wholeGrid(), path, error);
    if (!ok)
      std::fprintf(stderr, "proximap_plugin_bench: %s\n", error.c_str());
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ProximapPlotWholeGrid(benchmark::State& state) {
  hostsim::ScopedTempWorkDir dir;
  const std::string maps = dir.path() + "/maps.vmp";
  if (!writeDataSet(maps)) {
    state.SkipWithError("could not write the map set");
    return;
  }
  hostsim::PluginSession session;
  std::string error;
  if (!session.load(PROXIMAP_PLUGIN_FILE, hostsim::builtHostPath("Sylvane.exe", "full"), error) ||
      !session.apply({"vmr", "synthetic", "anatomy.vmr", "256", "256", "256"}, error) ||
      !session.apply({"vmp", "load", maps}, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  hostsim::HostControl& c = session.control();
  for (const char* name : {"UseMask", "UseROI", "SelectedROIIndex", "RemoveMeanMap", "Sim2Dis"})
    c.setIntParameter(name, 0);
  c.setStringParameter("MaskFileName", "");
  c.setIntParameter("UseFDR", 1);
  c.setFloatParameter("qFDR", 0.05f);
  c.setIntParameter("p", 2);
  c.setIntParameter("ProjectionMethod", 1);
  c.setFloatParameter("Alpha", 0.5f);
  c.setFloatParameter("Radius", 2.0f);
  c.setIntParameter("Epochs", 10);
  c.setIntParameter("dim1st", 1);
  c.setIntParameter("dim2nd", 2);
  c.setIntParameter("NrOfClasses", 2);
  c.setIntParameter("SelectionClass-1", 1);
  c.setIntParameter("SelectionClass-2", 1);
  c.setIntParameter("UseGroupAssignment", 1);
  for (int s = 1; s <= 50; ++s)
    c.setStringParameter("GPA-" + std::to_string(s), s <= 25 ? "1" : "2");
  c.setStringParameter("Command", "Plot");
  const double before = statusBytes("VmRSS");
  for (auto _ : state) {
    if (!session.object().execute())
      state.SkipWithError("the plot run failed");
  }
  state.counters["peak_MiB"] = statusBytes("VmHWM") / 1048576.0;
  state.counters["rss_before_MiB"] = before / 1048576.0;
}
BENCHMARK(BM_ProximapPlotWholeGrid)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
