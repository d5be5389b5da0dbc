// The Warpmend plug-in under the simulated host: tasks by name, the estimate's parameters, the
// synthetic pair as files, and the maps and runs the plug-in wrote, read back with formats/.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/fmr.h"
#include "formats/fmrmap.h"
#include "plugins/warpmend/demo/pair.h"
#include "tests/support/plugin_fixture.h"

namespace warpmendtest {

namespace demo = warpmend::demo;

// The estimate task's switches.
struct EstimateOptions {
  // The index of the volume taken from each run; setEstimate passes it as is, so a negative or too
  // large index reaches the plug-in.
  int volume0 = 0;
  int volume1 = 0;
  // setEstimate sends each switch as an integer parameter of 1 or 0.
  bool rllr = false;
  bool useIc = false;
  bool useSsd = false;
  bool applyToInput = false;
  bool saveDerivative = false;
  bool fastAlgorithm = false;
  int order = 0;
};

// The helpers are public so that the rows of a case table can drive the fixture.
class WarpmendPlugin : public testsupport::PluginTest {
public:
  WarpmendPlugin() : PluginTest("Warpmend") {}
  using PluginTest::apply;
  using PluginTest::control;
  using PluginTest::dir;

  // A loaded plug-in past initPlugin; the scene directives come first (documents to open).
  void start(const std::vector<testsupport::Strings>& directives = {}) {
    // The run is loaded first, then the directives applied, then init, so the documents are open
    // when initPlugin runs. On a failed init, ASSERT_TRUE returns only from start, and the calling
    // test goes on unless it checks.
    load();
    for (const auto& d : directives)
      apply(d);
    ASSERT_TRUE(init());
  }

  // The "task" string parameter selects what execute does; endCall follows with a label naming the
  // task, and execute's result is returned unchanged.
  bool task(const std::string& name) {
    control().setStringParameter("task", name);
    const bool result = session().object().execute();
    control().endCall("execute " + name);
    return result;
  }

  // Every call writes all eleven parameters, so options left at their defaults are sent as 0
  // instead of keeping values from an earlier row.
  void setEstimate(const std::string& file0, const std::string& file1, const EstimateOptions& o) {
    hostsim::HostControl& c = control();
    c.setStringParameter("file0", file0);
    c.setStringParameter("file1", file1);
    c.setIntParameter("volume0", o.volume0);
    c.setIntParameter("volume1", o.volume1);
    c.setIntParameter("rllr", o.rllr ? 1 : 0);
    c.setIntParameter("use_ic", o.useIc ? 1 : 0);
    c.setIntParameter("use_ssd", o.useSsd ? 1 : 0);
    c.setIntParameter("apply_to_input", o.applyToInput ? 1 : 0);
    c.setIntParameter("save_derivative", o.saveDerivative ? 1 : 0);
    c.setIntParameter("fast_algorithm", o.fastAlgorithm ? 1 : 0);
    c.setIntParameter("order", o.order);
  }

  // Only rllr, vdm and files are set. files is one string, and the tests put several paths in it,
  // separated by newlines.
  void setApply(const std::string& vdm, const std::string& files, bool rllr = false) {
    control().setIntParameter("rllr", rllr ? 1 : 0);
    control().setStringParameter("vdm", vdm);
    control().setStringParameter("files", files);
  }

  // The parts are joined with "/" and not normalised, so the tests can build other spellings of
  // the same path by hand.
  std::string file(const std::string& name) const { return dir() + "/" + name; }

  // The pair's runs as <stem>_ap.fmr and <stem>_pa.fmr.
  void writePair(const demo::PairSpec& spec, bool floatSamples = true, const std::string& stem = "run") {
    std::vector<warpmend::Volume> ap, pa;
    // Volume t of each run comes from distortedVolume with the sign argument 1 for the ap run and
    // -1 for the pa run.
    for (int t = 0; t < spec.volumes; ++t) {
      ap.push_back(demo::distortedVolume(spec, 1, t));
      pa.push_back(demo::distortedVolume(spec, -1, t));
    }
    demo::writeRun(dir(), stem + "_ap", spec, ap, floatSamples);
    demo::writeRun(dir(), stem + "_pa", spec, pa, floatSamples);
  }

  std::vector<std::string> messageBoxes() { return control().messageBoxes(); }
  std::vector<std::string> logLines() { return control().logLines(); }

  // Searches every parameter write recorded so far, including those from earlier calls in the same
  // fixture.
  bool wroteParameter(const std::string& name) {
    for (const hostsim::ParameterWrite& w : control().parametersWritten())
      if (w.name == name)
        return true;
    return false;
  }
};

inline bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// The maps of a map file written by the host.
inline std::vector<formats::FmrMap> readMaps(const std::string& path) {
  std::vector<formats::FmrMap> maps;
  std::string error;
  // EXPECT rather than ASSERT: a failed read is reported and whatever vector results is returned,
  // so callers go on and fail on its size.
  EXPECT_TRUE(formats::readFmrMaps(path, maps, error)) << path << ": " << error;
  return maps;
}

inline warpmend::Volume mapVolume(const std::string& path) {
  const std::vector<formats::FmrMap> maps = readMaps(path);
  // Exactly one map is expected; otherwise the failure is recorded and a default Volume is
  // returned.
  if (maps.size() != 1) {
    ADD_FAILURE() << path << " holds " << maps.size() << " maps";
    return {};
  }
  warpmend::Volume v(maps[0].dimX, maps[0].dimY, maps[0].nrOfSlices());
  // Values are copied in file order over the flat buffer of dimX x dimY x nrOfSlices.
  for (std::size_t i = 0; i < maps[0].values.size(); ++i)
    v[i] = maps[0].values[i];
  return v;
}

inline void writeMap(const std::string& path, const warpmend::Volume& v) {
  formats::FmrMap map;
  map.dimX = static_cast<uint16_t>(v.nx());
  map.dimY = static_cast<uint16_t>(v.ny());
  map.sliceField = static_cast<uint16_t>(v.nz());
  map.mapType = 1;
  map.name = "VDM";
  // voxelCount floats are copied from the volume's buffer in its own order.
  map.values.assign(v.data(), v.data() + v.voxelCount());
  std::string error;
  ASSERT_TRUE(formats::writeFmrMaps(path, {map}, error)) << error;
}

// The volumes of a run written by the plug-in, as floats.
inline std::vector<warpmend::Volume> runVolumes(const std::string& path) {
  formats::FmrHeader header;
  formats::FmrSamples samples;
  std::string error;
  EXPECT_TRUE(formats::readFmr(path, header, samples, error)) << path << ": " << error;
  std::vector<warpmend::Volume> out;
  // Sample t * n + i: volumes are stored one after another, each volumeSize samples long. The
  // header picks float or integer samples, and integers are converted to float.
  const std::size_t n = header.volumeSize();
  for (int t = 0; t < header.nrOfVolumes; ++t) {
    warpmend::Volume v(header.resolutionX, header.resolutionY, header.nrOfSlices);
    for (std::size_t i = 0; i < n; ++i)
      v[i] = header.hasFloatSamples() ? samples.floatSamples[t * n + i] : samples.intSamples[t * n + i];
    out.push_back(std::move(v));
  }
  return out;
}

// A scene directive that opens the run as an FMR document, for start() or apply().
inline testsupport::Strings openRun(const std::string& path) {
  return {"fmr", "open", path};
}

} // namespace warpmendtest
