// Host services of surface meshes and their maps: the current mesh, surface maps (get the set,
// get one map, load, delete); the building operations and directives that scenes use.
#include "hostsim/host/surfaces.h"

#include "frame/records.h"
#include "hostsim/formats/ownformats.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"
#include "hostsim/host/workspace.h"

using hostsim::hostState;
using hostsim::SurfaceMapData;
using hostsim::SurfaceMapSetData;
using hostsim::SurfaceMesh;

namespace {

// The meshes opened since the last reset; the newest one is current.
struct SurfaceBook {
  // Owning pointers keep each mesh at a fixed address, so a SurfaceMesh* from currentSurface stays
  // valid while later meshes are appended to the vector.
  std::vector<std::unique_ptr<SurfaceMesh>> meshes;
};

// Kept among the host's parts, so a reset drops every mesh along with the rest of the host state.
SurfaceBook& book() {
  return hostState().part<SurfaceBook>();
}

// Owner text of a map's name buffer, by the map's position in its set; index 2 gives "surface map
// 2 name".
std::string mapOwner(std::size_t index) {
  return "surface map " + std::to_string(index) + " name";
}

// The values are moved in; the name goes into a name buffer whose data pointer
// zlGetSMPOfCurrentSRF later hands out as SMP_Map::Name.
std::unique_ptr<SurfaceMapData> makeMap(std::size_t index, const std::string& name,
                                        std::vector<float> values) {
  auto map = std::make_unique<SurfaceMapData>();
  map->name = hostsim::makeNameBuffer(mapOwner(index), name);
  map->values = std::move(values);
  return map;
}

// The maps of the current mesh after a guard check of their names; null when there are none.
SurfaceMapSetData* currentMaps() {
  SurfaceMesh* mesh = hostsim::currentSurface();
  if (mesh == nullptr || !mesh->maps) {
    return nullptr;
  }
  // Every map's name guard is checked on each call that goes through here, before the set is
  // handed back.
  for (const std::unique_ptr<SurfaceMapData>& map : mesh->maps->maps) {
    map->name->checkGuard();
  }
  // The pointer aims into the mesh's optional, so it stays usable only until the set is replaced
  // by a load, deleted or reset.
  return &*mesh->maps;
}

} // namespace

namespace hostsim {

SurfaceMesh* currentSurface() {
  // The newest mesh is current; opening another one leaves the earlier meshes stored but no longer
  // current.
  return book().meshes.empty() ? nullptr : book().meshes.back().get();
}

namespace {

// The view of the current mesh's map set, built from the names and values as they stand; the int
// argument is ignored and nothing is given when there is no mesh or no set.
const ViewRegistration<SurfaceMapSetView> kView{[](int) -> std::optional<SurfaceMapSetView> {
  SurfaceMesh* mesh = currentSurface();
  if (mesh == nullptr || !mesh->maps) {
    return std::nullopt;
  }
  SurfaceMapSetView view{mesh->maps->fileName, mesh->nrOfVertices, {}};
  for (const std::unique_ptr<SurfaceMapData>& map : mesh->maps->maps) {
    view.maps.push_back(SurfaceMapView{map->name->text(), map->values});
  }
  return view;
}};

} // namespace

void openSurface(const std::string& name, int nrOfVertices) {
  auto mesh = std::make_unique<SurfaceMesh>();
  mesh->name = name;
  mesh->nrOfVertices = nrOfVertices;
  // A new mesh starts without maps; appending it makes it the current one.
  book().meshes.push_back(std::move(mesh));
}

bool loadSurfaceMaps(const std::string& path, std::string& error) {
  SurfaceMesh* mesh = currentSurface();
  hostformats::SurfaceMapSet file;
  if (mesh == nullptr) {
    return fail(error, "no surface mesh is open");
  }
  // The mesh is checked before the file is read, and the file is fully read and checked before
  // anything on the mesh changes, so a refused load keeps any earlier set.
  if (!hostformats::readSurfaceMapSet(path, file, error)) {
    return false;
  }
  // A file for 1000 vertices loaded onto a mesh of 1200 is refused, naming both counts.
  if (file.nrOfVertices != mesh->nrOfVertices) {
    return fail(error, path + ": maps of " + std::to_string(file.nrOfVertices) + " vertices for a mesh of " +
                           std::to_string(mesh->nrOfVertices));
  }
  SurfaceMapSetData set;
  set.fileName = path;
  for (hostformats::SurfaceMap& map : file.maps) {
    // The set's size before each push is the new map's index, so the names' owners run 0, 1, 2 in
    // file order.
    set.maps.push_back(makeMap(set.maps.size(), map.name, std::move(map.values)));
  }
  // Replaces any earlier set whole, dropping its maps and name buffers.
  mesh->maps = std::move(set);
  return true;
}

bool saveSurfaceMaps(const std::string& path, std::string& error) {
  SurfaceMapSetData* set = currentMaps();
  if (set == nullptr) {
    return fail(error, "no surface maps on a current mesh");
  }
  hostformats::SurfaceMapSet file;
  // currentSurface is non-null here because currentMaps returned a set only from an open mesh.
  file.nrOfVertices = currentSurface()->nrOfVertices;
  for (const std::unique_ptr<SurfaceMapData>& map : set->maps) {
    file.maps.push_back(hostformats::SurfaceMap{map->name->text(), map->values});
  }
  return hostformats::writeSurfaceMapSet(path, file, error);
}

bool createSurfaceMap(const std::string& name, const std::vector<float>& values, std::string& error) {
  SurfaceMesh* mesh = currentSurface();
  if (mesh == nullptr) {
    return fail(error, "no surface mesh is open");
  }
  // Empty values mean an all-zero map; otherwise there must be exactly one value per vertex, so 3
  // values for a 4-vertex mesh are refused.
  if (!values.empty() && values.size() != static_cast<std::size_t>(mesh->nrOfVertices)) {
    return fail(error, "a map of " + std::to_string(values.size()) + " values for a mesh of " +
                           std::to_string(mesh->nrOfVertices));
  }
  if (!mesh->maps) {
    // The first map on a mesh without a set starts one with an empty file name.
    mesh->maps = SurfaceMapSetData{};
  }
  std::vector<float> filled =
      values.empty() ? std::vector<float>(static_cast<std::size_t>(mesh->nrOfVertices)) : values;
  mesh->maps->maps.push_back(makeMap(mesh->maps->maps.size(), name, std::move(filled)));
  return true;
}

bool setSurfaceMapName(int index, const std::string& name, std::string& error) {
  SurfaceMapSetData* set = currentMaps();
  // Refuses a missing set and any index outside 0..size-1, both with the same reason.
  if (set == nullptr || index < 0 || index >= static_cast<int>(set->maps.size())) {
    return fail(error, "no surface map " + std::to_string(index));
  }
  set->maps[static_cast<std::size_t>(index)]->name->set(name);
  return true;
}

} // namespace hostsim

extern "C" int zlGetCurrentSRF(SRF_Info* info) {
  // No field of the record has a meaning; only the result is read.
  (void)info;
  return hostsim::currentSurface() != nullptr ? 1 : 0;
}

// No open mesh counts as a violation by the caller, while a load refused for the file's sake is
// only recorded; both return 0.
extern "C" int zlLoadSMPsToCurrentSRF(const char* fileName) {
  hostsim::HostState& host = hostState();
  if (hostsim::currentSurface() == nullptr) {
    host.violation("zlLoadSMPsToCurrentSRF: no surface mesh is open");
    return 0;
  }
  std::string error;
  if (!hostsim::loadSurfaceMaps(host.readText(fileName, "zlLoadSMPsToCurrentSRF"), error)) {
    host.record("surface maps", "zlLoadSMPsToCurrentSRF refused: " + error);
    return 0;
  }
  return 1;
}

extern "C" int zlGetSMPsOfCurrentSRF(SMPs_Header* header) {
  // Called before the null check, so the name guards are checked even when the record is null.
  SurfaceMapSetData* set = currentMaps();
  if (header == nullptr) {
    hostState().violation("zlGetSMPsOfCurrentSRF: null record");
    return 0;
  }
  // A mesh without maps is no violation: the call just returns 0 and leaves the header untouched.
  if (set == nullptr) {
    return 0;
  }
  header->NrOfMaps = static_cast<int32_t>(set->maps.size());
  header->NrOfVertices = hostsim::currentSurface()->nrOfVertices;
  hostsim::copyField(header->FileName, set->fileName);
  return 1;
}

extern "C" float* zlGetSMPOfCurrentSRF(int index, SMP_Map* map) {
  SurfaceMapSetData* set = currentMaps();
  const int count = set == nullptr ? 0 : static_cast<int>(set->maps.size());
  // One check covers a null record and the index range; with no set count is 0, so every index
  // fails.
  if (map == nullptr || index < 0 || index >= count) {
    hostState().violation(map == nullptr ? std::string("zlGetSMPOfCurrentSRF: null record")
                                         : "zlGetSMPOfCurrentSRF: map " + std::to_string(index) + " of " +
                                               std::to_string(count));
    return nullptr;
  }
  SurfaceMapData& found = *set->maps[static_cast<std::size_t>(index)];
  // The values pointer aims into the map's own vector and lives only as long as that map: a load,
  // a delete or a reset drops it.
  map->Name = found.name->data();
  return found.values.data();
}

extern "C" void zlDeleteSMPsOfCurrentSRF() {
  SurfaceMesh* mesh = hostsim::currentSurface();
  if (mesh == nullptr) {
    hostState().violation("zlDeleteSMPsOfCurrentSRF: no surface mesh is open");
    return;
  }
  currentMaps(); // a name written past its buffer is reported before the buffers go
  // Drops the set and every map in it; a mesh already without maps stays as it was.
  mesh->maps.reset();
}

namespace {

using hostsim::fail;
using hostsim::Words;

bool openVerb(const Words& words, std::string& error) {
  int vertices = 0;
  // Exactly four words: keyword, verb, name and a vertex count of at least 1; for example,
  // "surface open brain 4" opens a 4-vertex mesh.
  if (words.size() != 4 || !hostsim::parseInt(words[3], vertices) || vertices < 1) {
    return fail(error, "usage: surface open <name> <nrOfVertices> (at least 1)");
  }
  hostsim::openSurface(words[2], vertices);
  return true;
}

bool mapVerb(const Words& words, std::string& error) {
  std::vector<float> values;
  // Values start at word 3; "smps map thick 0.5 1 2" names the map thick and passes three values,
  // which createSurfaceMap then checks against the vertex count.
  return words.size() >= 3 ? hostsim::parseFloatWords(words, 3, values, error) &&
                                 hostsim::createSurfaceMap(words[2], values, error)
                           : fail(error, "usage: smps map <name> [<value> per vertex]");
}

// open leaves arguments at -1, so openVerb counts its own words.
const hostsim::SceneVerb kSurfaceVerbs[] = {
    {"open", openVerb, "<name> <nrOfVertices>"},
};

// load and save set one argument, so the table refuses any other word count before the path
// operation runs; map checks its own words.
const hostsim::SceneVerb kMapVerbs[] = {
    {"load", hostsim::pathVerb<hostsim::loadSurfaceMaps>, "<path>", 1},
    {"map", mapVerb, "<name> [<value> per vertex]"},
    {"save", hostsim::pathVerb<hostsim::saveSurfaceMaps>, "<path>", 1},
};

// Registering both keywords during static initialisation makes "surface" and "smps" lines known to
// the scene parser.
const hostsim::SceneDirectiveRegistration kDirectives[] = {
    {"surface", kSurfaceVerbs},
    {"smps", kMapVerbs},
};

} // namespace
