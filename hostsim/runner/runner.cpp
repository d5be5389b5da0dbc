// sylvane-run: loads a host module and a plug-in, drives the plug-in through a scene as the host
// would (describe, create, initPlugin, execute per command, delete) and prints what it did.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

#include "hostsim/runner/loader.h"
#include "hostsim/runner/runner.h"
#include "safefile/reading.h"

namespace hostsim {

namespace {

// The exit codes listed here are the ones printResult names by index, from 0 to 4.
constexpr const char* kUsage =
    "usage: sylvane-run --plugin <library> --scene <scene file> [options]\n"
    "       sylvane-run --demo <plug-in name> [options]\n"
    "       sylvane-run --list-demos | --help\n"
    "\n"
    "Loads the simulated host and a plug-in library, plays a scene (host set-up, dialog parameters,\n"
    "answers and commands) as the host would, and prints what every call did.\n"
    "\n"
    "  --plugin <library>   the plug-in library to load (e.g. build/release/plugins/edgewise/Edgewise.so)\n"
    "  --scene <file>       the scene file to play; the syntax is in hostsim/README.md, \"Scene files\"\n"
    "  --demo <name>        play the demo scene built into the runner for that plug-in\n"
    "  --list-demos         list the plug-ins that have a demo scene\n"
    "  --host <module>      load this host module instead of the one the scene names\n"
    "  --verbose            print every log line and plot call (otherwise empty log lines are left\n"
    "                       out and runs of lines that differ only in their numbers are folded)\n"
    "  --help               print this text\n"
    "\n"
    "Files the plug-in writes land in the working directory.\n"
    "\n"
    "Exit status (the first that applies):\n"
    "  0  every call returned what the scene expects, no violation, the verdict (if any) passed\n"
    "  1  a usage error, or the scene, the host module or the plug-in could not be loaded\n"
    "  2  a scene line was refused or a host-contract violation was recorded\n"
    "  3  a call did not return what the scene expects: true without a message box; after\n"
    "     \"expect false\" a refusal (false or a message box); after \"expect box\" true with a box\n"
    "  4  the scene's verdict program failed or could not be run\n";

// Queried in this order by describe; exports the plug-in lacks are skipped without a line.
constexpr const char* kDescriptionExports[] = {"getPluginName",
                                               "getPluginDescription",
                                               "getAuthor",
                                               "getHelpFile",
                                               "getGUIScript",
                                               "getPluginVersion",
                                               "getRegistrationOfGenericComponentLoader"};

struct Options {
  std::string plugin;
  std::string scenePath;
  std::string demo;
  std::string host;
  bool listDemos = false;
  bool verbose = false;
  bool help = false;
};

// Flags and valued options are looked up by exact name; repeating a valued option keeps the last
// value. After the loop, --help, --list-demos or --demo is enough alone; otherwise both --plugin
// and --scene are needed, e.g. "--scene a.scn" alone fails with "--scene needs --plugin".
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  const std::map<std::string, std::string Options::*> valued = {{"--plugin", &Options::plugin},
                                                                {"--scene", &Options::scenePath},
                                                                {"--demo", &Options::demo},
                                                                {"--host", &Options::host}};
  const std::map<std::string, bool Options::*> flags = {
      {"--list-demos", &Options::listDemos}, {"--verbose", &Options::verbose}, {"--help", &Options::help}};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (const auto flag = flags.find(option); flag != flags.end()) {
      options.*(flag->second) = true;
      continue;
    }
    const auto found = valued.find(option);
    if (found == valued.end()) {
      error = "unknown option \"" + option + "\"";
      return false;
    }
    // A valued option given as the last argument has nothing after it to take.
    if (i + 1 >= argc) {
      error = "option " + option + " needs a value";
      return false;
    }
    // The pre-increment consumes the value, so it is not read as an option; a value that begins
    // with "--" is taken as is.
    options.*(found->second) = argv[++i];
  }
  if (options.help || options.listDemos || !options.demo.empty() ||
      (!options.plugin.empty() && !options.scenePath.empty())) {
    return true;
  }
  error = options.plugin.empty() && options.scenePath.empty() ? "nothing to run"
          : options.plugin.empty()                            ? "--scene needs --plugin"
                                                              : "--plugin needs --scene";
  return false;
}

// Linear search by plug-in name; the first match wins, and null means no demo.
const DemoScene* findDemo(const std::string& name) {
  for (int i = 0; i < kDemoSceneCount; ++i) {
    if (name == kDemoScenes[i].plugin) {
      return &kDemoScenes[i];
    }
  }
  return nullptr;
}

// What one run needs: the plug-in file, the scene text and the folder its paths are relative to.
struct RunInput {
  std::string plugin;
  std::string sceneText;
  std::string sceneDirectory;
};

// A demo name takes precedence over --plugin and --scene. Demo text is copied with its explicit
// size, so it needs no terminating zero.
bool loadInput(const Options& options, RunInput& input, std::string& error) {
  if (!options.demo.empty()) {
    const DemoScene* demo = findDemo(options.demo);
    if (demo == nullptr) {
      error = "no demo scene for \"" + options.demo + "\" (see --list-demos)";
      return false;
    }
    input = RunInput{demo->library, std::string(reinterpret_cast<const char*>(demo->text), demo->size),
                     demo->sceneDirectory};
    return true;
  }
  // Only a regular file: a pipe would hold the open and a device be read without end.
  safefile::ReadStatus opened = safefile::ReadStatus::Ok;
  const std::unique_ptr<std::istream> file = safefile::openRegularFileInput(options.scenePath, &opened);
  // The stream's state is checked rather than the pointer, and opened tells a non-regular file
  // apart from other failures.
  if (!*file) {
    error = "cannot read scene file " + options.scenePath +
            (opened == safefile::ReadStatus::NotRegular ? " (not a regular file)" : "");
    return false;
  }
  std::ostringstream text;
  text << file->rdbuf();
  // Made absolute against the working directory at this moment, so ${SCENE_DIR} stays valid
  // whatever directory is current later.
  const std::filesystem::path absolute = std::filesystem::absolute(options.scenePath);
  input = RunInput{options.plugin, text.str(), absolute.parent_path().string()};
  return true;
}

// What a verdict program said: its exit status (-1 when it could not run or was killed) and output.
struct VerdictOutcome {
  int status = -1;
  std::string output;
};

// Runs the verdict program in the working directory with the run's transcript on its stdin.
VerdictOutcome runVerdict(const std::vector<std::string>& command, const std::string& transcript) {
  // status stays -1 on every early return, so a setup failure reads as "did not finish" and never
  // as passed.
  VerdictOutcome outcome;
  // The file is unlinked right after mkstemp opens it: the descriptor still reads it, and it
  // disappears once the last descriptor closes.
  char inputPath[] = "/tmp/sylvane-run-transcript-XXXXXX";
  const int input = mkstemp(inputPath);
  if (input < 0) {
    outcome.output = "cannot make a temporary file: " + std::string(std::strerror(errno)) + "\n";
    return outcome;
  }
  unlink(inputPath);
  // A short write counts as failure; there is no retry.
  const bool written =
      write(input, transcript.data(), transcript.size()) == static_cast<ssize_t>(transcript.size());
  int out[2];
  // The file is rewound so the child reads the transcript from its start.
  if (!written || lseek(input, 0, SEEK_SET) != 0 || pipe(out) != 0) {
    close(input);
    outcome.output = "cannot pass the transcript: " + std::string(std::strerror(errno)) + "\n";
    return outcome;
  }
  // Flushed before fork so that text already printed comes out before the verdict's part, and the
  // child does not inherit a pending copy of it.
  std::cout.flush();
  const pid_t child = fork();
  // In the child, stdin is the transcript and both stdout and stderr go into one pipe, so output
  // holds them interleaved. If exec fails, the reason is written into the pipe and _exit(127) ends
  // the child without running the parent's exit handlers.
  if (child == 0) {
    dup2(input, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(input);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& word : command) {
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    const std::string why = "cannot run " + command[0] + ": " + std::strerror(errno) + "\n";
    (void)!write(1, why.data(), why.size());
    _exit(127);
  }
  // The parent closes its write end even before checking fork's result; otherwise read would never
  // see end-of-file.
  close(input);
  close(out[1]);
  if (child < 0) {
    close(out[0]);
    outcome.output = "cannot start " + command[0] + ": " + std::strerror(errno) + "\n";
    return outcome;
  }
  char buffer[4096];
  // Everything is read until end-of-file before waiting, so a child that fills the pipe cannot
  // block forever; EINTR retries and any other read error stops reading.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      break;
    }
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives -1 (reported as "did not finish"); an exec failure gives 127.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Returns the count, which feeds the exit status.
int printViolations(const HostControl& control) {
  const std::vector<std::string> violations = control.violations();
  std::cout << "-- violations: " << (violations.empty() ? "none" : std::to_string(violations.size())) << '\n';
  for (const std::string& violation : violations) {
    std::cout << "    " << violation << '\n';
  }
  return static_cast<int>(violations.size());
}

// Drives one plug-in object through the scene; returns the number of scene errors.
class Run {
public:
  // The runaway handler captures this; the destructor removes it so the host never calls into a
  // destroyed Run.
  Run(HostControl& control, PluginObject& plugin, bool verbose, std::string pluginName)
      : control_(control), plugin_(plugin), report_(control, verbose), pluginName_(std::move(pluginName)) {
    control_.setRunawayHandler([this](const std::string& why) { endRunaway(why); });
  }
  ~Run() { control_.setRunawayHandler(nullptr); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // A refused line adds one scene error but playing goes on. If no line ran initPlugin, it still
  // runs once at the end.
  int play(const Scene& scene) {
    for (const SceneLine& line : scene.lines) {
      sceneErrors_ += playLine(line) ? 0 : 1;
    }
    if (!initialised_) {
      init();
    }
    return sceneErrors_;
  }

  void finish() { report_.printNew(); }

  // A failing verdict only turns Expected into VerdictFailed; e.g. status 3 with a failing verdict
  // stays 3. The verdict's own output is printed after the result line.
  ExitStatus summary(const std::string& plugin, int violations, int sceneErrors) {
    const ExitStatus status = report_.summary(plugin, violations, sceneErrors);
    if (verdict_.empty()) {
      printResult(status);
      return status;
    }
    const VerdictOutcome outcome = runVerdict(verdict_, report_.transcript());
    std::cout << "    verdict: " << (outcome.status == 0 ? "passed" : "FAILED") << " ("
              << std::filesystem::path(verdict_[0]).filename().string()
              << (outcome.status < 0 ? " did not finish" : " exited " + std::to_string(outcome.status))
              << ")\n";
    const ExitStatus final =
        status == ExitStatus::Expected && outcome.status != 0 ? ExitStatus::VerdictFailed : status;
    printResult(final);
    std::cout << "== verdict\n" << outcome.output;
    if (!outcome.output.empty() && outcome.output.back() != '\n') {
      std::cout << '\n';
    }
    std::cout.flush();
    return final;
  }

private:
  // A call that kept asking prompts never returns: the report closes inside it, without a
  // verdict, and the process ends with the status the violation gives.
  [[noreturn]] void endRunaway(const std::string& why) {
    // A copy of the call under way; its result is never set because the call does not return.
    CallRecord call = current_;
    call.endedByHost = true;
    report_.afterCall(call);
    std::cout << "-- the host ended the run inside " << call.label << ": " << why << '\n';
    const ExitStatus status = report_.summary(pluginName_, printViolations(control_), sceneErrors_);
    printResult(status);
    std::cout.flush();
    // _Exit skips destructors and exit handlers, so the object is not deleted and no delete line
    // appears; stdout is flushed just before because _Exit does not flush it.
    std::_Exit(static_cast<int>(status));
  }

  // Indexed by the status value, so the order of kMeanings must match ExitStatus numbering 0 to 4.
  static void printResult(ExitStatus status) {
    static constexpr const char* kMeanings[] = {"as expected", "not loaded",
                                                "scene refused or contract broken", "a call not as expected",
                                                "verdict failed"};
    std::cout << "    result: " << kMeanings[static_cast<int>(status)] << " (exit "
              << static_cast<int>(status) << ")\n";
    std::cout.flush();
  }

  // Runner words are matched by word and word count; any other line, including a runner word with
  // the wrong count such as "execute now", goes to the host, which may refuse it.
  bool playLine(const SceneLine& line) {
    const std::vector<std::string>& words = line.words;
    if (words[0] == "command-parameter" && words.size() == 2) {
      commandParameter_ = words[1];
      return true;
    }
    if (words[0] == "expect" && words.size() == 2) {
      const std::map<std::string, Expectation> kinds = {{"true", Expectation::Success},
                                                        {"false", Expectation::Refusal},
                                                        {"box", Expectation::SuccessWithBox}};
      const auto kind = kinds.find(words[1]);
      if (kind == kinds.end()) {
        std::cout << "scene line " << line.number << ": usage: expect true|false|box\n";
        return false;
      }
      expected_ = kind->second;
      return true;
    }
    // The words are joined with single blanks, so the line's original spacing is not kept.
    if (words[0] == "note" && words.size() >= 2) {
      std::string text;
      for (std::size_t i = 1; i < words.size(); ++i) {
        text += (i > 1 ? " " : "") + words[i];
      }
      std::cout << "note: " << text << '\n';
      return true;
    }
    // A later verdict line replaces an earlier one; only the last is run.
    if (words[0] == "verdict" && words.size() >= 2) {
      verdict_.assign(words.begin() + 1, words.end());
      return true;
    }
    if (words[0] == "init" && words.size() == 1) {
      init();
      return true;
    }
    if (words[0] == "execute" && words.size() == 1) {
      execute("execute");
      return true;
    }
    // Sets the current command parameter (default "Command") on the host, then executes; the label
    // shows both.
    if (words[0] == "command" && words.size() == 2) {
      control_.setStringParameter(commandParameter_, words[1]);
      execute("execute [" + commandParameter_ + " = " + words[1] + "]");
      return true;
    }
    std::string error;
    // The working folder is snapshotted around the directive, and names that changed are recorded
    // against the scene line.
    const FolderSnapshot before = snapshotFolder(".");
    if (!control_.applySceneDirective(words, error)) {
      std::cout << "scene line " << line.number << ": " << error << '\n';
      return false;
    }
    // Files a directive saved (maps kept by the scene) are listed with the run's results.
    for (const std::string& name : changedFiles(before, snapshotFolder("."))) {
      report_.noteSceneFile(line.number, name);
    }
    return true;
  }

  // The expectation set by "expect" holds for the next call only.
  CallRecord startCall(const std::string& label) {
    // The pending expectation is taken and reset to Success, so "expect" covers exactly one call.
    CallRecord call;
    call.label = label;
    call.expected = expected_;
    expected_ = Expectation::Success;
    report_.printNew();
    // Shown before the call, so that a crash inside it still names the call; the reporter ends
    // the line with the result.
    std::cout << "-- " << label << ": ";
    std::cout.flush();
    report_.beforeCall();
    return call;
  }

  // No guard here, so each "init" line calls initPlugin again; only play's final call and execute
  // check initialised_.
  void init() {
    initialised_ = true;
    CallRecord call = startCall("initPlugin");
    current_ = call;
    call.result = plugin_.initPlugin();
    // endCall gets the method name ("initPlugin" or "execute"), not the label shown.
    control_.endCall("initPlugin");
    report_.afterCall(call);
  }

  void execute(const std::string& label) {
    if (!initialised_) {
      // The implicit initPlugin runs expecting Success and the pending expectation is restored for
      // execute, e.g. "expect false" then "execute" checks that only execute refuses.
      const Expectation expected = expected_;
      expected_ = Expectation::Success;
      init();
      expected_ = expected;
    }
    CallRecord call = startCall(label);
    current_ = call;
    call.result = plugin_.execute();
    control_.endCall("execute");
    report_.afterCall(call);
  }

  HostControl& control_;
  PluginObject& plugin_;
  Reporter report_;
  std::string commandParameter_ = "Command";
  bool initialised_ = false;
  Expectation expected_ = Expectation::Success;
  std::vector<std::string> verdict_;
  std::string pluginName_;
  int sceneErrors_ = 0;
  // Set before each call so the runaway handler still knows the label and expectation.
  CallRecord current_; // the call under way
};

void describe(const PluginModule& plugin) {
  std::cout << "-- describe\n";
  for (const char* name : kDescriptionExports) {
    if (const char* text = plugin.text(name)) {
      std::cout << "    " << name << ": " << text << '\n';
    }
  }
}

// Order: read input, parse, load host, load plug-in, describe, create, play, delete, report,
// violations, summary; any failure before playing exits 1. WORK_DIR is the working directory at
// start.
int runScene(const Options& options) {
  RunInput input;
  std::string error;
  Scene scene;
  const std::map<std::string, std::string> variables = {
      {"SCENE_DIR", ""}, {"WORK_DIR", std::filesystem::current_path().string()}};
  if (!loadInput(options, input, error)) {
    std::cerr << "sylvane-run: " << error << '\n';
    return 1;
  }
  std::map<std::string, std::string> withScene = variables;
  withScene["SCENE_DIR"] = input.sceneDirectory;
  if (!parseScene(input.sceneText, withScene, scene, error)) {
    std::cerr << "sylvane-run: scene " << error << '\n';
    return 1;
  }
  const std::string hostPath =
      options.host.empty() ? builtHostPath(scene.hostModule, scene.hostVariant) : options.host;
  // The host is loaded before the plug-in library, as PluginSession::load does.
  HostModule host(hostPath);
  if (!host.loaded()) {
    std::cerr << "sylvane-run: " << host.error() << '\n';
    return 1;
  }
  PluginModule plugin(input.plugin);
  if (!plugin.loaded()) {
    std::cerr << "sylvane-run: " << plugin.error() << '\n';
    return 1;
  }
  const std::string pluginName = std::filesystem::path(input.plugin).filename().string();
  std::cout << "== " << pluginName << " in simulated " << host.control().moduleName() << " ("
            << host.control().variantName() << ")\n";
  describe(plugin);
  PluginObject object = plugin.create();
  std::cout << "-- createPlugin: " << (object ? "object" : "null") << '\n';
  if (!object) {
    return 1;
  }
  Run run(host.control(), object, options.verbose, pluginName);
  const int sceneErrors = run.play(scene);
  // Deleted before finish() so what the destructor caused is reported under "delete"; plugin is
  // declared before object, so its library outlives the object.
  object.destroy();
  std::cout << "-- delete\n";
  run.finish();
  const int violations = printViolations(host.control());
  return static_cast<int>(run.summary(pluginName, violations, sceneErrors));
}

} // namespace

} // namespace hostsim

// --help is checked before --list-demos, so it wins when both are given; everything else runs a
// scene.
int main(int argc, char** argv) {
  hostsim::Options options;
  std::string error;
  if (!hostsim::parseOptions(argc, argv, options, error)) {
    std::cerr << "sylvane-run: " << error << " (see sylvane-run --help)\n";
    return 1;
  }
  if (options.help) {
    std::cout << hostsim::kUsage;
    return 0;
  }
  if (options.listDemos) {
    for (int i = 0; i < hostsim::kDemoSceneCount; ++i) {
      std::cout << hostsim::kDemoScenes[i].plugin << '\n';
    }
    return 0;
  }
  return hostsim::runScene(options);
}
