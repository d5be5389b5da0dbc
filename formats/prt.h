// Stimulation protocol (PRT) text files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formats {

enum class PrtTimeUnit { Microseconds, Milliseconds, Volumes }; // "usec", "msec", "Volumes"

struct PrtCondition {
  std::string name;
  std::vector<int64_t> starts; // interval bounds in the file's unit
  std::vector<int64_t> ends;
  int32_t red = 0, green = 0, blue = 0;
};

struct PrtFile {
  PrtTimeUnit timeUnit = PrtTimeUnit::Microseconds;
  std::string experiment; // the "Experiment:" value; empty when the key is missing
  std::vector<PrtCondition> conditions;
};

// Reads the keys "ResolutionOfTime" (missing or unknown: microseconds), "Experiment" (optional)
// and "NrOfConditions" (required), then per condition its name line, interval count, that many
// start/end pairs and three colour values. A file that ends before all of that is refused.
bool parsePrt(const std::string& text, PrtFile& out, std::string& error);
bool readPrt(const std::string& path, PrtFile& out, std::string& error);

// The fixed PRT layout: CR LF line ends, an empty first line, no line break after the last line.
// Refuses names or an experiment holding a line break, and conditions whose start and end
// counts differ.
bool formatPrt(const PrtFile& prt, std::string& text, std::string& error);
bool writePrt(const std::string& path, const PrtFile& prt, std::string& error);

} // namespace formats
