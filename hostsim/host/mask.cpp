// The mask of the current anatomical volume: host functions and the "mask" directive.
#include "hostsim/host/mask.h"

#include "hostsim/formats/ownformats.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/volumemaps.h"
#include "hostsim/host/vtc.h"

namespace hostsim {

namespace {

bool loadMask(VmrDocument& vmr, const std::string& path, std::string& error) {
  hostformats::Mask file;
  if (!hostformats::readMask(path, file, error)) {
    return false;
  }
  auto mask = std::make_unique<MaskData>();
  mask->grid = Grid::ofBox(file.grid);
  // The grid the mask must lie on: the linked VTC's, else the volume-map set's. Box and
  // resolution must agree, so a mask of the same voxel count but another shape is refused.
  const VtcData* vtc = vtcOf(vmr);
  const VolumeMapSetData* set = volumeMapsOf(vmr);
  if (vtc != nullptr || set != nullptr) {
    const Grid expected = vtc != nullptr ? vtc->grid() : set->grid();
    if (mask->grid != expected) {
      return fail(error, path + ": the mask's grid (" + mask->grid.text() + ") differs from the " +
                             (vtc != nullptr ? "linked VTC's" : "volume maps'") + " (" + expected.text() +
                             ")");
    }
  }
  mask->path = path;
  mask->voxels = std::move(file.voxels);
  vmr.attach(std::move(mask));
  return true;
}

bool loadVerb(const Words& words, std::string& error) {
  VmrDocument* vmr = sceneCurrent<VmrDocument>("mask", error);
  return vmr != nullptr && loadMask(*vmr, words[2], error);
}

const SceneVerb kVerbs[] = {
    {"load", loadVerb, "<path>", 1},
};
const SceneDirectiveRegistration kDirective{"mask", kVerbs};

} // namespace

} // namespace hostsim

using namespace hostsim;

extern "C" int zlLoadMaskToCurrentVMR(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlLoadMaskToCurrentVMR");
  VmrDocument* vmr = requireCurrentVmr("zlLoadMaskToCurrentVMR");
  std::string error;
  if (vmr == nullptr) {
    return 0;
  }
  if (!guardedLoad(error, [&] { return loadMask(*vmr, path, error); })) {
    hostState().record("load failed", "zlLoadMaskToCurrentVMR: " + error);
    return 0;
  }
  return 1;
}

extern "C" unsigned char* zlGetMaskOfCurrentVMR() {
  VmrDocument* vmr = requireCurrentVmr("zlGetMaskOfCurrentVMR");
  MaskData* mask = vmr == nullptr ? nullptr : vmr->find<MaskData>();
  return mask == nullptr || mask->voxels.empty() ? nullptr : mask->voxels.data();
}
