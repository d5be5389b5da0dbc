// What Cohortlag's commands share: the plug-in's profile and the selections the object keeps from
// one command to the next.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "granger/settings.h"

namespace cohortlag {

// The multi-subject plug-in: INST and DGCM always, whatever the settings file says; no grid line;
// VOI coordinates converted in coordinate system 3 only, as the host's VOI records read them.
inline constexpr granger::GrangerProfile kProfile = [] {
  granger::GrangerProfile p{};
  p.logPrefix = "// GCM>";
  p.versionText = "1.5";
  p.bannerName = "Cohortlag";
  p.defaultMapTypes = granger::mapTypeBit(granger::kInst) | granger::mapTypeBit(granger::kDgcm);
  p.mapTypesFixed = true;
  p.logsGrid = false;
  p.convertsAboveSystem3 = false;
  return p;
}();

// Kept in the plug-in object between commands; everything else lives for one call.
struct Selections {
  std::string basePath;     // "StartCheck": folder of the anatomical volume's file, for the group files
  int selectedVoiIndex = 0; // "RunGCM"
  int timeWindowMethod = 0; // "RunGCM": 1 interval per run, 2 protocol condition per run, 0 ask
  std::string voiName;      // "RunGCM"; per subject by "PrepareForANCOVA"
  std::string conditionName;
  std::string subjectId;
  bool startChecked = false; // a "StartCheck" found an anatomical volume
  bool ranGcm = false;       // a "RunGCM" took its selections
  // The map file each earlier "RunGCM" of this object saved, with its subject.
  std::vector<std::pair<std::string, std::string>> savedMaps;
};

} // namespace cohortlag
