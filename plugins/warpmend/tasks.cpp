// The estimate and apply tasks: two runs with opposite phase encoding give the VDM of each, saved
// as maps through the host; a saved VDM corrects a list of projects into "_undist" copies.
#include "plugins/warpmend/tasks.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/filenames.h"
#include "plugins/warpmend/mapfile.h"
#include "plugins/warpmend/simplevdmestimate.h"
#include "plugins/warpmend/vdm.h"
#include "plugins/warpmend/vdmestimate.h"
#include "plugins/warpmend/volumegauss.h"
#include "plugins/warpmend/volumetransform.h"

namespace warpmend {

namespace {

using frame::hostApi;

constexpr const char* kUnit = "distcor";
constexpr std::size_t kHostTextLimit = 255;
constexpr double kFastPathSigma = 1.5;
constexpr const char* kSameDimensions = "All datasets must have the same dimensions!";

// The internal checks of saveVdmMap and their lines.
struct Check {
  int line;
  const char* expression;
};
constexpr Check kNoSlices = {61, "slices != nullptr"};
constexpr Check kSlicesZ = {62, "dim.z == header.DimZ"};
constexpr Check kSlicesY = {63, "dim.y == header.DimY"};
constexpr Check kSlicesX = {64, "dim.x == header.DimX"};

void require(bool holds, const Check& check) {
  if (!holds)
    throwAssertion(kUnit, check.line, check.expression);
}

void logLine(std::ostream& log, const std::string& text) {
  log << text << std::flush;
}

// One input project of either kind, read with its data.
struct Project {
  std::string name;
  std::unique_ptr<FmrProjectHeader> fmr;
  std::unique_ptr<DmrProjectHeader> dmr;

  ProjectHeader& header() { return fmr ? static_cast<ProjectHeader&>(*fmr) : *dmr; }
  std::vector<Volume>& volumes() { return header().volumes; }
};

const char* dataExtension(bool fmr) {
  return fmr ? "stc" : "dwi";
}

// A file a task reads or writes; dataOf names the project whose data file it is.
struct TaskFile {
  std::string name;
  std::string dataOf;
};

// The header and data file of a project's corrected copy, as saveFmrAs and saveDmrAs name them.
void addCorrectedCopy(std::vector<TaskFile>& outputs, const std::string& name, bool fmr) {
  const std::string copy = insertSuffix(name, "_undist");
  outputs.push_back({copy, {}});
  outputs.push_back({directoryOf(copy) + stripExtension(baseName(copy)) + "." + dataExtension(fmr), copy});
}

std::filesystem::path normalisedPath(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(name, error);
  if (error)
    path = name;
  const fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

// The same path once normalised (links resolved where they exist), or the same existing file
// (device and inode) under names that differ.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error) && !error)
    return true;
  return normalisedPath(a) == normalisedPath(b);
}

// Input files are never written: an output that is a file the task reads (an input's header, its
// data file or the map) refuses the task before anything is written.
void refuseOverwritingInputs(const std::vector<TaskFile>& outputs, const std::vector<TaskFile>& inputs) {
  for (const TaskFile& out : outputs)
    for (const TaskFile& in : inputs)
      if (sameFile(out.name, in.name))
        throw std::runtime_error(
            "Cannot write " + out.name + ": it would overwrite " + in.name + ", which this task reads" +
            (in.dataOf.empty() ? std::string() : " as the data of " + in.dataOf) + ". Nothing was written.");
}

// A listed project's header and, when its header reads, its data file. A header that does not
// read is reported when the project's turn comes, as before.
void addProjectInputs(std::vector<TaskFile>& inputs, const std::string& name, bool fmr) {
  inputs.push_back({name, {}});
  try {
    const std::string data = fmr ? readFmr(name, false).stcFileName() : readDmr(name, false).dwiFileName();
    inputs.push_back({data, name});
  } catch (const IOError&) {
  }
}

Project readProject(const std::string& name) {
  Project project;
  project.name = name;
  if (hasExtension(name, "fmr"))
    project.fmr = std::make_unique<FmrProjectHeader>(readFmr(name, true));
  else
    project.dmr = std::make_unique<DmrProjectHeader>(readDmr(name, true));
  if (project.volumes().empty())
    throw std::runtime_error("The project " + name + " holds no volume.");
  return project;
}

void undistort(const Volume& vdm, Project& project, bool transpose) {
  if (project.fmr)
    undistortFmr(vdm, *project.fmr, transpose);
  else
    undistortDmr(vdm, project.name, *project.dmr, transpose);
}

const Volume& selectedVolume(Project& project, int index) {
  const int count = static_cast<int>(project.volumes().size());
  if (index < 0 || index >= count)
    throw std::runtime_error("Cannot use volume " + std::to_string(index) + " of file " + project.name +
                             ", which has only " + std::to_string(count) + " volumes.");
  return project.volumes()[static_cast<std::size_t>(index)];
}

bool allFinite(const Volume& volume) {
  const std::size_t n = volume.voxelCount();
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(volume[i]))
      return false;
  return true;
}

// The host reports no failed save, and an older map may sit at the name (a run before, a folder
// now read-only): the file must hold exactly the values just saved. Comparing, rather than
// removing the file first, keeps the older map when the new one cannot be saved.
void requireSavedMap(const std::string& fileName, const Volume& map) {
  try {
    const VdmMapFile saved = readVdmMap(fileName, true);
    if (saved.volume.dimensions() == map.dimensions() &&
        std::memcmp(saved.volume.data(), map.data(), map.voxelCount() * sizeof(float)) == 0)
      return;
  } catch (const IOError&) {
  }
  throw WriteFileError("Cannot Create file: " + fileName);
}

// The VDM in the orientation and on the grid of a project's volumes. A map of another grid is
// resized on the user's consent; its displacements are in voxels of its own rows, so they are
// scaled by the ratio of the row counts along the phase-encoding axis.
bool fitVdmToProject(const Volume& vdm, const Dimensions& target, const char* kind, Volume& resized) {
  if (vdm.dimensions() == target)
    return false;
  const std::string question =
      std::string("Dimensions of the datasets don't match!\nDo you want to resize the VDM "
                  "to the ") +
      kind + " dimensions?\n\n(they need to have the same field of view)";
  if (hostApi.zlYesNoMessageBox(question.c_str()) == 0)
    throw std::runtime_error(kSameDimensions);
  resized = Volume(target);
  resizeVolume(resized, vdm);
  resized = resized * (static_cast<float>(target.y) / static_cast<float>(vdm.ny()));
  return true;
}

Dimensions orientedDimensions(const Volume& volume, bool transpose) {
  const Dimensions d = volume.dimensions();
  return transpose ? Dimensions{d.y, d.x, d.z} : d;
}

// Every volume of the project corrected by the VDM along the phase-encoding axis.
void correctVolumes(std::vector<Volume>& volumes, const Volume& vdm, bool transpose) {
  for (Volume& volume : volumes) {
    Volume out(vdm.dimensions());
    if (transpose) {
      applyVdmBspline(out, volume.transposeXY(), vdm, false);
      volume = out.transposeXY();
    } else {
      applyVdmBspline(out, volume, vdm, false);
      volume = std::move(out);
    }
  }
}

} // namespace

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string readTextParameter(const std::string& name, std::ostream& log) {
  const std::string text = frame::stringParameter(name);
  if (text.size() >= kHostTextLimit)
    logLine(log, "Warning: \"" + name + "\" reached the host's limit of 255 characters and may be cut.\n");
  return text;
}

bool boolParameter(const std::string& name) {
  return frame::intParameter(name) != 0;
}

void saveVdmMap(const Volume& volume, bool transpose, float threshold, float maximum,
                const std::string& fileName) {
  const Volume map = transpose ? volume.transposeXY() : volume;
  const Dimensions dim = map.dimensions();
  hostApi.zlDeleteMAPsOfCurrentFMR();
  hostApi.zlCreateMAPForCurrentFMR();
  MAP_Header header{};
  float** slices = hostApi.zlGetMAPOfCurrentFMR(&header);
  require(slices != nullptr, kNoSlices);
  require(dim.z == header.DimZ, kSlicesZ);
  require(dim.y == header.DimY, kSlicesY);
  require(dim.x == header.DimX, kSlicesX);
  for (int32_t z = 0; z < dim.z; ++z)
    for (int32_t y = 0; y < dim.y; ++y)
      for (int32_t x = 0; x < dim.x; ++x)
        slices[z][static_cast<std::size_t>(y) * static_cast<std::size_t>(header.DimX) +
                  static_cast<std::size_t>(x)] = map.at(x, y, z);
  header.MapType = 1;
  header.Threshold = threshold;
  header.MaxValue = maximum;
  header.MapFlag = 0;
  hostApi.zlSetMAPParametersOfCurrentFMR(&header);
  hostApi.zlSaveMAPsOfCurrentFMR(fileName.c_str());
  requireSavedMap(fileName, map);
}

void undistortFmr(const Volume& vdm, FmrProjectHeader& project, bool transpose) {
  project.dropAnatomicalReference();
  correctVolumes(project.volumes, vdm, transpose);
  project.saveFmrAs(insertSuffix(project.fileName, "_undist"));
}

void undistortDmr(const Volume& vdm, const std::string& fileName, DmrProjectHeader& project, bool transpose) {
  project.dropAnatomicalReference();
  correctVolumes(project.volumes, vdm, transpose);
  project.saveDmrAs(insertSuffix(fileName, "_undist"));
}

void taskEstimate(std::ostream& log) {
  const std::string files[2] = {readTextParameter("file0", log), readTextParameter("file1", log)};
  const int volumeIndex[2] = {frame::intParameter("volume0"), frame::intParameter("volume1")};
  const bool rllr = boolParameter("rllr");
  const bool useIc = boolParameter("use_ic");
  const bool useSsd = boolParameter("use_ssd");
  const bool applyToInput = boolParameter("apply_to_input");
  const bool saveDerivative = boolParameter("save_derivative");
  const bool fastAlgorithm = boolParameter("fast_algorithm");
  const int order = frame::intParameter("order");
  // Orders 1 and 2 select a Gaussian derivative; any other than 0 would pass as the plain
  // Gaussian without a word.
  if (order < 0 || order > 2)
    throw std::runtime_error("\"order\" must be 0, 1 or 2, not " + std::to_string(order));

  Project projects[2] = {readProject(files[0]), readProject(files[1])};
  if (projects[1].volumes().front().dimensions() != projects[0].volumes().front().dimensions())
    throw std::runtime_error(kSameDimensions);
  Volume runs[2];
  for (int i = 0; i < 2; ++i) {
    const Volume& chosen = selectedVolume(projects[i], volumeIndex[i]);
    runs[i] = rllr ? chosen.transposeXY() : chosen;
  }
  std::vector<TaskFile> inputs, outputs;
  for (int i = 0; i < 2; ++i) {
    const bool fmr = projects[i].fmr != nullptr;
    inputs.push_back({files[i], {}});
    inputs.push_back({projects[i].header().dataFileName(dataExtension(fmr)), files[i]});
    outputs.push_back({vdmMapName(files[i]), {}});
    if (saveDerivative)
      outputs.push_back({vdmDerivativeMapName(files[i]), {}});
    if (applyToInput)
      addCorrectedCopy(outputs, files[i], fmr);
  }
  refuseOverwritingInputs(outputs, inputs);
  std::array<double, 3> voxelSize = projects[0].header().voxelSize();
  if (rllr)
    std::swap(voxelSize[0], voxelSize[1]);
  const std::array<double, 3> sigma = columnSigma(voxelSize);

  logLine(log, "Estimating voxel displacement maps...");
  Volume vdm[2];
  if (fastAlgorithm) {
    vdm[0] = estimateVdmColumnwise(runs[0], runs[1], sigma, log, order);
    gaussSmooth(vdm[0], {kFastPathSigma, kFastPathSigma, kFastPathSigma}, {0, 0, 0});
    if (!allFinite(vdm[0])) {
      logLine(log,
              "Not-a-number values detected. Nothing is saved. Please start again trying higher order.\n");
      logLine(log, "Done.");
      return;
    }
  } else {
    vdm[0] = estimateVdm(runs[0], runs[1], sigma, useSsd, defaultSchedule(voxelSize), useIc, log, order);
    if (std::lround(vdm[0][0]) == std::lround(kFailedEstimateMark)) {
      logLine(log, "Done.");
      return;
    }
  }
  vdm[1] = vdm[0] * -1.0f;

  logLine(log, "Saving voxel displacement maps to .map files...");
  for (int i = 0; i < 2; ++i)
    saveVdmMap(vdm[i], rllr, 1.0f, 5.0f, vdmMapName(files[i]));
  if (saveDerivative) {
    const Volume derivative = derivativeY(vdm[0]);
    saveVdmMap(derivative, rllr, 0.1f, 1.0f, vdmDerivativeMapName(files[0]));
    saveVdmMap(derivative * -1.0f, rllr, 0.1f, 1.0f, vdmDerivativeMapName(files[1]));
  }
  if (applyToInput) {
    logLine(log, "Applying voxel displacement maps...");
    for (int i = 0; i < 2; ++i)
      undistort(vdm[i], projects[i], rllr);
  }
  frame::setParameter("vdm", vdmMapName(files[0]));
  logLine(log, "Done.");
}

void taskApply(std::ostream& log) {
  const bool rllr = boolParameter("rllr");
  const std::string vdmName = readTextParameter("vdm", log);
  const std::vector<std::string> names = splitLines(readTextParameter("files", log));

  logLine(log, "Loading VDM...");
  const VdmMapFile map = readVdmMap(vdmName, true);
  const Volume vdm = rllr ? map.volume.transposeXY() : map.volume;
  std::vector<TaskFile> inputs{{vdmName, {}}}, outputs;
  for (const std::string& name : names) {
    const bool fmr = hasExtension(name, "fmr");
    if (fmr || hasExtension(name, "dmr")) {
      addProjectInputs(inputs, name, fmr);
      addCorrectedCopy(outputs, name, fmr);
    }
  }
  refuseOverwritingInputs(outputs, inputs);
  logLine(log, "Applying VDM...");
  for (const std::string& name : names) {
    const bool fmr = hasExtension(name, "fmr");
    if (!fmr && !hasExtension(name, "dmr"))
      continue;
    Project project = readProject(name);
    Volume resized;
    const Dimensions target = orientedDimensions(project.volumes().front(), rllr);
    const bool resize = fitVdmToProject(vdm, target, fmr ? "FMR" : "DMR", resized);
    if (!resize && name == names.front())
      hostApi.zlLoadMAPsToCurrentFMR(vdmName.c_str());
    undistort(resize ? resized : vdm, project, rllr);
    logLine(log, "Undistorted data saved as: " + insertSuffix(name, "_undist"));
  }
  logLine(log, "Done.");
}

} // namespace warpmend
