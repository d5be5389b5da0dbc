// The workspace of open documents and the host functions that list and switch them.
#include "hostsim/host/workspace.h"

#include "hostsim/host/exports.h"
#include "hostsim/host/state.h"

namespace hostsim {

namespace {

struct TypeRow {
  DocumentType type;
  const char* name;
};
constexpr TypeRow kTypes[] = {
    {DocumentType::Fmr, "FMR"},
    {DocumentType::Dmr, "DMR"},
    {DocumentType::Vmr, "VMR"},
};

ProtocolLinker& protocolLinker() {
  static ProtocolLinker linker = nullptr;
  return linker;
}

int32_t extent(int32_t start, int32_t end, int32_t resolution) {
  if (resolution <= 0) {
    return 0;
  }
  const int64_t d = (static_cast<int64_t>(end) - start) / resolution;
  return d < 0 || d > INT32_MAX ? 0 : static_cast<int32_t>(d);
}

template <typename Kind> Kind* currentOf(DocumentType type) {
  Document* document = workspace().current();
  return document != nullptr && document->type() == type ? static_cast<Kind*>(document) : nullptr;
}

template <typename Kind> Kind* requireOf(DocumentType type, const char* function) {
  Kind* document = currentOf<Kind>(type);
  if (document == nullptr) {
    hostState().violation(std::string(function) + ": the current document is no " + documentTypeName(type));
  }
  return document;
}

} // namespace

const char* documentTypeName(DocumentType type) {
  for (const TypeRow& row : kTypes) {
    if (row.type == type) {
      return row.name;
    }
  }
  return "";
}

// ---- Grids and documents ------------------------------------------------------------------------

int32_t Grid::dimX() const {
  return extent(xStart, xEnd, resolution);
}
int32_t Grid::dimY() const {
  return extent(yStart, yEnd, resolution);
}
int32_t Grid::dimZ() const {
  return extent(zStart, zEnd, resolution);
}
std::size_t Grid::voxels() const {
  return cappedProduct({dimX(), dimY(), dimZ()});
}

std::size_t cappedProduct(std::initializer_list<long long> factors) {
  std::size_t product = 1;
  for (long long factor : factors) {
    if (factor < 0 || (factor > 0 && product > kMaxValues / static_cast<std::size_t>(factor))) {
      return kMaxValues + 1;
    }
    product *= static_cast<std::size_t>(factor);
  }
  return product;
}

Grid VtcData::grid() const {
  return Grid{header.XStart, header.XEnd, header.YStart,    header.YEnd,
              header.ZStart, header.ZEnd, header.Resolution};
}

Grid VolumeMapSetData::grid() const {
  return Grid{header.XStart, header.XEnd, header.YStart,    header.YEnd,
              header.ZStart, header.ZEnd, header.Resolution};
}

void VolumeMapSetData::checkGuards() {
  for (NameBuffer* buffer : {linkedVtcName.get(), linkedProtocolName.get(), linkedVoiFileName.get()}) {
    if (buffer != nullptr) {
      buffer->checkGuard();
    }
  }
  parameterNames.checkGuards();
  for (const auto& map : maps) {
    map->name->checkGuard();
  }
}

void FmrMapData::resize(int dimX, int dimY, int dimZ) {
  const std::size_t slice =
      static_cast<std::size_t>(std::max(dimX, 0)) * static_cast<std::size_t>(std::max(dimY, 0));
  values.assign(slice * static_cast<std::size_t>(std::max(dimZ, 0)), 0.0f);
  slices.clear();
  for (int z = 0; z < dimZ; ++z) {
    slices.push_back(values.data() + slice * static_cast<std::size_t>(z));
  }
  header.DimX = dimX;
  header.DimY = dimY;
  header.DimZ = dimZ;
}

std::size_t FmrDocument::volumeSize() const {
  if (header.DimX <= 0 || header.DimY <= 0 || header.NrOfSlices <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(header.DimX) * static_cast<std::size_t>(header.DimY) *
         static_cast<std::size_t>(header.NrOfSlices);
}

void FmrDocument::layOut() {
  const std::size_t volume = volumeSize();
  const std::size_t count = header.NrOfVolumes > 0 ? static_cast<std::size_t>(header.NrOfVolumes) : 0;
  floatVolumes.clear();
  intVolumes.clear();
  if (header.DataType == 2) {
    intData.clear();
    floatData.resize(volume * count, 0.0f);
    for (std::size_t t = 0; t < count; ++t) {
      floatVolumes.push_back(floatData.data() + t * volume);
    }
  } else {
    floatData.clear();
    intData.resize(volume * count, 0);
    for (std::size_t t = 0; t < count; ++t) {
      intVolumes.push_back(intData.data() + t * volume);
    }
  }
}

// ---- The workspace ------------------------------------------------------------------------------

Document* Workspace::at(int index) {
  return index >= 0 && index < size() ? documents_[static_cast<std::size_t>(index)].get() : nullptr;
}

int Workspace::add(std::unique_ptr<Document> document) {
  documents_.push_back(std::move(document));
  current_ = size() - 1;
  return current_;
}

bool Workspace::setCurrent(int index) {
  if (at(index) == nullptr) {
    return false;
  }
  current_ = index;
  return true;
}

Workspace& workspace() {
  HostState& host = hostState();
  if (!host.workspace) {
    host.workspace = std::make_shared<Workspace>();
  }
  return *host.workspace;
}

FmrDocument* currentFmr() {
  return currentOf<FmrDocument>(DocumentType::Fmr);
}
VmrDocument* currentVmr() {
  return currentOf<VmrDocument>(DocumentType::Vmr);
}
DmrDocument* currentDmr() {
  return currentOf<DmrDocument>(DocumentType::Dmr);
}
FmrDocument* requireCurrentFmr(const char* function) {
  return requireOf<FmrDocument>(DocumentType::Fmr, function);
}
VmrDocument* requireCurrentVmr(const char* function) {
  return requireOf<VmrDocument>(DocumentType::Vmr, function);
}
DmrDocument* requireCurrentDmr(const char* function) {
  return requireOf<DmrDocument>(DocumentType::Dmr, function);
}

std::unique_ptr<GlmData>* currentGlmSlot() {
  if (FmrDocument* run = currentFmr()) {
    return &run->glm;
  }
  VmrDocument* vmr = currentVmr();
  return vmr == nullptr ? nullptr : &vmr->glm;
}

ProtocolLinkerRegistration::ProtocolLinkerRegistration(ProtocolLinker linker) {
  protocolLinker() = linker;
}

bool linkProtocolFile(const std::string& path) {
  if (protocolLinker() == nullptr) {
    hostState().record("protocol link refused", path + ": this host links no protocols");
    return false;
  }
  return protocolLinker()(path);
}

} // namespace hostsim

using hostsim::workspace;

extern "C" int zlGetNumberOfDocsInWorkspace() {
  return workspace().size();
}

extern "C" int zlGetDocumentType(int index) {
  hostsim::Document* document = workspace().at(index);
  if (document == nullptr) {
    hostsim::hostState().violation("zlGetDocumentType: no document " + std::to_string(index));
    return 0;
  }
  return static_cast<int>(document->type());
}

extern "C" const char* zlGetDocumentTypeName(int index) {
  hostsim::Document* document = workspace().at(index);
  if (document == nullptr) {
    hostsim::hostState().violation("zlGetDocumentTypeName: no document " + std::to_string(index));
    return nullptr;
  }
  return document->typeName();
}

extern "C" int zlGetIDOfCurrentDocument() {
  return workspace().currentIndex();
}

extern "C" void zlSetAsCurrentDocument(int index) {
  if (!workspace().setCurrent(index)) {
    hostsim::hostState().violation("zlSetAsCurrentDocument: no document " + std::to_string(index));
  }
}
