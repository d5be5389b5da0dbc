// Labelcube and Labelplane through the simulated host: the processing's runs, maps and settings
// file against the numpy reference of fixtures/make_perfusion.py, the finishing commands on the
// host's time courses, the settings commands, the document rules and a table of refusals that
// leave documents and files as they were.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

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
#include "hostsim/formats/ownformats.h"
#include "hostsim/views/fmr.h"
#include "hostsim/views/volumemaps.h"
#include "hostsim/views/workspace.h"
#include "plugins/labelcube/demo/synthetic.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/plugin_fixture.h"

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

// Every file of a folder with its bytes.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        files[name] = readFile(folder + "/" + name);
      }
    }
    closedir(dir);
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
    bool sameDocuments(const Snapshot& o) const {
      return documents == o.documents && data == o.data && storage == o.storage && maps == o.maps;
    }
    bool operator==(const Snapshot& o) const { return sameDocuments(o) && files == o.files; }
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
  // A user name equal to the temporary one keeps the result instead of deleting it.
  control().setStringParameter("T2sVTCFileName", "T2s.vtc");
  ASSERT_TRUE(command("FinalizeVTCs"));
  const int n = 2 * (host_.volumes / 2) - 2;
  for (const char* name : {"T2s.vtc", "asl_dM.vtc"}) {
    formats::VtcFile vtc;
    std::string error;
    ASSERT_TRUE(formats::readVtc(dir() + "/" + name, vtc, error)) << name << ": " << error;
    EXPECT_EQ(vtc.nrOfVolumes, n);
    EXPECT_EQ(vtc.protocolFile, "");
  }
  EXPECT_EQ(filesIn(dir()).count("dM.vtc"), 0u);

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

// ---- Hostile inputs ------------------------------------------------------------------------------
// Refusals, which leave the documents and the working folder exactly as they were, and saves that
// fail, which end the call with the message box and false: what was saved before stays, nothing
// else is written, no input and no older file changes, and a temporary time course is removed
// only once its result is saved.
class PerfusionRefusals;

struct RefusalRow {
  const char* name;
  std::function<void(PerfusionRefusals&)> arrange; // after the runs are open and the dialog set
  const char* command;
  bool result;
  const char* box; // a part of the message box; null for none
  const char* line;
  Strings added = {};   // files the call leaves in the working folder, in name order
  Strings removed = {}; // files it removes
  bool documentsKept = true;
  const char* plugin = "Labelcube";
  long fileSizeLimit = -1; // bytes a file may take during the call (as on a full disk); -1: no limit
};

void PrintTo(const RefusalRow& row, std::ostream* out) {
  *out << row.name;
}

class PerfusionRefusals : public PerfusionPlugin, public ::testing::WithParamInterface<RefusalRow> {
public:
  PerfusionRefusals() : PerfusionPlugin(GetParam().plugin) {}
  void setFloat(const char* name, float value) { control().setFloatParameter(name, value); }
  void setInt(const char* name, int value) { control().setIntParameter(name, value); }
  void setString(const char* name, const char* value) { control().setStringParameter(name, value); }
  void rerun() { ASSERT_TRUE(command("Process")); }
  void runsOf(int volumes, int tr) {
    load();
    openRuns(true, volumes, tr);
    setDialog();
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
  void applyWords(const Strings& words) { apply(words); }
  std::string folder() const { return dir(); }
  // A folder where the call would write a file: the host's save of that name fails.
  void takeName(const char* name) { ASSERT_TRUE(std::filesystem::create_directory(dir() + "/" + name)); }
  // A float run of the fixture's slice size written (and opened), its samples counting up from 500.
  void openRun(const char* name, int slices, int volumes, bool open = true) {
    std::vector<float> samples(static_cast<std::size_t>(host_.dimX * host_.dimY * slices * volumes));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = 500.0f + static_cast<float>(i);
    }
    std::string error;
    ASSERT_TRUE(labelcube_demo::writeFloatRun(dir() + "/" + name, {host_.dimX, host_.dimY, slices, volumes},
                                              host_.tr, samples, error))
        << error;
    if (open) {
      apply({"fmr", "open", dir() + "/" + name});
    }
  }
  // A time course on the grid of the host's time courses: 16-bit or float, every sample 7.
  void writeTimeCourse(const char* name, int16_t dataType, int16_t volumes) {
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
    } else {
      vtc.intSamples.assign(samples, 7);
    }
    std::string error;
    ASSERT_TRUE(formats::writeVtc(dir() + "/" + name, vtc, error)) << error;
  }
  void writeText(const char* name, const std::string& text) { std::ofstream(dir() + "/" + name) << text; }
  void answerSave(const std::string& path) {
    control().queueAnswer(hostsim::Answer::ofSaveFile(dir() + path));
  }
};

// A model or output parameter out of its range: refused before anything is written.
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

// A finishing command whose output parameter names a file the host cannot save: the message box and
// the log line name it; added and removed are what the call saved and cleared before it.
RefusalRow unsaved(const char* name, const char* command, const char* parameter, const char* path,
                   const Strings& added, const Strings& removed) {
  static std::deque<std::string> texts; // the rows keep pointers to their texts
  const char* box =
      texts.emplace_back(std::string("Could not save ") + path + ": the host could not write the file.")
          .c_str();
  const char* line = texts.emplace_back(std::string("// Labelflow> ") + box + " Exiting plugin.").c_str();
  return {name,
          [=](PerfusionRefusals& r) {
            if (std::string(command) == "FinalizeVMPs") {
              r.mapsInput();
            } else {
              r.finishingInput();
            }
            r.setString(parameter, path);
          },
          command,
          false,
          box,
          line,
          added,
          removed};
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const RefusalRow kRefusals[] = {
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
    outOfRange("ZeroAlpha", "alpha", 0.0f,
               "The parameter alpha (labelling efficiency) is 0; it must lie in (0, 1]."),
    outOfRange("ZeroTi1", "TI1", 0.0f, "The parameter TI1 (labelled bolus duration, ms) is 0;"),
    outOfRange("ZeroLambda", "lambda_gm", 0.0f, "The parameter lambda_gm (partition coefficient) is 0;"),
    outOfRange("ZeroT1A", "T1A", 0.0f, "The parameter T1A (T1 of arterial blood, ms) is 0;"),
    outOfRange("ZeroT2s", "T2s_gm", 0.0f, "The parameter T2s_gm (T2* of grey matter, ms) is 0;"),
    {"NeitherSequence", [](PerfusionRefusals& r) { r.setInt("PASL", 0); }, "Process", false,
     "Neither PASL nor CASL is selected.", nullptr},
    {"ShortRunName", [](PerfusionRefusals& r) { r.setString("ASLFileName", "a.f"); }, "Process", false,
     "too short", nullptr},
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

    // Values outside what the model allows, named with their range.
    outOfRange("NegativeAlpha", "alpha", -1.0f,
               "The parameter alpha (labelling efficiency) is -1; it must lie in (0, 1]."),
    outOfRange("AlphaAboveOne", "alpha", 1.5f, "The parameter alpha (labelling efficiency) is 1.5;"),
    outOfRange("ZeroTr", "TR", 0.0f,
               "The parameter TR (repetition time, ms) is 0; it must be a finite number "
               "greater than 0."),
    outOfRange("NegativeTe", "TE", -13.0f,
               "The parameter TE (echo time, ms) is -13; it must be a finite number of 0 or more."),
    outOfRange("InfiniteTe", "TE", kInf, "The parameter TE (echo time, ms) is inf;"),
    outOfRange("PulsedWithoutInversionTime", "TI2", 0.0f, "The parameter TI2 (inversion time, ms) is 0;"),
    outOfRange("NaNLambda", "lambda_gm", kNaN, "The parameter lambda_gm (partition coefficient) is nan;"),
    outOfRange("InfiniteT1A", "T1A", kInf, "The parameter T1A (T1 of arterial blood, ms) is inf;"),
    outOfRange("NegativeT1Gm", "T1_gm", -1249.0f, "The parameter T1_gm (T1 of grey matter, ms) is -1249;"),
    outOfRange("NaNAlpha", "alpha", kNaN, "The parameter alpha (labelling efficiency) is nan;"),
    outOfRange(
        "PercentScalingMinusThree", "PSCScaling", -3,
        "The parameter PSCScaling is -3; it must be 0 (average difference) or 1 (percent of the largest "
        "voxel)."),
    outOfRange("PercentScalingTwoWhenFinishing", "PSCScaling", 2, "The parameter PSCScaling is 2;",
               "FinalizeVMPs"),
    outOfRange("NaNBias", "FMRBias", kNaN, "The parameter FMRBias is nan; it must be a finite number."),

    // The calibration run is checked before anything is written.
    {"CalibrationWithFewerSlices",
     [](PerfusionRefusals& r) {
       r.openRun("thin.fmr", 1, 3);
       r.setString("CALFileName", "thin.fmr");
     },
     "Process", false, "The calibration run thin.fmr has 1 slices of 2x1 voxels and the ASL run 2 of 2x1",
     "// Labelflow>  Inconsistent number of CAL slices. Exiting plugin."},
    {"CalibrationWithAnOddSurplus",
     [](PerfusionRefusals& r) {
       r.openRun("odd.fmr", 3, 3);
       r.setString("CALFileName", "odd.fmr");
     },
     "Process", false, "has 3 slices", "// Labelflow>  Inconsistent number of CAL slices. Exiting plugin."},
    {"CalibrationIsTheAslRun", [](PerfusionRefusals& r) { r.setString("CALFileName", "asl.fmr"); }, "Process",
     false, "The calibration run asl.fmr is the ASL run itself", nullptr},
    {"CalibrationNotOpen", [](PerfusionRefusals& r) { r.setString("CALFileName", "other.fmr"); }, "Process",
     true, nullptr, "// Labelflow> FMR not found! Exiting plugin ..."},

    // Saves that fail: the processing's runs and maps.
    {"ProcessingWhereNoFileCanBeWritten",
     [](PerfusionRefusals&) {},
     "Process",
     false,
     "Could not save rCBF.fmr: the host could not write the file.",
     "// Labelflow> Could not save rCBF.fmr: the host could not write the file. Exiting plugin.",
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
    {"BoldRunsDataFileNameTaken",
     [](PerfusionRefusals& r) { r.takeName("T2s.stc"); },
     "Process",
     false,
     "Could not save T2s.fmr",
     nullptr,
     {"rCBF.fmr", "rCBF.stc"},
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
     [](PerfusionRefusals& r) { r.takeName("asl_aCBF.map"); },
     "Process",
     false,
     "Could not save asl_aCBF.map",
     nullptr,
     {"ASL.settings", "asl_rCBF.map"},
     {},
     false,
     "Labelplane"},

    // Saves that fail: the finishing, which then removes no temporary time course.
    unsaved("TimeCourseIntoAMissingFolder", "FinalizeVTCs", "T2sVTCFileName", "missing/asl_T2s.vtc", {}, {}),
    unsaved("SecondTimeCourseIntoAMissingFolder", "FinalizeVTCs", "dMVTCFileName", "missing/asl_dM.vtc",
            {"asl_T2s.vtc"}, {}),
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
    unsaved("MapSetIntoAMissingFolder", "FinalizeVMPs", "rCBFVMPFileName", "missing/asl_rCBF.vmp", {}, {}),
    unsaved("AbsoluteMapSetIntoAMissingFolder", "FinalizeVMPs", "aCBFVMPFileName", "missing/asl_aCBF.vmp",
            {"asl_rCBF.vmp"}, {"rCBF.vtc"}),

    // A settings export that cannot be written reports only the failure; an older file stays.
    {"ExportIntoAMissingFolder", [](PerfusionRefusals& r) { r.answerSave("/missing/mine.settings"); },
     "ExportSettingsToFile", false, "Could not save the settings file", nullptr},
    {"ExportOverAnOlderFileOnAFullDisk",
     [](PerfusionRefusals& r) {
       r.writeText("mine.settings", "older settings\n");
       r.answerSave("/mine.settings");
     },
     "ExportSettingsToFile",
     false,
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
  row.arrange(*this);
  const Snapshot before = snapshot();
  const testsupport::FolderSnapshot files = testsupport::snapshotFolder(dir());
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
    EXPECT_TRUE(contains(shown[0], row.box)) << shown[0];
  } else {
    EXPECT_TRUE(shown.empty()) << testsupport::joinedLines(shown);
  }
  if (row.line != nullptr) {
    EXPECT_TRUE(contains(newLines, row.line)) << testsupport::joinedLines(newLines);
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
  expectBalancedAndClean();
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
