// Functional runs (FMR) and their maps: host functions, scene directives and views.
#include <algorithm>
#include <cmath>

#include "formats/fmr.h"
#include "formats/fmrmap.h"
#include "hostsim/formats/filebytes.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/fmr.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"

namespace hostsim {

namespace {

// The text written into both linked-name fields of runs that are opened or built here.
constexpr const char* kNone = "<none>";

// Records the save together with the index of the current document; map saves pass
// EventKind::MapsSaved instead of the default.
void saved(const std::string& path, EventKind kind = EventKind::FileSaved) {
  hostState().fileSaved(path, kind, workspace().currentIndex());
}

// The newest map of the current run, or null (recording nothing: no map is a normal answer).
FmrMapData* newestMap(FmrDocument& run) {
  // The back is the newest map because zlCreateMAPForCurrentFMR appends and loadMaps keeps the
  // file's order.
  return run.maps().empty() ? nullptr : run.maps().back().get();
}

// The header fields a set takes over; the grid and data type stay those of the data.
void takeOverHeader(FMR_Header& mine, const FMR_Header& theirs) {
  // The old header is copied first so that, after the whole record is overwritten, the grid, data
  // type and voxel sizes can be put back; a plug-in sending DimX 0 still leaves the run at its own
  // DimX.
  const FMR_Header kept = mine;
  mine = theirs;
  mine.DimX = kept.DimX;
  mine.DimY = kept.DimY;
  mine.NrOfSlices = kept.NrOfSlices;
  mine.DataType = kept.DataType;
  mine.VoxelSizeX = kept.VoxelSizeX;
  mine.VoxelSizeY = kept.VoxelSizeY;
  mine.VoxelSizeZ = kept.VoxelSizeZ;
  // A negative count is recorded as a violation and clamped to 0, so layOut never sees it.
  if (mine.NrOfVolumes < 0) {
    hostState().violation("zlSetHeaderOfCurrentFMR: negative NrOfVolumes " +
                          std::to_string(mine.NrOfVolumes));
    mine.NrOfVolumes = 0;
  }
}

formats::FmrHeader fileHeaderOf(const FmrDocument& run, const std::string& prefix) {
  formats::FmrHeader file;
  file.nrOfVolumes = run.header.NrOfVolumes;
  file.nrOfSlices = run.header.NrOfSlices;
  file.prefix = prefix;
  // Only 2 counts as float data; any other DataType value, such as 0 or 3, is written as 1.
  file.dataType = run.header.DataType == 2 ? 2 : 1;
  file.tr = run.header.TR;
  file.resolutionX = run.header.DimX;
  file.resolutionY = run.header.DimY;
  file.inplaneResolutionX = run.header.VoxelSizeX;
  file.inplaneResolutionY = run.header.VoxelSizeY;
  file.sliceThickness = run.header.VoxelSizeZ;
  return file;
}

// The file is written first; FileName and Prefix change only after the write succeeds. Two saved
// events then follow, the slice data's path before the FMR path. On failure, the header is left as
// it was and "save failed" is recorded.
bool saveRun(FmrDocument& run, const std::string& fmrPath, const std::string& prefix, const char* function) {
  const formats::FmrHeader file = fileHeaderOf(run, prefix);
  formats::FmrSamples samples;
  samples.floatSamples = run.floatData;
  samples.intSamples = run.intData;
  std::string error;
  if (!formats::writeFmr(fmrPath, file, samples, error)) {
    hostState().record("save failed", std::string(function) + ": " + error);
    return false;
  }
  copyField(run.header.FileName, fmrPath);
  copyField(run.header.Prefix, prefix);
  saved(formats::stcPathFor(fmrPath, file));
  saved(fmrPath);
  return true;
}

std::unique_ptr<FmrDocument> runFromFile(const std::string& path, std::string& error) {
  formats::FmrHeader file;
  formats::FmrSamples samples;
  if (!formats::readFmrHeader(path, file, error)) {
    return nullptr;
  }
  // The slice data's size is checked against the header before it is read, a plane at a time.
  const std::string stcPath = formats::stcPathFor(path, file);
  hostformats::FileBytes stc;
  if (!stc.open(stcPath, error)) {
    return nullptr;
  }
  if (!formats::checkStcSize(file, stc.size(), error)) {
    error = "'" + stcPath + "': " + error;
    return nullptr;
  }
  std::size_t offset = 0;
  // offset moves past each plane before the read, so offset - bytes is that plane's start; with
  // 8192-byte planes the reads begin at 0, 8192, 16384, and so on.
  const auto next = [&stc, &offset, &error](uint8_t* plane, std::size_t bytes) {
    offset += bytes;
    return stc.read(offset - bytes, plane, bytes, error);
  };
  if (!formats::decodeStc(file, next, samples, error)) {
    return nullptr;
  }
  auto run = std::make_unique<FmrDocument>();
  FMR_Header& h = run->header;
  copyField(h.FileName, path);
  h.NrOfVolumes = file.nrOfVolumes;
  h.DimX = file.resolutionX;
  h.DimY = file.resolutionY;
  h.NrOfSlices = file.nrOfSlices;
  h.VoxelSizeX = file.inplaneResolutionX;
  h.VoxelSizeY = file.inplaneResolutionY;
  h.VoxelSizeZ = file.sliceThickness;
  h.TR = file.tr;
  // The data type follows what the file holds, and layOut then keeps only that kind of buffer.
  h.DataType = file.hasFloatSamples() ? 2 : 1;
  h.StorageMode = file.dataStorageFormat;
  copyField(h.Prefix, file.prefix);
  copyField(h.LinkedNameA, kNone);
  copyField(h.LinkedNameB, kNone);
  run->floatData = std::move(samples.floatSamples);
  run->intData = std::move(samples.intSamples);
  // layOut must run after the moves because it builds the per-volume pointers into the vectors'
  // final buffers.
  run->layOut();
  return run;
}

formats::FmrMap fileMapOf(const FmrMapData& map) {
  formats::FmrMap file;
  // The header fields are narrowed to 16 bits. An extraCount of 3 is what loadMaps requires before
  // it reads extraA back as DisplayMode.
  file.typeCode = 20000;
  file.sliceField = static_cast<uint16_t>(map.header.DimZ);
  file.dimY = static_cast<uint16_t>(map.header.DimY);
  file.dimX = static_cast<uint16_t>(map.header.DimX);
  file.mapType = static_cast<uint16_t>(map.header.MapType);
  file.threshold = map.header.Threshold;
  file.maxValue = map.header.MaxValue;
  file.clusterSize = static_cast<uint16_t>(map.header.ClusterSize);
  file.mapFlag = static_cast<uint16_t>(map.header.MapFlag);
  file.extraCount = 3;
  file.extraA = map.header.DisplayMode;
  file.extraB = 0;
  file.name = map.name.empty() ? "Map" : map.name;
  file.values = map.values;
  return file;
}

// Builds one file map per run map, in the run's order.
std::vector<formats::FmrMap> fileMapsOf(FmrDocument& run) {
  std::vector<formats::FmrMap> files;
  for (const auto& map : run.maps()) {
    files.push_back(fileMapOf(*map));
  }
  return files;
}

// Loads a map file onto a run: replaces its maps, or leaves them when the file does not fit.
bool loadMaps(FmrDocument& run, const std::string& path, std::string& error) {
  std::vector<formats::FmrMap> files;
  if (!hostformats::readParsed(path, formats::parseFmrMaps, files, error)) {
    return false;
  }
  // The maps are built in a local vector, so a size mismatch in any map of the file leaves the
  // run's current maps untouched.
  std::vector<std::unique_ptr<FmrMapData>> maps;
  for (const formats::FmrMap& file : files) {
    if (file.dimX != run.header.DimX || file.dimY != run.header.DimY ||
        file.nrOfSlices() != run.header.NrOfSlices) {
      return fail(error, path + ": map \"" + file.name + "\" is not sized like the run");
    }
    auto map = std::make_unique<FmrMapData>();
    // resize zero-fills the grid and sets the slice pointers and header dimensions before the
    // file's values are copied in.
    map->resize(file.dimX, file.dimY, file.nrOfSlices());
    std::copy(file.values.begin(), file.values.end(), map->values.begin());
    map->header.MapType = file.mapType;
    map->header.Threshold = file.threshold;
    map->header.MaxValue = file.maxValue;
    map->header.ClusterSize = file.clusterSize;
    map->header.MapFlag = file.mapFlag;
    // Files with fewer than three extras give DisplayMode 0.
    map->header.DisplayMode = file.extraCount >= 3 ? file.extraA : 0;
    map->name = file.name;
    maps.push_back(std::move(map));
  }
  run.maps() = std::move(maps);
  return true;
}

// ---- Scene directives -----------------------------------------------------------------------------

// The value of voxel i of volume t for a fill word: a number, or "ramp" (i + 1000 t, cut to 16 bits).
bool fillValue(const std::string& fill, float& constant, bool& ramp, std::string& error) {
  // "ramp" is tested first; any other word must parse as a float, so "2.5" gives a constant of 2.5
  // and "x" fails with the message.
  ramp = fill == "ramp";
  return ramp || parseFloat(fill, constant) || fail(error, "bad fill \"" + fill + "\" (a number or ramp)");
}

bool openVerb(const Words& words, std::string& error) {
  auto run = runFromFile(words[2], error);
  // The comma adds the run and then yields true; a null run returns false with runFromFile's
  // error.
  return run != nullptr && (workspace().add(std::move(run)), true);
}

bool mapsVerb(const Words& words, std::string& error) {
  FmrDocument* run = sceneCurrent<FmrDocument>("fmr maps", error);
  return run != nullptr && loadMaps(*run, words[2], error);
}

// Keeps what a plug-in left on the run, as a user saves it from the host's menu.
bool saveMapsVerb(const Words& words, std::string& error) {
  FmrDocument* run = sceneCurrent<FmrDocument>("fmr save-maps", error);
  // A run with no maps is refused so that no empty map file is written; with no current run, the
  // final expression yields false.
  if (run != nullptr && run->maps().empty()) {
    return fail(error, "fmr save-maps: the current run has no maps");
  }
  return run != nullptr && formats::writeFmrMaps(words[2], fileMapsOf(*run), error);
}

constexpr const char* kSyntheticUsage = "<name> <dimX> <dimY> <slices> <volumes> float|int16 <number|ramp>";

bool syntheticVerb(const Words& words, std::string& error) {
  // Nine words: "fmr", "synthetic", the name, four counts, the data type and the fill.
  if (words.size() != 9 || (words[7] != "float" && words[7] != "int16")) {
    return verbUsage(words, kSyntheticUsage, error);
  }
  int counts[4] = {0, 0, 0, 0};
  float constant = 0.0f;
  bool ramp = false;
  if (!parseCounts(words, 3, 4, counts, error) || !fillValue(words[8], constant, ramp, error)) {
    return false;
  }
  // The limit is checked before layOut allocates the buffers.
  if (cappedProduct({counts[0], counts[1], counts[2], counts[3]}) > kMaxValues) {
    return fail(error, "fmr synthetic: too many samples");
  }
  auto run = std::make_unique<FmrDocument>();
  FMR_Header& h = run->header;
  copyField(h.FileName, words[2]);
  h.DimX = counts[0];
  h.DimY = counts[1];
  h.NrOfSlices = counts[2];
  h.NrOfVolumes = counts[3];
  // Synthetic runs get a fixed voxel size of 3 and a TR of 2000.
  h.VoxelSizeX = h.VoxelSizeY = h.VoxelSizeZ = 3.0f;
  h.TR = 2000;
  h.DataType = words[7] == "float" ? 2 : 1;
  h.StorageMode = 1;
  // find_last_of gives npos when there is no '/', and npos + 1 wraps to 0, so the whole name is
  // kept. The prefix then drops everything from the last '.', so "data/run1.fmr" gives "run1", and
  // a name with no dot stays whole.
  std::string stem = words[2].substr(words[2].find_last_of('/') + 1);
  copyField(h.Prefix, stem.substr(0, stem.rfind('.')));
  copyField(h.LinkedNameA, kNone);
  copyField(h.LinkedNameB, kNone);
  run->layOut();
  const std::size_t volume = run->volumeSize();
  for (std::size_t t = 0; t < static_cast<std::size_t>(h.NrOfVolumes); ++t) {
    for (std::size_t i = 0; i < volume; ++i) {
      // The ramp for voxel 5 of volume 2 is 2005; the modulo keeps values below 32768. For int16
      // runs a constant is clamped, so 40000 becomes 32767, and the cast then drops any fraction.
      const float value = ramp ? static_cast<float>((i + 1000 * t) % 32768) : constant;
      if (h.DataType == 2) {
        run->floatVolumes[t][i] = value;
      } else {
        run->intVolumes[t][i] = static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
      }
    }
  }
  workspace().add(std::move(run));
  return true;
}

// The number after the usage text is the count of words after the verb; synthetic gives none and
// checks its nine words itself.
const SceneVerb kVerbs[] = {
    {"open", openVerb, "<path>", 1},
    {"synthetic", syntheticVerb, kSyntheticUsage},
    {"maps", mapsVerb, "<path>", 1},
    {"save-maps", saveMapsVerb, "<path>", 1},
};

const SceneDirectiveRegistration kDirective{"fmr", kVerbs};

// An index that is not an FMR yields no view.
const ViewRegistration<FunctionalRunView> kRunView{[](int index) -> std::optional<FunctionalRunView> {
  FmrDocument* run = documentAt<FmrDocument>(index);
  if (run == nullptr) {
    return std::nullopt;
  }
  return FunctionalRunView{run->header, run->floatData, run->intData};
}};

// Unlike the run view, this gives an empty list of maps rather than no view when the index is not
// an FMR.
const ViewRegistration<FmrMapsView> kMapsView{[](int index) -> std::optional<FmrMapsView> {
  FmrMapsView view;
  if (FmrDocument* run = documentAt<FmrDocument>(index)) {
    for (const auto& map : run->maps()) {
      view.maps.push_back({map->header, map->name, map->values});
    }
  }
  return view;
}};

} // namespace

// Negative dimensions count as 0 for the size, and no slice pointers are made when dimZ is 0 or
// less. The pointers point into values, so anything that later reallocates values leaves them
// dangling.
void FmrMapData::resize(int dimX, int dimY, int dimZ) {
  const std::size_t slice =
      static_cast<std::size_t>(std::max(dimX, 0)) * static_cast<std::size_t>(std::max(dimY, 0));
  values.assign(slice * static_cast<std::size_t>(std::max(dimZ, 0)), 0.0f);
  slices.clear();
  for (int z = 0; z < dimZ; ++z) {
    slices.push_back(values.data() + slice * static_cast<std::size_t>(z));
  }
  header.DimX = dimX;
  header.DimY = dimY;
  header.DimZ = dimZ;
}

std::size_t FmrDocument::volumeSize() const {
  // Returns 0 when any dimension is not positive, so negative ints never turn into huge size_t
  // products.
  if (header.DimX <= 0 || header.DimY <= 0 || header.NrOfSlices <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(header.DimX) * static_cast<std::size_t>(header.DimY) *
         static_cast<std::size_t>(header.NrOfSlices);
}

// Only one buffer is kept: float for DataType 2, int16 otherwise. resize keeps existing samples
// and zero-fills the rest, and the pointers are rebuilt afterwards because resize may move the
// buffer. With 64 x 64 x 30 voxels, volume t starts at t * 122880.
void FmrDocument::layOut() {
  const std::size_t volume = volumeSize();
  const std::size_t count = header.NrOfVolumes > 0 ? static_cast<std::size_t>(header.NrOfVolumes) : 0;
  floatVolumes.clear();
  intVolumes.clear();
  if (header.DataType == 2) {
    intData.clear();
    floatData.resize(volume * count, 0.0f);
    for (std::size_t t = 0; t < count; ++t) {
      floatVolumes.push_back(floatData.data() + t * volume);
    }
  } else {
    floatData.clear();
    intData.resize(volume * count, 0);
    for (std::size_t t = 0; t < count; ++t) {
      intVolumes.push_back(intData.data() + t * volume);
    }
  }
}

} // namespace hostsim

using namespace hostsim;

// Returns 1 and copies the header only when an FMR is current and the record is not null.
extern "C" int zlGetHeaderOfCurrentFMR(FMR_Header* header) {
  FmrDocument* run = currentFmr();
  if (run == nullptr) {
    // Asking is how callers find out what the current document is: 0 is the answer, no breach.
    return 0;
  }
  if (header == nullptr) {
    hostState().violation("zlGetHeaderOfCurrentFMR: null record");
    return 0;
  }
  *header = run->header;
  return 1;
}

extern "C" void zlSetHeaderOfCurrentFMR(const FMR_Header* header) {
  FmrDocument* run = requireCurrentFmr("zlSetHeaderOfCurrentFMR");
  // A null record counts as a violation only when a run exists.
  if (run == nullptr || header == nullptr) {
    if (run != nullptr) {
      hostState().violation("zlSetHeaderOfCurrentFMR: null record");
    }
    return;
  }
  // The old count is kept so it can be restored if the new one is too large.
  const int32_t volumes = run->header.NrOfVolumes;
  takeOverHeader(run->header, *header);
  // This is checked before layOut allocates. When the count is refused, the other fields still
  // take the new values.
  if (cappedProduct({static_cast<long long>(run->volumeSize()), run->header.NrOfVolumes}) > kMaxValues) {
    hostState().violation("zlSetHeaderOfCurrentFMR: " + std::to_string(run->header.NrOfVolumes) +
                          " volumes exceed what the host allocates; the volume count stays");
    run->header.NrOfVolumes = volumes;
  }
  // layOut runs after every set, so volume pointers handed out earlier may no longer be valid.
  run->layOut();
}

extern "C" float** zlGetSTCFloatDataOfCurrentFMR() {
  FmrDocument* run = requireCurrentFmr("zlGetSTCFloatDataOfCurrentFMR");
  // Gives null when there is no run or when the run holds the other data type, because layOut
  // empties that type's buffer and pointers.
  return run == nullptr || run->floatVolumes.empty() ? nullptr : run->floatVolumes.data();
}

extern "C" std::int16_t** zlGetSTCIntDataOfCurrentFMR() {
  FmrDocument* run = requireCurrentFmr("zlGetSTCIntDataOfCurrentFMR");
  return run == nullptr || run->intVolumes.empty() ? nullptr : run->intVolumes.data();
}

extern "C" void zlGetSTCDataOfCurrentFMR() {
  touchCurrent<FmrDocument>("zlGetSTCDataOfCurrentFMR");
}
extern "C" void zlGetScannerPositionHeaderOfCurrentFMR() {
  touchCurrent<FmrDocument>("zlGetScannerPositionHeaderOfCurrentFMR");
}
extern "C" void zlSetScannerPositionHeaderOfCurrentFMR() {
  touchCurrent<FmrDocument>("zlSetScannerPositionHeaderOfCurrentFMR");
}

// Saves under the file name and prefix that the header holds now.
extern "C" void zlSaveFMR() {
  FmrDocument* run = requireCurrentFmr("zlSaveFMR");
  if (run != nullptr) {
    saveRun(*run, fieldText(run->header.FileName), fieldText(run->header.Prefix), "zlSaveFMR");
  }
}

extern "C" void zlSaveFMRAndSTC(const char* fmrName, const char* prefix) {
  const std::string path = hostState().readText(fmrName, "zlSaveFMRAndSTC");
  const std::string stcPrefix = hostState().readText(prefix, "zlSaveFMRAndSTC");
  FmrDocument* run = requireCurrentFmr("zlSaveFMRAndSTC");
  if (run != nullptr) {
    saveRun(*run, path, stcPrefix, "zlSaveFMRAndSTC");
  }
}

extern "C" void zlCreateMAPForCurrentFMR() {
  FmrDocument* run = requireCurrentFmr("zlCreateMAPForCurrentFMR");
  if (run == nullptr) {
    return;
  }
  auto map = std::make_unique<FmrMapData>();
  // The new map takes the run's grid with zero values and becomes the newest map. For example, a
  // second map is announced as "FMR map 2 of" followed by the run's name.
  map->resize(run->header.DimX, run->header.DimY, run->header.NrOfSlices);
  run->maps().push_back(std::move(map));
  hostState().event(EventKind::MapsCreated,
                    "FMR map " + std::to_string(run->maps().size()) + " of " + run->fileName(),
                    workspace().currentIndex());
}

extern "C" float** zlGetMAPOfCurrentFMR(MAP_Header* header) {
  FmrDocument* run = requireCurrentFmr("zlGetMAPOfCurrentFMR");
  // Having no map gives null without a violation; only a null record next to an existing map is a
  // violation.
  FmrMapData* map = run == nullptr ? nullptr : newestMap(*run);
  if (map == nullptr) {
    return nullptr;
  }
  if (header == nullptr) {
    hostState().violation("zlGetMAPOfCurrentFMR: null record");
    return nullptr;
  }
  *header = map->header;
  return map->slices.empty() ? nullptr : map->slices.data();
}

extern "C" void zlSetMAPParametersOfCurrentFMR(const MAP_Header* header) {
  FmrDocument* run = requireCurrentFmr("zlSetMAPParametersOfCurrentFMR");
  FmrMapData* map = run == nullptr ? nullptr : newestMap(*run);
  if (map == nullptr || header == nullptr) {
    if (run != nullptr) {
      hostState().violation(std::string("zlSetMAPParametersOfCurrentFMR: ") +
                            (map == nullptr ? "no map" : "null record"));
    }
    return;
  }
  // Every field comes from the caller except the size, which is put back from the map.
  const MAP_Header kept = map->header;
  map->header = *header;
  map->header.DimX = kept.DimX; // the size is the run's
  map->header.DimY = kept.DimY;
  map->header.DimZ = kept.DimZ;
}

extern "C" void zlDeleteMAPsOfCurrentFMR() {
  FmrDocument* run = requireCurrentFmr("zlDeleteMAPsOfCurrentFMR");
  if (run != nullptr) {
    // Clearing destroys the maps, so slice pointers from zlGetMAPOfCurrentFMR no longer point to
    // live data.
    run->maps().clear();
  }
}

extern "C" void zlSaveMAPsOfCurrentFMR(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlSaveMAPsOfCurrentFMR");
  FmrDocument* run = requireCurrentFmr("zlSaveMAPsOfCurrentFMR");
  if (run == nullptr) {
    return;
  }
  const std::vector<formats::FmrMap> files = fileMapsOf(*run);
  std::string error;
  // With no maps nothing is written and the failure is recorded; only a successful write emits
  // MapsSaved.
  if (files.empty() || !formats::writeFmrMaps(path, files, error)) {
    hostState().record("save failed",
                       "zlSaveMAPsOfCurrentFMR: " + (files.empty() ? path + ": the run has no maps" : error));
    return;
  }
  saved(path, EventKind::MapsSaved);
}

extern "C" void zlLoadMAPsToCurrentFMR(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlLoadMAPsToCurrentFMR");
  FmrDocument* run = requireCurrentFmr("zlLoadMAPsToCurrentFMR");
  std::string error;
  // loadMaps runs through guardedLoad. On failure, such as a map not sized like the run, the run
  // keeps its maps and "load failed" is recorded with the error.
  if (run != nullptr && !guardedLoad(error, [&] { return loadMaps(*run, path, error); })) {
    hostState().record("load failed", "zlLoadMAPsToCurrentFMR: " + error);
  }
}
