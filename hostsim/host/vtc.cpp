// The time course (VTC) of the current anatomical volume and the multi-VTC list: host functions,
// the "vtc" and "multi-vtc" directives and their views.
#include "hostsim/host/vtc.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "formats/vtc.h"
#include "hostsim/formats/filebytes.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/fmr.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"
#include "safefile/reading.h"

namespace hostsim {

namespace {

// The text the ProtocolFile field holds when no protocol is linked; isProtocolPath treats it like
// an empty name, and vtcFromFile writes it whenever the file links none.
constexpr const char* kNone = "<none>";

// Keeps the path up to and including its last slash, so "data/run1.vtc" gives "data/"; a path with
// no slash gives "", which leaves a relative name as it is.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A protocol named inside a VTC file: as written when absolute or when it opens as a regular file
// (a pipe there would hold the probe), else beside the VTC.
std::string protocolPathFor(const std::string& vtcPath, const std::string& protocol) {
  // An empty name is returned as it is, and an absolute one needs no folder.
  if (protocol.empty() || protocol[0] == '/') {
    return protocol;
  }
  // The probe opens the name relative to the working directory; when it opens, the descriptor is
  // closed at once and the name is kept as written.
  const int probe = safefile::openRegularFile(protocol).fd;
  if (probe >= 0) {
    ::close(probe);
    return protocol;
  }
  // Otherwise the name is taken beside the VTC: "data/run1.vtc" with "run1.prt" gives
  // "data/run1.prt".
  return folderOf(vtcPath) + protocol;
}

bool isProtocolPath(const std::string& text) {
  return !text.empty() && text != kNone;
}

// ---- VTC ------------------------------------------------------------------------------------------

// Where the header's names may end at the latest: a file whose names run on past it is refused
// before more of it is read into memory.
constexpr std::size_t kMaxVtcHeaderBytes = std::size_t{16} << 20;

// Reads the header and checks it against the file's size: the first few KiB, more only while the
// names in it run past what was read.
bool readVtcHeader(const hostformats::FileBytes& file, const std::string& path, formats::VtcFile& header,
                   std::size_t& offset, std::string& error) {
  std::vector<uint8_t> head;
  // Each pass doubles the bytes read (4 KiB, 8 KiB and so on); after the pass at 16 MiB the next
  // doubling exceeds the cap and the file is refused.
  for (std::size_t want = 4096;; want *= 2) {
    if (want > kMaxVtcHeaderBytes) {
      error = "'" + path + "': VTC: the header's names run past " + std::to_string(kMaxVtcHeaderBytes >> 20) +
              " MiB";
      return false;
    }
    // Reads never go past the file's end: a 1000-byte file is read whole on the first pass.
    head.resize(std::min<uint64_t>(want, file.size()));
    bool more = false;
    if (!file.read(0, head.data(), head.size(), error)) {
      return false;
    }
    // The full file size goes along so the parser can check the header's counts against it; on
    // success, offset is where the samples start.
    if (formats::parseVtcHeader(head.data(), head.size(), file.size(), header, offset, more, error)) {
      return true;
    }
    // A failure that more bytes cannot cure is final, and the path is put in front of the parser's
    // message.
    if (!more) {
      error = "'" + path + "': " + error;
      return false;
    }
  }
}

std::unique_ptr<VtcData> vtcFromFile(const std::string& path, std::string& error) {
  // The header is checked against the file's size before anything is allocated; the samples,
  // little-endian as on this machine, are then read straight into the host's arrays.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "VTC samples are copied as stored");
  hostformats::FileBytes input;
  formats::VtcFile file;
  std::size_t offset = 0;
  if (!input.open(path, error) || !readVtcHeader(input, path, file, offset, error)) {
    return nullptr;
  }
  auto vtc = std::make_unique<VtcData>();
  VTC_Header& h = vtc->header;
  h.Status = 0;
  h.NrOfVolumes = file.nrOfVolumes;
  h.NrOfLinkedProtocols = file.linksProtocol() && isProtocolPath(file.protocolFile) ? 1 : 0;
  // TR is rounded to the nearest integer: 1999.6 gives 2000.
  h.TR = static_cast<int32_t>(file.tr + 0.5f);
  h.XStart = file.xStart;
  h.XEnd = file.xEnd;
  h.YStart = file.yStart;
  h.YEnd = file.yEnd;
  h.ZStart = file.zStart;
  h.ZEnd = file.zEnd;
  h.Resolution = file.resolution;
  // DataType 2 marks float samples and 1 marks 16-bit ones; only the matching array of floatData
  // and intData is sized below.
  h.DataType = file.hasFloatSamples() ? 2 : 1;
  copyField(h.ProtocolFile, h.NrOfLinkedProtocols != 0 ? file.protocolFile : std::string(kNone));
  vtc->path = path;
  vtc->sourceFileName = file.sourceFileName;
  // The samples run from the header's end to the file's end.
  const std::size_t bytes = input.size() - offset;
  if (file.hasFloatSamples()) {
    vtc->floatData.resize(bytes / sizeof(float));
  } else { // the file's unsigned samples, bit for bit
    vtc->intData.resize(bytes / sizeof(std::int16_t));
  }
  // One untyped pointer lets the single read below fill whichever array was sized.
  void* samples = file.hasFloatSamples() ? static_cast<void*>(vtc->floatData.data()) : vtc->intData.data();
  // On a failed read the half-filled VtcData is dropped and nothing is returned for attaching.
  if (!input.read(offset, samples, bytes, error)) {
    return nullptr;
  }
  return vtc;
}

// The range of the file's 16-bit header fields, -32768 to 32767.
bool fitsInt16(int32_t value) {
  return value >= INT16_MIN && value <= INT16_MAX;
}

bool vtcFileOf(const VtcData& vtc, formats::VtcFile& file, std::string& error) {
  const VTC_Header& h = vtc.header;
  // Every grid and length value is checked before any field of file is written, so a refused save
  // leaves file untouched; NrOfVolumes 40000 is refused, not wrapped to a negative count.
  for (int32_t value : {h.NrOfVolumes, h.Resolution, h.XStart, h.XEnd, h.YStart, h.YEnd, h.ZStart, h.ZEnd}) {
    if (!fitsInt16(value)) {
      return fail(error, "a header value does not fit the file's 16-bit fields");
    }
  }
  // Saves always write version 3.
  file.fileVersion = 3;
  file.sourceFileName = vtc.sourceFileName;
  const std::string protocol = fieldText(h.ProtocolFile);
  file.nrOfLinkedProtocols = isProtocolPath(protocol) ? 1 : 0;
  file.protocolFile = file.nrOfLinkedProtocols != 0 ? protocol : std::string();
  // Any DataType other than 2 is saved as 16-bit samples.
  file.dataType = h.DataType == 2 ? 2 : 1;
  file.nrOfVolumes = static_cast<int16_t>(h.NrOfVolumes);
  file.resolution = static_cast<int16_t>(h.Resolution);
  file.xStart = static_cast<int16_t>(h.XStart);
  file.xEnd = static_cast<int16_t>(h.XEnd);
  file.yStart = static_cast<int16_t>(h.YStart);
  file.yEnd = static_cast<int16_t>(h.YEnd);
  file.zStart = static_cast<int16_t>(h.ZStart);
  file.zEnd = static_cast<int16_t>(h.ZEnd);
  // The integer TR is widened back, so a TR rounded on load stays rounded.
  file.tr = static_cast<float>(h.TR);
  // Both arrays are copied as they are; vtcFromFile and zlCreateVTCForCurrentVMR fill only the one
  // of their data type.
  file.floatSamples.assign(vtc.floatData.begin(), vtc.floatData.end());
  file.intSamples.resize(vtc.intData.size());
  if (!vtc.intData.empty()) {
    // The 16-bit samples are copied bit for bit, as they were read in.
    std::memcpy(file.intSamples.data(), vtc.intData.data(), vtc.intData.size() * sizeof(std::int16_t));
  }
  return true;
}

// Links the protocol a VTC names; the VTC keeps the name either way, the log says when it failed.
bool linkNamedProtocol(const std::string& path, const char* function) {
  if (!linkProtocolFile(path)) {
    // Logged under "load failed" with the calling host function's name.
    hostState().record("load failed", std::string(function) + ": protocol " + path);
    return false;
  }
  return true;
}

// The file is read whole before anything is attached, so a failed read leaves the volume's earlier
// VTC in place, while a successful one replaces it.
bool linkVtc(VmrDocument& vmr, const std::string& path, std::string& error) {
  auto vtc = vtcFromFile(path, error);
  if (vtc == nullptr) {
    return false;
  }
  // Name and flag are taken before the move below hands the VTC to the volume.
  const std::string protocol = fieldText(vtc->header.ProtocolFile);
  const bool linksProtocol = vtc->header.NrOfLinkedProtocols != 0;
  vmr.attach(std::move(vtc));
  if (linksProtocol) {
    // A failed protocol link does not undo the VTC link: the VTC stays attached and true is
    // returned.
    linkNamedProtocol(protocolPathFor(path, protocol), "zlLinkVTCToCurrentVMR");
  }
  return true;
}

// The current VMR's VTC, recording a violation when there is no VMR (no VTC is a normal answer).
VtcData* currentVtc(const char* function) {
  VmrDocument* vmr = requireCurrentVmr(function);
  return vmr == nullptr ? nullptr : vtcOf(*vmr);
}

void getVtcHeader(VTC_Header* header, const char* function) {
  // The lookup comes first, so a missing volume is recorded even when the record pointer is also
  // null.
  VtcData* vtc = currentVtc(function);
  if (header == nullptr) {
    hostState().violation(std::string(function) + ": null record");
    return;
  }
  // With no VTC the caller gets a zeroed header with Status -1, unlike the 0 a linked VTC carries.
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
    // Without a current volume, currentVtc has already recorded a violation, so this one is added
    // only when a volume is current.
    if (currentVmr() != nullptr) {
      hostState().violation(std::string(function) +
                            (header == nullptr ? ": null record" : ": no VTC is linked"));
    }
    return;
  }
  // The grid, length and sample type stay those of the data; the rest is taken over.
  const VTC_Header kept = vtc->header;
  vtc->header = *header;
  for (auto field : {&VTC_Header::NrOfVolumes, &VTC_Header::XStart, &VTC_Header::XEnd, &VTC_Header::YStart,
                     &VTC_Header::YEnd, &VTC_Header::ZStart, &VTC_Header::ZEnd, &VTC_Header::Resolution,
                     &VTC_Header::DataType, &VTC_Header::Status}) {
    vtc->header.*field = kept.*field;
  }
  const std::string protocol = fieldText(vtc->header.ProtocolFile);
  // The count becomes 1 only when the link succeeds and the name is a real path; after a failed
  // link the new name and the caller's count stay.
  if (protocol != fieldText(kept.ProtocolFile) && linkNamedProtocol(protocol, function) &&
      isProtocolPath(protocol)) {
    vtc->header.NrOfLinkedProtocols = 1; // "<none>" or "" forgets the protocol; the count stays as given
  }
}

// ---- Multi-VTC list -------------------------------------------------------------------------------

// A VTC of the multi-VTC list, held in memory as floats (16-bit files are widened).
struct MultiVtcEntry {
  std::string path;
  Grid grid;
  // Values per voxel; entries may differ in length.
  int nrOfVolumes = 0;
  BulkVector<float> data; // voxel after voxel, nrOfVolumes values each
};

struct MultiVtcList {
  std::vector<MultiVtcEntry> entries;
};

// The list lives in the host state, shared by "multi-vtc add" and the zl functions, and emptied by
// zlClearMultiVTCAnalysis.
std::vector<MultiVtcEntry>& multiVtcs() {
  return hostState().part<MultiVtcList>().entries;
}

bool addMultiVtc(const std::string& path, std::string& error) {
  auto vtc = vtcFromFile(path, error);
  if (vtc == nullptr) {
    return false;
  }
  MultiVtcEntry entry;
  entry.path = path;
  entry.grid = vtc->grid();
  entry.nrOfVolumes = vtc->header.NrOfVolumes;
  if (vtc->header.DataType == 2) {
    entry.data = std::move(vtc->floatData);
  } else {
    // assign sizes data to the sample count; the loop then overwrites each value, reading the
    // stored int16_t as unsigned, so a stored -1 becomes 65535.0.
    entry.data.assign(vtc->intData.begin(), vtc->intData.end());
    for (std::size_t i = 0; i < vtc->intData.size(); ++i) {
      entry.data[i] = static_cast<float>(static_cast<std::uint16_t>(vtc->intData[i])); // stored unsigned
    }
  }
  std::vector<MultiVtcEntry>& list = multiVtcs();
  // Only voxel counts are compared, and only with the first entry: grids of 10x10x10 and 20x5x10
  // both give 1000 and are accepted.
  if (!list.empty() && list.front().grid.voxels() != entry.grid.voxels()) {
    // The file has already been read and converted; a refused entry is dropped.
    return fail(error, path + ": its grid differs from the first listed VTC's");
  }
  list.push_back(std::move(entry));
  return true;
}

// ---- Scene directives and views ---------------------------------------------------------------------

bool linkVerb(const Words& words, std::string& error) {
  // words[2] is the path, after the directive and the verb.
  VmrDocument* vmr = sceneCurrent<VmrDocument>("vtc", error);
  return vmr != nullptr && linkVtc(*vmr, words[2], error);
}

constexpr const char* kFromFmrUsage = "<FMR document index> <path.vtc> [<resolution>]";

// A VTC file on the current volume's grid made from a run, as a user makes one in the host before
// the commands that link it: the box 0 .. (dim / resolution) * resolution on each axis, float
// samples, the run's volume count and TR; voxel (x, y, z) takes the run's voxel
// (x * DimX / nx, y * DimY / ny) of slice z * NrOfSlices / nz (nearest lower neighbour).
bool fromFmrVerb(const Words& words, std::string& error) {
  // The resolution defaults to 3 when there are four words; a fifth word must be 1 to 255.
  int index = -1;
  int resolution = 3;
  if ((words.size() != 4 && words.size() != 5) || !parseInt(words[2], index) ||
      (words.size() == 5 && (!parseInt(words[4], resolution) || resolution < 1 || resolution > 255))) {
    return verbUsage(words, kFromFmrUsage, error);
  }
  VmrDocument* vmr = sceneCurrent<VmrDocument>("vtc from-fmr", error);
  FmrDocument* run = documentAt<FmrDocument>(index);
  if (vmr == nullptr || run == nullptr) {
    // Without a volume, sceneCurrent has already set the error; otherwise the index names no FMR.
    return vmr != nullptr && fail(error, "vtc from-fmr: document " + words[2] + " is no FMR");
  }
  const FMR_Header& h = run->header;
  // Only whole cells count: a 256-wide volume at resolution 3 gives nx 85.
  const int nx = vmr->dimX / resolution;
  const int ny = vmr->dimY / resolution;
  const int nz = vmr->dimZ / resolution;
  // cappedProduct gives kMaxValues + 1 for an oversized or negative grid, so the check below
  // refuses it before anything is allocated.
  const std::size_t samples = cappedProduct({nx, ny, nz, h.NrOfVolumes});
  // A NrOfVolumes above 32767 would not fit the file's 16-bit count.
  if (nx < 1 || ny < 1 || nz < 1 || h.NrOfVolumes < 1 || h.NrOfVolumes > INT16_MAX || samples > kMaxValues ||
      run->volumeSize() == 0) {
    return fail(error,
                "vtc from-fmr: no grid of resolution " + words.back() + " in the volume, or an empty run");
  }
  formats::VtcFile file;
  file.sourceFileName = run->fileName();
  file.dataType = 2;
  file.nrOfVolumes = static_cast<int16_t>(h.NrOfVolumes);
  file.resolution = static_cast<int16_t>(resolution);
  file.xEnd = static_cast<int16_t>(nx * resolution);
  file.yEnd = static_cast<int16_t>(ny * resolution);
  file.zEnd = static_cast<int16_t>(nz * resolution);
  file.tr = h.TR;
  file.floatSamples.resize(samples);
  const auto volumes = static_cast<std::size_t>(h.NrOfVolumes);
  // voxel advances with x fastest, then y, then z, each voxel owning volumes consecutive values.
  std::size_t voxel = 0;
  for (int z = 0; z < nz; ++z) {
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x, ++voxel) {
        // Each index is scaled down to the run: with DimX 64 and nx 85, x 84 maps to 84*64/85 =
        // 63, the last column; the index is column + DimX * (row + DimY * slice).
        const std::size_t source =
            static_cast<std::size_t>(x) * h.DimX / nx +
            static_cast<std::size_t>(h.DimX) *
                (static_cast<std::size_t>(y) * h.DimY / ny +
                 static_cast<std::size_t>(h.DimY) * (static_cast<std::size_t>(z) * h.NrOfSlices / nz));
        for (std::size_t t = 0; t < volumes; ++t) {
          // The run's DataType decides which volume arrays are read; the other kind is converted
          // to float.
          file.floatSamples[voxel * volumes + t] =
              h.DataType == 2 ? run->floatVolumes[t][source] : static_cast<float>(run->intVolumes[t][source]);
        }
      }
    }
  }
  // The file is only written; "vtc link" or zlLinkVTCToCurrentVMR links it.
  return formats::writeVtc(words[3], file, error);
}

// "vtc refuse-next-link": the next zlLinkVTCToCurrentVMR fails as a refused load, once.
struct LinkRefusal {
  // Set by the verb; a link call that fails for want of a volume returns before reaching the flag,
  // so the flag stays set.
  bool next = false;
};

bool refuseNextLinkVerb(const Words&, std::string&) {
  hostState().part<LinkRefusal>().next = true;
  return true;
}

// from-fmr gives no fourth value, because it takes two or three arguments and checks its word
// count itself.
const SceneVerb kVtcVerbs[] = {
    {"link", linkVerb, "<path>", 1},
    {"from-fmr", fromFmrVerb, kFromFmrUsage},
    {"refuse-next-link", refuseNextLinkVerb, "", 0},
};
const SceneVerb kMultiVtcVerbs[] = {
    {"add", pathVerb<addMultiVtc>, "<path>", 1},
};
const SceneDirectiveRegistration kDirectives[] = {
    {"vtc", kVtcVerbs},
    {"multi-vtc", kMultiVtcVerbs},
};

// Shows the VTC of the volume at the given index, not of the current one; no volume or no VTC
// gives no view.
const ViewRegistration<VtcView> kVtcView{[](int index) -> std::optional<VtcView> {
  VmrDocument* vmr = documentAt<VmrDocument>(index);
  VtcData* vtc = vmr == nullptr ? nullptr : vtcOf(*vmr);
  if (vtc == nullptr) {
    return std::nullopt;
  }
  // Both arrays are copied into the view.
  return VtcView{vtc->header,
                 vtc->path,
                 {vtc->floatData.begin(), vtc->floatData.end()},
                 {vtc->intData.begin(), vtc->intData.end()}};
}};

// The index is ignored, since there is one list per host state; only the paths are shown.
const ViewRegistration<MultiVtcListView> kMultiVtcView{[](int) -> std::optional<MultiVtcListView> {
  MultiVtcListView view;
  for (const MultiVtcEntry& entry : multiVtcs()) {
    view.paths.push_back(entry.path);
  }
  return view;
}};

} // namespace

} // namespace hostsim

using namespace hostsim;

// ---- VTC ------------------------------------------------------------------------------------------

extern "C" int zlLinkVTCToCurrentVMR(const char* fileName, int flag) {
  const std::string path = hostState().readText(fileName, "zlLinkVTCToCurrentVMR");
  VmrDocument* vmr = requireCurrentVmr("zlLinkVTCToCurrentVMR");
  if (vmr == nullptr) {
    return 0;
  }
  // exchange reads and clears the flag in one step, so a refusal applies to one call only.
  if (std::exchange(hostState().part<LinkRefusal>().next, false)) {
    hostState().record("load failed", "zlLinkVTCToCurrentVMR: " + path + " refused by the scene");
    return 0;
  }
  // The call and its flag are recorded before loading, so a failed load appears under both "vtc
  // linked" and "load failed"; the flag plays no part in loading.
  hostState().record("vtc linked", path + " (" + std::to_string(flag) + ")");
  std::string error;
  if (!guardedLoad(error, [&] { return linkVtc(*vmr, path, error); })) {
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
  // The caller's header supplies the grid and DataType, and its ProtocolFile is kept without
  // linking anything; Status and NrOfVolumes are set here.
  vtc->header = *header;
  vtc->header.Status = 0;
  vtc->header.NrOfVolumes = nrOfVolumes;
  // voxels is 0 for an empty box and kMaxValues + 1 for a huge one, so the check below refuses
  // both.
  const std::size_t voxels = vtc->grid().voxels();
  if (nrOfVolumes < 1 || voxels == 0 ||
      cappedProduct({static_cast<long long>(voxels), nrOfVolumes}) > kMaxValues) {
    hostState().violation("zlCreateVTCForCurrentVMR: " + std::to_string(nrOfVolumes) +
                          " volumes on a grid of " + std::to_string(voxels) + " voxels");
    return;
  }
  const std::size_t samples = voxels * static_cast<std::size_t>(nrOfVolumes);
  // Samples start at zero in the array that DataType picks.
  if (vtc->header.DataType == 2) {
    vtc->floatData.assign(samples, 0.0f);
  } else {
    vtc->intData.assign(samples, 0);
  }
  // Any VTC already linked is replaced, and the arrays handed out for it are freed.
  vmr->attach(std::move(vtc));
}

extern "C" void zlGetHeaderOfVTCOfCurrentVMR(VTC_Header* header) {
  getVtcHeader(header, "zlGetHeaderOfVTCOfCurrentVMR");
}
// Like the header getter, this copies only the header; the samples come from the data getters.
extern "C" void zlGetVTCOfCurrentVMR(VTC_Header* header) {
  getVtcHeader(header, "zlGetVTCOfCurrentVMR");
}
extern "C" void zlSetHeaderOfVTCOfCurrentVMR(const VTC_Header* header) {
  setVtcHeader(header, "zlSetHeaderOfVTCOfCurrentVMR");
}
// Same as the header setter: the grid, length, sample type and Status stay those of the data.
extern "C" void zlSetVTCParametersOfCurrentVMR(const VTC_Header* header) {
  setVtcHeader(header, "zlSetVTCParametersOfCurrentVMR");
}

extern "C" float* zlGetVTCFloatDataOfCurrentVMR() {
  VtcData* vtc = currentVtc("zlGetVTCFloatDataOfCurrentVMR");
  // An empty array gives null, so the float getter on a 16-bit VTC returns null.
  return vtc == nullptr || vtc->floatData.empty() ? nullptr : vtc->floatData.data();
}

extern "C" std::int16_t* zlGetVTCIntDataOfCurrentVMR() {
  VtcData* vtc = currentVtc("zlGetVTCIntDataOfCurrentVMR");
  // Null for a float VTC, whose intData is empty.
  return vtc == nullptr || vtc->intData.empty() ? nullptr : vtc->intData.data();
}

extern "C" void zlSaveVTCOfCurrentVMR(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlSaveVTCOfCurrentVMR");
  VtcData* vtc = currentVtc("zlSaveVTCOfCurrentVMR");
  if (vtc == nullptr) {
    if (currentVmr() != nullptr) {
      hostState().violation("zlSaveVTCOfCurrentVMR: no VTC is linked");
    }
    return;
  }
  formats::VtcFile file;
  std::string error;
  // A header value beyond 16 bits is refused before the file is touched.
  if (!vtcFileOf(*vtc, file, error) || !formats::writeVtc(path, file, error)) {
    hostState().record("save failed", "zlSaveVTCOfCurrentVMR: " + path + ": " + error);
    return;
  }
  // The path changes only once the file has been written.
  vtc->path = path;
  hostState().fileSaved(path, EventKind::FileSaved, workspace().currentIndex());
}

extern "C" void zlClearMultiVTCAnalysis() {
  // Only the list is emptied; the volume's own VTC stays.
  multiVtcs().clear();
}

extern "C" int zlAddVTCRefForMultiVTCAnalysis(const char* fileName) {
  const std::string path = hostState().readText(fileName, "zlAddVTCRefForMultiVTCAnalysis");
  std::string error;
  if (!guardedLoad(error, [&] { return addMultiVtc(path, error); })) {
    hostState().record("load failed", "zlAddVTCRefForMultiVTCAnalysis: " + error);
    return 0;
  }
  return 1;
}

extern "C" void zlGetVoxelTimeCourseOfVTCs(int voxel, float* out) {
  const std::vector<MultiVtcEntry>& list = multiVtcs();
  // The range comes from the first entry's grid; the others share its voxel count, checked when
  // they were added.
  if (out == nullptr || list.empty() || voxel < 0 ||
      static_cast<std::size_t>(voxel) >= list.front().grid.voxels()) {
    hostState().violation("zlGetVoxelTimeCourseOfVTCs: " +
                          std::string(out == nullptr ? "null buffer"
                                      : list.empty() ? "no VTC listed"
                                                     : "voxel out of range ") +
                          (out != nullptr && !list.empty() ? std::to_string(voxel) : ""));
    return;
  }
  // out must hold the sum of the entries' lengths: for lists of 100 and 120 volumes, voxel 5 fills
  // out[0..99] from the first and out[100..219] from the second.
  for (const MultiVtcEntry& entry : list) {
    const auto length = static_cast<std::size_t>(entry.nrOfVolumes);
    std::copy_n(entry.data.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(voxel) * length),
                length, out);
    out += length;
  }
}

extern "C" void zlGetVoxelTimeCourseOfVTC() {
  // Checks that a volume is current and records the call; nothing is written.
  touchCurrent<VmrDocument>("zlGetVoxelTimeCourseOfVTC");
}
extern "C" void zlGetVoxelCoordsTimeCourseOfVTC() {
  touchCurrent<VmrDocument>("zlGetVoxelCoordsTimeCourseOfVTC");
}
extern "C" void zlGetVoxelCoordsTimeCourseOfVTCs() {
  // Recorded without any check on the current document.
  hostState().record("called", "zlGetVoxelCoordsTimeCourseOfVTCs");
}
