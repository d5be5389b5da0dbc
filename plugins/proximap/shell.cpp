// The Proximap plug-in's run: the gates, the mode, the commands that load and report map sets and
// regions, and the computation for every other command.
#include <new>
#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/text.h"
#include "numerics/toolkit.h"
#include "plugins/proximap/lines.h"
#include "plugins/proximap/shell.h"

namespace proximap_plugin {

using frame::BusyCursor;
using frame::formatText;
using frame::hostApi;
using frame::log;
using proximap::kLogPrefix;
using proximap::LayoutError;
using proximap::MapLayout;

namespace {

constexpr frame::HostVersion kMinimumHost{2, 6, 0};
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

// The fixed ways out of the shell, in the order the user sees their steps; leave() logs each line
// after the plug-in's prefix.
constexpr frame::Exit kSchemeRefused = {"bm", kSchemeMessage, "", true};
constexpr frame::Exit kInconsistent = {"bml", kInconsistentMessage,
                                       "Inconsistent study class assignment. Exiting plugin.", true};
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

void reportLayout(const MapLayout& layout) {
  frame::setParameter("NrOfClasses", layout.classes);
  frame::setParameter("NrOfStudies", layout.studies);
  for (int k = 1; k <= layout.classes; ++k)
    frame::setParameter(formatText("NameOfClass-%i", k), layout.classNames[k - 1]);
  for (int s = 1; s <= layout.studies; ++s)
    frame::setParameter(formatText("NameOfStudy-%i", s), layout.studyNames[s - 1]);
}

// Lists the mode's regions (after loading the file named when asked) and returns the set's file
// name; false (after its log line) when that file does not load, which ends the command.
bool listRegions(const Mode& mode, bool load, std::string& regionFile) {
  if (load) {
    const std::string file = frame::stringParameter(mode.regionFileParameter);
    if (mode.loadRegions(file.c_str()) == 0) {
      logLine(formatText("File %s not found or invalid! Exiting plugin ...", file.c_str()));
      return false;
    }
  }
  const RegionSet regions = mode.readRegions();
  if (regions.found == 0) {
    logLine(mode.noRegionsLine);
    frame::setParameter(mode.regionFileParameter, "");
  } else {
    logLine(formatText(mode.regionCountLine, regions.count));
    regionFile = regions.fileName;
    frame::setParameter(mode.regionFileParameter, regionFile);
    frame::setParameter(mode.regionCountParameter, regions.count);
    for (int i = 1; i <= regions.count; ++i) {
      const Region region = mode.region(i - 1);
      frame::setParameter(formatText("NameOfROI-%i", i), region.name);
      logDetail(formatText(mode.regionLine, i, region.name.c_str(), region.count));
    }
  }
  frame::setParameter("ROILoaded", regions.found >= 1 ? 1 : 0);
  return true;
}

// "SelectMAPFile": the mode's maps replaced by the file named; false (after its log line) when it
// does not load (a cancelled file dialog leaves the name empty), which ends the command.
bool loadMapFile(const Mode& mode) {
  mode.deleteMaps();
  const std::string file = frame::stringParameter(mode.mapFileParameter);
  if (mode.loadMaps(file.c_str()) != 0)
    return true;
  logLine(formatText("file %s not found or invalid! Exiting plugin ...", file.c_str()));
  return false;
}

struct OverlaidMaps {
  MapSet volume;
  MapSet surface;
  const MapSet& of(const Mode& mode) const { return &mode == &surfaceMode() ? surface : volume; }
};

// Both kinds of maps are asked for, whatever the mode; the mode's kind is the one used, and a mode
// without its kind is logged and its file name cleared.
OverlaidMaps askForMaps(const Mode& mode) {
  OverlaidMaps maps{readMapSet(volumeMode()), readMapSet(surfaceMode())};
  if (!maps.of(mode).header.present) {
    logLine(mode.noMapsLine);
    frame::setParameter(mode.mapFileParameter, "");
  }
  return maps;
}

// The anatomical volume every command needs: one open, of 256^3 voxels.
Stage checkVolume(BusyCursor& busy) {
  int dimX = 0;
  int dimY = 0;
  int dimZ = 0;
  if (hostApi.zlGetCurrentVMR(&dimX, &dimY, &dimZ) == nullptr)
    return leave(kNoVmr, busy);
  if (dimX != 256 || dimY != 256 || dimZ != 256)
    return leave(kVmrNot256, busy);
  return {};
}

// Surface mode with a mesh open, volume mode without, as the log and "MODE" say.
const Mode& currentMode() {
  SRF_Info mesh{};
  const Mode& mode = hostApi.zlGetCurrentSRF(&mesh) != 0 ? surfaceMode() : volumeMode();
  logLine(mode.modeLine);
  frame::setParameter("MODE", mode.number);
  return mode;
}

// The report commands' answer: the mode, and the stripped file names of its map and region sets.
bool report(const Mode& mode, const MapSet& set, const std::string& regionFile) {
  frame::setParameter("MODE", mode.number);
  frame::setParameter(mode.mapFileParameter,
                      set.header.present ? proximap::stripDirectory(set.header.fileName).c_str() : "");
  frame::setParameter(mode.regionFileParameter, proximap::stripDirectory(regionFile).c_str());
  return true;
}

// A plot run; running out of memory ends it with a message.
bool computeWithin(const MapSet& set, BusyCursor& busy) {
  try {
    return compute(set, busy);
  } catch (const std::bad_alloc&) {
  } catch (const numerics::AllocationError&) {
  }
  return leave(kNoMemory, busy);
}

// "SelectMAPFile", "StartCheck" and the mode's region command report; any other command computes.
// A file that does not load ends the command after its log line, as handled (true).
bool runCommand(const Mode& mode, const std::string& command, BusyCursor& busy) {
  const bool selectMap = command == "SelectMAPFile";
  const bool check = command == "StartCheck";
  const bool regionCommand = command == mode.regionCommand;
  if (selectMap && !loadMapFile(mode)) {
    busy.stop();
    return true;
  }
  const OverlaidMaps maps = askForMaps(mode);
  const MapSet& set = maps.of(mode);
  const bool overlaid = maps.volume.header.present || maps.surface.header.present;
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
  if (!listRegions(mode, regionCommand, regionFile)) {
    busy.stop();
    return true;
  }
  if (check || selectMap || regionCommand)
    return report(mode, set, regionFile);
  return overlaid ? computeWithin(set, busy) : true;
}

} // namespace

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

bool leave(const frame::Exit& exit, BusyCursor& busy) {
  const std::string line = proximap::logText(exit.line);
  return frame::leave({exit.order, exit.box, line.c_str(), exit.result}, &busy);
}

bool refuseValue(BusyCursor& busy, const std::string& why) {
  busy.stop();
  logLine(why + " Exiting plugin.");
  return false;
}

bool readLayout(const MapSet& set, BusyCursor& busy, MapLayout& layout) {
  std::vector<std::string> names;
  for (int i = 0; i < set.count(); ++i)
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
  if (Stage end = checkVolume(busy))
    return *end;
  const Mode& mode = currentMode();
  return runCommand(mode, frame::stringParameter("Command"), busy);
}

} // namespace proximap_plugin
