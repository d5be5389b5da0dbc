// The Cohortlag plug-in: Granger causality maps subject by subject, driven by its dialog script
// one command at a time ("StartCheck", "GetCondsOfVTCProtocol", "RunGCM", "PrepareForANCOVA"),
// and the group map files gathered from them.
#include <string>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/plugin.h"
#include "frame/records.h"
#include "frame/report.h"
#include "frame/text.h"
#include "granger/frontend.h"
#include "granger/reporter.h"
#include "granger/settings.h"
#include "plugins/cohortlag/groupmaps.h"
#include "plugins/cohortlag/naming.h"
#include "plugins/cohortlag/selection.h"
#include "plugins/cohortlag/shell.h"
#include "safefile/names.h"

namespace cohortlag {

using frame::formatText;
using frame::hostApi;
using granger::GrangerSettings;

namespace {

// Hosts older than 2.2.0 are refused by initialise, which shows kTooOld.
constexpr frame::HostVersion kMinimumHost{2, 2, 0};
constexpr const char* kTooOld =
    "Sorry, can not execute the Leadlag - SylvaneZL version 2.2.0 or higher required.";

// Handed to granger::leave when "RunGCM" cannot load the VOI file.
constexpr frame::Exit kVoisNotLoaded = {"m", "Could not load VOIs!", "", false};

// Every host function the plug-in calls; initPlugin refuses a host lacking one.
constexpr const char* kUsedFunctions[] = {"zlLogText",
                                          "zlMessageBox",
                                          "zlShowLogTab",
                                          "zlShowBusyCursor",
                                          "zlStopBusyCursor",
                                          "zlGetIntegerInput",
                                          "zlGetOpenFileName",
                                          "zlGetPluginsPath",
                                          "zlGetStringParameter",
                                          "zlGetIntParameter",
                                          "zlSetStringParameter",
                                          "zlSetIntParameter",
                                          "zlGetCurrentVMR",
                                          "zlGetMainHeaderOfCurrentVMR",
                                          "zlLinkVTCToCurrentVMR",
                                          "zlGetVTCOfCurrentVMR",
                                          "zlSetVTCParametersOfCurrentVMR",
                                          "zlLoadVOIs",
                                          "zlGetVOIs",
                                          "zlGetVOI",
                                          "zlGetProtocol",
                                          "zlGetProtocolCondition",
                                          "zlDeleteNRVMPsOfCurrentVMR",
                                          "zlCreateNRVMPsForCurrentVMR",
                                          "zlGetNRVMPsOfCurrentVMR",
                                          "zlGetNRVMPOfCurrentVMR",
                                          "zlSetNRVMPParametersOfCurrentVMR",
                                          "zlSaveNRVMPsOfCurrentVMR",
                                          "zlLoadNRVMPsToCurrentVMR",
                                          "zlAddNRVMPsToCurrentVMR",
                                          "zlDeleteNRVMPMap"};

// Records the folder of the current anatomical volume as the base path of the group files and
// marks the object as checked, which "PrepareForANCOVA" requires; then publishes the VOIs the host
// holds to the dialog.
bool startCheck(Selections& selections, granger::Reporter& report) {
  if (!granger::hostHoldsAnatomicalVolume(report))
    return false;
  VMR_Header vmr{};
  hostApi.zlGetMainHeaderOfCurrentVMR(&vmr);
  // The base path ends with "/" so groupFileName can append a name directly; it is empty when the
  // VMR's file name has no "/".
  selections.basePath = folderOfPath(frame::fieldText(vmr.FileName));
  selections.startChecked = true;
  report.shell().log("Base path for resulting group maps:");
  report.shell().log(selections.basePath);
  report.shell().log(" ");
  const std::string voiFile = frame::stringParameter("VOIFile");
  // A VOI file name of three characters or fewer loads nothing, and the VOIs the host already
  // holds are listed instead.
  if (voiFile.size() > 3)
    hostApi.zlLoadVOIs(voiFile.c_str());
  VOIs_Header vois{};
  hostApi.zlGetVOIs(&vois);
  // The script reads this count to know how many "NameOfVOI-<i>" entries follow; they are numbered
  // from 1, while the host's VOIs count from 0.
  frame::setParameter("NrOfVOIsAvailable", vois.NrOfVOIs);
  for (int i = 0; i < vois.NrOfVOIs; ++i) {
    VOI_Record voi{};
    hostApi.zlGetVOI(i, &voi);
    frame::setParameter(formatText("NameOfVOI-%i", i + 1), frame::fieldText(voi.Name));
  }
  return true;
}

// Lists the conditions of the protocol that the named VTC links; false when the VTC does not link
// or has no protocol with conditions.
bool listProtocolConditions(granger::Reporter& report) {
  const std::string vtc = frame::stringParameter("VTCFile");
  // Linking the VTC is what makes its protocol the one zlGetProtocol returns below, so this must
  // come first.
  if (hostApi.zlLinkVTCToCurrentVMR(vtc.c_str(), 0) == 0) {
    report.log("Could not link the VTC '" + vtc + "' to the current VMR");
    return false;
  }
  Protocol_Record protocol{};
  // A protocol with no conditions fails without a log line, unlike a VTC that does not link.
  if (hostApi.zlGetProtocol(&protocol) == 0 || protocol.NrOfConditions <= 0)
    return false;
  frame::setParameter("NrOfConditions", protocol.NrOfConditions);
  // Published as "CondName-1" upward; the count goes first so the script knows how many names to
  // read.
  for (int i = 0; i < protocol.NrOfConditions; ++i) {
    ProtocolCondition_Record condition{};
    hostApi.zlGetProtocolCondition(i, &condition);
    frame::setParameter(formatText("CondName-%i", i + 1), frame::fieldText(condition.Name));
  }
  return true;
}

// The reference VOI of "RunGCM" into the settings and the object; false, with its box, the line and
// the end banner, when the VOI file has no such VOI.
bool takeSelectedVoi(Selections& selections, const VOIs_Header& vois, GrangerSettings& settings,
                     granger::Reporter& report) {
  // Counted from 0, and checked against the VOI count before takeVoi reads it.
  selections.selectedVoiIndex = frame::intParameter("SelectedVOIIndex");
  if (selections.selectedVoiIndex < 0 || selections.selectedVoiIndex >= vois.NrOfVOIs) {
    const std::string why = formatText(
        "<b>Invalid selection</b><br>There is no VOI %d: the VOI file holds %d VOIs (counted from 0).",
        selections.selectedVoiIndex, vois.NrOfVOIs);
    report.messageBox(why);
    report.log(why);
    report.endBanner();
    return false;
  }
  // The reference VOI is appended last, so settings.vois.back() is it; its name also becomes the
  // VOI that "PrepareForANCOVA" uses when subjects share a VOI.
  settings.vois.push_back(granger::takeVoi(kProfile, vois, selections.selectedVoiIndex));
  report.detail(settings.vois.back().Name);
  selections.voiName = settings.vois.back().Name;
  return true;
}

// A subject whose map file is one file with an earlier subject's of this session ("x/y" and "x_y"
// both give "x_y_...") would replace that subject's maps: refused before anything is written.
bool refuseAnotherSubjectsFile(const Selections& selections, const std::string& mapFile,
                               granger::Reporter& report) {
  // savedMaps holds a file and a subject for each run of this session that completed; entries of
  // the same subject are skipped, so a subject may rerun and replace its own maps.
  for (const auto& [file, subject] : selections.savedMaps) {
    if (subject == selections.subjectId || !safefile::sameFile(file, mapFile))
      continue;
    const std::string why = formatText(
        "<b>Invalid selection</b><br>The Granger maps of subject '%s' would be saved as '%s', which "
        "holds the maps of subject '%s' from an earlier run. Nothing was written.",
        selections.subjectId.c_str(), mapFile.c_str(), subject.c_str());
    report.messageBox(why);
    report.log(why);
    report.endBanner();
    // True here means refused: the caller stops before anything is computed or written.
    return true;
  }
  return false;
}

// The order matters: the VOIs are loaded and the host checked before the banner, the selections
// are read before the subject's run is chosen, and the map file is checked for collisions before
// anything is computed.
bool runGcm(Selections& selections, granger::Reporter& report) {
  const std::string voiFile = frame::stringParameter("VOIFile");
  // Unlike "StartCheck", a run needs the VOI file to load, whatever its name.
  if (hostApi.zlLoadVOIs(voiFile.c_str()) == 0)
    return granger::leave(report, kVoisNotLoaded);
  VOIs_Header vois{};
  if (!granger::hostHoldsRunDocuments(report, vois))
    return false;
  hostApi.zlShowLogTab();
  report.banner();
  GrangerSettings settings(kProfile);
  granger::loadSettings(settings, report);
  settings.inputFiles.push_back(voiFile);
  if (!takeSelectedVoi(selections, vois, settings, report))
    return false;
  selections.timeWindowMethod = frame::intParameter("SelectedTimeWindowMethod");
  selections.conditionName = frame::stringParameter("SelectedConditionName");
  selections.subjectId = frame::stringParameter("SubjectID");
  // Set before the run is chosen, so a failed run still lets "PrepareForANCOVA" start; that
  // command then refuses any subject whose map file is missing.
  selections.ranGcm = true;
  if (!granger::closeSelection(report, selectSubjectRun(settings, selections, report)))
    return false;
  // Every result of the run goes into the folder of the first VTC named by the dialog.
  const std::string folder = folderOfPath(frame::stringParameter("SubjVTC-1"));
  // Computed for the reference VOI in the same way resultBase below builds names, so the collision
  // check and the saved file agree.
  const std::string mapFile =
      subjectResultBase(folder, settings.outputPrefix, settings.vois.back().Name) + ".gcm";
  if (refuseAnotherSubjectsFile(selections, mapFile, report))
    return false;
  granger::GrangerRun run;
  // Called by computeAndReport for each selected VOI; it captures folder and settings by
  // reference, which are locals that live only until runGcm returns.
  run.resultBase = [&](const granger::VoiSelection& selected) {
    return subjectResultBase(folder, settings.outputPrefix, selected.Name);
  };
  if (!granger::computeAndReport(run, settings, report))
    return false;
  // Recorded only after a run completed, so a failed run never blocks another subject's file.
  selections.savedMaps.emplace_back(mapFile, selections.subjectId);
  return true;
}

// Refuses a host older than kMinimumHost or one that lacks any function in kUsedFunctions.
bool initialise() {
  return granger::initialiseShell(frame::kCohortlagBinding, kMinimumHost, kTooOld, kUsedFunctions, kProfile);
}

// The command of one execute; any other value returns false at once.
bool executeCommand(Selections& selections, bool logDetails) {
  // The busy cursor, the host listener and the reporter are built in this order because each is
  // handed the one before it.
  frame::BusyCursor busy;
  frame::HostListener<> host(busy);
  granger::Reporter report(host, kProfile, logDetails);
  // The command name is compared exactly, letter case included.
  const std::string command = frame::stringParameter("COMMAND");
  if (command == "StartCheck")
    return startCheck(selections, report);
  if (command == "GetCondsOfVTCProtocol")
    return listProtocolConditions(report);
  if (command == "RunGCM")
    return runGcm(selections, report);
  if (command == "PrepareForANCOVA")
    return prepareGroupMaps(selections, report);
  return false;
}

} // namespace

} // namespace cohortlag

// The plug-in object the host creates; its selections carry state from one execute call to the
// next, so "PrepareForANCOVA" sees what "StartCheck" and "RunGCM" recorded earlier.
class SY_EXPORT Cohortlag : public SYZLPluginInterface {
public:
  Cohortlag();
  ~Cohortlag() override;
  bool execute() override;
  bool initPlugin() override;

private:
  // Set to true by the constructor and never changed; handed to every command's reporter.
  bool logDetails;
  // Holds the base path, the subject, condition and VOI choices, and the list of saved map files
  // for the whole session.
  cohortlag::Selections selections;
};

Cohortlag::Cohortlag() : logDetails(true) {}
Cohortlag::~Cohortlag() = default;

// initialise runs through frame::callAtBoundary, as every execute does.
bool Cohortlag::initPlugin() {
  return frame::callAtBoundary([] { return cohortlag::initialise(); });
}

bool Cohortlag::execute() {
  return frame::callAtBoundary([this] {
    // The && stops at once when the host is not ready, so no command runs; otherwise the command
    // runs inside granger::withinMemory for this profile.
    return frame::hostReady() && granger::withinMemory(cohortlag::kProfile, [this] {
             return cohortlag::executeCommand(selections, logDetails);
           });
  });
}

// Exports the factory that creates a Cohortlag for the host and the texts the host reads: name,
// description, author, help page, dialog script and map loader.
SY_DEFINE_CREATE_PLUGIN(SYZLPluginInterface, Cohortlag)
SY_DEFINE_TEXT_EXPORT(getPluginName, "RFX Granger Causality Mapping (GCM) v2.5")
SY_DEFINE_TEXT_EXPORT(
    getPluginDescription,
    "Computes Granger Causality Maps (<i>GCM</i>s) for a reference region (VOI) across data of "
    "multiple subjects. A generic VOI may be used for all subjects or subject-specific VOI "
    "definitions, e.g. from individual localizer experiments. For more information, consult the "
    "<b><a href=\"Cohortlag_Help/index.html\">Cohortlag Help Page</a></b>.")
SY_DEFINE_TEXT_EXPORT(
    getAuthor, "<b>Multi-subject Granger causality mapping</b><br>Implementation: the Sylvane plug-ins "
               "project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "Cohortlag_Help/index.html")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "Cohortlag.js")
SY_DEFINE_TEXT_EXPORT(getRegistrationOfGenericComponentLoader, "Overlay Granger Causality Maps (gcm)")
