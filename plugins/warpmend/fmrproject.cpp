// FMR headers and STC slice data.
#include "plugins/warpmend/fmrproject.h"

#include <algorithm>
#include <cstdio>

#include "plugins/warpmend/binaryio.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/filenames.h"

namespace warpmend {

namespace {

// The FMR's own fields after the shared ones, in file order. The constructor's count of 2 matches
// these rows, and SliceTimingTableSize stays second to match its index.
constexpr FieldSpec kFmrFields[] = {
    {"MultibandSequence", FieldKind::Int, 2},
    {"SliceTimingTableSize", FieldKind::Int, 1},
};

// The table is read value by value, so its length is bounded by the file; this bounds it further.
constexpr int32_t kMaxSliceTimingEntries = 1 << 20;

} // namespace

FmrProjectHeader::FmrProjectHeader() : ProjectHeader("NrOfLinkedProtocols", kFmrFields, 2) {}

// Only SliceTimingTableSize is followed by its table, which is consumed here before the next field
// is read.
void FmrProjectHeader::afterField(std::istream& in, int index) {
  if (index != kSliceTimingTableSize)
    return;
  const IntField& size = intField(kSliceTimingTableSize);
  if (size.present() && size.value > 0) {
    // Reads up to the given size, at most kMaxSliceTimingEntries. A value that fails to parse
    // returns at once, keeping the values already read and skipping the token drop below.
    const int32_t n = std::min(size.value, kMaxSliceTimingEntries);
    for (int32_t i = 0; i < n; ++i) {
      float v = 0.0f;
      if (!(in >> v))
        return;
      sliceTimingTable.push_back(v);
    }
  }
  // After a complete table, one further token is read and discarded.
  std::string dropped;
  in >> dropped;
}

void FmrProjectHeader::writeOwnTail(std::ostream& out) const {
  const IntField& size = intField(kSliceTimingTableSize);
  // The table is written only under a present positive size, one %g value per line for every entry
  // the vector holds.
  if (!size.present() || size.value <= 0)
    return;
  for (float v : sliceTimingTable) {
    char text[64];
    std::snprintf(text, sizeof text, "%g\n", static_cast<double>(v));
    out << text;
  }
}

void FmrProjectHeader::writeFmrHeader(std::ostream& out) const {
  out << headerText();
}

void FmrProjectHeader::readStc() {
  const std::string name = stcFileName();
  auto in = openDataFile(name, "Failed opening STC for reading: ");
  const DataGeometry g = dataGeometry();
  bytesAfterData = requireDataBytes(*in, name, g);
  volumes.clear();
  // Every volume is allocated first because the file interleaves volumes by slice: slice 0 of each
  // volume, then slice 1, and so on.
  for (int32_t t = 0; t < g.volumes; ++t)
    volumes.emplace_back(g.nx, g.ny, g.nz);
  const std::size_t sliceSamples = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
  // Slice z starts z·nx·ny samples into a volume; for example, with nx = 40 and ny = 48, slice 2
  // starts at sample 3840.
  for (int32_t z = 0; z < g.nz; ++z)
    for (int32_t t = 0; t < g.volumes; ++t)
      if (!readSamples(*in, volumes[static_cast<std::size_t>(t)].data() + z * sliceSamples, sliceSamples,
                       g.floatSamples))
        throw ReadFileError("error reading from file " + name);
}

void FmrProjectHeader::stageFmr(StagedProject& staged) {
  matchVolumeCount();
  stageHeaderFile(staged.header);
  if (volumes.empty())
    return;
  const std::string name = stcFileName();
  const DataGeometry g = dataGeometry();
  const std::size_t sliceSamples = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
  DataFileWriter out(staged.data, name, "Failed opening STC for writing: ");
  // Uses the same slice-then-volume order as readStc, so a written file reads back into the same
  // volumes.
  for (int32_t z = 0; z < g.nz; ++z)
    for (const Volume& v : volumes)
      out.append(v.data() + z * sliceSamples, sliceSamples, g.floatSamples);
}

void FmrProjectHeader::writeFmr() {
  StagedProject staged;
  stageFmr(staged);
  commitStaged(staged);
}

void FmrProjectHeader::stageFmrAs(const std::string& newName, StagedProject& staged) {
  // The data are read before Prefix changes, because stcFileName is derived from it.
  if (volumes.empty())
    readStc();
  fileName = newName;
  prefix().value = stripExtension(baseName(newName));
  stageFmr(staged);
}

void FmrProjectHeader::saveFmrAs(const std::string& newName) {
  StagedProject staged;
  stageFmrAs(newName, staged);
  commitStaged(staged);
}

FmrProjectHeader readFmr(const std::string& fileName, bool readData) {
  FmrProjectHeader header;
  header.readHeaderFile(fileName);
  if (readData)
    header.readStc();
  return header;
}

} // namespace warpmend
