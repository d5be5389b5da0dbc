// The Edgewise plug-in: adaptive smoothing and segmentation of one GLM contrast of the current
// functional run or anatomical volume, written back to the host as one new map.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "frame/host_api.h"
#include "frame/plugin.h"
#include "frame/records.h"
#include "numerics/toolkit.h"
#include "plugins/edgewise/smoothing.h"

namespace edgewise_plugin {

using frame::hostApi;

constexpr frame::HostVersion kMinimumHost{2, 8, 0};
constexpr const char* kTooOld = "Can not execute this plugin - Sylvane ZL version 2.8.0 or higher required.";
constexpr const char* kNoDocument =
    "This plugin requires that an FMR or VMR document is available and selected in Sylvane ZL.";
constexpr const char* kInitialCheck = "MakeInitalChecks";
constexpr const char* kMapName = "AdaptivelySmoothedMap";
constexpr const char* kMapFile = "AdaptivelySmoothed.vmp";
constexpr const char* kNone = "<none>";
constexpr int kFunctionalRun = 1;
constexpr int kAnatomicalVolume = 3;
constexpr int kPercentMapType = 11;
constexpr int kPlainMapType = 15;

// The host writes at most 255 characters and a NUL into a text it returns, and its name buffers
// behind record pointers hold as many.
constexpr std::size_t kHostText = 256;
using HostText = char[kHostText];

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

void log(const std::string& line) {
  hostApi.zlLogText(line.c_str());
}

template <typename... Args> std::string format(const char* pattern, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

// A text of a fixed-size host field, which the host may have filled to the last byte.
template <std::size_t Size> std::string fieldText(const char (&field)[Size]) {
  return std::string(field, strnlen(field, Size));
}

// Copies text into a host name buffer of kHostText bytes.
void writeHostBuffer(char* buffer, const char* text) {
  if (buffer != nullptr) {
    std::snprintf(buffer, kHostText, "%s", text);
  }
}

// A refusal of the run's own checks: the user sees why, the log keeps it.
bool refuse(const std::string& why) {
  hostApi.zlMessageBox(why.c_str());
  log("// EDW> " + why + " Exiting plugin.");
  return false;
}

// Keeps the busy cursor's shows and stops paired on every way out of a run, exceptions included.
class BusyCursor {
public:
  BusyCursor() = default;
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  ~BusyCursor() { stop(); }
  void show() {
    if (!shown_) {
      hostApi.zlShowBusyCursor();
      shown_ = true;
    }
  }
  void stop() {
    if (shown_) {
      hostApi.zlStopBusyCursor();
      shown_ = false;
    }
  }

private:
  bool shown_ = false;
};

// What the run reads of the current document and its GLM.
struct Document {
  int type = 0;
  FMR_Header fmr{};
  VMR_Header vmr{};
  VTC_Header vtc{};
  GLM_Header glm{};
  GLM_Contrasts contrasts{};
  const float* glmMaps = nullptr;
  int dataType = 0;
};

// Steps 2 to 4 of a call: the current document, its time course header and its GLM.
bool readDocument(Document& doc) {
  doc.type = hostApi.zlGetDocumentType(hostApi.zlGetIDOfCurrentDocument());
  const int gotFmr = hostApi.zlGetHeaderOfCurrentFMR(&doc.fmr);
  if (doc.type != kFunctionalRun && doc.type != kAnatomicalVolume) {
    hostApi.zlMessageBox(kNoDocument);
    log("// Edgewise>  The current document is no FMR or VMR. Exiting plugin.");
    return false;
  }
  if (doc.type == kFunctionalRun) {
    if (gotFmr == 0) {
      hostApi.zlMessageBox("Could not get FMR_Header! Exiting plugin.");
      log("// Edgewise>  Could not get FMR_Header! Exiting plugin.");
      return false;
    }
    doc.dataType = doc.fmr.DataType;
  } else {
    hostApi.zlGetMainHeaderOfCurrentVMR(&doc.vmr);
    hostApi.zlGetHeaderOfVTCOfCurrentVMR(&doc.vtc);
    if (doc.vtc.Status == -1) {
      log("// Edgewise>  Could not get VTC! Exiting plugin.");
      return false;
    }
    doc.dataType = doc.vtc.DataType;
    if (doc.vtc.NrOfLinkedProtocols == 0) {
      doc.vtc.NrOfLinkedProtocols = 1;
      doc.vtc.ProtocolFlag = 1;
      std::snprintf(doc.vtc.ProtocolFile, sizeof doc.vtc.ProtocolFile, "%s", kNone);
      hostApi.zlSetHeaderOfVTCOfCurrentVMR(&doc.vtc);
    }
  }
  doc.glmMaps = hostApi.zlGetGLMOfCurrentVMR(&doc.glm);
  if (doc.glmMaps == nullptr) {
    hostApi.zlMessageBox("Please load a GLM before running this plugin.");
    return false;
  }
  if (hostApi.zlGetGLMContrastsOfCurrentVMR(&doc.contrasts) == 0) {
    hostApi.zlMessageBox(
        "Please specify and overlay one or more contrasts using current GLM before running this plugin.");
    return false;
  }
  if (doc.glm.ZTransformed != 0) {
    hostApi.zlMessageBox(
        "This GLM has been calculated with z transformed data!\nPlease recalculated the GLM in "
        "percent signal change or without transformation before running this plugin.");
    return false;
  }
  return true;
}

// Step 5: what the dialog script needs to offer the contrasts.
bool makeInitialChecks(const Document& doc) {
  hostApi.zlSetIntParameter("GLMDataType", doc.glm.DataType + 1);
  hostApi.zlSetStringParameter("GLMFileName", fieldText(doc.glm.FileName).c_str());
  hostApi.zlSetIntParameter("NrOfPredictors", doc.glm.NrOfPredictors);
  hostApi.zlSetIntParameter("NrOfContrasts", doc.contrasts.NrOfContrasts);
  for (int i = 1; i <= doc.contrasts.NrOfContrasts; ++i) {
    const char* name = doc.contrasts.Names != nullptr ? doc.contrasts.Names[i - 1] : nullptr;
    const std::string text = name != nullptr ? std::string(name, strnlen(name, kHostText)) : std::string();
    hostApi.zlSetStringParameter(format("ContrastName-%i", i).c_str(), text.c_str());
  }
  hostApi.zlSetFloatParameter("Alpha", 0.05f);
  hostApi.zlSetFloatParameter("Delta", 0.0f);
  hostApi.zlSetFloatParameter("Bandwidth", 4.0f);
  log("// Edgewise (EDW)> Plugin initial checks completed.");
  return true;
}

int gridExtent(int start, int end, int resolution) {
  return resolution > 0 ? (end - start) / resolution : 0;
}

// The GLM must describe the document's data, or the run would read past the host's arrays.
std::string checkGlmAgainstDocument(const Document& doc) {
  const GLM_Header& g = doc.glm;
  if (doc.type == kFunctionalRun) {
    if (g.DimX != doc.fmr.DimX || g.DimY != doc.fmr.DimY || g.DimZ != doc.fmr.NrOfSlices) {
      return "The GLM's grid does not match the FMR's slices.";
    }
    if (g.NrOfTimePoints != doc.fmr.NrOfVolumes) {
      return "The GLM's number of time points does not match the FMR's number of volumes.";
    }
    return {};
  }
  const VTC_Header& v = doc.vtc;
  const bool sameBox = g.XStart == v.XStart && g.XEnd == v.XEnd && g.YStart == v.YStart && g.YEnd == v.YEnd &&
                       g.ZStart == v.ZStart && g.ZEnd == v.ZEnd && g.Resolution == v.Resolution;
  const bool dimsOfBox = g.DimX == gridExtent(g.XStart, g.XEnd, g.Resolution) &&
                         g.DimY == gridExtent(g.YStart, g.YEnd, g.Resolution) &&
                         g.DimZ == gridExtent(g.ZStart, g.ZEnd, g.Resolution);
  if (!sameBox || !dimsOfBox) {
    return "The GLM's grid does not match the VTC's grid.";
  }
  if (g.NrOfTimePoints != v.NrOfVolumes) {
    return "The GLM's number of time points does not match the VTC's number of volumes.";
  }
  return {};
}

// The document's time courses as the host hands them out; data types other than 2 are 16-bit.
edgewise::TimeCourses timeCourses(const Document& doc) {
  const bool floats = doc.dataType == 2;
  if (doc.type == kFunctionalRun) {
    return floats ? edgewise::TimeCourses::volumes(hostApi.zlGetSTCFloatDataOfCurrentFMR())
                  : edgewise::TimeCourses::volumes(hostApi.zlGetSTCIntDataOfCurrentFMR());
  }
  return floats ? edgewise::TimeCourses::voxels(hostApi.zlGetVTCFloatDataOfCurrentVMR())
                : edgewise::TimeCourses::voxels(hostApi.zlGetVTCIntDataOfCurrentVMR());
}

bool hasCourses(const edgewise::TimeCourses& c) {
  return c.floatVolumes != nullptr || c.intVolumes != nullptr || c.floatVoxels != nullptr ||
         c.intVoxels != nullptr;
}

// The GLM, the shape and the edges of the run (Data model of the run).
edgewise::ContrastRun describeRun(const Document& doc, const float* weights) {
  edgewise::ContrastRun run;
  run.glm.nrOfTimePoints = doc.glm.NrOfTimePoints;
  run.glm.nrOfPredictors = doc.glm.NrOfPredictors;
  run.glm.serialCorrelationOrder = doc.glm.SerialCorrelationOrder;
  run.glm.percentSignalChange = doc.glm.PercentSignalChange == 1;
  run.glm.designMatrix = doc.glm.DesignMatrix;
  run.glm.inverseXtX = doc.glm.InverseXtX;
  run.glm.maps = doc.glmMaps;
  if (doc.type == kFunctionalRun) {
    run.shape = {doc.fmr.DimX, doc.fmr.DimY, doc.fmr.NrOfSlices, doc.fmr.NrOfVolumes};
    run.edges = {doc.fmr.VoxelSizeX, doc.fmr.VoxelSizeY, doc.fmr.VoxelSizeZ};
    run.nrOfVolumes = doc.fmr.NrOfVolumes;
  } else {
    run.shape = {doc.glm.DimX, doc.glm.DimY, doc.glm.DimZ, doc.glm.NrOfTimePoints};
    run.edges = {doc.vmr.VoxelSizeX, doc.vmr.VoxelSizeY, doc.vmr.VoxelSizeZ};
    run.nrOfVolumes = doc.vtc.NrOfVolumes;
  }
  run.weights = weights;
  run.nrOfWeights = doc.contrasts.NrOfWeights;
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
  out.threshold = edgewise::outputThreshold(delta);
  out.values.resize(result.estimates.size());
  for (std::size_t v = 0; v < out.values.size(); ++v) {
    out.values[v] = edgewise::labelledValue(result.estimates[v], result.labels[v], out.threshold);
  }
  out.range = edgewise::minMaxMean(result.estimates.data(), result.estimates.size());
  return out;
}

void logRange(const edgewise::ValueRange& range) {
  log(format("// EDW> MAP header info - min: %f, max: %f", static_cast<double>(range.min),
             static_cast<double>(range.max)));
}

// Step 13: the run's maps are replaced by one map of the output values.
void writeFunctionalMap(const edgewise::VolumeShape& shape, const MapValues& out, BusyCursor& busy) {
  hostApi.zlDeleteMAPsOfCurrentFMR();
  hostApi.zlCreateMAPForCurrentFMR();
  MAP_Header header{};
  float** slices = hostApi.zlGetMAPOfCurrentFMR(&header);
  if (slices == nullptr) {
    log("// EDW> No MAP attached to FMR.");
    return;
  }
  header.Threshold = out.threshold;
  header.MaxValue = out.range.max;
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
        const std::size_t v = static_cast<std::size_t>(x) +
                              static_cast<std::size_t>(shape.dimX) *
                                  (static_cast<std::size_t>(y) + static_cast<std::size_t>(shape.dimY) * z);
        slices[z][x + header.DimX * y] = out.values[v];
      }
    }
  }
  hostApi.zlSetMAPParametersOfCurrentFMR(&header);
}

// Step 14: the volume's maps are replaced by one map on the GLM's grid, saved by the host.
bool writeVolumeMap(const Document& doc, float df, const MapValues& out, BusyCursor& busy) {
  NRVMPs_Header set{};
  set.XStart = doc.glm.XStart;
  set.XEnd = doc.glm.XEnd;
  set.YStart = doc.glm.YStart;
  set.YEnd = doc.glm.YEnd;
  set.ZStart = doc.glm.ZStart;
  set.ZEnd = doc.glm.ZEnd;
  set.Resolution = doc.glm.Resolution;
  hostApi.zlDeleteNRVMPsOfCurrentVMR();
  hostApi.zlCreateNRVMPsForCurrentVMR(1, 0, 0, &set);
  if (hostApi.zlGetNRVMPsOfCurrentVMR(&set) == nullptr) {
    log("// EDW> Could not create the volume map. Exiting plugin.");
    return false;
  }
  set.ParamsRangeFrom = 0;
  set.ParamsRangeTo = 0;
  hostApi.zlSetNRVMPsParamsDisplayRange(&set);
  writeHostBuffer(set.LinkedVTCName, kNone);
  writeHostBuffer(set.LinkedProtocolName, kNone);
  writeHostBuffer(set.LinkedVOIFileName, kNone);

  NRVMP_Map map{};
  float* values = hostApi.zlGetNRVMPOfCurrentVMR(0, &map);
  if (values == nullptr) {
    log("// EDW> Could not create the volume map. Exiting plugin.");
    return false;
  }
  map.DF1 = static_cast<int32_t>(df);
  map.DF2 = 0;
  map.MapType = doc.glm.PercentSignalChange == 1 ? kPercentMapType : kPlainMapType;
  writeHostBuffer(map.Name, kMapName);
  map.ThresholdMin = out.threshold;
  map.ThresholdMax = out.range.max;
  busy.stop();
  map.DisplayMode = kAnatomicalVolume;
  logRange(out.range);
  busy.show();
  std::copy(out.values.begin(), out.values.end(), values);
  map.ShowFlag = 1;
  hostApi.zlSetNRVMPParametersOfCurrentVMR(0, &map);
  hostApi.zlUpdateActiveWindow();
  hostApi.zlSaveNRVMPsOfCurrentVMR(kMapFile);
  return true;
}

// Steps 6 to 15: the smoothing run for the selected contrast.
bool smoothSelectedContrast(const Document& doc) {
  const float alpha = hostApi.zlGetFloatParameter("alpha");
  const float delta = hostApi.zlGetFloatParameter("delta");
  const float hmax = hostApi.zlGetFloatParameter("hmax");
  if (!(hmax > 0.0f)) {
    return false;
  }
  log(format("// EDW> User input: alpha = %f , delta = %f , hmax = %f", static_cast<double>(alpha),
             static_cast<double>(delta), static_cast<double>(hmax)));
  const int index = hostApi.zlGetIntParameter("SelectedContrastIndex");
  log(format("// EDW> User input: selected contrast = %i", index + 1));
  if (index == -1) {
    return false;
  }
  if (index < 0 || index >= doc.contrasts.NrOfContrasts || doc.contrasts.Weights == nullptr ||
      doc.contrasts.Weights[index] == nullptr || doc.contrasts.NrOfWeights <= 0) {
    return refuse("The selected contrast does not exist.");
  }
  if (!std::isfinite(alpha) || !std::isfinite(delta) || !std::isfinite(hmax)) {
    return refuse("alpha, delta and hmax must be numbers.");
  }
  const std::string mismatch = checkGlmAgainstDocument(doc);
  if (!mismatch.empty()) {
    return refuse(mismatch);
  }
  const edgewise::TimeCourses courses = timeCourses(doc);
  if (!hasCourses(courses)) {
    return refuse("Could not get the time courses of the current document.");
  }
  const float* row = doc.contrasts.Weights[index];
  const std::vector<float> weights(row, row + doc.contrasts.NrOfWeights);

  BusyCursor busy;
  busy.show();
  hostApi.zlUpdateActiveWindow();

  edgewise::ContrastRun run = describeRun(doc, weights.data());
  run.courses = courses;
  run.hmax = hmax;
  run.delta = delta;
  run.alpha = alpha;
  edgewise::ContrastSmoothing smoothing;
  std::string why;
  if (!edgewise::smoothContrast(run, smoothing, log, why)) {
    busy.stop();
    // An empty reason: the engine has logged its own refusal.
    return why.empty() ? false : refuse("Can not smooth this contrast: " + why);
  }
  const MapValues out = mapValues(smoothing.segmentation, delta);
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
  hostApi.zlShowLogTab();
  log(" ");
  Document doc;
  if (!readDocument(doc)) {
    return false;
  }
  HostText command = {};
  hostApi.zlGetStringParameter("Command", command);
  if (std::strcmp(command, kInitialCheck) == 0) {
    return makeInitialChecks(doc);
  }
  try {
    return smoothSelectedContrast(doc);
  } catch (const std::bad_alloc&) {
    return refuse("Not enough memory for this data set.");
  } catch (const numerics::AllocationError&) {
    return refuse("Not enough memory for this data set.");
  }
}

bool initialise() {
  if (!frame::bindHostFunctions(frame::kModernBinding)) {
    return false;
  }
  if (!frame::passesVersionGate(kMinimumHost, kTooOld)) {
    return false;
  }
  for (const char* name : kUsedFunctions) {
    if (frame::firstUnresolvedHostFunction({name}) != nullptr) {
      if (hostApi.zlLogText != nullptr) {
        log(std::string("// EDW> The host lacks ") + name + ". Exiting plugin.");
      }
      return false;
    }
  }
  if (hostApi.zlGetNumberOfDocsInWorkspace() == 0) {
    hostApi.zlMessageBox(kNoDocument);
    return false;
  }
  frame::markHostReady();
  return true;
}

} // namespace edgewise_plugin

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
  return frame::callAtBoundary([] { return frame::hostReady() && edgewise_plugin::executeCommand(); });
}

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
