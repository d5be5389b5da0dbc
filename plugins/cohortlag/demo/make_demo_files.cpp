// Writes the Cohortlag demo's subjects into the folder given as the only argument, one folder
// per subject.
#include <cstdio>
#include <string>

#include "plugins/cohortlag/demo/subjects.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cohortlag-demo-files <folder>\n");
    return 1;
  }
  for (const cohortlag_demo::Subject& subject : cohortlag_demo::kSubjects) {
    std::string error;
    if (!cohortlag_demo::writeSubjectFiles(std::string(argv[1]) + "/" + subject.folder, subject.seed,
                                           error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
