// The finishing commands: trimmed BOLD- and perfusion-weighted time courses, and the relative and
// absolute flow maps of the anatomical volume made from the host's temporary time courses.
#include <cmath>
#include <cstdio>
#include <vector>

#include "frame/box.h"
#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/text.h"
#include "plugins/labelcube/perfusion.h"
#include "plugins/labelcube/saves.h"
#include "plugins/labelcube/shell.h"

namespace labelcube {

using frame::formatText;
using frame::hostApi;

namespace {

constexpr const char* kNotLinked = "VTC data file not created. Exiting plugin.";
constexpr const char* kNoTimeCourse = "VTC data file not created correctly. Exiting plugin.";
constexpr const char* kNoDm = "dM time-course VTC not created correctly. Exiting plugin.";
// What a failed finishing command leaves.
constexpr const char* kCoursesKept =
    "Neither time course is saved: the files are as they were before this call.";
constexpr const char* kMapsKept = "Neither map is saved: the files are as they were before this call.";

// The host's time courses of the four written runs, which the finishing reads and then deletes,
// then the files of the open documents: no result may be saved over one of them.
std::vector<UsedFile> usedFiles(const std::vector<UsedFile>& documents) {
  std::vector<UsedFile> files;
  for (const char* name : {"T2s.vtc", "dM.vtc", "rCBF.vtc", "aCBF.vtc"}) {
    files.push_back({name, "temporary time course"});
  }
  files.insert(files.end(), documents.begin(), documents.end());
  return files;
}

// Leaves with one log line, the cursor stopped and false.
bool fail(const char* line, frame::BusyCursor& busy) {
  logLine(line);
  busy.stop();
  return false;
}

long nonFinite(const float* values, std::size_t count) {
  long found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    found += std::isfinite(values[i]) ? 0 : 1;
  }
  return found;
}

// A result that would hold values that are not finite numbers: never saved.
bool refuseNonFinite(const std::string& what, long count, SaveSet& set, frame::BusyCursor& busy) {
  return set.fail(
      formatText("Values of the %s would not be finite numbers (%li of them).", what.c_str(), count), busy);
}

// Links a temporary time course to the current volume and reads its header.
bool linkTemporary(const char* name, VTC_Header& header, SaveSet& set, frame::BusyCursor& busy) {
  if (hostApi.zlLinkVTCToCurrentVMR(name, 1) == 0) {
    return set.failWithLine(kNotLinked, busy);
  }
  hostApi.zlGetHeaderOfVTCOfCurrentVMR(&header);
  if (header.Status == -1) {
    return set.failWithLine(kNoTimeCourse, busy);
  }
  return true;
}

// The float samples of the linked time course; a 16-bit one has none and is refused.
const float* floatSamples(const char* name, SaveSet& set, frame::BusyCursor& busy) {
  const float* samples = hostApi.zlGetVTCFloatDataOfCurrentVMR();
  if (samples == nullptr) {
    set.fail(formatText("The time course %s does not hold float data.", name), busy);
  }
  return samples;
}

// One temporary time course cut to the computed time points and saved under the user's name.
bool trimTimeCourse(const char* temporary, const std::string& name, SaveSet& set, frame::BusyCursor& busy) {
  VTC_Header header{};
  if (!linkTemporary(temporary, header, set, busy)) {
    return false;
  }
  const int volumes = header.NrOfVolumes;
  if (volumes <= 3) {
    return set.fail(
        formatText("The time course %s has %i volumes; more than 3 are needed.", temporary, volumes), busy);
  }
  const float* source = floatSamples(temporary, set, busy);
  if (source == nullptr) {
    return false;
  }
  const int n = combinedLength(volumes);
  const auto nvox = static_cast<std::size_t>(frame::boxDims(frame::boxOf(header)).voxels());
  std::vector<float> trimmed(nvox * static_cast<std::size_t>(n));
  for (std::size_t v = 0; v < nvox; ++v) {
    for (int t = 0; t < n; ++t) {
      trimmed[v * static_cast<std::size_t>(n) + static_cast<std::size_t>(t)] =
          source[v * static_cast<std::size_t>(volumes) + static_cast<std::size_t>(t)];
    }
  }
  if (const long count = nonFinite(trimmed.data(), trimmed.size())) {
    return refuseNonFinite("time course " + name, count, set, busy);
  }
  header.NrOfVolumes = n;
  frame::copyField(header.ProtocolFile, "<none>");
  hostApi.zlCreateVTCForCurrentVMR(n, &header);
  float* target = hostApi.zlGetVTCFloatDataOfCurrentVMR();
  if (target == nullptr) {
    return set.fail(formatText("The host gave no float time course for %s.", temporary), busy);
  }
  std::copy(trimmed.begin(), trimmed.end(), target);
  hostApi.zlSetHeaderOfVTCOfCurrentVMR(&header);
  if (!set.keepAside({name}, name, busy)) {
    return false;
  }
  hostApi.zlSaveVTCOfCurrentVMR(name.c_str());
  return currentTimeCourseSaved(name) || set.fail(unsavedText(name), busy);
}

// What sets the relative map apart from the absolute one.
struct FlowMap {
  const char* temporary; // the host's time course of the flow run
  const char* label;     // in the bounding-box log text
  bool relative;
};

// Links the user's dM time course back to the current volume; false when it is not there.
bool dmLinked(const std::string& name) {
  if (hostApi.zlLinkVTCToCurrentVMR(name.c_str(), 1) == 0) {
    return false;
  }
  VTC_Header header{};
  hostApi.zlGetHeaderOfVTCOfCurrentVMR(&header);
  return header.Status != -1;
}

// The mask of the maps when "MaskFileName" names one that loads; null for none.
const unsigned char* loadMask() {
  const std::string maskName = frame::stringParameter("MaskFileName");
  const unsigned char* mask = nullptr;
  if (!maskName.empty()) {
    if (hostApi.zlLoadMaskToCurrentVMR(maskName.c_str()) != 0) {
      mask = hostApi.zlGetMaskOfCurrentVMR();
    }
    if (mask == nullptr) {
      logLine("Wrong mask provided. Not using masking for generating maps ...");
    }
  }
  return mask;
}

// The map record's fields and name, as the relative or absolute map shows them.
void describeMap(NRVMP_Map& record, const FlowMap& which, const float* values, std::size_t nvox) {
  const bool percent = which.relative && frame::intParameter("PSCScaling") != 0;
  const char* mapName = !which.relative ? "Absolute CBF map [ml/100g/min]"
                        : percent       ? "Relative CBF map (% max average dM)"
                                        : "Relative CBF map (average dM)";
  frame::copyToHostBuffer(record.Name, mapName, "map name", kLogPrefix);
  record.MapType = percent ? 11 : 15;
  record.ThresholdMin = 0.0f;
  record.ThresholdMax = 0.5f * maxOfFloats(values, static_cast<long>(nvox));
  record.DisplayMode = which.relative ? 3 : 1;
  record.UseOwnColors = 0;
  record.DisplayFactor = 1.0f;
  record.ShowFlag = 1;
}

// One flow map from its time course's first time point, masked when a mask loads, saved as name.
bool makeFlowMap(const FlowMap& which, const std::string& name, float bias, SaveSet& set,
                 frame::BusyCursor& busy) {
  VTC_Header vtc{};
  if (!linkTemporary(which.temporary, vtc, set, busy)) {
    return false;
  }
  const unsigned char* mask = loadMask();
  const float* samples = floatSamples(which.temporary, set, busy);
  if (samples == nullptr) {
    return false;
  }
  const frame::Box box = frame::boxOf(vtc);
  NRVMPs_Header header{};
  frame::setBox(header, box);
  hostApi.zlCreateNRVMPsForCurrentVMR(1, 0, 0, &header);
  frame::log(" ");
  frame::log(
      formatText("VMP bounding box for %s map:\nXStart=%i, XEnd=%i\nYStart=%i, YEnd=%i\nZStart=%i, ZEnd=%i\n",
                 which.label, box.xStart, box.xEnd, box.yStart, box.yEnd, box.zStart, box.zEnd));
  frame::log(" ");
  NRVMP_Map record{};
  float* values = hostApi.zlGetNRVMPOfCurrentVMR(0, &record);
  if (values == nullptr) {
    return set.fail(formatText("The host did not create the %s map.", which.label), busy);
  }
  const auto nvox = static_cast<std::size_t>(frame::boxDims(box).voxels());
  const auto volumes = static_cast<std::size_t>(vtc.NrOfVolumes);
  for (std::size_t v = 0; v < nvox; ++v) {
    values[v] = mask != nullptr && mask[v] == 0 ? 0.0f : samples[v * volumes] - bias;
  }
  if (const long count = nonFinite(values, nvox)) {
    return refuseNonFinite(std::string(which.label) + " map", count, set, busy);
  }
  describeMap(record, which, values, nvox);
  hostApi.zlSetNRVMPParametersOfCurrentVMR(0, &record);
  if (!set.keepAside({name}, name, busy)) {
    return false;
  }
  if (hostApi.zlSaveNRVMPsOfCurrentVMR(name.c_str()) == 0) {
    return set.fail(unsavedText(name), busy);
  }
  hostApi.zlUpdateActiveWindow();
  return true;
}

} // namespace

bool finalizeTimeCourses(const std::vector<UsedFile>& documents, frame::BusyCursor& busy) {
  const std::string t2s = frame::stringParameter("T2sVTCFileName");
  const std::string dm = frame::stringParameter("dMVTCFileName");
  if (!outputsDistinct({t2s, dm}, usedFiles(documents), busy)) {
    return false;
  }
  SaveSet set(kCoursesKept);
  if (!trimTimeCourse("T2s.vtc", t2s, set, busy) || !trimTimeCourse("dM.vtc", dm, set, busy) ||
      !set.commit(busy)) {
    return false;
  }
  // The temporaries go once the results are saved.
  std::remove("T2s.vtc");
  std::remove("dM.vtc");
  logLine("VTC data files finalized correctly ...");
  busy.stop();
  return true;
}

bool finalizeMaps(float bias, const std::vector<UsedFile>& documents, frame::BusyCursor& busy) {
  const std::string badBias = biasRefusal(bias);
  if (!badBias.empty()) {
    return refuse(badBias, busy);
  }
  const std::string relative = frame::stringParameter("rCBFVMPFileName");
  const std::string absolute = frame::stringParameter("aCBFVMPFileName");
  const std::string dm = frame::stringParameter("dMVTCFileName");
  const std::string mask = frame::stringParameter("MaskFileName");
  std::vector<UsedFile> used = usedFiles(documents);
  for (const UsedFile& file : {UsedFile{dm, "time course"}, UsedFile{mask, "mask"}}) {
    if (!file.path.empty()) {
      used.push_back(file);
    }
  }
  if (!outputsDistinct({relative, absolute}, used, busy)) {
    return false;
  }
  SaveSet set(kMapsKept);
  hostApi.zlDeleteNRVMPsOfCurrentVMR();
  if (!makeFlowMap({"rCBF.vtc", "rCBF", true}, relative, bias, set, busy)) {
    return false;
  }
  logLine("Linking dM time-course VTC back to current VMR ...");
  if (!dmLinked(dm)) {
    return set.failWithLine(kNoDm, busy);
  }
  hostApi.zlDeleteNRVMPsOfCurrentVMR();
  if (absolute.empty()) {
    // Without a calibration the relative map is the whole result.
    if (!set.commit(busy)) {
      return false;
    }
    std::remove("rCBF.vtc");
    return fail("CAL data not provided. Exiting plugin.", busy);
  }
  logLine("CAL data provided. Creating aCBF volume map ...");
  if (!makeFlowMap({"aCBF.vtc", "aCBF", false}, absolute, bias, set, busy) || !set.commit(busy)) {
    return false;
  }
  std::remove("rCBF.vtc");
  std::remove("aCBF.vtc");
  logLine("VMP data files finalized correctly ...");
  logLine("Linking dM time-course VTC back to current VMR ...");
  if (!dmLinked(dm)) {
    return fail(kNoDm, busy);
  }
  busy.stop();
  return true;
}

} // namespace labelcube
