// The file names of Cohortlag.
#include "plugins/cohortlag/naming.h"

#include "granger/results.h"

namespace cohortlag {

using granger::safeFileNamePart;

std::string folderOfPath(const std::string& path) {
  // For "/data/s01/run1.vtc" this gives "/data/s01/"; only "/" counts as a separator.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* timeWindowTag(int timeWindowMethod) {
  // Only the exact value 1 selects the run-wise tag; 0, 2 or a negative value all give "_COND-".
  return timeWindowMethod == 1 ? "_RUNCOND-" : "_COND-";
}

std::string subjectOutputPrefix(const std::string& subjectId, int timeWindowMethod,
                                const std::string& conditionName) {
  // Subject "S01", method 0 and condition "Task" give "S01_COND-Task" whenever safeFileNamePart
  // leaves those parts unchanged.
  return safeFileNamePart(subjectId) + timeWindowTag(timeWindowMethod) + safeFileNamePart(conditionName);
}

std::string subjectResultBase(const std::string& folder, const std::string& outputPrefix,
                              const std::string& voiName) {
  return folder + outputPrefix + "_VOI-" + safeFileNamePart(voiName);
}

std::string subjectMapFile(const std::string& folder, const std::string& subjectId, int timeWindowMethod,
                           const std::string& conditionName, const std::string& voiName) {
  // Built from subjectResultBase, the same function runGcm uses for its result files, so the
  // preparation finds the file the run saved.
  return subjectResultBase(folder, subjectOutputPrefix(subjectId, timeWindowMethod, conditionName), voiName) +
         ".gcm";
}

std::string groupFileName(const std::string& basePath, const char* kind, int nrOfSubjects,
                          int timeWindowMethod, const std::string& conditionName,
                          const std::string& voiName) {
  // With kind "dGCM", 3 subjects, method 0, condition "Task" and VOI "Seed" this appends
  // "RFX-dGCM_N3_COND-Task_VOI-Seed.vmp" to basePath, which already ends with "/".
  return basePath + "RFX-" + kind + "_N" + std::to_string(nrOfSubjects) + timeWindowTag(timeWindowMethod) +
         safeFileNamePart(conditionName) + "_VOI-" + safeFileNamePart(voiName) + ".vmp";
}

} // namespace cohortlag
