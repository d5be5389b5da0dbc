// The finishing commands: trimmed BOLD- and perfusion-weighted time courses, and the relative and
// absolute flow maps of the anatomical volume made from the host's temporary time courses.
#include <cstdio>
#include <filesystem>
#include <set>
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

// The files this call saved; a temporary time course of the same name is one of them, not waste.
class SavedFiles {
public:
  void add(const std::string& path) { saved_.insert(key(path)); }
  // Deletes a temporary file unless this call saved a result under its name.
  void removeTemporary(const std::string& path) const {
    if (saved_.count(key(path)) == 0) {
      std::remove(path.c_str());
    }
  }

private:
  static std::string key(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    return error ? path : full.string();
  }
  std::set<std::string> saved_;
};

// Leaves with one log line, the cursor stopped and false.
bool fail(const char* line, frame::BusyCursor& busy) {
  logLine(line);
  busy.stop();
  return false;
}

// Links a temporary time course to the current volume and reads its header.
bool linkTemporary(const char* name, VTC_Header& header, frame::BusyCursor& busy) {
  if (hostApi.zlLinkVTCToCurrentVMR(name, 1) == 0) {
    return fail(kNotLinked, busy);
  }
  hostApi.zlGetHeaderOfVTCOfCurrentVMR(&header);
  if (header.Status == -1) {
    return fail(kNoTimeCourse, busy);
  }
  return true;
}

// The float samples of the linked time course; a 16-bit one has none and is refused.
const float* floatSamples(const char* name, frame::BusyCursor& busy) {
  const float* samples = hostApi.zlGetVTCFloatDataOfCurrentVMR();
  if (samples == nullptr) {
    refuse(formatText("The time course %s does not hold float data.", name), busy);
  }
  return samples;
}

// One temporary time course cut to the computed time points and saved under the user's name.
bool trimTimeCourse(const char* temporary, const char* parameter, SavedFiles& saved,
                    frame::BusyCursor& busy) {
  VTC_Header header{};
  if (!linkTemporary(temporary, header, busy)) {
    return false;
  }
  const int volumes = header.NrOfVolumes;
  if (volumes <= 3) {
    return refuse(
        formatText("The time course %s has %i volumes; more than 3 are needed.", temporary, volumes), busy);
  }
  const float* source = floatSamples(temporary, busy);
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
  header.NrOfVolumes = n;
  frame::copyField(header.ProtocolFile, "<none>");
  hostApi.zlCreateVTCForCurrentVMR(n, &header);
  float* target = hostApi.zlGetVTCFloatDataOfCurrentVMR();
  if (target == nullptr) {
    return refuse(formatText("The host gave no float time course for %s.", temporary), busy);
  }
  std::copy(trimmed.begin(), trimmed.end(), target);
  hostApi.zlSetHeaderOfVTCOfCurrentVMR(&header);
  const std::string name = frame::stringParameter(parameter);
  hostApi.zlSaveVTCOfCurrentVMR(name.c_str());
  if (!currentTimeCourseSaved(name)) {
    return refuseUnsaved(name, busy);
  }
  saved.add(name);
  return true;
}

// What sets the relative map apart from the absolute one.
struct FlowMap {
  const char* temporary; // the host's time course of the flow run
  const char* label;     // in the bounding-box log text
  const char* parameter; // the file name of the saved map set
  bool relative;
};

bool linkDm(frame::BusyCursor& busy) {
  const std::string name = frame::stringParameter("dMVTCFileName");
  VTC_Header header{};
  if (hostApi.zlLinkVTCToCurrentVMR(name.c_str(), 1) == 0) {
    return fail(kNoDm, busy);
  }
  hostApi.zlGetHeaderOfVTCOfCurrentVMR(&header);
  return header.Status == -1 ? fail(kNoDm, busy) : true;
}

// One flow map from its time course's first time point, masked when a mask loads, saved.
bool makeFlowMap(const FlowMap& which, float bias, SavedFiles& saved, frame::BusyCursor& busy) {
  VTC_Header vtc{};
  if (!linkTemporary(which.temporary, vtc, busy)) {
    return false;
  }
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
  const float* samples = floatSamples(which.temporary, busy);
  if (samples == nullptr) {
    return false;
  }
  const frame::Box box = frame::boxOf(vtc);
  NRVMPs_Header set{};
  frame::setBox(set, box);
  hostApi.zlCreateNRVMPsForCurrentVMR(1, 0, 0, &set);
  frame::log(" ");
  frame::log(
      formatText("VMP bounding box for %s map:\nXStart=%i, XEnd=%i\nYStart=%i, YEnd=%i\nZStart=%i, ZEnd=%i\n",
                 which.label, box.xStart, box.xEnd, box.yStart, box.yEnd, box.zStart, box.zEnd));
  frame::log(" ");
  NRVMP_Map record{};
  float* values = hostApi.zlGetNRVMPOfCurrentVMR(0, &record);
  if (values == nullptr) {
    return refuse(formatText("The host did not create the %s map.", which.label), busy);
  }
  const auto nvox = static_cast<std::size_t>(frame::boxDims(box).voxels());
  const auto volumes = static_cast<std::size_t>(vtc.NrOfVolumes);
  for (std::size_t v = 0; v < nvox; ++v) {
    values[v] = mask != nullptr && mask[v] == 0 ? 0.0f : samples[v * volumes] - bias;
  }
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
  hostApi.zlSetNRVMPParametersOfCurrentVMR(0, &record);
  const std::string name = frame::stringParameter(which.parameter);
  if (hostApi.zlSaveNRVMPsOfCurrentVMR(name.c_str()) == 0) {
    return refuseUnsaved(name, busy);
  }
  saved.add(name);
  hostApi.zlUpdateActiveWindow();
  saved.removeTemporary(which.temporary);
  return true;
}

} // namespace

bool finalizeTimeCourses(frame::BusyCursor& busy) {
  SavedFiles saved;
  if (!trimTimeCourse("T2s.vtc", "T2sVTCFileName", saved, busy) ||
      !trimTimeCourse("dM.vtc", "dMVTCFileName", saved, busy)) {
    return false;
  }
  saved.removeTemporary("T2s.vtc");
  saved.removeTemporary("dM.vtc");
  logLine("VTC data files finalized correctly ...");
  busy.stop();
  return true;
}

bool finalizeMaps(float bias, frame::BusyCursor& busy) {
  const std::string badOutput = outputRefusal(frame::intParameter("PSCScaling"), bias);
  if (!badOutput.empty()) {
    return refuse(badOutput, busy);
  }
  SavedFiles saved;
  hostApi.zlDeleteNRVMPsOfCurrentVMR();
  if (!makeFlowMap({"rCBF.vtc", "rCBF", "rCBFVMPFileName", true}, bias, saved, busy)) {
    return false;
  }
  logLine("Linking dM time-course VTC back to current VMR ...");
  if (!linkDm(busy)) {
    return false;
  }
  hostApi.zlDeleteNRVMPsOfCurrentVMR();
  if (frame::stringParameter("aCBFVMPFileName").empty()) {
    return fail("CAL data not provided. Exiting plugin.", busy);
  }
  logLine("CAL data provided. Creating aCBF volume map ...");
  if (!makeFlowMap({"aCBF.vtc", "aCBF", "aCBFVMPFileName", false}, bias, saved, busy)) {
    return false;
  }
  logLine("VMP data files finalized correctly ...");
  logLine("Linking dM time-course VTC back to current VMR ...");
  if (!linkDm(busy)) {
    return false;
  }
  busy.stop();
  return true;
}

} // namespace labelcube
