// Header fields of FMR and DMR projects: reading, writing and the checks of the data they size.
#include "plugins/warpmend/headerfields.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

#include "formats/bytes.h"
#include "plugins/warpmend/binaryio.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/filenames.h"

namespace warpmend {

namespace {

// Fields 1 to 53; slot 24 (index 23) takes the kind's key.
constexpr FieldSpec kSharedFields[kSharedFieldCount] = {
    {"FileVersion", FieldKind::Int, 1},
    {"NrOfVolumes", FieldKind::Int, 1},
    {"NrOfSlices", FieldKind::Int, 1},
    {"NrOfSkippedVolumes", FieldKind::Int, 1},
    {"Prefix", FieldKind::Text, 1},
    {"DataStorageFormat", FieldKind::Int, 1},
    {"DataType", FieldKind::Int, 1},
    {"TR", FieldKind::Int, 1},
    {"InterSliceTime", FieldKind::Int, 1},
    {"TimeResolutionVerified", FieldKind::Flag, 1},
    {"TE", FieldKind::Int, 1},
    {"SliceAcquisitionOrder", FieldKind::Int, 1},
    {"SliceAcquisitionOrderVerified", FieldKind::Flag, 1},
    {"ResolutionX", FieldKind::Int, 1},
    {"ResolutionY", FieldKind::Int, 1},
    {"LoadAMRFile", FieldKind::Text, 1},
    {"ShowAMRFile", FieldKind::Flag, 1},
    {"ImageIndex", FieldKind::Int, 1},
    {"LayoutNColumns", FieldKind::Int, 1},
    {"LayoutNRows", FieldKind::Int, 1},
    {"LayoutZoomLevel", FieldKind::Int, 1},
    {"SegmentSize", FieldKind::Int, 1},
    {"SegmentOffset", FieldKind::Int, 1},
    {nullptr, FieldKind::Int, 1},
    {"ProtocolFile", FieldKind::Text, 1},
    {"InplaneResolutionX", FieldKind::Float, 1},
    {"InplaneResolutionY", FieldKind::Float, 1},
    {"SliceThickness", FieldKind::Float, 1},
    {"SliceGap", FieldKind::Float, 1},
    {"VoxelResolutionVerified", FieldKind::Flag, 2},
    {"PosInfosVerified", FieldKind::Flag, 1},
    {"CoordinateSystem", FieldKind::Int, 1},
    {"Slice1CenterX", FieldKind::Float, 1},
    {"Slice1CenterY", FieldKind::Float, 1},
    {"Slice1CenterZ", FieldKind::Float, 1},
    {"SliceNCenterX", FieldKind::Float, 1},
    {"SliceNCenterY", FieldKind::Float, 1},
    {"SliceNCenterZ", FieldKind::Float, 1},
    {"RowDirX", FieldKind::Float, 1},
    {"RowDirY", FieldKind::Float, 1},
    {"RowDirZ", FieldKind::Float, 1},
    {"ColDirX", FieldKind::Float, 1},
    {"ColDirY", FieldKind::Float, 1},
    {"ColDirZ", FieldKind::Float, 1},
    {"NRows", FieldKind::Int, 1},
    {"NCols", FieldKind::Int, 1},
    {"FoVRows", FieldKind::Float, 1},
    {"FoVCols", FieldKind::Float, 1},
    {"SliceThickness", FieldKind::Float, 1},
    {"GapThickness", FieldKind::Float, 3},
    {"NrOfPastSpatialTransformations", FieldKind::Int, 3},
    {"LeftRightConvention", FieldKind::Text, 3},
    {"FirstDataSourceFile", FieldKind::Text, 2},
};

// Header texts larger than this are no project headers.
constexpr uint64_t kMaxHeaderBytes = uint64_t{64} << 20;
// A volume of more voxels, or a run of more samples, is refused before anything is allocated.
constexpr uint64_t kMaxVoxelsPerVolume = uint64_t{1} << 28;
// At 2^32 samples a float run is at most 16 GiB of data, and at 2^28 voxels a volume such as 512 x
// 512 x 1024 is the largest accepted.
constexpr uint64_t kMaxSamples = uint64_t{1} << 32;
// Samples are read and converted this many at a time.
constexpr std::size_t kChunkSamples = std::size_t{1} << 16;

// The returned field is owned by the header's fields_ vector; nullptr comes back only for a kind
// value outside the enumeration.
std::unique_ptr<HeaderField> makeField(const std::string& key, FieldKind kind, int lineEnds) {
  switch (kind) {
  case FieldKind::Int:
    return std::make_unique<IntField>(key, lineEnds);
  case FieldKind::Float:
    return std::make_unique<FloatField>(key, lineEnds);
  case FieldKind::Flag:
    return std::make_unique<FlagField>(key, lineEnds);
  case FieldKind::Text:
    return std::make_unique<TextField>(key, lineEnds);
  case FieldKind::YesNo:
    return std::make_unique<YesNoField>(key, lineEnds);
  }
  return nullptr;
}

// Indices 30 to 49 are the 20 fields after the PositionInformationFromImageHeaders word. A
// "SliceThickness:" outside that block sets index 27, and inside it sets index 48.
bool isPositionBlockIndex(int index) {
  return index >= kPosInfosVerified && index <= kGapThickness;
}

// A field's value as a message quotes it: the value read, or the file's text where that says
// more (a word that cannot be read as a number, a number read as 0 in single precision).
template <typename T> std::string valueText(const HeaderField& f, T value) {
  const std::string quoted = "\"" + f.valueText() + "\"";
  if (f.unreadable())
    return quoted + ", which cannot be read as a number";
  // The mantissa is the text before any exponent: for "1e-50" it is "1".
  const std::string mantissa = f.valueText().substr(0, f.valueText().find_first_of("eE"));
  // A value read as 0 whose mantissa holds a non-zero digit gets the single-precision note; "0.0"
  // and "0e5" are quoted as plain numbers.
  if (value == 0 && mantissa.find_first_of("123456789") != std::string::npos)
    return quoted + ", which is 0 in single precision";
  std::ostringstream text;
  text << value;
  return text.str();
}

// The word must be the key and exactly one trailing colon: for key "TR", "TR:" matches, but "TR"
// and "TRX:" do not.
bool matchesKey(const std::string& word, const HeaderField& f) {
  const std::string& key = f.key();
  return word.size() == key.size() + 1 && word.back() == ':' && word.compare(0, key.size(), key) == 0;
}

} // namespace

// Fields

void HeaderField::readKey(std::istream& in, const std::string& word) {
  key_ = word.substr(0, word.size() - 1);
  // The width counts the colon, so "TR:" followed by five blanks gives width 8, and write pads
  // "TR:" back to 8 characters.
  width_ = static_cast<int>(word.size());
  while (in.peek() == ' ' || in.peek() == '\t') {
    in.get();
    ++width_;
  }
  present_ = true;
}

void HeaderField::write(std::ostream& out) const {
  std::string key = key_ + ":";
  if (static_cast<int>(key.size()) < width_)
    key.append(static_cast<std::size_t>(width_) - key.size(), ' ');
  out << key;
  writeValue(out);
  // lineEnds is 1 for most fields; 2 or 3 leave the blank lines that the key table gives after
  // some fields.
  for (int i = 0; i < lineEnds_; ++i)
    out << '\n';
}

template <typename T> void HeaderField::extract(std::istream& in, T& value) {
  // When the stream cannot report its position (tellg gives -1), only the value is kept and
  // valueText_ stays as it was.
  const std::streampos at = in.tellg();
  const bool read = static_cast<bool>(in >> value);
  if (at == std::streampos(-1))
    return;
  // The text is read again from where the value started; the stream is then left in the state
  // the extraction left it in.
  const std::ios::iostate state = in.rdstate();
  in.clear();
  if (read) {
    // A value that ran to the end of the stream leaves eofbit set, so its end is taken as the
    // stream's end by seeking there.
    if ((state & std::ios::eofbit) != 0)
      in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(at);
    in >> std::ws;
    valueText_.assign(static_cast<std::size_t>(end - in.tellg()), '\0');
    in.read(&valueText_[0], static_cast<std::streamsize>(valueText_.size()));
  } else {
    // On failure the word the number failed on is kept instead, for example "abc", for the error
    // message to quote.
    in.seekg(at);
    in >> valueText_;
    unreadable_ = true;
  }
  in.clear();
  // The failed state is restored, so the next "in >> word" in readHeaderText fails and reading the
  // header stops at this field.
  in.setstate(state);
}

void IntField::readValue(std::istream& in) {
  extract(in, value);
}

void IntField::writeValue(std::ostream& out) const {
  out << value;
}

void FloatField::readValue(std::istream& in) {
  extract(in, value);
}

void FloatField::writeValue(std::ostream& out) const {
  char text[64];
  // "%g" keeps six significant digits: 3.5f is written as "3.5" and 0.1234567f as "0.123457".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  out << text;
}

void FlagField::readValue(std::istream& in) {
  // Without boolalpha, bool extraction accepts only 0 or 1; any other number fails and the field
  // is marked unreadable.
  extract(in, value);
}

void FlagField::writeValue(std::ostream& out) const {
  out << (value ? "1" : "0");
}

void TextField::readValue(std::istream& in) {
  // quoted is reset so that a value re-read without quotes is not written back quoted.
  quoted = false;
  std::string line;
  std::getline(in, line);
  const std::size_t end = line.find_last_not_of(" \t\n\v\f\r");
  // A line of only white space leaves an empty value.
  line.erase(end == std::string::npos ? 0 : end + 1);
  const std::size_t first = line.find('"');
  if (first == std::string::npos) {
    value = line;
    return;
  }
  quoted = true;
  const std::size_t last = line.rfind('"');
  // Text before the first quote is dropped: `"run 1"` gives `run 1`, and a lone quote in `"run`
  // gives everything after it, `run`.
  value = last > first ? line.substr(first + 1, last - first - 1) : line.substr(first + 1);
}

void TextField::writeValue(std::ostream& out) const {
  if (quoted)
    out << '"' << value << '"';
  else
    out << value;
}

void YesNoField::readValue(std::istream& in) {
  const int next = in.peek();
  // An empty rest of line or the end of the stream (peek gives EOF) counts as YES.
  value = !(next == 'N' || next == 'n');
  std::string rest;
  std::getline(in, rest);
}

void YesNoField::writeValue(std::ostream& out) const {
  out << (value ? "YES" : "NO");
}

// ProjectHeader

ProjectHeader::ProjectHeader(const char* slot24Key, const FieldSpec* ownFields, int ownFieldCount) {
  for (int i = 0; i < kSharedFieldCount; ++i) {
    const FieldSpec& spec = kSharedFields[i];
    // Slot 24 has no key in the shared table; the kind's key goes there instead.
    fields_.push_back(makeField(i == kSlot24 ? slot24Key : spec.key, spec.kind, spec.lineEnds));
  }
  // The kind's own fields follow, so their indices start at kSharedFieldCount (53).
  for (int i = 0; i < ownFieldCount; ++i)
    fields_.push_back(makeField(ownFields[i].key, ownFields[i].kind, ownFields[i].lineEnds));
  // FileVersion starts at -1 rather than 0 until a header's FileVersion is read into it.
  intField(kFileVersion).value = -1;
}

int ProjectHeader::fieldOutsideBlock(const std::string& word) {
  // The first match wins, and block indices are skipped, so position-block keys cannot set fields
  // here.
  for (int i = 0; i < fieldCount(); ++i)
    if (!isPositionBlockIndex(i) && matchesKey(word, field(i)))
      return i;
  return -1;
}

HeaderField* ProjectHeader::positionBlockField(const std::string& word) {
  for (int i = kPosInfosVerified; i <= kGapThickness; ++i)
    if (matchesKey(word, field(i)))
      return &field(i);
  return nullptr;
}

void ProjectHeader::readPositionBlock(std::istream& in) {
  std::string word;
  // Words that are no block key are skipped. The block ends once GapThickness is read, or when the
  // stream ends or fails.
  while (in >> word) {
    HeaderField* f = positionBlockField(word);
    if (!f)
      continue;
    f->readKey(in, word);
    f->readValue(in);
    if (f == &field(kGapThickness))
      return;
  }
}

void ProjectHeader::readHeaderText(std::istream& in) {
  std::string word;
  // Each word is either a key, the block title, or skipped. A failed value extraction leaves the
  // stream failed, which ends this loop.
  while (in >> word) {
    const int index = fieldOutsideBlock(word);
    if (index >= 0) {
      field(index).readKey(in, word);
      field(index).readValue(in);
      // Called after every field outside the block, so the kind can read tables that follow its
      // own fields.
      afterField(in, index);
    } else if (word == "PositionInformationFromImageHeaders") {
      readPositionBlock(in);
    }
  }
}

void ProjectHeader::readHeaderFile(const std::string& name) {
  // The name is set first so the errors of later checks and dataFileName can name it.
  fileName = name;
  const std::unique_ptr<std::istream> file = openDataFile(name, "Failed opening for reading: ");
  const int64_t size = bytesLeft(*file);
  // A negative size means the stream could not report its length.
  if (size < 0 || static_cast<uint64_t>(size) > kMaxHeaderBytes)
    throw ReadFileError("Not a project header (too large or unreadable): " + name);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!file->read(&text[0], size))
    throw ReadFileError("error reading from file " + name);
  // The text is parsed from memory, where tellg and seekg work as extract needs them to.
  std::istringstream in(text);
  readHeaderText(in);
}

std::string ProjectHeader::headerText() const {
  std::ostringstream out;
  // The text begins with one line feed.
  out << '\n';
  for (int i = 0; i < fieldCount(); ++i) {
    const HeaderField& f = field(i);
    // The block title is written only when PosInfosVerified was read; fields never read are never
    // written.
    if (i == kPosInfosVerified && f.present())
      out << "\nPositionInformationFromImageHeaders\n\n";
    if (f.present())
      f.write(out);
  }
  writeOwnTail(out);
  return out.str();
}

void ProjectHeader::stageHeaderFile(safefile::PendingFile& file) const {
  const std::string text = headerText();
  std::string error;
  if (!file.create(fileName, error))
    throw WriteFileError("Cannot Create file: " + fileName, error);
  if (!file.writeAt(0, text.data(), text.size()))
    throw WriteFileError("Cannot Create file: " + fileName,
                         "cannot write '" + file.temporaryPath() + "': " + std::strerror(errno));
}

void ProjectHeader::commitStaged(StagedProject& staged, const safefile::OutputSet::Log& log) const {
  safefile::OutputSet set;
  std::string error;
  // end is called even when adding failed; added tells it whether the set is complete.
  const bool added = staged.addTo(set, error);
  const safefile::OutputSet::Ending ending = set.end(added, {}, log);
  if (!ending.committed())
    throw WriteFileError("Cannot Create file: " + fileName, (added ? ending.error : error) + ending.said);
}

bool StagedProject::addTo(safefile::OutputSet& set, std::string& error) {
  // The header is added first; the data file is added only when it is open, and never after the
  // header was refused.
  return set.add(std::move(header), error) && (!data.isOpen() || set.add(std::move(data), error));
}

void ProjectHeader::matchVolumeCount() {
  // With no loaded volumes, NrOfVolumes keeps the value read from the header.
  if (volumes.empty())
    return;
  nrOfVolumes().value = static_cast<int32_t>(volumes.size());
  // The grid is ResolutionX by ResolutionY by NrOfSlices, which each volume must equal.
  const Dimensions grid{intField(kResolutionX).value, intField(kResolutionY).value,
                        intField(kNrOfSlices).value};
  for (const Volume& v : volumes)
    require(v.dimensions() == grid, Check::VolumeGrid);
}

std::array<double, 3> ProjectHeader::voxelSize() const {
  auto size = [this](int index, double absent, bool mayBeZero) {
    const FloatField& f = floatField(index);
    if (!f.present())
      return absent;
    const double v = f.value;
    // A read value of -1 for SliceThickness throws "must be positive, not -1"; only the gap may be
    // 0.
    if (f.unreadable() || !std::isfinite(v) || v < 0.0 || (v == 0.0 && !mayBeZero))
      throw ReadFileError(fileName + ": " + f.key() + " must be " + (mayBeZero ? "0 or more" : "positive") +
                          ", not " + valueText(f, f.value));
    return v;
  };
  return {size(kInplaneResolutionX, 1.0, false), size(kInplaneResolutionY, 1.0, false),
          size(kSliceThickness, 1.0, false) + size(kSliceGap, 0.0, true)};
}

DataGeometry ProjectHeader::dataGeometry() const {
  auto count = [this](int index) {
    const IntField& f = intField(index);
    if (!f.present())
      throw ReadFileError(fileName + ": " + f.key() + " is missing");
    if (f.unreadable() || f.value < 1)
      throw ReadFileError(fileName + ": " + f.key() + " must be at least 1, not " + valueText(f, f.value));
    return f.value;
  };
  DataGeometry g;
  g.volumes = count(kNrOfVolumes);
  g.nz = count(kNrOfSlices);
  g.nx = count(kResolutionX);
  g.ny = count(kResolutionY);
  // The product is taken in 64 bits so that 65536 x 65536 x 2 cannot wrap, as it would in int32.
  g.voxelsPerVolume = static_cast<uint64_t>(g.nx) * static_cast<uint64_t>(g.ny) * static_cast<uint64_t>(g.nz);
  if (g.voxelsPerVolume > kMaxVoxelsPerVolume)
    throw ReadFileError(fileName + ": volumes of " + std::to_string(g.nx) + " x " + std::to_string(g.ny) +
                        " x " + std::to_string(g.nz) + " voxels are too large");
  // For example, 64 x 64 x 30 = 122880 voxels times 200 volumes gives 24,576,000 samples, or
  // 49,152,000 bytes as int16. Sizes within both limits keep the product well inside 64 bits.
  g.samples = g.voxelsPerVolume * static_cast<uint64_t>(g.volumes);
  if (g.samples > kMaxSamples)
    throw ReadFileError(fileName + ": " + std::to_string(g.volumes) + " volumes of " +
                        std::to_string(g.voxelsPerVolume) + " voxels are too large");
  const IntField& dataType = intField(kDataType);
  // Samples are float32 only when DataType is present and 2; otherwise they are 16-bit.
  g.floatSamples = dataType.present() && dataType.value == 2;
  return g;
}

std::string ProjectHeader::dataFileName(const char* extension) const {
  const TextField& p = textField(kPrefix);
  const std::string& v = p.value;
  // The string of three characters includes the NUL character, which a plain literal would end at.
  // Any slash, backslash, NUL or ".." is refused.
  if (!p.present() || v.empty() || v.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      v.find("..") != std::string::npos)
    throw ReadFileError(fileName + ": Prefix must name a data file in the project's folder, not \"" + v +
                        "\"");
  // For example, Prefix "run1" with extension "dat" gives "<folder of the header>run1.dat".
  return directoryOf(fileName) + v + "." + extension;
}

void ProjectHeader::dropAnatomicalReference() {
  // Only fields already present are changed, so the written header gains no field.
  if (field(kShowAmrFile).present())
    flagField(kShowAmrFile).value = false;
  if (field(kLoadAmrFile).present())
    textField(kLoadAmrFile).value.clear();
}

// Sample files

bool readSamples(std::istream& in, float* dst, std::size_t count, bool floatSamples) {
  const std::size_t sampleBytes = floatSamples ? 4 : 2;
  // The buffer is sized once, for at most 65536 samples: 256 KiB for float32 or 128 KiB for int16.
  std::vector<uint8_t> buffer(std::min(count, kChunkSamples) * sampleBytes);
  while (count > 0) {
    const std::size_t n = std::min(count, kChunkSamples);
    if (!in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n * sampleBytes)))
      return false;
    formats::ByteReader reader(buffer.data(), n * sampleBytes);
    for (std::size_t i = 0; i < n; ++i) {
      if (floatSamples) {
        reader.f32(dst[i]);
      } else {
        int16_t v = 0;
        reader.i16(v);
        dst[i] = static_cast<float>(v);
      }
    }
    dst += n;
    count -= n;
  }
  return true;
}

int16_t toInt16Sample(float value) {
  // Infinities are not NaN and fall to the clamps below.
  if (std::isnan(value))
    return 0;
  if (value <= -32768.0f)
    return -32768;
  if (value >= 32767.0f)
    return 32767;
  // The cast truncates toward zero: 12.9 gives 12 and -12.9 gives -12.
  return static_cast<int16_t>(value);
}

uint64_t requireDataBytes(std::istream& in, const std::string& name, const DataGeometry& geometry) {
  const int64_t size = bytesLeft(in);
  // The surplus is returned; for example, a file of 1000 bytes whose geometry needs 960 gives 40.
  if (size >= 0 && static_cast<uint64_t>(size) >= geometry.bytes())
    return static_cast<uint64_t>(size) - geometry.bytes();
  throw ReadFileError("Data file " + name +
                      " is shorter than its header says: " + std::to_string(geometry.bytes()) +
                      " bytes expected, " + std::to_string(std::max<int64_t>(size, 0)) + " found");
}

DataFileWriter::DataFileWriter(safefile::PendingFile& file, const std::string& name,
                               const std::string& message)
    : file_(file), name_(name), message_(message) {
  std::string error;
  // The file is created in the constructor, so a failure throws before any sample is appended.
  if (!file_.create(name, error))
    fail(error);
}

void DataFileWriter::fail(const std::string& reason) const {
  throw WriteFileError(message_ + name_, reason);
}

void DataFileWriter::append(const float* samples, std::size_t count, bool floatSamples) {
  while (count > 0) {
    const std::size_t n = std::min(count, kChunkSamples);
    buffer_.resize(n * (floatSamples ? 4 : 2));
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
      uint32_t bits = 0;
      if (floatSamples) {
        // The float's bits are copied and then written low byte first, so the file is
        // little-endian on any host.
        std::memcpy(&bits, &samples[i], 4);
        buffer_[at++] = static_cast<uint8_t>(bits);
        buffer_[at++] = static_cast<uint8_t>(bits >> 8);
        buffer_[at++] = static_cast<uint8_t>(bits >> 16);
        buffer_[at++] = static_cast<uint8_t>(bits >> 24);
      } else {
        // Going through uint16_t keeps the two's-complement bits: -1 becomes 0xFFFF, written as
        // the bytes FF FF.
        bits = static_cast<uint16_t>(toInt16Sample(samples[i]));
        buffer_[at++] = static_cast<uint8_t>(bits);
        buffer_[at++] = static_cast<uint8_t>(bits >> 8);
      }
    }
    if (!file_.writeAt(offset_, buffer_.data(), buffer_.size()))
      fail("cannot write '" + file_.temporaryPath() + "': " + std::strerror(errno));
    // The offset carries over between calls, so successive appends write one run of samples.
    offset_ += buffer_.size();
    samples += n;
    count -= n;
  }
}

} // namespace warpmend
