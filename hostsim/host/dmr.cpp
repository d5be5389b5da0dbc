// Diffusion runs (DMR): the scene directive and the host names that check the current document.
#include "hostsim/host/dmr.h"

#include "hostsim/host/exports.h"
#include "hostsim/host/scene.h"

namespace hostsim {

namespace {

// The usage text for the synthetic verb; the 5 given with it in the verb table matches the five
// words that follow the verb.
constexpr const char* kSyntheticUsage = "<name> <dimX> <dimY> <slices> <volumes>";

// dmr synthetic <name> <dimX> <dimY> <slices> <volumes>
bool syntheticVerb(const Words& words, std::string& error) {
  // Words 3 to 6 fill the four counts, in the order dimX, dimY, slices and volumes, after "dmr",
  // "synthetic" and the name.
  int counts[4] = {0, 0, 0, 0};
  if (!parseCounts(words, 3, 4, counts, error)) {
    return false;
  }
  // The product is checked against kMaxValues before the assign below allocates anything, so an
  // oversized request fails and adds no run.
  if (cappedProduct({counts[0], counts[1], counts[2], counts[3]}) > kMaxValues) {
    return fail(error, "dmr synthetic: too many samples");
  }
  auto run = std::make_unique<DmrDocument>();
  run->name = words[2];
  run->dimX = counts[0];
  run->dimY = counts[1];
  run->nrOfSlices = counts[2];
  run->nrOfVolumes = counts[3];
  // The counts are multiplied as size_t rather than int; for example, 128 x 128 x 60 x 100 gives
  // 98,304,000 zeroed samples, stored volume after volume.
  run->dwiData.assign(static_cast<std::size_t>(counts[0]) * static_cast<std::size_t>(counts[1]) *
                          static_cast<std::size_t>(counts[2]) * static_cast<std::size_t>(counts[3]),
                      0.0f);
  // The workspace takes ownership of the new run.
  workspace().add(std::move(run));
  return true;
}

const SceneVerb kVerbs[] = {
    {"synthetic", syntheticVerb, kSyntheticUsage, 5},
};
const SceneDirectiveRegistration kDirective{"dmr", kVerbs};

} // namespace

} // namespace hostsim

using hostsim::DmrDocument;
using hostsim::touchCurrent;

// Each of these exports only passes its own name to touchCurrent for DMR documents and reads or
// changes nothing in the run.
extern "C" void zlGetHeaderOfCurrentDMR() {
  touchCurrent<DmrDocument>("zlGetHeaderOfCurrentDMR");
}
extern "C" void zlSetHeaderOfCurrentDMR() {
  touchCurrent<DmrDocument>("zlSetHeaderOfCurrentDMR");
}
extern "C" void zlGetDWIFloatDataOfCurrentDMR() {
  touchCurrent<DmrDocument>("zlGetDWIFloatDataOfCurrentDMR");
}
extern "C" void zlGetDWIIntDataOfCurrentDMR() {
  touchCurrent<DmrDocument>("zlGetDWIIntDataOfCurrentDMR");
}
extern "C" void zlGetDWIDataOfCurrentDMR() {
  touchCurrent<DmrDocument>("zlGetDWIDataOfCurrentDMR");
}
extern "C" void zlConvertDWIFormatOfCurrentDMR() {
  touchCurrent<DmrDocument>("zlConvertDWIFormatOfCurrentDMR");
}
extern "C" void zlSaveDMR() {
  touchCurrent<DmrDocument>("zlSaveDMR");
}
extern "C" void zlSaveDMRAndDWI() {
  touchCurrent<DmrDocument>("zlSaveDMRAndDWI");
}
