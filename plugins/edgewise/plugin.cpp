// The Edgewise plug-in: adaptive smoothing and segmentation of one GLM contrast of the current
// functional run or anatomical volume, written back to the host as one new map.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "frame/box.h"
#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/plugin.h"
#include "frame/records.h"
#include "frame/report.h"
#include "frame/text.h"
#include "numerics/toolkit.h"
#include "plugins/edgewise/smoothing.h"
#include "safefile/names.h"

namespace edgewise_plugin {

using frame::formatText;
using frame::hostApi;
using frame::log;

// Checked by passesVersionGate in initialise; an older host gets kTooOld, and the plug-in does not
// start.
constexpr frame::HostVersion kMinimumHost{2, 8, 0};
constexpr const char* kTooOld = "Can not execute this plugin - Sylvane ZL version 2.8.0 or higher required.";
constexpr const char* kNoDocument =
    "This plugin requires that an FMR or VMR document is available and selected in Sylvane ZL.";
constexpr const char* kLogPrefix = "// EDW> ";
// executeCommand compares the "Command" parameter with this exact text to run the initial check
// instead of smoothing.
constexpr const char* kInitialCheck = "MakeInitalChecks";
constexpr const char* kMapName = "AdaptivelySmoothedMap";
constexpr const char* kMapFile = "AdaptivelySmoothed.vmp";
constexpr const char* kNone = "<none>";
// Document types from zlGetDocumentType: 1 is a functional run and 3 an anatomical volume. No
// other type is accepted.
constexpr int kFunctionalRun = 1;
constexpr int kAnatomicalVolume = 3;
// Map types of the volume map, chosen by whether the GLM was fitted in percent signal change.
constexpr int kPercentMapType = 11;
constexpr int kPlainMapType = 15;

// Every host function the plug-in calls; initPlugin refuses a host lacking one.
constexpr const char* kUsedFunctions[] = {"zlLogText",
                                          "zlMessageBox",
                                          "zlShowLogTab",
                                          "zlShowBusyCursor",
                                          "zlStopBusyCursor",
                                          "zlUpdateActiveWindow",
                                          "zlGetStringParameter",
                                          "zlGetIntParameter",
                                          "zlGetFloatParameter",
                                          "zlSetStringParameter",
                                          "zlSetIntParameter",
                                          "zlSetFloatParameter",
                                          "zlGetNumberOfDocsInWorkspace",
                                          "zlGetDocumentType",
                                          "zlGetIDOfCurrentDocument",
                                          "zlGetHeaderOfCurrentFMR",
                                          "zlGetSTCFloatDataOfCurrentFMR",
                                          "zlGetSTCIntDataOfCurrentFMR",
                                          "zlDeleteMAPsOfCurrentFMR",
                                          "zlCreateMAPForCurrentFMR",
                                          "zlGetMAPOfCurrentFMR",
                                          "zlSetMAPParametersOfCurrentFMR",
                                          "zlGetMainHeaderOfCurrentVMR",
                                          "zlGetHeaderOfVTCOfCurrentVMR",
                                          "zlSetHeaderOfVTCOfCurrentVMR",
                                          "zlGetVTCFloatDataOfCurrentVMR",
                                          "zlGetVTCIntDataOfCurrentVMR",
                                          "zlGetGLMOfCurrentVMR",
                                          "zlGetGLMContrastsOfCurrentVMR",
                                          "zlDeleteNRVMPsOfCurrentVMR",
                                          "zlCreateNRVMPsForCurrentVMR",
                                          "zlGetNRVMPsOfCurrentVMR",
                                          "zlSetNRVMPsParamsDisplayRange",
                                          "zlGetNRVMPOfCurrentVMR",
                                          "zlSetNRVMPParametersOfCurrentVMR",
                                          "zlSaveNRVMPsOfCurrentVMR"};

// The ways out of reading the document, in the order the user sees their steps.
constexpr frame::Exit kNoFmrOrVmr = {
    "ml", kNoDocument, "// Edgewise>  The current document is no FMR or VMR. Exiting plugin.", false};
constexpr frame::Exit kNoFmrHeader = {"ml", "Could not get FMR_Header! Exiting plugin.",
                                      "// Edgewise>  Could not get FMR_Header! Exiting plugin.", false};
constexpr frame::Exit kNoVtc = {"l", "", "// Edgewise>  Could not get VTC! Exiting plugin.", false};
constexpr frame::Exit kNoGlm = {"m", "Please load a GLM before running this plugin.", "", false};
constexpr frame::Exit kNoContrasts = {
    "m", "Please specify and overlay one or more contrasts using current GLM before running this plugin.", "",
    false};
constexpr frame::Exit kZTransformedGlm = {
    "m",
    "This GLM has been calculated with z transformed data!\nPlease recalculated the GLM in "
    "percent signal change or without transformation before running this plugin.",
    "", false};

// A refusal of the run's own checks: the user sees why, the log keeps it.
bool refuse(const std::string& why) {
  // Shows and logs the cause with the plug-in's prefix. It returns what frame::refuse returns,
  // which the callers pass on as the command's result.
  return frame::refuse(why, kLogPrefix);
}

// What the run reads of the current document and its GLM.
struct Document {
  int type = 0;
  FMR_Header fmr{};
  VMR_Header vmr{};
  VTC_Header vtc{};
  GLM_Header glm{};
  GLM_Contrasts contrasts{};
  // The GLM's map data, owned by the host; the engine reads it through run.glm.maps.
  const float* glmMaps = nullptr;
  // Sample type of the time courses, taken from the FMR or the VTC, not from the GLM.
  int dataType = 0;
};

// The current document, its time course header and its GLM, before any command; a VTC without a
// protocol is given "<none>" as its one linked protocol.
bool readDocument(Document& doc) {
  doc.type = hostApi.zlGetDocumentType(hostApi.zlGetIDOfCurrentDocument());
  // The FMR header is asked for before the type is known, and its result is used only when the
  // document is a functional run.
  const int gotFmr = hostApi.zlGetHeaderOfCurrentFMR(&doc.fmr);
  if (doc.type != kFunctionalRun && doc.type != kAnatomicalVolume) {
    return frame::leave(kNoFmrOrVmr);
  }
  if (doc.type == kFunctionalRun) {
    if (gotFmr == 0) {
      return frame::leave(kNoFmrHeader);
    }
    doc.dataType = doc.fmr.DataType;
  } else {
    hostApi.zlGetMainHeaderOfCurrentVMR(&doc.vmr);
    hostApi.zlGetHeaderOfVTCOfCurrentVMR(&doc.vtc);
    // A Status of -1 means the volume has no VTC.
    if (doc.vtc.Status == -1) {
      return frame::leave(kNoVtc);
    }
    doc.dataType = doc.vtc.DataType;
    // This writes back into the host's VTC header, on the initial check as well as on a run.
    if (doc.vtc.NrOfLinkedProtocols == 0) {
      doc.vtc.NrOfLinkedProtocols = 1;
      doc.vtc.ProtocolFlag = 1;
      frame::copyField(doc.vtc.ProtocolFile, kNone);
      hostApi.zlSetHeaderOfVTCOfCurrentVMR(&doc.vtc);
    }
  }
  // The GLM checks run in this order, and the first failing one leaves: no GLM, then no contrasts,
  // then a z-transformed GLM.
  doc.glmMaps = hostApi.zlGetGLMOfCurrentVMR(&doc.glm);
  if (doc.glmMaps == nullptr) {
    return frame::leave(kNoGlm);
  }
  if (hostApi.zlGetGLMContrastsOfCurrentVMR(&doc.contrasts) == 0) {
    return frame::leave(kNoContrasts);
  }
  if (doc.glm.ZTransformed != 0) {
    return frame::leave(kZTransformedGlm);
  }
  return true;
}

// The initial check: what the dialog script needs to offer the contrasts.
bool makeInitialChecks(const Document& doc) {
  // The dialog receives the GLM's data type plus one, its file name, its predictor and contrast
  // counts, and "ContrastName-1" to "ContrastName-n". When the host gives no name array, each name
  // is taken from a null buffer.
  frame::setParameter("GLMDataType", doc.glm.DataType + 1);
  frame::setParameter("GLMFileName", frame::fieldText(doc.glm.FileName));
  frame::setParameter("NrOfPredictors", doc.glm.NrOfPredictors);
  frame::setParameter("NrOfContrasts", doc.contrasts.NrOfContrasts);
  for (int i = 1; i <= doc.contrasts.NrOfContrasts; ++i) {
    const char* name = doc.contrasts.Names != nullptr ? doc.contrasts.Names[i - 1] : nullptr;
    frame::setParameter(formatText("ContrastName-%i", i), frame::bufferText(name));
  }
  // Starting values for the dialog's fields.
  frame::setParameter("Alpha", 0.05f);
  frame::setParameter("Delta", 0.0f);
  frame::setParameter("Bandwidth", 4.0f);
  log("// Edgewise (EDW)> Plugin initial checks completed.");
  return true;
}

// The GLM must describe the document's data, or the run would read past the host's arrays.
std::string checkGlmAgainstDocument(const Document& doc) {
  const GLM_Header& g = doc.glm;
  // A functional run's GLM is checked against the FMR's slices and volumes. A volume's GLM must
  // have the VTC's box and the dimensions that box gives.
  if (doc.type == kFunctionalRun) {
    if (g.DimX != doc.fmr.DimX || g.DimY != doc.fmr.DimY || g.DimZ != doc.fmr.NrOfSlices) {
      return "The GLM's grid does not match the FMR's slices.";
    }
    if (g.NrOfTimePoints != doc.fmr.NrOfVolumes) {
      return "The GLM's number of time points does not match the FMR's number of volumes.";
    }
    return {};
  }
  const frame::BoxDims dims = frame::boxDims(frame::boxOf(g));
  // describeRun takes a volume's shape from the GLM's dimensions, so they must agree with the box
  // that the GLM shares with the VTC.
  const bool dimsOfBox = g.DimX == dims.x && g.DimY == dims.y && g.DimZ == dims.z;
  if (frame::boxOf(g) != frame::boxOf(doc.vtc) || !dimsOfBox) {
    return "The GLM's grid does not match the VTC's grid.";
  }
  if (g.NrOfTimePoints != doc.vtc.NrOfVolumes) {
    return "The GLM's number of time points does not match the VTC's number of volumes.";
  }
  return {};
}

// The host saves the map of a volume over the map file: never over the file of the volume or of the
// GLM that the run reads, under any spelling or through a link.
std::string checkMapFileName(const Document& doc) {
  // Only a volume's map is saved to a file here, so only volumes are checked.
  if (doc.type != kAnatomicalVolume) {
    return {};
  }
  const std::pair<const char*, std::string> inputs[] = {
      {"anatomical volume", frame::fieldText(doc.vmr.FileName)},
      {"GLM file", frame::fieldText(doc.glm.FileName)}};
  // The volume's file and the GLM's file are both checked, and the message names each by its role.
  for (const auto& [role, name] : inputs) {
    // Empty names are skipped; a collision refuses the run before anything is written.
    if (!name.empty() && safefile::findCollision({{kMapFile, {}}}, {{name, role}})) {
      return std::string("The map file ") + kMapFile + " is the same file as the " + role + " " + name +
             ", which this run reads. Nothing was written.";
    }
  }
  return {};
}

// The document's time courses as the host hands them out; data types other than 2 are 16-bit.
edgewise::TimeCourses timeCourses(const Document& doc) {
  // Data type 2 means floats, and any other value reads the 16-bit data. A functional run hands
  // out slice data volume by volume, a VTC voxel by voxel.
  const bool floats = doc.dataType == 2;
  if (doc.type == kFunctionalRun) {
    return floats ? edgewise::TimeCourses::volumes(hostApi.zlGetSTCFloatDataOfCurrentFMR())
                  : edgewise::TimeCourses::volumes(hostApi.zlGetSTCIntDataOfCurrentFMR());
  }
  return floats ? edgewise::TimeCourses::voxels(hostApi.zlGetVTCFloatDataOfCurrentVMR())
                : edgewise::TimeCourses::voxels(hostApi.zlGetVTCIntDataOfCurrentVMR());
}

bool hasCourses(const edgewise::TimeCourses& c) {
  // All four null means the host gave no courses of the chosen type.
  return c.floatVolumes != nullptr || c.intVolumes != nullptr || c.floatVoxels != nullptr ||
         c.intVoxels != nullptr;
}

// The engine's one input: the GLM, the shape, edges and time courses of the document, the
// contrast's weights and the dialog's choices (whose edges it fills in).
edgewise::ContrastRun describeRun(const Document& doc, const edgewise::TimeCourses& courses,
                                  const std::vector<float>& weights,
                                  const edgewise::SmoothingParameters& choices) {
  // The run keeps pointers into the host's GLM arrays and into weights, which must outlive it.
  edgewise::ContrastRun run;
  run.parameters = choices;
  run.glm.nrOfTimePoints = doc.glm.NrOfTimePoints;
  run.glm.nrOfPredictors = doc.glm.NrOfPredictors;
  run.glm.serialCorrelationOrder = doc.glm.SerialCorrelationOrder;
  run.glm.percentSignalChange = doc.glm.PercentSignalChange == 1;
  run.glm.designMatrix = doc.glm.DesignMatrix;
  run.glm.inverseXtX = doc.glm.InverseXtX;
  run.glm.maps = doc.glmMaps;
  if (doc.type == kFunctionalRun) {
    run.shape = {doc.fmr.DimX, doc.fmr.DimY, doc.fmr.NrOfSlices, doc.fmr.NrOfVolumes};
    run.parameters.edges = {doc.fmr.VoxelSizeX, doc.fmr.VoxelSizeY, doc.fmr.VoxelSizeZ};
    run.nrOfVolumes = doc.fmr.NrOfVolumes;
  } else {
    // A volume's shape follows the GLM's grid and time points, which checkGlmAgainstDocument
    // matched to the VTC. Its edges are the anatomical voxel sizes.
    run.shape = {doc.glm.DimX, doc.glm.DimY, doc.glm.DimZ, doc.glm.NrOfTimePoints};
    run.parameters.edges = {doc.vmr.VoxelSizeX, doc.vmr.VoxelSizeY, doc.vmr.VoxelSizeZ};
    run.nrOfVolumes = doc.vtc.NrOfVolumes;
  }
  run.courses = courses;
  run.weights = weights.data();
  run.nrOfWeights = static_cast<int>(weights.size());
  return run;
}

// The values the maps receive and the range they report.
struct MapValues {
  std::vector<float> values; // N output values
  edgewise::ValueRange range;
  float threshold = 0.0f;
};

MapValues mapValues(const edgewise::SegmentationResult& result, float delta) {
  MapValues out;
  // Each voxel's value comes from its estimate and label against the threshold derived from delta.
  // The range reported is that of the raw estimates, not of the labelled values.
  out.threshold = edgewise::outputThreshold(delta);
  out.values.resize(result.estimates.size());
  for (std::size_t v = 0; v < out.values.size(); ++v) {
    out.values[v] = edgewise::labelledValue(result.estimates[v], result.labels[v], out.threshold);
  }
  out.range = edgewise::minMaxMean(result.estimates.data(), result.estimates.size());
  return out;
}

void logRange(const edgewise::ValueRange& range) {
  log(formatText("// EDW> MAP header info - min: %f, max: %f", static_cast<double>(range.min),
                 static_cast<double>(range.max)));
}

// A functional run's maps are replaced by one map of the output values.
void writeFunctionalMap(const edgewise::VolumeShape& shape, const MapValues& out, frame::BusyCursor& busy) {
  // Deleting first and then creating one map leaves the run with only the new map, which
  // zlGetMAPOfCurrentFMR then returns.
  hostApi.zlDeleteMAPsOfCurrentFMR();
  hostApi.zlCreateMAPForCurrentFMR();
  MAP_Header header{};
  float** slices = hostApi.zlGetMAPOfCurrentFMR(&header);
  // A null array means the host attached no map. The function then returns without writing, and
  // the command still goes on to report completion.
  if (slices == nullptr) {
    log("// EDW> No MAP attached to FMR.");
    return;
  }
  header.Threshold = out.threshold;
  header.MaxValue = out.range.max;
  // The busy cursor is stopped around the log line and shown again after it.
  busy.stop();
  header.DisplayMode = 3;
  logRange(out.range);
  busy.show();
  // The host sizes the map like the run, which the GLM matches; never step outside either.
  const int dimZ = std::min(shape.dimZ, header.DimZ);
  const int dimY = std::min(shape.dimY, header.DimY);
  const int dimX = std::min(shape.dimX, header.DimX);
  for (int z = 0; z < dimZ; ++z) {
    for (int y = 0; y < dimY; ++y) {
      for (int x = 0; x < dimX; ++x) {
        // v indexes the engine's output, x fastest on the run's shape, while each host slice is
        // indexed row by row with its own DimX. Example: on a 64-wide run, x = 3 and y = 2 give
        // slice element 131.
        const std::size_t v = static_cast<std::size_t>(x) +
                              static_cast<std::size_t>(shape.dimX) *
                                  (static_cast<std::size_t>(y) + static_cast<std::size_t>(shape.dimY) * z);
        slices[z][x + header.DimX * y] = out.values[v];
      }
    }
  }
  // Hands the threshold, maximum and display mode back to the host after the values are written.
  hostApi.zlSetMAPParametersOfCurrentFMR(&header);
}

// An anatomical volume's maps are replaced by one map on the GLM's grid, saved by the host.
bool writeVolumeMap(const Document& doc, float df, const MapValues& out, frame::BusyCursor& busy) {
  NRVMPs_Header set{};
  // One map on the GLM's box; a null set afterwards means the host made none.
  frame::setBox(set, frame::boxOf(doc.glm));
  hostApi.zlDeleteNRVMPsOfCurrentVMR();
  hostApi.zlCreateNRVMPsForCurrentVMR(1, 0, 0, &set);
  if (hostApi.zlGetNRVMPsOfCurrentVMR(&set) == nullptr) {
    log("// EDW> Could not create the volume map. Exiting plugin.");
    return false;
  }
  set.ParamsRangeFrom = 0;
  set.ParamsRangeTo = 0;
  hostApi.zlSetNRVMPsParamsDisplayRange(&set);
  frame::copyToHostBuffer(set.LinkedVTCName, kNone, "linked VTC name", kLogPrefix);
  frame::copyToHostBuffer(set.LinkedProtocolName, kNone, "linked protocol name", kLogPrefix);
  frame::copyToHostBuffer(set.LinkedVOIFileName, kNone, "linked VOI file name", kLogPrefix);

  NRVMP_Map map{};
  float* values = hostApi.zlGetNRVMPOfCurrentVMR(0, &map);
  if (values == nullptr) {
    log("// EDW> Could not create the volume map. Exiting plugin.");
    return false;
  }
  // The degrees of freedom are truncated to a whole number, so 57.9 becomes 57.
  map.DF1 = static_cast<int32_t>(df);
  map.DF2 = 0;
  // Example: a GLM with PercentSignalChange 1 gives map type 11, and any other value gives 15.
  map.MapType = doc.glm.PercentSignalChange == 1 ? kPercentMapType : kPlainMapType;
  frame::copyToHostBuffer(map.Name, kMapName, "map name", kLogPrefix);
  map.ThresholdMin = out.threshold;
  map.ThresholdMax = out.range.max;
  busy.stop();
  map.DisplayMode = kAnatomicalVolume;
  logRange(out.range);
  busy.show();
  // The output values go into the host's map array in the engine's voxel order.
  std::copy(out.values.begin(), out.values.end(), values);
  map.ShowFlag = 1;
  hostApi.zlSetNRVMPParametersOfCurrentVMR(0, &map);
  hostApi.zlUpdateActiveWindow();
  // The host says nothing of why a save failed; the map stays in the host either way.
  if (hostApi.zlSaveNRVMPsOfCurrentVMR(kMapFile) == 0) {
    return frame::refuse(std::string("Could not save ") + kMapFile + ": the host could not write the file.",
                         kLogPrefix, &busy);
  }
  return true;
}

// The smoothing run for the selected contrast, from the dialog's choices to the delivered map. An
// hmax of 0 or less means no run; the engine checks the values it computes with.
bool smoothSelectedContrast(const Document& doc) {
  edgewise::SmoothingParameters choices;
  choices.alpha = frame::floatParameter("alpha");
  choices.delta = frame::floatParameter("delta");
  choices.hmax = frame::floatParameter("hmax");
  // Written as a negation so that a NaN hmax also ends the run.
  if (!(choices.hmax > 0.0f)) {
    return false;
  }
  log(formatText("// EDW> User input: alpha = %f , delta = %f , hmax = %f",
                 static_cast<double>(choices.alpha), static_cast<double>(choices.delta),
                 static_cast<double>(choices.hmax)));
  const int index = frame::intParameter("SelectedContrastIndex");
  // Logged counting from 1, widened so that index + 1 cannot overflow.
  log(formatText("// EDW> User input: selected contrast = %lld", static_cast<long long>(index) + 1));
  // -1 means no contrast was chosen, and the run ends quietly, without a message.
  if (index == -1) {
    return false;
  }
  // The index and the host's weight arrays are checked before any of them is read.
  if (index < 0 || index >= doc.contrasts.NrOfContrasts || doc.contrasts.Weights == nullptr ||
      doc.contrasts.Weights[index] == nullptr || doc.contrasts.NrOfWeights <= 0) {
    return refuse("The selected contrast does not exist.");
  }
  // Every refusal comes before the busy cursor is shown and before any map is touched.
  const std::string mismatch = checkGlmAgainstDocument(doc);
  if (!mismatch.empty()) {
    return refuse(mismatch);
  }
  const std::string collision = checkMapFileName(doc);
  if (!collision.empty()) {
    return refuse(collision);
  }
  const edgewise::TimeCourses courses = timeCourses(doc);
  if (!hasCourses(courses)) {
    return refuse("Could not get the time courses of the current document.");
  }
  const float* row = doc.contrasts.Weights[index];
  // The weights are copied from the host's row, one for each weight the contrasts state.
  const std::vector<float> weights(row, row + doc.contrasts.NrOfWeights);

  frame::BusyCursor busy;
  busy.show();
  hostApi.zlUpdateActiveWindow();

  const edgewise::ContrastRun run = describeRun(doc, courses, weights, choices);
  edgewise::ContrastSmoothing smoothing;
  // The listener is tied to the busy cursor while the engine runs.
  frame::HostListener<> listener(busy);
  // A false result ends the command with no map written.
  if (!edgewise::smoothContrast(run, smoothing, listener)) {
    return false;
  }
  const MapValues out = mapValues(smoothing.segmentation, choices.delta);
  if (doc.type == kFunctionalRun) {
    writeFunctionalMap(run.shape, out, busy);
  } else if (!writeVolumeMap(doc, smoothing.df, out, busy)) {
    return false;
  }
  hostApi.zlUpdateActiveWindow();
  log("// EDW> Segmentation completed!");
  log(" ");
  busy.stop();
  return true;
}

bool executeCommand() {
  // Shows the log tab and writes a blank line on every command, before the document is read.
  hostApi.zlShowLogTab();
  log(" ");
  Document doc;
  // Runs for both commands, so the initial check also needs an FMR or VMR with a GLM and
  // contrasts.
  if (!readDocument(doc)) {
    return false;
  }
  if (frame::stringParameter("Command") == kInitialCheck) {
    return makeInitialChecks(doc);
  }
  // Allocation failures of the run, from the library or the numerics toolkit, become a shown
  // refusal instead of leaving the plug-in.
  try {
    return smoothSelectedContrast(doc);
  } catch (const std::bad_alloc&) {
    return refuse("Not enough memory for this data set.");
  } catch (const numerics::AllocationError&) {
    return refuse("Not enough memory for this data set.");
  }
}

bool initialise() {
  // The steps run in order, and the first failure stops them: binding, version, required
  // functions, open documents. Only when all pass is the host marked ready, which execute checks.
  if (!frame::bindHostFunctions(frame::kModernBinding)) {
    return false;
  }
  if (!frame::passesVersionGate(kMinimumHost, kTooOld)) {
    return false;
  }
  if (!frame::requireHostFunctions(kUsedFunctions, kLogPrefix)) {
    return false;
  }
  if (hostApi.zlGetNumberOfDocsInWorkspace() == 0) {
    hostApi.zlMessageBox(kNoDocument);
    return false;
  }
  frame::markHostReady();
  return true;
}

} // namespace edgewise_plugin

// The plug-in object the host creates. It keeps no state of its own, and both entry points go
// through frame::callAtBoundary.
class SY_EXPORT Edgewise : public SYPluginInterface {
public:
  Edgewise();
  ~Edgewise() override;
  bool execute() override;
  bool initPlugin() override;
};

Edgewise::Edgewise() = default;
Edgewise::~Edgewise() = default;

bool Edgewise::initPlugin() {
  return frame::callAtBoundary([] { return edgewise_plugin::initialise(); });
}

bool Edgewise::execute() {
  // Without a successful initPlugin, hostReady is false and no command runs.
  return frame::callAtBoundary([] { return frame::hostReady() && edgewise_plugin::executeCommand(); });
}

// Exports the creation function to the host, along with the plug-in's name, description, author,
// help file, dialog script and version texts.
SY_DEFINE_CREATE_PLUGIN(SYPluginInterface, Edgewise)
SY_DEFINE_TEXT_EXPORT(getPluginName, "Edgewise")
SY_DEFINE_TEXT_EXPORT(getPluginDescription,
                      "This plugin implements the adaptive smoothing algorithm of the structural adaptive "
                      "segmentation method for statistical parametric mapping (Polzehl, Voss and Tabelow, "
                      "NeuroImage 52 (2010) 515-523, <a href=\"https://doi.org/10.1016/"
                      "j.neuroimage.2010.04.241\">doi:10.1016/j.neuroimage.2010.04.241</a>).<br>"
                      "Further information is in the <a href=\"./EdgewiseHelp/EDWHelp.html\"><b>Help "
                      "File</b></a>.<br>")
SY_DEFINE_TEXT_EXPORT(getAuthor,
                      "<b>Method:</b> J. Polzehl, H. U. Voss, K. Tabelow<br><b>Implementation:</b> "
                      "the Sylvane plug-ins project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "Edgewise.js")
SY_DEFINE_TEXT_EXPORT(getPluginVersion, "1.0")
