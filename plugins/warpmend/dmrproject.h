// Diffusion projects: the DMR header with its gradient table, and the DWI volume data.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "plugins/warpmend/headerfields.h"

namespace warpmend {

class DmrProjectHeader : public ProjectHeader {
public:
  // Indices of the DMR's own fields, after the shared ones.
  static constexpr int kGradientDirectionsVerified = kSharedFieldCount;
  static constexpr int kGradientInformationAvailable = kSharedFieldCount + 4;

  DmrProjectHeader();

  IntField& displayVolume() { return intField(kSlot24); }
  const IntField& displayVolume() const { return intField(kSlot24); }
  // One entry per complete line of the gradient table: the direction and the fourth value.
  std::vector<std::array<float, 3>> gradientDirections;
  std::vector<float> gradientValues;

  // The DWI data into the volumes: <header folder><Prefix>.dwi, volume after volume. Only
  // DataStorageFormat 3 is read (ReadFileError "Can only read DataStorageFormat 3, Not <value>",
  // after the file was opened); OpenFileError "Failed opening for reading: <name>"; a file
  // shorter than the header says is refused, bytes after the samples are not read
  // (bytesAfterData counts them).
  void readDwi();
  void writeDmrHeader(std::ostream& out) const;
  // As stageFmr, writeFmr, stageFmrAs and saveFmrAs (FmrProjectHeader) with the DWI data;
  // WriteFileError "Cannot Create file: <name>" or "Failed opening for writing: <name>".
  void stageDmr(StagedProject& staged);
  void writeDmr();
  void stageDmrAs(const std::string& newName, StagedProject& staged);
  void saveDmrAs(const std::string& newName);

  std::string dwiFileName() const { return dataFileName("dwi"); }

protected:
  void afterField(std::istream& in, int index) override;
  void writeOwnTail(std::ostream& out) const override;
};

DmrProjectHeader readDmr(const std::string& fileName, bool readData);

} // namespace warpmend
