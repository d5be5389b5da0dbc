// The key-and-value fields of FMR and DMR project headers, remembered as read (key, column
// width, quoting) so that a header is written back with the spacing it was read with, and the
// fields and data-file checks that both project kinds share.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plugins/warpmend/containers.h"
#include "safefile/outputset.h"
#include "safefile/safefile.h"

namespace warpmend {

// The files of a project written in full beside their targets, none of them in place yet: the
// header and, when volumes were loaded, the data file.
struct StagedProject {
  safefile::PendingFile header;
  safefile::PendingFile data;
  // Both files written (the data file only when there is one) handed to set; false, with error,
  // as OutputSet::add.
  bool addTo(safefile::OutputSet& set, std::string& error);
};

enum class FieldKind { Int, Float, Flag, Text, YesNo };

class HeaderField {
public:
  HeaderField(std::string key, int lineEnds) : key_(std::move(key)), lineEnds_(lineEnds) {}
  virtual ~HeaderField() = default;

  const std::string& key() const { return key_; }
  int width() const { return width_; }
  bool present() const { return present_; }
  int lineEnds() const { return lineEnds_; }
  // The text the value was read from, as the file holds it; and whether it could not be read as
  // the value (reading the header ended there).
  const std::string& valueText() const { return valueText_; }
  bool unreadable() const { return unreadable_; }

  // After the key word: the key without its colon, the width of the key with its colon plus one
  // per blank or tab that follows it (consumed); the field is then present.
  void readKey(std::istream& in, const std::string& word);
  // The value after the key; a value that cannot be extracted fails the stream.
  virtual void readValue(std::istream& in) = 0;
  // The key, its colon and blanks up to the width, the value, then lineEnds line feeds.
  void write(std::ostream& out) const;

protected:
  virtual void writeValue(std::ostream& out) const = 0;
  // Formatted extraction of the value, keeping the text it was read from (on failure the word it
  // failed on, and the stream is left failed).
  template <typename T> void extract(std::istream& in, T& value);

private:
  std::string key_;
  int lineEnds_;
  int width_ = 0;
  bool present_ = false;
  std::string valueText_;
  bool unreadable_ = false;
};

class IntField : public HeaderField {
public:
  using HeaderField::HeaderField;
  void readValue(std::istream& in) override;
  int32_t value = 0;

protected:
  void writeValue(std::ostream& out) const override;
};

class FloatField : public HeaderField {
public:
  using HeaderField::HeaderField;
  void readValue(std::istream& in) override;
  float value = 0.0f;

protected:
  void writeValue(std::ostream& out) const override; // as "%g"
};

class FlagField : public HeaderField {
public:
  using HeaderField::HeaderField;
  void readValue(std::istream& in) override; // "0" or "1"
  bool value = false;

protected:
  void writeValue(std::ostream& out) const override;
};

class TextField : public HeaderField {
public:
  using HeaderField::HeaderField;
  // The rest of the line without trailing white space; the text between the first and the last
  // double quote when it holds one (then written back quoted).
  void readValue(std::istream& in) override;
  std::string value;
  bool quoted = false;

protected:
  void writeValue(std::ostream& out) const override;
};

class YesNoField : public HeaderField {
public:
  using HeaderField::HeaderField;
  // False when the next character is "N" or "n", true otherwise; the rest of the line is dropped.
  void readValue(std::istream& in) override;
  bool value = false;

protected:
  void writeValue(std::ostream& out) const override; // "YES" or "NO"
};

// The key table of a project kind: key without colon, kind, line feeds written after it.
struct FieldSpec {
  const char* key;
  FieldKind kind;
  int lineEnds;
};

// Indices of the shared fields (in writing order) that the code reads or changes.
enum SharedField : int {
  kFileVersion = 0,
  kNrOfVolumes = 1,
  kNrOfSlices = 2,
  kPrefix = 4,
  kDataStorageFormat = 5,
  kDataType = 6,
  kResolutionX = 13,
  kResolutionY = 14,
  kLoadAmrFile = 15,
  kShowAmrFile = 16,
  kSlot24 = 23, // NrOfLinkedProtocols (FMR) or DisplayVolume (DMR)
  kInplaneResolutionX = 25,
  kInplaneResolutionY = 26,
  kSliceThickness = 27,
  kSliceGap = 28,
  kPosInfosVerified = 30, // first field of the position block
  kGapThickness = 49,     // last field of the position block
  kSharedFieldCount = 53
};

// Sizes of the data that a header describes, checked and in 64 bits.
struct DataGeometry {
  int32_t nx = 0;
  int32_t ny = 0;
  int32_t nz = 0;
  int32_t volumes = 0;
  uint64_t voxelsPerVolume = 0;
  uint64_t samples = 0;
  bool floatSamples = false;
  uint64_t bytes() const { return samples * (floatSamples ? 4u : 2u); }
};

// The fields that FMR and DMR headers share, then the kind's own; the volumes of the data file.
class ProjectHeader {
public:
  ProjectHeader(const ProjectHeader&) = delete;
  ProjectHeader& operator=(const ProjectHeader&) = delete;
  ProjectHeader(ProjectHeader&&) = default;
  ProjectHeader& operator=(ProjectHeader&&) = default;
  virtual ~ProjectHeader() = default;

  std::string fileName;
  std::vector<Volume> volumes;
  // Bytes of the data file after the samples the header describes, left unread.
  uint64_t bytesAfterData = 0;

  HeaderField& field(int index) { return *fields_[static_cast<std::size_t>(index)]; }
  const HeaderField& field(int index) const { return *fields_[static_cast<std::size_t>(index)]; }
  IntField& intField(int index) { return static_cast<IntField&>(field(index)); }
  const IntField& intField(int index) const { return static_cast<const IntField&>(field(index)); }
  FloatField& floatField(int index) { return static_cast<FloatField&>(field(index)); }
  const FloatField& floatField(int index) const { return static_cast<const FloatField&>(field(index)); }
  FlagField& flagField(int index) { return static_cast<FlagField&>(field(index)); }
  TextField& textField(int index) { return static_cast<TextField&>(field(index)); }
  const TextField& textField(int index) const { return static_cast<const TextField&>(field(index)); }
  int fieldCount() const { return static_cast<int>(fields_.size()); }

  IntField& nrOfVolumes() { return intField(kNrOfVolumes); }
  const IntField& nrOfVolumes() const { return intField(kNrOfVolumes); }
  TextField& prefix() { return textField(kPrefix); }

  // The voxel size in millimetres (InplaneResolutionX, InplaneResolutionY, SliceThickness +
  // SliceGap). Absent sizes count 1 mm and an absent gap 0; a size that is not positive and
  // finite (a gap that is negative or not finite) is a ReadFileError naming the field.
  std::array<double, 3> voxelSize() const;

  // NrOfVolumes, NrOfSlices, ResolutionX and ResolutionY present and at least 1, within the
  // sizes a volume and a run may have; ReadFileError naming the file and the field otherwise.
  DataGeometry dataGeometry() const;

  // <folder of the header><Prefix>.<extension>; a Prefix that is absent, empty or could leave
  // the header's folder is a ReadFileError.
  std::string dataFileName(const char* extension) const;

  // Puts the staged files in place together: both or, when a step fails, neither (WriteFileError
  // "Cannot Create file: <name>", its detail the step that failed). What the save could not make
  // sure of (a folder not flushed to the disk) goes to `log`, when given.
  void commitStaged(StagedProject& staged, const safefile::OutputSet::Log& log = {}) const;

  // Clears the anatomical reference (ShowAMRFile false, LoadAMRFile empty) where present.
  void dropAnatomicalReference();

  // Opens the header file and reads it; OpenFileError "Failed opening for reading: <name>".
  void readHeaderFile(const std::string& name);
  // Reads "Key:" words until the stream ends or fails; afterField reads what follows a field of
  // the kind's own (its tables).
  void readHeaderText(std::istream& in);

protected:
  ProjectHeader(const char* slot24Key, const FieldSpec* ownFields, int ownFieldCount);

  virtual void afterField(std::istream& in, int index) = 0;
  // The header text; ownTail writes what follows the kind's own fields (tables).
  std::string headerText() const;
  virtual void writeOwnTail(std::ostream& out) const = 0;

  // Writes the header text in full beside its target into file; WriteFileError "Cannot Create
  // file: <name>" (its detail the reason).
  void stageHeaderFile(safefile::PendingFile& file) const;

  // Sets NrOfVolumes to the number of loaded volumes (its present flag unchanged) and checks
  // that every volume has the header's grid.
  void matchVolumeCount();

private:
  HeaderField* positionBlockField(const std::string& word);
  int fieldOutsideBlock(const std::string& word);
  void readPositionBlock(std::istream& in);

  std::vector<std::unique_ptr<HeaderField>> fields_;
};

// Reads samples (float32 or int16, little-endian) into dst in chunks; false when the stream
// ends early.
bool readSamples(std::istream& in, float* dst, std::size_t count, bool floatSamples);
// The sample a float is stored as in 16-bit data: truncated toward zero, clamped, NaN as 0.
int16_t toInt16Sample(float value);

// ReadFileError naming the file when it holds fewer bytes than the geometry needs, checked
// before the volumes are allocated; otherwise the bytes it holds after them, which are not read.
uint64_t requireDataBytes(std::istream& in, const std::string& name, const DataGeometry& geometry);

// A data file written in sample order into a save beside its target (file), which the caller
// commits. A failure to create or write it is a WriteFileError "<message><name>" whose detail
// gives the reason in words.
class DataFileWriter {
public:
  DataFileWriter(safefile::PendingFile& file, const std::string& name, const std::string& message);
  // Appends samples: float32, or int16 as toInt16Sample stores them; little-endian.
  void append(const float* samples, std::size_t count, bool floatSamples);

private:
  [[noreturn]] void fail(const std::string& reason) const;
  safefile::PendingFile& file_;
  std::string name_;
  std::string message_;
  uint64_t offset_ = 0;
  std::vector<uint8_t> buffer_;
};

} // namespace warpmend
