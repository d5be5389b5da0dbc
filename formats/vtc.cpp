// Volume-time-course (VTC) files, versions 2 and 3.
#include "formats/vtc.h"

#include "formats/bytes.h"

namespace formats {

namespace {

bool fail(std::string& error, const std::string& what) {
  error = "VTC: " + what;
  return false;
}

// Shared by readHeader and encodeVtc, so writing refuses what reading would refuse.
bool checkHeader(const VtcFile& v, std::string& error) {
  if (v.fileVersion != 2 && v.fileVersion != 3) {
    return fail(error, "unsupported file version " + std::to_string(v.fileVersion));
  }
  // Version 2 does not store this count, so it is checked for version 3 only.
  if (v.fileVersion == 3 && (v.nrOfLinkedProtocols < 0 || v.nrOfLinkedProtocols > 1)) {
    return fail(error, "unsupported number of linked protocols " + std::to_string(v.nrOfLinkedProtocols));
  }
  if (v.resolution < 1)
    return fail(error, "resolution below 1");
  // The sizes truncate. For example, xStart 0, xEnd 2 and resolution 3 give a size of 0, which
  // fails here.
  if (v.dimX() < 1 || v.dimY() < 1 || v.dimZ() < 1)
    return fail(error, "empty bounding box");
  if (v.nrOfVolumes < 1)
    return fail(error, "fewer than one volume");
  return true;
}

uint64_t sampleCount(const VtcFile& v) {
  return static_cast<uint64_t>(v.dimX()) * static_cast<uint64_t>(v.dimY()) * static_cast<uint64_t>(v.dimZ()) *
         static_cast<uint64_t>(v.nrOfVolumes);
}

// Reads the fields in file order. Which fields are present depends on the version, so the version
// is checked first, before the layout it decides.
bool readHeader(ByteReader& in, VtcFile& v, std::string& error) {
  if (!in.i16(v.fileVersion))
    return fail(error, "truncated header");
  if (v.fileVersion != 2 && v.fileVersion != 3) {
    return fail(error, "unsupported file version " + std::to_string(v.fileVersion));
  }
  const bool v3 = v.fileVersion == 3;
  if (!in.cString(v.sourceFileName))
    return fail(error, "truncated source file name");
  // Version 2 stores no count and always links a protocol, so 1 is preset and only version 3
  // overwrites it.
  v.nrOfLinkedProtocols = 1;
  if (v3 && !in.i16(v.nrOfLinkedProtocols))
    return fail(error, "truncated header");
  v.protocolFile.clear();
  if (v.linksProtocol() && !in.cString(v.protocolFile))
    return fail(error, "truncated protocol file name");
  // Preset so that version 2 never has float samples; version 3 reads its own value.
  v.dataType = 1;
  if (v3 && !(in.i16(v.unusedV3Word) && in.i16(v.dataType)))
    return fail(error, "truncated header");
  // The eight grid fields come in this fixed order in both versions.
  int16_t* grid[] = {&v.nrOfVolumes, &v.resolution, &v.xStart, &v.xEnd,
                     &v.yStart,      &v.yEnd,       &v.zStart, &v.zEnd};
  for (int16_t* field : grid) {
    if (!in.i16(*field))
      return fail(error, "truncated header");
  }
  // Version 3 has two bytes here and version 2 one 16-bit word; the TR follows in both.
  bool ok = v3 ? in.u8(v.unusedV3Bytes[0]) && in.u8(v.unusedV3Bytes[1]) : in.i16(v.unusedV2Word);
  ok = ok && in.f32(v.tr);
  if (!v3) {
    ok = ok && in.f32(v.unusedV2Floats[0]) && in.f32(v.unusedV2Floats[1]) && in.i16(v.unusedV2Words[0]) &&
         in.i16(v.unusedV2Words[1]);
  }
  if (!ok)
    return fail(error, "truncated header");
  return checkHeader(v, error);
}

} // namespace

bool parseVtcHeader(const uint8_t* data, size_t available, uint64_t size, VtcFile& out, size_t& sampleOffset,
                    bool& more, std::string& error) {
  ByteReader in(data, available);
  VtcFile v;
  more = false;
  if (!readHeader(in, v, error)) {
    // Every read that runs out of bytes fails as "truncated ...".
    more = available < size && error.rfind("VTC: truncated", 0) == 0;
    return false;
  }
  const uint64_t n = sampleCount(v);
  const uint64_t width = v.hasFloatSamples() ? 4 : 2;
  // The sample length is measured against the whole file's size, not the bytes available, so a
  // caller can check it with only the header read.
  const uint64_t stored = size - in.position();
  // Compared by division, so n * width need not be formed for the test. For example, a 10 x 10 x
  // 10 grid of 100 float volumes needs exactly 400000 bytes.
  if (stored / width != n || stored % width != 0) {
    return fail(error, "sample data holds " + std::to_string(stored) + " bytes, the grid needs " +
                           std::to_string(n * width));
  }
  sampleOffset = in.position();
  out = std::move(v);
  return true;
}

bool parseVtcHeader(const uint8_t* data, size_t size, VtcFile& out, size_t& sampleOffset,
                    std::string& error) {
  bool more = false;
  // With every byte given, more can never be set.
  return parseVtcHeader(data, size, size, out, sampleOffset, more, error);
}

bool parseVtc(const uint8_t* data, size_t size, VtcFile& out, std::string& error) {
  VtcFile v;
  size_t offset = 0;
  if (!parseVtcHeader(data, size, v, offset, error))
    return false;
  // parseVtcHeader has already proved the rest holds exactly sampleCount values of the chosen
  // width.
  ByteReader in(data + offset, size - offset);
  if (v.hasFloatSamples()) {
    in.f32Array(sampleCount(v), v.floatSamples);
  } else {
    in.u16Array(sampleCount(v), v.intSamples);
  }
  out = std::move(v);
  return true;
}

bool readVtc(const std::string& path, VtcFile& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes, error))
    return false;
  if (!parseVtc(bytes.data(), bytes.size(), out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

// Writes fields in the same order, and under the same conditions, as readHeader reads them, so a
// parsed file encodes back to the same bytes.
bool encodeVtc(const VtcFile& v, std::vector<uint8_t>& bytes, std::string& error) {
  if (!checkHeader(v, error))
    return false;
  if (v.sourceFileName.find('\0') != std::string::npos || v.protocolFile.find('\0') != std::string::npos) {
    return fail(error, "a name holds a NUL");
  }
  const bool v3 = v.fileVersion == 3;
  // Only the array that hasFloatSamples chooses is checked and written; the other is ignored.
  const size_t stored = v.hasFloatSamples() ? v.floatSamples.size() : v.intSamples.size();
  if (stored != sampleCount(v))
    return fail(error, "sample count does not match the grid");
  ByteWriter w;
  w.i16(v.fileVersion);
  w.cString(v.sourceFileName);
  if (v3)
    w.i16(v.nrOfLinkedProtocols);
  if (v.linksProtocol())
    w.cString(v.protocolFile);
  if (v3) {
    w.i16(v.unusedV3Word);
    w.i16(v.dataType);
  }
  for (int16_t field : {v.nrOfVolumes, v.resolution, v.xStart, v.xEnd, v.yStart, v.yEnd, v.zStart, v.zEnd}) {
    w.i16(field);
  }
  if (v3) {
    w.u8(v.unusedV3Bytes[0]);
    w.u8(v.unusedV3Bytes[1]);
  } else {
    w.i16(v.unusedV2Word);
  }
  w.f32(v.tr);
  if (!v3) {
    w.f32(v.unusedV2Floats[0]);
    w.f32(v.unusedV2Floats[1]);
    w.i16(v.unusedV2Words[0]);
    w.i16(v.unusedV2Words[1]);
  }
  if (v.hasFloatSamples()) {
    w.f32Array(v.floatSamples);
  } else {
    w.u16Array(v.intSamples);
  }
  bytes = w.bytes();
  return true;
}

bool writeVtc(const std::string& path, const VtcFile& vtc, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!encodeVtc(vtc, bytes, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return writeWholeFile(path, bytes, error);
}

} // namespace formats
