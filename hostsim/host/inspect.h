// Copies of the host's documents for the control interface.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hostsim/control_documents.h"

namespace hostsim {

std::vector<DocumentView> inspectDocuments();
int inspectCurrentDocument();
std::optional<FunctionalRunView> inspectFunctionalRun(int document);
std::vector<FmrMapView> inspectFmrMaps(int document);
std::optional<VolumeMapSetView> inspectVolumeMaps(int document);
std::optional<VtcView> inspectLinkedVtc(int document);
std::vector<std::string> inspectMultiVtcList();

} // namespace hostsim
