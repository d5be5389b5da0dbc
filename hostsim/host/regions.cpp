// Host services of regions: VOIs of the current anatomical volume (load, get the set, get one
// region with its coordinate triples) and POIs of the current surface mesh; the scene directives.
#include "hostsim/host/regions.h"

#include <map>
#include <utility>

#include "frame/records.h"
#include "hostsim/formats/ownformats.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/surfaces.h"
#include "hostsim/host/views.h"
#include "hostsim/host/vmr.h"

using hostsim::hostState;
using hostsim::RegionSetView;
using hostsim::RegionView;

namespace {

// The regions of a volume, an attachment of the VMR.
struct VolumeRegions {
  // Empty when the volume has no regions yet. The set is attached per VMR, so each anatomical
  // volume keeps its own set and changing the current volume changes which set the services see.
  std::optional<RegionSetView> set;
};

// Returns null only when there is no volume; otherwise the pointer may point at an empty optional.
// Callers tell "no volume" from "no set" by checking both.
std::optional<RegionSetView>* voisOf(hostsim::VmrDocument* vmr) {
  return vmr == nullptr ? nullptr : &vmr->attach<VolumeRegions>().set;
}

// Keeps the same null versus empty distinction as voisOf, with the set held in the mesh's own pois
// field.
std::optional<RegionSetView>* poisOf(hostsim::SurfaceMesh* mesh) {
  return mesh == nullptr ? nullptr : &mesh->pois;
}

// The file's arrays are moved into the view, which the host keeps.
RegionSetView fromFile(hostformats::RegionSet&& file, const std::string& path) {
  // Moves each region's coordinate array out of file, so the file object is left with empty
  // arrays.
  RegionSetView view{path, file.coordinateSystem, {}};
  for (hostformats::Region& region : file.regions) {
    view.regions.push_back(RegionView{region.name, std::move(region.coordinates)});
  }
  return view;
}

RegionSetView fromFile(hostformats::SurfaceRegionSet&& file, const std::string& path) {
  // Surface regions carry no coordinate system, so it is set to 0; each region's vertex list is
  // moved in.
  RegionSetView view{path, 0, {}};
  for (hostformats::SurfaceRegion& region : file.regions) {
    view.regions.push_back(RegionView{region.name, std::move(region.vertices)});
  }
  return view;
}

// One region of a set by index; out of range is a violation naming the function.
RegionView* regionAt(std::optional<RegionSetView>* set, int index, const char* function) {
  // A missing set counts as zero regions, so every index is then out of range; index 0 gives
  // "region 0 of 0".
  const int count = set != nullptr && *set ? static_cast<int>((*set)->regions.size()) : 0;
  if (index < 0 || index >= count) {
    hostState().violation(std::string(function) + ": region " + std::to_string(index) + " of " +
                          std::to_string(count));
    return nullptr;
  }
  // The returned pointer points into the regions vector and is invalidated when a region is
  // appended or the set is replaced.
  return &(*set)->regions[static_cast<std::size_t>(index)];
}

// Reports a violation and returns false for a null record; a non-null record passes silently.
template <typename Record> bool checkRecord(const Record* record, const char* function) {
  if (record == nullptr) {
    hostState().violation(std::string(function) + ": null record");
  }
  return record != nullptr;
}

// A load through the host: failures leave the set and are recorded under "regions".
int loadThroughHost(bool (*load)(const std::string&, std::string&), const char* fileName,
                    const char* function) {
  std::string error;
  // readText gets the caller's function name along with the pointer, and the path it returns goes
  // to the given loader.
  if (!load(hostState().readText(fileName, function), error)) {
    // Each loader assigns only after reading and checking succeed, so on failure the set is
    // untouched and the caller sees 0.
    hostState().record("regions", std::string(function) + " refused: " + error);
    return 0;
  }
  return 1;
}

} // namespace

namespace hostsim {

bool loadVois(const std::string& path, std::string& error) {
  std::optional<RegionSetView>* set = voisOf(currentVmr());
  hostformats::RegionSet file;
  // Checks for a volume before reading, so no file is read when no volume is current.
  if (set == nullptr) {
    return fail(error, "no anatomical volume is current");
  }
  // A failed read returns before the assignment below, leaving the previous set in place.
  if (!hostformats::readRegionSet(path, file, error)) {
    return false;
  }
  *set = fromFile(std::move(file), path);
  return true;
}

bool saveVois(const std::string& path, std::string& error) {
  std::optional<RegionSetView>* set = voisOf(currentVmr());
  if (set == nullptr || !*set) {
    return fail(error, "no regions of a current anatomical volume");
  }
  // Copies the regions into a file object. The set keeps its values, and its file name is not
  // changed to path.
  hostformats::RegionSet file{(*set)->coordinateSystem, {}};
  for (const RegionView& region : (*set)->regions) {
    file.regions.push_back(hostformats::Region{region.name, region.values});
  }
  return hostformats::writeRegionSet(path, file, error);
}

bool addVoi(const std::string& name, const std::vector<int>& coordinates, std::string& error) {
  std::optional<RegionSetView>* set = voisOf(currentVmr());
  // Coordinates are flat x, y, z triples: six numbers give two voxels and five are refused. An
  // empty list passes and adds a region with no voxels.
  if (set == nullptr || coordinates.size() % 3 != 0) {
    return fail(error, set == nullptr ? "no anatomical volume is current" : "coordinates come in triples");
  }
  // When the volume has no set, the first region added creates an empty one; a set loaded earlier
  // is appended to.
  if (!*set) {
    *set = RegionSetView{};
  }
  (*set)->regions.push_back(RegionView{name, coordinates});
  return true;
}

bool setVoiCoordinateSystem(int system, std::string& error) {
  std::optional<RegionSetView>* set = voisOf(currentVmr());
  if (set == nullptr) {
    return fail(error, "no anatomical volume is current");
  }
  // Creates the set lazily, as addVoi does, so the system can be set before any region exists.
  if (!*set) {
    *set = RegionSetView{};
  }
  (*set)->coordinateSystem = system;
  return true;
}

bool loadPois(const std::string& path, std::string& error) {
  SurfaceMesh* mesh = currentSurface();
  hostformats::SurfaceRegionSet file;
  if (mesh == nullptr) {
    return fail(error, "no surface mesh is open");
  }
  if (!hostformats::readSurfaceRegionSet(path, file, error)) {
    return false;
  }
  // Every vertex of every region is checked before the set is replaced, so one bad index refuses
  // the whole file and the previous POIs stay. For example, vertex 100 on a 100-vertex mesh is
  // refused.
  for (const hostformats::SurfaceRegion& region : file.regions) {
    for (const int32_t vertex : region.vertices) {
      if (vertex < 0 || vertex >= mesh->nrOfVertices) {
        return fail(error, path + ": region \"" + region.name + "\" names vertex " + std::to_string(vertex) +
                               " of a mesh with " + std::to_string(mesh->nrOfVertices));
      }
    }
  }
  // Replaces, rather than merges, any POIs the mesh had.
  mesh->pois = fromFile(std::move(file), path);
  return true;
}

bool savePois(const std::string& path, std::string& error) {
  SurfaceMesh* mesh = currentSurface();
  if (mesh == nullptr || !mesh->pois) {
    return fail(error, "no surface regions of a current mesh");
  }
  hostformats::SurfaceRegionSet file;
  for (const RegionView& region : mesh->pois->regions) {
    file.regions.push_back(hostformats::SurfaceRegion{region.name, region.values});
  }
  return hostformats::writeSurfaceRegionSet(path, file, error);
}

bool addPoi(const std::string& name, const std::vector<int>& vertices, std::string& error) {
  SurfaceMesh* mesh = currentSurface();
  if (mesh == nullptr) {
    return fail(error, "no surface mesh is open");
  }
  // Uses the same bound as loadPois, [0, nrOfVertices). The check runs before the set is created,
  // so a refused call leaves a mesh that had no POIs still without a set.
  for (const int vertex : vertices) {
    if (vertex < 0 || vertex >= mesh->nrOfVertices) {
      return fail(error, "vertex " + std::to_string(vertex) + " of a mesh with " +
                             std::to_string(mesh->nrOfVertices));
    }
  }
  if (!mesh->pois) {
    mesh->pois = RegionSetView{};
  }
  mesh->pois->regions.push_back(RegionView{name, vertices});
  return true;
}

} // namespace hostsim

extern "C" int zlLoadVOIs(const char* fileName) {
  // Returns 0 without trying to load when requireCurrentVmr yields null.
  if (hostsim::requireCurrentVmr("zlLoadVOIs") == nullptr) {
    return 0;
  }
  return loadThroughHost(hostsim::loadVois, fileName, "zlLoadVOIs");
}

extern "C" int zlGetVOIs(VOIs_Header* header) {
  hostsim::VmrDocument* vmr = hostsim::requireCurrentVmr("zlGetVOIs");
  if (vmr == nullptr || !checkRecord(header, "zlGetVOIs")) {
    return 0;
  }
  // vmr is not null here, so voisOf returns a non-null pointer.
  const std::optional<RegionSetView>& set = *voisOf(vmr);
  if (!set) {
    header->NrOfVOIs = 0; // the callers that ignore the result read the count
    return 0;
  }
  header->NrOfVOIs = static_cast<int32_t>(set->regions.size());
  hostsim::copyField(header->FileName, set->file);
  // Fills the count, file name and coordinate system; the regions themselves come one by one from
  // zlGetVOI.
  header->CoordinateSystem = set->coordinateSystem;
  return 1;
}

extern "C" int* zlGetVOI(int index, VOI_Record* record) {
  hostsim::VmrDocument* vmr = hostsim::requireCurrentVmr("zlGetVOI");
  // The index is checked before the record, so an out-of-range index is reported even when record
  // is null.
  RegionView* region = vmr == nullptr ? nullptr : regionAt(voisOf(vmr), index, "zlGetVOI");
  if (region == nullptr || !checkRecord(record, "zlGetVOI")) {
    return nullptr;
  }
  // Values hold x, y, z per voxel, so nine ints give NrOfVoxels 3. The returned pointer reaches
  // the triples directly in the host's vector and stays valid only until the set changes.
  record->NrOfVoxels = static_cast<int32_t>(region->values.size() / 3);
  hostsim::copyField(record->Name, region->name);
  return region->values.data();
}

extern "C" int zlLoadPOIs(const char* fileName) {
  // Unlike zlLoadVOIs, a missing mesh is reported here directly as a violation.
  if (hostsim::currentSurface() == nullptr) {
    hostState().violation("zlLoadPOIs: no surface mesh is open");
    return 0;
  }
  return loadThroughHost(hostsim::loadPois, fileName, "zlLoadPOIs");
}

extern "C" int zlGetPOIs(POIs_Header* header) {
  std::optional<RegionSetView>* set = poisOf(hostsim::currentSurface());
  // A null header is checked first and reported as a violation. A missing mesh or set only returns
  // 0, and unlike zlGetVOIs the count is then not written.
  if (!checkRecord(header, "zlGetPOIs") || set == nullptr || !*set) {
    return 0;
  }
  header->NrOfPOIs = static_cast<int32_t>((*set)->regions.size());
  hostsim::copyField(header->FileName, (*set)->file);
  return 1;
}

extern "C" int* zlGetPOI(int index, POI_Record* record) {
  RegionView* region = regionAt(poisOf(hostsim::currentSurface()), index, "zlGetPOI");
  if (region == nullptr || !checkRecord(record, "zlGetPOI")) {
    return nullptr;
  }
  // There is one int per vertex, so the count equals the vector size, unlike the VOI triples.
  record->NrOfVertices = static_cast<int32_t>(region->values.size());
  hostsim::copyField(record->Name, region->name);
  return region->values.data();
}

namespace {

using hostsim::fail;
using hostsim::Words;

// The set as the view type (a VoiSetView or PoiSetView), none when there is no set.
template <typename View> std::optional<View> viewOf(std::optional<RegionSetView>* set) {
  // Returns none both when there is no mesh or volume and when there is no set.
  if (set == nullptr || !*set) {
    return std::nullopt;
  }
  View view;
  // Assigns through the base-class reference, so only the RegionSetView part is copied and the
  // View's own members keep their default values.
  static_cast<RegionSetView&>(view) = **set;
  return view;
}

// The lambda ignores its index and looks up the current volume on each read, so the view follows
// whichever VMR is current at that time.
const hostsim::ViewRegistration<hostsim::VoiSetView> kVoiView{
    [](int) { return viewOf<hostsim::VoiSetView>(voisOf(hostsim::currentVmr())); }};
const hostsim::ViewRegistration<hostsim::PoiSetView> kPoiView{
    [](int) { return viewOf<hostsim::PoiSetView>(poisOf(hostsim::currentSurface())); }};

bool voiRegionVerb(const Words& words, std::string& error) {
  std::vector<int> coordinates;
  // Words from index 3 on are the coordinates, and a bad number stops the verb before addVoi. For
  // example, "vois region V1 10 20 30" adds one voxel.
  return words.size() >= 3 ? hostsim::parseIntWords(words, 3, coordinates, error) &&
                                 hostsim::addVoi(words[2], coordinates, error)
                           : fail(error, "usage: vois region <name> [<c0> <c1> <c2> ...]");
}

bool voiSystemVerb(const Words& words, std::string& error) {
  int system = 0;
  // Needs exactly three words ending in an integer, as in "vois coordinate-system 1".
  return words.size() == 3 && hostsim::parseInt(words[2], system)
             ? hostsim::setVoiCoordinateSystem(system, error)
             : fail(error, "usage: vois coordinate-system <n>");
}

bool poiRegionVerb(const Words& words, std::string& error) {
  std::vector<int> vertices;
  // Each word after the name is one vertex index, and addPoi checks it against the mesh.
  return words.size() >= 3
             ? hostsim::parseIntWords(words, 3, vertices, error) && hostsim::addPoi(words[2], vertices, error)
             : fail(error, "usage: pois region <name> [<vertex> ...]");
}

// load and save take exactly one path word, which runVerb enforces through the trailing count;
// region checks its own words.
const hostsim::SceneVerb kVoiVerbs[] = {
    {"load", hostsim::pathVerb<hostsim::loadVois>, "<path>", 1},
    {"region", voiRegionVerb, "<name> [<c0> <c1> <c2> ...]"},
    {"coordinate-system", voiSystemVerb, "<n>"},
    {"save", hostsim::pathVerb<hostsim::saveVois>, "<path>", 1},
};

const hostsim::SceneVerb kPoiVerbs[] = {
    {"load", hostsim::pathVerb<hostsim::loadPois>, "<path>", 1},
    {"region", poiRegionVerb, "<name> [<vertex> ...]"},
    {"save", hostsim::pathVerb<hostsim::savePois>, "<path>", 1},
};

// Registers both tables, so the scene keywords "vois" and "pois" reach these verbs.
const hostsim::SceneDirectiveRegistration kDirectives[] = {
    {"vois", kVoiVerbs},
    {"pois", kPoiVerbs},
};

} // namespace
