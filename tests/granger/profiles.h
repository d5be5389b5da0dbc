// The two plug-ins' profiles (plugins/leadlag/plugin.cpp, plugins/cohortlag/shell.h) as the
// engine's suites pass them: the engine itself names neither plug-in.
#pragma once

#include "granger/settings.h"

namespace granger_test {

// Fields: logPrefix, versionText, bannerName, defaultMapTypes, mapTypesFixed, logsGrid,
// convertsAboveSystem3.
inline constexpr granger::GrangerProfile kLeadlagProfile = {
    "GCM>", "1.6", "<b>GCM</b>", granger::kAllMapTypes, false, true, true};
inline constexpr granger::GrangerProfile kCohortlagProfile = {
    "// GCM>", "1.5", "Cohortlag", granger::mapTypeBit(granger::kInst) | granger::mapTypeBit(granger::kDgcm),
    true,      false, false};

} // namespace granger_test
