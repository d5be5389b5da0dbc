// What Cohortlag's commands share: the selections the object keeps from one command to the next,
// and the front end's log lines.
#pragma once

#include <string>

#include "granger/settings.h"

namespace cohortlag {

// The multi-subject plug-in: INST and DGCM always, whatever the settings file says; no grid line;
// VOI coordinates converted in coordinate system 3 only, the one system whose triples the host's
// VOI records read converted (every other as it stands).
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
};

// Selection results: 0 cancelled, 1 done, 2 invalid, 3 terminal error.
enum Selection : int { kCancelled = 0, kDone = 1, kInvalid = 2, kTerminal = 3 };

inline constexpr const char* kLogPrefix = "// GCM> ";

// One host log entry, as it stands.
void logText(const std::string& text);

// The prefix before the text and after every line end in it, in one host entry.
void logGrangerMessage(const std::string& text);

void logEndBanner();

} // namespace cohortlag
