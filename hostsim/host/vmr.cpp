// Anatomical volumes (VMR): host functions, the "vmr" and "cross" directives.
#include <algorithm>
#include <cstring>

#include "formats/bytes.h"
#include "hostsim/formats/filebytes.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/vmr.h"

namespace hostsim {

namespace {

// Builds an all-zero volume with unit voxel sizes. The cross sits at the centre by integer
// halving, so 5 x 4 x 1 puts it at 2, 2, 0.
std::unique_ptr<VmrDocument> makeVmr(const std::string& name, int dimX, int dimY, int dimZ) {
  auto vmr = std::make_unique<VmrDocument>();
  copyField(vmr->header.FileName, name);
  vmr->header.VoxelSizeX = vmr->header.VoxelSizeY = vmr->header.VoxelSizeZ = 1.0f;
  vmr->dimX = dimX;
  vmr->dimY = dimY;
  vmr->dimZ = dimZ;
  vmr->voxels.assign(
      static_cast<std::size_t>(dimX) * static_cast<std::size_t>(dimY) * static_cast<std::size_t>(dimZ), 0);
  vmr->crossX = dimX / 2;
  vmr->crossY = dimY / 2;
  vmr->crossZ = dimZ / 2;
  return vmr;
}

// A volume file: u16 DimX, DimY, DimZ (little-endian), then DimX * DimY * DimZ bytes, x fastest.
std::unique_ptr<VmrDocument> vmrFromFile(const std::string& path, std::string& error) {
  hostformats::FileBytes file;
  if (!file.open(path, error)) {
    return nullptr;
  }
  uint8_t header[6] = {};
  // A file shorter than six bytes gives a shorter read, so the header check below sees only the
  // bytes that exist.
  const std::size_t headerBytes = std::min(sizeof header, file.size());
  if (!file.read(0, header, headerBytes, error)) {
    return nullptr;
  }
  formats::ByteReader in(header, headerBytes);
  uint16_t dims[3] = {0, 0, 0};
  if (!(in.u16(dims[0]) && in.u16(dims[1]) && in.u16(dims[2])) || dims[0] == 0 || dims[1] == 0 ||
      dims[2] == 0) {
    error = path + ": bad volume header";
    return nullptr;
  }
  // The size is checked against the header before the volume is allocated.
  const std::size_t voxels = cappedProduct({dims[0], dims[1], dims[2]});
  // Reached only once three u16 values came out of the header bytes read. The file therefore holds
  // the six header bytes, and this subtraction does not wrap.
  const std::size_t stored = file.size() - sizeof header;
  // The data must be exactly the product. A 2 x 3 x 4 header needs 24 voxel bytes, so the file is
  // 30 bytes in all.
  if (stored != voxels) {
    error = path + ": the voxel data is not DimX * DimY * DimZ bytes (" + std::to_string(stored) + " for " +
            std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " + std::to_string(dims[2]) + ")";
    return nullptr;
  }
  auto vmr = makeVmr(path, dims[0], dims[1], dims[2]);
  if (!file.read(sizeof header, vmr->voxels.data(), vmr->voxels.size(), error)) {
    return nullptr;
  }
  return vmr;
}

bool openVerb(const Words& words, std::string& error) {
  auto vmr = vmrFromFile(words[2], error);
  // The volume is added to the workspace only when the file loaded; the comma expression turns add
  // into true.
  return vmr != nullptr && (workspace().add(std::move(vmr)), true);
}

constexpr const char* kSyntheticUsage = "<name> <dimX> <dimY> <dimZ> [<fill 0-255>]";

bool syntheticVerb(const Words& words, std::string& error) {
  // Three words come before the three sizes and the optional fill: vmr synthetic <name> x y z
  // [fill].
  if (words.size() != 6 && words.size() != 7) {
    return verbUsage(words, kSyntheticUsage, error);
  }
  int values[4] = {0, 0, 0, 0};
  // values[i] takes words[i + 3]. Sizes must be 1 to 4096 and the fill 0 to 255, and without a
  // seventh word the fill stays 0. For example, vmr synthetic t 2 2 2 7 gives eight voxels of 7.
  for (std::size_t i = 0; i + 3 < words.size(); ++i) {
    if (!parseInt(words[i + 3], values[i]) || values[i] < (i < 3 ? 1 : 0) ||
        values[i] > (i < 3 ? 4096 : 255)) {
      return fail(error, "bad number \"" + words[i + 3] + "\"");
    }
  }
  if (cappedProduct({values[0], values[1], values[2]}) > kMaxValues) {
    return fail(error, "vmr synthetic: too many voxels");
  }
  auto vmr = makeVmr(words[2], values[0], values[1], values[2]);
  std::fill(vmr->voxels.begin(), vmr->voxels.end(), static_cast<std::uint8_t>(values[3]));
  workspace().add(std::move(vmr));
  return true;
}

const SceneVerb kVerbs[] = {
    {"open", openVerb, "<path>", 1},
    {"synthetic", syntheticVerb, kSyntheticUsage},
};

// cross <x> <y> <z>
bool crossDirective(HostState&, const std::vector<std::string>& words, std::string& error) {
  // The current VMR is looked up only when there are exactly four words; sceneCurrent may write
  // its own error.
  VmrDocument* vmr = words.size() == 4 ? sceneCurrent<VmrDocument>("cross", error) : nullptr;
  if (vmr == nullptr) {
    // An error already set by sceneCurrent is kept and false is returned; otherwise the usage text
    // becomes the error.
    return error.empty() && fail(error, "usage: cross <x> <y> <z>");
  }
  // x, y and z are parsed straight into the volume in that order, so coordinates parsed before a
  // bad one may already be stored.
  return (parseInt(words[1], vmr->crossX) && parseInt(words[2], vmr->crossY) &&
          parseInt(words[3], vmr->crossZ)) ||
         fail(error, "bad cross position");
}

const SceneDirectiveRegistration kDirectives[] = {
    {"vmr", kVerbs},
    {"cross", crossDirective},
};

} // namespace

} // namespace hostsim

using namespace hostsim;

extern "C" unsigned char* zlGetCurrentVMR(int* dimX, int* dimY, int* dimZ) {
  VmrDocument* vmr = currentVmr(); // null is how callers learn there is no volume: no breach
  if (vmr == nullptr) {
    return nullptr;
  }
  // The dimension pointers are checked only after a volume is found, so with no volume null is
  // returned without a violation.
  if (dimX == nullptr || dimY == nullptr || dimZ == nullptr) {
    hostState().violation("zlGetCurrentVMR: null dimension pointer");
    return nullptr;
  }
  *dimX = vmr->dimX;
  *dimY = vmr->dimY;
  *dimZ = vmr->dimZ;
  // The pointer is into the volume's own voxel storage, so the caller reads and writes the host's
  // data.
  return vmr->voxels.data();
}

extern "C" void zlGetMainHeaderOfCurrentVMR(VMR_Header* header) {
  VmrDocument* vmr = requireCurrentVmr("zlGetMainHeaderOfCurrentVMR");
  // A missing VMR was already handled by requireCurrentVmr, so a violation is added here only for
  // a null record while a volume is present.
  if (vmr != nullptr && header == nullptr) {
    hostState().violation("zlGetMainHeaderOfCurrentVMR: null record");
  } else if (vmr != nullptr) {
    *header = vmr->header;
  }
}

// These stubs only pass their own name to touchCurrent; none of them reads or changes the volume
// here.
extern "C" void zlSetMainHeaderOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlSetMainHeaderOfCurrentVMR");
}
extern "C" void zlGetScannerPositionHeaderOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlGetScannerPositionHeaderOfCurrentVMR");
}
extern "C" void zlSetScannerPositionHeaderOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlSetScannerPositionHeaderOfCurrentVMR");
}
extern "C" void zlGetPastTransformationsHeaderOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlGetPastTransformationsHeaderOfCurrentVMR");
}
extern "C" void zlSetPastTransformationsHeaderOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlSetPastTransformationsHeaderOfCurrentVMR");
}
extern "C" void zlReframeCurrentVMR() {
  touchCurrent<VmrDocument>("zlReframeCurrentVMR");
}
extern "C" void zlGetCrossPositionOfCurrentVMR() {
  touchCurrent<VmrDocument>("zlGetCrossPositionOfCurrentVMR");
}

extern "C" void zlGetScene() {
  hostState().record("called", "zlGetScene");
}
