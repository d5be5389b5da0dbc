// What the engine's suites pass the engine in place of a plug-in: the two plug-ins' profiles
// (plugins/leadlag/plugin.cpp, plugins/cohortlag/shell.h; the engine itself names neither) and a
// listener that keeps the lines it is given.
#pragma once

#include <string>
#include <vector>

#include "frame/report.h"
#include "granger/settings.h"

namespace granger_test {

// Fields: logPrefix, versionText, bannerName, defaultMapTypes, mapTypesFixed, logsGrid,
// convertsAboveSystem3.
inline constexpr granger::GrangerProfile kLeadlagProfile = {
    "GCM>", "1.6", "<b>GCM</b>", granger::kAllMapTypes, false, true, true};
inline constexpr granger::GrangerProfile kCohortlagProfile = {
    "// GCM>", "1.5", "Cohortlag", granger::mapTypeBit(granger::kInst) | granger::mapTypeBit(granger::kDgcm),
    true,      false, false};

struct LineRecorder : frame::Listener {
  void log(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

} // namespace granger_test
