// The estimate and apply tasks: two runs with opposite phase encoding give the VDM of each, saved
// as maps through the host; a saved VDM corrects a list of projects into "_undist" copies.
#include "plugins/warpmend/tasks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/filenames.h"
#include "plugins/warpmend/mapfile.h"
#include "plugins/warpmend/progress.h"
#include "plugins/warpmend/simplevdmestimate.h"
#include "plugins/warpmend/vdm.h"
#include "plugins/warpmend/vdmestimate.h"
#include "plugins/warpmend/volumegauss.h"
#include "plugins/warpmend/volumetransform.h"
#include "safefile/names.h"

namespace warpmend {

namespace {

using frame::hostApi;

constexpr std::size_t kHostTextLimit = 255;
constexpr double kFastPathSigma = 1.5;
// The largest value whose square single precision holds.
const float kLargestComparable = std::sqrt(std::numeric_limits<float>::max());
// The largest value the estimate takes, a cautious limit. The column fit inverts its normal matrix
// through the determinant, which holds fourth powers of the runs' derivatives in single precision:
// on the synthetic pair of 64 to 256 rows it leaves the range, and the maps go wrong or not finite,
// from between kMeasuredToHold and 1.7e9 on; up to kMeasuredToHold, a scaled pair gives the map of
// the pair itself to 0.01 voxels (with the intensity threshold of 100 scaled alike). A margin of 46.
constexpr float kLargestEstimable = 1e7f;
constexpr float kMeasuredToHold = 4.6e8f;
// A map whose every shift is below this, in voxels, is empty in effect: a ten-thousandth of a
// voxel moves no corrected value by more than a ten-thousandth of the difference to its
// neighbour. An estimate that fitted nothing leaves the rounding of single precision, which grows
// with the rows: up to 1.3e-5 voxels was measured (the fast path on one run scaled by 2 to 1000
// against the other, 16 to 512 rows). Sound pairs with bumps of 0.05 to 0.2 voxels give 0.001
// voxels and more, and with a bump of 0.01 voxels still 0.0002 (both estimators and costs, orders
// 0 and 2, 16 to 64 rows; the fast path up to 512).
constexpr float kLeastShift = 1e-4f;
constexpr const char* kSameDimensions = "All datasets must have the same dimensions!";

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

// A file a task reads or writes; its role names the project whose data file it is.
using TaskFile = safefile::NamedFile;

// The header and data file of a project's corrected copy, as saveFmrAs and saveDmrAs name them.
void addCorrectedCopy(std::vector<TaskFile>& outputs, const std::string& name, bool fmr) {
  const std::string copy = insertSuffix(name, "_undist");
  outputs.push_back({copy, {}});
  outputs.push_back({directoryOf(copy) + stripExtension(baseName(copy)) + "." + dataExtension(fmr), copy});
}

// Input files are never written, and no two outputs are one file: an output that is a file the
// task reads (an input's header, its data file or the map) or another of its outputs, under any
// spelling or through a link, ends the task before anything is written.
bool outputsAreDistinct(const std::vector<TaskFile>& outputs, const std::vector<TaskFile>& inputs,
                        TaskContext& task) {
  const std::optional<safefile::Collision> collision = safefile::findCollision(outputs, inputs);
  if (!collision)
    return true;
  const TaskFile& out = collision->output;
  const TaskFile& other = collision->other;
  if (!collision->otherIsInput)
    return endTask(task, "Cannot write " + out.path + ": it is the same file as " + other.path +
                             ", which this task writes too. Nothing was written.");
  return endTask(task, "Cannot write " + out.path + ": it would overwrite " + other.path +
                           ", which this task reads" +
                           (other.role.empty() ? std::string() : " as the data of " + other.role) +
                           ". Nothing was written.");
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

// The project with its data; the readers' file errors reach the dispatch's handler (runTask).
// Bytes after the samples are read no more than the host reads them, but they may mean that the
// header does not describe the data: the log says so.
bool readProject(const std::string& name, Project& project, TaskContext& task) {
  project.name = name;
  const bool fmr = hasExtension(name, "fmr");
  if (fmr)
    project.fmr = std::make_unique<FmrProjectHeader>(readFmr(name, true));
  else
    project.dmr = std::make_unique<DmrProjectHeader>(readDmr(name, true));
  const uint64_t unread = project.header().bytesAfterData;
  if (unread > 0)
    logText(task.log, project.header().dataFileName(dataExtension(fmr)) + ": the " + std::to_string(unread) +
                          " bytes after the samples that the header of " + name + " describes are not read.");
  return !project.volumes().empty() || endTask(task, "The project " + name + " holds no volume.");
}

// "1 column" or "<count> columns".
std::string columnCount(std::size_t count) {
  return count == 1 ? "1 column" : std::to_string(count) + " columns";
}

std::string notFinite(std::size_t count) {
  return count == 1 ? "1 value is not a finite number"
                    : std::to_string(count) + " values are not finite numbers";
}

std::size_t nonFiniteCount(const Volume& volume) {
  const std::size_t n = volume.voxelCount();
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i)
    count += std::isfinite(volume[i]) ? 0 : 1;
  return count;
}

// The largest absolute value; a value that is not a number does not count.
float largestMagnitude(const Volume& volume) {
  float largest = 0.0f;
  for (std::size_t i = 0; i < volume.voxelCount(); ++i)
    largest = std::max(largest, std::fabs(volume[i]));
  return largest;
}

bool allFinite(const Volume& volume) {
  return nonFiniteCount(volume) == 0;
}

// Puts the source's voxels that are not finite numbers back into out, at the output voxels whose
// sampled position lies nearest to them: missing values stay missing where the correction moves
// them, and nowhere else.
void keepMissing(Volume& out, const Volume& source, const Volume& vdm) {
  for (int32_t z = 0; z < out.nz(); ++z)
    for (int32_t y = 0; y < out.ny(); ++y)
      for (int32_t x = 0; x < out.nx(); ++x) {
        const float at = static_cast<float>(y) + vdm.at(x, y, z);
        if (!(at > -0.5f && at < static_cast<float>(out.ny()) - 0.5f))
          continue;
        const float value = source.at(x, static_cast<int32_t>(std::lround(at)), z);
        if (!std::isfinite(value))
          out.at(x, y, z) = value;
      }
}

// One volume corrected by the VDM along the phase-encoding axis (in the map's orientation when
// transpose is set). Values that are not finite numbers are left out of the interpolation, which
// would spread each of them over the whole volume, and kept where the correction moves them;
// returns how many there are. Values so near the single-precision limit that their correction
// exceeds it are a std::range_error.
std::size_t correctVolume(Volume& volume, const Volume& vdm, bool transpose, const std::string& name) {
  Volume source = transpose ? volume.transposeXY() : std::move(volume);
  Volume original;
  std::size_t missing = 0;
  if (!allFinite(source)) {
    original = source;
    missing = fillNonFinite(source);
  }
  Volume out(vdm.dimensions());
  applyVdmBspline(out, source, vdm, false);
  if (!allFinite(out))
    throw std::range_error("Correcting " + name + " gives values beyond the single-precision range.");
  if (missing > 0)
    keepMissing(out, original, vdm);
  volume = transpose ? out.transposeXY() : std::move(out);
  return missing;
}

// Every volume of the project corrected; the number of values left out.
std::size_t correctVolumes(std::vector<Volume>& volumes, const Volume& vdm, bool transpose,
                           const std::string& name) {
  std::size_t missing = 0;
  for (Volume& volume : volumes)
    missing += correctVolume(volume, vdm, transpose, name);
  return missing;
}

// The corrected copy of a project written into copy; the log counts the values left out.
void undistort(const Volume& vdm, Project& project, bool transpose, StagedProject& copy, std::ostream& log) {
  const std::size_t missing = project.fmr ? undistortFmr(vdm, *project.fmr, transpose, copy)
                                          : undistortDmr(vdm, project.name, *project.dmr, transpose, copy);
  if (missing > 0)
    logText(log,
            project.name + ": " + notFinite(missing) + " (left out of the interpolation, kept in the copy).");
}

// The volume at index, or null after endTask when the project has no such volume.
const Volume* selectedVolume(Project& project, int index, TaskContext& task) {
  const int count = static_cast<int>(project.volumes().size());
  if (index < 0 || index >= count) {
    endTask(task, "Cannot use volume " + std::to_string(index) + " of file " + project.name +
                      ", which has only " + std::to_string(count) + " volumes.");
    return nullptr;
  }
  return &project.volumes()[static_cast<std::size_t>(index)];
}

// The host reports no failed save, and an older map may sit at the name (a run before, a folder
// now read-only): the file must hold exactly the values just saved. Comparing, rather than
// removing the file first, keeps the older map when the new one cannot be saved.
bool savedMapHolds(const std::string& fileName, const Volume& map) {
  try {
    const VdmMapFile saved = readVdmMap(fileName, true);
    return saved.volume.dimensions() == map.dimensions() &&
           std::memcmp(saved.volume.data(), map.data(), map.voxelCount() * sizeof(float)) == 0;
  } catch (const IOError&) {
    return false;
  }
}

// The VDM in the orientation and on the grid of a project's volumes, as fitted: the VDM itself,
// or a map of another grid resized on the user's consent into resized; null after endTask when
// the user declines. The displacements are in voxels of the map's own rows, so a resized map is
// scaled by the ratio of the row counts along the phase-encoding axis.
const Volume* fitVdmToProject(const Volume& vdm, const Dimensions& target, const char* kind, Volume& resized,
                              TaskContext& task) {
  if (vdm.dimensions() == target)
    return &vdm;
  const std::string question =
      std::string("Dimensions of the datasets don't match!\nDo you want to resize the VDM "
                  "to the ") +
      kind + " dimensions?\n\n(they need to have the same field of view)";
  if (hostApi.zlYesNoMessageBox(question.c_str()) == 0) {
    endTask(task, kSameDimensions);
    return nullptr;
  }
  resized = Volume(target);
  resizeVolume(resized, vdm);
  resized = resized * (static_cast<float>(target.y) / static_cast<float>(vdm.ny()));
  return &resized;
}

Dimensions orientedDimensions(const Volume& volume, bool transpose) {
  const Dimensions d = volume.dimensions();
  return transpose ? Dimensions{d.y, d.x, d.z} : d;
}

// Which estimator makes the first run's VDM, and how.
struct EstimatorChoice {
  bool fast = false; // the column-wise estimate alone
  bool useSsd = false;
  bool useIntensityCorrection = false;
  int order = 0; // of the column-wise estimate's smoothing: 1, 2 a Gaussian derivative, else none
};

// The estimate task's dialog parameters, read at its start in the dialog's order.
struct EstimateRequest {
  std::string files[2];
  int volumeIndex[2] = {0, 0};
  bool rllr = false;
  EstimatorChoice estimator;
  bool applyToInput = false;
  bool saveDerivative = false;
};

EstimateRequest readEstimateRequest(std::ostream& log) {
  EstimateRequest r;
  r.files[0] = readTextParameter("file0", log);
  r.files[1] = readTextParameter("file1", log);
  r.volumeIndex[0] = frame::intParameter("volume0");
  r.volumeIndex[1] = frame::intParameter("volume1");
  r.rllr = boolParameter("rllr");
  r.estimator.useIntensityCorrection = boolParameter("use_ic");
  r.estimator.useSsd = boolParameter("use_ssd");
  r.applyToInput = boolParameter("apply_to_input");
  r.saveDerivative = boolParameter("save_derivative");
  r.estimator.fast = boolParameter("fast_algorithm");
  r.estimator.order = frame::intParameter("order");
  return r;
}

// The two projects and their chosen volumes (transposed for left-right runs), checked against
// each other and against the files the task will write; false after endTask.
bool readPair(const EstimateRequest& r, Project (&projects)[2], Volume (&runs)[2], TaskContext& task) {
  if (!readProject(r.files[0], projects[0], task) || !readProject(r.files[1], projects[1], task))
    return false;
  if (projects[1].volumes().front().dimensions() != projects[0].volumes().front().dimensions())
    return endTask(task, kSameDimensions);
  for (int i = 0; i < 2; ++i) {
    const Volume* chosen = selectedVolume(projects[i], r.volumeIndex[i], task);
    if (chosen == nullptr)
      return false;
    runs[i] = r.rllr ? chosen->transposeXY() : *chosen;
  }
  std::vector<TaskFile> inputs, outputs;
  for (int i = 0; i < 2; ++i) {
    const bool fmr = projects[i].fmr != nullptr;
    inputs.push_back({r.files[i], {}});
    inputs.push_back({projects[i].header().dataFileName(dataExtension(fmr)), r.files[i]});
    outputs.push_back({vdmMapName(r.files[i]), {}});
    if (r.saveDerivative)
      outputs.push_back({vdmDerivativeMapName(r.files[i]), {}});
    if (r.applyToInput)
      addCorrectedCopy(outputs, r.files[i], fmr);
  }
  return outputsAreDistinct(outputs, inputs, task);
}

// True when the map is finite; otherwise the log says that nothing is saved.
bool noticedNonFinite(const Volume& vdm, std::ostream& log) {
  if (allFinite(vdm))
    return true;
  logText(log, "Not-a-number values detected. Nothing is saved. Please start again trying higher order.\n");
  return false;
}

// Whether a column left out holds signal in either run: the column the other run lacks would
// have been compared there, and the estimate of its neighbours, which compare and smooth across
// it, would lack it too.
bool leftOutWithSignal(const Volume (&runs)[2], const ColumnMask& leftOut, std::size_t& count) {
  count = 0;
  for (int32_t z = 0; z < runs[0].nz(); ++z)
    for (int32_t x = 0; x < runs[0].nx(); ++x) {
      if (!isMarked(leftOut, runs[0].nx(), x, z))
        continue;
      bool bright = false;
      for (int32_t y = 0; y < runs[0].ny() && !bright; ++y)
        for (const Volume& run : runs)
          bright = bright || (std::isfinite(run.at(x, y, z)) && run.at(x, y, z) > kSignalFloor);
      count += bright ? 1 : 0;
    }
  return count > 0;
}

// A run of non-finite values at an end of a column, next to signal (a finite value above the
// signal floor): the nearest finite value would carry the object to the column's end and move its
// edge by up to the length of the run, which no smoothing undoes. One voxel moves it no further
// than the fill of an interior run does, so only longer runs count. A run next to background takes
// background, and a run between finite values keeps the edge between them.
constexpr int32_t kLongestFilledEndRun = 1;

struct EndRun {
  int32_t x = -1, z = -1, first = 0, last = 0, nextTo = 0;
};

// Whether the run first..last of column (x, z), next to y = nextTo, is such a run.
bool brightEndRun(const Volume& run, const EndRun& r) {
  return r.last - r.first + 1 > kLongestFilledEndRun && run.at(r.x, r.nextTo, r.z) > kSignalFloor;
}

std::size_t columnsWithBrightEndRuns(const Volume& run, const ColumnMask& leftOut, EndRun& firstFound) {
  std::size_t count = 0;
  const int32_t ny = run.ny();
  for (int32_t z = 0; z < run.nz(); ++z)
    for (int32_t x = 0; x < run.nx(); ++x) {
      if (isMarked(leftOut, run.nx(), x, z))
        continue;
      int32_t low = 0, high = ny - 1;
      while (low < ny && !std::isfinite(run.at(x, low, z)))
        ++low;
      while (high >= 0 && !std::isfinite(run.at(x, high, z)))
        --high;
      if (low == ny)
        continue;
      const EndRun ends[2] = {{x, z, 0, low - 1, low}, {x, z, high + 1, ny - 1, high}};
      const EndRun* found = brightEndRun(run, ends[0])   ? &ends[0]
                            : brightEndRun(run, ends[1]) ? &ends[1]
                                                         : nullptr;
      if (found != nullptr && count++ == 0)
        firstFound = *found;
    }
  return count;
}

// The runs as the estimators take them. A voxel that is not a finite number is left out: the
// smoothing and interpolation of the estimate would spread it over every column, so it takes the
// nearest finite value of its column, and the log counts such voxels. A column without any finite
// value in either run is left out of both estimators (leftOut), both runs holding 0 there; where
// the other run has signal in such a column, the displacements beside it cannot be estimated as
// the sound pair's would be, and the runs are refused, as they are when a column ends in values
// that are not finite next to signal. Values whose squares exceed single precision cannot be
// compared at all. False after endTask.
bool prepareRuns(const EstimateRequest& r, Volume (&runs)[2], ColumnMask& leftOut, TaskContext& task) {
  std::string run[2];
  for (int i = 0; i < 2; ++i)
    run[i] = r.files[i] + ", volume " + std::to_string(r.volumeIndex[i]);
  leftOut = columnsWithoutFiniteValues(runs[0], runs[1]);
  if (!leftOut.empty() && markedColumns(leftOut) == leftOut.size())
    return endTask(task, "No column along the phase-encoding axis holds finite values in both " + run[0] +
                             " and " + run[1] + ", so nothing can be estimated. Nothing was written.");
  std::size_t withSignal = 0;
  if (!leftOut.empty() && leftOutWithSignal(runs, leftOut, withSignal)) {
    const bool one = withSignal == 1;
    return endTask(task,
                   columnCount(withSignal) + " along the phase-encoding axis " + (one ? "holds" : "hold") +
                       " no finite value in one of " + run[0] + " and " + run[1] +
                       " while the other has signal there (values above 100): the displacements beside " +
                       (one ? "it cannot be estimated without it" : "them cannot be estimated without them") +
                       ". Nothing was written.");
  }
  for (int i = 0; i < 2; ++i) {
    EndRun e;
    const std::size_t bright = columnsWithBrightEndRuns(runs[i], leftOut, e);
    if (bright == 0)
      continue;
    std::ostringstream detail;
    detail << run[i] << ": the first such column is x = " << e.x << " in slice " << e.z
           << ", not finite from y = " << e.first << " to " << e.last << " beside "
           << runs[i].at(e.x, e.nextTo, e.z) << " at y = " << e.nextTo
           << "; filled with that value, the object would reach the column's end.";
    return endTask(
        task,
        columnCount(bright) + " along the phase-encoding axis of " + run[i] +
            (bright == 1 ? " ends" : " end") +
            " in two or more values that are not finite numbers next to signal (values above 100): "
            "the edge of the object there is not known. Nothing was written.",
        detail.str());
  }
  for (int i = 0; i < 2; ++i) {
    const ColumnMask empty = columnsWithoutFiniteValues(runs[i], runs[i]);
    const std::size_t emptyValues = markedColumns(empty) * static_cast<std::size_t>(runs[i].ny());
    const std::size_t missing = fillNonFinite(runs[i]) - emptyValues;
    setColumns(runs[i], leftOut, 0.0f);
    if (missing > 0)
      logText(task.log,
              run[i] + ": " + notFinite(missing) +
                  " (left out of the estimate: the nearest finite value of the column takes its place).");
    if (emptyValues > 0) {
      const bool one = markedColumns(empty) == 1;
      logText(task.log, run[i] + ": " + notFinite(emptyValues) + " in " + columnCount(markedColumns(empty)) +
                            " without any finite value (" + (one ? "this column is" : "these columns are") +
                            " left out of the estimate in both runs, and both maps hold 0 there).");
    }
    const float largest = largestMagnitude(runs[i]);
    if (largest > kLargestEstimable) {
      std::ostringstream why;
      why << run[i] << " holds values as large as " << largest;
      if (largest > kLargestComparable)
        why << ": their squares exceed the single-precision range, so the runs cannot be compared.";
      else
        why << ": the estimate takes values up to " << kLargestEstimable
            << " only, a cautious limit below the " << kMeasuredToHold
            << " up to which its single-precision fit was measured to hold, so the runs are not compared "
               "(scale them down).";
      why << " Nothing was written.";
      return endTask(task, why.str());
    }
  }
  return true;
}

// A map whose every shift is below kLeastShift, from runs that differ, corrects nothing and is not
// a result (identical runs rightly give a map of zeros). Either estimator can give one; the box
// says only what was checked, the log line after it the largest shift and what can lead to it.
bool refusedAsEmpty(const Volume& vdm, const Volume (&runs)[2], TaskContext& task) {
  const float largest = largestMagnitude(vdm);
  if (largest >= kLeastShift ||
      std::memcmp(runs[0].data(), runs[1].data(), vdm.voxelCount() * sizeof(float)) == 0)
    return false;
  std::ostringstream why, detail;
  why << "The estimate found no displacement of " << kLeastShift
      << " voxels or more anywhere, although the runs differ: the map would correct nothing. Nothing was "
         "written.";
  detail
      << "The largest displacement of the map is " << largest
      << " voxels. The estimators fit only where the smoothed runs exceed 100 and compare the runs' values "
         "as they are: runs darker than that, or one run scaled against the other, can give such a map.";
  endTask(task, why.str(), detail.str());
  return true;
}

// The first run's VDM by the chosen estimator; false when the estimate failed (the log says so),
// and then nothing is saved.
bool estimateFirstVdm(const EstimatorChoice& e, const Volume (&runs)[2], const ColumnMask& leftOut,
                      std::array<double, 3> voxelSize, std::ostream& log, Volume& vdm) {
  const std::array<double, 3> sigma = columnSigma(voxelSize);
  if (!e.fast) {
    vdm = estimateVdm(runs[0], runs[1], sigma, e.useSsd, defaultSchedule(voxelSize), e.useIntensityCorrection,
                      log, e.order, leftOut);
    return std::lround(vdm[0]) != std::lround(kFailedEstimateMark) && noticedNonFinite(vdm, log);
  }
  vdm = estimateVdmColumnwise(runs[0], runs[1], sigma, log, e.order, leftOut);
  smoothLeavingOut(vdm, {kFastPathSigma, kFastPathSigma, kFastPathSigma}, leftOut);
  return noticedNonFinite(vdm, log);
}

// The two VDMs and, on request, their derivatives along y, saved as maps, members of set.
void saveVdms(const EstimateRequest& r, const Volume (&vdm)[2], safefile::OutputSet& set, std::ostream& log) {
  logText(log, "Saving voxel displacement maps to .map files...");
  for (int i = 0; i < 2; ++i)
    saveVdmMap(vdm[i], r.rllr, 1.0f, 5.0f, vdmMapName(r.files[i]), set);
  if (!r.saveDerivative)
    return;
  const Volume derivative = derivativeY(vdm[0]);
  saveVdmMap(derivative, r.rllr, 0.1f, 1.0f, vdmDerivativeMapName(r.files[0]), set);
  saveVdmMap(derivative * -1.0f, r.rllr, 0.1f, 1.0f, vdmDerivativeMapName(r.files[1]), set);
}

// Where a task's sets of outputs write their notes.
safefile::OutputSet::Log logTo(TaskContext& task) {
  return [&task](const std::string& note) { logText(task.log, note); };
}

// A set of outputs that could not be completed: every member is put back before the box, so that
// the log line after it can say truthfully what the folder holds.
bool endOutputSet(safefile::OutputSet& set, TaskContext& task, const std::string& why,
                  const std::string& detail) {
  const safefile::OutputSet::Ending ending =
      set.end(false,
              {"No output of this task was kept: the files it writes are as they were before it.",
               "Not every output of this task could be put back as it was"},
              logTo(task));
  endTask(task, why, detail);
  // A failed commit has named what could not be put back in the box already.
  logText(task.log, ending.outcome == safefile::OutputSet::Outcome::NotAllPutBack
                        ? ending.said + (ending.error.empty() ? std::string(".") : ": " + ending.error)
                        : ending.said);
  return false;
}

// The maps and, on request, the corrected copies of both projects, committed as one set: the
// maps, which the host saves, each kept aside before its save; the copies written in full first.
// False after endOutputSet, the folder then holding the earlier files.
bool saveOutputs(const EstimateRequest& r, const Volume (&vdm)[2], Project (&projects)[2],
                 TaskContext& task) {
  safefile::OutputSet set;
  StagedProject copies[2];
  try {
    saveVdms(r, vdm, set, task.log);
    if (r.applyToInput) {
      logText(task.log, "Applying voxel displacement maps...");
      for (int i = 0; i < 2; ++i)
        undistort(vdm[i], projects[i], r.rllr, copies[i], task.log);
    }
    std::string error;
    for (StagedProject& copy : copies) {
      const std::string header = copy.header.target();
      if (copy.header.isOpen() && !copy.addTo(set, error))
        throw WriteFileError("Cannot Create file: " + header, error);
    }
    const safefile::OutputSet::Ending ending = set.end(true, {}, logTo(task));
    if (!ending.committed())
      throw WriteFileError("The outputs of this task could not be put in place.", ending.error);
  } catch (const std::exception& failure) {
    const auto* file = dynamic_cast<const IOError*>(&failure);
    return endOutputSet(set, task, failure.what(), file != nullptr ? file->detail() : std::string());
  }
  return true;
}

// One project's corrected copy, its header and data file put in place together; false after
// endTask when it could not be written, nothing of it then written.
bool saveCorrectedCopy(const Volume& vdm, Project& project, bool transpose, TaskContext& task) {
  try {
    StagedProject copy;
    undistort(vdm, project, transpose, copy, task.log);
    project.header().commitStaged(copy, logTo(task));
  } catch (const std::exception& failure) {
    const auto* file = dynamic_cast<const IOError*>(&failure);
    endTask(task, failure.what(), file != nullptr ? file->detail() : std::string());
    logText(task.log, "Nothing of " + insertSuffix(project.name, "_undist") +
                          " was written; the copies logged as saved before it stay.");
    return false;
  }
  return true;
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
    logText(log, "Warning: \"" + name + "\" reached the host's limit of 255 characters and may be cut.\n");
  return text;
}

bool boolParameter(const std::string& name) {
  return frame::intParameter(name) != 0;
}

bool endTask(TaskContext& task, const std::string& why, const std::string& detail) {
  const std::string box = "Error: " + why;
  frame::leave(task.busy, {"bm", box.c_str(), "", false});
  if (!detail.empty())
    logText(task.log, detail);
  return false;
}

void saveVdmMap(const Volume& volume, bool transpose, float threshold, float maximum,
                const std::string& fileName, safefile::OutputSet& set) {
  const Volume map = transpose ? volume.transposeXY() : volume;
  const Dimensions dim = map.dimensions();
  std::string error;
  if (!set.keepAside(fileName, error))
    throw WriteFileError("Cannot Create file: " + fileName, error);
  hostApi.zlDeleteMAPsOfCurrentFMR();
  hostApi.zlCreateMAPForCurrentFMR();
  MAP_Header header{};
  float** slices = hostApi.zlGetMAPOfCurrentFMR(&header);
  require(slices != nullptr, Check::MapSlices);
  require(dim.z == header.DimZ, Check::MapSlicesZ);
  require(dim.y == header.DimY, Check::MapSlicesY);
  require(dim.x == header.DimX, Check::MapSlicesX);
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
  if (!savedMapHolds(fileName, map))
    throw WriteFileError("Cannot Create file: " + fileName,
                         fileName + ": the host's save left no file that holds the map just saved");
}

std::size_t undistortFmr(const Volume& vdm, FmrProjectHeader& project, bool transpose, StagedProject& copy) {
  project.dropAnatomicalReference();
  const std::size_t missing = correctVolumes(project.volumes, vdm, transpose, project.fileName);
  project.stageFmrAs(insertSuffix(project.fileName, "_undist"), copy);
  return missing;
}

std::size_t undistortDmr(const Volume& vdm, const std::string& fileName, DmrProjectHeader& project,
                         bool transpose, StagedProject& copy) {
  project.dropAnatomicalReference();
  const std::size_t missing = correctVolumes(project.volumes, vdm, transpose, fileName);
  project.stageDmrAs(insertSuffix(fileName, "_undist"), copy);
  return missing;
}

bool taskEstimate(TaskContext& task) {
  const EstimateRequest r = readEstimateRequest(task.log);
  Project projects[2];
  Volume runs[2];
  ColumnMask leftOut;
  if (!readPair(r, projects, runs, task) || !prepareRuns(r, runs, leftOut, task))
    return false;
  std::array<double, 3> voxelSize = projects[0].header().voxelSize();
  if (r.rllr)
    std::swap(voxelSize[0], voxelSize[1]);

  logText(task.log, "Estimating voxel displacement maps...");
  Volume vdm[2];
  if (!estimateFirstVdm(r.estimator, runs, leftOut, voxelSize, task.log, vdm[0])) {
    logText(task.log, "Done.");
    return true;
  }
  if (refusedAsEmpty(vdm[0], runs, task))
    return false;
  vdm[1] = vdm[0] * -1.0f;
  if (!saveOutputs(r, vdm, projects, task))
    return false;
  frame::setParameter("vdm", vdmMapName(r.files[0]));
  logText(task.log, "Done.");
  return true;
}

bool taskApply(TaskContext& task) {
  const bool rllr = boolParameter("rllr");
  const std::string vdmName = readTextParameter("vdm", task.log);
  const std::vector<std::string> names = splitLines(readTextParameter("files", task.log));

  logText(task.log, "Loading VDM...");
  const VdmMapFile map = readVdmMap(vdmName, true);
  const std::size_t unusable = nonFiniteCount(map.volume);
  if (unusable > 0)
    return endTask(task, vdmName + ": " + notFinite(unusable) +
                             ", so the map cannot be applied. Nothing was written.");
  const Volume vdm = rllr ? map.volume.transposeXY() : map.volume;
  std::vector<TaskFile> inputs{{vdmName, {}}}, outputs;
  for (const std::string& name : names) {
    const bool fmr = hasExtension(name, "fmr");
    if (fmr || hasExtension(name, "dmr")) {
      addProjectInputs(inputs, name, fmr);
      addCorrectedCopy(outputs, name, fmr);
    }
  }
  if (!outputsAreDistinct(outputs, inputs, task))
    return false;
  logText(task.log, "Applying VDM...");
  for (const std::string& name : names) {
    const bool fmr = hasExtension(name, "fmr");
    if (!fmr && !hasExtension(name, "dmr"))
      continue;
    Project project;
    if (!readProject(name, project, task))
      return false;
    Volume resized;
    const Dimensions target = orientedDimensions(project.volumes().front(), rllr);
    const Volume* fitted = fitVdmToProject(vdm, target, fmr ? "FMR" : "DMR", resized, task);
    if (fitted == nullptr)
      return false;
    if (fitted == &vdm && name == names.front())
      hostApi.zlLoadMAPsToCurrentFMR(vdmName.c_str());
    if (!saveCorrectedCopy(*fitted, project, rllr, task))
      return false;
    logText(task.log, "Undistorted data saved as: " + insertSuffix(name, "_undist"));
  }
  logText(task.log, "Done.");
  return true;
}

} // namespace warpmend
