// The places the similarities are taken over: the volume's mask, the mode's selected region,
// their intersection, and of those the places where every map is finite.
#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/text.h"
#include "plugins/proximap/shell.h"
#include "safefile/reading.h"

namespace proximap_plugin {

namespace {

using frame::BusyCursor;
using frame::formatText;
using frame::hostApi;

constexpr frame::Exit kMaskInvalid = {
    "lm",
    "This mask does not fit the current volume space.\nPlease make sure the correct VTC is linked to this "
    "VMR "
    "and that the mask resolution fits the VMP resolution.\nThen, re-run this plugin.",
    "Mask not valid! Exiting plugin.", true};

// The line logged before the volume's selection, by "UseMask" and "UseROI" (none without either).
constexpr const char* kVolumeSelectionLines[2][2] = {
    {nullptr, "Adapting the ROI-based selection ..."},
    {"Adapting the mask-based selection ...",
     "Performing the intersection of the mask and ROI selection ..."}};

bool isSwitch(int value) {
  return value == 0 || value == 1;
}

// The host tells only that a mask did not load; when the name holds no readable file (a folder, a
// pipe, a device, a dangling link or a link loop) the log says why, beside the box that names the
// volume space. A regular file there loaded but did not fit, as the box says.
void logUnreadableMask(const std::string& file) {
  std::string nothing;
  std::string why;
  // A limit of 0 bytes: a regular file is "too large" without a byte of it read.
  const safefile::ReadStatus status = safefile::readRegularFile(file, 0, nothing, why);
  if (status != safefile::ReadStatus::Ok && status != safefile::ReadStatus::TooLarge)
    logLine("The mask " + why);
}

// The mask's voxels marked in inside (volume mode, "UseMask" 1); an end when the mask does not
// load or holds too few voxels.
Stage readMask(const MapSet& set, BusyCursor& busy, std::vector<unsigned char>& inside) {
  const long elements = set.elements();
  const std::string file = frame::stringParameter("MaskFileName");
  if (hostApi.zlLoadMaskToCurrentVMR(file.c_str()) == 0) {
    logUnreadableMask(file);
    return leave(kMaskInvalid, busy);
  }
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
  return {};
}

// The selected region of the mode's set, its name kept and logged; an end when it does not exist.
Stage readRegion(const MapSet& set, int roi, BusyCursor& busy, Selection& sel, RegionSet& regions,
                 Region& region) {
  regions = set.mode->readRegions();
  if (regions.found == 0 || roi < 0 || roi >= regions.count)
    return refuseValue(busy, "The selected ROI does not exist.");
  region = set.mode->region(roi);
  sel.roiName = region.name;
  logLine(formatText("Selected ROI n: %i (%s)", roi + 1, sel.roiName.c_str()));
  return {};
}

// The selected VOI's voxels marked on the maps' grid; an end when there are too few.
Stage markRoiVoxels(const MapSet& set, int roi, BusyCursor& busy, Selection& sel,
                    std::vector<unsigned char>& marked) {
  RegionSet regions;
  Region region;
  if (Stage end = readRegion(set, roi, busy, sel, regions, region))
    return end;
  marked.assign(static_cast<std::size_t>(set.elements()), 0);
  const int count = proximap::markRegionVoxels(region.elements, region.elements != nullptr ? region.count : 0,
                                               regions.coordinateSystem, set.header.grid, marked);
  logLine(formatText("Number of ROI-masked voxels : %i", count));
  if (count < 3)
    return refuseValue(busy, "Not enough voxels in the selected ROI.");
  return {};
}

// Volume mode: the voxels inside the mask and the VOI, each where chosen, in grid order.
Stage selectVoxels(const MapSet& set, int roi, const std::vector<unsigned char>& inside, BusyCursor& busy,
                   Selection& sel) {
  std::vector<unsigned char> marked;
  if (sel.useRoi == 1) {
    if (Stage end = markRoiVoxels(set, roi, busy, sel, marked))
      return end;
  }
  if (const char* line = kVolumeSelectionLines[sel.useMask][sel.useRoi])
    logLine(line);
  const long elements = set.elements();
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

// Surface mode: every vertex, or the POI's vertices in its order.
Stage selectVertices(const MapSet& set, int roi, BusyCursor& busy, Selection& sel) {
  const long elements = set.elements();
  // Too few vertices without a region end the call at the finite-value check, after the map
  // names: in surface mode with volume maps only, the names are what the user must see first.
  if (sel.useRoi == 0) {
    for (long v = 0; v < elements; ++v)
      sel.places.push_back(static_cast<int>(v));
    return {};
  }
  RegionSet regions;
  Region region;
  if (Stage end = readRegion(set, roi, busy, sel, regions, region))
    return end;
  for (int i = 0; region.elements != nullptr && i < region.count; ++i) {
    const int vertex = region.elements[i];
    // Without maps of the mode nothing is read at the vertices (the map names end the call).
    if (set.count() > 0 && (vertex < 0 || vertex >= elements))
      return refuseValue(busy, "The selected POI has vertices outside the mesh.");
    sel.places.push_back(vertex);
  }
  if (sel.places.size() < 3)
    return refuseValue(busy, "Not enough vertices in the selected POI.");
  return {};
}

} // namespace

Stage selectPlaces(const MapSet& set, BusyCursor& busy, Selection& sel) {
  logBlankLines(1);
  logLine(" Determining the number of studies and classes ...");
  logBlankLines(1);
  sel.useMask = frame::intParameter("UseMask");
  if (!isSwitch(sel.useMask))
    return refuseValue(busy, "\"UseMask\" must be 0 or 1.");
  std::vector<unsigned char> inside;
  if (!set.surface() && sel.useMask == 1) {
    if (Stage end = readMask(set, busy, inside))
      return end;
  }
  logLine("Checking the selected mask and the selected ROI (if any) ...");
  sel.useRoi = frame::intParameter("UseROI");
  const int roi = frame::intParameter("SelectedROIIndex");
  if (!isSwitch(sel.useRoi))
    return refuseValue(busy, "\"UseROI\" must be 0 or 1.");
  if (sel.useRoi == 0)
    logLine("No ROI selection ...");
  return set.surface() ? selectVertices(set, roi, busy, sel) : selectVoxels(set, roi, inside, busy, sel);
}

bool keepFinite(const MapSet& set, const std::vector<const float*>& maps, BusyCursor& busy, Selection& sel) {
  const long left = proximap::keepFinitePlaces(maps, sel.places);
  const char* places = set.mode->places;
  if (left > 0)
    logLine(formatText("%li %s hold a value that is not finite in at least one map and are left out of "
                       "every map.",
                       left, places));
  if (sel.places.size() < 3)
    return refuseValue(busy, formatText("Not enough %s with finite values in every map.", places));
  return true;
}

} // namespace proximap_plugin
