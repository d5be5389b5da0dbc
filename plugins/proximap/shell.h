// The Proximap plug-in's shell: what its commands, its place selection, its computation and its
// plots share. Volume and surface mode differ only by the row of the mode table they work with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame/report.h"
#include "plugins/proximap/intake.h"
#include "plugins/proximap/labels.h"
#include "plugins/proximap/mds.h"

namespace proximap_plugin {

// How a step of a call ends: empty to go on, or the end of the call with execute's result.
using Stage = std::optional<bool>;

// The plug-in's log lines: "// Plugin> <text>", "// Plugin>>>> <text>" and blank ones (" ").
void logLine(const std::string& text);
void logDetail(const std::string& text);
void logBlankLines(int count);

// Takes a way out of an exit table, its line logged after the plug-in's prefix.
bool leave(const frame::Exit& exit, frame::BusyCursor& busy);

// A refusal of a dialog value the computation cannot use: the busy cursor stopped and the log line
// "<why> Exiting plugin."; false.
bool refuseValue(frame::BusyCursor& busy, const std::string& why);

// One region of the mode's region set as the host hands it over.
struct Region {
  std::string name;
  const int* elements = nullptr; // the host's array (VOI: coordinate triples, POI: vertices); may be null
  int count = 0;                 // elements as the record states them
};

// The mode's region set as the host reports it; found is the host's answer (0: none).
struct RegionSet {
  int found = 0;
  int count = 0;
  int coordinateSystem = 0; // VOIs only
  std::string fileName;
};

// The maps' header part that the plug-in reads: present only with at least one map.
struct MapHeader {
  bool present = false;
  int count = 0;
  std::string fileName;
  proximap::MapGrid grid; // volume maps only
  long vertices = 0;      // surface maps only
};

// What sets volume mode (VMR, volume maps, VOIs) and surface mode (mesh, surface maps, POIs)
// apart: the host's sets of each and the names the dialog and the log give them.
struct Mode {
  int number;                       // "MODE": 1 volume, 2 surface
  const char* modeLine;             // logged when the mode is chosen
  const char* mapFileParameter;     // "VMPFileName", "SMPFileName"
  const char* noMapsLine;           // logged when the mode has no maps
  const char* regionCommand;        // "SelectVOIFile", "SelectPOIFile"
  const char* regionFileParameter;  // "VOIFileName", "POIFileName"
  const char* regionCountParameter; // "NrOfVOIsAvailable", "NrOfPOIsAvailable"
  const char* noRegionsLine;
  const char* regionCountLine; // %i: the count
  const char* regionLine;      // %i: number from 1, %s: name, %i: elements
  const char* places;          // "voxels", "vertices"
  const char* titles[2][2];    // the plots' title by "UseMask" and "UseROI"; %s: the region's name
  void (*deleteMaps)();
  int (*loadMaps)(const char* file);
  MapHeader (*readMaps)();
  std::string (*mapName)(int map);
  const float* (*mapValues)(int map);
  int (*loadRegions)(const char* file);
  RegionSet (*readRegions)();
  Region (*region)(int index);
};

const Mode& volumeMode();
const Mode& surfaceMode();

// The overlaid maps of a mode: names, and each map's values on demand.
struct MapSet {
  const Mode* mode = nullptr;
  MapHeader header;

  bool surface() const { return mode == &surfaceMode(); }
  int count() const { return header.count; }
  std::string name(int map) const { return mode->mapName(map); }
  // Every map's values, asked once: the host keeps the arrays for the call.
  std::vector<const float*> allValues() const;
  // Places are indices into the maps' values: without maps there are none, however large the mesh.
  long elements() const;
};

MapSet readMapSet(const Mode& mode);

// The map names by the labelling schemes; shows the refusal and returns false when they do not fit.
bool readLayout(const MapSet& set, frame::BusyCursor& busy, proximap::MapLayout& layout);

// The places the similarities are taken over and the choices that made them.
struct Selection {
  std::vector<int> places; // selected voxels (grid order) or vertices
  int useMask = 0;
  int useRoi = 0;
  std::string roiName;
};

// "UseMask", "UseROI" and "SelectedROIIndex" as places of the maps; an end when a choice or its
// result cannot be used.
Stage selectPlaces(const MapSet& set, frame::BusyCursor& busy, Selection& sel);

// Leaves out the places where some map is not finite; false (after the refusal) when fewer than 3
// are left.
bool keepFinite(const MapSet& set, const std::vector<const float*>& maps, frame::BusyCursor& busy,
                Selection& sel);

// The computation of a plot run, from the places to the plots; execute's result.
bool compute(const MapSet& set, frame::BusyCursor& busy);

// Whether the plots can show the plane: every map's point and the axes around them finite in the
// single precision the host takes. A plane whose points share an x or a y value passes: the plots
// end on it themselves.
bool plottable(const proximap::Plane& plane, int n);

// The three plots of the plane (all maps, by class, by class and group); execute's result.
bool plot(const MapSet& set, const Selection& sel, const proximap::MapLayout& layout,
          const proximap::Plane& plane, frame::BusyCursor& busy);

// One execute call, gates to result.
bool run();

} // namespace proximap_plugin
