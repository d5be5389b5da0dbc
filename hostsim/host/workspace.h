// The host's workspace: the ordered open documents, the current one, and what hangs off them.
// Each kind of document lives in its own header (fmr.h, dmr.h, vmr.h) with its part file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "frame/records.h"
#include "frame/text.h"

namespace hostsim {

// Largest number of values the host allocates for one array (1 GiB of floats); a larger request
// from a caller or a scene is refused rather than attempted.
inline constexpr std::size_t kMaxValues = std::size_t{1} << 28;

// The product of the factors, or kMaxValues + 1 when it exceeds kMaxValues or a factor is negative.
std::size_t cappedProduct(std::initializer_list<long long> factors);

// Document types as zlGetDocumentType reports them; each kind's header names its own
// (FmrDocument::kType, ...), so a new kind adds no line here.
enum class DocumentType : int32_t {};

// One open document. A kind derives from it with its type and name; what belongs to a document
// (a volume's VTC, maps, mask, GLM and regions, a run's maps, ...) hangs off it as attachments,
// one per type, which live as long as the document or until replaced or detached.
class Document {
public:
  Document(DocumentType type, const char* typeName) : type_(type), typeName_(typeName) {}
  virtual ~Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  DocumentType type() const { return type_; }
  const char* typeName() const { return typeName_; }
  virtual std::string fileName() const = 0;

  // The attachment of type T, or null when there is none.
  template <typename T> T* find() const {
    const auto found = attachments_.find(std::type_index(typeid(T)));
    return found == attachments_.end() ? nullptr : static_cast<T*>(found->second.get());
  }
  // The attachment of type T, made value-initialised when missing.
  template <typename T> T& attach() {
    if (T* existing = find<T>()) {
      return *existing;
    }
    return attach(std::make_unique<T>());
  }
  // Replaces the attachment of type T (the old one and the arrays it handed out are freed).
  template <typename T> T& attach(std::unique_ptr<T> value) {
    T& result = *value;
    attachments_[std::type_index(typeid(T))] = std::shared_ptr<T>(std::move(value));
    return result;
  }
  template <typename T> void detach() { attachments_.erase(std::type_index(typeid(T))); }

private:
  DocumentType type_;
  const char* typeName_;
  std::map<std::type_index, std::shared_ptr<void>> attachments_;
};

// The box of the anatomical volume that a VTC, a map set, a mask or a GLM covers.
struct Grid {
  int32_t xStart = 0, xEnd = 0, yStart = 0, yEnd = 0, zStart = 0, zEnd = 0, resolution = 1;
  int32_t dimX() const;
  int32_t dimY() const;
  int32_t dimZ() const;
  std::size_t voxels() const; // 0 for an empty or invalid box, kMaxValues + 1 for a huge one
  bool operator==(const Grid& other) const;
  bool operator!=(const Grid& other) const { return !(*this == other); }
  std::string text() const; // "x 0..16 y 0..16 z 0..8 at resolution 1"
  // The box of a record with XStart ... ZEnd and Resolution fields.
  template <typename Record> static Grid of(const Record& r) {
    return Grid{r.XStart, r.XEnd, r.YStart, r.YEnd, r.ZStart, r.ZEnd, r.Resolution};
  }
  // The box of a file layout's grid (xStart ... zEnd and resolution fields).
  template <typename Box> static Grid ofBox(const Box& b) {
    return Grid{b.xStart, b.xEnd, b.yStart, b.yEnd, b.zStart, b.zEnd, b.resolution};
  }
};

// ---- The workspace ----------------------------------------------------------------------------

class Workspace {
public:
  int size() const { return static_cast<int>(documents_.size()); }
  // The document at index, or null out of range.
  Document* at(int index);
  // Index of the current document, -1 when the workspace is empty.
  int currentIndex() const { return current_; }
  Document* current() { return at(current_); }
  // Appends a document and makes it current; returns its index.
  int add(std::unique_ptr<Document> document);
  bool setCurrent(int index);
  // Closes the document at index with all it holds; later documents move down by one and the
  // newest left becomes current. False out of range.
  bool close(int index);

private:
  std::vector<std::unique_ptr<Document>> documents_;
  int current_ = -1;
};

// The workspace of this module's host state (a fresh one after reset).
Workspace& workspace();

// The document as the kind, or null when it is another kind (or null).
template <typename Kind> Kind* documentAs(Document* document) {
  return document != nullptr && document->type() == Kind::kType ? static_cast<Kind*>(document) : nullptr;
}
template <typename Kind> Kind* documentAt(int index) {
  return documentAs<Kind>(workspace().at(index));
}
template <typename Kind> Kind* currentOf() {
  return documentAs<Kind>(workspace().current());
}

// A host function called while no document of the kind it needs is current: recorded, and the
// caller answers with the function's failure value.
void noCurrentDocument(const char* function, const std::string& kinds);

// The current document when it is of the kind, else null and noCurrentDocument(function).
template <typename Kind> Kind* requireCurrent(const char* function) {
  Kind* document = currentOf<Kind>();
  if (document == nullptr) {
    noCurrentDocument(function, Kind::kTypeName);
  }
  return document;
}

// Names whose table type takes no arguments: they check the kind and add the function's name to
// records("called").
void recordCalled(const char* function);
template <typename Kind> void touchCurrent(const char* function) {
  if (requireCurrent<Kind>(function) != nullptr) {
    recordCalled(function);
  }
}

// The current document when it is of the kind, else null and error
// "<keyword>: the current document is no <kind>" (for scene directives).
template <typename Kind> Kind* sceneCurrent(const std::string& keyword, std::string& error) {
  Kind* document = currentOf<Kind>();
  if (document == nullptr) {
    error = keyword + ": the current document is no " + Kind::kTypeName;
  }
  return document;
}

// Record fields are read and written as the plug-ins do.
using frame::copyField;
using frame::fieldText;

// Linking a protocol by file when a VTC names one: the protocol part registers its loader at
// static initialisation (static ProtocolLinkerRegistration r{fn};). The loader takes a path, or ""
// or "<none>" to forget the current protocol, records why when it cannot load, and is false then.
// Without a registered loader, linking fails (recorded as "protocol link refused").
using ProtocolLinker = bool (*)(const std::string& path);
struct ProtocolLinkerRegistration {
  explicit ProtocolLinkerRegistration(ProtocolLinker linker);
};
bool linkProtocolFile(const std::string& path);

} // namespace hostsim
