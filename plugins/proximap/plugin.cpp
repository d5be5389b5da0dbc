// The Proximap plug-in: the overlaid volume or surface maps as points on a plane, placed by
// multidimensional scaling of their similarities, with the dialog's checks and listings.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/plugin.h"
#include "frame/records.h"
#include "frame/report.h"
#include "frame/text.h"
#include "numerics/correlation.h"
#include "numerics/toolkit.h"
#include "plugins/proximap/intake.h"
#include "plugins/proximap/labels.h"
#include "plugins/proximap/lines.h"
#include "plugins/proximap/mds.h"
#include "plugins/proximap/similarity.h"

namespace proximap_plugin {

using frame::bufferText;
using frame::BusyCursor;
using frame::fieldText;
using frame::formatText;
using frame::hostApi;
using frame::log;
using proximap::kLogPrefix;
using proximap::LayoutError;
using proximap::MapLayout;

// How a step of a call ends: empty to go on, or the end of the call with execute's result.
using Stage = std::optional<bool>;

constexpr frame::HostVersion kMinimumHost{2, 6, 0};
// Limits of dialog values that set the work of a run: CCA makes maps^2 * epochs steps of work and
// Sammon as many, s^p takes p products per pair.
constexpr int kMaxEpochs = 10000;
constexpr int kMaxExponent = 1000;
constexpr const char* kTooOld = "Can not execute this plugin - SylvaneZL version 2.6.0 or higher required.";
constexpr const char* kSchemeMessage =
    "The current maps cannot be interpreted for PXM.\nPlease generate or load maps according to one of the "
    "following labelling schemes:\nGLM scheme: <<Study/Subject/Group>> : <<Class/Condition/Cluster>>\nMVP "
    "scheme: <<Class/Condition>>_<<TrialN>>.";
constexpr const char* kInconsistentMessage =
    "The current maps cannot be interpreted for PXM.\nThe labelling scheme is correct but there are some "
    "inconsistencies, such as, e. g.:\n-Duplicate classes for one study.\n-Different number of studies in "
    "two "
    "classes.\nPlease correct these inconsistencies by editing the maps names or generate/load new maps.";

// The fixed ways out, in the order the user sees their steps; leave() logs each line after the
// plug-in's prefix.
constexpr frame::Exit kSchemeRefused = {"bm", kSchemeMessage, "", true};
constexpr frame::Exit kInconsistent = {"bml", kInconsistentMessage,
                                       "Inconsistent study class assignment. Exiting plugin.", true};
constexpr frame::Exit kMaskInvalid = {
    "lm",
    "This mask does not fit the current volume space.\nPlease make sure the correct VTC is linked to this "
    "VMR "
    "and that the mask resolution fits the VMP resolution.\nThen, re-run this plugin.",
    "Mask not valid! Exiting plugin.", true};
constexpr frame::Exit kNoMethod = {"bml", "No MDS projection method selected!",
                                   "No MDS projection method selected! Exiting plugin.", false};
constexpr frame::Exit kUnknownMethod = {"bl", "", "No MDS method specified. Exiting plugin.", true};
constexpr frame::Exit kNoVmr = {
    "m",
    "This plugin requires a VMR to operate. Make sure that a VMR is open and that its window is selected.",
    "", false};
constexpr frame::Exit kVmrNot256 = {
    "m", "This plugin requires a VMR with \"256\" dimensions, preferentially a VMR in Talairach space.", "",
    false};
constexpr frame::Exit kNoMapsToPlot = {"l", "", "No maps currently overlaid. Exiting plugin.", false};
constexpr frame::Exit kNoMemory = {"bml", "Not enough memory for this data set.",
                                   "Not enough memory for this data set. Exiting plugin.", false};
constexpr frame::Exit kWrongScaling = {"bl", "", "Wrong axis scaling. Exiting plugin.", true};
constexpr frame::Exit kClassesInconsistent = {"lb", "", "Inconsistent class selection. Exiting plugin.",
                                              false};
constexpr frame::Exit kNoClasses = {"lb", "", "No classes selected. Exiting plugin.", false};
constexpr frame::Exit kNoGroups = {"lb", "", "No groups specified. Exiting plugin.", true};
// The system logs the group refusals without the plug-in's prefix: frame::leave takes them as they stand.
constexpr frame::Exit kTooManyGroups = {
    "bml", "Wrong group assignment or too many groups assigned!\nDisabling group/pattern coding.",
    "// Wrong group assignment or too many groups assigned (>99). Exiting plugin", true};
constexpr frame::Exit kGroupMissing = {
    "bml", "Wrong group assignment or groups not assigned!\nDisabling group/pattern coding.",
    "// Wrong group assignment or too many groups assigned. Exiting plugin", true};

void logLine(const std::string& text) {
  log(proximap::logText(text));
}

void logDetail(const std::string& text) {
  log(proximap::detailText(text));
}

void logBlankLines(int count) {
  for (int i = 0; i < count; ++i)
    log(" ");
}

// Takes a way out of the exit table, its line after the plug-in's prefix.
bool leave(const frame::Exit& exit, BusyCursor& busy) {
  const std::string line = proximap::logText(exit.line);
  return frame::leave({exit.order, exit.box, line.c_str(), exit.result}, &busy);
}

// Every host function the plug-in calls; a host lacking one is refused before anything runs.
constexpr const char* kUsedFunctions[] = {"zlShowLogTab",
                                          "zlLogText",
                                          "zlMessageBox",
                                          "zlGetCurrentVMR",
                                          "zlGetCurrentSRF",
                                          "zlGetStringParameter",
                                          "zlGetIntParameter",
                                          "zlGetFloatParameter",
                                          "zlSetStringParameter",
                                          "zlSetIntParameter",
                                          "zlDeleteNRVMPsOfCurrentVMR",
                                          "zlLoadNRVMPsToCurrentVMR",
                                          "zlGetNRVMPsOfCurrentVMR",
                                          "zlGetNRVMPOfCurrentVMR",
                                          "zlDeleteSMPsOfCurrentSRF",
                                          "zlLoadSMPsToCurrentSRF",
                                          "zlGetSMPsOfCurrentSRF",
                                          "zlGetSMPOfCurrentSRF",
                                          "zlLoadVOIs",
                                          "zlGetVOIs",
                                          "zlGetVOI",
                                          "zlLoadPOIs",
                                          "zlGetPOIs",
                                          "zlGetPOI",
                                          "zlLoadMaskToCurrentVMR",
                                          "zlGetMaskOfCurrentVMR",
                                          "zlShowBusyCursor",
                                          "zlStopBusyCursor",
                                          "zlUpdateActiveWindow",
                                          "zlPlotPoints",
                                          "zlAddPointsToPlot",
                                          "zlSetPlotXAxisRange",
                                          "zlSetPlotYAxisRange",
                                          "zlSetPlotColorTheme",
                                          "zlSetPlotMarkerSizeAndColor",
                                          "zlShowPlotLegend",
                                          "zlSetPlotTitle",
                                          "zlSetPlotFontSizes",
                                          "zlShowPlotAtPosition"};

// The overlaid maps of the mode: names, and each map's values at the selected places on demand.
struct MapSet {
  bool surface = false;
  bool present = false;
  NRVMPs_Header volume{};
  SMPs_Header mesh{};
  int count = 0;
  std::string fileName;

  std::string name(int i) const {
    if (surface) {
      SMP_Map map{};
      hostApi.zlGetSMPOfCurrentSRF(i, &map);
      return bufferText(map.Name);
    }
    NRVMP_Map map{};
    hostApi.zlGetNRVMPOfCurrentVMR(i, &map);
    return bufferText(map.Name);
  }
  const float* values(int i) const {
    if (surface) {
      SMP_Map map{};
      return hostApi.zlGetSMPOfCurrentSRF(i, &map);
    }
    NRVMP_Map map{};
    return hostApi.zlGetNRVMPOfCurrentVMR(i, &map);
  }
  // Every map's values, asked once: the host keeps the arrays for the call.
  std::vector<const float*> allValues() const {
    std::vector<const float*> maps;
    for (int i = 0; i < count; ++i)
      maps.push_back(values(i));
    return maps;
  }
  proximap::MapGrid grid() const {
    proximap::MapGrid g{volume.XStart, volume.YStart, volume.ZStart, volume.Resolution};
    if (g.resolution > 0) {
      g.dimX = (volume.XEnd - volume.XStart) / g.resolution;
      g.dimY = (volume.YEnd - volume.YStart) / g.resolution;
      g.dimZ = (volume.ZEnd - volume.ZStart) / g.resolution;
    }
    return g;
  }
  // Places are indices into the maps' values: without maps there are none, however large the mesh.
  long elements() const {
    if (count == 0)
      return 0;
    if (surface)
      return mesh.NrOfVertices > 0 ? mesh.NrOfVertices : 0;
    return grid().voxels();
  }
};

MapSet readMapSet(bool surface) {
  MapSet set;
  set.surface = surface;
  if (surface) {
    set.present = hostApi.zlGetSMPsOfCurrentSRF(&set.mesh) != 0 && set.mesh.NrOfMaps > 0;
    set.count = set.present ? set.mesh.NrOfMaps : 0;
    set.fileName = fieldText(set.mesh.FileName);
  } else {
    set.present = hostApi.zlGetNRVMPsOfCurrentVMR(&set.volume) != nullptr && set.volume.NrOfMaps > 0;
    set.count = set.present ? set.volume.NrOfMaps : 0;
    set.fileName = fieldText(set.volume.FileName);
  }
  return set;
}

// The map names by the labelling schemes; shows the refusal and returns false when they do not fit.
bool readLayout(const MapSet& set, BusyCursor& busy, MapLayout& layout) {
  std::vector<std::string> names;
  for (int i = 0; i < set.count; ++i)
    names.push_back(set.name(i));
  layout = proximap::readMapLayout(names);
  if (layout.error != LayoutError::None) {
    leave(layout.error == LayoutError::Scheme ? kSchemeRefused : kInconsistent, busy);
    return false;
  }
  logBlankLines(3);
  logLine(formatText("Number of studies: %i", layout.studies));
  logLine(formatText("Number of classes: %i", layout.classes));
  logBlankLines(2);
  return true;
}

void reportLayout(const MapLayout& layout) {
  frame::setParameter("NrOfClasses", layout.classes);
  frame::setParameter("NrOfStudies", layout.studies);
  for (int k = 1; k <= layout.classes; ++k)
    frame::setParameter(formatText("NameOfClass-%i", k), layout.classNames[k - 1]);
  for (int s = 1; s <= layout.studies; ++s)
    frame::setParameter(formatText("NameOfStudy-%i", s), layout.studyNames[s - 1]);
}

// Lists the mode's regions; false (after its log line) when the region file named for loading failed.
bool listRegions(bool surface, bool load, std::string& regionFile, bool& ended) {
  ended = false;
  int found = 0;
  if (!surface) {
    if (load) {
      const std::string file = frame::stringParameter("VOIFileName");
      if (hostApi.zlLoadVOIs(file.c_str()) == 0) {
        logLine(formatText("File %s not found or invalid! Exiting plugin ...", file.c_str()));
        ended = true;
        return false;
      }
    }
    VOIs_Header header{};
    found = hostApi.zlGetVOIs(&header);
    if (found == 0) {
      logLine("No VOIs currently defined.");
      frame::setParameter("VOIFileName", "");
    } else {
      logLine(formatText("Number of VOIs defined: %i", header.NrOfVOIs));
      regionFile = fieldText(header.FileName);
      frame::setParameter("VOIFileName", regionFile);
      frame::setParameter("NrOfVOIsAvailable", header.NrOfVOIs);
      for (int i = 1; i <= header.NrOfVOIs; ++i) {
        VOI_Record voi{};
        hostApi.zlGetVOI(i - 1, &voi);
        const std::string name = fieldText(voi.Name);
        frame::setParameter(formatText("NameOfROI-%i", i), name);
        logDetail(formatText("VOI n. %i : %s (%i VMR voxels)", i, name.c_str(), voi.NrOfVoxels));
      }
    }
  } else {
    if (load) {
      const std::string file = frame::stringParameter("POIFileName");
      if (hostApi.zlLoadPOIs(file.c_str()) == 0) {
        logLine(formatText("File %s not found or invalid! Exiting plugin ...", file.c_str()));
        ended = true;
        return false;
      }
    }
    POIs_Header header{};
    found = hostApi.zlGetPOIs(&header);
    if (found == 0) {
      logLine("No POIs currently defined.");
      frame::setParameter("POIFileName", "");
    } else {
      logLine(formatText("Number of POIs defined: %i", header.NrOfPOIs));
      regionFile = fieldText(header.FileName);
      frame::setParameter("POIFileName", regionFile);
      frame::setParameter("NrOfPOIsAvailable", header.NrOfPOIs);
      for (int i = 1; i <= header.NrOfPOIs; ++i) {
        POI_Record poi{};
        hostApi.zlGetPOI(i - 1, &poi);
        const std::string name = fieldText(poi.Name);
        frame::setParameter(formatText("NameOfROI-%i", i), name);
        logDetail(formatText("POI n. %i : %s (%i vertices)", i, name.c_str(), poi.NrOfVertices));
      }
    }
  }
  frame::setParameter("ROILoaded", found >= 1 ? 1 : 0);
  return true;
}

// A refusal of a dialog value the computation cannot use: the log line "<why> Exiting plugin."; false.
bool refuseValue(BusyCursor& busy, const std::string& why) {
  busy.stop();
  logLine(why + " Exiting plugin.");
  return false;
}

struct Selection {
  std::vector<int> places; // selected voxels (grid order) or vertices
  int useMask = 0;
  int useRoi = 0;
  std::string roiName;
};

Stage selectPlaces(const MapSet& set, BusyCursor& busy, Selection& sel) {
  logBlankLines(1);
  logLine(" Determining the number of studies and classes ...");
  logBlankLines(1);
  sel.useMask = frame::intParameter("UseMask");
  if (sel.useMask != 0 && sel.useMask != 1)
    return refuseValue(busy, "\"UseMask\" must be 0 or 1.");
  const long elements = set.elements();
  std::vector<unsigned char> inside;
  if (!set.surface && sel.useMask == 1) {
    const std::string file = frame::stringParameter("MaskFileName");
    if (hostApi.zlLoadMaskToCurrentVMR(file.c_str()) == 0)
      return leave(kMaskInvalid, busy);
    const unsigned char* mask = hostApi.zlGetMaskOfCurrentVMR();
    inside.assign(static_cast<std::size_t>(elements), 0);
    int count = 0;
    for (long v = 0; mask != nullptr && v < elements; ++v) {
      inside[v] = mask[v] != 0 ? 1 : 0;
      count += inside[v];
    }
    logLine(formatText("Number of masked voxels : %i", count));
    if (count < 3)
      return refuseValue(busy, "Not enough voxels in the selected mask.");
  }
  logLine("Checking the selected mask and the selected ROI (if any) ...");
  sel.useRoi = frame::intParameter("UseROI");
  const int roi = frame::intParameter("SelectedROIIndex");
  if (sel.useRoi != 0 && sel.useRoi != 1)
    return refuseValue(busy, "\"UseROI\" must be 0 or 1.");
  if (sel.useRoi == 0)
    logLine("No ROI selection ...");
  if (!set.surface) {
    std::vector<unsigned char> marked;
    if (sel.useRoi == 1) {
      VOIs_Header header{};
      if (hostApi.zlGetVOIs(&header) == 0 || roi < 0 || roi >= header.NrOfVOIs)
        return refuseValue(busy, "The selected ROI does not exist.");
      VOI_Record voi{};
      const int* coords = hostApi.zlGetVOI(roi, &voi);
      sel.roiName = fieldText(voi.Name);
      logLine(formatText("Selected ROI n: %i (%s)", roi + 1, sel.roiName.c_str()));
      marked.assign(static_cast<std::size_t>(elements), 0);
      const int count = proximap::markRegionVoxels(coords, coords != nullptr ? voi.NrOfVoxels : 0,
                                                   header.CoordinateSystem, set.grid(), marked);
      logLine(formatText("Number of ROI-masked voxels : %i", count));
      if (count < 3)
        return refuseValue(busy, "Not enough voxels in the selected ROI.");
    }
    if (sel.useMask == 0 && sel.useRoi == 1)
      logLine("Adapting the ROI-based selection ...");
    if (sel.useMask == 1 && sel.useRoi == 0)
      logLine("Adapting the mask-based selection ...");
    if (sel.useMask == 1 && sel.useRoi == 1)
      logLine("Performing the intersection of the mask and ROI selection ...");
    for (long v = 0; v < elements; ++v) {
      const bool inMask = sel.useMask == 0 || inside[v] != 0;
      const bool inRoi = sel.useRoi == 0 || marked[v] != 0;
      if (inMask && inRoi)
        sel.places.push_back(static_cast<int>(v));
    }
    if (sel.useMask == 1 && sel.useRoi == 1) {
      logLine(
          formatText("Number of masked voxels in the selected ROI: %i", static_cast<int>(sel.places.size())));
      if (sel.places.size() < 3)
        return refuseValue(busy, "Not enough masked voxels in the selected ROI.");
    }
    if (sel.places.size() < 3)
      return refuseValue(busy, "Not enough voxels in the selected volume.");
    return {};
  }
  // Too few vertices without a region end the call at the finite-value check, after the map
  // names: in surface mode with volume maps only, the names are what the user must see first.
  if (sel.useRoi == 0) {
    for (long v = 0; v < elements; ++v)
      sel.places.push_back(static_cast<int>(v));
    return {};
  }
  POIs_Header header{};
  if (hostApi.zlGetPOIs(&header) == 0 || roi < 0 || roi >= header.NrOfPOIs)
    return refuseValue(busy, "The selected ROI does not exist.");
  POI_Record poi{};
  const int* vertices = hostApi.zlGetPOI(roi, &poi);
  sel.roiName = fieldText(poi.Name);
  logLine(formatText("Selected ROI n: %i (%s)", roi + 1, sel.roiName.c_str()));
  for (int i = 0; vertices != nullptr && i < poi.NrOfVertices; ++i) {
    // Without maps of the mode nothing is read at the vertices (the map names end the call).
    if (set.count > 0 && (vertices[i] < 0 || vertices[i] >= elements))
      return refuseValue(busy, "The selected POI has vertices outside the mesh.");
    sel.places.push_back(vertices[i]);
  }
  if (sel.places.size() < 3)
    return refuseValue(busy, "Not enough vertices in the selected POI.");
  return {};
}

// Leaves out the places where some map is not finite; false (after the refusal) when fewer than 3
// are left.
bool keepFinite(const MapSet& set, const std::vector<const float*>& maps, BusyCursor& busy, Selection& sel) {
  const long left = proximap::keepFinitePlaces(maps, sel.places);
  const char* places = set.surface ? "vertices" : "voxels";
  if (left > 0)
    logLine(formatText("%li %s hold a value that is not finite in at least one map and are left out of "
                       "every map.",
                       left, places));
  if (sel.places.size() < 3)
    return refuseValue(busy, formatText("Not enough %s with finite values in every map.", places));
  return true;
}

// The sums of products through the host's double-precision matrix product (on one core it is
// about twice as fast as the plug-in's own), which makes a fresh product that is then added on. A
// host without the products leaves the plug-in's own to do it.
struct HostProduct {
  std::vector<double> product;
  static bool bind() {
    return frame::bindMatrixFunctions(frame::kSylvaneThenZl) &&
           frame::hostMatrixApi.zl_intel_matrix_matrix_mult_d != nullptr;
  }
  static void update(const double* block, int rows, int cols, double* gram, void* context) {
    std::vector<double>& c = static_cast<HostProduct*>(context)->product;
    c.resize(static_cast<std::size_t>(rows) * rows);
    frame::hostMatrixApi.zl_intel_matrix_matrix_mult_d(block, block, c.data(), rows, rows, cols, false, true);
    for (std::size_t k = 0; k < c.size(); ++k)
      gram[k] += c[k];
  }
};

struct Similarities {
  proximap::Matrix s;
  proximap::Matrix d;
  std::string pairText; // "CCValues.txt"
};

void computeSimilarities(const std::vector<const float*>& maps, const Selection& sel, int n,
                         Similarities& out) {
  const int nsel = static_cast<int>(sel.places.size());
  const bool removeMean = frame::intParameter("RemoveMeanMap") != 0;
  logBlankLines(1);
  logDetail("Computing (dis)similarities ...");
  HostProduct product;
  out.s = HostProduct::bind()
              ? proximap::similarityMatrix(maps, sel.places, removeMean, HostProduct::update, &product)
              : proximap::similarityMatrix(maps, sel.places, removeMean);
  out.d.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (std::size_t k = 0; k < out.d.size(); ++k)
    out.d[k] = k % (static_cast<std::size_t>(n) + 1) == 0 ? 0.0 : 1.0 - out.s[k];
  logBlankLines(1);
  const int useFdr = frame::intParameter("UseFDR");
  const float q = frame::floatParameter("qFDR");
  std::vector<double> similarities;
  std::vector<float> pairSims;
  std::vector<float> pValues;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const double s = out.s[static_cast<std::size_t>(i) * n + j];
      similarities.push_back(s);
      pairSims.push_back(static_cast<float>(s));
      pValues.push_back(numerics::correlationPValue(static_cast<float>(s), nsel));
    }
  }
  out.pairText = proximap::vectorText(similarities);
  const proximap::FdrResult fdr = proximap::fdrThreshold(pairSims, pValues, q, nsel);
  const float rth = fdr.threshold;
  bool threshold = false;
  if (rth >= 1.0f)
    logLine("FDR not applicable.");
  else
    threshold = useFdr != 0;
  if (!threshold) {
    logLine("No FDR threshold applied to the similarity matrix ...");
  } else {
    logLine("Applying FDR threshold to the similarity matrix:");
    logDetail(formatText("q(FDR) = %f >>>>> cc(th) = %f", q, rth));
  }
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      double& s = out.s[static_cast<std::size_t>(i) * n + j];
      if (threshold && s < rth)
        s = 0.0;
      s = std::fabs(s);
      out.s[static_cast<std::size_t>(j) * n + i] = s;
      out.d[static_cast<std::size_t>(i) * n + j] = out.d[static_cast<std::size_t>(j) * n + i] = 1.0 - s;
    }
  }
  logBlankLines(1);
}

// The host's side of a projection's reports; the busy cursor goes through the run's guard.
class HostProjectionListener : public frame::HostListener<proximap::ProjectionListener> {
public:
  using HostListener::HostListener;
  void updateActiveWindow() override { hostApi.zlUpdateActiveWindow(); }
};

// What every projection method reads: the distances, the classical axes and the dialog's values.
struct Projection {
  const proximap::Matrix& d;
  int n;
  proximap::Matrix y; // the classical axes, n x n
  float alpha;
  float radius;
  int epochs;
  int dim1;
  int dim2;
  proximap::UniformGenerator& generator;
  BusyCursor& busy;
};

Stage refuseMethod(const Projection& p, proximap::Plane& /*plane*/) {
  return leave(kNoMethod, p.busy);
}

Stage keepAxes(const Projection& p, proximap::Plane& plane) {
  const int n = p.n;
  if (p.dim1 < 1 || p.dim1 > n || p.dim2 < 1 || p.dim2 > n)
    return refuseValue(p.busy, formatText("\"dim1st\" and \"dim2nd\" must lie in 1 .. %i.", n));
  logLine("Keeping MMDS projection as final MDS projection...");
  plane.assign(static_cast<std::size_t>(n) * 2, 0.0);
  for (int i = 0; i < n; ++i) {
    plane[2 * i] = p.y[static_cast<std::size_t>(i) * n + p.dim1 - 1];
    plane[2 * i + 1] = p.y[static_cast<std::size_t>(i) * n + p.dim2 - 1];
  }
  return {};
}

// CCA makes maps^2 * epochs steps of work and Sammon as many: the epochs are bounded first.
Stage refuseEpochs(const Projection& p) {
  return frame::refuse(formatText("The number of epochs (\"Epochs\") must not exceed %i.", kMaxEpochs),
                       kLogPrefix, &p.busy);
}

Stage cca(const Projection& p, proximap::Plane& plane) {
  if (p.epochs > kMaxEpochs)
    return refuseEpochs(p);
  logLine("Performing MDS projection with CCA method...");
  HostProjectionListener listener(p.busy);
  plane = proximap::ccaProjection(p.y, p.d, p.n, p.alpha, p.radius, p.epochs, p.generator, listener);
  logLine("CCA completed.");
  return {};
}

Stage sammon(const Projection& p, proximap::Plane& plane) {
  if (p.epochs > kMaxEpochs)
    return refuseEpochs(p);
  logLine("Performing MDS projection with Sammon method...");
  HostProjectionListener listener(p.busy);
  plane = proximap::sammonProjection(p.d, p.n, p.alpha, p.epochs, p.generator, listener);
  logLine("Sammon procedure completed.");
  return {};
}

// The projection methods by "ProjectionMethod"; another value ends the call (true).
using ProjectionMethod = Stage (*)(const Projection&, proximap::Plane&);
constexpr ProjectionMethod kProjectionMethods[] = {refuseMethod, keepAxes, cca, sammon};

// Plane coordinates by the chosen method, after the classical scaling that every method starts from.
Stage project(const Similarities& sim, int n, BusyCursor& busy, proximap::Plane& plane) {
  static proximap::UniformGenerator generator;
  const int method = frame::intParameter("ProjectionMethod");
  logLine("Performing (initial) MDS projection with MMDS method...");
  Projection p{sim.d,
               n,
               proximap::classicalScaling(sim.d, n),
               frame::floatParameter("Alpha"),
               frame::floatParameter("Radius"),
               frame::intParameter("Epochs"),
               frame::intParameter("dim1st"),
               frame::intParameter("dim2nd"),
               generator,
               busy};
  generator.seed(proximap::projectionSeed());
  if (method < 0 || method >= static_cast<int>(std::size(kProjectionMethods)))
    return leave(kUnknownMethod, busy);
  return kProjectionMethods[method](p, plane);
}

std::string plotTitle(const MapSet& set, const Selection& sel) {
  const char* roi = sel.roiName.c_str();
  if (!set.surface) {
    if (sel.useMask == 0)
      return sel.useRoi == 0 ? "Similarity plot [whole brain volume]"
                             : formatText("Similarity plot [volume: ROI %s]", roi);
    return sel.useRoi == 0 ? "Similarity plot [volume with brain mask]"
                           : formatText("Similarity plot [volume with mask: ROI %s]", roi);
  }
  if (sel.useMask == 0)
    return sel.useRoi == 0 ? "Similarity plot [whole cortex mesh]"
                           : formatText("Similarity plot [cortex: ROI %s]", roi);
  return sel.useRoi == 0 ? "Similarity plot [cortex with mask]"
                         : formatText("Similarity plot [cortex with mask: ROI %s]", roi);
}

struct Axes {
  float minX, maxX, minY, maxY;
};

// The settings of the class and group plots. Their series are styled from index 0, as the
// unclassified plot's: from 1 the first series stays unstyled and the last index lies past the plot.
void finishPlot(void* plot, int series, const Axes& axes, const std::string& title) {
  hostApi.zlSetPlotColorTheme(plot, 2);
  hostApi.zlSetPlotXAxisRange(plot, axes.minX, axes.maxX);
  hostApi.zlSetPlotYAxisRange(plot, axes.minY, axes.maxY);
  for (int s = 0; s < series; ++s)
    hostApi.zlSetPlotMarkerSizeAndColor(plot, s, 1, 0, -1, -1, -1, -1, -1, -1);
  hostApi.zlShowPlotLegend(plot, 1, 3);
  hostApi.zlSetPlotTitle(plot, title.c_str());
  hostApi.zlSetPlotFontSizes(plot, 22, 15, 12);
  hostApi.zlShowPlotAtPosition(plot, 10, 30);
}

// One series more on plot (made by the first series).
void addSeries(void*& plot, int& series, const std::vector<float>& x, const std::vector<float>& y,
               const std::string& label) {
  const int count = static_cast<int>(x.size());
  if (plot == nullptr)
    plot = hostApi.zlPlotPoints(count, x.data(), y.data(), label.c_str());
  else
    hostApi.zlAddPointsToPlot(plot, count, x.data(), y.data(), label.c_str());
  ++series;
}

// A group text as a decimal number; false for a text without one.
bool parseGroup(const std::string& text, long& group) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  group = std::strtol(begin, &end, 10);
  return end != begin && errno == 0;
}

bool plot(const MapSet& set, const Selection& sel, const MapLayout& layout, const proximap::Plane& plane,
          BusyCursor& busy) {
  const int n = set.count;
  std::vector<float> allX(n);
  std::vector<float> allY(n);
  for (int i = 0; i < n; ++i) {
    allX[i] = static_cast<float>(plane[2 * i]);
    allY[i] = static_cast<float>(plane[2 * i + 1]);
  }
  const auto [minX, maxX] = std::minmax_element(allX.begin(), allX.end());
  const auto [minY, maxY] = std::minmax_element(allY.begin(), allY.end());
  const float mx = (*maxX - *minX) / n;
  const float my = (*maxY - *minY) / n;
  if (!(mx > 0.0f) || !(my > 0.0f))
    return leave(kWrongScaling, busy);
  const Axes axes{*minX - mx, *maxX + mx, *minY - my, *maxY + my};
  const std::string title = plotTitle(set, sel);
  void* all = hostApi.zlPlotPoints(n, allX.data(), allY.data(), "Unclassified");
  hostApi.zlSetPlotXAxisRange(all, axes.minX, axes.maxX);
  hostApi.zlSetPlotYAxisRange(all, axes.minY, axes.maxY);
  hostApi.zlSetPlotColorTheme(all, 2);
  hostApi.zlSetPlotMarkerSizeAndColor(all, 0, 1, 0, -1, -1, -1, -1, -1, -1);
  hostApi.zlShowPlotLegend(all, 1, 3);
  hostApi.zlSetPlotTitle(all, title.c_str());
  hostApi.zlSetPlotFontSizes(all, 22, 15, 12);
  hostApi.zlShowPlotAtPosition(all, 10, 30);

  if (frame::intParameter("NrOfClasses") != layout.classes)
    return leave(kClassesInconsistent, busy);
  std::vector<bool> selected(layout.classes);
  for (int k = 0; k < layout.classes; ++k)
    selected[k] = frame::intParameter(formatText("SelectionClass-%i", k + 1)) != 0;
  void* byClass = nullptr;
  int series = 0;
  for (int k = 0; k < layout.classes; ++k) {
    if (!selected[k])
      continue;
    std::vector<float> x;
    std::vector<float> y;
    for (int s = 0; s < layout.studies; ++s) {
      x.push_back(allX[layout.mapOf(k, s)]);
      y.push_back(allY[layout.mapOf(k, s)]);
    }
    addSeries(byClass, series, x, y, layout.classNames[k]);
  }
  if (series == 0)
    return leave(kNoClasses, busy);
  finishPlot(byClass, series, axes, title);

  const int useGroups = frame::intParameter("UseGroupAssignment");
  std::vector<int> group(layout.studies);
  for (int s = 1; s <= layout.studies; ++s) {
    long number = 0;
    if (!parseGroup(frame::stringParameter(formatText("GPA-%i", s)), number) || number < 0 || number > 99) {
      return frame::leave(busy, kTooManyGroups);
    }
    logLine(formatText("Study %i is assigned to Group %i ...", s, static_cast<int>(number)));
    group[s - 1] = useGroups != 0 ? static_cast<int>(number) : 1;
  }
  const int groups = *std::max_element(group.begin(), group.end());
  logLine(formatText("Number of groups: %i", groups));
  for (int g = 1; g <= groups; ++g) {
    if (std::find(group.begin(), group.end(), g) == group.end()) {
      return frame::leave(busy, kGroupMissing);
    }
  }
  void* byGroup = nullptr;
  series = 0;
  if (useGroups != 0) {
    for (int k = 0; k < layout.classes; ++k) {
      if (!selected[k])
        continue;
      for (int g = 1; g <= groups; ++g) {
        std::vector<float> x;
        std::vector<float> y;
        for (int s = 0; s < layout.studies; ++s) {
          if (group[s] == g) {
            x.push_back(allX[layout.mapOf(k, s)]);
            y.push_back(allY[layout.mapOf(k, s)]);
          }
        }
        addSeries(byGroup, series, x, y, formatText("%s (Group %i)", layout.classNames[k].c_str(), g));
      }
    }
  }
  if (series == 0)
    return leave(kNoGroups, busy);
  finishPlot(byGroup, series, axes, title);
  logLine("Multidimensional scaling similarity (PXM) plot plugin completed!");
  logBlankLines(1);
  hostApi.zlUpdateActiveWindow();
  busy.stop();
  return true;
}

// "CCValues.txt", "Classes.txt" and "DistanceMatrix.txt" all saved, or none; false after the
// refusal when one cannot be written.
bool saveOutputs(const Similarities& sim, const MapLayout& layout, int n, BusyCursor& busy) {
  std::string failed;
  std::string error;
  if (proximap::saveTogether({{"CCValues.txt", sim.pairText},
                              {"Classes.txt", proximap::classesText(layout.classes, layout.studies)},
                              {"DistanceMatrix.txt", proximap::matrixText(sim.d, n, n)}},
                             failed, error))
    return true;
  logLine("" + error);
  return frame::refuse("Could not write " + failed +
                           ": the file could not be created or replaced; CCValues.txt, Classes.txt and "
                           "DistanceMatrix.txt are left as they were.",
                       kLogPrefix, &busy);
}

bool compute(const MapSet& set, BusyCursor& busy) {
  Selection sel;
  if (Stage end = selectPlaces(set, busy, sel))
    return *end;
  busy.show();
  MapLayout layout;
  if (!readLayout(set, busy, layout))
    return true;
  const int n = set.count;
  const std::vector<const float*> maps = set.allValues();
  if (!keepFinite(set, maps, busy, sel))
    return false;
  Similarities sim;
  computeSimilarities(maps, sel, n, sim);
  logBlankLines(1);
  if (!saveOutputs(sim, layout, n, busy))
    return false;
  if (frame::intParameter("Sim2Dis") != 0) {
    const int p = frame::intParameter("p");
    if (p < 1)
      return refuseValue(busy, "The exponent \"p\" must be 1 or more.");
    if (p > kMaxExponent)
      return frame::refuse(formatText("The exponent \"p\" must not exceed %i.", kMaxExponent), kLogPrefix,
                           &busy);
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        sim.d[static_cast<std::size_t>(i) * n + j] = sim.d[static_cast<std::size_t>(j) * n + i] =
            proximap::similarityToDistance(sim.s[static_cast<std::size_t>(i) * n + j], p);
  }
  proximap::Plane plane;
  if (Stage end = project(sim, n, busy, plane))
    return *end;
  return plot(set, sel, layout, plane, busy);
}

// "SelectMAPFile": the mode's maps replaced by the file named; false (after its log line) when it
// does not load (a cancelled file dialog leaves the name empty).
bool loadMapFile(bool surface) {
  if (surface)
    hostApi.zlDeleteSMPsOfCurrentSRF();
  else
    hostApi.zlDeleteNRVMPsOfCurrentVMR();
  const std::string file = frame::stringParameter(surface ? "SMPFileName" : "VMPFileName");
  const int loaded =
      surface ? hostApi.zlLoadSMPsToCurrentSRF(file.c_str()) : hostApi.zlLoadNRVMPsToCurrentVMR(file.c_str());
  if (loaded != 0)
    return true;
  logLine(formatText("file %s not found or invalid! Exiting plugin ...", file.c_str()));
  return false;
}

struct OverlaidMaps {
  MapSet volume;
  MapSet surface;
};

// Both kinds of maps are asked for, whatever the mode; the mode's kind is the one used, and a mode
// without its kind is logged and its file name cleared.
OverlaidMaps askForMaps(bool surface) {
  OverlaidMaps maps{readMapSet(false), readMapSet(true)};
  if (!(surface ? maps.surface : maps.volume).present) {
    logLine(surface ? "No surface maps currently overlaid." : "No volume maps currently overlaid.");
    frame::setParameter(surface ? "SMPFileName" : "VMPFileName", "");
  }
  return maps;
}

bool run() {
  if (!frame::bindHostFunctions(frame::kModernBinding))
    return false;
  if (!frame::passesVersionGate(kMinimumHost, kTooOld))
    return false;
  if (!frame::requireHostFunctions(kUsedFunctions, kLogPrefix))
    return false;
  BusyCursor busy;
  hostApi.zlShowLogTab();
  logBlankLines(1);
  logLine("Running multi-dimensional scaling similarity (PXM) plot plugin ...");
  int dimX = 0;
  int dimY = 0;
  int dimZ = 0;
  if (hostApi.zlGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr)
    return leave(kNoVmr, busy);
  if (dimX != 256 || dimY != 256 || dimZ != 256)
    return leave(kVmrNot256, busy);
  SRF_Info mesh{};
  const bool surface = hostApi.zlGetCurrentSRF(&mesh) != 0;
  if (surface)
    logLine("A surface mesh is loaded. Working in surface mode.");
  else
    logLine("No surface meshes open. Working in volume mode.");
  frame::setParameter("MODE", surface ? 2 : 1);
  const std::string command = frame::stringParameter("Command");
  const bool selectMap = command == "SelectMAPFile";
  const bool check = command == "StartCheck";
  const bool regionCommand = command == (surface ? "SelectPOIFile" : "SelectVOIFile");
  if (selectMap && !loadMapFile(surface))
    return false;
  const OverlaidMaps maps = askForMaps(surface);
  const MapSet& set = surface ? maps.surface : maps.volume;
  const bool overlaid = maps.volume.present || maps.surface.present;
  if (!overlaid && command == "Plot")
    return leave(kNoMapsToPlot, busy);
  frame::setParameter("MapFound", overlaid && check ? 1 : 0);
  if (overlaid && (check || selectMap)) {
    MapLayout layout;
    if (!readLayout(set, busy, layout))
      return true;
    reportLayout(layout);
  }
  std::string regionFile;
  bool ended = false;
  if (!listRegions(surface, regionCommand, regionFile, ended))
    return false;
  if (check || selectMap || regionCommand) {
    frame::setParameter("MODE", surface ? 2 : 1);
    frame::setParameter(surface ? "SMPFileName" : "VMPFileName",
                        set.present ? proximap::stripDirectory(set.fileName).c_str() : "");
    frame::setParameter(surface ? "POIFileName" : "VOIFileName",
                        proximap::stripDirectory(regionFile).c_str());
    return true;
  }
  if (!overlaid)
    return true;
  try {
    return compute(set, busy);
  } catch (const std::bad_alloc&) {
  } catch (const numerics::AllocationError&) {
  }
  return leave(kNoMemory, busy);
}

} // namespace proximap_plugin

class SY_EXPORT Proximap : public SYPluginInterface {
public:
  Proximap();
  ~Proximap() override;
  bool execute() override;
  bool initPlugin() override;
  bool isAvailable() const;
};

Proximap::Proximap() = default;
Proximap::~Proximap() = default;

bool Proximap::initPlugin() {
  return true;
}

bool Proximap::isAvailable() const {
  return true;
}

bool Proximap::execute() {
  return frame::callAtBoundary([] { return proximap_plugin::run(); });
}

SY_DEFINE_CREATE_PLUGIN(SYPluginInterface, Proximap)
SY_DEFINE_TEXT_EXPORT(getPluginName, "Multidimensional Scaling Similarity (PXM) Plot ...")
SY_DEFINE_TEXT_EXPORT(
    getPluginDescription,
    "This plugin uses multi-dimensional scaling (MDS) and self-organizing map (SOM) techniques to "
    "project volume and surface maps as points on a plane so that the euclidean distances between "
    "the projected points maximally correspond to the (dis)similarities between (un)classified "
    "maps.<br>For more details, please check the <a "
    "href=\"ProximapHelp/ProximapHelp.html\"><b>Proximap Online Help</b></a><br>")
SY_DEFINE_TEXT_EXPORT(getAuthor, "<b>Implementation:</b> the Sylvane plug-ins project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "")
SY_DEFINE_TEXT_EXPORT(getRegistrationOfGenericComponentLoader, "")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "Proximap.js")
