// The file errors and the internal-check failure that every Warpmend operation raises; the task
// dispatch catches them and shows their messages.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace warpmend {

// The message is the text the user is shown; detail, when there is one, says what the message
// leaves out (the file's path, the reason in words) for a log line of its own.
class IOError : public std::runtime_error {
public:
  explicit IOError(const std::string& message, std::string detail = {})
      : std::runtime_error(message), detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

private:
  std::string detail_;
};

// A file that does not open for reading.
class OpenFileError : public IOError {
public:
  using IOError::IOError;
};

// A file that opened but does not hold what its header or layout promises.
class ReadFileError : public IOError {
public:
  using IOError::IOError;
};

// An output that could not be created or written completely.
class WriteFileError : public IOError {
public:
  using IOError::IOError;
};

// "assertion failure (<file>:<line>): <expression>" as a standard logic error.
[[noreturn]] void throwAssertion(const char* file, int line, const char* expression);

// Every internal check of the subsystem, by unit: a size or identity an operation relies on before
// it touches anything. Each names its row of the check table (errors.cpp).
enum class Check {
  // distcor: the map the host hands saveVdmMap
  MapSlices,
  MapSlicesZ,
  MapSlicesY,
  MapSlicesX,
  // simplevdmestimate
  ColumnwiseRuns,
  ExtractedColumn,
  NormalMatrix,
  InsertedColumnLength,
  InsertedColumnPlace,
  // vdmestimate
  MultiLevelRuns,
  LevelShifts,
  LevelSmoothing,
  // distance
  SsdVolumes,
  NccVolumes,
  SsdPoints,
  NccPoints,
  MeanSsdNonZero,
  // vdm
  LinearSizes,
  LinearMap,
  LinearDistinct,
  AtPointsSizes,
  AtPointsMap,
  AtPointsDistinct,
  BsplineSizes,
  BsplineMap,
  BsplineDistinct,
  // volumegauss
  ConvolvedSizes,
  WeightedVolumeSizes,
  WeightedMatrixSizes,
  // volumetransform
  AffineDistinct,
  TransformDistinct,
  ResizeDistinct,
  // headerfields
  VolumeGrid,
};

// The check's assertion failure (throwAssertion with its unit, line and expression).
[[noreturn]] void failCheck(Check check);

inline void require(bool holds, Check check) {
  if (!holds)
    failCheck(check);
}

} // namespace warpmend
