// The Cohortlag demo's subject files.
#include "plugins/cohortlag/demo/subjects.h"

#include <filesystem>

#include "formats/prt.h"
#include "granger/demo/synthetic.h"

namespace cohortlag_demo {

// The folder is made before either file is written, and an error from making it is dropped: a
// folder that cannot be made shows up as a failure of writePrt below, with its message in error.
bool writeSubjectFiles(const std::string& folder, uint32_t seed, std::string& error) {
  formats::PrtFile prt;
  prt.timeUnit = formats::PrtTimeUnit::Volumes;
  prt.experiment = "Cohortlag demo";
  prt.conditions = {{"Rest", {1}, {10}, 128, 128, 128}, {"Task", {11}, {120}, 255, 0, 0}};
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  granger_demo::SceneSpec spec;
  spec.seed = seed;
  formats::VtcFile vtc = granger_demo::makeSceneVtc(spec);
  // The VTC names its protocol by a bare file name, so it refers to the "task.prt" written beside
  // "run1.vtc" in the same folder.
  vtc.nrOfLinkedProtocols = 1;
  vtc.protocolFile = "task.prt";
  // The && stops at the first failure: the VTC is not written when the PRT cannot be, and error
  // keeps that first message.
  return formats::writePrt(folder + "/task.prt", prt, error) &&
         formats::writeVtc(folder + "/run1.vtc", vtc, error);
}

} // namespace cohortlag_demo
