// Matrix bundle files: a named header with three vectors, then matrices in memory or volume
// pairs that stay on disk behind views of one disk array.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/ctc/diskarray.h"

namespace ctc {

constexpr std::size_t kMaxBundleNameLength = 511;

// One pair of volumes: two views of the bundle's file and the buffers loaded from them
// (empty until loaded).
struct VolumePair {
  DiskArray* First = nullptr;
  DiskArray* Second = nullptr;
  std::vector<float> FirstVolume;
  std::vector<float> SecondVolume;
};

// Header fields, then either the matrices (matrix form) or the pair table (volume-pair form).
// The 4-byte vector entries and Parameter1 are kept as their raw bits.
struct MatrixBundle {
  uint32_t Version = 1;
  std::string FirstName;
  std::string SecondName;
  uint32_t NrOfItems = 0;
  std::vector<uint32_t> ItemValues;
  uint32_t Extent3 = 0;
  uint32_t Extent2 = 0;
  std::vector<uint32_t> Extent2Values;
  uint32_t Extent1 = 1;
  uint32_t Parameter1 = 0;
  float Parameter2 = 1.0f;
  float Parameter3 = 1000.0f;
  uint32_t NrOfExtraValues = 0;
  std::vector<uint32_t> ExtraValues;
  // Matrix form: NrOfItems x NrOfItems, row after row.
  std::vector<double> SingleMatrix;
  std::vector<double> FirstMatrix;
  std::vector<double> SecondMatrix;
  // Volume-pair form: 2 * NrOfItems views sharing the stream of view 0, and the pair table.
  std::vector<DiskArray> Views;
  std::vector<VolumePair> Pairs;
};

// Matrix form. Records are owned by the caller; null or 0 on failure.
std::unique_ptr<MatrixBundle> createMatrixBundle(const std::string& firstName, const std::string& secondName,
                                                 uint32_t nrOfItems, uint32_t extent3, uint32_t extent2,
                                                 uint32_t nrOfExtraValues);
std::unique_ptr<MatrixBundle> readMatrixBundle(const std::string& path);
int writeMatrixBundle(const MatrixBundle& bundle, const std::string& path);
void freeMatrixBundle(std::unique_ptr<MatrixBundle>& bundle);

// Volume-pair form. The vectors must hold as many values as their counts say.
std::unique_ptr<MatrixBundle>
createVolumePairBundle(const std::string& path, const std::string& firstName, const std::string& secondName,
                       uint32_t nrOfItems, const std::vector<uint32_t>& itemValues, uint32_t extent3,
                       uint32_t extent2, const std::vector<uint32_t>& extent2Values, uint32_t extent1,
                       uint32_t parameter1, float parameter2, float parameter3, uint32_t nrOfExtraValues,
                       const std::vector<uint32_t>& extraValues);
std::unique_ptr<MatrixBundle> openVolumePairBundle(const std::string& path);
// Saving onto the file the bundle works on is refused.
int saveVolumePairBundle(MatrixBundle& bundle, const std::string& path);
// Releases vectors, views and table; resets the pointer too unless keep is 1.
void closeVolumePairBundle(std::unique_ptr<MatrixBundle>& bundle, int keep);
int loadVolumePair(VolumePair& pair);
int storeVolumePair(VolumePair& pair);
void releaseVolumePair(VolumePair& pair);

} // namespace ctc
