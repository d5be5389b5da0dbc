// The plug-in's log lines: the prefixes its lines carry, attached in this one place.
#pragma once

#include <string>

namespace proximap {

constexpr const char* kLogPrefix = "// Plugin> ";
// A line that details the one before it (a region of the list, a progress step) has a longer arrow.
constexpr const char* kDetailPrefix = "// Plugin>>>> ";

inline std::string logText(const std::string& text) {
  return kLogPrefix + text;
}

inline std::string detailText(const std::string& text) {
  return kDetailPrefix + text;
}

} // namespace proximap
