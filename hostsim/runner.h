// The runner's pieces: scene files, embedded demo scenes and the report of what a plug-in did.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "hostsim/control.h"

namespace hostsim {

struct SceneLine {
  int number;
  std::vector<std::string> words;
};

// A scene: which host module runs it and the lines in order (runner and host directives).
struct Scene {
  std::string hostModule = "Sylvane.exe";
  std::string hostVariant = "full";
  std::vector<SceneLine> lines;
};

// Splits one line into words: blanks separate, "double quotes" group (with \" \\ \n \t escapes),
// '#' at the start of a word begins a comment. ${NAME} in a word is replaced from variables.
bool splitSceneLine(const std::string& line, const std::map<std::string, std::string>& variables,
                    std::vector<std::string>& words, std::string& error);

// Parses a whole scene text; "host <module> [variant]" lines set the host, all others are kept.
bool parseScene(const std::string& text, const std::map<std::string, std::string>& variables, Scene& scene,
                std::string& error);

// A demo scene embedded at build time, with the plug-in library it runs.
struct DemoScene {
  const char* plugin;
  const char* library;
  const char* sceneDirectory;
  const unsigned char* text;
  std::size_t size;
};

extern const DemoScene kDemoScenes[];
extern const int kDemoSceneCount;

// Prints what the host recorded since the previous call, indented under the last call's line.
class Reporter {
public:
  explicit Reporter(const HostControl& control) : control_(control) {}
  void printNew();

private:
  const HostControl& control_;
  std::size_t logSeen_ = 0;
  std::size_t messagesSeen_ = 0;
  std::size_t promptsSeen_ = 0;
  std::size_t writesSeen_ = 0;
  int busyShowsSeen_ = 0;
  int busyStopsSeen_ = 0;
  int repaintsSeen_ = 0;
  int logTabsSeen_ = 0;
  std::vector<std::size_t> plotCallsSeen_;  // per plot handle, in creation order
};

}  // namespace hostsim
