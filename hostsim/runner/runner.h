// The runner's pieces: scene files, embedded demo scenes and the report of what a plug-in did.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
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

// Prints what the host recorded since the previous call, indented under the last call's line:
// the plug-in's log, boxes, prompts and parameters in the order they came, plot calls, counters,
// then what it produced (maps, with their settings and values, and the files the host saved).
// summary() closes a run with the totals.
class Reporter {
public:
  explicit Reporter(const HostControl& control) : control_(control) {}
  void printNew();
  void noteCall(const std::string& call, bool result);
  // Prints the closing block; violations and scene errors decide the exit status it names.
  void summary(const std::string& plugin, int violations, int sceneErrors);

private:
  void printProduced(const std::vector<int>& mapDocuments, const std::vector<std::string>& saved);

  const HostControl& control_;
  std::size_t eventsSeen_ = 0;
  std::size_t promptsSeen_ = 0;
  std::vector<std::size_t> plotCallsSeen_; // per plot handle, in creation order

  // Totals for the summary.
  std::vector<std::pair<std::string, bool>> calls_;
  int mapsCreated_ = 0;
  std::vector<int> mapDocuments_;       // documents the plug-in made maps on, first use first
  std::vector<std::string> filesSaved_; // every save, in order
};

} // namespace hostsim
