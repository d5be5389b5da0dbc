// The probe plug-in: binds like a modern library and exercises each host service the core host
// simulates, one dialog command at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/host_api.h"
#include "frame/plugin.h"
#include "frame/records.h"

namespace {

using frame::hostApi;

constexpr frame::HostVersion kMinimumHost{2, 6, 0};
constexpr const char* kTooOld = "The Probe plugin needs Sylvane 2.6.0 or later.";

// Texts from the host: the host writes at most 255 characters and a NUL.
using HostText = char[256];

void log(const std::string& line) {
  hostApi.zlLogText(("Probe: " + line).c_str());
}

bool greet() {
  hostApi.zlShowLogTab();
  int major = 0;
  int minor = 0;
  int revision = 0;
  hostApi.zlGetVersionOfSylvaneZL(&major, &minor, &revision);
  HostText path = {};
  hostApi.zlGetPluginsPath(path);
  log("host " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision) +
      ", plug-ins in " + path);
  hostApi.zlSetStringParameter("Greeting", "hello");
  return true;
}

bool ask() {
  const int count = hostApi.zlGetIntegerInput("Number of items:", 3, 1, 10);
  if (count < 1) {
    log("cancelled");
    return false;
  }
  const float scale = hostApi.zlGetFloatInput("Scale:", 1.0f, 0.0f, 100.0f);
  if (scale < 0.0f) {
    log("cancelled");
    return false;
  }
  HostText name = "probe";
  if (hostApi.zlGetTextInput("Name:", name, name) == 0) {
    log("cancelled");
    return false;
  }
  const bool confirmed = hostApi.zlYesNoMessageBox("Use these values?") != 0;
  HostText file = {};
  if (hostApi.zlGetOpenFileName("Choose input", "*.txt", "Text files (*.txt)", file) == 0) {
    log("no file chosen");
    return false;
  }
  hostApi.zlSetIntParameter("Count", count);
  hostApi.zlSetFloatParameter("Scale", scale);
  hostApi.zlSetStringParameter("Name", name);
  hostApi.zlSetIntParameter("Confirmed", confirmed ? 1 : 0);
  hostApi.zlSetStringParameter("File", file);
  log("asked " + std::to_string(count) + " items of " + name);
  return true;
}

bool busy() {
  hostApi.zlShowBusyCursor();
  for (int step = 0; step < 3; ++step) {
    hostApi.zlUpdateActiveWindow();
  }
  hostApi.zlStopBusyCursor();
  log("busy work done");
  return true;
}

// A fault on purpose: returns with the busy cursor still shown.
bool leaveBusy() {
  hostApi.zlShowBusyCursor();
  return true;
}

bool presets() {
  hostApi.zlSetIntParameter("Preset0", hostApi.zlGetDlgIntegerParameter(0));
  hostApi.zlSetFloatParameter("Preset1", hostApi.zlGetDlgFloatParameter(1));
  return true;
}

bool sum() {
  const int a = hostApi.zlGetIntParameter("A");
  const float b = hostApi.zlGetFloatParameter("B");
  hostApi.zlSetFloatParameter("Sum", static_cast<float>(a) + b);
  hostApi.zlMessageBox(("<b>Sum</b> computed: " + std::to_string(static_cast<float>(a) + b)).c_str());
  return true;
}

bool plot() {
  const float values[3] = {1.0f, 2.0f, 3.0f};
  return hostApi.zlPlotBars(3, values, "values") != nullptr;
}

// Calls a host function that the simulated host leaves as a default.
bool ica() {
  hostApi.zlLaunchICADialog();
  return true;
}

// Two volume maps on the current anatomical volume, the first filled and set up, saved by the host.
bool maps() {
  if (hostApi.zlCreateNRVMPsForCurrentVMR == nullptr || hostApi.zlSaveNRVMPsOfCurrentVMR == nullptr) {
    return false;
  }
  NRVMPs_Header set{};
  set.XEnd = set.YEnd = set.ZEnd = 4;
  set.Resolution = 2;
  if (hostApi.zlCreateNRVMPsForCurrentVMR(2, 0, 0, &set) == 0) {
    log("no maps");
    return false;
  }
  NRVMP_Map map{};
  float* values = hostApi.zlGetNRVMPOfCurrentVMR(0, &map);
  if (values == nullptr) {
    return false;
  }
  values[1] = 2.5f;
  values[6] = -1.0f;
  map.MapType = 15;
  map.ThresholdMin = 0.5f;
  map.ThresholdMax = 3.0f;
  map.DF1 = 117;
  map.DF2 = 1;
  hostApi.zlSetNRVMPParametersOfCurrentVMR(0, &map);
  hostApi.zlSaveNRVMPsOfCurrentVMR("probe.vmp");
  return true;
}

// Reports a failure the way plug-ins do when they refuse: a message box, while returning true.
bool refuse() {
  hostApi.zlMessageBox("The probe refuses.");
  return true;
}

// A file the plug-in writes itself, without the host.
bool writeOwn() {
  std::FILE* file = std::fopen("probe.txt", "w");
  if (file == nullptr) {
    return false;
  }
  std::fputs("written by the probe\n", file);
  return std::fclose(file) == 0;
}

// A fault on purpose: asks again whatever the answer, a cancel included, with a box each time.
bool nag() {
  while (hostApi.zlGetIntegerInput("Number of items:", 3, 1, 10) < 1)
    hostApi.zlMessageBox("Please enter the number of items.");
  return true;
}

// Dies inside a call, as a crashing plug-in would.
bool crash() {
  log("about to crash");
  std::abort();
}

struct CommandEntry {
  const char* name;
  bool (*run)();
};

constexpr CommandEntry kCommands[] = {
    {"Greet", greet},       {"Ask", ask},     {"Busy", busy}, {"LeaveBusy", leaveBusy}, {"Presets", presets},
    {"Sum", sum},           {"Plot", plot},   {"Ica", ica},   {"Maps", maps},           {"Refuse", refuse},
    {"WriteOwn", writeOwn}, {"Crash", crash}, {"Nag", nag}};

} // namespace

class SY_EXPORT Probe : public SYPluginInterface {
public:
  Probe();
  ~Probe() override;
  bool execute() override;
  bool initPlugin() override;
  bool isAvailable() const;
};

Probe::Probe() = default;
Probe::~Probe() = default;

bool Probe::isAvailable() const {
  return true;
}

bool Probe::initPlugin() {
  return frame::callAtBoundary([] {
    if (!frame::bindHostFunctions(frame::kModernBinding)) {
      return false;
    }
    if (!frame::passesVersionGate(kMinimumHost, kTooOld)) {
      return false;
    }
    if (const char* missing = frame::firstUnresolvedHostFunction({"zlLogText",
                                                                  "zlMessageBox",
                                                                  "zlShowLogTab",
                                                                  "zlGetPluginsPath",
                                                                  "zlGetIntegerInput",
                                                                  "zlGetFloatInput",
                                                                  "zlGetTextInput",
                                                                  "zlYesNoMessageBox",
                                                                  "zlGetOpenFileName",
                                                                  "zlShowBusyCursor",
                                                                  "zlStopBusyCursor",
                                                                  "zlUpdateActiveWindow",
                                                                  "zlGetStringParameter",
                                                                  "zlGetIntParameter",
                                                                  "zlGetFloatParameter",
                                                                  "zlSetStringParameter",
                                                                  "zlSetIntParameter",
                                                                  "zlSetFloatParameter",
                                                                  "zlGetDlgIntegerParameter",
                                                                  "zlGetDlgFloatParameter",
                                                                  "zlPlotBars",
                                                                  "zlLaunchICADialog"})) {
      if (hostApi.zlLogText != nullptr) {
        log(std::string("the host lacks ") + missing);
      }
      return false;
    }
    frame::markHostReady();
    return true;
  });
}

bool Probe::execute() {
  return frame::callAtBoundary([] {
    if (!frame::hostReady()) {
      return false;
    }
    HostText command = {};
    hostApi.zlGetStringParameter("Command", command);
    for (const CommandEntry& entry : kCommands) {
      if (std::strcmp(entry.name, command) == 0) {
        return entry.run();
      }
    }
    log(std::string("unknown command ") + command);
    return false;
  });
}

SY_DEFINE_CREATE_PLUGIN(SYPluginInterface, Probe)
SY_DEFINE_TEXT_EXPORT(getPluginName, "Probe")
SY_DEFINE_TEXT_EXPORT(getPluginDescription, "Exercises the host services of the <b>simulated host</b>.")
SY_DEFINE_TEXT_EXPORT(getAuthor, "Sylvane plug-ins project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "Probe.js")
SY_DEFINE_TEXT_EXPORT(getPluginVersion, "1.0")
SY_DEFINE_TEXT_EXPORT(getRegistrationOfGenericComponentLoader, "Overlay probe maps (*.prb)")

// The smaller value the way the numerical toolkit takes it: y whenever y >= x fails, so a NaN
// argument gives y. Differs from the C library's fmin, which must stay the process's own.
SY_EXPORT_C double fmin(double x, double y) {
  return y >= x ? x : y;
}
