// Result maps, parameter block and result files of the Granger engine.
#include "granger/results.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/box.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "granger/surrogates.h"
#include "safefile/names.h"
#include "safefile/outputset.h"
#include "safefile/safefile.h"

namespace granger {

namespace {

using frame::hostApi;

// The host's name buffers hold 255 characters and a NUL.
constexpr std::size_t kHostName = 256;
constexpr int kGrangerMapType = 101;

// The name format, the factor that sets ThresholdMax from the first FDR threshold, and the colours
// of one map type.
struct MapLook {
  const char* nameFormat;
  float maxFactor;
  // Copied as they stand into the host map's Colors, with UseOwnColors set.
  int32_t colors[4];
};

// Indexed by map type as kLooks[type]. The dGCM RC factor is not read, because that map's
// ThresholdMax comes from DGCM_RCUpperThres.
const MapLook kLooks[kMapTypeCount] = {
    {"%s: Ref2Vox", 3.0f, {0x40, 0xFF, 0, 0}},           {"%s: Vox2Ref", 3.0f, {0x4000, 0xFF00, 0, 0}},
    {"%s: Inst", 5.0f, {0x400000, 0xFF0000, 0, 0}},      {"%s: dGCM", 3.0f, {0x40, 0xFF, 0x4000, 0xFF00}},
    {"%s: dGCM IT", 3.0f, {0x40, 0xFF, 0x4000, 0xFF00}}, {"%s: dGCM RC", 0.0f, {0x40, 0xFF, 0x4000, 0xFF00}},
};

// Writes into a host name buffer, cut to what it holds.
void writeHostName(char* buffer, const char* format, const std::string& name) {
  // snprintf cuts the name to 255 characters and always terminates it; a null buffer is left
  // alone.
  if (buffer)
    std::snprintf(buffer, kHostName, format, name.c_str());
}

// Difference Ref2Vox − Vox2Ref, zeroed where the Inst bound is not reached when masked.
void difference(const VolumeTriple& measures, bool masked, float instBound, VolumeArray& out) {
  std::copy(measures.ref2Vox.data(), measures.ref2Vox.data() + out.valueCount(), out.data());
  // Ref2Vox is copied first and Vox2Ref subtracted from it, so a positive value is a voxel where
  // Ref2Vox is the larger.
  subtractVolume(out, measures.vox2Ref);
  if (!masked)
    return;
  float* v = out.data();
  const float* inst = measures.inst.data();
  for (std::size_t i = 0; i < out.valueCount(); ++i) {
    // Example with bound 0.1: a voxel with Inst 0.05 is set to 0 whatever its difference, while
    // one with Inst 0.1 keeps its difference.
    if (inst[i] < instBound)
      v[i] = 0.0f;
  }
}

// The map or null values of types 0 to 4. The dGCM IT null values are masked with the surrogate
// Inst, as the map values are with the real Inst, so that both sides of the threshold see the same
// selection of voxels.
void buildValues(int type, const VolumeTriple& measures, float instBound, VolumeArray& out) {
  const VolumeArray* single[] = {&measures.ref2Vox, &measures.vox2Ref, &measures.inst};
  // Types up to kInst copy one measure. The remaining types take the difference, masked by Inst
  // only for dGCM IT.
  if (type <= kInst) {
    std::copy(single[type]->data(), single[type]->data() + out.valueCount(), out.data());
    return;
  }
  difference(measures, type == kDgcmIt, instBound, out);
}

void buildRatio(const VolumeTriple& measures, const GrangerSettings& settings, VolumeArray& out) {
  // The ratio divides the masked difference by its magnitude plus Inst, so it stays within -1 to 1
  // while Inst is not negative. Example: difference 0.3 and Inst 0.1 give 0.3 / 0.4 = 0.75, which
  // is zeroed if above DGCM_RCUpperThres.
  difference(measures, true, settings.DGCM_ITInstLowerThres, out);
  float* v = out.data();
  const float* inst = measures.inst.data();
  for (std::size_t i = 0; i < out.valueCount(); ++i) {
    const float denominator = std::fabs(v[i]) + inst[i];
    // A zero denominator gives 0 instead of a division by zero.
    v[i] = denominator == 0.0f ? 0.0f : v[i] / denominator;
    if (v[i] > settings.DGCM_RCUpperThres)
      v[i] = 0.0f;
  }
}

std::vector<float> sortedQ(const GrangerSettings& settings) {
  // A sorted copy is returned; the settings keep their own order.
  std::vector<float> q = settings.QThresholdsForFDR;
  std::sort(q.begin(), q.end());
  return q;
}

// A map as a saved file must hold it.
struct MapImage {
  std::string name;
  int32_t mapType = 0;
  float thresholds[2] = {}; // ThresholdMin, ThresholdMax
  std::vector<float> values;
  std::vector<float> parameters;
};

// The parameter names and maps of one map set, compared as a whole after a save.
struct MapSetImage {
  std::vector<std::string> parameterNames;
  std::vector<MapImage> maps;
};

// Bit for bit, so that a NaN the host holds matches the NaN in the file.
bool sameBits(const float* a, const float* b, std::size_t n) {
  // n == 0 is checked first, so memcmp is never reached for empty vectors, whose data() may be
  // null.
  return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  // Sizes are compared first, so memcmp reads only within both vectors.
  return a.size() == b.size() && sameBits(a.data(), b.data(), a.size());
}

// Two maps are equal only when name, type, both thresholds, every value and every parameter match
// bit for bit.
bool operator==(const MapImage& a, const MapImage& b) {
  return a.name == b.name && a.mapType == b.mapType && sameBits(a.thresholds, b.thresholds, 2) &&
         sameBits(a.values, b.values) && sameBits(a.parameters, b.parameters);
}

std::string hostText(const char* buffer) {
  // strnlen bounds the read at the 256-byte buffer, so a name without a NUL still gives at most
  // 256 characters.
  return buffer ? std::string(buffer, strnlen(buffer, kHostName)) : std::string();
}

// The host's current volume-map set; false when there is none or a map cannot be had.
bool imageOfCurrentMaps(MapSetImage& image) {
  NRVMPs_Header set{};
  // A failed call or a negative map count both count as no set.
  if (!hostApi.zlGetNRVMPsOfCurrentVMR(&set) || set.NrOfMaps < 0)
    return false;
  const frame::BoxDims dims = frame::boxDims(frame::boxOf(set));
  const std::size_t voxels =
      dims.x > 0 && dims.y > 0 && dims.z > 0 ? static_cast<std::size_t>(dims.voxels()) : 0;
  const int parameters = std::max(set.NrOfMapParameters, 0);
  // A negative parameter count reads as none, and names are read only when the host gives a name
  // array.
  for (int k = 0; k < parameters && set.ParameterNames; ++k)
    image.parameterNames.push_back(hostText(set.ParameterNames[k]));
  for (int i = 0; i < set.NrOfMaps; ++i) {
    NRVMP_Map map{};
    const float* values = hostApi.zlGetNRVMPOfCurrentVMR(i, &map);
    // One map the host cannot hand out fails the whole image.
    if (!values)
      return false;
    MapImage m;
    m.name = hostText(map.Name);
    m.mapType = map.MapType;
    m.thresholds[0] = map.ThresholdMin;
    m.thresholds[1] = map.ThresholdMax;
    // The values are copied into the image, so a later load that replaces the host's maps does not
    // change it.
    m.values.assign(values, values + voxels);
    if (map.ParameterValues)
      m.parameters.assign(map.ParameterValues, map.ParameterValues + parameters);
    image.maps.push_back(std::move(m));
  }
  return true;
}

constexpr const char* kNothingKept =
    "No result file of this run was kept: the files at the result names are as they were before the run";

// What a run that ended at VOI `failed` kept: each VOI's files went in place when it was done.
std::string keptBefore(const GrangerRun& run, const VoiSelection& failed) {
  // Example: with voisKept 2 and failed VOI V1, the text reads "The result files of the 2 VOIs
  // before VOI 'V1' were kept".
  const std::string vois = run.voisKept == 1 ? "the VOI" : "the " + std::to_string(run.voisKept) + " VOIs";
  return "The result files of " + vois + " before VOI '" + failed.Name + "' were kept";
}

std::string othersAsBefore(const VoiSelection& failed) {
  // Written after keptBefore; the leading semicolon joins the two texts into one sentence.
  return "; the files at the result names of VOI '" + failed.Name +
         "' and of the VOIs after it are as they were before the run";
}

} // namespace

std::string safeFileNamePart(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    // Slashes, backslashes and colons become underscores, then each ".." becomes "__". Example:
    // "a/../b" becomes "a_.._b" and then "a____b".
    if (c == '/' || c == '\\' || c == ':')
      c = '_';
  }
  // The search resumes at the replaced position, and "__" holds no dot, so no pair is missed or
  // replaced twice.
  for (std::size_t at = safe.find(".."); at != std::string::npos; at = safe.find("..", at))
    safe.replace(at, 2, "__");
  return safe;
}

int createResultMaps(GrangerRun& run, const VoiSelection& voi, const GrangerSettings& settings,
                     std::ostream& messages) {
  (void)voi;
  // Any maps already on the current volume are deleted before the new set is created.
  hostApi.zlDeleteNRVMPsOfCurrentVMR();
  if (settings.profile->logsGrid) {
    char text[256];
    std::snprintf(text, sizeof text, "DX: gcm_pars dims: xs: %i xe: %i  ys: %i ye: %i  zs: %i ze: %i",
                  settings.XStart, settings.XEnd, settings.YStart, settings.YEnd, settings.ZStart,
                  settings.ZEnd);
    logLine(run, text);
  }
  // One map is made per condition and computed type, counted in long long so the product cannot
  // overflow before the check. Example: 2 conditions and 3 types give 6 maps.
  const long long maps = static_cast<long long>(settings.conditions.size()) *
                         static_cast<long long>(settings.MapTypesComputed.size());
  if (maps <= 0) {
    messages << "An invalid number of maps have to be computed: " << maps
             << "Number of conditions, and/or number of map types were possibly invalid";
    return 2;
  }
  NRVMPs_Header header{};
  header.XStart = settings.XStart;
  header.XEnd = settings.XEnd;
  header.YStart = settings.YStart;
  header.YEnd = settings.YEnd;
  header.ZStart = settings.ZStart;
  header.ZEnd = settings.ZEnd;
  header.Resolution = settings.Resolution;
  const int qCount = static_cast<int>(settings.QThresholdsForFDR.size());
  // The host is given the map count and one parameter per q threshold; the header carries the box
  // and the resolution.
  if (hostApi.zlCreateNRVMPsForCurrentVMR(static_cast<int>(maps), 0, qCount, &header) == 0) {
    messages << "Could not create an CMP map-structure to write GCM results";
    return 3;
  }
  // The set is read back so that header.ParameterNames holds the host's own name buffers, which
  // are written next.
  if (!hostApi.zlGetNRVMPsOfCurrentVMR(&header)) {
    messages << "Could not get access to created CMP map-structure for write GCM results";
    return 3;
  }
  const std::vector<float> q = sortedQ(settings);
  // Names are written in ascending q into 256-byte buffers, and null entries are skipped.
  for (int k = 0; k < qCount && header.ParameterNames; ++k) {
    if (header.ParameterNames[k])
      std::snprintf(header.ParameterNames[k], kHostName, "thres q=%1.3f", static_cast<double>(q[k]));
  }
  return 1;
}

int fillConditionMaps(GrangerRun& run, const VoiSelection& voi, const ConditionSelection& condition,
                      int conditionIndex, const GrangerSettings& settings, std::ostream& messages) {
  const int types = static_cast<int>(settings.MapTypesComputed.size());
  const int qCount = static_cast<int>(settings.QThresholdsForFDR.size());
  int k = 0;
  for (const int type : settings.MapTypesComputed) {
    // Maps are laid out condition by condition, as createResultMaps counted them: with 3 types,
    // the second type of condition 2 is map 2 * 3 + 1 = 7.
    const int index = conditionIndex * types + k++;
    NRVMP_Map map{};
    float* values = hostApi.zlGetNRVMPOfCurrentVMR(index, &map);
    if (!values) {
      messages << "Failed to retrieve an allocated CMP map-pointer for VOI '" << voi.Name << "', Condition '"
               << condition.Name << "'";
      return 3;
    }
    const MapLook& look = kLooks[type];
    writeHostName(map.Name, look.nameFormat, condition.Name);
    // mapValues is built over the host's values pointer with the grid dimensions from the
    // settings.
    VolumeArray mapValues(settings.DimZ, settings.DimY, settings.DimX, values);
    // The ratio map gets fixed thresholds, 0.2 as its minimum and DGCM_RCUpperThres as its
    // maximum, and no FDR parameter values.
    if (type == kDgcmRc) {
      buildRatio(run.realMeasures, settings, mapValues);
      map.ThresholdMin = 0.2f;
      map.ThresholdMax = settings.DGCM_RCUpperThres;
    } else {
      buildValues(type, run.realMeasures, settings.DGCM_ITInstLowerThres, mapValues);
      VolumeArray nullValues(settings.DimZ, settings.DimY, settings.DimX);
      // The null values come from run.nullMeasures by the same rule, and both sides are scaled by
      // the same factor, so the FDR thresholds compare like with like.
      buildValues(type, run.nullMeasures, settings.DGCM_ITInstLowerThres, nullValues);
      scaleVolume(mapValues, settings.MapScaleFactor);
      scaleVolume(nullValues, settings.MapScaleFactor);
      std::vector<float> thresholds(static_cast<std::size_t>(qCount), 0.0f);
      // A failed FDR estimate sets every threshold to 0 instead of stopping the run; its reasons
      // go to messages.
      if (!fdrThresholdsFromNull(settings.QThresholdsForFDR, mapValues, nullValues, settings.CVConstantForFDR,
                                 thresholds, messages))
        std::fill(thresholds.begin(), thresholds.end(), 0.0f);
      for (int i = 0; i < qCount && map.ParameterValues; ++i)
        map.ParameterValues[i] = thresholds[static_cast<std::size_t>(i)];
      // The first threshold sets the display range, with ThresholdMax the type's factor times it.
      // Example: a threshold of 0.02 for Inst gives a range of 0.02 to 0.1.
      const float t0 = thresholds.empty() ? 0.0f : thresholds[0];
      map.ThresholdMin = t0;
      map.ThresholdMax = look.maxFactor * t0;
    }
    map.MapType = kGrangerMapType;
    std::copy(std::begin(look.colors), std::end(look.colors), map.Colors);
    map.UseOwnColors = 1;
    // The map's name, thresholds, colours and parameter values reach the host only through this
    // call.
    hostApi.zlSetNRVMPParametersOfCurrentVMR(index, &map);
  }
  return 1;
}

bool writeParameterBlock(const GrangerSettings& settings, std::ostream& logText) {
  // Records the settings that shaped the maps, one "name= value" line each, and always returns
  // true.
  logText << "Created by Leadlag version " << settings.profile->versionText << "\n\n";
  logText << "Global parameter values \n------------------------\n";
  logText << "MapTypesComputed= ";
  for (const int type : settings.MapTypesComputed)
    logText << mapTypeWord(type) << " ";
  logText << "\nDGCM_ITInstLowerThres= " << settings.DGCM_ITInstLowerThres << "\n";
  logText << "QThresholdsForFDR= ";
  for (const float q : settings.QThresholdsForFDR)
    logText << q << " ";
  logText << "\nCVConstantForFDR= " << settings.CVConstantForFDR << "\n";
  logText << "ShowVerboseProgressLog= " << (settings.ShowVerboseProgressLog ? 1 : 0) << "\n";
  logText << "MapScaleFactor= " << settings.MapScaleFactor << "\n";
  logText << "AutoRegressionOrder= " << settings.AutoRegressionOrder << "\n";
  logText << "FirstTimePointInclusionThres= " << settings.FirstTimePointInclusionThres << "\n";
  logText << "NumSurrogateSimulations= " << settings.NumSurrogateSimulations << "\n";
  logText << "NumDiscardedSimulatedTimePoints= " << settings.NumDiscardedSimulatedTimePoints << "\n\n";
  return true;
}

bool saveVolumeMaps(const std::string& path) {
  MapSetImage handed;
  // The maps are imaged before the save and compared with what loading the file gives back, so
  // true means the file holds exactly the maps handed to the host.
  if (!imageOfCurrentMaps(handed))
    return false;
  hostApi.zlSaveNRVMPsOfCurrentVMR(path.c_str());
  // Neither the host's answer nor the file's time stamp tells what it holds: a second save within
  // one tick of the clock leaves the time stamp as it was. Only a regular file is loaded back: the
  // host's reader would wait for ever on a pipe left at the name.
  struct stat st {};
  MapSetImage saved;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      hostApi.zlLoadNRVMPsToCurrentVMR(path.c_str()) == 0 || !imageOfCurrentMaps(saved))
    return false;
  return saved.parameterNames == handed.parameterNames && saved.maps == handed.maps;
}

// Tells a missing or non-regular file apart from one whose content differs from the maps.
std::string unsavedReason(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
             ? "the file there does not hold the maps handed to the host"
             : "the host wrote no file there";
}

std::string resultBaseOf(const GrangerRun& run, const GrangerSettings& settings, const VoiSelection& voi) {
  // A resultBase given by the caller takes precedence. Otherwise the base is the prefix, an
  // underscore and the cleaned VOI name: prefix "out" and VOI "a/b" give "out_a_b".
  return run.resultBase ? run.resultBase(voi) : settings.outputPrefix + "_" + safeFileNamePart(voi.Name);
}

int refuseCollidingResults(const GrangerRun& run, const GrangerSettings& settings, std::ostream& messages) {
  std::vector<safefile::NamedFile> outputs; // each named by its VOI
  for (const VoiSelection& voi : settings.vois) {
    // Each VOI's .gcm and .log names are checked against each other, the settings' input files and
    // every source and target VTC. The result is 1 when none collide, and 2 with a message
    // otherwise.
    const std::string base = resultBaseOf(run, settings, voi);
    for (const char* extension : {".gcm", ".log"})
      outputs.push_back({base + extension, voi.Name});
  }
  std::vector<safefile::NamedFile> inputs;
  for (const std::string& input : settings.inputFiles)
    inputs.push_back({input, {}});
  for (const ConditionSelection& condition : settings.conditions) {
    for (const VtcIntervals& entry : condition.vtcs) {
      inputs.push_back({entry.sourceVtc, {}});
      inputs.push_back({entry.targetVtc, {}});
    }
  }
  const std::optional<safefile::Collision> found = safefile::findCollision(outputs, inputs);
  if (!found)
    return 1;
  // Outputs carry their VOI name as role, so the message names the VOI; inputs have an empty role.
  messages << "The result file '" << found->output.path << "' of VOI '" << found->output.role;
  if (found->otherIsInput) {
    messages << "' and the input file '" << found->other.path
             << "' are one file: the input would be overwritten";
  } else {
    messages << "' and the result file '" << found->other.path << "' of VOI '" << found->other.role
             << "' are one file: one would overwrite the other";
  }
  return 2;
}

int writeResultFiles(GrangerRun& run, const VoiSelection& voi, const GrangerSettings& settings,
                     const std::string& logText, std::ostream& messages) {
  const char* prefix = settings.profile->logPrefix;
  const std::string base = resultBaseOf(run, settings, voi);
  safefile::OutputSet files;
  std::string why;
  // Setting the current .gcm file aside happens before the host's save at that name. A failure
  // here ends the VOI with the note of what earlier VOIs kept.
  if (!files.keepAside(base + ".gcm", why)) {
    messages << "Could not save the maps of VOI '" << voi.Name << "' as '" << base << ".gcm': " << why;
    noteKeptResultFiles(run, voi, messages);
    return 3;
  }
  bool written = false;
  // The log is added only after the maps proved saved, so a failed save reaches end() with written
  // false.
  if (!saveVolumeMaps(base + ".gcm")) {
    messages << "Could not save the maps of VOI '" << voi.Name << "' as '" << base
             << ".gcm': " << unsavedReason(base + ".gcm");
  } else {
    logLine(run, std::string(prefix) + "\n" + prefix + " Written data: " + base + ".gcm");
    if (!files.add(base + ".log", logText.data(), logText.size(), why))
      messages << "Could not write the log file '" << base << ".log': " << why;
    else
      written = true;
  }
  // end() gets the outcome and two texts, and each note it makes goes to the run's log after the
  // prefix and a blank.
  const safefile::OutputSet::Ending ending =
      files.end(written,
                {run.voisKept == 0 ? kNothingKept : keptBefore(run, voi) + othersAsBefore(voi),
                 "Not every file at a result name of VOI '" + voi.Name +
                     "' could be put back as it was before the run"},
                [&](const std::string& note) { logLine(run, std::string(prefix) + " " + note); });
  if (ending.committed()) {
    // Only a committed set counts the VOI as kept, and keptBefore reports that count for a later
    // failure.
    ++run.voisKept;
    logLine(run, std::string(prefix) + " Written  log: " + base + ".log");
    return 1;
  }
  // A failed commit names what could not be put back in its own error.
  if (written)
    messages << "Could not put the result files of VOI '" << voi.Name << "' in place: " << ending.error;
  messages << "\n" << ending.said;
  if (ending.outcome == safefile::OutputSet::Outcome::NotAllPutBack) {
    if (!written && !ending.error.empty())
      messages << ": " << ending.error;
    if (run.voisKept > 0)
      messages << "\n" << keptBefore(run, voi);
  }
  return 3;
}

void noteKeptResultFiles(const GrangerRun& run, const VoiSelection& failed, std::ostream& messages) {
  if (run.voisKept > 0)
    messages << "\n" << keptBefore(run, failed) << othersAsBefore(failed);
}

} // namespace granger
