// The main computation's second half: M0 from the calibration run, the absolute flow of the
// labelling model, and its outputs (the settings file, the aCBF run and map, the dM baseline).
#include <cmath>
#include <vector>

#include "frame/dialog.h"
#include "plugins/labelcube/perfusion.h"
#include "plugins/labelcube/processing.h"
#include "plugins/labelcube/settings.h"

namespace labelcube {

using frame::formatText;
using frame::hostApi;

namespace {

constexpr const char* kNone = "<none>";
constexpr int kAbsoluteStorage = 2;
// What a refusal after the relative outputs leaves.
constexpr const char* kRelativeSaved =
    "The relative flow outputs are saved; no absolute flow output is written.";
constexpr const char* kAbsoluteKept =
    "The relative flow outputs are saved; the absolute flow outputs are as they were before this call.";

// Where the calibration run's voxels lie that match the labelling run's slices.
struct CalibrationRun {
  std::string name;
  long nvox = 0;
  int extra = 0;
  int skip = 0;
  long first = 0;
  long last = 0;
};

// A calibration run whose slices do not match the labelling run's: the counts, then the
// system's line; the call ends with true.
bool inconsistentSlices(const LabellingRun& run, const CalibrationRun& cal, const FMR_Header& h,
                        frame::BusyCursor& busy) {
  logLine(
      formatText("The calibration run %s has %i slices of %ix%i voxels and the ASL run %i of %ix%i: the "
                 "calibration run needs the ASL run's slices and an even number more, half of them skipped "
                 "at each end.",
                 cal.name.c_str(), h.NrOfSlices, h.DimX, h.DimY, run.slices, run.dimX, run.dimY));
  logLine(" Inconsistent number of CAL slices. Exiting plugin.");
  busy.stop();
  return false;
}

// The calibration run found by name, marked, its data taken and its slices matched to the
// labelling run's; false with result set when the call ends.
bool readCalibration(const LabellingRun& run, CalibrationRun& cal, FoundRun& found, frame::BusyCursor& busy,
                     bool& result) {
  result = true;
  if (!findRun(cal.name, found)) {
    return false;
  }
  markStorage(found, kLabellingStorage);
  result = false;
  const FMR_Header& h = found.header;
  if (h.DataType != 2) {
    logLine("CAL data not stored in float representation. Exiting plugin.");
    return false;
  }
  found.data = hostApi.zlGetSTCFloatDataOfCurrentFMR();
  cal.nvox = voxelsOf(h);
  logShape(h, cal.nvox);
  cal.extra = h.NrOfSlices - run.slices;
  cal.skip = cal.extra / 2;
  cal.first = static_cast<long>(h.DimX) * h.DimY * cal.skip;
  cal.last = cal.nvox - cal.first - 1;
  result = true;
  if (cal.extra < 0 || cal.extra % 2 != 0) {
    return inconsistentSlices(run, cal, h, busy);
  }
  logLine(formatText(" Skipping %i slices from calibration volumes ...", cal.extra));
  if (cal.last - cal.first + 1 != run.nvox) {
    return inconsistentSlices(run, cal, h, busy);
  }
  result = false;
  // M0 would be a division by no volumes.
  if (h.NrOfVolumes < 1 || found.data == nullptr) {
    return refuse("The calibration run " + cal.name + " has no volumes. " + kRelativeSaved, busy);
  }
  return true;
}

// The model read and checked, and the absolute flow of every voxel; false after the refusal of a
// value out of its range or of a flow that is not a finite float.
bool computeFlow(const Variant& variant, const LabellingRun& run, const std::vector<double>& m0, float bias,
                 FlowModel& model, std::vector<double>& flow, frame::BusyCursor& busy) {
  model = readModel();
  const std::string badModel = modelRefusal(model);
  if (!badModel.empty()) {
    return refuse(badModel + " " + kRelativeSaved, busy);
  }
  const SliceTiming timing = sliceTiming(model, run.slices);
  flow.resize(static_cast<std::size_t>(run.nvox));
  long count = 0;
  for (std::size_t v = 0; v < flow.size(); ++v) {
    flow[v] = absoluteFlow(model, timing, run.sliceOfVoxel[v], run.meanDifference[v], m0[v]);
    const auto value = static_cast<float>(flow[v]);
    count += std::isfinite(value) && (variant.sliceData || std::isfinite(value + bias)) ? 0 : 1;
  }
  if (count > 0) {
    return refuse(
        formatText("Values of the absolute CBF map would not be finite numbers (%li of them). ", count) +
            kRelativeSaved,
        busy);
  }
  return true;
}

// The model of this run as the working folder's settings file, for the next call's defaults, a
// member of set; a file that cannot be written is logged and the run goes on without it.
void addRunSettings(SaveSet& set, const std::string& calibration, const FlowModel& model) {
  std::string error;
  if (!set.addText(kSettingsFile, formatSettings(settingsOf(calibration, model), localTimeText()), error)) {
    logLine("Settings file not written: " + error);
  }
}

// The volume variant's aCBF run, written over the calibration run's document: the flow on the
// labelling run's slices, the offset everywhere; false after the refusal of a failed save.
bool writeAbsoluteRun(SaveSet& set, const FoundRun& found, const CalibrationRun& cal,
                      const std::vector<double>& flow, float bias, frame::BusyCursor& busy) {
  FMR_Header h = found.header;
  frame::copyField(h.FileName, "aCBF.fmr");
  frame::copyField(h.LinkedNameA, kNone);
  frame::copyField(h.LinkedNameB, kNone);
  h.StorageMode = kAbsoluteStorage;
  hostApi.zlSetHeaderOfCurrentFMR(&h);
  if (float** data = hostApi.zlGetSTCFloatDataOfCurrentFMR()) {
    for (int t = 0; t < h.NrOfVolumes; ++t) {
      for (long i = 0; i < cal.nvox; ++i) {
        data[t][i] = cal.first <= i && i <= cal.last
                         ? static_cast<float>(flow[static_cast<std::size_t>(i - cal.first)]) + bias
                         : bias;
      }
    }
  }
  return saveRun(set, "aCBF.fmr", "aCBF", busy);
}

// The aCBF map on the current run, saved as <run>_aCBF.map; false after the refusal of a failed save.
bool saveAbsoluteMap(SaveSet& set, const LabellingRun& run, const CalibrationRun& cal,
                     const std::vector<double>& flow, frame::BusyCursor& busy) {
  const double largest = maxOfDoubles(flow.data(), run.nvox);
  const std::string mapName = run.base + "_aCBF.map";
  if (writeFlowMap(run, cal.skip, largest, [&](std::size_t v) { return static_cast<float>(flow[v]); })) {
    if (!saveMaps(set, mapName, busy)) {
      return false;
    }
  } else {
    // Nothing is held to be saved; the host is asked all the same.
    frame::log("// Plugin> No MAP attached to FMR.");
    if (!set.keepAside({mapName}, mapName, busy)) {
      return false;
    }
    hostApi.zlSaveMAPsOfCurrentFMR(mapName.c_str());
  }
  hostApi.zlUpdateActiveWindow();
  return true;
}

// The volume variant's dM run with its baseline forced to the absolute flow (0 where the flow is
// not positive), saved, and the set committed. Returns the call's result.
bool forceDmBaseline(SaveSet& set, const LabellingRun& run, const std::vector<double>& flow,
                     frame::BusyCursor& busy) {
  logLine(" ASL slice data processing (aCBF) completed.");
  logLine(" Forcing dM time-course baseline to absolute CBF value ...");
  // The dM run is the labelling run's own document, renamed by the relative step; another
  // document that happens to carry the name is never touched.
  hostApi.zlSetAsCurrentDocument(run.document);
  FMR_Header dm{};
  float** data = nullptr;
  if (hostApi.zlGetHeaderOfCurrentFMR(&dm) != 0 &&
      stripDirectory(frame::fieldText(dm.FileName)) == "dM.fmr" && dm.NrOfVolumes >= run.volumes &&
      voxelsOf(dm) == run.nvox) {
    data = hostApi.zlGetSTCFloatDataOfCurrentFMR();
  }
  if (data == nullptr) {
    if (!set.commit(busy)) {
      return false;
    }
    logLine("dM FMR not found! Exiting plugin.");
    busy.stop();
    return true;
  }
  const auto baseline = [&](int t, long v) {
    const auto i = static_cast<std::size_t>(v);
    return flow[i] <= 0.0 ? 0.0f : data[t][v] - run.voxelMean[i] + static_cast<float>(flow[i]);
  };
  long count = 0;
  for (int t = 0; t < run.volumes; ++t) {
    for (long v = 0; v < run.nvox; ++v) {
      count += std::isfinite(baseline(t, v)) ? 0 : 1;
    }
  }
  if (count > 0) {
    return set.fail(formatText("Values of the run dM.fmr would not be finite numbers (%li of them).", count),
                    busy);
  }
  for (int t = 0; t < run.volumes; ++t) {
    for (long v = 0; v < run.nvox; ++v) {
      data[t][v] = baseline(t, v);
    }
  }
  if (!saveRun(set, "dM.fmr", "dM", busy) || !set.commit(busy)) {
    return false;
  }
  selectDocumentByName(frame::stringParameter("VMRFileName"));
  busy.stop();
  frame::log(" ");
  frame::log(" ");
  return true;
}

} // namespace

FlowModel readModel() {
  FlowModel m;
  m.tr = frame::floatParameter("TR");
  m.te = frame::floatParameter("TE");
  m.ti1 = frame::floatParameter("TI1");
  m.ti2 = frame::floatParameter("TI2");
  m.ti1 = frame::floatParameter("TI1");
  m.ti2 = frame::floatParameter("TI2");
  m.alpha = frame::floatParameter("alpha");
  m.lambdaGm = frame::floatParameter("lambda_gm");
  m.t1Gm = frame::floatParameter("T1_gm");
  m.t1a = frame::floatParameter("T1A");
  m.t2sGm = frame::floatParameter("T2s_gm");
  m.pasl = frame::intParameter("PASL");
  m.casl = frame::intParameter("CASL");
  return m;
}

bool quantify(const Variant& variant, const std::string& calibration, LabellingRun& run, float bias,
              frame::BusyCursor& busy) {
  CalibrationRun cal;
  cal.name = calibration;
  FoundRun found;
  bool result = false;
  std::vector<double> m0;
  if (!readCalibration(run, cal, found, busy, result) ||
      !calibrationMean(found.data, found.header.NrOfVolumes, cal.first, run.nvox, m0)) {
    return result;
  }
  FlowModel model;
  std::vector<double> flow;
  if (!computeFlow(variant, run, m0, bias, model, flow, busy)) {
    return false;
  }
  SaveSet set(kAbsoluteKept);
  addRunSettings(set, cal.name, model);
  if ((!variant.sliceData && !writeAbsoluteRun(set, found, cal, flow, bias, busy)) ||
      !saveAbsoluteMap(set, run, cal, flow, busy)) {
    return false;
  }
  if (!variant.sliceData) {
    return forceDmBaseline(set, run, flow, busy);
  }
  if (!set.commit(busy)) {
    return false;
  }
  logLine(" ASL (slice) data processing (aCBF) completed.");
  busy.stop();
  return true;
}

} // namespace labelcube
