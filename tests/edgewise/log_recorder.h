// A listener that keeps what the engine reports: its log lines and its message boxes, in order.
#pragma once

#include <string>
#include <vector>

#include "frame/report.h"

namespace {

struct LogRecorder : frame::Listener {
  void log(const std::string& line) override { lines.push_back(line); }
  void messageBox(const std::string& text) override { boxes.push_back(text); }
  std::vector<std::string> lines;
  std::vector<std::string> boxes;
};

} // namespace
