// The runner's pieces: scene files, embedded demo scenes and the report of what a plug-in did.
#pragma once

#include <cstddef>
#include <cstdint>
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

// How a run ended; the exit status is the first that applies, in the order of the values.
enum class ExitStatus : int {
  Expected = 0,         // every call returned what the scene expects, no violation, verdict passed
  UsageOrLoad = 1,      // bad options, or the scene, host or plug-in could not be loaded
  SceneOrContract = 2,  // a scene line was refused or a host-contract violation was recorded
  UnexpectedResult = 3, // a call did not return what the scene expects
  VerdictFailed = 4     // the scene's verdict program failed or could not run
};

// What a scene expects of a call ("expect true|false|box" before it): true without a message box
// (the default); a refusal (false, or a message box, which is how plug-ins report a failure); or
// true with a message box that announces a result.
enum class Expectation { Success, Refusal, SuccessWithBox };

// One host-to-plug-in call and what the scene expected of it.
struct CallRecord {
  std::string label;
  bool result = false;
  Expectation expected = Expectation::Success;
  int messageBoxes = 0;
  bool endedByHost = false; // a runaway call that the host ended (it never returned)
  bool asExpected() const {
    if (endedByHost)
      return false;
    switch (expected) {
    case Expectation::Refusal:
      return !result || messageBoxes > 0;
    case Expectation::SuccessWithBox:
      return result && messageBoxes > 0;
    default:
      return result && messageBoxes == 0;
    }
  }
};

// A file in the working folder as it stood: changes of identity (a rename over it), size or time
// mean something wrote it.
struct FileStamp {
  std::uintmax_t inode = 0;
  std::uintmax_t size = 0;
  long long modified = 0;
  bool operator==(const FileStamp& other) const {
    return inode == other.inode && size == other.size && modified == other.modified;
  }
};
using FolderSnapshot = std::map<std::string, FileStamp>;
// The regular files directly in folder, by name.
FolderSnapshot snapshotFolder(const std::string& folder);
// Names of the files that are new or changed in after, in name order.
std::vector<std::string> changedFiles(const FolderSnapshot& before, const FolderSnapshot& after);

// Folds runs of log lines that differ only in their numbers (progress percentages) into one line
// and leaves out empty lines; verbose keeps every line. Returns the lines to print.
std::vector<std::string> foldLogLines(const std::vector<std::string>& lines, bool verbose);

// Prints what the host recorded since the previous call, indented under the last call's line:
// the plug-in's log, boxes, prompts and parameters in the order they came, plots as tables,
// counters, then what it produced (maps, with their settings and values, and the files written in
// the working folder). summary() closes a run with the totals. Output is flushed after each call,
// so a crash or a kill leaves the report up to the last call in a file or pipe.
class Reporter {
public:
  Reporter(const HostControl& control, bool verbose) : control_(control), verbose_(verbose) {}
  // Before a call: what the working folder holds, to tell the files the call wrote.
  void beforeCall();
  // After a call: ends the call's line (the runner begins it) with the result, then prints what it did.
  void afterCall(const CallRecord& call);
  // A file that scene line `line` saved in the working folder.
  void noteSceneFile(int line, const std::string& name);
  // Prints what came after the last call (e.g. the object's deletion); callEnded also lists the
  // files written in the working folder since beforeCall().
  void printNew(bool callEnded = false);
  // The closing block; returns the exit status it names (before any verdict).
  ExitStatus summary(const std::string& plugin, int violations, int sceneErrors);
  // The call lines and log lines of the run, unfolded: what a verdict program reads.
  const std::string& transcript() const { return transcript_; }

private:
  void printProduced(const std::vector<int>& mapDocuments, const std::vector<std::string>& written);
  // The steps of the summary.
  void printCallTotals() const;
  void printMapsHeld() const;
  void printFilesWritten() const;
  std::vector<std::string> printVerdict(int violations, int sceneErrors) const;
  void printPlots();
  void flushLog(std::vector<std::string>& pending);
  static bool isOwnOutput(const FileStamp& file);

  const HostControl& control_;
  bool verbose_;
  std::size_t eventsSeen_ = 0;
  std::size_t promptsSeen_ = 0;
  std::size_t messageBoxesSeen_ = 0;
  std::vector<std::size_t> plotCallsSeen_; // per plot handle, in creation order
  FolderSnapshot before_;
  std::string transcript_;

  // Totals for the summary.
  std::vector<CallRecord> calls_;
  int mapsCreated_ = 0;
  std::vector<int> mapDocuments_;         // documents the plug-in made maps on, first use first
  std::vector<std::string> filesWritten_; // every write in the working folder, in order
  std::vector<std::string> sceneFiles_;   // files the scene's directives saved
};

} // namespace hostsim
