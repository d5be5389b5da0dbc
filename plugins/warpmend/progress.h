// How Warpmend tells its progress: a message written to the log stream and flushed, so that it
// reaches the host at once; the estimators end each of their lines with a line feed, and their
// numbers are written as the stream writes them (six significant digits).
#pragma once

#include <ostream>
#include <string>

namespace warpmend {

inline void logText(std::ostream& log, const std::string& text) {
  log << text << std::flush;
}

template <typename... Parts> void logLine(std::ostream& log, const Parts&... parts) {
  (log << ... << parts);
  log << '\n' << std::flush;
}

} // namespace warpmend
