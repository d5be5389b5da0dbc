// The Proximap plug-in through the simulated host: 100 maps (2 classes, 50 studies) on the whole
// 3 mm grid (85^3 voxels, no mask, no region), classical scaling kept; wall time and peak memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/process.h"
#include "hostsim/runner/loader.h"
#include "plugins/proximap/demo/demo_maps.h"

namespace {

// Spans 0 to 255 on all three axes with a step of 3, which matches the 256-voxel synthetic anatomy
// applied after loading.
proximap_demo::DemoSpec wholeGrid() {
  proximap_demo::DemoSpec spec;
  spec.classes = 2;
  spec.studies = 50;
  spec.grid = {0, 255, 0, 255, 0, 255, 3};
  return spec;
}

// Written by a child so that making the maps never counts towards this process's peak.
bool writeDataSet(const std::string& path) {
  // Gives false when the fork fails or the child exits non-zero. The child prints its own error,
  // because its error string never reaches this process.
  return benchsupport::inChild([&] {
    std::string error;
    const bool ok = proximap_demo::writeDemoMaps(wholeGrid(), path, error);
    if (!ok)
      std::fprintf(stderr, "proximap_plugin_bench: %s\n", error.c_str());
    return ok;
  });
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
  // The chain stops at the first step that fails, and that step's message is what the skip
  // reports.
  if (!session.load(PROXIMAP_PLUGIN_FILE, hostsim::builtHostPath("Sylvane.exe", "full"), error) ||
      !session.apply({"vmr", "synthetic", "anatomy.vmr", "256", "256", "256"}, error) ||
      !session.apply({"vmp", "load", maps}, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  hostsim::HostControl& c = session.control();
  // These five switches are set to 0 before the string, float and per-study parameters, and all of
  // them come before the Command that runs the plot.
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
  // Studies 1 to 25 go to group 1 and studies 26 to 50 to group 2, matching the two selected
  // classes.
  for (int s = 1; s <= 50; ++s)
    c.setStringParameter("GPA-" + std::to_string(s), s <= 25 ? "1" : "2");
  c.setStringParameter("Command", "Plot");
  // Resident size before the timed run is the baseline. VmHWM is read afterwards and never reset,
  // so it spans loading and setup as well as the plot; it leaves out what the forked child
  // allocated.
  const double before = benchsupport::statusBytes("VmRSS");
  for (auto _ : state) {
    // A failed run marks the benchmark as skipped. With one iteration, only one run happens.
    if (!session.object().execute())
      state.SkipWithError("the plot run failed");
  }
  state.counters["peak_MiB"] = benchsupport::statusBytes("VmHWM") / 1048576.0;
  state.counters["rss_before_MiB"] = before / 1048576.0;
}
BENCHMARK(BM_ProximapPlotWholeGrid)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
