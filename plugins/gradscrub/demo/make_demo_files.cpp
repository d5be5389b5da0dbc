// Writes the Gradscrub demo's files into a folder: the in-scanner recording, its EEG and its heart
// pulses alone (the truth the verdict scores against) and the timing it was made with.
#include <cstdio>
#include <string>

#include "plugins/gradscrub/demo/synthetic.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gradscrub-demo-files <folder>\n");
    return 1;
  }
  const std::string folder = argv[1];
  gradscrub_demo::RecordingTruth truth;
  std::string error;
  if (!gradscrub_demo::writeRecording(gradscrub_demo::RecordingSpec(), folder + "/recording.ctc",
                                      folder + "/truth_eeg.ctc", folder + "/truth_pulse.ctc", truth, error) ||
      !gradscrub_demo::writeTruth(folder + "/truth.txt", truth, error)) {
    std::fprintf(stderr, "gradscrub-demo-files: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
