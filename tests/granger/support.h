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

// The run's refusal of a condition whose intervals pool fewer effective time points than the
// cautious minimum, as the plug-in with this log prefix logs it.
inline std::string tooFewPointsLine(const std::string& prefix, const std::string& condition, int effective,
                                    int minimum, int order) {
  return prefix + " Condition '" + condition + "' has " + std::to_string(effective) +
         " effective time-points over its intervals, fewer than " + std::to_string(minimum) +
         ", the cautious minimum for AR-order(" + std::to_string(order) +
         ") (one interval needs that many, though some sets of several would fit with fewer; N.B. intervals "
         "of fewer than 4 volumes count none, a repeated one counts once; the sum of last-first+1-AR-order "
         "over the others must be at least AR-order+2, and at least 4)";
}

struct LineRecorder : frame::Listener {
  void log(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

} // namespace granger_test
