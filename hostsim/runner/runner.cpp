// sylvane-run: loads a host module and a plug-in, drives the plug-in through a scene as the host
// would (describe, create, initPlugin, execute per command, delete) and prints what it did.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "hostsim/runner/loader.h"
#include "hostsim/runner/runner.h"

namespace hostsim {

namespace {

constexpr const char* kUsage =
    "usage: sylvane-run --plugin <library> --scene <scene file> [--host <host module>]\n"
    "       sylvane-run --demo <plug-in name> [--host <host module>]\n"
    "       sylvane-run --list-demos\n";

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
};

bool parseOptions(int argc, char** argv, Options& options) {
  const std::map<std::string, std::string Options::*> valued = {{"--plugin", &Options::plugin},
                                                                {"--scene", &Options::scenePath},
                                                                {"--demo", &Options::demo},
                                                                {"--host", &Options::host}};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--list-demos") {
      options.listDemos = true;
      continue;
    }
    const auto found = valued.find(option);
    if (found == valued.end() || i + 1 >= argc) {
      return false;
    }
    options.*(found->second) = argv[++i];
  }
  return options.listDemos || !options.demo.empty() ||
         (!options.plugin.empty() && !options.scenePath.empty());
}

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
  std::ifstream file(options.scenePath);
  if (!file) {
    error = "cannot read scene file " + options.scenePath;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const std::filesystem::path absolute = std::filesystem::absolute(options.scenePath);
  input = RunInput{options.plugin, text.str(), absolute.parent_path().string()};
  return true;
}

// Drives one plug-in object through the scene; returns the number of scene errors.
class Run {
public:
  Run(HostControl& control, PluginObject& plugin) : control_(control), plugin_(plugin), report_(control) {}

  int play(const Scene& scene) {
    int errors = 0;
    for (const SceneLine& line : scene.lines) {
      errors += playLine(line) ? 0 : 1;
    }
    if (!initialised_) {
      init();
    }
    return errors;
  }

  void finish() { report_.printNew(); }

  void summary(const std::string& plugin, int violations, int sceneErrors) {
    report_.summary(plugin, violations, sceneErrors);
  }

private:
  bool playLine(const SceneLine& line) {
    const std::vector<std::string>& words = line.words;
    if (words[0] == "command-parameter" && words.size() == 2) {
      commandParameter_ = words[1];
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
    if (words[0] == "command" && words.size() == 2) {
      control_.setStringParameter(commandParameter_, words[1]);
      execute("execute [" + commandParameter_ + " = " + words[1] + "]");
      return true;
    }
    std::string error;
    if (!control_.applySceneDirective(words, error)) {
      std::cout << "scene line " << line.number << ": " << error << '\n';
      return false;
    }
    return true;
  }

  void init() {
    initialised_ = true;
    const bool result = plugin_.initPlugin();
    std::cout << "-- initPlugin: " << (result ? "true" : "false") << '\n';
    control_.endCall("initPlugin");
    report_.noteCall("initPlugin", result);
    report_.printNew();
  }

  void execute(const std::string& label) {
    if (!initialised_) {
      init();
    }
    const bool result = plugin_.execute();
    std::cout << "-- " << label << ": " << (result ? "true" : "false") << '\n';
    control_.endCall("execute");
    report_.noteCall(label, result);
    report_.printNew();
  }

  HostControl& control_;
  PluginObject& plugin_;
  Reporter report_;
  std::string commandParameter_ = "Command";
  bool initialised_ = false;
};

void describe(const PluginModule& plugin) {
  std::cout << "-- describe\n";
  for (const char* name : kDescriptionExports) {
    if (const char* text = plugin.text(name)) {
      std::cout << "    " << name << ": " << text << '\n';
    }
  }
}

int printViolations(const HostControl& control) {
  const std::vector<std::string> violations = control.violations();
  std::cout << "-- violations: " << (violations.empty() ? "none" : std::to_string(violations.size())) << '\n';
  for (const std::string& violation : violations) {
    std::cout << "    " << violation << '\n';
  }
  return static_cast<int>(violations.size());
}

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
  Run run(host.control(), object);
  const int sceneErrors = run.play(scene);
  object.destroy();
  std::cout << "-- delete\n";
  run.finish();
  const int violations = printViolations(host.control());
  run.summary(pluginName, violations, sceneErrors);
  return sceneErrors > 0 || violations > 0 ? 2 : 0;
}

} // namespace

} // namespace hostsim

int main(int argc, char** argv) {
  hostsim::Options options;
  if (!hostsim::parseOptions(argc, argv, options)) {
    std::cerr << hostsim::kUsage;
    return 1;
  }
  if (options.listDemos) {
    for (int i = 0; i < hostsim::kDemoSceneCount; ++i) {
      std::cout << hostsim::kDemoScenes[i].plugin << '\n';
    }
    return 0;
  }
  return hostsim::runScene(options);
}
