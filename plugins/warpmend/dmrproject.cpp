// DMR headers and DWI volume data.
#include "plugins/warpmend/dmrproject.h"

#include <algorithm>
#include <cstdio>

#include "plugins/warpmend/binaryio.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/filenames.h"

namespace warpmend {

namespace {

// The DMR's own fields, read after the shared ones in file order. The constructor's count of 5
// matches these rows, and GradientInformationAvailable stays fifth to match its index
// kSharedFieldCount + 4.
constexpr FieldSpec kDmrFields[] = {
    {"GradientDirectionsVerified", FieldKind::YesNo, 1},   {"GradientXDirInterpretation", FieldKind::Int, 1},
    {"GradientYDirInterpretation", FieldKind::Int, 1},     {"GradientZDirInterpretation", FieldKind::Int, 1},
    {"GradientInformationAvailable", FieldKind::YesNo, 1},
};

// Caps the gradient table however many volumes NrOfVolumes claims.
constexpr int32_t kMaxGradientLines = 1 << 20;

// printf %g gives up to six significant digits and switches to exponent form for large or small
// values; for example, 1000000 gives 1e+06.
std::string defaultFloat(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

} // namespace

DmrProjectHeader::DmrProjectHeader() : ProjectHeader("DisplayVolume", kDmrFields, 5) {}

// Runs after each field is read. Only GradientInformationAvailable is followed by the gradient
// table, which is consumed here before the next field is read.
void DmrProjectHeader::afterField(std::istream& in, int index) {
  if (index != kGradientInformationAvailable)
    return;
  const auto& available = static_cast<const YesNoField&>(field(kGradientInformationAvailable));
  if (available.present() && available.value) {
    // One line per volume, at most kMaxGradientLines; a zero or negative NrOfVolumes reads none. A
    // line that fails to parse ends the table and keeps the lines read before it.
    const int32_t lines = std::min(nrOfVolumes().value, kMaxGradientLines);
    for (int32_t i = 0; i < lines; ++i) {
      float x = 0.0f, y = 0.0f, z = 0.0f, value = 0.0f;
      if (!(in >> x >> y >> z >> value))
        break;
      gradientDirections.push_back({x, y, z});
      gradientValues.push_back(value);
    }
  }
  // One further token is read and discarded, whether or not a table was read. After a failed line
  // the stream is already failed, so this reads nothing.
  std::string dropped;
  in >> dropped;
}

void DmrProjectHeader::writeOwnTail(std::ostream& out) const {
  const auto& available = static_cast<const YesNoField&>(field(kGradientInformationAvailable));
  if (!available.present() || !available.value)
    return;
  for (std::size_t i = 0; i < gradientDirections.size(); ++i) {
    const auto& d = gradientDirections[i];
    out << defaultFloat(d[0]) << ' ' << defaultFloat(d[1]) << ' ' << defaultFloat(d[2]) << ' '
        << defaultFloat(gradientValues[i]) << '\n';
  }
}

void DmrProjectHeader::writeDmrHeader(std::ostream& out) const {
  out << headerText();
}

void DmrProjectHeader::readDwi() {
  const std::string name = dwiFileName();
  auto in = openDataFile(name, "Failed opening for reading: ");
  const int32_t storage = intField(kDataStorageFormat).value;
  // The format is checked after opening, so a missing file reports OpenFileError rather than the
  // format.
  if (storage != 3)
    throw ReadFileError("Can only read DataStorageFormat 3, Not " + std::to_string(storage));
  const DataGeometry g = dataGeometry();
  bytesAfterData = requireDataBytes(*in, name, g);
  volumes.clear();
  for (int32_t t = 0; t < g.volumes; ++t) {
    volumes.emplace_back(g.nx, g.ny, g.nz);
    if (!readSamples(*in, volumes.back().data(), g.voxelsPerVolume, g.floatSamples))
      throw ReadFileError("error reading from file " + name);
  }
}

void DmrProjectHeader::stageDmr(StagedProject& staged) {
  // NrOfVolumes is made to follow the volumes before the header is staged, so header and data
  // agree.
  matchVolumeCount();
  stageHeaderFile(staged.header);
  // With no volumes loaded, only the header is staged.
  if (volumes.empty())
    return;
  const std::string name = dwiFileName();
  const DataGeometry g = dataGeometry();
  DataFileWriter out(staged.data, name, "Failed opening for writing: ");
  for (const Volume& v : volumes)
    out.append(v.data(), g.voxelsPerVolume, g.floatSamples);
}

void DmrProjectHeader::writeDmr() {
  StagedProject staged;
  stageDmr(staged);
  commitStaged(staged);
}

void DmrProjectHeader::stageDmrAs(const std::string& newName, StagedProject& staged) {
  // The data are read under the old Prefix before it changes, because dwiFileName is derived from
  // it.
  if (volumes.empty())
    readDwi();
  fileName = newName;
  prefix().value = stripExtension(baseName(newName));
  stageDmr(staged);
}

void DmrProjectHeader::saveDmrAs(const std::string& newName) {
  StagedProject staged;
  stageDmrAs(newName, staged);
  commitStaged(staged);
}

DmrProjectHeader readDmr(const std::string& fileName, bool readData) {
  DmrProjectHeader header;
  header.readHeaderFile(fileName);
  if (readData)
    header.readDwi();
  return header;
}

} // namespace warpmend
