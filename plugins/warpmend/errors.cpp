// Internal-check failures of Warpmend.
#include "plugins/warpmend/errors.h"

#include <cstddef>
#include <iterator>

namespace warpmend {

namespace {

struct CheckSite {
  Check check;
  const char* unit;
  int line;
  const char* expression;
};

// A failed check ends its task, and execute returns true whatever happened, so the message box
// "Error: assertion failure (<unit>:<line>): <expression>" is all the user learns of it: each
// check's unit and line are the system's own, fixed here instead of taken from this source, so
// the same check reads the same in every build and a report of it can be traced.
constexpr CheckSite kChecks[] = {
    {Check::MapSlices, "distcor", 61, "slices != nullptr"},
    {Check::MapSlicesZ, "distcor", 62, "dim.z == header.DimZ"},
    {Check::MapSlicesY, "distcor", 63, "dim.y == header.DimY"},
    {Check::MapSlicesX, "distcor", 64, "dim.x == header.DimX"},
    {Check::ColumnwiseRuns, "simplevdmestimate", 71, "vol_ap.dimensions() == vol_pa.dimensions()"},
    {Check::ExtractedColumn, "simplevdmestimate", 30, "row < vol.nx() && slice < vol.nz()"},
    {Check::NormalMatrix, "simplevdmestimate", 50, "mat.columns() == 2 && mat.rows() == 2"},
    {Check::InsertedColumnLength, "simplevdmestimate", 41, "vec.size() == vol.ny()"},
    {Check::InsertedColumnPlace, "simplevdmestimate", 42, "row < vol.nx() && slice < vol.nz()"},
    {Check::MultiLevelRuns, "vdmestimate", 97, "vol_ap.dimensions() == vol_pa.dimensions()"},
    {Check::LevelShifts, "vdmestimate", 98, "localbox.size() == s_values.size()"},
    {Check::LevelSmoothing, "vdmestimate", 99, "localbox.size() == vdm_smoothing.size()"},
    {Check::SsdVolumes, "distance", 15, "dim1 == dim2"},
    {Check::NccVolumes, "distance", 37, "dim1 == dim2"},
    {Check::SsdPoints, "distance", 63, "vol1.dimensions() == vol2.dimensions()"},
    {Check::NccPoints, "distance", 76, "vol1.dimensions() == vol2.dimensions()"},
    {Check::MeanSsdNonZero, "distance", 133, "vec1.size() == vec2.size()"},
    {Check::LinearSizes, "vdm", 14, "dst.dimensions() == src.dimensions()"},
    {Check::LinearMap, "vdm", 15, "vdm.dimensions() == src.dimensions()"},
    {Check::LinearDistinct, "vdm", 16, "&dst != &src"},
    {Check::AtPointsSizes, "vdm", 41, "dst.dimensions() == src.dimensions()"},
    {Check::AtPointsMap, "vdm", 42, "vdm.dimensions() == src.dimensions()"},
    {Check::AtPointsDistinct, "vdm", 43, "&dst != &src"},
    {Check::BsplineSizes, "vdm", 70, "dst.dimensions() == src.dimensions()"},
    {Check::BsplineMap, "vdm", 71, "vdm.dimensions() == src.dimensions()"},
    {Check::BsplineDistinct, "vdm", 72, "&dst != &src"},
    {Check::ConvolvedSizes, "volumegauss", 195, "input.dimensions() == kernel.dimensions()"},
    {Check::WeightedVolumeSizes, "volumegauss", 226, "weights.dimensions() == values.dimensions()"},
    {Check::WeightedMatrixSizes, "volumegauss", 260,
     "weights.rows() == values.rows() && weights.columns() == values.columns()"},
    {Check::AffineDistinct, "volumetransform", 14, "&dst != &src"},
    {Check::TransformDistinct, "volumetransform", 27, "&dst != &src"},
    {Check::ResizeDistinct, "volumetransform", 38, "&dst != &src"},
    {Check::VolumeGrid, "headerfields", 290, "v.dimensions() == grid"},
};

// Every row stands at its check's place, so a check added to the enumeration needs its row here.
constexpr bool rowsInOrder() {
  for (std::size_t i = 0; i < std::size(kChecks); ++i)
    if (static_cast<std::size_t>(kChecks[i].check) != i)
      return false;
  return std::size(kChecks) == static_cast<std::size_t>(Check::VolumeGrid) + 1;
}
static_assert(rowsInOrder(), "kChecks holds one row per Check, in the enumeration's order");

} // namespace

void throwAssertion(const char* file, int line, const char* expression) {
  throw std::logic_error("assertion failure (" + std::string(file) + ":" + std::to_string(line) +
                         "): " + expression);
}

void failCheck(Check check) {
  const CheckSite& site = kChecks[static_cast<std::size_t>(check)];
  throwAssertion(site.unit, site.line, site.expression);
}

} // namespace warpmend
