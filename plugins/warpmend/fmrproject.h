// Functional projects: the FMR header with its slice timing table, and the STC slice data.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "plugins/warpmend/headerfields.h"

namespace warpmend {

class FmrProjectHeader : public ProjectHeader {
public:
  // Indices of the FMR's own fields, after the shared ones.
  static constexpr int kMultibandSequence = kSharedFieldCount;
  static constexpr int kSliceTimingTableSize = kSharedFieldCount + 1;

  FmrProjectHeader();

  IntField& nrOfLinkedProtocols() { return intField(kSlot24); }
  std::vector<float> sliceTimingTable;

  // The STC data into the volumes: <header folder><Prefix>.stc, slice outermost, then volume,
  // row and column; float32 when DataType is 2, otherwise int16. OpenFileError "Failed opening
  // STC for reading: <name>"; ReadFileError for a header that does not size the data or a file
  // shorter than it says, before anything is allocated. Bytes after the samples are not read
  // (bytesAfterData counts them).
  void readStc();
  void writeFmrHeader(std::ostream& out) const;
  // The header and, when volumes are loaded, the STC data (NrOfVolumes follows the volumes),
  // written in full beside their targets into staged, none in place yet; WriteFileError "Cannot
  // Create file: <name>" or "Failed opening STC for writing: <name>" when a file cannot be.
  void stageFmr(StagedProject& staged);
  // stageFmr, then both files put in place together (commitStaged): both or neither.
  void writeFmr();
  // Reads the data when none are loaded, then stages (or saves) under newName with Prefix set to
  // its base name without extension, so the STC file follows the new name.
  void stageFmrAs(const std::string& newName, StagedProject& staged);
  void saveFmrAs(const std::string& newName);

  std::string stcFileName() const { return dataFileName("stc"); }

protected:
  void afterField(std::istream& in, int index) override;
  void writeOwnTail(std::ostream& out) const override;
};

// Reads the header (OpenFileError "Failed opening for reading: <name>"); with readData also the
// STC data, otherwise no volumes. A value that cannot be read ends the header silently.
FmrProjectHeader readFmr(const std::string& fileName, bool readData);

} // namespace warpmend
