// The engine's own access to VTC files on disk: the header reader, the grid check of the chosen
// VTCs, the open-file reader that streams voxel data plane by plane, and the mean time course of a
// reference region.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "granger/containers.h"
#include "granger/settings.h"

namespace granger {

struct GrangerRun;

// Longest header text kept; longer names in a file are cut to this.
inline constexpr std::size_t kVtcMaxText = 260;

struct VtcFileHeader {
  int32_t dataOffset = 0; // file position of the first sample
  int32_t NrOfVolumes = 0;
  int32_t TR = 0; // the stored float plus 0.5, truncated
  int32_t XStart = 0, XEnd = 0, YStart = 0, YEnd = 0, ZStart = 0, ZEnd = 0;
  int32_t Resolution = 0;
  int32_t DataType = 0; // 2 = float samples, otherwise unsigned 16-bit; 1 for version 2
  int32_t NrOfLinkedProtocols = 0;
  std::string ProtocolFile;
  std::string SourceFileName;

  int DimX() const { return (XEnd - XStart) / Resolution; }
  int DimY() const { return (YEnd - YStart) / Resolution; }
  int DimZ() const { return (ZEnd - ZStart) / Resolution; }
  bool floatSamples() const { return DataType == 2; }
  int sampleBytes() const { return floatSamples() ? 4 : 2; }
};

// Reads the header from the start of an open binary file and leaves the file at the first sample.
// Refuses (false, why set when given) a version other than 2 or 3, a protocol count outside 0..1,
// a resolution below 1, an empty or inverted box, fewer than 2 volumes, a z-plane of more than
// 2^31 - 1 samples and a file that ends inside the header. The sample data are not measured here:
// bytes after them are ignored, and data shorter than announced fail where they are read.
bool readVtcHeader(std::FILE* file, VtcFileHeader& header, std::string* why = nullptr);

// Opens the file, reads its header and checks its grid against the record: fields still -1 take
// the file's value, others must agree. maxNrOfVolumes grows to the file's volume count. The
// volume count is handed to nrOfVolumes (when given) before the grid check. A name that is not a
// regular file (a pipe, a device) is refused without waiting at the open; `refusal` (when given)
// then reads "'<path>' is not a regular file", and is left as it was for every other outcome.
bool checkVtcGrid(const std::string& path, GrangerSettings& settings, int32_t* nrOfVolumes = nullptr,
                  std::string* refusal = nullptr);

// One open VTC of a run, read one z-plane at a time.
class VtcReader {
public:
  // Takes over the open file and closes it with itself.
  VtcReader(std::string path, std::FILE* file, const VtcFileHeader& header);
  ~VtcReader();
  VtcReader(const VtcReader&) = delete;
  VtcReader& operator=(const VtcReader&) = delete;

  const std::string& path() const { return path_; }
  const VtcFileHeader& header() const { return header_; }
  std::FILE* file() { return file_; }
  int32_t planeSampleCount() const { return planeSampleCount_; }

  // Positions the file at the first sample.
  bool rewind();
  // Whether the file holds every sample its header announces (bytes after them do not matter).
  // The file position is kept.
  bool holdsAnnouncedData();
  // Reads the next z-plane into the plane buffer and puts the cursor on its first voxel; false
  // when the file holds fewer than planeSampleCount samples from its position on, or fewer could
  // be read.
  bool readNextPlane();
  // The current voxel's first sample at or below the threshold (16-bit samples compared as
  // unsigned integers, float samples against the threshold as a float).
  bool firstSampleAtOrBelow(uint16_t threshold) const;
  // Copies the current voxel's samples into voxelCourse (columns 1..NrOfVolumes); false when the
  // cursor has no whole voxel left in the plane.
  bool copyVoxelCourse();
  // Moves the cursor to the next voxel of the plane.
  void advanceVoxel() { cursor_ += static_cast<std::size_t>(header_.NrOfVolumes); }

  RangeMatrix voxelCourse; // 1 × NrOfVolumes, indices from 1

private:
  std::string path_;
  VtcFileHeader header_;
  std::FILE* file_;
  std::vector<float> floatPlane_;
  std::vector<uint16_t> intPlane_;
  std::size_t cursor_ = 0;
  int32_t planeSampleCount_ = 0;
};

// Opens every VTC that the conditions name, once per distinct path (compared byte for byte), and
// points each entry at its readers. 1 = done, 3 = a file did not open or its header was refused
// (message written).
int openIntervalVtcs(GrangerRun& run, GrangerSettings& settings, std::ostream& messages);

// The message of a VTC whose samples could not be read whole.
void writeUnreadableData(std::ostream& messages, const std::string& path);

enum class VoiReadResult { Read, NoVoxelInBox, NoFiniteVoxel, ReadFailed };

// The mean time course of a VOI into columns 1..NrOfVolumes of one row of out. VOI voxels whose
// grid position lies outside the box are skipped, and so are those on a VTC voxel with a sample
// that is not finite (counted in nonFinite, VTC voxels, when given); the mean divides by the VOI
// voxels used. The coordinate buffer holds at least nrOfVoxels triples. Leaves the file at the
// first sample.
VoiReadResult readVoiTimeCourses(std::FILE* file, const VtcFileHeader& header, const int32_t* coordinates,
                                 int32_t nrOfVoxels, int32_t convertCoordinates, RangeMatrix& out, int outRow,
                                 int32_t* coordinateBuffer, int64_t* nonFinite = nullptr);

// The coordinate buffer's capacity after a VOI of nrOfVoxels: the next multiple of 100 above the
// old capacity that covers it.
int32_t grownCoordinateCapacity(int32_t capacity, int32_t nrOfVoxels);

// The reference data of one (VOI, source VTC) pair.
struct ReferenceTimeCourse {
  std::string regionName;
  std::string vtcPath;
  RangeMatrix course;           // 1 × NrOfVolumes, indices from 1
  RangeMatrix residualVariance; // 1 × 1, indices from 1
  MatrixSeries arCoefficients;  // a_1..a_p, 1 × 1 each with indices from 1
  RangeMatrix surrogates;       // NumSurrogateSimulations × NrOfVolumes, indices from 1
};

// Builds the record of the VOI for the entry's source VTC and adds it to the run; VTC voxels left
// out for samples that are not finite are counted in the run's host log. 1 = done; 2 = the VOI
// has no voxel inside the VTC's box, or none with finite samples; 3 = the VTC could not be read
// (messages written).
int buildReferenceTimeCourse(GrangerRun& run, const GrangerSettings& settings, const VoiSelection& voi,
                             const VtcIntervals& entry, std::ostream& messages);

// The first record of the run with exactly this region name and VTC path, or null.
ReferenceTimeCourse* findReferenceTimeCourse(GrangerRun& run, const std::string& regionName,
                                             const std::string& vtcPath);

} // namespace granger
