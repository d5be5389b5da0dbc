// Writes the Basisclean demo's files into a folder: the recording, the same without the artifact,
// and the protocol whose condition "Artifact" holds the trigger samples.
#include <cstdio>
#include <string>

#include "formats/prt.h"
#include "plugins/basisclean/demo/synthetic.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: basisclean-demo-files <folder>\n");
    return 1;
  }
  const std::string folder = argv[1];
  const basisclean_demo::DemoRecording d = basisclean_demo::makeDemoRecording();
  formats::PrtFile prt;
  prt.timeUnit = formats::PrtTimeUnit::Volumes;
  prt.experiment = "Synthetic artifact";
  formats::PrtCondition artifact;
  artifact.name = "Artifact";
  artifact.red = 255;
  for (int t : d.triggers) {
    artifact.starts.push_back(t);
    artifact.ends.push_back(t);
  }
  prt.conditions.push_back(artifact);
  std::string error;
  if (!basisclean_demo::saveFloatRecording(folder + "/recording.ctc", d.recorded, d.fs, 2) ||
      !basisclean_demo::saveFloatRecording(folder + "/clean.ctc", d.clean, d.fs, 2) ||
      !formats::writePrt(folder + "/artifacts.prt", prt, error)) {
    std::fprintf(stderr, "basisclean-demo-files: cannot write into %s %s\n", folder.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
