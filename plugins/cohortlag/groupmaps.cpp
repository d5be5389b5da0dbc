// "PrepareForANCOVA" of Cohortlag.
#include "plugins/cohortlag/groupmaps.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/text.h"
#include "granger/results.h"
#include "plugins/cohortlag/naming.h"
#include "safefile/names.h"
#include "safefile/outputset.h"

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

// One subject of the group files, from the dialog: its ID, its VOI and its map file.
struct Subject {
  std::string id;
  std::string voi;
  std::string file;
};

Subject subjectOf(const Selections& selections, const Request& request, int s) {
  Subject subject;
  subject.id = frame::stringParameter(formatText("SubjID-%i", s + 1));
  const std::string folder = folderOfPath(frame::stringParameter(formatText("SubjDataFolder-%i", s + 1)));
  subject.voi = request.subjectSpecificVois ? frame::stringParameter(formatText("SubjVOIName-%i", s + 1))
                                            : selections.voiName;
  subject.file =
      subjectMapFile(folder, subject.id, request.timeWindowMethod, selections.conditionName, subject.voi);
  return subject;
}

std::string missingMaps(const Subject& subject) {
  return formatText(
      "<b>Missing subject maps</b><br>The Granger maps of subject '%s' could not be loaded from "
      "'%s', or the file does not hold its two maps (Inst, dGCM). No group file was saved.",
      subject.id.c_str(), subject.file.c_str());
}

// Subjects the dialog left unnamed all name one file that is not there: they are missing, which
// is said before any two names are compared. "" when every subject's map file is there.
std::string missingSubject(const std::vector<Subject>& subjects) {
  for (const Subject& subject : subjects) {
    struct stat st {};
    if (::stat(subject.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return missingMaps(subject);
  }
  return {};
}

// Two subjects whose map files are one file would put one subject's maps in the group files twice,
// and a group file that is a subject's map file (or the other group file) would destroy it.
bool refuseCollidingFiles(const std::vector<Subject>& subjects, const std::vector<std::string>& groups,
                          granger::Reporter& report) {
  std::vector<safefile::NamedFile> files; // each named by its subject
  for (const Subject& subject : subjects)
    files.push_back({subject.file, subject.id});
  if (const auto same = safefile::findCollision(files, {})) {
    return refuse(report,
                  formatText("<b>Invalid selection</b><br>The Granger maps of subjects '%s' and '%s' "
                             "are one file, '%s': the group files would hold one subject's maps "
                             "twice. No group file was saved.",
                             same->other.role.c_str(), same->output.role.c_str(), same->output.path.c_str()));
  }
  std::vector<safefile::NamedFile> groupFiles;
  for (const std::string& group : groups)
    groupFiles.push_back({group, {}});
  if (const auto same = safefile::findCollision(groupFiles, files)) {
    const std::string other = same->otherIsInput
                                  ? formatText("the Granger maps of subject '%s' ('%s')",
                                               same->other.role.c_str(), same->other.path.c_str())
                                  : "the group file '" + same->other.path + "'";
    return refuse(report,
                  formatText("<b>Invalid selection</b><br>The group file '%s' and %s are one file. No "
                             "group file was saved.",
                             same->output.path.c_str(), other.c_str()));
  }
  return true;
}

// Where a set of group files writes its notes.
safefile::OutputSet::Log logTo(granger::Reporter& report) {
  return [&report](const std::string& note) { report.log(note); };
}

// Refuses with why once the group files this call replaced are back; says so when one could not be.
bool refusePuttingBack(granger::Reporter& report, safefile::OutputSet& outputs, const std::string& why) {
  const safefile::OutputSet::Ending ending =
      outputs.end(false, {"", "<br>Not every earlier group file could be put back: "}, logTo(report));
  return refuse(report,
                why + ending.said +
                    (ending.outcome == safefile::OutputSet::Outcome::NotAllPutBack ? ending.error : ""));
}

// "" when the pass gathered every subject's map; else why not.
std::string gatherPass(Selections& selections, const std::vector<Subject>& subjects, const Pass& pass) {
  for (int s = 0; s < static_cast<int>(subjects.size()); ++s) {
    const Subject& subject = subjects[static_cast<std::size_t>(s)];
    selections.subjectId = subject.id;
    selections.voiName = subject.voi;
    bool loaded = true;
    if (s == 0)
      loaded = hostApi.zlLoadNRVMPsToCurrentVMR(subject.file.c_str()) != 0;
    else
      hostApi.zlAddNRVMPsToCurrentVMR(subject.file.c_str());
    if (!loaded || !holdsSubjectPair(s))
      return missingMaps(subject);
    hostApi.zlDeleteNRVMPMap(s + 1 - pass.keptMap);
    NRVMP_Map map{};
    if (hostApi.zlGetNRVMPOfCurrentVMR(s, &map) == nullptr)
      return formatText("Could not get the map of subject '%s'. No group file was saved.",
                        subject.id.c_str());
    frame::copyToHostBuffer(map.Name, formatText(pass.mapName, subject.id.c_str()), "map name",
                            granger::frontEndPrefix(kProfile).c_str());
    hostApi.zlSetNRVMPParametersOfCurrentVMR(s, &map);
  }
  return {};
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
  std::vector<Subject> subjects;
  for (int s = 0; s < request.nrOfSubjects; ++s)
    subjects.push_back(subjectOf(selections, request, s));
  // The group files carry the VOI name the passes leave: the last subject's.
  std::vector<std::string> groups;
  for (const Pass& pass : kPasses)
    groups.push_back(groupFileName(selections.basePath, pass.kind, request.nrOfSubjects,
                                   request.timeWindowMethod, selections.conditionName, subjects.back().voi));
  const std::string absent = missingSubject(subjects);
  if (!absent.empty())
    return refuse(report, absent);
  if (!refuseCollidingFiles(subjects, groups, report))
    return false;
  safefile::OutputSet outputs;
  for (std::size_t p = 0; p < groups.size(); ++p) {
    const std::string missing = gatherPass(selections, subjects, kPasses[p]);
    if (!missing.empty())
      return refusePuttingBack(report, outputs, missing);
    std::string why;
    if (!outputs.keepAside(groups[p], why)) {
      return refusePuttingBack(
          report, outputs,
          formatText("Could not save the group maps as '%s': %s. No group file was saved.", groups[p].c_str(),
                     why.c_str()));
    }
    if (!granger::saveVolumeMaps(groups[p])) {
      return refusePuttingBack(
          report, outputs,
          formatText("Could not save the group maps as '%s': %s. No group file was saved.", groups[p].c_str(),
                     granger::unsavedReason(groups[p]).c_str()));
    }
  }
  const safefile::OutputSet::Ending ending =
      outputs.end(true, {". No group file was saved.", ". Not every earlier group file could be put back."},
                  logTo(report));
  if (!ending.committed())
    return refuse(report, "Could not put the group files in place: " + ending.error + ending.said);
  return true;
}

} // namespace cohortlag
