// "PrepareForANCOVA" of Cohortlag.
#include "plugins/cohortlag/groupmaps.h"

#include <string>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/text.h"
#include "granger/results.h"
#include "plugins/cohortlag/naming.h"

namespace cohortlag {

namespace {

using frame::formatText;
using frame::hostApi;

// One pass gathers one map of every subject's pair: the INST map (first in a subject's file) or
// the dGCM map (second).
struct Pass {
  const char* kind;    // in the group file's name
  const char* mapName; // "Subject %s: ..."
  int keptMap;         // 0 or 1 of the subject's pair
};

constexpr Pass kPasses[] = {{"INST", "Subject %s: INST", 0}, {"dGCM", "Subject %s: dGCM", 1}};

// How the names of a subject's two maps end, as the run named them ("<condition>: Inst", ...).
constexpr const char* kSubjectMaps[] = {": Inst", ": dGCM"};

struct Request {
  int nrOfSubjects = 0;
  int timeWindowMethod = 0;
  bool subjectSpecificVois = false;
};

bool refuse(granger::Reporter& report, const std::string& why) {
  report.messageBox(why);
  report.log(why);
  return false;
}

bool endsWith(const std::string& text, const char* suffix) {
  const std::string s = suffix;
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

std::string mapName(int index) {
  NRVMP_Map map{};
  if (hostApi.zlGetNRVMPOfCurrentVMR(index, &map) == nullptr)
    return {};
  return frame::bufferText(map.Name);
}

// After a subject's file was loaded or added: exactly the maps of the earlier subjects and the
// subject's own pair, Inst then dGCM. Anything else would put another map in the group file.
bool holdsSubjectPair(int subject) {
  NRVMPs_Header set{};
  if (hostApi.zlGetNRVMPsOfCurrentVMR(&set) == nullptr || set.NrOfMaps != subject + 2)
    return false;
  for (int k = 0; k < 2; ++k) {
    if (!endsWith(mapName(subject + k), kSubjectMaps[k]))
      return false;
  }
  return true;
}

// The subject's identifiers from the dialog, into the object as the command keeps them.
std::string takeSubject(Selections& selections, const Request& request, int s) {
  selections.subjectId = frame::stringParameter(formatText("SubjID-%i", s + 1));
  const std::string folder = folderOfPath(frame::stringParameter(formatText("SubjDataFolder-%i", s + 1)));
  if (request.subjectSpecificVois)
    selections.voiName = frame::stringParameter(formatText("SubjVOIName-%i", s + 1));
  return subjectMapFile(folder, selections.subjectId, request.timeWindowMethod, selections.conditionName,
                        selections.voiName);
}

bool gatherPass(Selections& selections, const Request& request, const Pass& pass, granger::Reporter& report) {
  for (int s = 0; s < request.nrOfSubjects; ++s) {
    const std::string file = takeSubject(selections, request, s);
    bool loaded = true;
    if (s == 0)
      loaded = hostApi.zlLoadNRVMPsToCurrentVMR(file.c_str()) != 0;
    else
      hostApi.zlAddNRVMPsToCurrentVMR(file.c_str());
    if (!loaded || !holdsSubjectPair(s)) {
      return refuse(
          report,
          formatText("<b>Missing subject maps</b><br>The Granger maps of subject '%s' could not be "
                     "loaded from '%s', or the file does not hold its two maps (Inst, dGCM). No group "
                     "file was saved.",
                     selections.subjectId.c_str(), file.c_str()));
    }
    hostApi.zlDeleteNRVMPMap(s + 1 - pass.keptMap);
    NRVMP_Map map{};
    if (hostApi.zlGetNRVMPOfCurrentVMR(s, &map) == nullptr)
      return refuse(report,
                    formatText("Could not get the map of subject '%s'.", selections.subjectId.c_str()));
    frame::copyToHostBuffer(map.Name, formatText(pass.mapName, selections.subjectId.c_str()), "map name",
                            granger::frontEndPrefix(kProfile).c_str());
    hostApi.zlSetNRVMPParametersOfCurrentVMR(s, &map);
  }
  return true;
}

} // namespace

bool prepareGroupMaps(Selections& selections, granger::Reporter& report) {
  if (!selections.startChecked || !selections.ranGcm) {
    return refuse(report,
                  "<b>Nothing to prepare</b><br>Run \"StartCheck\" and \"RunGCM\" for every subject before "
                  "preparing the group maps.");
  }
  Request request;
  request.nrOfSubjects = frame::intParameter("NrOfSubjects");
  request.timeWindowMethod = frame::intParameter("SelectedTimeWindowMethod");
  request.subjectSpecificVois = frame::intParameter("SubjectSpecificVOIs") != 0;
  if (request.nrOfSubjects < 1 || request.nrOfSubjects > kMaxSubjects) {
    return refuse(report,
                  formatText("<b>Invalid number of subjects</b><br>The number of subjects (%d) must lie "
                             "between 1 and %d.",
                             request.nrOfSubjects, kMaxSubjects));
  }
  for (const Pass& pass : kPasses) {
    if (!gatherPass(selections, request, pass, report))
      return false;
    const std::string group =
        groupFileName(selections.basePath, pass.kind, request.nrOfSubjects, request.timeWindowMethod,
                      selections.conditionName, selections.voiName);
    if (!granger::saveVolumeMaps(group))
      return refuse(report, formatText("Could not save the group maps as '%s'.", group.c_str()));
  }
  return true;
}

} // namespace cohortlag
