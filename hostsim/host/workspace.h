// The host's workspace: the ordered open documents, the current one, and what hangs off them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "frame/records.h"
#include "hostsim/host/namebuffer.h"

namespace hostsim {

// Largest number of values the host allocates for one array (1 GiB of floats); a larger request
// from a caller or a scene is refused rather than attempted.
inline constexpr std::size_t kMaxValues = std::size_t{1} << 28;

// The product of the factors, or kMaxValues + 1 when it exceeds kMaxValues or a factor is negative.
std::size_t cappedProduct(std::initializer_list<long long> factors);

// Document types as zlGetDocumentType reports them.
enum class DocumentType : int32_t { Fmr = 1, Dmr = 2, Vmr = 3 };

// "FMR", "DMR", "VMR"; "" for a value that is no type.
const char* documentTypeName(DocumentType type);

// One open document. Other parts of the host keep their own things per document (the regions of
// a volume, ...) as attachments under a key of their choosing; they live as long as the document.
class Document {
public:
  explicit Document(DocumentType type) : type_(type) {}
  virtual ~Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  DocumentType type() const { return type_; }
  const char* typeName() const { return documentTypeName(type_); }
  virtual std::string fileName() const = 0;

  // The attachment under key, or null when there is none (or it is of another type).
  template <typename T> T* find(const std::string& key) {
    const auto found = attachments_.find(key);
    if (found == attachments_.end() || found->second.first != std::type_index(typeid(T))) {
      return nullptr;
    }
    return static_cast<T*>(found->second.second.get());
  }
  // The attachment under key, made value-initialised when missing (replacing one of another type).
  template <typename T> T& attach(const std::string& key) {
    if (T* existing = find<T>(key)) {
      return *existing;
    }
    auto made = std::make_shared<T>();
    T& result = *made;
    attachments_[key] = {std::type_index(typeid(T)), std::move(made)};
    return result;
  }
  void detach(const std::string& key) { attachments_.erase(key); }

private:
  DocumentType type_;
  std::map<std::string, std::pair<std::type_index, std::shared_ptr<void>>> attachments_;
};

// A GLM estimated for a functional run or an anatomical volume.
struct GlmData {
  GLM_Header header{};       // DesignMatrix and InverseXtX point at the rows below
  std::vector<float> maps;   // NrOfMaps maps of DimX * DimY * DimZ, one after the other
  std::vector<float> design; // NrOfTimePoints rows of NrOfPredictors
  std::vector<float> inverse;
  std::vector<float*> designRows;
  std::vector<float*> inverseRows;
  std::vector<float> weights; // NrOfContrasts rows of NrOfPredictors
  std::vector<float*> weightRows;
  NameBufferList contrastNames;
  int nrOfContrasts() const { return static_cast<int>(weightRows.size()); }
};

// ---- Functional runs ------------------------------------------------------------------------

// One map of a functional run: DimZ slices of DimX * DimY floats.
struct FmrMapData {
  MAP_Header header{};
  std::string name = "Map";
  std::vector<float> values;
  std::vector<float*> slices; // DimZ pointers into values
  void resize(int dimX, int dimY, int dimZ);
};

class FmrDocument final : public Document {
public:
  FmrDocument() : Document(DocumentType::Fmr) {}
  std::string fileName() const override { return header.FileName; }

  FMR_Header header{};          // DataType 2: float slice data, else 16-bit
  std::vector<float> floatData; // NrOfVolumes volumes, each DimX * DimY * NrOfSlices
  std::vector<std::int16_t> intData;
  std::vector<float*> floatVolumes; // NrOfVolumes pointers; rebuilt by layOut()
  std::vector<std::int16_t*> intVolumes;
  std::vector<std::unique_ptr<FmrMapData>> maps;
  std::unique_ptr<GlmData> glm; // zlGetGLMOfCurrentVMR answers for a run as for a volume

  std::size_t volumeSize() const;
  // Sizes the data for the header's dimensions and volume count, keeping what fits.
  void layOut();
};

// ---- Diffusion runs -------------------------------------------------------------------------

class DmrDocument final : public Document {
public:
  DmrDocument() : Document(DocumentType::Dmr) {}
  std::string fileName() const override { return name; }

  std::string name;
  int dimX = 0, dimY = 0, nrOfSlices = 0, nrOfVolumes = 0;
  std::vector<float> dwiData; // volume after volume, x fastest, then y, then slice
};

// ---- Anatomical volumes and what belongs to them ---------------------------------------------

// The box of the anatomical volume that a VTC, a map set, a mask or a GLM covers.
struct Grid {
  int32_t xStart = 0, xEnd = 0, yStart = 0, yEnd = 0, zStart = 0, zEnd = 0, resolution = 1;
  int32_t dimX() const;
  int32_t dimY() const;
  int32_t dimZ() const;
  std::size_t voxels() const; // 0 for an empty or invalid box, kMaxValues + 1 for a huge one
};

struct VtcData {
  VTC_Header header{}; // Status 0 while linked
  std::string path;    // the file it was linked from or last saved to
  std::string sourceFileName;
  std::vector<float> floatData; // voxel after voxel, NrOfVolumes values each (DataType 2)
  std::vector<std::int16_t> intData;
  Grid grid() const;
};

struct VolumeMapData {
  NRVMP_Map record{}; // Name, TimeCourse and ParameterValues are the host's own pointers
  NameBufferPtr name;
  std::vector<float> values;
  std::vector<float> timeCourse;
  std::vector<float> parameterValues;
};

struct VolumeMapSetData {
  NRVMPs_Header header{}; // char* and char** fields point at the buffers below
  NameBufferPtr linkedVtcName;
  NameBufferPtr linkedProtocolName;
  NameBufferPtr linkedVoiFileName;
  NameBufferList parameterNames;
  int32_t nrOfTimePoints = 0;
  std::vector<std::unique_ptr<VolumeMapData>> maps;
  Grid grid() const;
  void checkGuards();
};

struct MaskData {
  Grid grid;
  std::string path;
  std::vector<std::uint8_t> voxels;
};

class VmrDocument final : public Document {
public:
  VmrDocument() : Document(DocumentType::Vmr) {}
  std::string fileName() const override { return header.FileName; }

  VMR_Header header{};
  int dimX = 0, dimY = 0, dimZ = 0;
  std::vector<std::uint8_t> voxels;
  int crossX = 0, crossY = 0, crossZ = 0;

  std::unique_ptr<VtcData> vtc;
  std::unique_ptr<VolumeMapSetData> volumeMaps;
  std::unique_ptr<MaskData> mask;
  std::unique_ptr<GlmData> glm;
};

// ---- The workspace ----------------------------------------------------------------------------

// A VTC of the multi-VTC list, held in memory as floats (16-bit files are widened).
struct MultiVtcEntry {
  std::string path;
  Grid grid;
  int nrOfVolumes = 0;
  std::vector<float> data; // voxel after voxel, nrOfVolumes values each
};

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

  std::vector<MultiVtcEntry> multiVtcs;

private:
  std::vector<std::unique_ptr<Document>> documents_;
  int current_ = -1;
};

// The workspace of this module's host state (a fresh one after reset).
Workspace& workspace();

// The current document when it is of the kind, else null. The require forms also record the
// violation "<function>: the current document is no <kind>".
FmrDocument* currentFmr();
VmrDocument* currentVmr();
DmrDocument* currentDmr();
FmrDocument* requireCurrentFmr(const char* function);
// The GLM slot of the current document when it is an FMR or a VMR, else null.
std::unique_ptr<GlmData>* currentGlmSlot();
VmrDocument* requireCurrentVmr(const char* function);
DmrDocument* requireCurrentDmr(const char* function);

// Copies text into a fixed record field of capacity bytes, cut to fit, NUL-filled.
template <std::size_t N> void copyField(char (&field)[N], const std::string& text) {
  std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
  for (std::size_t i = 0; i < N; ++i) {
    field[i] = i < length ? text[i] : '\0';
  }
}
// The text of a fixed record field up to its NUL (the whole field when it has none).
template <std::size_t N> std::string fieldText(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') {
    ++length;
  }
  return std::string(field, length);
}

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
