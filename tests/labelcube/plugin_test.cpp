// Labelcube and Labelplane through the simulated host: the processing's runs, maps and settings
// file against the numpy reference of fixtures/make_perfusion.py (at the ends of the model's ranges
// too), the finishing commands on the host's time courses, the settings commands, the document
// rules and a table of hostile cases: refusals, failed saves that put every file of their step
// back, names that are one file, values that are not finite, leftovers of killed runs and settings
// files that are not files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/fmr.h"
#include "formats/vtc.h"
#include "frame/text.h"
#include "hostsim/formats/ownformats.h"
#include "hostsim/views/fmr.h"
#include "hostsim/views/volumemaps.h"
#include "hostsim/views/workspace.h"
#include "plugins/labelcube/demo/synthetic.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"
#include "tests/support/bounded_call.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"
#include "tests/support/endless_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/immutable.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/user_backups.h"

namespace {

using testsupport::Case;
using testsupport::contains;
using testsupport::Strings;

// The run pair of the fixture's host case: a 2 x 1 x 2 labelling run of 11 volumes (voxel 3 outside
// the brain) and a 2 x 1 x 4 calibration run of 3 volumes.
struct HostCase {
  Case c;
  int dimX, dimY, slices, volumes, tr, controlOdd, intType, calSlices, calVolumes;
  float bias;
};

HostCase hostCase() {
  for (Case& c : testsupport::CaseFile("perfusion_cases.txt").cases()) {
    if (c.header.at(0) == "host") {
      return {c,
              c.integer(1),
              c.integer(2),
              c.integer(3),
              c.integer(4),
              c.integer(5),
              c.integer(6),
              c.integer(7),
              c.integer(8),
              c.integer(9),
              static_cast<float>(c.at("bias").at(0))};
    }
  }
  ADD_FAILURE() << "no host case in the fixture";
  return {};
}

// Float32 results of float32 sums against the double-precision reference.
constexpr auto kRunTolerance = testsupport::mixed(2e-3, 1e-5);

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every regular file of a folder with its bytes.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Only regular files: a pipe or a link to a device would never end.
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] = readFile(entry.path().string());
    }
  }
  return files;
}

// A run's slice data from the file the host saved.
std::vector<float> savedRun(const std::string& path) {
  formats::FmrHeader header;
  formats::FmrSamples samples;
  std::string error;
  EXPECT_TRUE(formats::readFmr(path, header, samples, error)) << error;
  return samples.floatSamples;
}

class PerfusionPlugin : public testsupport::PluginTest {
protected:
  explicit PerfusionPlugin(const char* name = "Labelcube") : PluginTest(name) {}

  void SetUp() override { host_ = hostCase(); }

  // The dialog as its script leaves it before a processing call: the fixture's runs, PASL.
  void setDialog() {
    hostsim::HostControl& h = control();
    h.setFloatParameter("FMRBias", host_.bias);
    h.setStringParameter("ASLFileName", "asl.fmr");
    h.setStringParameter("CALFileName", "cal.fmr");
    h.setStringParameter("VMRFileName", "anatomy.vmr");
    h.setIntParameter("ControlOdd", host_.controlOdd);
    h.setIntParameter("IntType", host_.intType);
    h.setIntParameter("PSCScaling", 0);
    setModel("pasl");
    h.setStringParameter("T2sVTCFileName", "asl_T2s.vtc");
    h.setStringParameter("dMVTCFileName", "asl_dM.vtc");
    h.setStringParameter("rCBFVMPFileName", "asl_rCBF.vmp");
    h.setStringParameter("aCBFVMPFileName", "asl_aCBF.vmp");
    h.setStringParameter("MaskFileName", "");
  }

  void setModel(const std::string& sequence) {
    const std::vector<double>& p = host_.c.at(sequence + "params");
    const char* names[] = {"TR", "TE", "TI1", "TI2", "alpha", "lambda_gm", "T1_gm", "T1A", "T2s_gm"};
    for (std::size_t i = 0; i < 9; ++i) {
      control().setFloatParameter(names[i], static_cast<float>(p.at(i)));
    }
    control().setIntParameter("PASL", sequence == "pasl" ? 1 : 0);
    control().setIntParameter("CASL", sequence == "casl" ? 1 : 0);
  }

  // The workspace of a processing call: (the volume,) the labelling run, the calibration run.
  void openRuns(bool volume, int volumes = -1, int tr = -1) {
    const std::vector<float> samples = testsupport::toFloats(host_.c.at("samples"));
    const int v = volumes < 0 ? host_.volumes : volumes;
    const std::size_t perVolume = static_cast<std::size_t>(host_.dimX * host_.dimY * host_.slices);
    std::string error;
    ASSERT_TRUE(labelcube_demo::writeFloatRun(
        dir() + "/asl.fmr", {host_.dimX, host_.dimY, host_.slices, v}, tr < 0 ? host_.tr : tr,
        std::vector<float>(samples.begin(), samples.begin() + perVolume * v), error))
        << error;
    ASSERT_TRUE(labelcube_demo::writeFloatRun(
        dir() + "/cal.fmr", {host_.dimX, host_.dimY, host_.calSlices, host_.calVolumes}, host_.tr,
        testsupport::toFloats(host_.c.at("calibration")), error))
        << error;
    if (volume) {
      apply({"vmr", "synthetic", "anatomy.vmr", "6", "3", "6"});
    }
    apply({"fmr", "open", dir() + "/asl.fmr"});
    apply({"fmr", "open", dir() + "/cal.fmr"});
  }

  // Documents and files as they stand, to show that a refusal changed none of them.
  struct Snapshot {
    std::vector<std::string> documents;
    std::vector<std::vector<float>> data;
    std::vector<int> storage;
    std::vector<std::size_t> maps;
    std::map<std::string, std::string> files;
    // Names, data and maps as they were; a run's storage mode may carry the mark (3) that every
    // run the processing reads gets before anything is checked.
    bool sameDocuments(const Snapshot& o) const {
      bool marked = storage.size() == o.storage.size();
      for (std::size_t i = 0; marked && i < storage.size(); ++i) {
        marked = storage[i] == o.storage[i] || storage[i] == 3;
      }
      // Bit for bit, so that a NaN sample compares equal to itself.
      bool sameData = data.size() == o.data.size();
      for (std::size_t i = 0; sameData && i < data.size(); ++i) {
        sameData = data[i].size() == o.data[i].size() &&
                   (data[i].empty() ||
                    std::memcmp(data[i].data(), o.data[i].data(), data[i].size() * sizeof(float)) == 0);
      }
      return documents == o.documents && sameData && marked && maps == o.maps;
    }
  };
  Snapshot snapshot() {
    Snapshot s;
    const std::vector<hostsim::DocumentView> docs = control().documents();
    for (std::size_t i = 0; i < docs.size(); ++i) {
      s.documents.push_back(docs[i].fileName);
      const auto run = control().functionalRun(static_cast<int>(i));
      s.data.push_back(run ? run->floatData : std::vector<float>{});
      s.storage.push_back(run ? run->header.StorageMode : 0);
      s.maps.push_back(control().fmrMaps(static_cast<int>(i)).size());
    }
    s.files = filesIn(dir());
    return s;
  }

  // The finishing commands' input: what the host makes of the written runs on the volume's grid.
  void makeTimeCourses() {
    apply({"fmr", "open", dir() + "/rCBF.fmr"});
    apply({"fmr", "open", dir() + "/T2s.fmr"});
    apply({"current", "0"});
    apply({"vtc", "from-fmr", "3", "rCBF.vtc"});
    apply({"vtc", "from-fmr", "4", "T2s.vtc"});
    apply({"vtc", "from-fmr", "1", "dM.vtc"});
    apply({"vtc", "from-fmr", "2", "aCBF.vtc"});
  }

  bool logged(const std::string& line) { return contains(control().logLines(), line); }

  HostCase host_;
};

class LabelplanePlugin : public PerfusionPlugin {
protected:
  LabelplanePlugin() : PerfusionPlugin("Labelplane") {}
};

// The relative and absolute flow of both sequences, and every run the volume variant writes.
TEST_F(PerfusionPlugin, ProcessingWritesTheReferenceRunsAndMaps) {
  const std::size_t perVolume = static_cast<std::size_t>(host_.dimX * host_.dimY * host_.slices);
  for (const std::string sequence : {"pasl", "casl"}) {
    SCOPED_TRACE(sequence);
    load();
    openRuns(true);
    setDialog();
    setModel(sequence);
    ASSERT_TRUE(command("Process"));
    expectBalancedAndClean();

    const std::vector<double>& md = host_.c.at("rcbfrun");
    std::vector<double> rcbfRun;
    for (int t = 0; t < host_.volumes; ++t) {
      rcbfRun.insert(rcbfRun.end(), md.begin(), md.end());
    }
    EXPECT_ALL_CLOSE(savedRun(dir() + "/rCBF.fmr"), rcbfRun, kRunTolerance);
    EXPECT_ALL_CLOSE(savedRun(dir() + "/T2s.fmr"), host_.c.at("t2srun"), kRunTolerance);
    const std::vector<double>& baseline = host_.c.at(sequence + "dmbaseline");
    EXPECT_ALL_CLOSE(savedRun(dir() + "/dM.fmr"), baseline, testsupport::mixed(2e-3, 1e-4));

    // The labelling run's document is now the dM run; the calibration run's the aCBF run.
    const std::vector<hostsim::DocumentView> docs = control().documents();
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[1].fileName, "dM.fmr");
    EXPECT_EQ(docs[2].fileName, "aCBF.fmr");
    EXPECT_EQ(control().functionalRun(1)->header.StorageMode, 3);
    EXPECT_EQ(control().functionalRun(2)->header.StorageMode, 2);
    EXPECT_EQ(control().currentDocument(), 0);

    const std::vector<hostsim::FmrMapView> relative = control().fmrMaps(1);
    ASSERT_EQ(relative.size(), 1u);
    EXPECT_ALL_CLOSE(relative[0].values, host_.c.at("rcbfmap"), kRunTolerance);
    EXPECT_FLOAT_EQ(relative[0].header.Threshold, 0.01f);

    // The absolute flow on the calibration run's middle slices, the run's samples plus the bias.
    const std::vector<double>& flow = host_.c.at(sequence + "flow");
    const std::vector<hostsim::FmrMapView> absolute = control().fmrMaps(2);
    ASSERT_EQ(absolute.size(), 1u);
    const std::vector<float> middle(absolute[0].values.begin() + host_.dimX * host_.dimY,
                                    absolute[0].values.begin() + host_.dimX * host_.dimY + perVolume);
    EXPECT_ALL_CLOSE(middle, flow, testsupport::mixed(1e-3, 1e-4));
    const std::vector<float> cal = control().functionalRun(2)->floatData;
    EXPECT_FLOAT_EQ(cal[0], host_.bias);
    EXPECT_NEAR(cal[host_.dimX * host_.dimY], flow[0] + host_.bias, 1e-3);
    EXPECT_TRUE(filesIn(dir()).count("asl_rCBF.map") == 1 && filesIn(dir()).count("asl_aCBF.map") == 1);
    const std::string settings = readFile(dir() + "/ASL.settings");
    EXPECT_TRUE(
        contains(settings, sequence == "pasl" ? "Sequence Type  : PASL\nTI1  : " : "tag width  : 1500\n"))
        << settings;
    EXPECT_TRUE(contains(settings, "ASL Calibration File  : cal.fmr\n"));
    destroy();
  }
}

// The slice variant computes the same maps and leaves both runs as they were.
TEST_F(LabelplanePlugin, ProcessingPutsTheMapsOnTheRunsThemselves) {
  load();
  openRuns(false);
  setDialog();
  control().setStringParameter("VMRFileName", "");
  const Snapshot before = snapshot();
  ASSERT_TRUE(command("Process"));
  EXPECT_TRUE(logged("// Labelflow>  ASL (slice) data processing (aCBF) completed."));
  const Snapshot after = snapshot();
  EXPECT_EQ(after.documents, before.documents);
  EXPECT_EQ(after.data, before.data);
  EXPECT_EQ(filesIn(dir()).count("rCBF.fmr"), 0u);
  EXPECT_ALL_CLOSE(control().fmrMaps(0).at(0).values, host_.c.at("rcbfmap"), kRunTolerance);
  const std::vector<float> absolute = control().fmrMaps(1).at(0).values;
  const std::size_t slice = static_cast<std::size_t>(host_.dimX * host_.dimY);
  EXPECT_ALL_CLOSE(std::vector<float>(absolute.begin() + slice, absolute.begin() + 3 * slice),
                   host_.c.at("paslflow"), testsupport::mixed(1e-3, 1e-4));
  EXPECT_EQ(after.files.count("asl_rCBF.map") + after.files.count("asl_aCBF.map"), 2u);
  // The finishing commands need an anatomical volume, which this variant keeps closed.
  EXPECT_FALSE(command("FinalizeVMPs"));
  EXPECT_TRUE(logged("// Labelflow> VTC data file not created. Exiting plugin."));
  // The host answers the link with its failure value and an event, not a contract violation.
  bool noVolume = false;
  for (const hostsim::HostEvent& event : control().events()) {
    noVolume |= event.kind == hostsim::EventKind::NoCurrentDocument &&
                contains(event.text, "zlLinkVTCToCurrentVMR: the current document is no VMR");
  }
  EXPECT_TRUE(noVolume);
  expectBalancedAndClean();
}

// From the written runs through the host's time courses to the finished time courses and maps.
TEST_F(PerfusionPlugin, FinishingTrimsTheTimeCoursesAndMakesTheMaps) {
  load();
  openRuns(true);
  setDialog();
  ASSERT_TRUE(command("Process"));
  makeTimeCourses();
  ASSERT_TRUE(command("FinalizeVTCs"));
  const int n = 2 * (host_.volumes / 2) - 2;
  for (const char* name : {"asl_T2s.vtc", "asl_dM.vtc"}) {
    formats::VtcFile vtc;
    std::string error;
    ASSERT_TRUE(formats::readVtc(dir() + "/" + name, vtc, error)) << name << ": " << error;
    EXPECT_EQ(vtc.nrOfVolumes, n);
    EXPECT_EQ(vtc.protocolFile, "");
  }
  EXPECT_EQ(filesIn(dir()).count("T2s.vtc") + filesIn(dir()).count("dM.vtc"), 0u);

  control().setIntParameter("PSCScaling", 1);
  control().setStringParameter("MaskFileName", "missing.msk");
  ASSERT_TRUE(command("FinalizeVMPs"));
  EXPECT_TRUE(logged("// Labelflow> Wrong mask provided. Not using masking for generating maps ..."));
  const auto files = filesIn(dir());
  EXPECT_EQ(files.count("rCBF.vtc") + files.count("aCBF.vtc"), 0u);
  hostformats::VolumeMapSet relative;
  std::string error;
  ASSERT_TRUE(hostformats::readVolumeMapSet(dir() + "/asl_rCBF.vmp", relative, error)) << error;
  ASSERT_EQ(relative.maps.size(), 1u);
  EXPECT_EQ(relative.maps[0].name, "Relative CBF map (% max average dM)");
  EXPECT_EQ(relative.maps[0].mapType, 11);
  EXPECT_EQ(relative.maps[0].displayMode, 3);
  // The volume's grid is 2 x 1 x 2; plane 1 takes the runs' voxels of labelling slice 1.
  EXPECT_NEAR(relative.maps[0].values.at(2), host_.c.at("rcbfrun").at(2) - host_.bias, 1e-3);
  const auto maps = control().volumeMaps(0);
  ASSERT_TRUE(maps && maps->maps.size() == 1);
  EXPECT_EQ(maps->maps[0].name, "Absolute CBF map [ml/100g/min]");
  EXPECT_EQ(maps->maps[0].record.MapType, 15);
  EXPECT_EQ(maps->maps[0].record.DisplayMode, 1);
  EXPECT_EQ(maps->maps[0].values.at(0), 0.0f); // a skipped calibration slice
  EXPECT_NEAR(maps->maps[0].values.at(2), host_.c.at("paslflow").at(2), 1e-2);
  EXPECT_EQ(control().linkedVtc(0)->path.substr(control().linkedVtc(0)->path.find_last_of('/') + 1),
            "asl_dM.vtc");
  expectBalancedAndClean();
}

// The model's values at each end of their ranges, one at a time (fixtures/make_perfusion.py, the
// "bound" cases): the absolute flow stays finite and nonzero where the model gives one, as numpy's.
TEST_F(PerfusionPlugin, FlowAtTheEndsOfTheModelRanges) {
  const std::size_t slice = static_cast<std::size_t>(host_.dimX * host_.dimY);
  int cases = 0;
  for (const Case& c : testsupport::CaseFile("perfusion_cases.txt").cases()) {
    if (c.header.at(0) != "bound") {
      continue;
    }
    ++cases;
    SCOPED_TRACE(c.name());
    load();
    openRuns(true);
    setDialog();
    setModel(c.header.at(1));
    control().setFloatParameter(c.header.at(2), static_cast<float>(c.at("value").at(0)));
    ASSERT_TRUE(command("Process"));
    const std::vector<float> map = control().fmrMaps(2).at(0).values;
    const std::vector<float> middle(map.begin() + static_cast<long>(slice),
                                    map.begin() + static_cast<long>(3 * slice));
    EXPECT_ALL_CLOSE(middle, c.at("flow"), testsupport::mixed(1e-3, 1e-4));
    expectBalancedAndClean();
  }
  EXPECT_EQ(cases, 32);
}

// T1_gm is only recorded in the settings file: any value, 0 and NaN among them, gives the absolute
// outputs of the usual one, byte for byte.
TEST_F(PerfusionPlugin, T1GmLeavesTheAbsoluteOutputsAlone) {
  const char* const outputs[] = {"aCBF.fmr", "aCBF.stc", "asl_aCBF.map", "dM.stc"};
  std::map<std::string, std::string> usual;
  for (const float t1Gm : {1249.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), -1249.0f,
                           std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(t1Gm);
    load();
    openRuns(true);
    setDialog();
    control().setFloatParameter("T1_gm", t1Gm);
    ASSERT_TRUE(command("Process"));
    expectBalancedAndClean();
    for (const char* name : outputs) {
      const std::string bytes = readFile(dir() + "/" + name);
      ASSERT_FALSE(bytes.empty()) << name;
      if (usual.count(name) == 0) {
        usual[name] = bytes;
      }
      EXPECT_TRUE(bytes == usual[name]) << name;
      std::filesystem::remove(dir() + "/" + name);
    }
    EXPECT_TRUE(contains(readFile(dir() + "/ASL.settings"), frame::formatText("T1_gm=%g ms\n", t1Gm)));
    destroy();
  }
}

// A user's copy and hard link of the earlier settings file (the plug-in's own) and of the absolute
// flow run and map (the host's) outlive two processing calls with another model.
TEST_F(PerfusionPlugin, TheUsersBackupsOfEarlierOutputsAreKept) {
  const auto process = [&](const char* sequence, float alpha) {
    load();
    openRuns(true);
    setDialog();
    setModel(sequence);
    if (alpha > 0.0f) {
      control().setFloatParameter("alpha", alpha);
    }
    const bool done = command("Process");
    expectBalancedAndClean();
    destroy();
    return done;
  };
  ASSERT_TRUE(process("pasl", 0.0f));
  testsupport::expectUserBackupsOutliveLaterRuns(
      dir(), {"ASL.settings", "aCBF.stc", "asl_aCBF.map"},
      {[&] { return process("casl", 0.0f); }, [&] { return process("pasl", 0.8f); }});
}

// The offset of the flow runs at the ends of its range: the finished maps keep the flow.
TEST_F(PerfusionPlugin, FinishedMapsAtTheEndsOfTheOffsetRange) {
  for (const float bias : {-10000.0f, 10000.0f}) {
    SCOPED_TRACE(bias);
    load();
    openRuns(true);
    setDialog();
    control().setFloatParameter("FMRBias", bias);
    ASSERT_TRUE(command("Process"));
    makeTimeCourses();
    ASSERT_TRUE(command("FinalizeVTCs"));
    ASSERT_TRUE(command("FinalizeVMPs"));
    hostformats::VolumeMapSet relative;
    std::string error;
    ASSERT_TRUE(hostformats::readVolumeMapSet(dir() + "/asl_rCBF.vmp", relative, error)) << error;
    // Plane 1 of the volume's grid takes the runs' voxels of labelling slice 1.
    EXPECT_NEAR(relative.maps.at(0).values.at(2), host_.c.at("rcbfrun").at(2) - host_.bias, 1e-2);
    EXPECT_NEAR(control().volumeMaps(0)->maps.at(0).values.at(2), host_.c.at("paslflow").at(2), 1e-2);
    expectBalancedAndClean();
  }
}

// ---- Hostile inputs ------------------------------------------------------------------------------
// Refusals before anything is written, which leave the documents and the working folder as they
// were; refusals after the relative outputs, which the processing writes before it looks at the
// calibration run; saves that fail, which end the call with the message box and false and put
// every file of the step back as it was; and calls that succeed on hostile ground. No input and
// no earlier file changes unless the row says so, and a temporary time course is removed only once
// the results of its command are saved.
class PerfusionRefusals;

struct RefusalRow {
  const char* name;
  std::function<void(PerfusionRefusals&)> arrange; // after the runs are open and the dialog set
  const char* command;
  bool result;
  const char* box;      // a part of the message box ("@/" stands for the working folder); null for none
  const char* line;     // a log line of the call ("@/" as in box); null for none to check
  Strings added = {};   // files the call leaves in the working folder, in name order
  Strings removed = {}; // files it removes
  bool documentsKept = true;
  const char* plugin = "Labelcube";
  long fileSizeLimit = -1; // bytes a file may take during the call (as on a full disk); -1: no limit
  std::function<void(PerfusionRefusals&)> verify = {}; // further checks after the call
  // A file made immutable after arrange (the row is skipped where it cannot be).
  const char* immutable = nullptr;
  bool readOnlyFolder = false; // the working folder on a read-only mount after arrange (skipped likewise)
  int runs = 1; // calls, each ending as the row says, the folder compared with the one before the first
  std::function<void(PerfusionRefusals&)> again = {}; // before each call after the first
};

void PrintTo(const RefusalRow& row, std::ostream* out) {
  *out << row.name;
}

using FloatPokes = std::map<std::size_t, float>; // sample index -> value written there

class PerfusionRefusals : public PerfusionPlugin, public ::testing::WithParamInterface<RefusalRow> {
public:
  PerfusionRefusals() : PerfusionPlugin(GetParam().plugin) {}
  ~PerfusionRefusals() override {
    for (const int fd : held_) {
      close(fd);
    }
    testsupport::releaseImmutable(dir());
  }
  void setFloat(const char* name, float value) { control().setFloatParameter(name, value); }
  void setInt(const char* name, int value) { control().setIntParameter(name, value); }
  void setString(const char* name, const char* value) { control().setStringParameter(name, value); }
  void rerun() { ASSERT_TRUE(command("Process")); }
  // The row's call and what it must leave, after the runs are open and the dialog set.
  void endAsTheRowSays(const RefusalRow& row);
  void runsOf(int volumes, int tr) {
    load();
    openRuns(true, volumes, tr);
    setDialog();
  }
  // The two runs, the last documents, closed and opened again, as before another processing call.
  void reopenRuns() {
    for (int i = 0; i < 2; ++i) {
      apply({"close", std::to_string(control().documents().size() - 1)});
    }
    apply({"fmr", "open", dir() + "/asl.fmr"});
    apply({"fmr", "open", dir() + "/cal.fmr"});
  }
  void finishingInput() {
    rerun();
    makeTimeCourses();
  }
  // The maps' input: the finished time courses, the dM one of which the maps link back.
  void mapsInput() {
    finishingInput();
    ASSERT_TRUE(command("FinalizeVTCs"));
  }
  // A processing call of the run named without a calibration run (relative outputs only, false);
  // the dialog's runs are set back after it.
  void processUncalibrated(const char* run) {
    setString("ASLFileName", run);
    setString("CALFileName", "");
    EXPECT_FALSE(command("Process"));
    setString("ASLFileName", "asl.fmr");
    setString("CALFileName", "cal.fmr");
  }
  // The input of the finishing command named.
  void inputOf(const std::string& finishing) {
    if (finishing == "FinalizeVMPs") {
      mapsInput();
    } else {
      finishingInput();
    }
  }
  void applyWords(const Strings& words) { apply(words); }
  hostsim::HostControl& hostControl() { return control(); }
  std::string folder() const { return dir(); }
  // A name in the working folder spelled through its parent: "../<folder>/<name>".
  std::string throughParent(const char* name) const {
    return "../" + std::filesystem::path(dir()).filename().string() + "/" + name;
  }
  // A folder where the call would write a file: the host's save of that name fails.
  void takeName(const char* name) { ASSERT_TRUE(std::filesystem::create_directory(dir() + "/" + name)); }
  // A float run of the fixture's slice size written (and opened), its samples counting up from 500
  // but where pokes put other values.
  void openRun(const char* name, int slices, int volumes, bool open = true, const FloatPokes& pokes = {}) {
    std::vector<float> samples(static_cast<std::size_t>(host_.dimX * host_.dimY * slices * volumes));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = pokes.count(i) != 0 ? pokes.at(i) : 500.0f + static_cast<float>(i);
    }
    std::string error;
    ASSERT_TRUE(labelcube_demo::writeFloatRun(dir() + "/" + name, {host_.dimX, host_.dimY, slices, volumes},
                                              host_.tr, samples, error))
        << error;
    if (open) {
      apply({"fmr", "open", dir() + "/" + name});
    }
  }
  // A run <stem>.fmr of the fixture's slice size as another program writes it: a header of the
  // fewest keys (TR 999) beside its data file.
  void writeShortHeaderRun(const std::string& stem, int slices, int volumes) {
    const std::string name = stem + ".fmr";
    openRun(name.c_str(), slices, volumes, false);
    writeText(name.c_str(), "NrOfVolumes: " + std::to_string(volumes) +
                                "\nNrOfSlices: " + std::to_string(slices) + "\nPrefix: \"" + stem +
                                "\"\nDataType: 2\nTR: 999\nResolutionX: 2\nResolutionY: 1\n");
  }
  // A time course on the grid of the host's time courses: 16-bit or float, every sample 7 but where
  // pokes put other values.
  void writeTimeCourse(const char* name, int16_t dataType, int16_t volumes, const FloatPokes& pokes = {}) {
    formats::VtcFile vtc;
    vtc.dataType = dataType;
    vtc.nrOfVolumes = volumes;
    vtc.resolution = 3;
    vtc.xEnd = 6;
    vtc.yEnd = 3;
    vtc.zEnd = 6;
    const std::size_t samples = static_cast<std::size_t>(2 * 1 * 2 * volumes);
    if (vtc.hasFloatSamples()) {
      vtc.floatSamples.assign(samples, 7.0f);
      for (const auto& [at, value] : pokes) {
        vtc.floatSamples.at(at) = value;
      }
    } else {
      vtc.intSamples.assign(samples, 7);
    }
    std::string error;
    ASSERT_TRUE(formats::writeVtc(dir() + "/" + name, vtc, error)) << error;
  }
  void writeText(const char* name, const std::string& text) { std::ofstream(dir() + "/" + name) << text; }
  void linkTo(const char* name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (dir() + "/" + name).c_str()), 0);
  }
  void makePipe(const char* name) { ASSERT_EQ(mkfifo((dir() + "/" + name).c_str(), 0600), 0); }
  // A temporary file that a live run is writing: created and locked, and held through the call.
  void holdLive(const char* name) {
    const int fd = safefile::createLocked(dir() + "/" + name, 0600);
    ASSERT_GE(fd, 0);
    held_.push_back(fd);
  }
  void answerSave(const std::string& path) {
    control().queueAnswer(hostsim::Answer::ofSaveFile(dir() + path));
  }
  void answerOpen(const std::string& path) {
    control().queueAnswer(hostsim::Answer::ofOpenFile(dir() + path));
  }

private:
  std::vector<int> held_;
};

// What the messages say of the files a failed step leaves.
constexpr const char* kRelativeKept = "Nothing of this call is saved: the files are as they were before it.";
constexpr const char* kRelativeSaved =
    "The relative flow outputs are saved; no absolute flow output is written.";
constexpr const char* kAbsoluteKept =
    "The relative flow outputs are saved; the absolute flow outputs are as they were before this call.";
constexpr const char* kCoursesKept =
    "Neither time course is saved: the files are as they were before this call.";
constexpr const char* kMapsKept = "Neither map is saved: the files are as they were before this call.";

// The files of a whole processing call of the volume variant, and of its relative step alone.
const Strings kAllOutputs = {"ASL.settings", "T2s.fmr", "T2s.stc", "aCBF.fmr", "aCBF.stc", "asl_aCBF.map",
                             "asl_rCBF.map", "dM.fmr",  "dM.stc",  "rCBF.fmr", "rCBF.stc"};
const Strings kRelativeOutputs = {"T2s.fmr", "T2s.stc",  "asl_rCBF.map", "dM.fmr",
                                  "dM.stc",  "rCBF.fmr", "rCBF.stc"};

// Texts the rows keep pointers to.
const char* kept(const std::string& text) {
  static std::deque<std::string> texts;
  return texts.emplace_back(text).c_str();
}

// A value out of its range: refused before anything is written (box with the range).
template <typename Value>
RefusalRow outOfRange(const char* name, const char* parameter, Value value, const char* box,
                      const char* command = "Process") {
  return {name,
          [=](PerfusionRefusals& r) {
            if constexpr (std::is_same_v<Value, int>) {
              r.setInt(parameter, value);
            } else {
              r.setFloat(parameter, value);
            }
          },
          command,
          false,
          box,
          nullptr};
}

// A model value out of its range: refused once the calibration run is read, after the relative
// outputs, with nothing of the absolute flow written.
RefusalRow modelOutOfRange(const char* name, const char* parameter, float value, const char* range) {
  RefusalRow row = outOfRange(name, parameter, value, kept(std::string(range) + " " + kRelativeSaved));
  row.added = kRelativeOutputs;
  row.documentsKept = false;
  return row;
}

// A finishing command whose output parameter names a file the host cannot save: the message box
// and the log line name it, and every file of the command is as it was; earlier, when given, is a
// result of an earlier call at the name of the command's first output, which must stay whole.
RefusalRow unsaved(const char* name, const char* command, const char* parameter, const char* path,
                   const char* earlier = nullptr) {
  const bool maps = std::string(command) == "FinalizeVMPs";
  const char* box = kept(std::string("Could not save ") + path + ": the host could not write the file. " +
                         (maps ? kMapsKept : kCoursesKept));
  const char* line = kept(std::string("// Labelflow> ") + box + " Exiting plugin.");
  return {name,
          [=](PerfusionRefusals& r) {
            r.inputOf(command);
            if (earlier != nullptr) {
              r.writeText(earlier, "an earlier result\n");
            }
            r.setString(parameter, path);
          },
          command,
          false,
          box,
          line};
}

// A calibration run with one sample that is not a finite number: its voxel's M0 is not one either,
// and the absolute flow is refused after the relative outputs are saved.
RefusalRow nonFiniteCalibration(const char* name, float value) {
  return {name,
          [=](PerfusionRefusals& r) {
            r.openRun("calbad.fmr", 4, 3, true, {{2, value}});
            r.setString("CALFileName", "calbad.fmr");
          },
          "Process",
          false,
          kept(std::string("Values of the absolute CBF map would not be finite numbers (1 of them). ") +
               kRelativeSaved),
          nullptr,
          kRelativeOutputs,
          {},
          false};
}

// The finishing commands with output names given by names (parameter, value): refused before
// anything is written, with box naming the two names that are one file.
RefusalRow collision(const char* name, const char* command,
                     const std::vector<std::pair<const char*, const char*>>& names, const char* box) {
  return {name,
          [=](PerfusionRefusals& r) {
            r.inputOf(command);
            for (const auto& [parameter, value] : names) {
              r.setString(parameter, value);
            }
          },
          command,
          false,
          box,
          nullptr};
}

// A finishing command whose first output is named as a file (in the working folder) of a run the
// processing read, whose document the processing renamed and so no longer lists: through the
// folder's parent, or by a link out.vtc or out.vmp to it. Refused before anything is written.
RefusalRow overAReadRun(const char* name, const char* command, const char* file, bool link) {
  const bool maps = std::string(command) == "FinalizeVMPs";
  const char* parameter = maps ? "rCBFVMPFileName" : "dMVTCFileName";
  const char* linkName = maps ? "out.vmp" : "out.vtc";
  return {name,
          [=](PerfusionRefusals& r) {
            r.inputOf(command);
            if (link) {
              r.linkTo(linkName, file);
            }
            r.setString(parameter, link ? linkName : r.throughParent(file).c_str());
          },
          command,
          false,
          kept((link ? std::string("The output ") + linkName + " and" : std::string("and")) +
               " the input @/" + file + " are one file; nothing is written."),
          nullptr};
}

// A settings file that cannot be read as one: the defaults are set and the log says why.
RefusalRow unreadableSettings(const char* name, std::function<void(PerfusionRefusals&)> arrange,
                              const char* command, const char* why) {
  RefusalRow row{
      name,
      [=](PerfusionRefusals& r) {
        r.setFloat("TR", 1.0f);
        arrange(r);
      },
      command,
      true,
      nullptr,
      kept(std::string("Labelflow> Settings file not read: ") + why + ". Using default settings ...")};
  row.verify = [](PerfusionRefusals& r) { EXPECT_EQ(r.hostControl().floatParameter("TR"), 2500.0f); };
  return row;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A mask that is a pipe or a link to /dev/zero: the host refuses it at once, and the maps are made
// without a mask, as for any mask that does not load.
RefusalRow endlessMask(const char* name, testsupport::Endless kind) {
  RefusalRow row{name,
                 [kind](PerfusionRefusals& r) {
                   r.mapsInput();
                   ASSERT_TRUE(testsupport::makeEndless(r.folder() + "/endless.msk", kind));
                   r.setString("MaskFileName", "endless.msk");
                 },
                 "FinalizeVMPs",
                 true,
                 nullptr,
                 "// Labelflow> Wrong mask provided. Not using masking for generating maps ..."};
  row.added = {"asl_aCBF.vmp", "asl_rCBF.vmp"};
  row.removed = {"aCBF.vtc", "rCBF.vtc"};
  row.documentsKept = false;
  row.verify = [kind](PerfusionRefusals& r) {
    EXPECT_TRUE(testsupport::stillEndless(r.folder() + "/endless.msk", kind));
  };
  return row;
}

// An earlier slice map the host cannot replace (immutable), met by three processing calls: each
// ends with the failed save and the absolute outputs as they were, and none puts the map back, so
// none reports a failed put-back or leaves a copy of it beside it.
RefusalRow immutableEarlierMap(const char* name, const char* plugin, const Strings& added) {
  RefusalRow row{
      name,
      [](PerfusionRefusals& r) { r.writeText("asl_aCBF.map", "an earlier map\n"); },
      "Process",
      false,
      kept(std::string("Could not save asl_aCBF.map: the host could not write the file. ") + kAbsoluteKept),
      nullptr,
      added,
      {},
      false,
      plugin};
  row.immutable = "asl_aCBF.map";
  row.runs = 3;
  row.again = [](PerfusionRefusals& r) { r.reopenRuns(); };
  return row;
}

// Processing in a read-only folder: no file can be written, and the host's runs, never there,
// need no removal.
RefusalRow readOnlyFolder(const char* name, const char* plugin, const char* unsaved) {
  RefusalRow row{name,
                 [](PerfusionRefusals&) {},
                 "Process",
                 false,
                 kept(std::string("Could not save ") + unsaved + ": the host could not write the file. " +
                      kRelativeKept),
                 nullptr,
                 {},
                 {},
                 false,
                 plugin};
  row.readOnlyFolder = true;
  return row;
}

// The absolute map of a calibrated processing call cannot be saved (obstacle, then why in the
// box): the relative outputs stay saved, and the earlier settings and absolute run are put back.
RefusalRow absoluteMapUnsaved(const char* name, std::function<void(PerfusionRefusals&)> obstacle,
                              const char* why) {
  return {name,
          [=](PerfusionRefusals& r) {
            r.writeText("ASL.settings", "earlier settings\n");
            r.openRun("aCBF.fmr", 4, 3, false);
            obstacle(r);
          },
          "Process",
          false,
          kept(std::string("Could not save asl_aCBF.map: ") + why + " " + kAbsoluteKept),
          nullptr,
          kRelativeOutputs,
          {},
          false};
}

const RefusalRow kRefusals[] = {
    endlessMask("MaskAPipe", testsupport::Endless::Pipe),
    endlessMask("MaskALinkToDevZero", testsupport::Endless::Zero),
    {"RerunAfterTheRunsWereRenamed", [](PerfusionRefusals& r) { r.rerun(); }, "Process", true, nullptr,
     "// Labelflow> FMR not found! Exiting plugin ..."},
    {"FiveVolumes", [](PerfusionRefusals& r) { r.runsOf(5, 2000); }, "Process", false, "at least 6", nullptr},
    {"ControlOddTwo", [](PerfusionRefusals& r) { r.setInt("ControlOdd", 2); }, "Process", false,
     "ControlOdd must be 0 or 1.", nullptr},
    {"IntTypeThree", [](PerfusionRefusals& r) { r.setInt("IntType", 3); }, "Process", false,
     "IntType must be 1 (linear) or 2 (spline).", nullptr},
    {"SplineWithZeroTr", [](PerfusionRefusals& r) { r.runsOf(11, 0); }, "Process", false,
     "TR must be positive", nullptr},
    {"PercentOfNoPositiveMaximum",
     [](PerfusionRefusals& r) {
       r.setInt("PSCScaling", 1);
       r.setInt("ControlOdd", 1); // the fixture's labels read as controls: every difference negative
     },
     "Process", false, "percent scaling needs one", nullptr},
    {"ShortRunName", [](PerfusionRefusals& r) { r.setString("ASLFileName", "a.f"); }, "Process", false,
     "too short", nullptr},
    // The labelling run is marked before its data type is looked at.
    {"SixteenBitAslRun",
     [](PerfusionRefusals& r) {
       r.applyWords({"fmr", "synthetic", "int.fmr", "2", "1", "2", "11", "int16", "ramp"});
       r.setString("ASLFileName", "int.fmr");
     },
     "Process",
     false,
     nullptr,
     "// Labelflow> ASL data not stored in float representation. Exiting plugin.",
     {},
     {},
     true,
     "Labelcube",
     -1,
     [](PerfusionRefusals& r) { EXPECT_EQ(r.hostControl().functionalRun(3)->header.StorageMode, 3); }},
    {"SixteenBitTimeCourse",
     [](PerfusionRefusals& r) {
       r.finishingInput();
       r.writeTimeCourse("T2s.vtc", 1, 11);
     },
     "FinalizeVTCs", false, "does not hold float data", nullptr},
    {"RefusedMapSet",
     [](PerfusionRefusals& r) {
       r.finishingInput();
       r.applyWords({"vmp", "refuse-next"});
     },
     "FinalizeVMPs", false, "did not create the rCBF map", nullptr},

    // The model's values out of their ranges (among them values that made every map infinite or
    // zero), refused once the calibration run is read.
    modelOutOfRange("ZeroAlpha", "alpha", 0.0f,
                    "The parameter alpha (labelling efficiency) is 0; it must lie in [0.1, 1]."),
    modelOutOfRange("TinyAlpha", "alpha", 2e-38f,
                    "The parameter alpha (labelling efficiency) is 2e-38; it must lie in [0.1, 1]."),
    modelOutOfRange("NegativeAlpha", "alpha", -1.0f,
                    "The parameter alpha (labelling efficiency) is -1; it must lie in [0.1, 1]."),
    modelOutOfRange("AlphaAboveOne", "alpha", 1.5f,
                    "The parameter alpha (labelling efficiency) is 1.5; it must lie in [0.1, 1]."),
    modelOutOfRange("NaNAlpha", "alpha", kNaN,
                    "The parameter alpha (labelling efficiency) is nan; it must lie in [0.1, 1]."),
    modelOutOfRange("ZeroTi1", "TI1", 0.0f,
                    "The parameter TI1 (labelled bolus duration, ms) is 0; it must lie in [10, 20000]."),
    modelOutOfRange("TinyTi1", "TI1", 2e-38f,
                    "The parameter TI1 (labelled bolus duration, ms) is 2e-38; it must lie in [10, 20000]."),
    modelOutOfRange("ZeroLambda", "lambda_gm", 0.0f,
                    "The parameter lambda_gm (partition coefficient) is 0; it must lie in [0.1, 2]."),
    modelOutOfRange("TinyLambda", "lambda_gm", 2e-38f,
                    "The parameter lambda_gm (partition coefficient) is 2e-38; it must lie in [0.1, 2]."),
    modelOutOfRange("HugeLambda", "lambda_gm", 3e38f,
                    "The parameter lambda_gm (partition coefficient) is 3e+38; it must lie in [0.1, 2]."),
    modelOutOfRange("NaNLambda", "lambda_gm", kNaN,
                    "The parameter lambda_gm (partition coefficient) is nan; it must lie in [0.1, 2]."),
    modelOutOfRange("ZeroT1A", "T1A", 0.0f,
                    "The parameter T1A (T1 of arterial blood, ms) is 0; it must lie in [500, 5000]."),
    modelOutOfRange("TinyT1A", "T1A", 2e-38f,
                    "The parameter T1A (T1 of arterial blood, ms) is 2e-38; it must lie in [500, 5000]."),
    modelOutOfRange("InfiniteT1A", "T1A", kInf,
                    "The parameter T1A (T1 of arterial blood, ms) is inf; it must lie in [500, 5000]."),
    modelOutOfRange("ZeroT2s", "T2s_gm", 0.0f,
                    "The parameter T2s_gm (T2* of grey matter, ms) is 0; it must lie in [10, 1000]."),
    modelOutOfRange("TinyT2s", "T2s_gm", 2e-38f,
                    "The parameter T2s_gm (T2* of grey matter, ms) is 2e-38; it must lie in [10, 1000]."),
    modelOutOfRange("ZeroTr", "TR", 0.0f,
                    "The parameter TR (repetition time, ms) is 0; it must lie in (0, 20000]."),
    modelOutOfRange("HugeTr", "TR", 3e38f,
                    "The parameter TR (repetition time, ms) is 3e+38; it must lie in (0, 20000]."),
    modelOutOfRange("NegativeTe", "TE", -13.0f,
                    "The parameter TE (echo time, ms) is -13; it must lie in [0, 200]."),
    modelOutOfRange("InfiniteTe", "TE", kInf,
                    "The parameter TE (echo time, ms) is inf; it must lie in [0, 200]."),
    modelOutOfRange("PulsedWithoutInversionTime", "TI2", 0.0f,
                    "The parameter TI2 (inversion time, ms) is 0; it must lie in (0, 20000]."),
    modelOutOfRange("HugeTi2", "TI2", 3e38f,
                    "The parameter TI2 (inversion time, ms) is 3e+38; it must lie in (0, 20000]."),
    {"NeitherSequence",
     [](PerfusionRefusals& r) { r.setInt("PASL", 0); },
     "Process",
     false,
     kept(std::string("Neither PASL nor CASL is selected. ") + kRelativeSaved),
     nullptr,
     kRelativeOutputs,
     {},
     false},

    // The offset of the flow runs: beyond +-10000 the flow values drown in it.
    outOfRange("NaNBias", "FMRBias", kNaN, "The parameter FMRBias is nan; it must lie in [-10000, 10000]."),
    outOfRange("HugeBias", "FMRBias", 3e38f,
               "The parameter FMRBias is 3e+38; it must lie in [-10000, 10000]."),
    {"HugeBiasWhenFinishing",
     [](PerfusionRefusals& r) {
       r.mapsInput();
       r.setFloat("FMRBias", 3e38f);
     },
     "FinalizeVMPs", false, "The parameter FMRBias is 3e+38; it must lie in [-10000, 10000].", nullptr},

    // Any "PSCScaling" but 0 scales the relative flow to percent of its largest voxel.
    {"PercentScalingMinusThree",
     [](PerfusionRefusals& r) { r.setInt("PSCScaling", -3); },
     "Process",
     true,
     nullptr,
     "// Labelflow>  ASL slice data processing (aCBF) completed.",
     kAllOutputs,
     {},
     false,
     "Labelcube",
     -1,
     [](PerfusionRefusals& r) {
       const hostsim::FmrMapView map = r.hostControl().fmrMaps(1).at(0);
       EXPECT_FLOAT_EQ(*std::max_element(map.values.begin(), map.values.end()), 100.0f);
       EXPECT_FLOAT_EQ(map.header.MaxValue, 50.0f);
     }},
    {"PercentScalingTwoWhenFinishing",
     [](PerfusionRefusals& r) {
       r.mapsInput();
       r.setInt("PSCScaling", 2);
     },
     "FinalizeVMPs",
     true,
     nullptr,
     "// Labelflow> VMP data files finalized correctly ...",
     {"asl_aCBF.vmp", "asl_rCBF.vmp"},
     {"aCBF.vtc", "rCBF.vtc"},
     true,
     "Labelcube",
     -1,
     [](PerfusionRefusals& r) {
       hostformats::VolumeMapSet relative;
       std::string error;
       ASSERT_TRUE(hostformats::readVolumeMapSet(r.folder() + "/asl_rCBF.vmp", relative, error)) << error;
       EXPECT_EQ(relative.maps.at(0).name, "Relative CBF map (% max average dM)");
       EXPECT_EQ(relative.maps.at(0).mapType, 11);
     }},

    // The calibration run is looked at after the relative outputs are saved.
    {"CalibrationWithFewerSlices",
     [](PerfusionRefusals& r) {
       r.openRun("thin.fmr", 1, 3);
       r.setString("CALFileName", "thin.fmr");
     },
     "Process",
     true,
     nullptr,
     "// Labelflow>  Inconsistent number of CAL slices. Exiting plugin.",
     kRelativeOutputs,
     {},
     false},
    {"CalibrationWithAnOddSurplus",
     [](PerfusionRefusals& r) {
       r.openRun("odd.fmr", 3, 3);
       r.setString("CALFileName", "odd.fmr");
     },
     "Process",
     true,
     nullptr,
     "// Labelflow> The calibration run odd.fmr has 3 slices of 2x1 voxels and the ASL run 2 of 2x1: the "
     "calibration run needs the ASL run's slices and an even number more, half of them skipped at each end.",
     kRelativeOutputs,
     {},
     false},
    // The labelling run is "dM.fmr" by then.
    {"CalibrationIsTheAslRun",
     [](PerfusionRefusals& r) { r.setString("CALFileName", "asl.fmr"); },
     "Process",
     true,
     nullptr,
     "// Labelflow> FMR not found! Exiting plugin ...",
     kRelativeOutputs,
     {},
     false},
    {"CalibrationNotOpen",
     [](PerfusionRefusals& r) { r.setString("CALFileName", "other.fmr"); },
     "Process",
     true,
     nullptr,
     "// Labelflow> FMR not found! Exiting plugin ...",
     kRelativeOutputs,
     {},
     false},

    // Values that are not finite numbers are never saved as a result.
    {"NaNInTheAslRun",
     [](PerfusionRefusals& r) {
       r.openRun("nan.fmr", 2, 11, true, {{5, kNaN}});
       r.setString("ASLFileName", "nan.fmr");
     },
     "Process", false,
     "Values of the run rCBF.fmr would not be finite numbers (11 of them); nothing is written.", nullptr},
    {"SliceNaNInTheAslRun",
     [](PerfusionRefusals& r) {
       r.applyWords({"close", "0"}); // the slice variant takes no more than two runs
       r.openRun("nan.fmr", 2, 11, true, {{5, kNaN}});
       r.setString("ASLFileName", "nan.fmr");
     },
     "Process",
     false,
     "Values of the relative CBF map would not be finite numbers (1 of them); nothing is written.",
     nullptr,
     {},
     {},
     true,
     "Labelplane"},
    nonFiniteCalibration("NaNInTheCalibrationRun", kNaN),
    // An infinite one would pass the background test (M0 <= 100) or divide the flow to 0.
    nonFiniteCalibration("InfinityInTheCalibrationRun", kInf),
    nonFiniteCalibration("MinusInfinityInTheCalibrationRun", -kInf),
    {"InfiniteTimeCourseWhenFinishing",
     [](PerfusionRefusals& r) {
       r.finishingInput();
       r.writeTimeCourse("asl_T2s.vtc", 2, 8);
       r.writeTimeCourse("dM.vtc", 2, 11, {{0, kInf}});
     },
     "FinalizeVTCs", false,
     kept(std::string("Values of the time course asl_dM.vtc would not be finite numbers (1 of them). ") +
          kCoursesKept),
     nullptr},
    {"NaNMapWhenFinishing",
     [](PerfusionRefusals& r) {
       r.mapsInput();
       r.writeTimeCourse("aCBF.vtc", 2, 11, {{0, kNaN}});
     },
     "FinalizeVMPs", false,
     kept(std::string("Values of the aCBF map would not be finite numbers (1 of them). ") + kMapsKept),
     nullptr},

    // Outputs that are one file with an input, a temporary time course or another output: refused
    // before anything is written, naming both.
    collision("TimeCourseNamedAsTheHostsDm", "FinalizeVTCs", {{"T2sVTCFileName", "dM.vtc"}},
              "The output dM.vtc and the temporary time course dM.vtc are one file; nothing is written."),
    collision(
        "TimeCourseNamedAsTheHostsRcbf", "FinalizeVTCs", {{"T2sVTCFileName", "./rCBF.vtc"}},
        "The output ./rCBF.vtc and the temporary time course rCBF.vtc are one file; nothing is written."),
    collision("TimeCourseNamedAsItsOwnTemporary", "FinalizeVTCs", {{"T2sVTCFileName", "T2s.vtc"}},
              "The output T2s.vtc and the temporary time course T2s.vtc are one file; nothing is written."),
    collision("TimeCoursesOfOneName", "FinalizeVTCs",
              {{"T2sVTCFileName", "out.vtc"}, {"dMVTCFileName", "./out.vtc"}},
              "The output ./out.vtc and the output out.vtc are one file; nothing is written."),
    collision("MapSetNamedAsTheHostsAcbf", "FinalizeVMPs", {{"aCBFVMPFileName", "aCBF.vtc"}},
              "The output aCBF.vtc and the temporary time course aCBF.vtc are one file; nothing is written."),
    collision("MapSetOverTheDmTimeCourse", "FinalizeVMPs", {{"rCBFVMPFileName", "asl_dM.vtc"}},
              "The output asl_dM.vtc and the time course asl_dM.vtc are one file; nothing is written."),
    collision("MapSetsOfOneName", "FinalizeVMPs",
              {{"rCBFVMPFileName", "m.vmp"}, {"aCBFVMPFileName", "./m.vmp"}},
              "The output ./m.vmp and the output m.vmp are one file; nothing is written."),
    // The files of the open runs (header and data file) and of the volume, which the finishing
    // commands list: the labelling run opened again, named through its folder or by a link.
    {"TimeCourseOverAnOpenRunsDataFile",
     [](PerfusionRefusals& r) {
       r.finishingInput();
       r.applyWords({"fmr", "open", r.folder() + "/asl.fmr"});
       r.setString("dMVTCFileName", r.throughParent("asl.stc").c_str());
     },
     "FinalizeVTCs", false, "and the input @/asl.stc are one file; nothing is written.", nullptr},
    {"TimeCourseLinkedToAnOpenRunsDataFile",
     [](PerfusionRefusals& r) {
       r.finishingInput();
       r.applyWords({"fmr", "open", r.folder() + "/asl.fmr"});
       r.linkTo("out.vtc", "asl.stc");
       r.setString("T2sVTCFileName", "out.vtc");
     },
     "FinalizeVTCs", false, "The output out.vtc and the input @/asl.stc are one file; nothing is written.",
     nullptr},
    {"MapSetOverAnOpenRunsHeader",
     [](PerfusionRefusals& r) {
       r.mapsInput();
       r.setString("aCBFVMPFileName", r.throughParent("T2s.fmr").c_str());
     },
     "FinalizeVMPs", false, "and the input @/T2s.fmr are one file; nothing is written.", nullptr},
    // The runs the processing read, whose documents it renamed (dM.fmr, aCBF.fmr).
    overAReadRun("TimeCourseOverTheProcessedRunsDataFile", "FinalizeVTCs", "asl.stc", false),
    overAReadRun("TimeCourseOverTheProcessedRunsHeader", "FinalizeVTCs", "asl.fmr", false),
    overAReadRun("TimeCourseOverTheCalibrationRunsDataFile", "FinalizeVTCs", "cal.stc", false),
    overAReadRun("TimeCourseLinkedToTheProcessedRunsDataFile", "FinalizeVTCs", "asl.stc", true),
    overAReadRun("MapSetOverTheProcessedRunsDataFile", "FinalizeVMPs", "asl.stc", false),
    overAReadRun("MapSetOverTheProcessedRunsHeader", "FinalizeVMPs", "asl.fmr", false),
    overAReadRun("MapSetOverTheCalibrationRunsDataFile", "FinalizeVMPs", "cal.stc", false),
    overAReadRun("MapSetLinkedToTheProcessedRunsDataFile", "FinalizeVMPs", "asl.stc", true),
    {"CalibrationRunIsAnOutput",
     [](PerfusionRefusals& r) {
       r.openRun("aCBF.fmr", 4, 3);
       r.setString("CALFileName", "aCBF.fmr");
     },
     "Process", false, "The output aCBF.fmr and the input @/aCBF.fmr are one file; nothing is written.",
     nullptr},
    // No run of that name is open yet: once the relative runs are saved, it would be this run's own.
    {"CalibrationNamedAsTheDmOutput", [](PerfusionRefusals& r) { r.setString("CALFileName", "dM.fmr"); },
     "Process", false, "The output dM.fmr and the calibration run dM.fmr are one file; nothing is written.",
     nullptr},
    // A run an earlier call without calibration read, whose document it renamed: the name of the
    // calibrated call's absolute run.
    {"AbsoluteRunOverAnEarlierCallsRun",
     [](PerfusionRefusals& r) {
       r.openRun("aCBF.fmr", 2, 11);
       r.processUncalibrated("aCBF.fmr");
     },
     "Process", false, "The output aCBF.fmr and the input @/aCBF.fmr are one file; nothing is written.",
     nullptr},
    {"AslDataFileLinkedFromAnOutput", [](PerfusionRefusals& r) { r.linkTo("dM.stc", "asl.stc"); }, "Process",
     false, "The output dM.stc and the input @/asl.stc are one file; nothing is written.", nullptr},
    {"SliceMapLinkedToTheCalibrationData",
     [](PerfusionRefusals& r) { r.linkTo("asl_aCBF.map", "cal.stc"); },
     "Process",
     false,
     "The output asl_aCBF.map and the input @/cal.stc are one file; nothing is written.",
     nullptr,
     {},
     {},
     true,
     "Labelplane"},

    // Saves that fail: every file of the step is put back as it was, earlier results byte for byte.
    {"ProcessingWhereNoFileCanBeWritten",
     [](PerfusionRefusals&) {},
     "Process",
     false,
     kept(std::string("Could not save rCBF.fmr: the host could not write the file. ") + kRelativeKept),
     kept(std::string("// Labelflow> Could not save rCBF.fmr: the host could not write the file. ") +
          kRelativeKept + " Exiting plugin."),
     {},
     {},
     false,
     "Labelcube",
     0},
    {"RelativeRunOverAnOlderOneOnAFullDisk",
     [](PerfusionRefusals& r) { r.openRun("rCBF.fmr", 2, 11, false); },
     "Process",
     false,
     "Could not save rCBF.fmr",
     nullptr,
     {},
     {},
     false,
     "Labelcube",
     0},
    // Every data file fits under the limit and no header of the host's does: the earlier runs'
    // short headers (TR 999), left beside the new data, are no saved runs.
    {"RunHeadersNotSaved",
     [](PerfusionRefusals& r) {
       for (const char* name : {"rCBF", "T2s", "dM"}) {
         r.writeShortHeaderRun(name, 2, 11);
       }
       r.writeShortHeaderRun("aCBF", 4, 3);
     },
     "Process",
     false,
     kept(std::string("Could not save rCBF.fmr: the host could not write the file. ") + kRelativeKept),
     nullptr,
     {},
     {},
     false,
     "Labelcube",
     300},
    {"EarlierRelativeOutputsKeptWhenALaterSaveFails",
     [](PerfusionRefusals& r) {
       r.openRun("rCBF.fmr", 2, 11, false);
       r.writeText("asl_rCBF.map", "an earlier map\n");
       r.takeName("dM.stc");
     },
     "Process",
     false,
     kept(std::string("Could not save dM.fmr: 'dM.stc' exists and is not a regular file. ") + kRelativeKept),
     nullptr,
     {},
     {},
     false},
    {"SliceMapsWhereNoFileCanBeWritten",
     [](PerfusionRefusals&) {},
     "Process",
     false,
     "Could not save asl_rCBF.map: the host could not write the file.",
     nullptr,
     {},
     {},
     false,
     "Labelplane",
     0},
    {"SliceAbsoluteMapNameTaken",
     [](PerfusionRefusals& r) {
       r.writeText("ASL.settings", "earlier settings\n");
       r.takeName("asl_aCBF.map");
     },
     "Process",
     false,
     kept(std::string("Could not save asl_aCBF.map: 'asl_aCBF.map' exists and is not a regular file. ") +
          kAbsoluteKept),
     nullptr,
     {"asl_rCBF.map"},
     {},
     false,
     "Labelplane"},
    immutableEarlierMap("ImmutableEarlierMapMetThreeTimes", "Labelcube", kRelativeOutputs),
    immutableEarlierMap("ImmutableEarlierSliceMapMetThreeTimes", "Labelplane", {"asl_rCBF.map"}),
    readOnlyFolder("ProcessingInAReadOnlyFolder", "Labelcube", "rCBF.fmr"),
    readOnlyFolder("SliceProcessingInAReadOnlyFolder", "Labelplane", "asl_rCBF.map"),
    absoluteMapUnsaved(
        "EarlierAbsoluteOutputsKeptWhenTheMapFails", [](PerfusionRefusals& r) { r.takeName("asl_aCBF.map"); },
        "'asl_aCBF.map' exists and is not a regular file."),
    absoluteMapUnsaved(
        "EarlierAbsoluteOutputsKeptWhileAnotherRunSavesTheMap",
        [](PerfusionRefusals& r) { r.holdLive("asl_aCBF.map.sylvane-part-eeeeee00"); },
        "another run is saving 'asl_aCBF.map': try again once it has ended."),
    unsaved("TimeCourseIntoAMissingFolder", "FinalizeVTCs", "T2sVTCFileName", "missing/asl_T2s.vtc"),
    unsaved("SecondTimeCourseIntoAMissingFolder", "FinalizeVTCs", "dMVTCFileName", "missing/asl_dM.vtc",
            "asl_T2s.vtc"),
    {"TimeCourseOverAnOlderOneOnAFullDisk",
     [](PerfusionRefusals& r) {
       r.finishingInput();
       r.writeTimeCourse("asl_T2s.vtc", 2, 8);
     },
     "FinalizeVTCs",
     false,
     "Could not save asl_T2s.vtc",
     nullptr,
     {},
     {},
     true,
     "Labelcube",
     16},
    unsaved("MapSetIntoAMissingFolder", "FinalizeVMPs", "rCBFVMPFileName", "missing/asl_rCBF.vmp"),
    unsaved("AbsoluteMapSetIntoAMissingFolder", "FinalizeVMPs", "aCBFVMPFileName", "missing/asl_aCBF.vmp",
            "asl_rCBF.vmp"),

    // Without a calibration the relative map is the finished set.
    {"MapsWithoutCalibration",
     [](PerfusionRefusals& r) {
       r.mapsInput();
       r.setString("aCBFVMPFileName", "");
     },
     "FinalizeVMPs",
     false,
     nullptr,
     "// Labelflow> CAL data not provided. Exiting plugin.",
     {"asl_rCBF.vmp"},
     {"rCBF.vtc"}},

    // What killed runs left beside a target goes at its next save; what a live run holds stays.
    {"LeftoversOfKilledRunsGoLiveOnesStay",
     [](PerfusionRefusals& r) {
       r.writeText("ASL.settings.sylvane-part-aaaaaa00", "left by a killed run\n");
       r.writeText("asl_rCBF.map.sylvane-part-bbbbbb00", "left by a killed run\n");
       r.writeText("rCBF.stc.sylvane-part-cccccc00", "left by a killed run\n");
       r.holdLive("ASL.settings.sylvane-part-dddddd00");
     },
     "Process",
     true,
     nullptr,
     "// Labelflow>  ASL slice data processing (aCBF) completed.",
     kAllOutputs,
     {"ASL.settings.sylvane-part-aaaaaa00", "asl_rCBF.map.sylvane-part-bbbbbb00",
      "rCBF.stc.sylvane-part-cccccc00"},
     false},

    // Settings files that are not one: named, never read whole, the defaults set.
    unreadableSettings(
        "SettingsFileIsAPipe", [](PerfusionRefusals& r) { r.makePipe("ASL.settings"); }, "SetDefaultFiles",
        "'ASL.settings' is not a regular file"),
    unreadableSettings(
        "SettingsFileIsALinkToAnEndlessDevice",
        [](PerfusionRefusals& r) { r.linkTo("ASL.settings", "/dev/zero"); }, "SetDefaultFiles",
        "'ASL.settings' is not a regular file"),
    unreadableSettings(
        "SettingsFileWithAFiveMegabyteLine",
        [](PerfusionRefusals& r) { r.writeText("ASL.settings", "TR  : " + std::string(5 << 20, '1')); },
        "SetDefaultFiles", "'ASL.settings' is too large (more than 1048576 bytes)"),
    unreadableSettings(
        "ImportedSettingsFileIsAPipe",
        [](PerfusionRefusals& r) {
          r.makePipe("mine.settings");
          r.answerOpen("/mine.settings");
        },
        "ImportSettingsFromFile", "'@/mine.settings' is not a regular file"),

    // A settings export that cannot be written is reported and returns true, like every settings
    // command; an older file stays.
    {"ExportIntoAMissingFolder", [](PerfusionRefusals& r) { r.answerSave("/missing/mine.settings"); },
     "ExportSettingsToFile", true, "Could not save the settings file", nullptr},
    {"ExportOverAnOlderFileOnAFullDisk",
     [](PerfusionRefusals& r) {
       r.writeText("mine.settings", "older settings\n");
       r.answerSave("/mine.settings");
     },
     "ExportSettingsToFile",
     true,
     "Could not save the settings file",
     nullptr,
     {},
     {},
     true,
     "Labelcube",
     8},
};

// What a call logs when it completed; a call that failed says none of it.
const char* const kCompletions[] = {"// Labelflow>  2D ASL data processing (rCBF) completed.",
                                    "// Labelflow>  ASL slice data processing (aCBF) completed.",
                                    "// Labelflow>  ASL (slice) data processing (aCBF) completed.",
                                    "// Labelflow> VTC data files finalized correctly ...",
                                    "// Labelflow> VMP data files finalized correctly ...",
                                    "// Labelflow> Current settings saved to file ..."};

TEST_P(PerfusionRefusals, EndAsTheRowSays) {
  const RefusalRow& row = GetParam();
  const bool slices = std::string(row.plugin) == "Labelplane";
  load();
  openRuns(!slices);
  setDialog();
  if (slices) {
    setString("VMRFileName", "");
  }
  if (row.immutable != nullptr && !testsupport::immutableFilesIn(dir())) {
    GTEST_SKIP() << "the immutable attribute cannot be set here (it needs CAP_LINUX_IMMUTABLE)";
  }
  if (row.readOnlyFolder && !testsupport::readOnlyFoldersIn(dir())) {
    GTEST_SKIP() << "no read-only mount can be made here (it needs CAP_SYS_ADMIN)";
  }
  // Bounded, so that an input read for ever fails the row instead of holding the suite.
  EXPECT_TRUE(testsupport::endsWithinBounds([&] { endAsTheRowSays(row); }));
}

void PerfusionRefusals::endAsTheRowSays(const RefusalRow& row) {
  row.arrange(*this);
  if (row.immutable != nullptr) {
    ASSERT_TRUE(testsupport::setImmutable(dir() + "/" + row.immutable, true));
  }
  if (row.readOnlyFolder) {
    ASSERT_TRUE(testsupport::makeReadOnly(dir()));
  }
  const Snapshot before = snapshot();
  const testsupport::FolderSnapshot files = testsupport::snapshotFolder(dir());
  for (int call = 1; call <= row.runs; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    if (call > 1) {
      row.again(*this);
    }
    const std::size_t boxes = control().messageBoxes().size();
    const std::size_t lines = control().logLines().size();
    bool result = false;
    {
      std::optional<testsupport::FileSizeLimit> limit;
      if (row.fileSizeLimit >= 0) {
        limit.emplace(static_cast<rlim_t>(row.fileSizeLimit));
        ASSERT_TRUE(limit->active());
      }
      result = command(row.command);
    }
    EXPECT_EQ(result, row.result);
    const Strings allLines = control().logLines();
    const Strings newLines(allLines.begin() + static_cast<long>(lines), allLines.end());
    const Strings all = control().messageBoxes();
    const Strings shown(all.begin() + static_cast<long>(boxes), all.end());
    if (row.box != nullptr) {
      ASSERT_EQ(shown.size(), 1u) << testsupport::joinedLines(newLines);
      EXPECT_TRUE(contains(shown[0], testsupport::inFolder(row.box, dir()))) << shown[0];
    } else {
      EXPECT_TRUE(shown.empty()) << testsupport::joinedLines(shown);
    }
    if (row.line != nullptr) {
      EXPECT_TRUE(contains(newLines, testsupport::inFolder(row.line, dir())))
          << testsupport::joinedLines(newLines);
    }
    // A failed call ends with its failure, and one that saved nothing reports nothing as done.
    if (!row.result) {
      ASSERT_FALSE(newLines.empty());
      EXPECT_TRUE(contains(newLines.back(), " Exiting plugin.")) << newLines.back();
    }
    for (const char* completion : kCompletions) {
      EXPECT_FALSE(!row.result && row.added.empty() && contains(newLines, completion)) << completion;
    }
    if (row.documentsKept) {
      EXPECT_TRUE(snapshot().sameDocuments(before));
    }
    const testsupport::FolderChanges changes =
        testsupport::compareSnapshots(files, testsupport::snapshotFolder(dir()));
    EXPECT_EQ(changes.added, row.added);
    EXPECT_EQ(changes.removed, row.removed);
    EXPECT_TRUE(changes.changed.empty()) << changes.changed.front();
    if (row.verify) {
      row.verify(*this);
    }
    expectBalancedAndClean();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PerfusionRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return info.param.name; });

// The settings file is written where the user chose and read from there: a file in another
// folder, both sequence flags, a 240-character calibration name. (The working folder's
// "ASL.settings" is no longer written over by an export to another folder, nor read instead.)
TEST_F(PerfusionPlugin, SettingsRoundTripThroughAFileInAnotherFolder) {
  load();
  apply({"vmr", "synthetic", "anatomy.vmr", "6", "3", "6"});
  setDialog();
  const std::string calibration = std::string(236, 'c') + ".fmr";
  control().setStringParameter("CALFileName", calibration);
  control().setIntParameter("CASL", 1);
  ASSERT_EQ(mkdir((dir() + "/elsewhere").c_str(), 0700), 0);
  const std::string path = dir() + "/elsewhere/mine.settings";
  control().queueAnswer(hostsim::Answer::ofSaveFile(path));
  ASSERT_TRUE(command("ExportSettingsToFile"));
  EXPECT_EQ(control().stringParameter("SettingsFileName"), "mine.settings");
  EXPECT_EQ(filesIn(dir()).count("ASL.settings"), 0u);
  EXPECT_TRUE(contains(readFile(path), "ASL Calibration File  : " + calibration + "\n"));

  control().queueAnswer(hostsim::Answer::ofOpenFile(path));
  ASSERT_TRUE(command("ImportSettingsFromFile"));
  EXPECT_EQ(control().intParameter("PASL"), 1);
  EXPECT_EQ(control().intParameter("CASL"), 1);
  EXPECT_EQ(control().floatParameter("TR"), 2500.0f);
  EXPECT_EQ(control().floatParameter("TI1"), 700.0f);
  EXPECT_EQ(control().floatParameter("TI2"), 1400.0f);
  EXPECT_EQ(control().floatParameter("TagEff"), 0.95f);
  EXPECT_EQ(control().floatParameter("PartCoeffGM"), 0.98f);
  EXPECT_EQ(control().floatParameter("T2GM"), 44.2f);
  EXPECT_EQ(control().floatParameter("T1GM"), 1249.0f);
  EXPECT_EQ(control().floatParameter("T1AB"), 1664.0f);
  EXPECT_EQ(control().floatParameter("dmThr"), 0.0f);
  EXPECT_FALSE(logged("Labelflow> Settings file not found. Using default settings ..."));

  // Without "ASL.settings" in the working folder the defaults are set; a cancelled import only logs.
  control().setFloatParameter("TR", 1.0f);
  ASSERT_TRUE(command("SetDefaultFiles"));
  EXPECT_TRUE(logged("Labelflow> Settings file not found. Using default settings ..."));
  EXPECT_EQ(control().floatParameter("TR"), 2500.0f);
  EXPECT_EQ(control().stringParameter("VMRFileName"), "anatomy.vmr");
  control().queueAnswer(hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile));
  EXPECT_TRUE(command("ImportSettingsFromFile"));
  EXPECT_TRUE(logged("// Labelflow> ASL file with calibration settings not selected."));
  EXPECT_EQ(control().stringParameter("SettingsFileName"), "");
  expectBalancedAndClean();
}

TEST_F(PerfusionPlugin, LoadAslDerivesTheOutputNames) {
  load();
  apply({"vmr", "synthetic", "anatomy.vmr", "6", "3", "6"});
  control().setFloatParameter("FMRBias", 0);
  control().queueAnswer(hostsim::Answer::ofOpenFile("C:\\data\\run1.fmr"));
  ASSERT_TRUE(command("LoadASL"));
  EXPECT_EQ(control().stringParameter("ASLFileName"), "run1.fmr");
  EXPECT_EQ(control().stringParameter("T2sFileName"), "run1_T2s.vtc");
  EXPECT_EQ(control().stringParameter("dMFileName"), "run1_dM.vtc");
  EXPECT_EQ(control().stringParameter("rCBFFileName"), "run1_rCBF.vmp");
  EXPECT_EQ(control().stringParameter("aCBFFileName"), "run1_aCBF.vmp");
  // A name too short to hold an extension is refused and sets nothing.
  control().queueAnswer(hostsim::Answer::ofOpenFile("/x/ab"));
  const std::size_t written = control().parametersWritten().size();
  EXPECT_FALSE(command("LoadASL"));
  EXPECT_EQ(control().parametersWritten().size(), written);
  EXPECT_EQ(control().messageBoxes().size(), 1u);
  control().queueAnswer(hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile));
  EXPECT_FALSE(command("LoadCAL"));
  EXPECT_TRUE(logged("// Labelflow> ASL CALIBRATION data file not selected correctly."));
}

TEST_F(LabelplanePlugin, LoadAslLeavesTheOutputNamesEmpty) {
  load();
  control().setFloatParameter("FMRBias", 0);
  control().queueAnswer(hostsim::Answer::ofOpenFile("/data/run1.fmr"));
  ASSERT_TRUE(command("LoadASL"));
  EXPECT_EQ(control().stringParameter("ASLFileName"), "run1.fmr");
  EXPECT_EQ(control().stringParameter("T2sFileName"), "");
  EXPECT_EQ(control().stringParameter("aCBFFileName"), "");
}

// The rules on open documents, run before the command is looked at: each refusal returns true.
struct RuleRow {
  const char* plugin;
  std::vector<Strings> scene;
  const char* line;
};

class DocumentRules : public ::testing::TestWithParam<RuleRow> {};

TEST_P(DocumentRules, RefuseBeforeTheCommand) {
  struct Plugin : testsupport::PluginTest {
    explicit Plugin(const char* name) : PluginTest(name) {}
    void TestBody() override {}
    using PluginTest::apply;
    using PluginTest::command;
    using PluginTest::control;
    using PluginTest::load;
  } p(GetParam().plugin);
  p.load();
  for (const Strings& words : GetParam().scene) {
    p.apply(words);
  }
  p.control().setFloatParameter("FMRBias", 0);
  EXPECT_TRUE(p.command("LoadASL"));
  EXPECT_EQ(p.control().messageBoxes().size(), 1u);
  EXPECT_TRUE(contains(p.control().logLines(), GetParam().line));
  EXPECT_TRUE(p.control().promptsAsked().empty());
  EXPECT_TRUE(testsupport::hostContractKept(p.control()));
}

const Strings kVmr = {"vmr", "synthetic", "a.vmr", "3", "3", "3"};
const Strings kFmr = {"fmr", "synthetic", "r.fmr", "2", "2", "1", "6", "float", "ramp"};

INSTANTIATE_TEST_SUITE_P(
    Table, DocumentRules,
    ::testing::Values(RuleRow{"Labelcube", {}, "// Labelflow> No VMR currently loaded. Exiting Labelcube."},
                      RuleRow{
                          "Labelcube", {kFmr}, "// Labelflow> No VMR currently loaded. Exiting Labelcube."},
                      RuleRow{"Labelcube",
                              {kVmr, kVmr},
                              "// Labelflow> More than one VMR currently loaded. Exiting Labelcube."},
                      RuleRow{"Labelplane",
                              {kVmr, kFmr},
                              "// Labelflow> One or more VMR currently loaded. Exiting Labelplane."},
                      RuleRow{"Labelplane",
                              {kFmr, kFmr, kFmr},
                              "// Labelflow> More than two  currently loaded. Exiting Labelplane."}));

} // namespace
