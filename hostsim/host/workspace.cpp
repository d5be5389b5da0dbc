// The workspace of open documents, the host functions that list and switch them, and the
// "current" directive.
#include "hostsim/host/workspace.h"

#include "hostsim/host/exports.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"

namespace hostsim {

namespace {

// The registered protocol loader, null until a ProtocolLinkerRegistration sets it; being a
// function-local static, it exists before registrations made in other files' static initialisers
// use it.
ProtocolLinker& protocolLinker() {
  static ProtocolLinker linker = nullptr;
  return linker;
}

// Counts the cells along one axis as (end - start) / resolution in 64 bits, so the difference
// cannot overflow: 0..255 at resolution 3 gives 85, 100..50 gives 0, and a resolution of zero or
// below gives 0.
int32_t extent(int32_t start, int32_t end, int32_t resolution) {
  if (resolution <= 0) {
    return 0;
  }
  const int64_t d = (static_cast<int64_t>(end) - start) / resolution;
  return d < 0 || d > INT32_MAX ? 0 : static_cast<int32_t>(d);
}

// current <index>
bool currentDirective(HostState&, const Words& words, std::string& error) {
  int index = 0;
  if (words.size() != 2 || !parseInt(words[1], index)) {
    return fail(error, "usage: current <document index>");
  }
  // setCurrent refuses an index outside the workspace, and that refusal becomes the directive's
  // error.
  return workspace().setCurrent(index) || fail(error, "no document " + words[1]);
}

const SceneDirectiveRegistration kCurrent{"current", currentDirective};

// close <index>: what a user does between two runs of a plug-in that allows few documents.
bool closeDirective(HostState&, const Words& words, std::string& error) {
  int index = 0;
  if (words.size() != 2 || !parseInt(words[1], index)) {
    return fail(error, "usage: close <document index>");
  }
  // Closing also frees every attachment of the document, and the last document left becomes
  // current.
  return workspace().close(index) || fail(error, "no document " + words[1]);
}

const SceneDirectiveRegistration kClose{"close", closeDirective};

// One entry per open document in workspace order, plus the current index (-1 when none is open).
const ViewRegistration<DocumentsView> kDocumentsView{[](int) -> std::optional<DocumentsView> {
  DocumentsView view;
  for (int i = 0; i < workspace().size(); ++i) {
    Document* document = workspace().at(i);
    view.documents.push_back(
        {static_cast<int>(document->type()), document->typeName(), document->fileName()});
  }
  view.current = workspace().currentIndex();
  return view;
}};

const ViewRegistration<FilesSavedView> kFilesSavedView{[](int) -> std::optional<FilesSavedView> {
  // The paths recorded under "file saved", or an empty list when nothing was saved.
  const auto found = hostState().records.find("file saved");
  return FilesSavedView{found == hostState().records.end() ? std::vector<std::string>{} : found->second};
}};

} // namespace

// ---- Grids --------------------------------------------------------------------------------------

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
// All seven fields must match, so two boxes with equal voxel counts but different origins differ.
bool Grid::operator==(const Grid& o) const {
  return xStart == o.xStart && xEnd == o.xEnd && yStart == o.yStart && yEnd == o.yEnd && zStart == o.zStart &&
         zEnd == o.zEnd && resolution == o.resolution;
}
std::string Grid::text() const {
  return "x " + std::to_string(xStart) + ".." + std::to_string(xEnd) + " y " + std::to_string(yStart) + ".." +
         std::to_string(yEnd) + " z " + std::to_string(zStart) + ".." + std::to_string(zEnd) +
         " at resolution " + std::to_string(resolution);
}

std::size_t cappedProduct(std::initializer_list<long long> factors) {
  std::size_t product = 1;
  for (long long factor : factors) {
    // The product is tested against kMaxValues / factor before multiplying, so it never wraps:
    // {1<<14, 1<<15} stops at the second factor, because 1<<14 > 1<<13; a zero factor skips the
    // test, yet a later negative factor still gives kMaxValues + 1.
    if (factor < 0 || (factor > 0 && product > kMaxValues / static_cast<std::size_t>(factor))) {
      return kMaxValues + 1;
    }
    product *= static_cast<std::size_t>(factor);
  }
  return product;
}

// ---- The workspace ------------------------------------------------------------------------------

Document* Workspace::at(int index) {
  // Any int may be passed; an index out of range gives null.
  return index >= 0 && index < size() ? documents_[static_cast<std::size_t>(index)].get() : nullptr;
}

int Workspace::add(std::unique_ptr<Document> document) {
  documents_.push_back(std::move(document));
  current_ = size() - 1;
  return current_;
}

bool Workspace::close(int index) {
  if (at(index) == nullptr) {
    return false;
  }
  documents_.erase(documents_.begin() + index);
  // After a close the last document becomes current, not the one that was current before; closing
  // the only document leaves -1.
  current_ = size() - 1;
  return true;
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
  // The workspace is made on first use, and made again once the host state no longer holds one.
  if (!host.workspace) {
    host.workspace = std::make_shared<Workspace>();
  }
  return *host.workspace;
}

void noCurrentDocument(const char* function, const std::string& kinds) {
  hostState().event(EventKind::NoCurrentDocument,
                    std::string(function) + ": the current document is no " + kinds);
}

void recordCalled(const char* function) {
  hostState().record("called", function);
}

ProtocolLinkerRegistration::ProtocolLinkerRegistration(ProtocolLinker linker) {
  // A later registration replaces an earlier one.
  protocolLinker() = linker;
}

bool linkProtocolFile(const std::string& path) {
  if (protocolLinker() == nullptr) {
    hostState().record("protocol link refused", path + ": this host links no protocols");
    return false;
  }
  // The loader's answer is returned as it is; it records its own reason when it fails.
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
    // An unknown index is recorded as a violation and answered with 0.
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
  // -1 when the workspace is empty.
  return workspace().currentIndex();
}

extern "C" void zlSetAsCurrentDocument(int index) {
  // An unknown index leaves the current document unchanged.
  if (!workspace().setCurrent(index)) {
    hostsim::hostState().violation("zlSetAsCurrentDocument: no document " + std::to_string(index));
  }
}
