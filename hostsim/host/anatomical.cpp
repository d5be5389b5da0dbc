// Anatomical volumes (VMR) with their linked time course, mask and GLM; the multi-VTC list.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/bytes.h"
#include "formats/vtc.h"
#include "hostsim/formats/ownformats.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/workspace.h"

namespace hostsim {

namespace {

// Stored in ProtocolFile when no protocol is linked; isProtocolPath treats it the same as an empty
// name.
constexpr const char* kNone = "<none>";

bool fail(std::string& error, const std::string& reason) {
  error = reason;
  return false;
}

// For example, "/data/s1/run.vtc" gives "/data/s1/" and "run.vtc" gives "", which leaves a
// protocol name unchanged in protocolPathFor.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A protocol named inside a VTC file: as written when absolute or present, else beside the VTC.
std::string protocolPathFor(const std::string& vtcPath, const std::string& protocol) {
  // Empty and absolute names are returned unchanged.
  if (protocol.empty() || protocol[0] == '/') {
    return protocol;
  }
  // The probe looks relative to the working directory; only a file that can be opened there counts
  // as present.
  FILE* probe = std::fopen(protocol.c_str(), "rb");
  if (probe != nullptr) {
    std::fclose(probe);
    return protocol;
  }
  // For example, VTC "/data/s1/run.vtc" naming "run.prt" that is absent from the working directory
  // gives "/data/s1/run.prt".
  return folderOf(vtcPath) + protocol;
}

bool isProtocolPath(const std::string& text) {
  return !text.empty() && text != kNone;
}

// ---- VTC ------------------------------------------------------------------------------------------

std::unique_ptr<VtcData> vtcFromFile(const std::string& path, std::string& error) {
  formats::VtcFile file;
  if (!formats::readVtc(path, file, error)) {
    return nullptr;
  }
  auto vtc = std::make_unique<VtcData>();
  VTC_Header& h = vtc->header;
  h.Status = 0;
  h.NrOfVolumes = file.nrOfVolumes;
  h.NrOfLinkedProtocols = file.linksProtocol() && isProtocolPath(file.protocolFile) ? 1 : 0;
  // TR is rounded to the nearest integer: 1999.6 becomes 2000 and 2000.4 becomes 2000.
  h.TR = static_cast<int32_t>(file.tr + 0.5f);
  h.XStart = file.xStart;
  h.XEnd = file.xEnd;
  h.YStart = file.yStart;
  h.YEnd = file.yEnd;
  h.ZStart = file.zStart;
  h.ZEnd = file.zEnd;
  h.Resolution = file.resolution;
  // DataType 2 means float samples; everything else is 1, with the int samples.
  h.DataType = file.hasFloatSamples() ? 2 : 1;
  copyField(h.ProtocolFile, h.NrOfLinkedProtocols != 0 ? file.protocolFile : std::string(kNone));
  vtc->path = path;
  vtc->sourceFileName = file.sourceFileName;
  vtc->floatData = std::move(file.floatSamples);
  vtc->intData.resize(file.intSamples.size());
  if (!file.intSamples.empty()) { // the file's unsigned samples, bit for bit
    std::memcpy(vtc->intData.data(), file.intSamples.data(), file.intSamples.size() * sizeof(std::int16_t));
  }
  return vtc;
}

bool fitsInt16(int32_t value) {
  return value >= INT16_MIN && value <= INT16_MAX;
}

bool vtcFileOf(const VtcData& vtc, formats::VtcFile& file, std::string& error) {
  const VTC_Header& h = vtc.header;
  // Every value is checked before the int16 casts below, so a header with XEnd 40000 is refused
  // instead of being written with a wrapped value.
  for (int32_t value : {h.NrOfVolumes, h.Resolution, h.XStart, h.XEnd, h.YStart, h.YEnd, h.ZStart, h.ZEnd}) {
    if (!fitsInt16(value)) {
      return fail(error, "a header value does not fit the file's 16-bit fields");
    }
  }
  file.fileVersion = 3;
  file.sourceFileName = vtc.sourceFileName;
  const std::string protocol = fieldText(h.ProtocolFile);
  file.nrOfLinkedProtocols = isProtocolPath(protocol) ? 1 : 0;
  file.protocolFile = file.nrOfLinkedProtocols != 0 ? protocol : std::string();
  // Any DataType other than 2 is written as 1.
  file.dataType = h.DataType == 2 ? 2 : 1;
  file.nrOfVolumes = static_cast<int16_t>(h.NrOfVolumes);
  file.resolution = static_cast<int16_t>(h.Resolution);
  file.xStart = static_cast<int16_t>(h.XStart);
  file.xEnd = static_cast<int16_t>(h.XEnd);
  file.yStart = static_cast<int16_t>(h.YStart);
  file.yEnd = static_cast<int16_t>(h.YEnd);
  file.zStart = static_cast<int16_t>(h.ZStart);
  file.zEnd = static_cast<int16_t>(h.ZEnd);
  file.tr = static_cast<float>(h.TR);
  file.floatSamples = vtc.floatData;
  file.intSamples.resize(vtc.intData.size());
  if (!vtc.intData.empty()) {
    std::memcpy(file.intSamples.data(), vtc.intData.data(), vtc.intData.size() * sizeof(std::int16_t));
  }
  return true;
}

// Links the protocol a VTC names; the VTC keeps the name either way, the log says when it failed.
bool linkNamedProtocol(const std::string& path, const char* function) {
  // The caller goes on either way; a failure only leaves a "load failed" record.
  if (!linkProtocolFile(path)) {
    hostState().record("load failed", std::string(function) + ": protocol " + path);
    return false;
  }
  return true;
}

bool linkVtc(VmrDocument& vmr, const std::string& path, std::string& error) {
  auto vtc = vtcFromFile(path, error);
  if (vtc == nullptr) {
    return false;
  }
  // The protocol name is taken before the move, since vtc is empty afterwards.
  const std::string protocol = fieldText(vtc->header.ProtocolFile);
  // A previous VTC is replaced only once the new file has been read; a protocol that then fails to
  // link still leaves the new VTC in place.
  vmr.vtc = std::move(vtc);
  if (vmr.vtc->header.NrOfLinkedProtocols != 0) {
    linkNamedProtocol(protocolPathFor(path, protocol), "zlLinkVTCToCurrentVMR");
  }
  return true;
}

// The current VMR's VTC, recording a violation when there is no VMR (no VTC is a normal answer).
VtcData* currentVtc(const char* function) {
  VmrDocument* vmr = requireCurrentVmr(function);
  return vmr == nullptr ? nullptr : vmr->vtc.get();
}

void getVtcHeader(VTC_Header* header, const char* function) {
  // currentVtc runs first, so a missing VMR is recorded even when the record pointer is null.
  VtcData* vtc = currentVtc(function);
  if (header == nullptr) {
    hostState().violation(std::string(function) + ": null record");
    return;
  }
  if (vtc == nullptr) {
    *header = VTC_Header{};
    header->Status = -1;
    return;
  }
  *header = vtc->header;
}

void setVtcHeader(const VTC_Header* header, const char* function) {
  VtcData* vtc = currentVtc(function);
  if (header == nullptr || vtc == nullptr) {
    // With no VMR, requireCurrentVmr has already recorded the violation, so only the VMR-present
    // cases are reported here.
    if (currentVmr() != nullptr) {
      hostState().violation(std::string(function) +
                            (header == nullptr ? ": null record" : ": no VTC is linked"));
    }
    return;
  }
  // The grid, length and sample type stay those of the data; the rest is taken over.
  const VTC_Header kept = vtc->header;
  // The whole caller record is taken first; the listed fields are then restored from the copy.
  vtc->header = *header;
  // For example, a caller NrOfVolumes of 500 over data of 200 volumes stays 200, so the header can
  // never describe more samples than are stored.
  for (auto field : {&VTC_Header::NrOfVolumes, &VTC_Header::XStart, &VTC_Header::XEnd, &VTC_Header::YStart,
                     &VTC_Header::YEnd, &VTC_Header::ZStart, &VTC_Header::ZEnd, &VTC_Header::Resolution,
                     &VTC_Header::DataType, &VTC_Header::Status}) {
    vtc->header.*field = kept.*field;
  }
  const std::string protocol = fieldText(vtc->header.ProtocolFile);
  // A protocol link is tried only when the name changed; the count is raised only when the link
  // worked and the name is a real path.
  if (protocol != fieldText(kept.ProtocolFile) && linkNamedProtocol(protocol, function) &&
      isProtocolPath(protocol)) {
    vtc->header.NrOfLinkedProtocols = 1; // "<none>" or "" forgets the protocol; the count stays as given
  }
}

// ---- Multi-VTC list -------------------------------------------------------------------------------

bool addMultiVtc(const std::string& path, std::string& error) {
  auto vtc = vtcFromFile(path, error);
  if (vtc == nullptr) {
    return false;
  }
  MultiVtcEntry entry;
  entry.path = path;
  entry.grid = vtc->grid();
  entry.nrOfVolumes = vtc->header.NrOfVolumes;
  // Float VTCs hand over their samples; int VTCs are converted one by one below.
  if (vtc->header.DataType == 2) {
    entry.data = std::move(vtc->floatData);
  } else {
    entry.data.assign(vtc->intData.begin(), vtc->intData.end());
    for (std::size_t i = 0; i < vtc->intData.size(); ++i) {
      // An int16 of -1 reads back as 65535.0f through the uint16 cast.
      entry.data[i] = static_cast<float>(static_cast<std::uint16_t>(vtc->intData[i])); // stored unsigned
    }
  }
  std::vector<MultiVtcEntry>& list = workspace().multiVtcs;
  // Only the voxel count is compared with the first entry's, so 4 x 4 x 4 and 2 x 8 x 4 grids (64
  // voxels each) may be listed together. On refusal the list is unchanged.
  if (!list.empty() && list.front().grid.voxels() != entry.grid.voxels()) {
    return fail(error, path + ": its grid differs from the first listed VTC's");
  }
  list.push_back(std::move(entry));
  return true;
}

// ---- Volumes ----------------------------------------------------------------------------------------

std::unique_ptr<VmrDocument> makeVmr(const std::string& name, int dimX, int dimY, int dimZ) {
  auto vmr = std::make_unique<VmrDocument>();
  copyField(vmr->header.FileName, name);
  vmr->header.VoxelSizeX = vmr->header.VoxelSizeY = vmr->header.VoxelSizeZ = 1.0f;
  vmr->dimX = dimX;
  vmr->dimY = dimY;
  vmr->dimZ = dimZ;
  // The product is taken in size_t, so dimensions up to 4096 each do not overflow int.
  vmr->voxels.assign(
      static_cast<std::size_t>(dimX) * static_cast<std::size_t>(dimY) * static_cast<std::size_t>(dimZ), 0);
  // The cross starts at the centre: 256 gives 128, and 5 gives 2.
  vmr->crossX = dimX / 2;
  vmr->crossY = dimY / 2;
  vmr->crossZ = dimZ / 2;
  return vmr;
}

// A volume file: u16 DimX, DimY, DimZ (little-endian), then DimX * DimY * DimZ bytes, x fastest.
std::unique_ptr<VmrDocument> vmrFromFile(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!formats::readWholeFile(path, bytes, error)) {
    return nullptr;
  }
  formats::ByteReader in(bytes.data(), bytes.size());
  uint16_t dims[3] = {0, 0, 0};
  // Zero dimensions are refused like a short header, so makeVmr never builds an empty volume.
  if (!(in.u16(dims[0]) && in.u16(dims[1]) && in.u16(dims[2])) || dims[0] == 0 || dims[1] == 0 ||
      dims[2] == 0) {
    error = path + ": bad volume header";
    return nullptr;
  }
  auto vmr = makeVmr(path, dims[0], dims[1], dims[2]);
  // The size must be exact: a 2 x 3 x 4 volume must be 6 + 24 = 30 bytes, with neither missing nor
  // extra bytes.
  if (in.remaining() != vmr->voxels.size()) {
    error = path + ": the voxel data is not DimX * DimY * DimZ bytes";
    return nullptr;
  }
  // The voxels start after the three u16 values, at the reader's position.
  std::memcpy(vmr->voxels.data(), bytes.data() + in.position(), vmr->voxels.size());
  return vmr;
}

Grid gridOf(const hostformats::GridBox& box) {
  return Grid{box.xStart, box.xEnd, box.yStart, box.yEnd, box.zStart, box.zEnd, box.resolution};
}

bool loadMask(VmrDocument& vmr, const std::string& path, std::string& error) {
  hostformats::Mask file;
  if (!hostformats::readMask(path, file, error)) {
    return false;
  }
  auto mask = std::make_unique<MaskData>();
  mask->grid = gridOf(file.grid);
  // The grid is compared with the VTC's only when one is linked, and only by voxel count; on
  // refusal the previous mask is kept.
  if (vmr.vtc != nullptr && mask->grid.voxels() != vmr.vtc->grid().voxels()) {
    return fail(error, path + ": the mask's grid differs from the linked VTC's");
  }
  mask->path = path;
  mask->voxels = std::move(file.voxels);
  vmr.mask = std::move(mask);
  return true;
}

// Each row pointer points into values, so the vector must not be resized or reallocated
// afterwards. For example, 6 values with a row length of 3 give pointers at 0 and 3; a row length
// of 0 gives no rows.
void pointRows(std::vector<float>& values, std::size_t rowLength, std::vector<float*>& rows) {
  rows.clear();
  for (std::size_t start = 0; rowLength != 0 && start < values.size(); start += rowLength) {
    rows.push_back(values.data() + start);
  }
}

bool loadGlm(std::unique_ptr<GlmData>& slot, const std::string& path, std::string& error) {
  hostformats::Glm file;
  if (!hostformats::readGlm(path, file, error)) {
    return false;
  }
  auto glm = std::make_unique<GlmData>();
  GLM_Header& h = glm->header;
  h.DataType = file.dataType;
  h.SerialCorrelationOrder = file.serialCorrelationOrder;
  h.DimX = file.dimX;
  h.DimY = file.dimY;
  h.DimZ = file.dimZ;
  h.XStart = file.grid.xStart;
  h.XEnd = file.grid.xEnd;
  h.YStart = file.grid.yStart;
  h.YEnd = file.grid.yEnd;
  h.ZStart = file.grid.zStart;
  h.ZEnd = file.grid.zEnd;
  h.Resolution = file.grid.resolution;
  h.NrOfTimePoints = file.nrOfTimePoints;
  h.NrOfPredictors = file.nrOfPredictors;
  h.PercentSignalChange = file.percentSignalChange;
  h.ZTransformed = file.zTransformed;
  copyField(h.FileName, path);
  glm->maps = std::move(file.maps);
  glm->design = std::move(file.designMatrix);
  glm->inverse = std::move(file.inverseXtX);
  // A negative predictor count becomes 0, which yields no row pointers at all.
  const auto predictors = static_cast<std::size_t>(std::max(file.nrOfPredictors, 0));
  pointRows(glm->design, predictors, glm->designRows);
  pointRows(glm->inverse, predictors, glm->inverseRows);
  std::vector<std::string> names;
  for (const hostformats::GlmContrast& contrast : file.contrasts) {
    // readGlm has already ensured that each contrast holds exactly nrOfPredictors weights, so the
    // concatenated vector splits into one row per contrast: 3 contrasts of 4 weights are 12
    // floats, with rows at 0, 4 and 8.
    glm->weights.insert(glm->weights.end(), contrast.weights.begin(), contrast.weights.end());
    names.push_back(contrast.name);
  }
  pointRows(glm->weights, predictors, glm->weightRows);
  glm->contrastNames.assign("GLM contrast name", names);
  // The header's matrix pointers refer to the row arrays owned by glm. Moving the unique_ptr into
  // slot does not move those vectors, so the pointers stay valid.
  h.DesignMatrix = glm->designRows.empty() ? nullptr : glm->designRows.data();
  h.InverseXtX = glm->inverseRows.empty() ? nullptr : glm->inverseRows.data();
  // A previous GLM is replaced only after the file has loaded.
  slot = std::move(glm);
  return true;
}

// ---- Scene directives -----------------------------------------------------------------------------

VmrDocument* sceneVmr(std::string& error, const char* directive) {
  // The error is set only when there is no VMR; callers check for null.
  VmrDocument* vmr = currentVmr();
  if (vmr == nullptr) {
    error = std::string(directive) + ": the current document is no VMR";
  }
  return vmr;
}

// vmr open <path> | vmr synthetic <name> <dimX> <dimY> <dimZ> [<fill byte>]
bool vmrDirective(HostState&, const std::vector<std::string>& words, std::string& error) {
  if (words.size() == 3 && words[1] == "open") {
    auto vmr = vmrFromFile(words[2], error);
    // The comma expression adds the volume and yields true; a failed read returns false with
    // vmrFromFile's message.
    return vmr != nullptr && (workspace().add(std::move(vmr)), true);
  }
  // When the fill byte is omitted, values[3] stays 0, so the volume starts black.
  int values[4] = {0, 0, 0, 0};
  const bool shape = (words.size() == 6 || words.size() == 7) && words[1] == "synthetic";
  // With 6 words this parses the three dimensions (each 1 to 4096); with 7 it also parses the fill
  // byte (0 to 255). The loop does not run when the shape is wrong.
  for (std::size_t i = 0; shape && i + 3 < words.size(); ++i) {
    if (!parseInt(words[i + 3], values[i]) || values[i] < (i < 3 ? 1 : 0) ||
        values[i] > (i < 3 ? 4096 : 255)) {
      return fail(error, "bad number \"" + words[i + 3] + "\"");
    }
  }
  if (!shape) {
    return fail(error, "usage: vmr open <path> | vmr synthetic <name> <dimX> <dimY> <dimZ> [<fill 0-255>]");
  }
  // The voxel count is capped before anything is allocated; the maximum of 4096 per side still
  // allows far more than kMaxValues.
  if (cappedProduct({values[0], values[1], values[2]}) > kMaxValues) {
    return fail(error, "vmr synthetic: too many voxels");
  }
  auto vmr = makeVmr(words[2], values[0], values[1], values[2]);
  std::fill(vmr->voxels.begin(), vmr->voxels.end(), static_cast<std::uint8_t>(values[3]));
  workspace().add(std::move(vmr));
  return true;
}

// vtc link <path> | mask load <path> | glm load <path> | multi-vtc add <path>
bool vtcDirective(HostState&, const std::vector<std::string>& words, std::string& error) {
  // When sceneVmr fails it has already written its reason, so error is not empty and that reason
  // is kept; otherwise the usage text is set.
  VmrDocument* vmr = words.size() == 3 && words[1] == "link" ? sceneVmr(error, "vtc") : nullptr;
  return vmr != nullptr ? linkVtc(*vmr, words[2], error)
                        : (error.empty() && fail(error, "usage: vtc link <path>"));
}
bool maskDirective(HostState&, const std::vector<std::string>& words, std::string& error) {
  VmrDocument* vmr = words.size() == 3 && words[1] == "load" ? sceneVmr(error, "mask") : nullptr;
  return vmr != nullptr ? loadMask(*vmr, words[2], error)
                        : (error.empty() && fail(error, "usage: mask load <path>"));
}
bool glmDirective(HostState&, const std::vector<std::string>& words, std::string& error) {
  if (words.size() != 3 || words[1] != "load") {
    return fail(error, "usage: glm load <path>");
  }
  // A null slot means the current document is neither FMR nor VMR.
  std::unique_ptr<GlmData>* slot = currentGlmSlot();
  return slot != nullptr ? loadGlm(*slot, words[2], error)
                         : fail(error, "glm: the current document is no FMR or VMR");
}
bool multiVtcDirective(HostState&, const std::vector<std::string>& words, std::string& error) {
  if (words.size() != 3 || words[1] != "add") {
    return fail(error, "usage: multi-vtc add <path>");
  }
  return addMultiVtc(words[2], error);
}
// cross <x> <y> <z>
bool crossDirective(HostState&, const std::vector<std::string>& words, std::string& error) {
  VmrDocument* vmr = words.size() == 4 ? sceneVmr(error, "cross") : nullptr;
  if (vmr == nullptr) {
    return error.empty() && fail(error, "usage: cross <x> <y> <z>");
  }
  // The numbers are parsed straight into the VMR's cross fields.
  return (parseInt(words[1], vmr->crossX) && parseInt(words[2], vmr->crossY) &&
          parseInt(words[3], vmr->crossZ)) ||
         fail(error, "bad cross position");
}

// The first word of a scene line picks the handler.
const SceneDirectiveRegistration kDirectives[] = {
    {"vmr", vmrDirective},
    {"vtc", vtcDirective},
    {"mask", maskDirective},
    {"glm", glmDirective},
    {"multi-vtc", multiVtcDirective},
    {"cross", crossDirective},
};

// The call is logged only when a VMR is current; otherwise requireCurrentVmr records the
// violation.
void touchVmr(const char* function) {
  if (requireCurrentVmr(function) != nullptr) {
    hostState().record("called", function);
  }
}

} // namespace

} // namespace hostsim

using namespace hostsim;

// ---- Volumes ----------------------------------------------------------------------------------------

extern "C" unsigned char* zlGetCurrentVMR(int* dimX, int* dimY, int* dimZ) {
  VmrDocument* vmr = currentVmr(); // null is how callers learn there is no volume: no breach
  if (vmr == nullptr) {
    return nullptr;
  }
  // The dimension pointers are checked only once a VMR is known to exist, so null pointers with no
  // VMR are not a violation.
  if (dimX == nullptr || dimY == nullptr || dimZ == nullptr) {
    hostState().violation("zlGetCurrentVMR: null dimension pointer");
    return nullptr;
  }
  *dimX = vmr->dimX;
  *dimY = vmr->dimY;
  *dimZ = vmr->dimZ;
  // The pointer refers to the document's own voxel vector.
  return vmr->voxels.data();
}

extern "C" void zlGetMainHeaderOfCurrentVMR(VMR_Header* header) {
  VmrDocument* vmr = requireCurrentVmr("zlGetMainHeaderOfCurrentVMR");
  // Without a VMR, requireCurrentVmr has already recorded it; only a null record with a VMR
  // present is a violation here.
  if (vmr != nullptr && header == nullptr) {
    hostState().violation("zlGetMainHeaderOfCurrentVMR: null record");
  } else if (vmr != nullptr) {
    *header = vmr->header;
  }
}

// This stub and the ones below only log the call when a VMR is current.
extern "C" void zlSetMainHeaderOfCurrentVMR() {
  touchVmr("zlSetMainHeaderOfCurrentVMR");
}
extern "C" void zlGetScannerPositionHeaderOfCurrentVMR() {
  touchVmr("zlGetScannerPositionHeaderOfCurrentVMR");
}
extern "C" void zlSetScannerPositionHeaderOfCurrentVMR() {
  touchVmr("zlSetScannerPositionHeaderOfCurrentVMR");
}
extern "C" void zlGetPastTransformationsHeaderOfCurrentVMR() {
  touchVmr("zlGetPastTransformationsHeaderOfCurrentVMR");
}
extern "C" void zlSetPastTransformationsHeaderOfCurrentVMR() {
  touchVmr("zlSetPastTransformationsHeaderOfCurrentVMR");
}
extern "C" void zlReframeCurrentVMR() {
  touchVmr("zlReframeCurrentVMR");
}
extern "C" void zlGetCrossPositionOfCurrentVMR() {
  touchVmr("zlGetCrossPositionOfCurrentVMR");
}

// ---- VTC ------------------------------------------------------------------------------------------

extern "C" int zlLinkVTCToCurrentVMR(const char* fileName, int flag) {
  // The name is read before the VMR check, so a bad pointer is noticed even when there is no VMR.
  const std::string path = hostState().readText(fileName, "zlLinkVTCToCurrentVMR");
  VmrDocument* vmr = requireCurrentVmr("zlLinkVTCToCurrentVMR");
  if (vmr == nullptr) {
    return 0;
  }
  // The request is logged before loading, so the log shows it even when the load fails.
  hostState().record("vtc linked", path + " (" + std::to_string(flag) + ")");
  std::string error;
  if (!linkVtc(*vmr, path, error)) {
    hostState().record("load failed", "zlLinkVTCToCurrentVMR: " + error);
    return 0;
  }
  return 1;
}

extern "C" void zlCreateVTCForCurrentVMR(int nrOfVolumes, const VTC_Header* header) {
  VmrDocument* vmr = requireCurrentVmr("zlCreateVTCForCurrentVMR");
  if (vmr == nullptr) {
    return;
  }
  if (header == nullptr) {
    hostState().violation("zlCreateVTCForCurrentVMR: null record");
    return;
  }
  auto vtc = std::make_unique<VtcData>();
  // The caller's record supplies the grid and DataType; Status is reset and NrOfVolumes is taken
  // from the argument.
  vtc->header = *header;
  vtc->header.Status = 0;
  vtc->header.NrOfVolumes = nrOfVolumes;
  const std::size_t voxels = vtc->grid().voxels();
  // An empty grid, fewer than one volume, or more samples than kMaxValues is refused, leaving any
  // existing VTC in place.
  if (nrOfVolumes < 1 || voxels == 0 ||
      cappedProduct({static_cast<long long>(voxels), nrOfVolumes}) > kMaxValues) {
    hostState().violation("zlCreateVTCForCurrentVMR: " + std::to_string(nrOfVolumes) +
                          " volumes on a grid of " + std::to_string(voxels) + " voxels");
    return;
  }
  // This cannot overflow because the product was capped above.
  const std::size_t samples = voxels * static_cast<std::size_t>(nrOfVolumes);
  // The samples start at zero, as floats when DataType is 2 and as ints otherwise.
  if (vtc->header.DataType == 2) {
    vtc->floatData.assign(samples, 0.0f);
  } else {
    vtc->intData.assign(samples, 0);
  }
  vmr->vtc = std::move(vtc);
}

// Both entry points share getVtcHeader and return the same header.
extern "C" void zlGetHeaderOfVTCOfCurrentVMR(VTC_Header* header) {
  getVtcHeader(header, "zlGetHeaderOfVTCOfCurrentVMR");
}
extern "C" void zlGetVTCOfCurrentVMR(VTC_Header* header) {
  getVtcHeader(header, "zlGetVTCOfCurrentVMR");
}
// Both setters keep the grid, length, sample type and Status of the data.
extern "C" void zlSetHeaderOfVTCOfCurrentVMR(const VTC_Header* header) {
  setVtcHeader(header, "zlSetHeaderOfVTCOfCurrentVMR");
}
extern "C" void zlSetVTCParametersOfCurrentVMR(const VTC_Header* header) {
  setVtcHeader(header, "zlSetVTCParametersOfCurrentVMR");
}

// An int VTC has an empty float vector, so it yields null here, and the int getter below does the
// same for a float VTC.
extern "C" float* zlGetVTCFloatDataOfCurrentVMR() {
  VtcData* vtc = currentVtc("zlGetVTCFloatDataOfCurrentVMR");
  return vtc == nullptr || vtc->floatData.empty() ? nullptr : vtc->floatData.data();
}

extern "C" std::int16_t* zlGetVTCIntDataOfCurrentVMR() {
  VtcData* vtc = currentVtc("zlGetVTCIntDataOfCurrentVMR");
  return vtc == nullptr || vtc->intData.empty() ? nullptr : vtc->intData.data();
}

extern "C" void zlSaveVTCOfCurrentVMR(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlSaveVTCOfCurrentVMR");
  VtcData* vtc = currentVtc("zlSaveVTCOfCurrentVMR");
  if (vtc == nullptr) {
    // As in setVtcHeader, a missing VMR was already recorded by currentVtc.
    if (currentVmr() != nullptr) {
      hostState().violation("zlSaveVTCOfCurrentVMR: no VTC is linked");
    }
    return;
  }
  formats::VtcFile file;
  std::string error;
  // An out-of-range header is refused before any file is written.
  if (!vtcFileOf(*vtc, file, error) || !formats::writeVtc(path, file, error)) {
    hostState().record("save failed", "zlSaveVTCOfCurrentVMR: " + path + ": " + error);
    return;
  }
  // The VTC's path changes only after the write succeeded.
  vtc->path = path;
  hostState().fileSaved(path, EventKind::FileSaved, workspace().currentIndex());
}

extern "C" void zlClearMultiVTCAnalysis() {
  workspace().multiVtcs.clear();
}

extern "C" int zlAddVTCRefForMultiVTCAnalysis(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlAddVTCRefForMultiVTCAnalysis");
  std::string error;
  if (!addMultiVtc(path, error)) {
    hostState().record("load failed", "zlAddVTCRefForMultiVTCAnalysis: " + error);
    return 0;
  }
  return 1;
}

extern "C" void zlGetVoxelTimeCourseOfVTCs(int voxel, float* out) {
  const std::vector<MultiVtcEntry>& list = workspace().multiVtcs;
  // The voxel is checked against the first entry's voxel count, which addMultiVtc has made equal
  // for every entry.
  if (out == nullptr || list.empty() || voxel < 0 ||
      static_cast<std::size_t>(voxel) >= list.front().grid.voxels()) {
    hostState().violation("zlGetVoxelTimeCourseOfVTCs: " +
                          std::string(out == nullptr ? "null buffer"
                                      : list.empty() ? "no VTC listed"
                                                     : "voxel out of range ") +
                          (out != nullptr && !list.empty() ? std::to_string(voxel) : ""));
    return;
  }
  // out must hold the sum of the entries' volume counts; each entry's time course follows the
  // previous one.
  for (const MultiVtcEntry& entry : list) {
    const auto length = static_cast<std::size_t>(entry.nrOfVolumes);
    // Each voxel's volumes are contiguous: with 200 volumes, voxel 10 starts at sample 2000.
    std::copy_n(entry.data.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(voxel) * length),
                length, out);
    out += length;
  }
}

extern "C" void zlGetVoxelTimeCourseOfVTC() {
  touchVmr("zlGetVoxelTimeCourseOfVTC");
}
extern "C" void zlGetVoxelCoordsTimeCourseOfVTC() {
  touchVmr("zlGetVoxelCoordsTimeCourseOfVTC");
}
extern "C" void zlGetVoxelCoordsTimeCourseOfVTCs() {
  // Logged whether or not a volume is open, unlike the stubs above.
  hostState().record("called", "zlGetVoxelCoordsTimeCourseOfVTCs");
}

// ---- Mask and GLM -----------------------------------------------------------------------------------

extern "C" int zlLoadMaskToCurrentVMR(const char* fileName) {
  // The name is read before the VMR check, as in zlLinkVTCToCurrentVMR.
  const std::string path = hostState().readText(fileName, "zlLoadMaskToCurrentVMR");
  VmrDocument* vmr = requireCurrentVmr("zlLoadMaskToCurrentVMR");
  std::string error;
  if (vmr == nullptr) {
    return 0;
  }
  if (!loadMask(*vmr, path, error)) {
    hostState().record("load failed", "zlLoadMaskToCurrentVMR: " + error);
    return 0;
  }
  return 1;
}

extern "C" unsigned char* zlGetMaskOfCurrentVMR() {
  VmrDocument* vmr = requireCurrentVmr("zlGetMaskOfCurrentVMR");
  // A loaded mask with no voxels yields null, the same as no mask.
  return vmr == nullptr || vmr->mask == nullptr || vmr->mask->voxels.empty() ? nullptr
                                                                             : vmr->mask->voxels.data();
}

// The GLM of the current run or volume; another kind of document is a violation.
static GlmData* currentGlm(const char* function) {
  // A slot that exists but holds no GLM yields null without any violation.
  std::unique_ptr<GlmData>* slot = currentGlmSlot();
  if (slot == nullptr) {
    hostState().violation(std::string(function) + ": the current document is no FMR or VMR");
    return nullptr;
  }
  return slot->get();
}

extern "C" float* zlGetGLMOfCurrentVMR(GLM_Header* header) {
  GlmData* glm = currentGlm("zlGetGLMOfCurrentVMR");
  if (glm == nullptr) {
    return nullptr;
  }
  if (header == nullptr) {
    hostState().violation("zlGetGLMOfCurrentVMR: null record");
    return nullptr;
  }
  *header = glm->header;
  return glm->maps.empty() ? nullptr : glm->maps.data();
}

extern "C" int zlGetGLMContrastsOfCurrentVMR(GLM_Contrasts* contrasts) {
  GlmData* glm = currentGlm("zlGetGLMContrastsOfCurrentVMR");
  // No GLM, or one without contrasts, returns 0 without any violation.
  if (glm == nullptr || glm->nrOfContrasts() == 0) {
    return 0;
  }
  if (contrasts == nullptr) {
    hostState().violation("zlGetGLMContrastsOfCurrentVMR: null record");
    return 0;
  }
  // The guards are checked before the name pointers are handed out.
  glm->contrastNames.checkGuards();
  contrasts->NrOfWeights = glm->header.NrOfPredictors;
  contrasts->NrOfContrasts = glm->nrOfContrasts();
  // One row pointer per contrast, each with NrOfWeights floats, as built by loadGlm.
  contrasts->Weights = glm->weightRows.data();
  contrasts->Names = glm->contrastNames.pointers();
  return 1;
}

extern "C" void zlGetScene() {
  // Only logged.
  hostState().record("called", "zlGetScene");
}
