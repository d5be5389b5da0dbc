// The simulated host's own binary files: volume-map sets, regions, surface regions, masks, GLMs
// and surface maps. Layouts in README.md.
#include "hostsim/formats/ownformats.h"

#include <type_traits>

#include "formats/bytes.h"
#include "hostsim/formats/filebytes.h"

namespace hostformats {

using namespace formats;

namespace {

// Every file carries this version right after its four-byte magic; parseFile refuses any other
// value, and encodeFile always writes this one.
constexpr uint32_t formatVersion = 1;

// The outcome of one step: false with the message in `error`.
struct Status {
  // Holds a reference to the caller's error string, so a Status must not outlive that string; fail
  // returns false so that `return s.fail(...)`, `ok = s.fail(...)` and `x || s.fail(...)` all read
  // as one step.
  std::string& error;
  bool fail(const std::string& what) {
    error = what;
    return false;
  }
};

// Negative counts are refused here because the callers widen them with static_cast<uint64_t>,
// which would turn -1 into a count near 2^64.
template <typename In> bool readCount(In& in, Status& s, const char* what, int32_t& n) {
  if (!in.i32(n))
    return s.fail(std::string("truncated before ") + what);
  if (n < 0)
    return s.fail(std::string("negative ") + what);
  return true;
}

// An embedded NUL is refused on reading just as nameOk refuses it on writing, so anything this
// reads can be written back.
template <typename In> bool readName(In& in, Status& s, std::string& name) {
  if (!in.text(name))
    return s.fail("truncated name");
  if (name.find('\0') != std::string::npos)
    return s.fail("a name holds a NUL");
  return true;
}

template <typename In>
bool readFloats(In& in, Status& s, uint64_t n, std::vector<float>& v, const char* what) {
  // The `||` turns a short read into a failure with the array's name in the message.
  return in.f32Array(n, v) || s.fail(std::string("truncated ") + what);
}

// Whether `count` items of at least `least` bytes each can follow, checked before the first of
// them is allocated: a count the file cannot hold is refused without reading the items.
template <typename In> bool fits(const In& in, Status& s, uint64_t count, uint64_t least, const char* what) {
  // Division instead of count * least avoids overflow: with 100 bytes left and least 8, a count of
  // 12 passes (100 / 8 = 12) and 13 is refused. A least of 0 always passes.
  if (least == 0 || count <= in.remaining() / least)
    return true;
  return s.fail(std::string("truncated ") + what + ": " + std::to_string(count) + " of at least " +
                std::to_string(least) + " bytes each, " + std::to_string(in.remaining()) + " bytes left");
}

// Dimensions come from GridBox, so a negative extent gives 0 and fails here; the product must stay
// within maxFileBytes. For example, x 0..100 at resolution 3 gives dimX 33, and voxels returns
// dimX * dimY * dimZ.
bool checkGrid(const GridBox& g, Status& s, uint64_t& voxels) {
  if (g.resolution < 1 || g.dimX() < 1 || g.dimY() < 1 || g.dimZ() < 1 ||
      !checkedProduct({g.dimX(), g.dimY(), g.dimZ()}, maxFileBytes, voxels)) {
    return s.fail("bad grid");
  }
  return true;
}

// The seven fields are read in the same order writeGrid writes them; the checks run only once all
// seven are read.
template <typename In> bool readGrid(In& in, Status& s, GridBox& g, uint64_t& voxels) {
  for (int32_t* f : {&g.xStart, &g.xEnd, &g.yStart, &g.yEnd, &g.zStart, &g.zEnd, &g.resolution}) {
    if (!in.i32(*f))
      return s.fail("truncated grid");
  }
  return checkGrid(g, s, voxels);
}

// This order must stay in step with readGrid and with the grid fields read inline in the GLM
// readBody.
void writeGrid(ByteWriter& w, const GridBox& g) {
  for (int32_t f : {g.xStart, g.xEnd, g.yStart, g.yEnd, g.zStart, g.zEnd, g.resolution})
    w.i32(f);
}

// The same NUL rule readName applies.
bool nameOk(const std::string& name) {
  return name.find('\0') == std::string::npos;
}

// ---- volume-map sets

// The map's values into its own vector, or (from a file) where the caller's place puts them.
template <typename In>
bool readMapValues(In& in, Status& s, uint64_t voxels, const MapValuesPlace* place, std::size_t index,
                   VolumeMap& m) {
  // Only a FileReader can place values in caller storage; for a ByteReader this branch is compiled
  // out and values always go into m.values.
  if constexpr (std::is_same_v<In, FileReader>) {
    if (place != nullptr) {
      // The size is checked before place is called, so place runs only for values the file can
      // still hold. For 1000 voxels, at least 4000 bytes must remain.
      return (voxels <= in.remaining() / sizeof(float) && in.f32Into(voxels, (*place)(index, voxels))) ||
             s.fail("truncated map values");
    }
  }
  // With no place, or when parsing from memory, the values land in the map's own vector.
  return readFloats(in, s, voxels, m.values, "map values");
}

// This field order must match the write order in writeBody for volume-map sets.
template <typename In>
bool readMap(In& in, Status& s, const VolumeMapSet& set, uint64_t voxels, const MapValuesPlace* place,
             VolumeMap& m) {
  if (!readName(in, s, m.name))
    return false;
  bool ok = in.i32(m.mapType) && in.f32(m.thresholdMin) && in.f32(m.thresholdMax) && in.i32(m.df1) &&
            in.i32(m.df2) && in.i32(m.displayMode);
  for (int32_t& c : m.colors)
    ok = ok && in.i32(c);
  ok = ok && in.i32(m.useOwnColors) && in.f32(m.displayFactor) && in.i32(m.showFlag);
  if (!ok)
    return s.fail("truncated map parameters");
  // set.maps.size() is this map's index, because the map is pushed only after it has been read.
  return readMapValues(in, s, voxels, place, set.maps.size(), m) &&
         readFloats(in, s, static_cast<uint64_t>(set.nrOfTimePoints), m.timeCourse, "map time course") &&
         readFloats(in, s, set.parameterNames.size(), m.parameterValues, "map parameter values");
}

// The order is: grid, time points, parameter count, display range, three linked names, parameter
// names, then the maps.
template <typename In>
bool readBody(In& in, Status& s, VolumeMapSet& set, const MapValuesPlace* place = nullptr) {
  uint64_t voxels = 0;
  int32_t nrOfParameters = 0, nrOfMaps = 0;
  if (!readGrid(in, s, set.grid, voxels) || !readCount(in, s, "time points", set.nrOfTimePoints) ||
      !readCount(in, s, "parameter count", nrOfParameters)) {
    return false;
  }
  if (!in.i32(set.paramsRangeFrom) || !in.i32(set.paramsRangeTo))
    return s.fail("truncated display range");
  if (!readName(in, s, set.linkedVtcName) || !readName(in, s, set.linkedProtocolName) ||
      !readName(in, s, set.linkedVoiFileName)) {
    return false;
  }
  // Each name takes at least its four-byte length, so a huge parameter count is refused before any
  // name is read.
  if (!fits(in, s, static_cast<uint64_t>(nrOfParameters), 4, "parameter names"))
    return false;
  for (int32_t i = 0; i < nrOfParameters; ++i) {
    std::string name;
    if (!readName(in, s, name))
      return false;
    set.parameterNames.push_back(std::move(name));
  }
  // A map: its name's length, thirteen fields, then its values, time course and parameter values.
  const uint64_t leastPerMap =
      4 * (14 + voxels + static_cast<uint64_t>(set.nrOfTimePoints) + static_cast<uint64_t>(nrOfParameters));
  // For example, a 10 x 10 x 10 grid with 5 time points and 2 parameters needs at least 4 * (14 +
  // 1000 + 5 + 2) = 4084 bytes per map, checked against the bytes left.
  if (!readCount(in, s, "map count", nrOfMaps) ||
      !fits(in, s, static_cast<uint64_t>(nrOfMaps), leastPerMap, "maps")) {
    return false;
  }
  for (int32_t k = 0; k < nrOfMaps; ++k) {
    VolumeMap m;
    if (!readMap(in, s, set, voxels, place, m))
      return false;
    set.maps.push_back(std::move(m));
  }
  return true;
}

// Some checks run after bytes are already written, but encodeFile throws the writer away on
// failure, so partial output never reaches the caller.
bool writeBody(ByteWriter& w, Status& s, const VolumeMapSet& set) {
  uint64_t voxels = 0;
  if (!checkGrid(set.grid, s, voxels))
    return false;
  if (set.nrOfTimePoints < 0)
    return s.fail("negative time points");
  for (const std::string* name : {&set.linkedVtcName, &set.linkedProtocolName, &set.linkedVoiFileName}) {
    if (!nameOk(*name))
      return s.fail("a name holds a NUL");
  }
  writeGrid(w, set.grid);
  w.i32(set.nrOfTimePoints);
  // The parameter count is not stored separately; it is the number of names, written where
  // readBody reads nrOfParameters.
  w.i32(static_cast<int32_t>(set.parameterNames.size()));
  w.i32(set.paramsRangeFrom);
  w.i32(set.paramsRangeTo);
  w.text(set.linkedVtcName);
  w.text(set.linkedProtocolName);
  w.text(set.linkedVoiFileName);
  for (const auto& name : set.parameterNames) {
    if (!nameOk(name))
      return s.fail("a name holds a NUL");
    w.text(name);
  }
  w.i32(static_cast<int32_t>(set.maps.size()));
  for (const VolumeMap& m : set.maps) {
    if (!nameOk(m.name))
      return s.fail("a name holds a NUL");
    // Each map must have the sizes readBody derives from the grid and counts, or the file could
    // not be read back.
    if (m.values.size() != voxels || m.timeCourse.size() != static_cast<size_t>(set.nrOfTimePoints) ||
        m.parameterValues.size() != set.parameterNames.size()) {
      return s.fail("map '" + m.name + "' does not match the set's sizes");
    }
    w.text(m.name);
    w.i32(m.mapType);
    w.f32(m.thresholdMin);
    w.f32(m.thresholdMax);
    w.i32(m.df1);
    w.i32(m.df2);
    w.i32(m.displayMode);
    for (int32_t c : m.colors)
      w.i32(c);
    w.i32(m.useOwnColors);
    w.f32(m.displayFactor);
    w.i32(m.showFlag);
    w.f32Array(m.values);
    w.f32Array(m.timeCourse);
    w.f32Array(m.parameterValues);
  }
  return true;
}

// ---- regions and surface regions

template <typename In> bool readBody(In& in, Status& s, RegionSet& set) {
  // Each region needs at least 8 bytes (name length and voxel count), which fits checks before any
  // region is read.
  int32_t count = 0;
  if (!in.i32(set.coordinateSystem))
    return s.fail("truncated header");
  if (!readCount(in, s, "region count", count) || !fits(in, s, static_cast<uint64_t>(count), 8, "regions"))
    return false;
  for (int32_t i = 0; i < count; ++i) {
    Region r;
    int32_t voxels = 0;
    if (!readName(in, s, r.name) || !readCount(in, s, "voxel count", voxels))
      return false;
    // The product is taken in 64 bits, so 3 * INT32_MAX coordinates cannot overflow before
    // i32Array checks them.
    if (!in.i32Array(uint64_t{3} * static_cast<uint64_t>(voxels), r.coordinates))
      return s.fail("truncated coordinates");
    set.regions.push_back(std::move(r));
  }
  return true;
}

// The file stores the voxel count, so the coordinates must come in whole triples; 7 coordinates
// are refused.
bool writeBody(ByteWriter& w, Status& s, const RegionSet& set) {
  w.i32(set.coordinateSystem);
  w.i32(static_cast<int32_t>(set.regions.size()));
  for (const Region& r : set.regions) {
    if (!nameOk(r.name) || r.coordinates.size() % 3 != 0)
      return s.fail("bad region '" + r.name + "'");
    w.text(r.name);
    w.i32(static_cast<int32_t>(r.coordinates.size() / 3));
    w.i32Array(r.coordinates);
  }
  return true;
}

template <typename In> bool readBody(In& in, Status& s, SurfaceRegionSet& set) {
  // Like regions without a coordinate system: 8 bytes at least per region, with one int per
  // vertex.
  int32_t count = 0;
  if (!readCount(in, s, "region count", count) || !fits(in, s, static_cast<uint64_t>(count), 8, "regions"))
    return false;
  for (int32_t i = 0; i < count; ++i) {
    SurfaceRegion r;
    int32_t vertices = 0;
    if (!readName(in, s, r.name) || !readCount(in, s, "vertex count", vertices))
      return false;
    if (!in.i32Array(static_cast<uint64_t>(vertices), r.vertices))
      return s.fail("truncated vertices");
    set.regions.push_back(std::move(r));
  }
  return true;
}

// The vertex count is taken from the vector's size, so it always matches the vertices that follow.
bool writeBody(ByteWriter& w, Status& s, const SurfaceRegionSet& set) {
  w.i32(static_cast<int32_t>(set.regions.size()));
  for (const SurfaceRegion& r : set.regions) {
    if (!nameOk(r.name))
      return s.fail("a name holds a NUL");
    w.text(r.name);
    w.i32(static_cast<int32_t>(r.vertices.size()));
    w.i32Array(r.vertices);
  }
  return true;
}

// ---- masks

template <typename In> bool readBody(In& in, Status& s, Mask& mask) {
  uint64_t voxels = 0;
  // One byte per voxel follows the grid.
  if (!readGrid(in, s, mask.grid, voxels))
    return false;
  return in.u8Array(voxels, mask.voxels) || s.fail("truncated voxels");
}

bool writeBody(ByteWriter& w, Status& s, const Mask& mask) {
  uint64_t voxels = 0;
  if (!checkGrid(mask.grid, s, voxels))
    return false;
  // The vector must hold exactly dimX * dimY * dimZ bytes, as readBody for masks expects.
  if (mask.voxels.size() != voxels)
    return s.fail("voxel count does not match the grid");
  writeGrid(w, mask.grid);
  w.u8Array(mask.voxels);
  return true;
}

// ---- GLMs

bool glmSizes(const Glm& g, Status& s, uint64_t& voxels, uint64_t& design, uint64_t& inverse,
              uint64_t& maps) {
  // All three array sizes are bounded by maxFileBytes, and zero voxels are refused. For example,
  // 64 x 64 x 30 = 122880 voxels with 3 maps gives maps = 368640 floats.
  const uint64_t limit = maxFileBytes;
  if (!checkedProduct({g.dimX, g.dimY, g.dimZ}, limit, voxels) || voxels == 0)
    return s.fail("bad GLM dimensions");
  if (!checkedProduct({g.nrOfTimePoints, g.nrOfPredictors}, limit, design) ||
      !checkedProduct({g.nrOfPredictors, g.nrOfPredictors}, limit, inverse) ||
      !checkedProduct({g.nrOfMaps, static_cast<int64_t>(voxels)}, limit, maps)) {
    return s.fail("bad GLM counts");
  }
  return true;
}

template <typename In> bool readBody(In& in, Status& s, Glm& g) {
  // The header is read field by field into the Glm; only then are the sizes derived from it.
  bool ok = in.i32(g.dataType) && in.i32(g.serialCorrelationOrder) && in.i32(g.dimX) && in.i32(g.dimY) &&
            in.i32(g.dimZ);
  for (int32_t* f : {&g.grid.xStart, &g.grid.xEnd, &g.grid.yStart, &g.grid.yEnd, &g.grid.zStart, &g.grid.zEnd,
                     &g.grid.resolution}) {
    ok = ok && in.i32(*f);
  }
  ok = ok && in.i32(g.nrOfTimePoints) && in.i32(g.nrOfPredictors) && in.i32(g.percentSignalChange) &&
       in.i32(g.zTransformed) && in.i32(g.nrOfMaps);
  if (!ok)
    return s.fail("truncated header");
  uint64_t voxels = 0, design = 0, inverse = 0, maps = 0;
  // The three arrays and the contrast count.
  if (!glmSizes(g, s, voxels, design, inverse, maps) ||
      !fits(in, s, design + inverse + maps + 1, 4, "GLM values"))
    return false;
  // The arrays come in file order: design matrix, then inverse, then maps.
  if (!readFloats(in, s, design, g.designMatrix, "design matrix") ||
      !readFloats(in, s, inverse, g.inverseXtX, "inverse of XtX") ||
      !readFloats(in, s, maps, g.maps, "GLM maps")) {
    return false;
  }
  int32_t contrasts = 0;
  // Each contrast has its name length and one weight per predictor; 4 predictors give at least 20
  // bytes each.
  const uint64_t leastPerContrast = 4 * (1 + static_cast<uint64_t>(g.nrOfPredictors));
  if (!readCount(in, s, "contrast count", contrasts) ||
      !fits(in, s, static_cast<uint64_t>(contrasts), leastPerContrast, "contrasts")) {
    return false;
  }
  for (int32_t i = 0; i < contrasts; ++i) {
    GlmContrast c;
    if (!readName(in, s, c.name) ||
        !readFloats(in, s, static_cast<uint64_t>(g.nrOfPredictors), c.weights, "contrast weights")) {
      return false;
    }
    g.contrasts.push_back(std::move(c));
  }
  return true;
}

// The array sizes are checked before anything is written; contrasts are checked one at a time
// while being written.
bool writeBody(ByteWriter& w, Status& s, const Glm& g) {
  uint64_t voxels = 0, design = 0, inverse = 0, maps = 0;
  if (!glmSizes(g, s, voxels, design, inverse, maps))
    return false;
  if (g.designMatrix.size() != design || g.inverseXtX.size() != inverse || g.maps.size() != maps) {
    return s.fail("GLM arrays do not match its counts");
  }
  for (int32_t f : {g.dataType, g.serialCorrelationOrder, g.dimX, g.dimY, g.dimZ})
    w.i32(f);
  writeGrid(w, g.grid);
  for (int32_t f : {g.nrOfTimePoints, g.nrOfPredictors, g.percentSignalChange, g.zTransformed, g.nrOfMaps})
    w.i32(f);
  w.f32Array(g.designMatrix);
  w.f32Array(g.inverseXtX);
  w.f32Array(g.maps);
  w.i32(static_cast<int32_t>(g.contrasts.size()));
  for (const GlmContrast& c : g.contrasts) {
    if (!nameOk(c.name) || c.weights.size() != static_cast<size_t>(g.nrOfPredictors)) {
      return s.fail("bad contrast '" + c.name + "'");
    }
    w.text(c.name);
    w.f32Array(c.weights);
  }
  return true;
}

// ---- surface maps

template <typename In> bool readBody(In& in, Status& s, SurfaceMapSet& set) {
  int32_t count = 0;
  // Each map needs at least its name length plus nrOfVertices floats: 4 * (1 + nrOfVertices)
  // bytes.
  if (!readCount(in, s, "vertex count", set.nrOfVertices) || !readCount(in, s, "map count", count) ||
      !fits(in, s, static_cast<uint64_t>(count), 4 * (1 + static_cast<uint64_t>(set.nrOfVertices)), "maps")) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    SurfaceMap m;
    if (!readName(in, s, m.name) ||
        !readFloats(in, s, static_cast<uint64_t>(set.nrOfVertices), m.values, "surface map values")) {
      return false;
    }
    set.maps.push_back(std::move(m));
  }
  return true;
}

bool writeBody(ByteWriter& w, Status& s, const SurfaceMapSet& set) {
  // readCount would refuse a negative vertex count, so the writer refuses it too.
  if (set.nrOfVertices < 0)
    return s.fail("negative vertex count");
  w.i32(set.nrOfVertices);
  w.i32(static_cast<int32_t>(set.maps.size()));
  for (const SurfaceMap& m : set.maps) {
    if (!nameOk(m.name) || m.values.size() != static_cast<size_t>(set.nrOfVertices)) {
      return s.fail("bad surface map '" + m.name + "'");
    }
    w.text(m.name);
    w.f32Array(m.values);
  }
  return true;
}

// ---- the common frame: magic, version, body, nothing after it

template <typename T, typename In, typename... Extra>
bool parseFile(const char* magic, In& in, T& out, std::string& error, const Extra&... extra) {
  // The magic must have exactly four characters, and they are used both as the expected header and
  // as the error prefix.
  const std::string kind(magic, 4);
  Status s{error};
  std::vector<uint8_t> head;
  uint32_t version = 0;
  // The body is parsed into a local value and moved into out only on success, so out is untouched
  // on any failure.
  T value;
  bool ok = true;
  if (!in.u8Array(4, head) || std::string(head.begin(), head.end()) != kind) {
    ok = s.fail("not a " + kind + " file");
  } else if (!in.u32(version) || version != formatVersion) {
    ok = s.fail("missing or unsupported version");
  }
  // The body is skipped once the magic or version has failed. Extra is forwarded so that only the
  // volume-map readBody receives the place pointer.
  ok = ok && readBody(in, s, value, extra...);
  // A file with bytes after its content is refused, and the count of leftover bytes is reported.
  if (ok && !in.atEnd())
    ok = s.fail(std::to_string(in.remaining()) + " bytes left after the content");
  if (!ok) {
    error = kind + ": " + error;
    return false;
  }
  out = std::move(value);
  return true;
}

template <typename T>
bool encodeFile(const char* magic, const T& value, std::vector<uint8_t>& bytes, std::string& error) {
  // bytes is assigned only when the whole body encodes, so a failed encode leaves the caller's
  // vector as it was.
  Status s{error};
  ByteWriter w;
  w.raw(std::string(magic, 4));
  w.u32(formatVersion);
  if (!writeBody(w, s, value)) {
    error = std::string(magic, 4) + ": " + error;
    return false;
  }
  bytes = w.bytes();
  return true;
}

template <typename T>
bool parseFile(const char* magic, const uint8_t* data, size_t size, T& out, std::string& error) {
  // Parsing from memory: the whole buffer must be exactly one file.
  ByteReader in(data, size);
  return parseFile(magic, in, out, error);
}

// The header, then each array straight into its place: the file is never held whole beside what
// is parsed from it. A file that changed while it was read fails with the read's own message.
template <typename T, typename... Extra>
bool readFile(const char* magic, const std::string& path, T& out, std::string& error, const Extra&... extra) {
  FileBytes file;
  // checkSize must pass before any parsing starts.
  if (!file.open(path, error) || !file.checkSize(error)) {
    return false;
  }
  FileReader in(file);
  if (!parseFile(magic, in, out, error, extra...)) {
    // A read error from the file itself replaces the parse message, which would only say
    // "truncated"; otherwise the parse error is prefixed with the path.
    error = in.readError().empty() ? "'" + path + "': " + error : in.readError();
    return false;
  }
  return true;
}

template <typename T>
bool writeFile(const char* magic, const std::string& path, const T& value, std::string& error) {
  std::vector<uint8_t> bytes;
  // Nothing is written unless the whole value encodes.
  if (!encodeFile(magic, value, bytes, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return writeWholeFile(path, bytes, error);
}

// Each magic is four bytes, read with std::string(magic, 4).
const char* const vmpMagic = "SVMP";
const char* const voiMagic = "SVOI";
const char* const poiMagic = "SPOI";
const char* const maskMagic = "SMSK";
const char* const glmMagic = "SGLM";
const char* const smpMagic = "SSMP";

} // namespace

// Defines four public functions per format. The parse and read functions clear error first; encode
// and write leave it to encodeFile, which sets it only on failure.
#define SYLVANE_OWN_FORMAT(Type, magic, parseName, encodeName, readName, writeName)                          \
  bool parseName(const uint8_t* data, size_t size, Type& out, std::string& error) {                          \
    error.clear();                                                                                           \
    return parseFile(magic, data, size, out, error);                                                         \
  }                                                                                                          \
  bool encodeName(const Type& value, std::vector<uint8_t>& bytes, std::string& error) {                      \
    return encodeFile(magic, value, bytes, error);                                                           \
  }                                                                                                          \
  bool readName(const std::string& path, Type& out, std::string& error) {                                    \
    error.clear();                                                                                           \
    return readFile(magic, path, out, error);                                                                \
  }                                                                                                          \
  bool writeName(const std::string& path, const Type& value, std::string& error) {                           \
    return writeFile(magic, path, value, error);                                                             \
  }

SYLVANE_OWN_FORMAT(VolumeMapSet, vmpMagic, parseVolumeMapSet, encodeVolumeMapSet, readVolumeMapSet,
                   writeVolumeMapSet)
SYLVANE_OWN_FORMAT(RegionSet, voiMagic, parseRegionSet, encodeRegionSet, readRegionSet, writeRegionSet)
SYLVANE_OWN_FORMAT(SurfaceRegionSet, poiMagic, parseSurfaceRegionSet, encodeSurfaceRegionSet,
                   readSurfaceRegionSet, writeSurfaceRegionSet)
SYLVANE_OWN_FORMAT(Mask, maskMagic, parseMask, encodeMask, readMask, writeMask)
SYLVANE_OWN_FORMAT(Glm, glmMagic, parseGlm, encodeGlm, readGlm, writeGlm)
SYLVANE_OWN_FORMAT(SurfaceMapSet, smpMagic, parseSurfaceMapSet, encodeSurfaceMapSet, readSurfaceMapSet,
                   writeSurfaceMapSet)

#undef SYLVANE_OWN_FORMAT

bool readVolumeMapSet(const std::string& path, VolumeMapSet& out, const MapValuesPlace& place,
                      std::string& error) {
  // Passing &place makes Extra a pointer, so readMapValues receives a non-null MapValuesPlace*;
  // every other read gets the default nullptr.
  error.clear();
  return readFile(vmpMagic, path, out, error, &place);
}

} // namespace hostformats
