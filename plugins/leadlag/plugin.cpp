// The Leadlag plug-in: Granger causality maps of one subject for chosen reference regions, every
// choice asked through the host's prompts and file dialogs, one whole run per execute.
#include <new>
#include <sstream>
#include <string>

#include "frame/host_api.h"
#include "frame/plugin.h"
#include "frame/records.h"
#include "frame/report.h"
#include "frame/text.h"
#include "granger/armodel.h"
#include "granger/frontend.h"
#include "granger/run.h"
#include "granger/settings.h"
#include "granger/vtcaccess.h"

namespace leadlag_plugin {

using frame::bufferText;
using frame::fieldText;
using frame::formatText;
using frame::hostApi;
using frame::HostText;
using granger::ConditionSelection;
using granger::GrangerSettings;
using granger::VoiSelection;
using granger::VtcIntervals;

constexpr frame::HostVersion kMinimumHost{2, 1, 0};
constexpr const char* kTooOld =
    "Sorry, can not execute the Leadlag - SylvaneZL version 2.1.0 or higher required.";
// The single-subject plug-in: every map type unless the settings file chooses others, the grid
// logged, VOI coordinates converted from coordinate system 3 on.
constexpr granger::GrangerProfile kProfile = [] {
  granger::GrangerProfile p{};
  p.logPrefix = "GCM>";
  p.versionText = "1.6";
  p.bannerName = "<b>GCM</b>";
  p.defaultMapTypes = granger::kAllMapTypes;
  p.mapTypesFixed = false;
  p.logsGrid = true;
  p.convertsAboveSystem3 = true;
  return p;
}();
constexpr const char* kPrefix = "GCM> ";
constexpr const char* kVtcFilter = "Volume Time Course Files (*.vtc)";

// Step results of the selections.
enum Selection : int { kCancelled = 0, kDone = 1, kInvalid = 2, kTerminal = 3 };

// Every host function the plug-in calls; initPlugin refuses a host lacking one.
constexpr const char* kUsedFunctions[] = {"zlLogText",
                                          "zlMessageBox",
                                          "zlShowLogTab",
                                          "zlShowBusyCursor",
                                          "zlStopBusyCursor",
                                          "zlGetIntegerInput",
                                          "zlGetTextInput",
                                          "zlGetOpenFileName",
                                          "zlGetSaveFileName",
                                          "zlGetPluginsPath",
                                          "zlGetCurrentVMR",
                                          "zlGetVTCOfCurrentVMR",
                                          "zlSetVTCParametersOfCurrentVMR",
                                          "zlGetVOIs",
                                          "zlGetVOI",
                                          "zlGetProtocol",
                                          "zlGetProtocolCondition",
                                          "zlDeleteNRVMPsOfCurrentVMR",
                                          "zlCreateNRVMPsForCurrentVMR",
                                          "zlGetNRVMPsOfCurrentVMR",
                                          "zlGetNRVMPOfCurrentVMR",
                                          "zlSetNRVMPParametersOfCurrentVMR",
                                          "zlSaveNRVMPsOfCurrentVMR"};

// The front end's prefix before the text and after every line end in it, in one host entry.
void logGrangerMessage(const std::string& text) {
  std::string out = kPrefix;
  for (const char c : text) {
    out.push_back(c);
    if (c == '\n')
      out += kPrefix;
  }
  frame::log(out);
}

void logEndBanner() {
  frame::log("\n//****************************************************************");
  frame::log("//  End Leadlag output");
  frame::log("//****************************************************************\n");
}

class Selector {
public:
  Selector(GrangerSettings& settings, const VOIs_Header& vois, bool logDetails)
      : settings_(settings), vois_(vois), logDetails_(logDetails) {}

  int selectRunInputs();

private:
  void detail(const std::string& text) {
    if (logDetails_)
      logGrangerMessage(text);
  }
  int selectReferenceVois();
  void appendVoi(int index);
  int selectConditionVtcs(ConditionSelection& condition, int method);
  int askIntervals(VtcIntervals& entry, int method);
  int askVolumeInterval(VtcIntervals& entry, const std::string& path, int p);
  int askProtocolIntervals(VtcIntervals& entry, const std::string& path, int p);

  GrangerSettings& settings_;
  const VOIs_Header& vois_;
  bool logDetails_;
};

int Selector::selectRunInputs() {
  settings_.XStart = settings_.XEnd = settings_.YStart = settings_.YEnd = -1;
  settings_.ZStart = settings_.ZEnd = settings_.Resolution = -1;
  settings_.maxNrOfVolumes = -1;
  const int vois = selectReferenceVois();
  if (vois != kDone)
    return vois;
  const int method = hostApi.zlGetIntegerInput(
      "<b>Interval selection</b><br>How do you want to select the vtc-intervals (conditions) used to compute "
      "the GCMs?<br><br><b>Choose an option:</b><br>1. Manually specify a single interval per VTC<br>2. "
      "Specify "
      "a condition from a loaded protocol (.prt) for every VTC to define the intervals",
      1, 1, 2);
  if (method < 1)
    return kCancelled;
  detail("\nSelected condition structure:\n");
  bool skipped = false;
  for (;;) {
    HostText name = {};
    if (hostApi.zlGetTextInput(
            "<b>Add a Condition</b><br> Give a name for a set of intervals (Condition) used "
            "to compute GCMs over (or press OK while empty to stop adding):",
            "", name) == 0)
      return kCancelled;
    const std::string text = bufferText(name);
    if (text.empty()) {
      if (settings_.conditions.empty() && skipped) {
        logGrangerMessage(granger::kNoConditionLeft);
        return kCancelled;
      }
      if (settings_.conditions.empty()) {
        hostApi.zlMessageBox("<b>Invalid selection</b><br>You have select at least one Condition. Try again "
                             "after closing this dialog");
        continue;
      }
      HostText prefix = {};
      if (hostApi.zlGetSaveFileName("Choose path and name-prefix for results:", "", "", prefix) == 0)
        return kCancelled;
      settings_.outputPrefix = bufferText(prefix);
      return kDone;
    }
    bool known = false;
    for (const ConditionSelection& c : settings_.conditions)
      known = known || c.Name == text;
    if (known) {
      hostApi.zlMessageBox("<b>Invalid selection</b><br>You have already selected that condition-name. Try "
                           "again after closing this messagebox.");
      continue;
    }
    settings_.conditions.push_back(ConditionSelection{text, {}});
    detail("<b>" + text + "</b>");
    ConditionSelection& condition = settings_.conditions.back();
    const int result = settings_.SeparateSourceTargetVTCs
                           ? granger::selectSourceTargetVtcs(
                                 settings_, condition,
                                 [&](VtcIntervals& entry, int32_t) { return askIntervals(entry, method); },
                                 [&](const std::string& line) { detail(line); })
                           : selectConditionVtcs(condition, method);
    if (result != kDone)
      return result;
    if (condition.vtcs.empty()) {
      logGrangerMessage(granger::conditionSkipped(condition.Name));
      settings_.conditions.pop_back();
      skipped = true;
    }
  }
}

void Selector::appendVoi(int index) {
  VOI_Record record{};
  const int32_t* coordinates = hostApi.zlGetVOI(index, &record);
  VoiSelection voi;
  voi.Name = fieldText(record.Name);
  voi.NrOfVoxels = record.NrOfVoxels;
  voi.voiIndex = index;
  voi.coordinates = coordinates;
  voi.convertCoordinates = vois_.CoordinateSystem >= 3 ? 1 : 0;
  settings_.vois.push_back(voi);
}

int Selector::selectReferenceVois() {
  const int n = vois_.NrOfVOIs;
  std::string prompt =
      "<b>Welcome to the Leadlag</b><br><br><b>Select VOIs</b><br>Each GCM is computed with respect to a "
      "selectable reference region (VOI). You can select multiple VOIs to compute multiple GCMs in one run "
      "of "
      "the Leadlag.<br><br><b>Add a VOI as a reference region:</b><br>0. <i>Stop selecting</i><br>";
  for (int i = 0; i < n; ++i) {
    VOI_Record record{};
    hostApi.zlGetVOI(i, &record);
    prompt += formatText("%i. %s<br>", i + 1, fieldText(record.Name).c_str());
  }
  prompt += formatText("%i. <i>Add all</i>", n + 1);
  detail("Selected VOI's:\n");
  for (;;) {
    const int k = hostApi.zlGetIntegerInput(prompt.c_str(), 1, 0, n + 1);
    if (k < 0)
      return kCancelled;
    if (k == 0) {
      if (!settings_.vois.empty())
        return kDone;
      hostApi.zlMessageBox(
          "<b>Invalid selection</b><br>You have select at least one VOI. Try again after closing "
          "this dialog");
      continue;
    }
    if (k == n + 1) {
      settings_.vois.clear();
      for (int i = 0; i < n; ++i)
        appendVoi(i);
      detail("Added <b>ALL</b> (other) VOI's in current VOI-list");
      return kDone;
    }
    if (k > n + 1)
      continue;
    bool known = false;
    for (const VoiSelection& v : settings_.vois)
      known = known || v.voiIndex == k - 1;
    if (known) {
      hostApi.zlMessageBox("<b>Invalid selection</b><br>You have already selected that VOI. Try again after "
                           "closing this messagebox.");
      continue;
    }
    appendVoi(k - 1);
    detail("<b>" + settings_.vois.back().Name + "</b>");
  }
}

int Selector::askIntervals(VtcIntervals& entry, int method) {
  if (method == 1)
    return askVolumeInterval(entry, entry.sourceVtc, settings_.AutoRegressionOrder);
  if (method == 2)
    return askProtocolIntervals(entry, entry.sourceVtc, settings_.AutoRegressionOrder);
  logGrangerMessage("ERROR: Unknown VTC interval specification method");
  return kTerminal;
}

int Selector::selectConditionVtcs(ConditionSelection& condition, int method) {
  const std::string title =
      formatText("Add a VTC for condition: %s (cancel to stop adding)", condition.Name.c_str());
  for (;;) {
    std::string path;
    // A cancel ends the condition, with its VTCs or none: asking again would never end.
    if (!granger::openFile(title, kVtcFilter, path))
      return kDone;
    bool known = false;
    for (const VtcIntervals& e : condition.vtcs)
      known = known || (e.sourceVtc == path && e.targetVtc == path);
    if (known) {
      hostApi.zlMessageBox(
          "<b>Invalid selection</b><br>You have already selected that VTC for this condition. "
          "Try again after closing this messagebox.");
      continue;
    }
    if (!granger::checkVtcGrid(path, settings_)) {
      hostApi.zlMessageBox(
          "<b>Invalid selection</b><br>Either could not open vtc or the selected vtc is not of the same "
          "dimensions as previously selected ones. Resolution (3mm, 2mm, or 1mm) and reference space "
          "(un-transformed, ACPC, or TAL) must be the same for all VTCs.");
      continue;
    }
    condition.vtcs.push_back(VtcIntervals{path, path, {}, nullptr, nullptr});
    detail("\t" + path);
    const int result = askIntervals(condition.vtcs.back(), method);
    if (result != kDone)
      return result;
  }
}

int Selector::askVolumeInterval(VtcIntervals& entry, const std::string& path, int p) {
  for (;;) {
    const int first = hostApi.zlGetIntegerInput(
        formatText("Specify <b>first</b> time-point(volume) of interval in<br><i>%s</i>", path.c_str())
            .c_str(),
        5, 1, 1000000);
    if (first < 1)
      return kCancelled;
    const int last = hostApi.zlGetIntegerInput(
        formatText("Specify <b>last</b> time-point(volume) of interval in<br><i>%s</i>", path.c_str())
            .c_str(),
        100, 1, 1000000);
    if (last < 1)
      return kCancelled;
    if (static_cast<long long>(last) - first + 1 <= p) {
      hostApi.zlMessageBox(
          formatText("<b>Invalid selection</b><br>The interval (%d, %d) is too short: last-first+1 "
                     "must be greater than AR-order(%d)<br><br>Try again after closing this dialog",
                     first, last, p)
              .c_str());
      continue;
    }
    if (last - first + 1 < granger::minimumSegmentLength(p)) {
      hostApi.zlMessageBox(("<b>Invalid selection</b><br>" + granger::intervalTooShortForFit(first, last, p) +
                            "<br><br>Try again after closing this dialog")
                               .c_str());
      continue;
    }
    entry.intervals.emplace_back(first, last);
    detail(formatText("\t\t%d\t-\t%d", first, last));
    return kDone;
  }
}

int Selector::askProtocolIntervals(VtcIntervals& entry, const std::string& path, int p) {
  std::string protocol;
  if (!granger::openFile("Specify a protocol file with VOLUME time-resolution", "Protocol Files (*.prt)",
                         protocol))
    return kCancelled;
  VTC_Header vtc{};
  hostApi.zlGetVTCOfCurrentVMR(&vtc);
  if (vtc.Status == -1) {
    logGrangerMessage("ERROR: Could not get access to VTC");
    return kTerminal;
  }
  frame::copyField(vtc.ProtocolFile, protocol);
  hostApi.zlSetVTCParametersOfCurrentVMR(&vtc);
  Protocol_Record record{};
  if (hostApi.zlGetProtocol(&record) == 0) {
    logGrangerMessage("ERROR: Could not get access to protocol definition");
    return kTerminal;
  }
  if (record.NrOfConditions < 1) {
    logGrangerMessage("ERROR: The protocol '" + protocol + "' defines no condition");
    return kInvalid;
  }
  std::string prompt =
      formatText("<b>Select a PRT Condition</b><br>Select a single condition from the currently "
                 "loaded protocol to specify the intervals for the current GCM condition in "
                 "<i>%s</i><br><br><b>Select:</b><br>",
                 path.c_str());
  for (int i = 0; i < record.NrOfConditions; ++i) {
    ProtocolCondition_Record condition{};
    hostApi.zlGetProtocolCondition(i, &condition);
    prompt += formatText("%i. %s<br>", i + 1, fieldText(condition.Name).c_str());
  }
  const int k = hostApi.zlGetIntegerInput(prompt.c_str(), 1, 1, record.NrOfConditions);
  if (k < 1)
    return kCancelled;
  if (k > record.NrOfConditions) {
    logGrangerMessage(formatText("ERROR: There is no protocol condition %d", k));
    return kInvalid;
  }
  ProtocolCondition_Record condition{};
  hostApi.zlGetProtocolCondition(k - 1, &condition);
  return granger::takeProtocolIntervals(record, condition, vtc.TR, p, entry, logGrangerMessage,
                                        [&](const std::string& text) { detail(text); });
}

void logBanner() {
  frame::log("\n//****************************************************************");
  frame::log("//  G R A N G E R   C A U S A L I T Y   M A P P I N G                 ");
  frame::log(std::string("//  ") + kProfile.bannerName + " -  SYZL Plugin Version " + kProfile.versionText);
  frame::log("//  The GCM Help Pages (via 'Description of Plugins...')");
  frame::log("//****************************************************************\n");
}

bool execute(bool logDetails) {
  VOIs_Header vois{};
  if (!granger::hostHoldsRunDocuments(vois))
    return false;
  hostApi.zlShowLogTab();
  logBanner();
  std::ostringstream messages;
  GrangerSettings settings(kProfile);
  granger::loadGrangerSettings(settings, hostApi.zlGetPluginsPath, logGrangerMessage);
  logGrangerMessage("Running. Waiting for user selections...\n");
  Selector selector(settings, vois, logDetails);
  const int selected = selector.selectRunInputs();
  if (logDetails)
    logGrangerMessage("");
  if (selected != kDone) {
    if (selected == kCancelled)
      logGrangerMessage("Canceled by user.");
    else if (selected == kTerminal)
      logGrangerMessage("Terminal error, sorry. Exiting...");
    logEndBanner();
    return false;
  }
  granger::GrangerRun run;
  run.hostLog = frame::log;
  return granger::computeAndReport(run, settings, messages, logGrangerMessage, logEndBanner);
}

bool initialise() {
  if (!frame::bindHostFunctions(frame::kLeadlagBinding))
    return false;
  if (!frame::passesVersionGate(kMinimumHost, kTooOld))
    return false;
  if (!frame::requireHostFunctions(kUsedFunctions, kPrefix))
    return false;
  frame::markHostReady();
  return true;
}

} // namespace leadlag_plugin

class SY_EXPORT Leadlag : public SYZLPluginInterface {
public:
  Leadlag();
  ~Leadlag() override;
  bool execute() override;
  bool initPlugin() override;

private:
  bool logDetails;
};

Leadlag::Leadlag() : logDetails(true) {}
Leadlag::~Leadlag() = default;

bool Leadlag::initPlugin() {
  return frame::callAtBoundary([] { return leadlag_plugin::initialise(); });
}

bool Leadlag::execute() {
  return frame::callAtBoundary([this] {
    if (!frame::hostReady())
      return false;
    try {
      return leadlag_plugin::execute(logDetails);
    } catch (const std::bad_alloc&) {
      // The busy cursor's guard has stopped it while unwinding.
      leadlag_plugin::logGrangerMessage("Not enough memory for this run. Exiting...");
      return false;
    }
  });
}

SY_DEFINE_CREATE_PLUGIN(SYZLPluginInterface, Leadlag)
SY_DEFINE_TEXT_EXPORT(getPluginName, "Granger Causality Mapping (GCM) v1.6")
SY_DEFINE_TEXT_EXPORT(getPluginDescription,
                      "Computes Granger Causality Maps (<i>GCM</i>s) for selected reference regions "
                      "(VOIs).<br><br>Granger causality mapping is a technique which explores directed "
                      "influences (effective connectivity) between distinct regions in fMRI data. See The "
                      "<b><a href=\"GCM_Help/main.html\">GCM Help Pages</a></b> for more...<br>")
SY_DEFINE_TEXT_EXPORT(getAuthor,
                      "<b>Granger causality mapping</b><br>Implementation: the Sylvane plug-ins project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "GCM_Help/main.html")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "")
SY_DEFINE_TEXT_EXPORT(getRegistrationOfGenericComponentLoader, "Overlay Granger Causality Maps (gcm)")
