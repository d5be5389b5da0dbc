// The Sparsefit plug-in: exported texts, initPlugin and the dialog commands of execute.
#include <exception>
#include <new>
#include <string>

#include "frame/plugin.h"
#include "numerics/toolkit.h"
#include "plugins/sparsefit/shell.h"

namespace sparsefit_plugin {
namespace {

// kMinimumHost is what passesVersionGate in initialise compares the host against, with kTooOld as
// its refusal text; kNoProducts is shown when the matrix functions cannot be bound.
constexpr frame::HostVersion kMinimumHost{2, 6, 0};
constexpr const char* kTooOld = "Can not execute this plugin - SylvaneZL version 2.6.0 or higher required.";
constexpr const char* kNoProducts = "Can not execute this plugin - no access to MKL provided.";

// Every host function the plug-in calls; initPlugin refuses a host lacking one.
constexpr const char* kUsedFunctions[] = {"zlShowLogTab",
                                          "zlDeleteNRVMPsOfCurrentVMR",
                                          "zlLogText",
                                          "zlMessageBox",
                                          "zlGetCurrentVMR",
                                          "zlGetStringParameter",
                                          "zlGetIntParameter",
                                          "zlGetFloatParameter",
                                          "zlSetStringParameter",
                                          "zlSetIntParameter",
                                          "zlClearProtocol",
                                          "zlLinkVTCToCurrentVMR",
                                          "zlGetHeaderOfVTCOfCurrentVMR",
                                          "zlLoadProtocol",
                                          "zlGetProtocol",
                                          "zlGetProtocolCondition",
                                          "zlLoadVOIs",
                                          "zlGetVOIs",
                                          "zlGetVOI",
                                          "zlShowBusyCursor",
                                          "zlStopBusyCursor",
                                          "zlUpdateActiveWindow",
                                          "zlLoadMaskToCurrentVMR",
                                          "zlGetMaskOfCurrentVMR",
                                          "zlClearMultiVTCAnalysis",
                                          "zlAddVTCRefForMultiVTCAnalysis",
                                          "zlGetVoxelTimeCourseOfVTCs",
                                          "zlClearDesignMatrix",
                                          "zlLoadSingleStudyGLMDesignMatrix",
                                          "zlGetPredictor",
                                          "zlPlotLine",
                                          "zlPlotBars",
                                          "zlAddBarsToPlot",
                                          "zlSetBarPlotXAxisCategories",
                                          "zlSetPlotColorTheme",
                                          "zlSetPlotXAxisRange",
                                          "zlSetPlotYAxisRange",
                                          "zlSetPlotLineSizeAndColor",
                                          "zlSetPlotBarColors",
                                          "zlShowPlotLegend",
                                          "zlSetPlotTitle",
                                          "zlSetPlotFontSizes",
                                          "zlShowPlotAtPosition",
                                          "zlResizePlot",
                                          "zlCreateNRVMPsForCurrentVMR",
                                          "zlGetNRVMPsOfCurrentVMR",
                                          "zlSetNRVMPsParamsDisplayRange",
                                          "zlGetNRVMPOfCurrentVMR",
                                          "zlSetNRVMPParametersOfCurrentVMR",
                                          "zlSaveNRVMPsOfCurrentVMR"};

// A null result from zlGetCurrentVMR counts as no anatomical volume; the dimensions it writes are
// discarded.
bool hasCurrentVmr() {
  int dimX = 0;
  int dimY = 0;
  int dimZ = 0;
  return hostApi.zlGetCurrentVMR(&dimX, &dimY, &dimZ) != nullptr;
}

// Always succeeds: two empty log lines and a read of VTCFile whose value is not used.
bool checkAddedVtc() {
  log("");
  log("");
  stringParameter("VTCFile");
  return true;
}

// Shows the box, logs the line and returns false, so a step can return its result directly.
bool failLink(const char* box, const char* line) {
  hostApi.zlMessageBox(box);
  log(line);
  return false;
}

// Each step depends on the one before: the VTC is linked before its header is read, and the
// protocol loaded is the one that header names. Every failure logs and returns false; the protocol
// is cleared before anything else is tried.
bool getConditionsOfVtcProtocol() {
  hostApi.zlClearProtocol();
  log("");
  log("");
  log("// Plugin > Getting the protocol condition from the added VTC file ...");
  const std::string vtc = stringParameter("VTCFile");
  if (hostApi.zlLinkVTCToCurrentVMR(vtc.c_str(), 1) == 0) {
    return failLink("Could not link the VTC! Exiting plugin.",
                    "// Plugin > Could not link the VTC! Exiting plugin.");
  }
  VTC_Header header{};
  hostApi.zlGetHeaderOfVTCOfCurrentVMR(&header);
  if (header.Status == -1) {
    log("// Plugin>  Could not get VTC! Exiting plugin.");
    return false;
  }
  // The header's name field is longer than a host text: taken whole, never cut into a smaller buffer.
  const std::string protocolFile = fieldText(header.ProtocolFile);
  if (hostApi.zlLoadProtocol(protocolFile.c_str()) == 0) {
    return failLink("Could not link the PRT! Exiting plugin.",
                    "// Plugin > Could not link the PRT! Exiting plugin.");
  }
  Protocol_Record protocol{};
  hostApi.zlGetProtocol(&protocol);
  // Stored before the check, so the dialog also receives the count when it is below 1.
  frame::setParameter("NrOfConditions", protocol.NrOfConditions);
  if (protocol.NrOfConditions < 1) {
    log("Plugin>  No valid conditions definition in linked PRT! Exiting plugin.");
    return false;
  }
  log("");
  log("");
  log("Plugin> List of protocol conditions:");
  for (int i = 0; i < protocol.NrOfConditions; ++i) {
    ProtocolCondition_Record condition{};
    hostApi.zlGetProtocolCondition(i, &condition);
    const std::string name = fieldText(condition.Name);
    log(formatText("Plugin>>>>> Condition n.%i : %s", i + 1, name.c_str()));
    // The parameter keys are 0-based (Cond0 for the first condition) while the logged numbers
    // start at 1.
    frame::setParameter(formatText("Cond%i", i), name);
  }
  log("// Plugin > PRT correctly read. Exiting plugin.");
  return true;
}

// What every command but the two early ones reads first: the file names, and the VOI file loaded into
// the host.
CommandContext readFilesAndVois() {
  // voiCount stays 0 when zlLoadVOIs returns 0 or the host reports a negative count, and both the
  // log line and NrOfVOIsAvailable report that 0.
  CommandContext context;
  context.vtcFile0Name = stringParameter("VTCFile0Name");
  context.maskFileName = stringParameter("MSKFileName");
  context.voiFileName = stringParameter("VOIFileName");
  context.mlkrFileName = stringParameter("MLKRFileName");
  if (hostApi.zlLoadVOIs(context.voiFileName.c_str()) != 0) {
    hostApi.zlGetVOIs(&context.vois);
    context.voiCount = context.vois.NrOfVOIs > 0 ? context.vois.NrOfVOIs : 0;
  }
  log(formatText("// Plugin> Number of VOIs defined: %i", context.voiCount));
  frame::setParameter("NrOfVOIsAvailable", context.voiCount);
  return context;
}

// Returns true even with no VOIs, so an empty VOI file ends the command without failing it.
// NameOfVOI- keys start at 1, unlike the Cond keys.
bool listVois(const CommandContext& context) {
  if (context.voiCount < 1) {
    log("// Plugin> No VOI currently loaded. Exiting plugin.");
    return true;
  }
  for (int i = 0; i < context.voiCount; ++i) {
    VOI_Record voi{};
    hostApi.zlGetVOI(i, &voi);
    const std::string name = fieldText(voi.Name);
    frame::setParameter(formatText("NameOfVOI-%i", i + 1), name);
    log(formatText("// Plugin>>>> VOI n. %i : %s (%i VMR voxels)", i + 1, name.c_str(), voi.NrOfVoxels));
  }
  log("// Plugin> VOI correctly loaded. Exiting plugin.");
  return true;
}

// A command name paired with a handler that needs no CommandContext.
struct Command {
  const char* name;
  bool (*run)();
};

// The early commands run before readFilesAndVois and so never load the VOI file; both names in
// kVoiCommands only list the loaded VOIs.
constexpr Command kEarlyCommands[] = {{"CheckAddedVTC", checkAddedVtc},
                                      {"GetCondsOfVTCProtocol", getConditionsOfVtcProtocol}};
constexpr const char* kVoiCommands[] = {"StartCheck", "LoadVOIFile"};

// Every command, early ones included, needs a current anatomical volume. Then the early commands
// are matched, the VOI file is loaded once for the rest, and any other name, an unknown or empty
// one included, runs the regression with that context.
bool executeCommand() {
  if (!hasCurrentVmr()) {
    log("// Plugin>  Could not get VMR!");
    return false;
  }
  const std::string command = stringParameter("Command");
  for (const Command& entry : kEarlyCommands) {
    if (command == entry.name) {
      return entry.run();
    }
  }
  const CommandContext context = readFilesAndVois();
  for (const char* name : kVoiCommands) {
    if (command == name) {
      return listVois(context);
    }
  }
  return runRegression(context);
}

// The order is required: host functions are bound before any is called, the version gate precedes
// the matrix binding, and requireHostFunctions checks every name in kUsedFunctions before the log
// tab and map calls use them. Any failure returns false without marking the host ready.
bool initialise() {
  if (!frame::bindHostFunctions(frame::kModernBinding)) {
    return false;
  }
  if (!frame::passesVersionGate(kMinimumHost, kTooOld)) {
    return false;
  }
  if (!frame::bindMatrixFunctions(frame::kSylvaneThenZl)) {
    // Checked against null because zlMessageBox is only required by requireHostFunctions, which
    // runs after this step.
    if (hostApi.zlMessageBox != nullptr) {
      hostApi.zlMessageBox(kNoProducts);
    }
    return false;
  }
  if (!frame::requireHostFunctions(kUsedFunctions, kLogPrefix)) {
    return false;
  }
  hostApi.zlShowLogTab();
  // Removing maps is a call on the current anatomical volume: without one there are none to remove.
  if (hasCurrentVmr()) {
    hostApi.zlDeleteNRVMPsOfCurrentVMR();
  }
  log(" ");
  log("// Plugin>  Running Sparsefit...");
  // Set only after every check has passed; execute tests hostReady() first and, by short-circuit,
  // never reaches executeCommand after a failed initPlugin.
  frame::markHostReady();
  return true;
}

} // namespace

} // namespace sparsefit_plugin

// The class the host instantiates through the factory exported below; both overrides run their
// work through frame::callAtBoundary.
class SY_EXPORT Sparsefit : public SYPluginInterface {
public:
  Sparsefit();
  ~Sparsefit() override;
  bool execute() override;
  bool initPlugin() override;
};

Sparsefit::Sparsefit() = default;
Sparsefit::~Sparsefit() = default;

bool Sparsefit::initPlugin() {
  return frame::callAtBoundary([] { return sparsefit_plugin::initialise(); });
}

bool Sparsefit::execute() {
  return frame::callAtBoundary([] { return frame::hostReady() && sparsefit_plugin::executeCommand(); });
}

// Exports the factory for Sparsefit and the texts the host reads: name, description with a link to
// the help page, author, an empty help file, the dialog script and the map registration line.
SY_DEFINE_CREATE_PLUGIN(SYPluginInterface, Sparsefit)
SY_DEFINE_TEXT_EXPORT(getPluginName, "Multivariate Linear Regression (MLR) Analysis ...")
SY_DEFINE_TEXT_EXPORT(
    getPluginDescription,
    "This plugin performs a multivariate linear regression (MLR) analysis.<br>For more details, "
    "please check the <a href=\"SparsefitHelp/SparsefitHelp.html\"><b>Sparsefit Online "
    "Help</b></a><br>")
SY_DEFINE_TEXT_EXPORT(getAuthor, "The Sylvane plug-ins project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "Sparsefit.js")
SY_DEFINE_TEXT_EXPORT(getPluginVersion, "1.1")
SY_DEFINE_TEXT_EXPORT(getRegistrationOfGenericComponentLoader,
                      "Overlay multivariate linear regression maps (mlr)")
