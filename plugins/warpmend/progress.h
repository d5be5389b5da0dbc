// How the estimators tell their progress: one listener call per line, its numbers written as a
// standard stream writes them (six significant digits), the line ended by a line feed.
#pragma once

#include <sstream>

#include "frame/report.h"

namespace warpmend {

template <typename... Parts> void logLine(frame::Listener& listener, const Parts&... parts) {
  std::ostringstream text;
  (text << ... << parts);
  text << '\n';
  listener.log(text.str());
}

} // namespace warpmend
