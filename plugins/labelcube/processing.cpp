// The main computation: the labelling run's perfusion series and relative flow, then the absolute
// flow from the calibration run, written back to the host as runs, maps and the settings file.
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/text.h"
#include "plugins/labelcube/perfusion.h"
#include "plugins/labelcube/saves.h"
#include "plugins/labelcube/settings.h"
#include "plugins/labelcube/shell.h"

namespace labelcube {

using frame::formatText;
using frame::hostApi;

namespace {

constexpr const char* kNone = "<none>";
constexpr int kLabellingStorage = 3;
constexpr int kAbsoluteStorage = 2;

// The labelling run as the processing reads it, and what it computes per voxel.
struct LabellingRun {
  int document = -1;
  std::string base; // the run's name without its extension: the map files' stem
  int tr = 0;
  int volumes = 0;
  int dimX = 0;
  int dimY = 0;
  int slices = 0;
  long nvox = 0;
  int n = 0;
  std::vector<int> sliceOfVoxel;
  std::vector<char> inBrain;
  std::vector<float> voxelMean;
  std::vector<float> t2s; // nvox x n
  std::vector<float> dm;  // nvox x n
  std::vector<double> meanDifference;
  std::vector<double> relativeFlow;
};

// A run of the workspace found by its name, current, with its header and float slice data.
struct FoundRun {
  int document = -1;
  FMR_Header header{};
  float** data = nullptr;
};

// The run named name, made current; false (after its log line) when there is no such run.
bool findRun(const std::string& name, FoundRun& run) {
  run.document = selectDocumentByName(name);
  if (run.document < 0 || hostApi.zlGetHeaderOfCurrentFMR(&run.header) == 0) {
    logLine("FMR not found! Exiting plugin ...");
    return false;
  }
  return true;
}

void markStorage(FoundRun& run, int storage) {
  run.header.StorageMode = storage;
  hostApi.zlSetHeaderOfCurrentFMR(&run.header);
}

void logShape(const FMR_Header& h, long nvox) {
  logLine(formatText(" Number of slices per volume: %i", h.NrOfSlices));
  logLine(formatText(" Number of pixels per slice: %i", h.DimX * h.DimY));
  logLine(formatText(" Number of voxels per volume: %li", nvox));
  logLine(formatText(" Total number of volumes: %i", h.NrOfVolumes));
}

long voxelsOf(const FMR_Header& h) {
  return h.DimX > 0 && h.DimY > 0 && h.NrOfSlices > 0 ? static_cast<long>(h.DimX) * h.DimY * h.NrOfSlices : 0;
}

// The model parameters of the absolute quantification, as the dialog gives them.
FlowModel readModel() {
  FlowModel m;
  m.tr = frame::floatParameter("TR");
  m.te = frame::floatParameter("TE");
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

// Pairing, up-sampling and averages of every voxel (the run's data copied voxel by voxel).
void computeSeries(LabellingRun& run, float* const* volumes, const PairingChoice& choice) {
  Pairing pairing(choice);
  run.n = pairing.length();
  const auto nvox = static_cast<std::size_t>(run.nvox);
  const auto n = static_cast<std::size_t>(run.n);
  const long sliceSize = static_cast<long>(run.dimX) * run.dimY;
  run.sliceOfVoxel.resize(nvox);
  run.inBrain.resize(nvox);
  run.voxelMean.resize(nvox);
  run.meanDifference.resize(nvox);
  run.t2s.resize(nvox * n);
  run.dm.resize(nvox * n);
  std::vector<float> samples(static_cast<std::size_t>(run.volumes));
  for (std::size_t v = 0; v < nvox; ++v) {
    for (int t = 0; t < run.volumes; ++t) {
      samples[static_cast<std::size_t>(t)] = volumes[t][v];
    }
    run.sliceOfVoxel[v] = static_cast<int>(static_cast<long>(v) / sliceSize);
    run.inBrain[v] = samples[0] >= 100.0f ? 1 : 0;
    run.voxelMean[v] = meanOf(samples.data(), run.volumes);
    run.meanDifference[v] = pairing.voxel(samples.data(), run.voxelMean[v], &run.t2s[v * n], &run.dm[v * n]);
  }
}

// One output run written into the current document: header fields, every volume's values, save.
template <typename Value>
void writeRun(const LabellingRun& run, const char* fileName, const char* prefix, bool names, Value value) {
  FMR_Header h{};
  hostApi.zlGetHeaderOfCurrentFMR(&h);
  h.NrOfVolumes = run.volumes;
  h.TR = run.tr;
  frame::copyField(h.FileName, fileName);
  if (prefix != nullptr) {
    frame::copyField(h.Prefix, prefix);
  }
  h.StorageMode = kLabellingStorage;
  if (names) {
    frame::copyField(h.LinkedNameA, kNone);
    frame::copyField(h.LinkedNameB, kNone);
  }
  hostApi.zlSetHeaderOfCurrentFMR(&h);
  float** data = hostApi.zlGetSTCFloatDataOfCurrentFMR();
  if (data != nullptr) {
    for (int t = 0; t < run.volumes; ++t) {
      for (long v = 0; v < run.nvox; ++v) {
        data[t][v] = value(static_cast<std::size_t>(v), t);
      }
    }
  }
}

// Saves the current run and checks that the file holds it; false after the refusal.
bool saveRun(const char* fileName, const char* prefix, frame::BusyCursor& busy) {
  hostApi.zlSaveFMRAndSTC(fileName, prefix);
  return currentRunSaved(fileName) || refuseUnsaved(fileName, busy);
}

// The three perfusion runs, written one after the other into the labelling run's document; false
// after the refusal of a save that failed.
bool writeRelativeRuns(const LabellingRun& run, float bias, frame::BusyCursor& busy) {
  const auto n = static_cast<std::size_t>(run.n);
  writeRun(run, "rCBF.fmr", "rCBF", true,
           [&](std::size_t v, int) { return static_cast<float>(run.relativeFlow[v]) + bias; });
  if (!saveRun("rCBF.fmr", "rCBF", busy)) {
    return false;
  }
  hostApi.zlUpdateActiveWindow();
  writeRun(run, "T2s.fmr", "T2s", false, [&](std::size_t v, int t) {
    const std::size_t j = static_cast<std::size_t>(t) < n ? static_cast<std::size_t>(t) : n - 1;
    return run.t2s[v * n + j] + run.voxelMean[v];
  });
  if (!saveRun("T2s.fmr", "T2s", busy)) {
    return false;
  }
  writeRun(run, "dM.fmr", nullptr, false, [&](std::size_t v, int t) {
    return static_cast<std::size_t>(t) < n ? run.dm[v * n + static_cast<std::size_t>(t)] + run.voxelMean[v]
                                           : run.voxelMean[v];
  });
  return saveRun("dM.fmr", "dM", busy);
}

// Saves the current run's maps and checks that the file holds the newest; false after the refusal.
bool saveMaps(const std::string& fileName, frame::BusyCursor& busy) {
  hostApi.zlSaveMAPsOfCurrentFMR(fileName.c_str());
  return currentMapSaved(fileName) || refuseUnsaved(fileName, busy);
}

// A new map on the current run holding value(v) at slice sliceOfVoxel[v] + skip; false when the
// host gave no map.
template <typename Value> bool writeFlowMap(const LabellingRun& run, int skip, double largest, Value value) {
  hostApi.zlDeleteMAPsOfCurrentFMR();
  hostApi.zlCreateMAPForCurrentFMR();
  MAP_Header header{};
  float** slices = hostApi.zlGetMAPOfCurrentFMR(&header);
  if (slices == nullptr) {
    return false;
  }
  logLine(formatText(" MAP header info - map type: %i, thresh: %f, clustersize: %i", header.MapType,
                     static_cast<double>(header.Threshold), header.ClusterSize));
  const long sliceSize = static_cast<long>(header.DimX) * header.DimY;
  for (long v = 0; v < run.nvox; ++v) {
    const int s = run.sliceOfVoxel[static_cast<std::size_t>(v)];
    const long position = v - static_cast<long>(s) * run.dimX * run.dimY;
    // The host sizes the map like its run; never write past it.
    if (s + skip < header.DimZ && position < sliceSize) {
      slices[s + skip][position] = value(static_cast<std::size_t>(v));
    }
  }
  header.Threshold = 0.01f;
  header.MaxValue = static_cast<float>(0.5 * largest);
  hostApi.zlSetMAPParametersOfCurrentFMR(&header);
  return true;
}

// Reads and checks the labelling run up to its data; false with result set when the call ends.
bool readLabellingRun(LabellingRun& run, FoundRun& found, frame::BusyCursor& busy, bool& result) {
  const std::string name = frame::stringParameter("ASLFileName");
  result = false;
  if (name.empty()) {
    logLine("ASL data file not loaded.");
    return false;
  }
  if (name.size() < 4) {
    return refuse("The run name \"" + name + "\" is too short to derive the map names from.", busy);
  }
  run.base = name.substr(0, name.size() - 4);
  if (!findRun(name, found)) {
    result = true;
    return false;
  }
  const FMR_Header& h = found.header;
  if (h.DataType != 2) {
    logLine("ASL data not stored in float representation. Exiting plugin.");
    return false;
  }
  found.data = hostApi.zlGetSTCFloatDataOfCurrentFMR();
  run.document = found.document;
  run.tr = h.TR;
  run.volumes = h.NrOfVolumes;
  run.dimX = h.DimX;
  run.dimY = h.DimY;
  run.slices = h.NrOfSlices;
  run.nvox = voxelsOf(h);
  logShape(h, run.nvox);
  logLine(formatText(" Number of used STC voxels: %li", run.nvox));
  if (run.nvox == 0 || found.data == nullptr) {
    busy.stop();
    hostApi.zlMessageBox("No voxels selected in the current STCs!");
    logLine("No voxels selected in the current STCs!");
    return false;
  }
  return true;
}

// The calibration run, found and checked before anything is written: the labelling run's slices
// and an even number more (half skipped at each end), float data and at least one volume.
struct CalibrationRun {
  int document = -1;
  std::string name;
  long nvox = 0;
  int extra = 0;
  int skip = 0;
  long first = 0;
  long last = 0;
};

// Finds and checks the calibration run without changing it; false with result set when the call
// ends. The labelling run is made current again by the caller.
bool checkCalibration(const LabellingRun& run, CalibrationRun& cal, frame::BusyCursor& busy, bool& result) {
  FoundRun found;
  cal.name = frame::stringParameter("CALFileName");
  result = true;
  if (!findRun(cal.name, found)) {
    return false;
  }
  result = false;
  if (found.document == run.document) {
    refuse("The calibration run " + cal.name +
               " is the ASL run itself; a separate calibration run is needed.",
           busy);
    return false;
  }
  if (found.header.DataType != 2) {
    logLine("CAL data not stored in float representation. Exiting plugin.");
    return false;
  }
  cal.document = found.document;
  cal.nvox = voxelsOf(found.header);
  cal.extra = found.header.NrOfSlices - run.slices;
  cal.skip = cal.extra / 2;
  cal.first = static_cast<long>(found.header.DimX) * found.header.DimY * cal.skip;
  cal.last = cal.nvox - cal.first - 1;
  if (cal.extra < 0 || cal.extra % 2 != 0 || cal.last - cal.first + 1 != run.nvox) {
    const std::string box = formatText(
        "The calibration run %s has %i slices of %ix%i voxels and the ASL run %i of %ix%i: the calibration "
        "run needs the ASL run's slices and an even number more, half of them skipped at each end.",
        cal.name.c_str(), found.header.NrOfSlices, found.header.DimX, found.header.DimY, run.slices, run.dimX,
        run.dimY);
    const std::string line = logText(" Inconsistent number of CAL slices. Exiting plugin.");
    return frame::leave({"bml", box.c_str(), line.c_str(), false}, &busy);
  }
  if (found.header.NrOfVolumes < 1 || hostApi.zlGetSTCFloatDataOfCurrentFMR() == nullptr) {
    refuse("The calibration run " + cal.name + " has no volumes.", busy);
    return false;
  }
  return true;
}

// The calibration run made current and marked, and its M0 on the labelling run's slices; false
// after the refusal when it holds no volume after all.
bool readCalibration(const LabellingRun& run, const CalibrationRun& cal, FoundRun& found,
                     std::vector<double>& m0, frame::BusyCursor& busy) {
  found.document = cal.document;
  hostApi.zlSetAsCurrentDocument(cal.document);
  hostApi.zlGetHeaderOfCurrentFMR(&found.header);
  markStorage(found, kLabellingStorage);
  float* const* calData = hostApi.zlGetSTCFloatDataOfCurrentFMR();
  logShape(found.header, cal.nvox);
  logLine(formatText(" Skipping %i slices from calibration volumes ...", cal.extra));
  if (calData == nullptr || !calibrationMean(calData, found.header.NrOfVolumes, cal.first, run.nvox, m0)) {
    return refuse("The calibration run " + cal.name + " has no volumes.", busy);
  }
  return true;
}

// The model of this run as the working folder's settings file, for the next call's defaults; a
// file that cannot be written is logged and the run goes on.
void writeRunSettings(const std::string& calibration, const FlowModel& model) {
  AslSettings settings;
  settings.calibration = calibration;
  settings.tr = static_cast<float>(model.tr);
  settings.te = static_cast<float>(model.te);
  settings.ti1 = static_cast<float>(model.ti1);
  settings.ti2 = static_cast<float>(model.ti2);
  settings.alpha = static_cast<float>(model.alpha);
  settings.lambdaGm = static_cast<float>(model.lambdaGm);
  settings.t2sGm = static_cast<float>(model.t2sGm);
  settings.t1Gm = static_cast<float>(model.t1Gm);
  settings.t1a = static_cast<float>(model.t1a);
  settings.pasl = model.pasl;
  settings.casl = model.casl;
  std::string error;
  if (!writeSettingsText("ASL.settings", formatSettings(settings, localTimeText()), error)) {
    logLine("Settings file not written: " + error);
  }
}

// The volume variant's aCBF run, written over the calibration run's document: the flow on the
// labelling run's slices, the bias everywhere; false after the refusal of a failed save.
bool writeAbsoluteRun(const FoundRun& found, const CalibrationRun& cal, const std::vector<double>& flow,
                      float bias, frame::BusyCursor& busy) {
  FMR_Header h = found.header;
  hostApi.zlGetHeaderOfCurrentFMR(&h);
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
  return saveRun("aCBF.fmr", "aCBF", busy);
}

// The aCBF map on the current run, saved as <run>_aCBF.map; false after the refusal of a failed save.
bool saveAbsoluteMap(const LabellingRun& run, const CalibrationRun& cal, const std::vector<double>& flow,
                     frame::BusyCursor& busy) {
  const double largest = maxOfDoubles(flow.data(), run.nvox);
  const std::string mapName = run.base + "_aCBF.map";
  if (writeFlowMap(run, cal.skip, largest, [&](std::size_t v) { return static_cast<float>(flow[v]); })) {
    if (!saveMaps(mapName, busy)) {
      return false;
    }
  } else {
    // Nothing is held to be saved; the host is asked all the same.
    frame::log("// Plugin> No MAP attached to FMR.");
    hostApi.zlSaveMAPsOfCurrentFMR(mapName.c_str());
  }
  hostApi.zlUpdateActiveWindow();
  return true;
}

// The volume variant's dM run with its baseline forced to the absolute flow (0 where the flow is
// not positive), saved. Returns the call's result.
bool forceDmBaseline(const LabellingRun& run, const std::vector<double>& flow, frame::BusyCursor& busy) {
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
    logLine("dM FMR not found! Exiting plugin.");
    busy.stop();
    return true;
  }
  for (int t = 0; t < run.volumes; ++t) {
    for (long v = 0; v < run.nvox; ++v) {
      const auto i = static_cast<std::size_t>(v);
      data[t][v] = flow[i] <= 0.0 ? 0.0f : data[t][v] - run.voxelMean[i] + static_cast<float>(flow[i]);
    }
  }
  if (!saveRun("dM.fmr", "dM", busy)) {
    return false;
  }
  selectDocumentByName(frame::stringParameter("VMRFileName"));
  busy.stop();
  frame::log(" ");
  frame::log(" ");
  return true;
}

// The calibration run: its M0 on the labelling run's slices, the absolute flow, the settings
// file, the aCBF run and map, the dM baseline. Returns the call's result.
bool quantify(const Variant& variant, LabellingRun& run, CalibrationRun& cal, const FlowModel& model,
              float bias, frame::BusyCursor& busy) {
  FoundRun found;
  std::vector<double> m0;
  if (!readCalibration(run, cal, found, m0, busy)) {
    return false;
  }
  const SliceTiming timing = sliceTiming(model, run.slices);
  writeRunSettings(cal.name, model);
  std::vector<double> flow(static_cast<std::size_t>(run.nvox));
  for (std::size_t v = 0; v < flow.size(); ++v) {
    flow[v] = absoluteFlow(model, timing, run.sliceOfVoxel[v], run.meanDifference[v], m0[v]);
  }
  if (!variant.sliceData && !writeAbsoluteRun(found, cal, flow, bias, busy)) {
    return false;
  }
  if (!saveAbsoluteMap(run, cal, flow, busy)) {
    return false;
  }
  if (variant.sliceData) {
    logLine(" ASL (slice) data processing (aCBF) completed.");
    busy.stop();
    return true;
  }
  return forceDmBaseline(run, flow, busy);
}

// What the call asks of the processing, beside the labelling run.
struct Request {
  PairingChoice choice;
  int percent = 0; // "PSCScaling": the relative flow in percent of its largest value
  bool calibrated = false;
  FlowModel model;
  CalibrationRun cal;
};

// Reads the request and checks each part (pairing, output, model, calibration run) before anything
// is written; false with result set when the call ends.
bool checkRequest(const LabellingRun& run, float bias, Request& r, frame::BusyCursor& busy, bool& result) {
  r.choice.volumes = run.volumes;
  r.choice.tr = run.tr;
  r.choice.controlOdd = frame::intParameter("ControlOdd");
  r.choice.intType = frame::intParameter("IntType");
  logLine(" Calculating perfusion data ...");
  result = false;
  const std::string badPairing = pairingRefusal(r.choice);
  if (!badPairing.empty()) {
    return refuse(badPairing, busy);
  }
  r.percent = frame::intParameter("PSCScaling");
  const std::string badOutput = outputRefusal(r.percent, bias);
  if (!badOutput.empty()) {
    return refuse(badOutput, busy);
  }
  r.calibrated = !frame::stringParameter("CALFileName").empty();
  if (!r.calibrated) {
    return true;
  }
  r.model = readModel();
  const std::string badModel = modelRefusal(r.model);
  if (!badModel.empty()) {
    return refuse(badModel, busy);
  }
  return checkCalibration(run, r.cal, busy, result);
}

// The perfusion runs (volume variant) and the rCBF map written into the labelling run's document;
// false after the refusal of a failed save.
bool writeRelativeFlow(const Variant& variant, const LabellingRun& run, FoundRun& found, float bias,
                       frame::BusyCursor& busy) {
  hostApi.zlSetAsCurrentDocument(run.document);
  markStorage(found, kLabellingStorage);
  if (!variant.sliceData && !writeRelativeRuns(run, bias, busy)) {
    return false;
  }
  const double largest = maxOfDoubles(run.relativeFlow.data(), run.nvox);
  if (writeFlowMap(run, 0, largest, [&](std::size_t v) {
        return run.inBrain[v] == 1 ? static_cast<float>(run.relativeFlow[v]) : 0.0f;
      })) {
    if (!saveMaps(run.base + "_rCBF.map", busy)) {
      return false;
    }
  } else {
    logLine("No MAP is attached to this FMR.");
  }
  hostApi.zlUpdateActiveWindow();
  logLine(" 2D ASL data processing (rCBF) completed.");
  logEmptyLines(3);
  return true;
}

// A run without calibration ends after the relative flow, with false: the anatomical volume made
// current again when there is one.
bool endUncalibrated(frame::BusyCursor& busy) {
  logLine("CAL data file not loaded.");
  const std::string vmr = frame::stringParameter("VMRFileName");
  if (vmr.empty()) {
    logLine("VMR data file not loaded. Exiting plugin.");
  } else {
    selectDocumentByName(vmr);
  }
  busy.stop();
  return false;
}

} // namespace

bool runProcessing(const Variant& variant, float bias, frame::BusyCursor& busy) {
  LabellingRun run;
  FoundRun found;
  bool result = false;
  Request r;
  // Everything that can refuse, the calibration included, is checked before anything is written.
  if (!readLabellingRun(run, found, busy, result) || !checkRequest(run, bias, r, busy, result)) {
    return result;
  }
  computeSeries(run, found.data, r.choice);
  run.relativeFlow = run.meanDifference;
  if (!scaleRelativeFlow(run.relativeFlow, r.percent != 0)) {
    return refuse("No voxel has a positive average difference; percent scaling needs one.", busy);
  }
  logLine(formatText(" Number of used time points for BOLD- and Perfusion-weighted data interpolation: %i",
                     run.n));
  if (!writeRelativeFlow(variant, run, found, bias, busy)) {
    return false;
  }
  // The per-voxel series are written; only the averages go on.
  std::vector<float>().swap(run.t2s);
  std::vector<float>().swap(run.dm);
  return r.calibrated ? quantify(variant, run, r.cal, r.model, bias, busy) : endUncalibrated(busy);
}

} // namespace labelcube
