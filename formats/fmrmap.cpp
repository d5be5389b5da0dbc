// Map files of functional runs (".map"): one or more maps, each a header, a name and its slices.
#include "formats/fmrmap.h"

#include "formats/bytes.h"

namespace formats {

namespace {

// Maps are numbered from 1 in messages.
bool fail(std::string& error, size_t index, const std::string& what) {
  error = "MAP: map " + std::to_string(index + 1) + ": " + what;
  return false;
}

// Reads in file order, stopping at the first short read. clusterSize is present only for typeCodes
// 20000..29999, and extraA and extraB only when extraCount is 3 or more.
bool readMapHeader(ByteReader& in, FmrMap& m) {
  bool ok = in.u16(m.typeCode) && in.u16(m.sliceField) && in.u16(m.dimY) && in.u16(m.dimX) &&
            in.u16(m.mapType) && in.f32(m.threshold) && in.f32(m.maxValue);
  if (ok && m.formatVersion() == 2)
    ok = in.u16(m.clusterSize);
  ok = ok && in.u16(m.mapFlag) && in.u16(m.extraCount);
  if (ok && m.extraCount >= 3)
    ok = in.i32(m.extraA) && in.i32(m.extraB);
  return ok;
}

bool readMap(ByteReader& in, FmrMap& m, size_t index, std::string& error) {
  if (!readMapHeader(in, m))
    return fail(error, index, "truncated header");
  if (!in.cString(m.name))
    return fail(error, index, "truncated name");
  if (m.name.empty())
    return fail(error, index, "empty name");
  // typeCode 20030 with sliceField 0 gives 30 slices, while sliceField 12 gives 12.
  const int slices = m.nrOfSlices();
  if (m.dimX == 0 || m.dimY == 0 || slices == 0)
    return fail(error, index, "no voxels");
  const uint64_t perSlice = uint64_t{m.dimX} * m.dimY;
  // Each slice is a 2-byte number plus 4-byte floats. A 64 x 64 map of 30 slices needs 30 * (2 +
  // 16384) = 491,580 bytes. Checking before the resize keeps a header from demanding more memory
  // than the file can back, and the product cannot overflow for 16-bit dimensions.
  if (static_cast<uint64_t>(slices) * (2 + perSlice * 4) > in.remaining()) {
    return fail(error, index, "truncated values");
  }
  m.values.resize(static_cast<size_t>(perSlice) * static_cast<size_t>(slices));
  float* next = m.values.data();
  for (int z = 0; z < slices; ++z) {
    uint16_t sliceNumber = 0;
    // Stored slice numbers are read and dropped. After the check above, no read here can fail.
    in.u16(sliceNumber);
    for (uint64_t i = 0; i < perSlice; ++i)
      in.f32(*next++);
  }
  return true;
}

} // namespace

// Reads maps until the bytes run out, so a partial block at the end refuses the whole file. out is
// set only on success.
bool parseFmrMaps(const uint8_t* data, size_t size, std::vector<FmrMap>& out, std::string& error) {
  ByteReader in(data, size);
  std::vector<FmrMap> maps;
  if (in.atEnd())
    return fail(error, 0, "empty file");
  while (!in.atEnd()) {
    FmrMap m;
    if (!readMap(in, m, maps.size(), error))
      return false;
    maps.push_back(std::move(m));
  }
  out = std::move(maps);
  return true;
}

bool readFmrMaps(const std::string& path, std::vector<FmrMap>& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes, error))
    return false;
  if (!parseFmrMaps(bytes.data(), bytes.size(), out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

bool encodeFmrMaps(const std::vector<FmrMap>& maps, std::vector<uint8_t>& bytes, std::string& error) {
  if (maps.empty())
    return fail(error, 0, "no map to write");
  ByteWriter w;
  for (size_t k = 0; k < maps.size(); ++k) {
    const FmrMap& m = maps[k];
    // Each map is checked before its bytes are added. A failure leaves bytes untouched, because it
    // is assigned only at the end.
    if (m.name.empty() || m.name.find('\0') != std::string::npos)
      return fail(error, k, "bad name");
    const int slices = m.nrOfSlices();
    if (m.dimX == 0 || m.dimY == 0 || slices == 0)
      return fail(error, k, "no voxels");
    const size_t perSlice = size_t{m.dimX} * m.dimY;
    if (m.values.size() != perSlice * static_cast<size_t>(slices))
      return fail(error, k, "value count mismatch");
    for (uint16_t v : {m.typeCode, m.sliceField, m.dimY, m.dimX, m.mapType})
      w.u16(v);
    w.f32(m.threshold);
    w.f32(m.maxValue);
    // Mirrors readMapHeader's conditions, so a written block reads back field for field.
    if (m.formatVersion() == 2)
      w.u16(m.clusterSize);
    w.u16(m.mapFlag);
    w.u16(m.extraCount);
    if (m.extraCount >= 3) {
      w.i32(m.extraA);
      w.i32(m.extraB);
    }
    w.cString(m.name);
    for (int z = 0; z < slices; ++z) {
      w.u16(static_cast<uint16_t>(z));
      for (size_t i = 0; i < perSlice; ++i)
        w.f32(m.values[static_cast<size_t>(z) * perSlice + i]);
    }
  }
  bytes = w.bytes();
  return true;
}

bool writeFmrMaps(const std::string& path, const std::vector<FmrMap>& maps, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!encodeFmrMaps(maps, bytes, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return writeWholeFile(path, bytes, error);
}

} // namespace formats
