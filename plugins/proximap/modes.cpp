// The two modes of the plug-in as one table: the host's map and region sets of the anatomical
// volume (volume maps, VOIs) and of the surface mesh (surface maps, POIs), with their names.
#include <string>
#include <vector>

#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/text.h"
#include "plugins/proximap/shell.h"

namespace proximap_plugin {

namespace {

using frame::bufferText;
using frame::fieldText;
using frame::hostApi;

using frame::HostApi;

// The host calls that differ between the modes only by their function and record: call is a
// member of the host's table, count a member of the record.
template <auto call> void callHost() {
  (hostApi.*call)();
}

// Passes the host's int result back unchanged; callers interpret it.
template <auto call> int loadFile(const char* file) {
  return (hostApi.*call)(file);
}

// The record is value-initialised, so fields the host does not fill read as zero; only its Name
// buffer is kept.
template <typename Map, auto call> std::string mapName(int i) {
  Map map{};
  (hostApi.*call)(i, &map);
  return bufferText(map.Name);
}

// Only the returned pointer is used; the filled record is dropped.
template <typename Map, auto call> const float* mapValues(int i) {
  Map map{};
  return (hostApi.*call)(i, &map);
}

// count points at the record's element-count member, NrOfVoxels for VOIs and NrOfVertices for
// POIs; the element pointer is the one the host returned.
template <typename Record, auto call, auto count> Region region(int index) {
  Record record{};
  const int* elements = (hostApi.*call)(index, &record);
  return {fieldText(record.Name), elements, record.*count};
}

// Example: XStart 57, XEnd 231 and resolution 3 give dimX = 174 / 3 = 58. A resolution of 0 or
// below skips the division and leaves the dimensions as the braces set them.
proximap::MapGrid gridOf(const NRVMPs_Header& h) {
  proximap::MapGrid g{h.XStart, h.YStart, h.ZStart, h.Resolution};
  if (g.resolution > 0) {
    g.dimX = (h.XEnd - h.XStart) / g.resolution;
    g.dimY = (h.YEnd - h.YStart) / g.resolution;
    g.dimZ = (h.ZEnd - h.ZStart) / g.resolution;
  }
  return g;
}

MapHeader readVolumeMaps() {
  NRVMPs_Header h{};
  MapHeader maps;
  // The maps count only when the host returns a header and it lists at least one map; the file
  // name and grid are read either way.
  maps.present = hostApi.zlGetNRVMPsOfCurrentVMR(&h) != nullptr && h.NrOfMaps > 0;
  maps.count = maps.present ? h.NrOfMaps : 0;
  maps.fileName = fieldText(h.FileName);
  maps.grid = gridOf(h);
  return maps;
}

MapHeader readSurfaceMaps() {
  SMPs_Header h{};
  MapHeader maps;
  maps.present = hostApi.zlGetSMPsOfCurrentSRF(&h) != 0 && h.NrOfMaps > 0;
  maps.count = maps.present ? h.NrOfMaps : 0;
  maps.fileName = fieldText(h.FileName);
  maps.vertices = h.NrOfVertices;
  return maps;
}

RegionSet readVois() {
  VOIs_Header h{};
  RegionSet set;
  set.found = hostApi.zlGetVOIs(&h);
  // The count is taken even when nothing was found; readRegion checks found before trusting it.
  set.count = h.NrOfVOIs;
  set.coordinateSystem = h.CoordinateSystem;
  set.fileName = fieldText(h.FileName);
  return set;
}

RegionSet readPois() {
  POIs_Header h{};
  RegionSet set;
  // POI headers carry no coordinate system, so that field keeps its default.
  set.found = hostApi.zlGetPOIs(&h);
  set.count = h.NrOfPOIs;
  set.fileName = fieldText(h.FileName);
  return set;
}

// The rows of the mode table: volume mode, then surface mode.
const Mode kModes[] = {
    {1,
     "No surface meshes open. Working in volume mode.",
     "VMPFileName",
     "No volume maps currently overlaid.",
     "SelectVOIFile",
     "VOIFileName",
     "NrOfVOIsAvailable",
     "No VOIs currently defined.",
     "Number of VOIs defined: %i",
     "VOI n. %i : %s (%i VMR voxels)",
     "voxels",
     {{"Similarity plot [whole brain volume]", "Similarity plot [volume: ROI %s]"},
      {"Similarity plot [volume with brain mask]", "Similarity plot [volume with mask: ROI %s]"}},
     callHost<&HostApi::zlDeleteNRVMPsOfCurrentVMR>,
     loadFile<&HostApi::zlLoadNRVMPsToCurrentVMR>,
     readVolumeMaps,
     mapName<NRVMP_Map, &HostApi::zlGetNRVMPOfCurrentVMR>,
     mapValues<NRVMP_Map, &HostApi::zlGetNRVMPOfCurrentVMR>,
     loadFile<&HostApi::zlLoadVOIs>,
     readVois,
     region<VOI_Record, &HostApi::zlGetVOI, &VOI_Record::NrOfVoxels>},
    {2,
     "A surface mesh is loaded. Working in surface mode.",
     "SMPFileName",
     "No surface maps currently overlaid.",
     "SelectPOIFile",
     "POIFileName",
     "NrOfPOIsAvailable",
     "No POIs currently defined.",
     "Number of POIs defined: %i",
     "POI n. %i : %s (%i vertices)",
     "vertices",
     {{"Similarity plot [whole cortex mesh]", "Similarity plot [cortex: ROI %s]"},
      {"Similarity plot [cortex with mask]", "Similarity plot [cortex with mask: ROI %s]"}},
     callHost<&HostApi::zlDeleteSMPsOfCurrentSRF>,
     loadFile<&HostApi::zlLoadSMPsToCurrentSRF>,
     readSurfaceMaps,
     mapName<SMP_Map, &HostApi::zlGetSMPOfCurrentSRF>,
     mapValues<SMP_Map, &HostApi::zlGetSMPOfCurrentSRF>,
     loadFile<&HostApi::zlLoadPOIs>,
     readPois,
     region<POI_Record, &HostApi::zlGetPOI, &POI_Record::NrOfVertices>}};

} // namespace

const Mode& volumeMode() {
  return kModes[0];
}

const Mode& surfaceMode() {
  return kModes[1];
}

// One host pointer per map, in map order.
std::vector<const float*> MapSet::allValues() const {
  std::vector<const float*> maps;
  for (int i = 0; i < count(); ++i)
    maps.push_back(mode->mapValues(i));
  return maps;
}

// With no maps there are no elements, whatever the header holds; a negative vertex count also
// gives 0.
long MapSet::elements() const {
  if (count() == 0)
    return 0;
  if (surface())
    return header.vertices > 0 ? header.vertices : 0;
  return header.grid.voxels();
}

// The set keeps a pointer to the mode; the modes live in the static table, so it stays valid.
MapSet readMapSet(const Mode& mode) {
  return {&mode, mode.readMaps()};
}

} // namespace proximap_plugin
