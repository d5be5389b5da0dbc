// Copies of the host's documents for the control interface.
#include "hostsim/host/inspect.h"

#include "hostsim/host/workspace.h"

namespace hostsim {

namespace {

// Gives the document at index only when its type tag equals type, so the static_cast below is
// reached only for a document that reports that type; an index the workspace returns null for, or
// a document of another type, gives null.
template <typename Kind> Kind* documentOf(int index, DocumentType type) {
  Document* document = workspace().at(index);
  return document != nullptr && document->type() == type ? static_cast<Kind*>(document) : nullptr;
}

} // namespace

// Builds one view per workspace index, in index order, with the type tag as a plain int next to
// its type name and the document's file name.
std::vector<DocumentView> inspectDocuments() {
  std::vector<DocumentView> views;
  for (int i = 0; i < workspace().size(); ++i) {
    Document* document = workspace().at(i);
    views.push_back({static_cast<int>(document->type()), document->typeName(), document->fileName()});
  }
  return views;
}

int inspectCurrentDocument() {
  return workspace().currentIndex();
}

// An index that is not a functional run gives nullopt; otherwise the view copies the header and
// both the float and the 16-bit data arrays.
std::optional<FunctionalRunView> inspectFunctionalRun(int index) {
  FmrDocument* run = documentOf<FmrDocument>(index, DocumentType::Fmr);
  if (run == nullptr) {
    return std::nullopt;
  }
  return FunctionalRunView{run->header, run->floatData, run->intData};
}

std::vector<FmrMapView> inspectFmrMaps(int index) {
  std::vector<FmrMapView> views;
  // An index that is not a functional run gives an empty list rather than an error; maps are
  // copied in the order they are held.
  if (FmrDocument* run = documentOf<FmrDocument>(index, DocumentType::Fmr)) {
    for (const auto& map : run->maps) {
      views.push_back({map->header, map->name, map->values});
    }
  }
  return views;
}

std::optional<VolumeMapSetView> inspectVolumeMaps(int index) {
  VmrDocument* vmr = documentOf<VmrDocument>(index, DocumentType::Vmr);
  if (vmr == nullptr || vmr->volumeMaps == nullptr) {
    return std::nullopt;
  }
  VolumeMapSetData& set = *vmr->volumeMaps;
  // Checked first, so a plug-in write past a name buffer is reported and its guard restored before
  // the names are copied out below.
  set.checkGuards();
  VolumeMapSetView view;
  view.header = set.header;
  // The copied header keeps no char* pointing into the set's name buffers; those names travel as
  // strings in the linked names and parameterNames fields instead.
  view.header.LinkedVTCName = view.header.LinkedProtocolName = view.header.LinkedVOIFileName = nullptr;
  view.header.ParameterNames = nullptr;
  view.nrOfTimePoints = set.nrOfTimePoints;
  view.linkedVtcName = set.linkedVtcName->text();
  view.linkedProtocolName = set.linkedProtocolName->text();
  view.linkedVoiFileName = set.linkedVoiFileName->text();
  view.parameterNames = set.parameterNames.texts();
  for (const auto& map : set.maps) {
    VolumeMapView mapView{map->record, map->name->text(), map->values, map->timeCourse, map->parameterValues};
    // Each map's record likewise drops its name, time-course and parameter pointers; their
    // contents go into the view's name, timeCourse and parameterValues.
    mapView.record.Name = nullptr;
    mapView.record.TimeCourse = mapView.record.ParameterValues = nullptr;
    view.maps.push_back(std::move(mapView));
  }
  return view;
}

std::optional<VtcView> inspectLinkedVtc(int index) {
  VmrDocument* vmr = documentOf<VmrDocument>(index, DocumentType::Vmr);
  if (vmr == nullptr || vmr->vtc == nullptr) {
    return std::nullopt;
  }
  return VtcView{vmr->vtc->header, vmr->vtc->path, vmr->vtc->floatData, vmr->vtc->intData};
}

// The paths of the workspace's multi-VTC entries, in list order.
std::vector<std::string> inspectMultiVtcList() {
  std::vector<std::string> paths;
  for (const MultiVtcEntry& entry : workspace().multiVtcs) {
    paths.push_back(entry.path);
  }
  return paths;
}

} // namespace hostsim
