// The main computation's first half: the labelling run's perfusion series and relative flow,
// written back to the host as runs and a map, then the hand-over to the absolute quantification.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "frame/dialog.h"
#include "plugins/labelcube/perfusion.h"
#include "plugins/labelcube/processing.h"

namespace labelcube {

using frame::formatText;
using frame::hostApi;

namespace {

constexpr const char* kNone = "<none>";
// What a failed save of the relative outputs leaves.
constexpr const char* kRelativeKept = "Nothing of this call is saved: the files are as they were before it.";

// The three runs the volume variant writes into the labelling run's document, in order.
enum class RunKind { Relative, Bold, Perfusion };
struct OutputRun {
  RunKind kind;
  const char* fileName;
  const char* headerPrefix; // null: the document keeps its prefix
  const char* savePrefix;   // the data file's name
  bool clearNames;          // both linked-name fields set to "<none>"
};
const OutputRun kRelativeRuns[] = {{RunKind::Relative, "rCBF.fmr", "rCBF", "rCBF", true},
                                   {RunKind::Bold, "T2s.fmr", "T2s", "T2s", false},
                                   {RunKind::Perfusion, "dM.fmr", nullptr, "dM", false}};

// The runs a variant writes: the slice variant leaves its runs alone.
std::vector<OutputRun> runsOf(const Variant& variant) {
  return variant.sliceData ? std::vector<OutputRun>{}
                           : std::vector<OutputRun>(std::begin(kRelativeRuns), std::end(kRelativeRuns));
}

// The value of voxel v in volume t of an output run: the relative flow plus the offset in every
// volume; the BOLD-weighted series (its last value repeated); the perfusion-weighted series (the
// voxel mean alone after it); the latter two on the voxel's mean.
float runValue(const LabellingRun& run, RunKind kind, float bias, std::size_t v, int t) {
  const auto n = static_cast<std::size_t>(run.n);
  const auto at = static_cast<std::size_t>(t);
  switch (kind) {
  case RunKind::Relative:
    return static_cast<float>(run.relativeFlow[v]) + bias;
  case RunKind::Bold:
    return run.t2s[v * n + (at < n ? at : n - 1)] + run.voxelMean[v];
  default:
    return at < n ? run.dm[v * n + at] + run.voxelMean[v] : run.voxelMean[v];
  }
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

// One output run written into the current document: header fields, every volume's values.
void writeRun(const LabellingRun& run, const OutputRun& row, float bias) {
  FMR_Header h{};
  hostApi.zlGetHeaderOfCurrentFMR(&h);
  h.NrOfVolumes = run.volumes;
  h.TR = run.tr;
  frame::copyField(h.FileName, row.fileName);
  if (row.headerPrefix != nullptr) {
    frame::copyField(h.Prefix, row.headerPrefix);
  }
  h.StorageMode = kLabellingStorage;
  if (row.clearNames) {
    frame::copyField(h.LinkedNameA, kNone);
    frame::copyField(h.LinkedNameB, kNone);
  }
  hostApi.zlSetHeaderOfCurrentFMR(&h);
  float** data = hostApi.zlGetSTCFloatDataOfCurrentFMR();
  if (data != nullptr) {
    for (int t = 0; t < run.volumes; ++t) {
      for (long v = 0; v < run.nvox; ++v) {
        data[t][v] = runValue(run, row.kind, bias, static_cast<std::size_t>(v), t);
      }
    }
  }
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
  markStorage(found, kLabellingStorage);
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

// Reads the pairing and checks it and the offset of the flow runs; false after the refusal.
bool readPairing(const LabellingRun& run, float bias, PairingChoice& choice, frame::BusyCursor& busy) {
  choice.volumes = run.volumes;
  choice.tr = run.tr;
  choice.controlOdd = frame::intParameter("ControlOdd");
  choice.intType = frame::intParameter("IntType");
  logLine(" Calculating perfusion data ...");
  const std::string badPairing = pairingRefusal(choice);
  if (!badPairing.empty()) {
    return refuse(badPairing, busy);
  }
  const std::string badBias = biasRefusal(bias);
  return badBias.empty() || refuse(badBias, busy);
}

// Before anything is written: no file the call writes in the working folder may be one with
// another, with the labelling or calibration run's files or with those of the runs earlier calls
// read (readRuns). The calibration run is looked up here for its files only; the labelling run is
// made current again. False after the refusal; else the two runs' files are added to readRuns, as
// they are before the processing renames the runs.
bool outputsFree(const Variant& variant, const LabellingRun& run, const FoundRun& found,
                 std::vector<UsedFile>& readRuns, frame::BusyCursor& busy) {
  std::vector<UsedFile> runFiles;
  addRunFiles(found.header, runFiles);
  std::vector<UsedFile> names; // names that are no run's file yet
  std::vector<std::string> outputs;
  for (const OutputRun& row : runsOf(variant)) {
    outputs.push_back(row.fileName);
    outputs.push_back(std::string(row.savePrefix) + ".stc");
  }
  outputs.push_back(run.base + "_rCBF.map");
  const std::string calibration = frame::stringParameter("CALFileName");
  if (!calibration.empty()) {
    outputs.push_back(kSettingsFile);
    if (!variant.sliceData) {
      outputs.push_back("aCBF.fmr");
      outputs.push_back("aCBF.stc");
    }
    outputs.push_back(run.base + "_aCBF.map");
    FMR_Header h{};
    if (selectDocumentByName(calibration) >= 0 && hostApi.zlGetHeaderOfCurrentFMR(&h) != 0) {
      addRunFiles(h, runFiles);
    }
    // Once the relative runs are saved, the name of one of them finds this run's own output.
    for (const OutputRun& row : runsOf(variant)) {
      if (calibration == row.fileName) {
        names.push_back({calibration, "calibration run"});
      }
    }
    hostApi.zlSetAsCurrentDocument(run.document);
  }
  std::vector<UsedFile> inputs = runFiles;
  inputs.insert(inputs.end(), names.begin(), names.end());
  inputs.insert(inputs.end(), readRuns.begin(), readRuns.end());
  if (!outputsDistinct(outputs, inputs, busy)) {
    return false;
  }
  for (const UsedFile& file : runFiles) {
    if (std::none_of(readRuns.begin(), readRuns.end(),
                     [&](const UsedFile& r) { return r.path == file.path; })) {
      readRuns.push_back(file);
    }
  }
  return true;
}

// Before anything is written: every value the relative outputs would hold is a finite number (the
// run's data may hold one that is not, or values whose sums leave single precision). False after
// the refusal, which names the output.
bool relativeFinite(const Variant& variant, const LabellingRun& run, float bias, frame::BusyCursor& busy) {
  const auto refuseNonFinite = [&](const char* output, long count) {
    return refuse(
        formatText("Values of the %s would not be finite numbers (%li of them); nothing is written.", output,
                   count),
        busy);
  };
  for (const OutputRun& row : runsOf(variant)) {
    long count = 0;
    for (int t = 0; t < run.volumes; ++t) {
      for (long v = 0; v < run.nvox; ++v) {
        count += std::isfinite(runValue(run, row.kind, bias, static_cast<std::size_t>(v), t)) ? 0 : 1;
      }
    }
    if (count > 0) {
      return refuseNonFinite(formatText("run %s", row.fileName).c_str(), count);
    }
  }
  long count = 0;
  for (const double value : run.relativeFlow) {
    count += std::isfinite(static_cast<float>(value)) ? 0 : 1;
  }
  return count == 0 || refuseNonFinite("relative CBF map", count);
}

// The perfusion runs (volume variant) and the rCBF map written into the labelling run's document
// and committed as one set; false after the refusal of a failed save.
bool writeRelativeFlow(const Variant& variant, const LabellingRun& run, float bias, frame::BusyCursor& busy) {
  SaveSet set(kRelativeKept);
  for (const OutputRun& row : runsOf(variant)) {
    writeRun(run, row, bias);
    if (!saveRun(set, row.fileName, row.savePrefix, busy)) {
      return false;
    }
    if (row.kind == RunKind::Relative) {
      hostApi.zlUpdateActiveWindow();
    }
  }
  const double largest = maxOfDoubles(run.relativeFlow.data(), run.nvox);
  if (writeFlowMap(run, 0, largest, [&](std::size_t v) {
        return run.inBrain[v] == 1 ? static_cast<float>(run.relativeFlow[v]) : 0.0f;
      })) {
    if (!saveMaps(set, run.base + "_rCBF.map", busy)) {
      return false;
    }
  } else {
    logLine("No MAP is attached to this FMR.");
  }
  if (!set.commit(busy)) {
    return false;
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

bool saveRun(SaveSet& set, const char* fileName, const char* prefix, frame::BusyCursor& busy) {
  if (!set.keepAside({fileName, std::string(prefix) + ".stc"}, fileName, busy)) {
    return false;
  }
  hostApi.zlSaveFMRAndSTC(fileName, prefix);
  return currentRunSaved(fileName, prefix) || set.fail(unsavedText(fileName), busy);
}

bool saveMaps(SaveSet& set, const std::string& fileName, frame::BusyCursor& busy) {
  if (!set.keepAside({fileName}, fileName, busy)) {
    return false;
  }
  hostApi.zlSaveMAPsOfCurrentFMR(fileName.c_str());
  return currentMapSaved(fileName) || set.fail(unsavedText(fileName), busy);
}

bool runProcessing(const Variant& variant, float bias, std::vector<UsedFile>& readRuns,
                   frame::BusyCursor& busy) {
  LabellingRun run;
  FoundRun found;
  bool result = false;
  PairingChoice choice;
  if (!readLabellingRun(run, found, busy, result) || !readPairing(run, bias, choice, busy)) {
    return result;
  }
  computeSeries(run, found.data, choice);
  run.relativeFlow = run.meanDifference;
  // Any value but 0 asks for percent scaling.
  if (!scaleRelativeFlow(run.relativeFlow, frame::intParameter("PSCScaling") != 0)) {
    return refuse("No voxel has a positive average difference; percent scaling needs one.", busy);
  }
  logLine(formatText(" Number of used time points for BOLD- and Perfusion-weighted data interpolation: %i",
                     run.n));
  if (!outputsFree(variant, run, found, readRuns, busy) || !relativeFinite(variant, run, bias, busy) ||
      !writeRelativeFlow(variant, run, bias, busy)) {
    return false;
  }
  // The per-voxel series are written; only the averages go on.
  std::vector<float>().swap(run.t2s);
  std::vector<float>().swap(run.dm);
  const std::string calibration = frame::stringParameter("CALFileName");
  return calibration.empty() ? endUncalibrated(busy) : quantify(variant, calibration, run, bias, busy);
}

} // namespace labelcube
