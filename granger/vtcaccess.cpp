// VTC header reader, grid check, plane reader and VOI mean time courses of the Granger engine.
#include "granger/vtcaccess.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sys/types.h>
#include <unordered_map>

#include "granger/run.h"
#include "safefile/reading.h"

// The 4-byte float and 16-bit samples of a plane are read straight into arrays of machine values,
// which match the file's little-endian layout only on a little-endian machine; header fields are
// decoded byte by byte instead.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "VTC samples are read in the machine's byte order");

namespace granger {

namespace {

// Stores the reason only when the caller asked for one, and always returns false, so each failing
// check is a single return.
bool refuse(std::string* why, const char* text) {
  if (why)
    *why = text;
  return false;
}

bool readInt16(std::FILE* f, int32_t& out) {
  unsigned char b[2];
  if (std::fread(b, 1, 2, f) != 2)
    return false;
  // Little-endian and sign-extended: the bytes 0xFF 0xFF give -1, so negative header values reach
  // the range checks as negatives.
  out = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
  return true;
}

bool readFloat32(std::FILE* f, float& out) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4)
    return false;
  const uint32_t bits = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                        (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  std::memcpy(&out, &bits, 4);
  return true;
}

// Reads and drops unused header bytes (at most 16), so a file that ends among them is noticed.
bool skipBytes(std::FILE* f, std::size_t count) {
  unsigned char b[16];
  // A count above the 16-byte buffer fails without reading anything.
  return count <= sizeof b && std::fread(b, 1, count, f) == count;
}

// Reads a NUL-terminated text, keeping at most kVtcMaxText characters of it.
bool readText(std::FILE* f, std::string& out) {
  out.clear();
  for (;;) {
    const int c = std::fgetc(f);
    if (c == EOF)
      return false;
    if (c == 0)
      return true;
    // Characters past the limit are still read and dropped, so the file ends up just after the
    // terminating NUL.
    if (out.size() < kVtcMaxText)
      out.push_back(static_cast<char>(c));
  }
}

// Bytes from the current position to the end of the file; the position is kept. -1 when unknown.
int64_t bytesLeft(std::FILE* f) {
  // Seeks to the end and back; any failed tell or seek gives -1, which both callers treat as too
  // few bytes left.
  const off_t start = ftello(f);
  if (start < 0 || fseeko(f, 0, SEEK_END) != 0)
    return -1;
  const off_t end = ftello(f);
  if (end < 0 || fseeko(f, start, SEEK_SET) != 0)
    return -1;
  return static_cast<int64_t>(end - start);
}

} // namespace

bool readVtcHeader(std::FILE* file, VtcFileHeader& header, std::string* why) {
  VtcFileHeader h;
  int32_t version = 0;
  if (!readInt16(file, version))
    return refuse(why, "the file ends inside the header");
  // Version 2 has no protocol count and no data-type field, so it is given one linked protocol and
  // data type 1; version 3 reads both.
  if (version != 2 && version != 3)
    return refuse(why, "unsupported file version");
  const bool v3 = version == 3;
  if (!readText(file, h.SourceFileName))
    return refuse(why, "the file ends inside the header");
  h.NrOfLinkedProtocols = 1;
  if (v3 && !readInt16(file, h.NrOfLinkedProtocols))
    return refuse(why, "the file ends inside the header");
  // Only 0 or 1 linked protocols are accepted, and a protocol name is read only when there is one.
  if (h.NrOfLinkedProtocols < 0 || h.NrOfLinkedProtocols > 1)
    return refuse(why, "unsupported number of linked protocols");
  if (h.NrOfLinkedProtocols != 0 && !readText(file, h.ProtocolFile))
    return refuse(why, "the file ends inside the header");
  h.DataType = 1;
  if (v3 && !(skipBytes(file, 2) && readInt16(file, h.DataType)))
    return refuse(why, "the file ends inside the header");
  // Eight 16-bit fields in this fixed file order: the volume count, the resolution, then the start
  // and end of x, y and z.
  int32_t* grid[] = {&h.NrOfVolumes, &h.Resolution, &h.XStart, &h.XEnd,
                     &h.YStart,      &h.YEnd,       &h.ZStart, &h.ZEnd};
  for (int32_t* field : grid) {
    if (!readInt16(file, *field))
      return refuse(why, "the file ends inside the header");
  }
  // After two skipped bytes comes the TR as a float, and version 2 then has 12 more unused bytes.
  // The TR is rounded by adding 0.5 and truncating: 1.5 becomes 2 and 2.4 becomes 2; a non-finite
  // or huge value gives 0.
  float tr = 0.0f;
  if (!skipBytes(file, 2) || !readFloat32(file, tr) || (!v3 && !skipBytes(file, 4 + 4 + 2 + 2)))
    return refuse(why, "the file ends inside the header");
  // A hostile TR must not overflow the conversion.
  h.TR = std::isfinite(tr) && std::fabs(tr) < 2.0e9f ? static_cast<int32_t>(tr + 0.5f) : 0;
  // The samples start where the header ends, so this position becomes the data offset that every
  // later seek returns to.
  const long offset = std::ftell(file);
  if (offset < 0)
    return refuse(why, "the file position is unknown");
  h.dataOffset = static_cast<int32_t>(offset);

  if (h.Resolution < 1)
    return refuse(why, "resolution below 1");
  if (h.DimX() < 1 || h.DimY() < 1 || h.DimZ() < 1)
    return refuse(why, "empty or inverted bounding box");
  if (h.NrOfVolumes < 2)
    return refuse(why, "fewer than 2 volumes");
  // The reader holds one z-plane and counts its samples in 32 bits.
  if (static_cast<int64_t>(h.DimX()) * h.DimY() * h.NrOfVolumes > INT32_MAX)
    return refuse(why, "z-plane too large");
  // The caller's header is written only when every check has passed. Example of the plane check:
  // 256 · 256 voxels of 40000 volumes make about 2.6 billion samples, which is above INT32_MAX, so
  // the file is refused.
  header = h;
  return true;
}

bool checkVtcGrid(const std::string& path, GrangerSettings& settings, int32_t* nrOfVolumes,
                  std::string* refusal) {
  safefile::ReadStatus opened = safefile::ReadStatus::Ok;
  std::FILE* file = safefile::openRegularFileStream(path, &opened);
  // Only a path that is not a regular file gets a refusal text; an open failure or a bad header
  // returns false with refusal untouched.
  if (!file) {
    if (refusal && opened == safefile::ReadStatus::NotRegular)
      *refusal = "'" + path + "' is not a regular file";
    return false;
  }
  VtcFileHeader h;
  const bool read = readVtcHeader(file, h);
  std::fclose(file);
  if (!read)
    return false;
  // The volume count is reported as soon as the header reads, even when the grid then fails to
  // match.
  if (nrOfVolumes)
    *nrOfVolumes = h.NrOfVolumes;
  const int32_t fileValues[] = {h.XStart, h.XEnd, h.YStart, h.YEnd, h.ZStart, h.ZEnd, h.Resolution};
  int32_t* fields[] = {&settings.XStart, &settings.XEnd, &settings.YStart,    &settings.YEnd,
                       &settings.ZStart, &settings.ZEnd, &settings.Resolution};
  // A field at -1 takes the file's value, so the first VTC after forgetGrid fixes the grid. Every
  // later VTC must match all seven values, and a mismatch returns false at the first field that
  // differs.
  for (int i = 0; i < 7; ++i) {
    if (*fields[i] == -1)
      *fields[i] = fileValues[i];
    else if (*fields[i] != fileValues[i])
      return false;
  }
  // maxNrOfVolumes only grows, ending as the largest volume count of the VTCs checked.
  if (settings.maxNrOfVolumes == -1 || settings.maxNrOfVolumes < h.NrOfVolumes)
    settings.maxNrOfVolumes = h.NrOfVolumes;
  return true;
}

// The reader owns the file from here on and closes it on destruction; voxelCourse is one row
// holding a voxel's NrOfVolumes samples.
VtcReader::VtcReader(std::string path, std::FILE* file, const VtcFileHeader& header)
    : voxelCourse(1, header.NrOfVolumes, 1, 1), path_(std::move(path)), header_(header), file_(file) {
  // One z-plane: DimX · DimY voxels of NrOfVolumes samples each. The plane buffer is made by the
  // first plane the file really holds, so a header over a short file allocates nothing for it.
  planeSampleCount_ = header.DimX() * header.DimY() * header.NrOfVolumes;
}

VtcReader::~VtcReader() {
  if (file_)
    std::fclose(file_);
}

bool VtcReader::rewind() {
  return fseeko(file_, header_.dataOffset, SEEK_SET) == 0;
}

// Seeks to the data start to measure, then back to the saved position; the result is true only
// when both seeks succeed and DimZ whole planes remain. Example: 64 · 64 voxels of 200 float
// samples make planes of 3,276,800 bytes, so 30 planes need 98,304,000 bytes.
bool VtcReader::holdsAnnouncedData() {
  const int64_t planeBytes = static_cast<int64_t>(planeSampleCount_) * header_.sampleBytes();
  const off_t position = ftello(file_);
  const bool whole = position >= 0 && fseeko(file_, header_.dataOffset, SEEK_SET) == 0 &&
                     bytesLeft(file_) >= planeBytes * header_.DimZ();
  return position >= 0 && fseeko(file_, position, SEEK_SET) == 0 && whole;
}

// Reads the plane at the current position, one voxel's NrOfVolumes samples after another, and
// resets the cursor to the plane's start; the size check comes before any resize, so a short file
// allocates nothing.
bool VtcReader::readNextPlane() {
  const std::size_t n = static_cast<std::size_t>(planeSampleCount_);
  cursor_ = 0;
  if (bytesLeft(file_) < static_cast<int64_t>(n) * header_.sampleBytes())
    return false;
  if (header_.floatSamples())
    floatPlane_.resize(n);
  else
    intPlane_.resize(n);
  const std::size_t got = header_.floatSamples() ? std::fread(floatPlane_.data(), 4, n, file_)
                                                 : std::fread(intPlane_.data(), 2, n, file_);
  return got == n;
}

// Compares the sample under the cursor with the threshold, in the plane's own sample type.
bool VtcReader::firstSampleAtOrBelow(uint16_t threshold) const {
  if (header_.floatSamples())
    return floatPlane_[cursor_] <= static_cast<float>(threshold);
  return intPlane_[cursor_] <= threshold;
}

bool VtcReader::copyVoxelCourse() {
  const int t = header_.NrOfVolumes;
  // Refuses to read past the plane's end; the cursor itself is not moved here.
  if (cursor_ + static_cast<std::size_t>(t) > static_cast<std::size_t>(planeSampleCount_))
    return false;
  float* to = voxelCourse.at(1, 1);
  if (header_.floatSamples()) {
    const float* from = floatPlane_.data() + cursor_;
    for (int i = 0; i < t; ++i)
      to[i] = from[i];
  } else {
    const uint16_t* from = intPlane_.data() + cursor_;
    for (int i = 0; i < t; ++i)
      to[i] = static_cast<float>(from[i]);
  }
  return true;
}

namespace {

VtcReader* openReader(GrangerRun& run, const std::string& path, const std::string& condition,
                      std::ostream& messages) {
  // Readers are shared by exact path text, so a VTC used as both source and target, or in several
  // conditions, is opened once; run.readers owns every reader.
  for (const auto& reader : run.readers) {
    if (reader->path() == path)
      return reader.get();
  }
  std::FILE* file = safefile::openRegularFileStream(path);
  if (!file) {
    messages << "Could not open file: " << path << "\nfor condition '" << condition << "'";
    return nullptr;
  }
  VtcFileHeader header;
  // A bad header closes the file here, because no reader takes it over.
  if (!readVtcHeader(file, header)) {
    messages << "Could not correctly read vtc-header file: " << path << "\nfor condition '" << condition
             << "'\nN.B.:VTC version 2 required for this version of the Leadlag!";
    std::fclose(file);
    return nullptr;
  }
  run.readers.push_back(std::make_unique<VtcReader>(path, file, header));
  return run.readers.back().get();
}

} // namespace

// Stops at the first VTC that fails and returns 3 with its message; readers opened before that
// stay in the run, and later entries keep their previous pointers.
int openIntervalVtcs(GrangerRun& run, GrangerSettings& settings, std::ostream& messages) {
  for (ConditionSelection& condition : settings.conditions) {
    for (VtcIntervals& entry : condition.vtcs) {
      entry.sourceReader = openReader(run, entry.sourceVtc, condition.Name, messages);
      if (!entry.sourceReader)
        return 3;
      entry.targetReader = openReader(run, entry.targetVtc, condition.Name, messages);
      if (!entry.targetReader)
        return 3;
    }
  }
  return 1;
}

void writeUnreadableData(std::ostream& messages, const std::string& path) {
  messages << "Could not read data from vtc '" << path << "'\n"
           << "The file was corrupted (not of expected size) or made inaccessible";
}

// Grows in steps of 100 to cover the count: capacity 0 with 250 voxels gives 300, and capacity 300
// with 301 voxels gives 400. A count within capacity returns it unchanged.
int32_t grownCoordinateCapacity(int32_t capacity, int32_t nrOfVoxels) {
  if (nrOfVoxels <= capacity)
    return capacity;
  const int64_t missing = static_cast<int64_t>(nrOfVoxels) - capacity;
  return static_cast<int32_t>(capacity + 100 * ((missing + 99) / 100));
}

namespace {

// The VOI's anatomical coordinates into the work buffer, as they are or converted.
void takeCoordinates(const int32_t* coordinates, int32_t nrOfVoxels, int32_t convertCoordinates,
                     int32_t* coordinateBuffer) {
  // coordinateBuffer must hold 3 · nrOfVoxels values. Converted coordinates are reordered and
  // mirrored around 128, so (100, 90, 80) becomes (38, 48, 28).
  for (int32_t v = 0; v < nrOfVoxels; ++v) {
    const int32_t* c = coordinates + 3 * static_cast<std::size_t>(v);
    int32_t* to = coordinateBuffer + 3 * static_cast<std::size_t>(v);
    if (convertCoordinates) {
      to[0] = 128 - c[1];
      to[1] = 128 - c[2];
      to[2] = 128 - c[0];
    } else {
      to[0] = c[0];
      to[1] = c[1];
      to[2] = c[2];
    }
  }
}

// The distinct grid voxels of a VOI in the order of their first occurrence, each with its count of
// VOI voxels (its weight), and how many VOI voxels lie inside the box.
struct GridVoxels {
  std::vector<std::pair<int64_t, int64_t>> voxels; // linear grid index, weight
  int64_t inBox = 0;
};

GridVoxels gridVoxels(const VtcFileHeader& header, const int32_t* coordinateBuffer, int32_t nrOfVoxels) {
  const int dims[3] = {header.DimX(), header.DimY(), header.DimZ()};
  const int starts[3] = {header.XStart, header.YStart, header.ZStart};
  const float resolution = static_cast<float>(header.Resolution);
  GridVoxels grid;
  std::unordered_map<int64_t, std::size_t> seen;
  for (int32_t v = 0; v < nrOfVoxels; ++v) {
    const int32_t* c = coordinateBuffer + 3 * static_cast<std::size_t>(v);
    int64_t g[3];
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis) {
      // Each axis is rounded half up to the nearest grid step: start 57, resolution 3 and
      // coordinate 62 give 1.67, hence grid index 2. An index outside [0, dim) drops the voxel.
      const float position = static_cast<float>(c[axis] - starts[axis]) / resolution;
      g[axis] = static_cast<int64_t>(std::floor(position + 0.5f));
      inside = inside && g[axis] >= 0 && g[axis] < dims[axis];
    }
    if (!inside)
      continue;
    ++grid.inBox;
    // The linear index runs with x fastest, then y, then z. VOI voxels that fall in one grid voxel
    // raise its weight instead of adding a second course, so the mean still weighs every VOI voxel
    // once.
    const int64_t index = (g[2] * dims[1] + g[1]) * dims[0] + g[0];
    const auto found = seen.find(index);
    if (found == seen.end()) {
      seen.emplace(index, grid.voxels.size());
      grid.voxels.emplace_back(index, 1);
    } else {
      ++grid.voxels[found->second].second;
    }
  }
  return grid;
}

// One grid voxel's samples read from the file, times its weight, into values; false when they
// could not be read. finite tells whether every sample is finite.
bool readWeightedCourse(std::FILE* file, const VtcFileHeader& header, int64_t index, int64_t weight,
                        std::vector<unsigned char>& samples, std::vector<float>& values, bool& finite) {
  const int t = header.NrOfVolumes;
  const int width = header.sampleBytes();
  // Each voxel's NrOfVolumes samples lie together, so its course starts index · t · width bytes
  // after the data offset; the offset is computed in off_t.
  const off_t position = static_cast<off_t>(header.dataOffset) + static_cast<off_t>(index) * t * width;
  if (fseeko(file, position, SEEK_SET) != 0 ||
      std::fread(samples.data(), 1, samples.size(), file) != samples.size())
    return false;
  finite = true;
  for (int i = 0; i < t; ++i) {
    const unsigned char* s = samples.data() + static_cast<std::size_t>(i) * width;
    if (width == 4) {
      float value = 0.0f;
      std::memcpy(&value, s, 4);
      finite = finite && std::isfinite(value);
      values[static_cast<std::size_t>(i)] = static_cast<float>(weight) * value;
    } else {
      // 16-bit samples are decoded as unsigned little-endian values; they are always finite, so
      // finite stays true for them.
      const int64_t value = static_cast<int64_t>(s[0] | (s[1] << 8));
      values[static_cast<std::size_t>(i)] = static_cast<float>(weight * value);
    }
  }
  return true;
}

// Adds the weighted courses of the grid voxels whose samples are all finite into row, in the
// voxels' order; used counts the VOI voxels added, leftOut the grid voxels left out. False when a
// course could not be read.
bool sumFiniteCourses(std::FILE* file, const VtcFileHeader& header, const GridVoxels& grid, float* row,
                      int64_t& used, int64_t& leftOut) {
  const int t = header.NrOfVolumes;
  std::vector<unsigned char> samples(static_cast<std::size_t>(t) *
                                     static_cast<std::size_t>(header.sampleBytes()));
  std::vector<float> values(static_cast<std::size_t>(t));
  for (const auto& [index, weight] : grid.voxels) {
    bool finite = true;
    if (!readWeightedCourse(file, header, index, weight, samples, values, finite))
      return false;
    // A voxel with a sample that is not finite would make every sample of the mean so.
    if (!finite) {
      // leftOut counts grid voxels, while used counts the VOI voxels behind them through their
      // weights.
      ++leftOut;
      continue;
    }
    used += weight;
    for (int i = 0; i < t; ++i)
      row[i] += values[static_cast<std::size_t>(i)];
  }
  return true;
}

} // namespace

VoiReadResult readVoiTimeCourses(std::FILE* file, const VtcFileHeader& header, const int32_t* coordinates,
                                 int32_t nrOfVoxels, int32_t convertCoordinates, RangeMatrix& out, int outRow,
                                 int32_t* coordinateBuffer, int64_t* nonFinite) {
  const int t = header.NrOfVolumes;
  // The row is zeroed first, so every early return leaves a zero course.
  float* row = out.at(outRow, out.firstColumn());
  for (int i = 0; i < t; ++i)
    row[i] = 0.0f;
  if (nrOfVoxels < 1 || !coordinates)
    return VoiReadResult::NoVoxelInBox;
  takeCoordinates(coordinates, nrOfVoxels, convertCoordinates, coordinateBuffer);
  const GridVoxels grid = gridVoxels(header, coordinateBuffer, nrOfVoxels);
  if (grid.inBox == 0)
    return VoiReadResult::NoVoxelInBox;
  int64_t used = 0;
  int64_t leftOut = 0;
  if (!sumFiniteCourses(file, header, grid, row, used, leftOut))
    return VoiReadResult::ReadFailed;
  // nonFinite is reported only after every course has been read.
  if (nonFinite)
    *nonFinite = leftOut;
  if (used == 0)
    return VoiReadResult::NoFiniteVoxel;
  // Dividing by the number of VOI voxels used gives their mean: grid voxel A with weight 2 and B
  // with weight 1 give (2A + B) / 3.
  const float count = static_cast<float>(used);
  for (int i = 0; i < t; ++i)
    row[i] /= count;
  // The reads moved the file position that the reader shares, so it is returned to the data start.
  if (fseeko(file, header.dataOffset, SEEK_SET) != 0)
    return VoiReadResult::ReadFailed;
  return VoiReadResult::Read;
}

int buildReferenceTimeCourse(GrangerRun& run, const GrangerSettings& settings, const VoiSelection& voi,
                             const VtcIntervals& entry, std::ostream& messages) {
  VtcReader* reader = entry.sourceReader;
  if (!reader) {
    messages << "No open vtc '" << entry.sourceVtc << "' for VOI '" << voi.Name << "' (internal error)";
    return 3;
  }
  // The work buffer only grows, reallocated in steps of 100 triples, and is shared by every VOI of
  // the run.
  if (voi.NrOfVoxels > run.coordinateCapacity) {
    run.coordinateCapacity = grownCoordinateCapacity(run.coordinateCapacity, voi.NrOfVoxels);
    run.coordinateBuffer.assign(3 * static_cast<std::size_t>(run.coordinateCapacity), 0);
  }
  const VtcFileHeader& header = reader->header();
  const int t = header.NrOfVolumes;
  // The record stays local until the read succeeds; on any failure it is discarded and nothing
  // joins run.referenceCourses. Its surrogates get NumSurrogateSimulations rows of t columns.
  auto record = std::make_unique<ReferenceTimeCourse>();
  record->regionName = voi.Name;
  record->vtcPath = entry.sourceVtc;
  record->course = RangeMatrix(1, t, 1, 1);
  record->residualVariance = RangeMatrix(1, 1, 1, 1);
  record->arCoefficients = MatrixSeries(settings.AutoRegressionOrder, 1, record->residualVariance);
  record->surrogates = RangeMatrix(static_cast<int>(settings.NumSurrogateSimulations), t, 1, 1);

  int64_t nonFinite = 0;
  const VoiReadResult read =
      readVoiTimeCourses(reader->file(), header, voi.coordinates, voi.NrOfVoxels, voi.convertCoordinates,
                         record->course, 1, run.coordinateBuffer.data(), &nonFinite);
  // Left-out voxels are logged before the result is checked, so the note appears even when the VOI
  // then fails.
  if (nonFinite > 0) {
    logLine(run, std::string(settings.profile->logPrefix) + " VOI '" + voi.Name + "': " +
                     std::to_string(nonFinite) + (nonFinite == 1 ? " voxel" : " voxels") + " of vtc '" +
                     entry.sourceVtc + "' with samples that are not finite left out of its time course");
  }
  // Problems with the VOI itself return 2; unreadable data returns 3.
  if (read == VoiReadResult::NoVoxelInBox) {
    messages << "VOI '" << voi.Name << "' has no voxel inside the bounding box of vtc '" << entry.sourceVtc
             << "'";
    return 2;
  }
  if (read == VoiReadResult::NoFiniteVoxel) {
    messages << "VOI '" << voi.Name << "' has no voxel with finite samples in vtc '" << entry.sourceVtc
             << "'";
    return 2;
  }
  if (read == VoiReadResult::ReadFailed) {
    writeUnreadableData(messages, entry.sourceVtc);
    return 3;
  }
  run.referenceCourses.push_back(std::move(record));
  return 1;
}

ReferenceTimeCourse* findReferenceTimeCourse(GrangerRun& run, const std::string& regionName,
                                             const std::string& vtcPath) {
  // Returns the first record matching both names exactly; nullptr when no such record was built,
  // which generateSurrogateReferences reports as an internal error.
  for (const auto& record : run.referenceCourses) {
    if (record->regionName == regionName && record->vtcPath == vtcPath)
      return record.get();
  }
  return nullptr;
}

} // namespace granger
