// The Leadlag plug-in: Granger causality maps of one subject for chosen reference regions, every
// choice asked through the host's prompts and file dialogs, one whole run per execute.
#include <string>

#include "frame/host_api.h"
#include "frame/plugin.h"
#include "frame/records.h"
#include "frame/report.h"
#include "frame/text.h"
#include "granger/frontend.h"
#include "granger/reporter.h"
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
using granger::kCancelled;
using granger::kDone;
using granger::kTerminal;
using granger::VoiSelection;
using granger::VtcIntervals;

// Oldest host version accepted; initialise passes it with kTooOld to initialiseShell.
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
                                          "zlSaveNRVMPsOfCurrentVMR",
                                          "zlLoadNRVMPsToCurrentVMR"};

// Gathers a run's choices into the shared settings through host prompts and logs them to the
// reporter. selectRunInputs runs the VOI, interval-method and condition steps in that order. Each
// step returns kDone to go on, or another code that ends the selection with that result.
class Selector {
public:
  Selector(GrangerSettings& settings, const VOIs_Header& vois, granger::Reporter& report)
      : settings_(settings), vois_(vois), report_(report) {}

  int selectRunInputs();

private:
  int selectReferenceVois();
  int selectConditions(int method);
  int selectConditionVtcs(ConditionSelection& condition, int method);
  int askIntervals(VtcIntervals& entry, int method);
  int askVolumeInterval(VtcIntervals& entry, const std::string& path, int p);
  int askProtocolIntervals(VtcIntervals& entry, const std::string& path, int p);

  // References held for the Selector's lifetime, so the caller keeps the objects alive.
  GrangerSettings& settings_;
  const VOIs_Header& vois_;
  granger::Reporter& report_;
};

int Selector::selectRunInputs() {
  granger::forgetGrid(settings_);
  const int vois = selectReferenceVois();
  if (vois != kDone)
    return vois;
  // 1 asks for a volume interval per VTC, and 2 takes intervals from a protocol condition. The
  // prompt offers 1..2 with 1 as default, and a value below 1 counts as cancel.
  const int method = hostApi.zlGetIntegerInput(granger::kIntervalMethodPrompt, 1, 1, 2);
  if (method < 1)
    return kCancelled;
  report_.detail(granger::kConditionStructure);
  return selectConditions(method);
}

// Conditions until an empty name, then the output prefix.
int Selector::selectConditions(int method) {
  // A cancel ends with kCancelled. An empty name stops adding only once a condition exists, and
  // then the output prefix is asked.
  for (;;) {
    HostText name = {};
    if (hostApi.zlGetTextInput(
            "<b>Add a Condition</b><br> Give a name for a set of intervals (Condition) used "
            "to compute GCMs over (or press OK while empty to stop adding):",
            "", name) == 0)
      return kCancelled;
    const std::string text = bufferText(name);
    if (text.empty()) {
      if (settings_.conditions.empty()) {
        report_.messageBox(granger::kNoCondition);
        continue;
      }
      HostText prefix = {};
      if (hostApi.zlGetSaveFileName("Choose path and name-prefix for results:", "", "", prefix) == 0)
        return kCancelled;
      settings_.outputPrefix = bufferText(prefix);
      return kDone;
    }
    // Names must be unique within the run; a repeat is refused and asked again.
    bool known = false;
    for (const ConditionSelection& c : settings_.conditions)
      known = known || c.Name == text;
    if (known) {
      report_.messageBox("<b>Invalid selection</b><br>You have already selected that condition-name. Try "
                         "again after closing this messagebox.");
      continue;
    }
    // The condition is appended first, so its VTCs are added to the stored entry through the
    // reference below.
    settings_.conditions.push_back(ConditionSelection{text, {}});
    report_.detail("<b>" + text + "</b>");
    ConditionSelection& condition = settings_.conditions.back();
    // With separate source and target VTCs each pair is asked for; otherwise one VTC serves as
    // both. The lambda ignores the volume count.
    const int result =
        settings_.SeparateSourceTargetVTCs
            ? granger::selectSourceTargetVtcs(
                  settings_, condition,
                  [&](VtcIntervals& entry, int32_t) { return askIntervals(entry, method); }, report_)
            : selectConditionVtcs(condition, method);
    if (result != kDone)
      return result;
  }
}

// The menu lists 0 to stop, 1..n for the VOIs and n + 1 for all; with three VOIs, 4 adds all. A
// negative answer cancels, and 0 ends the step only once a VOI is held.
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
  report_.detail("Selected VOI's:\n");
  for (;;) {
    const int k = hostApi.zlGetIntegerInput(prompt.c_str(), 1, 0, n + 1);
    if (k < 0)
      return kCancelled;
    if (k == 0) {
      if (!settings_.vois.empty())
        return kDone;
      report_.messageBox("<b>Invalid selection</b><br>You have select at least one VOI. Try again after "
                         "closing this dialog");
      continue;
    }
    if (k == n + 1) {
      // Choosing all replaces earlier single picks, so no VOI is taken twice.
      settings_.vois.clear();
      for (int i = 0; i < n; ++i)
        settings_.vois.push_back(granger::takeVoi(kProfile, vois_, i));
      report_.detail("Added <b>ALL</b> (other) VOI's in current VOI-list");
      return kDone;
    }
    // Values above the menu are asked again without a message.
    if (k > n + 1)
      continue;
    bool known = false;
    // A VOI is identified by its index in the host's list, k - 1.
    for (const VoiSelection& v : settings_.vois)
      known = known || v.voiIndex == k - 1;
    if (known) {
      report_.messageBox("<b>Invalid selection</b><br>You have already selected that VOI. Try again after "
                         "closing this messagebox.");
      continue;
    }
    settings_.vois.push_back(granger::takeVoi(kProfile, vois_, k - 1));
    report_.detail("<b>" + settings_.vois.back().Name + "</b>");
  }
}

// Both methods read the entry's source VTC and get the autoregression order. Any other method
// value is logged and ends as kTerminal.
int Selector::askIntervals(VtcIntervals& entry, int method) {
  if (method == 1)
    return askVolumeInterval(entry, entry.sourceVtc, settings_.AutoRegressionOrder);
  if (method == 2)
    return askProtocolIntervals(entry, entry.sourceVtc, settings_.AutoRegressionOrder);
  report_.log(granger::kUnknownIntervalMethod);
  return kTerminal;
}

// Each VTC is both source and target of its entry, so a repeat is found with the same path given
// twice. A VTC failing checkVtcGrid is refused, any refusal text is logged, and the VTC is asked
// again.
int Selector::selectConditionVtcs(ConditionSelection& condition, int method) {
  const std::string title =
      formatText("Add a VTC for condition: %s (cancel to stop adding)", condition.Name.c_str());
  for (;;) {
    std::string path;
    // A cancel closes a condition that has a VTC and ends the run otherwise: asking again would
    // never end for a user who wants out.
    if (!granger::openVtc(title, path))
      return condition.vtcs.empty() ? kCancelled : kDone;
    bool known = false;
    for (const VtcIntervals& e : condition.vtcs)
      known = known || granger::namesVtcPair(e, path, path);
    if (known) {
      report_.messageBox(granger::kSameVtc);
      continue;
    }
    std::string refusal;
    if (!granger::checkVtcGrid(path, settings_, nullptr, &refusal)) {
      report_.messageBox(granger::kBadVtc);
      if (!refusal.empty())
        report_.log(refusal);
      continue;
    }
    condition.vtcs.push_back(VtcIntervals{path, path, {}, nullptr, nullptr});
    report_.detail("\t" + path);
    const int result = askIntervals(condition.vtcs.back(), method);
    if (result != kDone)
      return result;
  }
}

// Asks for one interval, with first defaulting to 5 and last to 100, both limited to 1..1000000.
// It asks again while the interval holds no more than p volumes; 5..100 holds 96. A cancel at
// either prompt returns kCancelled.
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
    // Computed in 64 bits. Last before first gives a length of zero or less, which is refused too.
    if (static_cast<long long>(last) - first + 1 <= p) {
      report_.messageBox(granger::intervalNotLongerThanOrder(first, last, p));
      continue;
    }
    entry.intervals.emplace_back(first, last);
    report_.detail(granger::intervalLine(first, last));
    return kDone;
  }
}

// Writes the chosen protocol's path into the current VMR's VTC parameters before zlGetProtocol
// reads the protocol back, and records it among the input files. The user then picks one
// condition, 1..N. takeProtocolIntervals fills the entry using the VTC's TR and p.
int Selector::askProtocolIntervals(VtcIntervals& entry, const std::string& path, int p) {
  std::string protocol;
  if (!granger::openProtocol(protocol))
    return kCancelled;
  VTC_Header vtc{};
  hostApi.zlGetVTCOfCurrentVMR(&vtc);
  // Without the VTC the protocol cannot be attached, so the run ends here.
  if (vtc.Status == -1) {
    report_.log(granger::kNoVtcAccess);
    return kTerminal;
  }
  frame::copyField(vtc.ProtocolFile, protocol);
  hostApi.zlSetVTCParametersOfCurrentVMR(&vtc);
  settings_.inputFiles.push_back(protocol);
  Protocol_Record record{};
  if (hostApi.zlGetProtocol(&record) == 0) {
    report_.log(granger::kNoProtocolAccess);
    return kTerminal;
  }
  if (record.NrOfConditions < 1) {
    report_.log("ERROR: The protocol '" + protocol + "' defines no condition");
    return granger::kInvalid;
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
    report_.log(formatText("ERROR: There is no protocol condition %d", k));
    return granger::kInvalid;
  }
  ProtocolCondition_Record condition{};
  hostApi.zlGetProtocolCondition(k - 1, &condition);
  return granger::takeProtocolIntervals(record, condition, vtc.TR, p, entry, report_);
}

// First checks that the host holds the run's documents, then shows the log and banner and loads
// settings. The Selector then gathers inputs, and the computation follows. A false from the first
// check or from closeSelection ends execute without computing.
bool execute(bool logDetails) {
  frame::BusyCursor busy;
  frame::HostListener<> host(busy);
  granger::Reporter report(host, kProfile, logDetails);
  VOIs_Header vois{};
  if (!granger::hostHoldsRunDocuments(report, vois))
    return false;
  hostApi.zlShowLogTab();
  report.banner();
  GrangerSettings settings(kProfile);
  granger::loadSettings(settings, report);
  report.log("Running. Waiting for user selections...\n");
  Selector selector(settings, vois, report);
  if (!granger::closeSelection(report, selector.selectRunInputs()))
    return false;
  granger::GrangerRun run;
  return granger::computeAndReport(run, settings, report);
}

// Hands the binding, the minimum version with its refusal text, the used host functions and the
// profile to initialiseShell.
bool initialise() {
  return granger::initialiseShell(frame::kLeadlagBinding, kMinimumHost, kTooOld, kUsedFunctions, kProfile);
}

} // namespace leadlag_plugin

// Host-facing plug-in object that forwards initPlugin and execute into leadlag_plugin through
// callAtBoundary.
class SY_EXPORT Leadlag : public SYZLPluginInterface {
public:
  Leadlag();
  ~Leadlag() override;
  bool execute() override;
  bool initPlugin() override;

private:
  // Set true by the constructor and not changed here; passed on to the Reporter.
  bool logDetails;
};

Leadlag::Leadlag() : logDetails(true) {}
Leadlag::~Leadlag() = default;

bool Leadlag::initPlugin() {
  return frame::callAtBoundary([] { return leadlag_plugin::initialise(); });
}

// withinMemory and the run are reached only when hostReady holds, since && skips them otherwise.
bool Leadlag::execute() {
  return frame::callAtBoundary([this] {
    return frame::hostReady() && granger::withinMemory(leadlag_plugin::kProfile, [this] {
             return leadlag_plugin::execute(logDetails);
           });
  });
}

// Exported entry points: the Leadlag factory and the texts the host reads for name, description,
// author, help file, GUI script and loader registration.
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
