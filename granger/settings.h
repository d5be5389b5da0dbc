// The record that drives one Granger run, its defaults, and the settings file "Leadlag.ini".
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "frame/report.h"

namespace granger {

class VtcReader;

// Map-type codes, always walked in ascending order.
enum MapType : int { kRef2Vox = 0, kVox2Ref = 1, kInst = 2, kDgcm = 3, kDgcmIt = 4, kDgcmRc = 5 };
inline constexpr int kMapTypeCount = 6;
// "REF2VOX", "VOX2REF", "INST", "DGCM", "DGCM_IT", "DGCM_RC".
const char* mapTypeWord(int code);

// A set of map types as bits, bit (1 << code) for each.
constexpr unsigned mapTypeBit(int code) {
  return 1u << code;
}
inline constexpr unsigned kAllMapTypes = (1u << kMapTypeCount) - 1;

// What sets the two Granger plug-ins apart, in the engine and in the front end they share: each
// plug-in hands its own profile to the settings record, and nothing asks which plug-in runs.
struct GrangerProfile {
  const char* logPrefix;     // of the engine's host log lines ("GCM>"); the front end's add a blank
  const char* versionText;   // in the banner and at the head of every ".log" file
  const char* bannerName;    // the plug-in as the banner names it
  unsigned defaultMapTypes;  // bits of the map types computed unless the settings file chooses others
  bool mapTypesFixed;        // the defaults always: the file's "MapTypesComputed=" words are discarded
  bool logsGrid;             // one "DX:" line with the grid's box per VOI
  bool convertsAboveSystem3; // VOI coordinates converted in coordinate systems above 3 too, not in 3 only
};

struct VoiSelection {
  std::string Name;
  int32_t voiIndex = 0;
  int32_t NrOfVoxels = 0;
  const int32_t* coordinates = nullptr; // host-owned triples, never freed here
  int32_t convertCoordinates = 0;       // 1 when the VOI set's system is converted (takeVoi)
};

struct VtcIntervals {
  std::string sourceVtc;
  std::string targetVtc;
  std::vector<std::pair<int32_t, int32_t>> intervals; // first and last volume, from 1, both included
  VtcReader* sourceReader = nullptr;                  // owned by the run context
  VtcReader* targetReader = nullptr;
};

struct ConditionSelection {
  std::string Name;
  std::vector<VtcIntervals> vtcs;
};

struct GrangerSettings {
  explicit GrangerSettings(const GrangerProfile& profile);

  const GrangerProfile* profile; // the caller's, never null

  // The twelve global parameters, named like their keys in the file.
  std::set<int> MapTypesComputed;
  std::vector<float> QThresholdsForFDR;
  int32_t CVConstantForFDR = 2;
  int32_t AutoRegressionOrder = 1;
  std::string outputPrefix;
  uint16_t FirstTimePointInclusionThres = 100;
  bool ShowVerboseProgressLog = true;
  uint32_t NumSurrogateSimulations = 1000;
  uint32_t NumDiscardedSimulatedTimePoints = 100;
  float DGCM_ITInstLowerThres = 0.05f;
  float DGCM_RCUpperThres = 0.7f;
  bool SeparateSourceTargetVTCs = false;
  float MapScaleFactor = 100.0f;

  std::vector<VoiSelection> vois;
  std::vector<ConditionSelection> conditions;
  // Files the run reads besides its VTCs (the settings file, protocols, a VOI file): no result
  // file may be one of them.
  std::vector<std::string> inputFiles;

  int32_t XStart = -1, XEnd = -1, YStart = -1, YEnd = -1, ZStart = -1, ZEnd = -1, Resolution = -1;
  int32_t maxNrOfVolumes = -1;
  int32_t DimX = 0, DimY = 0, DimZ = 0;
};

// Returns the twelve global parameters to their defaults; selections and grid stay.
void resetGlobalParameters(GrangerSettings& settings);

// Forgets the common grid and the volume count of the VTCs chosen so far (all -1), as a selection
// starts.
void forgetGrid(GrangerSettings& settings);

// Reads the whole stream into the record: true when every line was accepted (an empty stream
// included), false at the first invalid entry with exactly one message in messages. Lines longer
// than 255 characters and words longer than 63 are refused as invalid entries, except a
// "MapTypesComputed=" line under a profile whose map types are fixed: its words are discarded
// unchecked.
bool readSettingsFile(std::istream& in, GrangerSettings& settings, std::ostream& messages);

// Adds the code of one map-type word (exact, case-sensitive) to the set; false with a message for
// any other word.
bool parseMapTypeWord(const std::string& word, std::set<int>& codes, std::ostream& messages);

// The most bytes of "Leadlag.ini" that are read: far above any real settings file, so that a link
// to a device or a huge file is dismissed before it is read.
inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// The loading of "Leadlag.ini" from the plug-ins folder: defaults, then the file, read only when
// it is a regular file of at most kMaxSettingsBytes; a missing, unreadable or invalid file is
// logged as warnings (one line per call of the listener's log, which the front end's listener
// prefixes, saying what is wrong) and leaves every global parameter at its default. The run goes
// on in every case. The file's path joins settings.inputFiles.
void loadGrangerSettings(GrangerSettings& settings, const std::string& pluginsFolder,
                         frame::Listener& listener);

} // namespace granger
