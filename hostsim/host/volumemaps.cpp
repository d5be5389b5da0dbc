// Volume-map sets of the current anatomical volume: host functions, file load/save, directives.
#include <algorithm>
#include <cstring>
#include <utility>

#include "hostsim/host/volumemaps.h"

#include "hostsim/formats/ownformats.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"

namespace hostsim {

namespace {

// Points the record's host-owned fields at the map's own storage.
void pointMap(VolumeMapData& map) {
  map.record.Name = map.name->data();
  // Empty vectors give null rather than an empty vector's data(), so a set made with zero time
  // points hands callers a null TimeCourse. Rerun this after anything that replaces the record or
  // resizes these vectors, since their storage may move.
  map.record.TimeCourse = map.timeCourse.empty() ? nullptr : map.timeCourse.data();
  map.record.ParameterValues = map.parameterValues.empty() ? nullptr : map.parameterValues.data();
}

void pointSet(VolumeMapSetData& set) {
  // Counts and name pointers are derived from the containers each time, so changes to maps are
  // followed by a call here. After one of three maps is deleted, NrOfMaps reads 2.
  set.header.NrOfMaps = static_cast<int32_t>(set.maps.size());
  set.header.NrOfMapParameters = static_cast<int32_t>(set.parameterNames.size());
  set.header.LinkedVTCName = set.linkedVtcName->data();
  set.header.LinkedProtocolName = set.linkedProtocolName->data();
  set.header.LinkedVOIFileName = set.linkedVoiFileName->data();
  set.header.ParameterNames = set.parameterNames.pointers();
}

// Builds a zeroed map sized for the grid, the time course and the parameters. Index 0 gets the
// label volume map 0 Name and the text Map 1, and the record pointers are set only after the
// vectors have their sizes.
std::unique_ptr<VolumeMapData> makeMap(int index, std::size_t voxels, int timePoints, int parameters) {
  auto map = std::make_unique<VolumeMapData>();
  map->name =
      makeNameBuffer("volume map " + std::to_string(index) + " Name", "Map " + std::to_string(index + 1));
  map->values.assign(voxels, 0.0f);
  map->timeCourse.assign(static_cast<std::size_t>(timePoints), 0.0f);
  map->parameterValues.assign(static_cast<std::size_t>(parameters), 0.0f);
  map->record.MapType = 1;
  map->record.DisplayFactor = 1.0f;
  map->record.ShowFlag = 1;
  pointMap(*map);
  return map;
}

// Copies the grid box into the header and starts the three linked names empty. It holds no maps,
// so NrOfMaps is 0 until the caller adds maps and calls pointSet again.
std::unique_ptr<VolumeMapSetData> makeSet(const Grid& grid, int timePoints,
                                          const std::vector<std::string>& parameters) {
  auto set = std::make_unique<VolumeMapSetData>();
  set->header.XStart = grid.xStart;
  set->header.XEnd = grid.xEnd;
  set->header.YStart = grid.yStart;
  set->header.YEnd = grid.yEnd;
  set->header.ZStart = grid.zStart;
  set->header.ZEnd = grid.zEnd;
  set->header.Resolution = grid.resolution;
  set->nrOfTimePoints = timePoints;
  set->linkedVtcName = makeNameBuffer("volume maps LinkedVTCName");
  set->linkedProtocolName = makeNameBuffer("volume maps LinkedProtocolName");
  set->linkedVoiFileName = makeNameBuffer("volume maps LinkedVOIFileName");
  set->parameterNames.assign("volume maps ParameterNames", parameters);
  pointSet(*set);
  return set;
}

// The current VMR's set with its guards checked; null without a VMR (a violation) or a set.
VolumeMapSetData* touchedSet(const char* function, VmrDocument** vmrOut = nullptr) {
  VmrDocument* vmr = requireCurrentVmr(function);
  // vmrOut is written even when it is null, so callers can tell a missing VMR from a VMR without
  // maps.
  if (vmrOut != nullptr) {
    *vmrOut = vmr;
  }
  VolumeMapSetData* set = vmr == nullptr ? nullptr : volumeMapsOf(*vmr);
  if (set != nullptr) {
    // Guards are checked whenever a set is found, before the caller reads or writes its buffers.
    set->checkGuards();
  }
  return set;
}

// ---- Files ----------------------------------------------------------------------------------------

hostformats::VolumeMapSet fileSetOf(const VolumeMapSetData& set) {
  // Copies the set into the file format's own structure, taking texts out of the name buffers and
  // each map's values into a plain vector. The host set is left as it was.
  hostformats::VolumeMapSet file;
  file.grid = hostformats::GridBox{set.header.XStart, set.header.XEnd, set.header.YStart,    set.header.YEnd,
                                   set.header.ZStart, set.header.ZEnd, set.header.Resolution};
  file.nrOfTimePoints = set.nrOfTimePoints;
  file.paramsRangeFrom = set.header.ParamsRangeFrom;
  file.paramsRangeTo = set.header.ParamsRangeTo;
  file.linkedVtcName = set.linkedVtcName->text();
  file.linkedProtocolName = set.linkedProtocolName->text();
  file.linkedVoiFileName = set.linkedVoiFileName->text();
  file.parameterNames = set.parameterNames.texts();
  for (const auto& map : set.maps) {
    hostformats::VolumeMap out;
    const NRVMP_Map& r = map->record;
    out.name = map->name->text();
    out.mapType = r.MapType;
    out.thresholdMin = r.ThresholdMin;
    out.thresholdMax = r.ThresholdMax;
    out.df1 = r.DF1;
    out.df2 = r.DF2;
    out.displayMode = r.DisplayMode;
    std::copy(std::begin(r.Colors), std::end(r.Colors), out.colors.begin());
    out.useOwnColors = r.UseOwnColors;
    out.displayFactor = r.DisplayFactor;
    out.showFlag = r.ShowFlag;
    out.values.assign(map->values.begin(), map->values.end());
    out.timeCourse = map->timeCourse;
    out.parameterValues = map->parameterValues;
    file.maps.push_back(std::move(out));
  }
  return file;
}

// The map's arrays are moved out of the file's copy, which the caller drops; its values were read
// into `values`.
std::unique_ptr<VolumeMapData> mapOf(hostformats::VolumeMap&& in, BulkVector<float>&& values, int index) {
  // The index only labels the new name buffer; the name text comes from the file.
  auto map = std::make_unique<VolumeMapData>();
  map->name = makeNameBuffer("volume map " + std::to_string(index) + " Name", in.name);
  NRVMP_Map& r = map->record;
  r.MapType = in.mapType;
  r.ThresholdMin = in.thresholdMin;
  r.ThresholdMax = in.thresholdMax;
  r.DF1 = in.df1;
  r.DF2 = in.df2;
  r.DisplayMode = in.displayMode;
  std::copy(in.colors.begin(), in.colors.end(), std::begin(r.Colors));
  r.UseOwnColors = in.useOwnColors;
  r.DisplayFactor = in.displayFactor;
  r.ShowFlag = in.showFlag;
  // Values, time course and parameter values are moved in before pointMap, so the record points at
  // the map's final storage.
  map->values = std::move(values);
  map->timeCourse = std::move(in.timeCourse);
  map->parameterValues = std::move(in.parameterValues);
  pointMap(*map);
  return map;
}

// A map set's file, each map's values read straight into host storage (one per map, in order).
struct LoadedSet {
  hostformats::VolumeMapSet file;
  std::vector<BulkVector<float>> values;
};

bool readSet(const std::string& path, LoadedSet& loaded, std::string& error) {
  // Each call to place appends one BulkVector of the requested count and returns its storage, so
  // values[k] is filled for file.maps[k], which appendMaps relies on. The first argument is not
  // used.
  const auto place = [&loaded](std::size_t, std::size_t count) {
    loaded.values.emplace_back(count);
    return loaded.values.back().data();
  };
  return hostformats::readVolumeMapSet(path, loaded.file, place, error);
}

void appendMaps(VolumeMapSetData& set, LoadedSet&& loaded) {
  // New maps are indexed after the existing ones: a set of two maps plus a file of three gives
  // labels 2, 3 and 4.
  for (std::size_t k = 0; k < loaded.file.maps.size(); ++k) {
    set.maps.push_back(mapOf(std::move(loaded.file.maps[k]), std::move(loaded.values[k]),
                             static_cast<int>(set.maps.size())));
  }
  // One pointSet after the loop brings NrOfMaps and the pointers up to date for all the appended
  // maps.
  pointSet(set);
}

std::unique_ptr<VolumeMapSetData> setOf(LoadedSet&& loaded, const std::string& path) {
  const hostformats::VolumeMapSet& file = loaded.file;
  auto set = makeSet(Grid::ofBox(file.grid), file.nrOfTimePoints, file.parameterNames);
  set->header.ParamsRangeFrom = file.paramsRangeFrom;
  set->header.ParamsRangeTo = file.paramsRangeTo;
  // The loaded set takes the file's path as its FileName and the linked names stored in the file.
  copyField(set->header.FileName, path);
  set->linkedVtcName->set(file.linkedVtcName);
  set->linkedProtocolName->set(file.linkedProtocolName);
  set->linkedVoiFileName->set(file.linkedVoiFileName);
  appendMaps(*set, std::move(loaded));
  return set;
}

bool loadSet(VmrDocument& vmr, const std::string& path, std::string& error) {
  LoadedSet loaded;
  // On a failed read nothing is attached, and the VMR keeps whatever set it had.
  if (!readSet(path, loaded, error)) {
    return false;
  }
  vmr.attach(setOf(std::move(loaded), path));
  return true;
}

// Appends a file's maps; the grid, time-course length and parameter count must match the set's.
bool addSet(VmrDocument& vmr, const std::string& path, std::string& error) {
  // With no set yet, adding is the same as loading.
  if (volumeMapsOf(vmr) == nullptr) {
    return loadSet(vmr, path, error);
  }
  LoadedSet loaded;
  if (!readSet(path, loaded, error)) {
    return false;
  }
  const hostformats::VolumeMapSet& file = loaded.file;
  VolumeMapSetData& set = *volumeMapsOf(vmr);
  // This is checked before any map is appended, so a mismatching file leaves the set untouched.
  // Parameter names are compared only by count, not by text.
  if (set.grid() != Grid::ofBox(file.grid) || file.nrOfTimePoints != set.nrOfTimePoints ||
      file.parameterNames.size() != set.parameterNames.size()) {
    return fail(error,
                path + ": its grid, time-course length or parameter count differs from the current set's");
  }
  appendMaps(set, std::move(loaded));
  return true;
}

// Keeps the set a plug-in left, as a user saves it from the host's menu.
bool saveSet(VmrDocument& vmr, const std::string& path, std::string& error) {
  const VolumeMapSetData* set = volumeMapsOf(vmr);
  // A set with no maps counts as none, and no file is written.
  if (set == nullptr || set->maps.empty()) {
    return fail(error, "vmp save: the current VMR has no volume maps");
  }
  return hostformats::writeVolumeMapSet(path, fileSetOf(*set), error);
}

template <bool (*Operation)(VmrDocument&, const std::string&, std::string&)>
bool fileVerb(const Words& words, std::string& error) {
  // words[2] is the path. sceneCurrent writes the error when there is no current VMR, and
  // Operation is not called then.
  VmrDocument* vmr = sceneCurrent<VmrDocument>("vmp", error);
  return vmr != nullptr && Operation(*vmr, words[2], error);
}

// Whether the scene asked the host to refuse the next map set a plug-in creates.
struct CreateRefusal {
  // Set by refuse-next and cleared by the next zlCreateNRVMPsForCurrentVMR call that reaches the
  // check; that call returns 0.
  bool next = false;
};

bool refuseNextVerb(const Words&, std::string&) {
  hostState().part<CreateRefusal>().next = true;
  return true;
}

const SceneVerb kVerbs[] = {
    {"load", fileVerb<loadSet>, "<path>", 1},
    {"add", fileVerb<addSet>, "<path>", 1},
    {"save", fileVerb<saveSet>, "<path>", 1},
    {"refuse-next", refuseNextVerb, "", 0},
};
const SceneDirectiveRegistration kDirective{"vmp", kVerbs};

const ViewRegistration<VolumeMapSetView> kView{[](int index) -> std::optional<VolumeMapSetView> {
  VmrDocument* vmr = documentAt<VmrDocument>(index);
  VolumeMapSetData* set = vmr == nullptr ? nullptr : volumeMapsOf(*vmr);
  if (set == nullptr) {
    return std::nullopt;
  }
  set->checkGuards();
  VolumeMapSetView view;
  view.header = set->header;
  // The name and array pointers in the copied header and records are cleared. The texts travel as
  // strings and the values as plain vectors, so the view keeps nothing that points into host
  // storage.
  view.header.LinkedVTCName = view.header.LinkedProtocolName = view.header.LinkedVOIFileName = nullptr;
  view.header.ParameterNames = nullptr;
  view.nrOfTimePoints = set->nrOfTimePoints;
  view.linkedVtcName = set->linkedVtcName->text();
  view.linkedProtocolName = set->linkedProtocolName->text();
  view.linkedVoiFileName = set->linkedVoiFileName->text();
  view.parameterNames = set->parameterNames.texts();
  for (const auto& map : set->maps) {
    VolumeMapView mapView{map->record, map->name->text(),
                          std::vector<float>(map->values.begin(), map->values.end()), map->timeCourse,
                          map->parameterValues};
    mapView.record.Name = nullptr;
    mapView.record.TimeCourse = mapView.record.ParameterValues = nullptr;
    view.maps.push_back(std::move(mapView));
  }
  return view;
}};

// The text behind a char* name field the caller hands back: ours, or a text of its own (read up
// to the same 256-byte capacity).
std::string nameFrom(const char* name, const char* function) {
  // A null name gives an empty text.
  if (name == nullptr) {
    return {};
  }
  const std::size_t length = strnlen(name, NameBuffer::kCapacity);
  // With no NUL within the capacity, a violation is recorded and the first capacity minus one
  // bytes are kept: 256 bytes without a NUL give 255 characters.
  if (length == NameBuffer::kCapacity) {
    hostState().violation(std::string(function) + ": name without a NUL in its 256 bytes");
    return std::string(name, NameBuffer::kCapacity - 1);
  }
  return std::string(name, length);
}

} // namespace

void VolumeMapSetData::checkGuards() {
  // The three linked name buffers are skipped when they are null.
  for (NameBuffer* buffer : {linkedVtcName.get(), linkedProtocolName.get(), linkedVoiFileName.get()}) {
    if (buffer != nullptr) {
      buffer->checkGuard();
    }
  }
  parameterNames.checkGuards();
  for (const auto& map : maps) {
    map->name->checkGuard();
  }
}

} // namespace hostsim

using namespace hostsim;

extern "C" int zlCreateNRVMPsForCurrentVMR(int nrOfMaps, int nrOfTimePoints, int nrOfParameters,
                                           NRVMPs_Header* header) {
  VmrDocument* vmr = requireCurrentVmr("zlCreateNRVMPsForCurrentVMR");
  if (vmr == nullptr) {
    return 0;
  }
  if (header == nullptr) {
    hostState().violation("zlCreateNRVMPsForCurrentVMR: null record");
    return 0;
  }
  // The grid comes from the box and resolution the caller put in the header.
  const Grid grid{header->XStart, header->XEnd, header->YStart,    header->YEnd,
                  header->ZStart, header->ZEnd, header->Resolution};
  // This is the number of values each map needs: voxels plus time points plus parameters, for
  // example 1000 + 5 + 2 = 1007.
  const std::size_t perMap =
      cappedProduct({static_cast<long long>(grid.voxels()) + nrOfTimePoints + nrOfParameters});
  bool& refuseNext = hostState().part<CreateRefusal>().next;
  // std::exchange reads and clears the flag at once, so refuse-next refuses exactly one create. A
  // call stopped earlier by a missing VMR or a null header leaves the flag set.
  if (std::exchange(refuseNext, false)) {
    hostState().record("create refused", "zlCreateNRVMPsForCurrentVMR: refused as the scene asked");
    return 0;
  }
  // The rules are at least one map, no negative counts, a non-empty grid, and maps times per-map
  // values within kMaxValues; three maps of 1007 values ask for 3021. A refusal is recorded, not
  // treated as a violation.
  if (nrOfMaps < 1 || nrOfTimePoints < 0 || nrOfParameters < 0 || grid.voxels() == 0 ||
      cappedProduct({static_cast<long long>(perMap), nrOfMaps}) > kMaxValues) {
    hostState().record("create refused", "zlCreateNRVMPsForCurrentVMR: " + std::to_string(nrOfMaps) +
                                             " maps, " + std::to_string(nrOfTimePoints) + " time points, " +
                                             std::to_string(nrOfParameters) + " parameters, " +
                                             std::to_string(grid.voxels()) + " voxels");
    return 0;
  }
  auto set =
      makeSet(grid, nrOfTimePoints, std::vector<std::string>(static_cast<std::size_t>(nrOfParameters)));
  for (int i = 0; i < nrOfMaps; ++i) {
    set->maps.push_back(makeMap(i, grid.voxels(), nrOfTimePoints, nrOfParameters));
  }
  // Runs after the maps are added so NrOfMaps equals nrOfMaps. The caller then gets a copy of the
  // attached set's header, whose name pointers point at host buffers.
  pointSet(*set);
  *header = vmr->attach(std::move(set)).header;
  hostState().event(EventKind::MapsCreated,
                    std::to_string(nrOfMaps) + " volume maps of " + vmr->fileName() + " (" +
                        std::to_string(nrOfTimePoints) + " time points, " + std::to_string(nrOfParameters) +
                        " parameters)",
                    workspace().currentIndex());
  return 1;
}

extern "C" void* zlGetNRVMPsOfCurrentVMR(NRVMPs_Header* header) {
  VolumeMapSetData* set = touchedSet("zlGetNRVMPsOfCurrentVMR");
  // No set, or a set with no maps, returns null without a violation; the caller's record is
  // checked only after that.
  if (set == nullptr || set->maps.empty()) {
    return nullptr;
  }
  if (header == nullptr) {
    hostState().violation("zlGetNRVMPsOfCurrentVMR: null record");
    return nullptr;
  }
  *header = set->header;
  // The caller receives a copy in header, but the result is a pointer to the host's own header.
  return &set->header;
}

extern "C" float* zlGetNRVMPOfCurrentVMR(int index, NRVMP_Map* record) {
  VolumeMapSetData* set = touchedSet("zlGetNRVMPOfCurrentVMR");
  if (set == nullptr) {
    return nullptr;
  }
  // An index outside 0 to maps.size() - 1, or a null record, is a violation; the message names the
  // null record when both apply.
  if (index < 0 || static_cast<std::size_t>(index) >= set->maps.size() || record == nullptr) {
    hostState().violation("zlGetNRVMPOfCurrentVMR: " + (record == nullptr
                                                            ? std::string("null record")
                                                            : "no map " + std::to_string(index)));
    return nullptr;
  }
  VolumeMapData& map = *set->maps[static_cast<std::size_t>(index)];
  *record = map.record;
  // The record copy keeps host pointers for Name, TimeCourse and ParameterValues, and the result
  // points at the map's own values.
  return map.values.data();
}

extern "C" void zlSetNRVMPParametersOfCurrentVMR(int index, const NRVMP_Map* record) {
  VolumeMapSetData* set = touchedSet("zlSetNRVMPParametersOfCurrentVMR");
  if (set == nullptr) {
    return;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= set->maps.size() || record == nullptr) {
    hostState().violation("zlSetNRVMPParametersOfCurrentVMR: " + (record == nullptr
                                                                      ? std::string("null record")
                                                                      : "no map " + std::to_string(index)));
    return;
  }
  VolumeMapData& map = *set->maps[static_cast<std::size_t>(index)];
  // A Name still pointing at the host buffer needs no copy. Any other pointer is read through
  // nameFrom, and null empties the name.
  if (record->Name != map.name->data()) {
    map.name->set(nameFrom(record->Name, "zlSetNRVMPParametersOfCurrentVMR"));
  }
  map.record = *record;
  pointMap(map); // the host's own buffers stay in the record
}

extern "C" void zlSetNRVMPsParamsDisplayRange(const NRVMPs_Header* header) {
  VolumeMapSetData* set = touchedSet("zlSetNRVMPsParamsDisplayRange");
  if (set == nullptr || header == nullptr) {
    // A missing VMR was already reported by requireCurrentVmr, so a violation is added here only
    // when a VMR exists.
    if (currentVmr() != nullptr) {
      hostState().violation(std::string("zlSetNRVMPsParamsDisplayRange: ") +
                            (header == nullptr ? "null record" : "no volume maps"));
    }
    return;
  }
  // Only the display range is taken from the caller's header; everything else in it is ignored.
  set->header.ParamsRangeFrom = header->ParamsRangeFrom;
  set->header.ParamsRangeTo = header->ParamsRangeTo;
}

extern "C" int zlSaveNRVMPsOfCurrentVMR(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlSaveNRVMPsOfCurrentVMR");
  VolumeMapSetData* set = touchedSet("zlSaveNRVMPsOfCurrentVMR");
  if (set == nullptr) {
    if (currentVmr() != nullptr) {
      hostState().record("save failed", "zlSaveNRVMPsOfCurrentVMR: " + path + ": no volume maps");
    }
    return 0;
  }
  std::string error;
  if (!hostformats::writeVolumeMapSet(path, fileSetOf(*set), error)) {
    hostState().record("save failed", "zlSaveNRVMPsOfCurrentVMR: " + error);
    return 0;
  }
  // FileName changes only after a successful write.
  copyField(set->header.FileName, path);
  hostState().fileSaved(path, EventKind::MapsSaved, workspace().currentIndex());
  return 1;
}

extern "C" int zlLoadNRVMPsToCurrentVMR(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlLoadNRVMPsToCurrentVMR");
  VmrDocument* vmr = nullptr;
  // Only the VMR is wanted here. A load runs whether or not a set exists, and touchedSet still
  // checks the guards of any current set.
  touchedSet("zlLoadNRVMPsToCurrentVMR", &vmr);
  std::string error;
  if (vmr == nullptr) {
    return 0;
  }
  // loadSet runs inside guardedLoad, and any failure it reports goes to the record with its error.
  if (!guardedLoad(error, [&] { return loadSet(*vmr, path, error); })) {
    hostState().record("load failed", "zlLoadNRVMPsToCurrentVMR: " + error);
    return 0;
  }
  return 1;
}

extern "C" void zlAddNRVMPsToCurrentVMR(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlAddNRVMPsToCurrentVMR");
  VmrDocument* vmr = nullptr;
  touchedSet("zlAddNRVMPsToCurrentVMR", &vmr);
  std::string error;
  // With no return value, a failed add shows only in the record.
  if (vmr != nullptr && !guardedLoad(error, [&] { return addSet(*vmr, path, error); })) {
    hostState().record("load failed", "zlAddNRVMPsToCurrentVMR: " + error);
  }
}

extern "C" void zlDeleteNRVMPsOfCurrentVMR() {
  VmrDocument* vmr = nullptr;
  touchedSet("zlDeleteNRVMPsOfCurrentVMR", &vmr);
  // Called whether or not the VMR has a set.
  if (vmr != nullptr) {
    vmr->detach<VolumeMapSetData>();
  }
}

extern "C" void zlDeleteNRVMPMap(int index) {
  VolumeMapSetData* set = touchedSet("zlDeleteNRVMPMap");
  if (set == nullptr || index < 0 || static_cast<std::size_t>(index) >= set->maps.size()) {
    if (currentVmr() != nullptr) {
      hostState().violation("zlDeleteNRVMPMap: no map " + std::to_string(index));
    }
    return;
  }
  set->maps.erase(set->maps.begin() + index); // later maps move down by one
  // pointSet refreshes NrOfMaps, but names are not renumbered: deleting map 0 of Map 1 and Map 2
  // leaves Map 2 at index 0.
  pointSet(*set);
}

// Like the VMR header stubs, these only pass their own name to touchCurrent.
extern "C" void zlGetARVMPsOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlGetARVMPsOfCurrentVMR");
}
extern "C" void zlGetARVMPOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlGetARVMPOfCurrentVMR");
}
extern "C" void zlSetARVMPParametersOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlSetARVMPParametersOfCurrentVMR");
}
extern "C" void zlLoadARVMPsToCurrentVMR() {
  touchCurrent<VmrDocument>("zlLoadARVMPsToCurrentVMR");
}
extern "C" void zlSaveARVMPsOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlSaveARVMPsOfCurrentVMR");
}
extern "C" void zlCreateARVMPsForCurrentVMR() {
  touchCurrent<VmrDocument>("zlCreateARVMPsForCurrentVMR");
}
extern "C" void zlDeleteARVMPsOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlDeleteARVMPsOfCurrentVMR");
}
