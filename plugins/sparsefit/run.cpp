// A regression run: voxels and predictors from the host's documents, cross-validation through the
// core, then the plots and one saved volume map per fold and predictor.
#include <climits>
#include <cmath>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/box.h"
#include "numerics/datafile.h"
#include "numerics/toolkit.h"
#include "plugins/sparsefit/crossvalidation.h"
#include "plugins/sparsefit/results.h"
#include "plugins/sparsefit/scaling.h"
#include "plugins/sparsefit/shell.h"
#include "safefile/names.h"
#include "safefile/outputset.h"
#include "safefile/safefile.h"

namespace sparsefit_plugin {
namespace {

constexpr Index kMaxVoxels = 5000000;
constexpr const char* kVoxelListFile = "ICA.vox";

constexpr frame::Exit kFirstVtcNotLinked = {"ml", "Could not link the VTC! Exiting plugin.",
                                            "// Plugin > Could not link the VTC! Exiting plugin.", true};
constexpr frame::Exit kNoMask = {"ml", "Mask not specified, not found or incorrect!",
                                 "// Plugin> No or wrong mask provided. Exiting plugin.", false};
constexpr frame::Exit kFewVoiVoxels = {
    "bml", "Less than two VTC voxels taken from the selected VOI!",
    "// Plugin> Less than two VTC voxels taken from the selected VOI! Exiting plugin.", false};
constexpr frame::Exit kNoVoxels = {"bml", "No voxels selected in the current VTC!",
                                   "// Plugin> No voxels selected in the current VTC!", false};
constexpr frame::Exit kOneVoxel = {
    "bml", "Less than two voxels selected in the current VTC!",
    "// Plugin> Less than two voxels selected in the current VTC! Exiting plugin.", false};
constexpr frame::Exit kTooManyVoxels = {
    "bml", "Too many voxels selected in the current VTC!",
    "// Plugin> Too many voxels selected in the current VTC. Exiting plugin.", false};
constexpr frame::Exit kVtcNotAdded = {
    "mlb", "Could not link one of VTC files selected! Exiting plugin.",
    "// Plugin > Could not link one of the VTC files selected! Exiting plugin.", true};
constexpr frame::Exit kVtcWithoutHeader = {
    "lb", "", "// Plugin >>>>>>>>>>>>  Could not get one VTC! Exiting plugin.", true};
constexpr frame::Exit kVtcIncompatible = {
    "lb", "", "// Plugin >>>>>>>>>>>> Incompatible VTC file! Exiting plugin.", true};
constexpr frame::Exit kNoMemoryForData = {"bml", "Working memory full. Exiting plugin.",
                                          "// Plugin > Working memory full. Exiting plugin.", true};
constexpr frame::Exit kNoMemory = {"bml", "Working memory full. Exiting plugin.",
                                   "// Plugin > Working memory full. Exiting plugin.", false};
constexpr frame::Exit kSdmNotLoaded = {"lbm", "SDM file not found!\nExiting plugin.",
                                       "// Plugin>  SDM file not found!", false};
constexpr frame::Exit kNoPredictors = {"lbm", "No predictors usable in SDM file!",
                                       "// Plugin >  No predictors usable in SDM file! Exiting plugin.",
                                       false};
constexpr frame::Exit kPredictorsDiffer = {
    "lbm", "No predictors usable in SDM file!",
    "// Plugin >  Incompatible number of predictors in one SDM file! Exiting plugin.", false};

// The run's functional grid, from the first VTC's header.
struct Grid {
  VTC_Header box{};
  Index dimX = 0, dimY = 0, dimZ = 0;
  Index voxels() const { return dimX * dimY * dimZ; }
  bool sameBox(const VTC_Header& h) const { return frame::boxOf(h) == frame::boxOf(box); }
};

struct Run {
  const CommandContext& context;
  BusyCursor busy;
  int useMask = 0;
  int useVois = 0;
  const unsigned char* mask = nullptr;
  Grid grid;
  std::vector<unsigned char> used; // per grid voxel
  Index usedCount = 0;
  Index studies = 0;
  Index t0 = 0;
  Index timePoints = 0;
  std::string lastVtcName;
  std::string lastProtocolFile;
  std::vector<std::string> vtcNames; // the list, in order
  std::vector<int> coordinates;      // x, y, z per used voxel
  std::vector<double> data;          // T x V
  std::vector<double> predictors;    // T x P
  Index predictorCount = 0;
  sparsefit::Settings settings;
  // The voxel list is written in full when the data is filled, but replaces an earlier one only
  // together with the map file, once the host saved it: a run that ends before leaves both as they were.
  safefile::OutputSet outputs;

  explicit Run(const CommandContext& c) : context(c) {}
};

// Links the first VTC, whose grid the run takes, after the choice of mask and VOI.
Stage linkFirstVtc(Run& run) {
  run.useMask = frame::intParameter("UseMask");
  run.useVois = frame::intParameter("UseVOIs");
  log("");
  log("");
  log("// Plugin > Linking the first VTC to determine the resolution and the bounding box ...");
  if (hostApi.zlLinkVTCToCurrentVMR(run.context.vtcFile0Name.c_str(), 1) == 0) {
    return leave(run.busy, kFirstVtcNotLinked);
  }
  return {};
}

// The mask, when chosen. The host loads only a mask on the linked VTC's grid.
Stage loadMask(Run& run) {
  if (run.useMask == 0) {
    return {};
  }
  if (run.context.maskFileName.empty()) {
    return leave(run.busy, kNoMask);
  }
  log("// Plugin > Accessing the mask ...");
  if (hostApi.zlLoadMaskToCurrentVMR(run.context.maskFileName.c_str()) == 0) {
    return leave(run.busy, kNoMask);
  }
  run.mask = hostApi.zlGetMaskOfCurrentVMR();
  if (run.mask == nullptr) {
    return leave(run.busy, kNoMask);
  }
  return {};
}

// The grid of the linked VTC; the busy cursor is shown from here on.
Stage readGrid(Run& run) {
  VTC_Header& h = run.grid.box;
  hostApi.zlGetHeaderOfVTCOfCurrentVMR(&h);
  if (h.Status == -1) {
    log("// Plugin>  Could not get VTC!");
    return false;
  }
  if (h.Resolution < 1) {
    return refuse(run.busy, "The VTC's resolution is not positive.");
  }
  const frame::BoxDims dims = frame::boxDims(frame::boxOf(h));
  run.grid.dimX = dims.x;
  run.grid.dimY = dims.y;
  run.grid.dimZ = dims.z;
  // The host indexes grid voxels with an int.
  if (run.grid.dimX < 1 || run.grid.dimY < 1 || run.grid.dimZ < 1 || run.grid.voxels() > INT_MAX) {
    return refuse(run.busy, "The VTC's bounding box gives an empty or too large grid.");
  }
  run.busy.show();
  return {};
}

Stage checkVoxelCount(Run& run, Index count) {
  if (count == 0) {
    return leave(run.busy, kNoVoxels);
  }
  if (count == 1) {
    return leave(run.busy, kOneVoxel);
  }
  if (count > kMaxVoxels) {
    return leave(run.busy, kTooManyVoxels);
  }
  return {};
}

// Nearest grid position of a VMR coordinate, halves up: floor(q + 0.5) in single precision. The
// difference is taken in 64 bits: a file's coordinates may lie anywhere in the int range.
Index gridPosition(Index coordinate, int start, int resolution) {
  const float q = static_cast<float>(coordinate - start) / static_cast<float>(resolution);
  return static_cast<Index>(std::floor(q + 0.5f));
}

// Flags the grid voxels of the selected VOI; positions outside the grid are skipped.
Stage flagVoi(Run& run, std::vector<unsigned char>& flags) {
  log(formatText("// Plugin>  Number of VOIs currently defined : %i", run.context.voiCount));
  const int index = frame::intParameter("SelectedVOIIndex");
  if (index < 0) {
    return leave(run.busy, kFewVoiVoxels);
  }
  if (index >= run.context.voiCount) {
    return refuse(run.busy, formatText("The selected VOI n. %lld does not exist (%i VOIs loaded).",
                                       static_cast<long long>(index) + 1, run.context.voiCount));
  }
  VOI_Record voi{};
  const int* triples = hostApi.zlGetVOI(index, &voi);
  const std::string name = fieldText(voi.Name);
  log(formatText("// Plugin>>>>> Selected VOI n. %i : %s (%i VMR voxels)", index + 1, name.c_str(),
                 voi.NrOfVoxels));
  const Index count = triples != nullptr && voi.NrOfVoxels > 0 ? voi.NrOfVoxels : 0;
  const VTC_Header& b = run.grid.box;
  const bool system3 = run.context.vois.CoordinateSystem == 3;
  Index flagged = 0;
  Index outside = 0;
  for (Index i = 0; i < count; ++i) {
    const int* c = triples + 3 * i;
    const Index x = system3 ? Index{128} - c[1] : c[0];
    const Index y = system3 ? Index{128} - c[2] : c[1];
    const Index z = system3 ? Index{128} - c[0] : c[2];
    const Index gx = gridPosition(x, b.XStart, b.Resolution);
    const Index gy = gridPosition(y, b.YStart, b.Resolution);
    const Index gz = gridPosition(z, b.ZStart, b.Resolution);
    if (gx < 0 || gx >= run.grid.dimX || gy < 0 || gy >= run.grid.dimY || gz < 0 || gz >= run.grid.dimZ) {
      ++outside;
      continue;
    }
    unsigned char& flag = flags[static_cast<std::size_t>(gx + run.grid.dimX * (gy + run.grid.dimY * gz))];
    flagged += flag == 0 ? 1 : 0;
    flag = 1;
  }
  if (outside > 0) {
    log(formatText("// Plugin> Warning: %lld VOI voxels lie outside the VTC's bounding box and are not used.",
                   static_cast<long long>(outside)));
  }
  log(formatText("// Plugin>>>>> Number of VTC voxels in the selected VOI (%s) : %lld", name.c_str(),
                 static_cast<long long>(flagged)));
  if (flagged < 2) {
    return leave(run.busy, kFewVoiVoxels);
  }
  return {};
}

// The grid voxels the run uses: inside the mask and the selected VOI, when they are chosen.
Stage selectVoxels(Run& run) {
  const Index g = run.grid.voxels();
  const auto size = static_cast<std::size_t>(g);
  Index masked = g;
  if (run.useMask != 0) {
    masked = 0;
    for (std::size_t v = 0; v < size; ++v) {
      masked += run.mask[v] != 0 ? 1 : 0;
    }
  }
  log(formatText("// Plugin>  Total number of (masked) VTC voxels: %lld", static_cast<long long>(masked)));
  std::vector<unsigned char> flags(size, 0);
  if (run.useVois == 0) {
    log("// Plugin>  No VOI definition currently available.");
  } else if (Stage end = flagVoi(run, flags)) {
    return end;
  }
  run.used.assign(size, 0);
  run.usedCount = 0;
  for (std::size_t v = 0; v < size; ++v) {
    const bool inMask = run.useMask != 1 || run.mask[v] != 0;
    const bool inVoi = run.useVois != 1 || flags[v] != 0;
    run.used[v] = inMask && inVoi ? 1 : 0;
    run.usedCount += run.used[v];
  }
  log(formatText("// Plugin>  Number of used VTC voxels: %lld", static_cast<long long>(run.usedCount)));
  return checkVoxelCount(run, run.usedCount);
}

// Every selected VTC in the multi-VTC list, then each linked in turn to check that it matches the
// first one's grid and length.
Stage registerVtcs(Run& run) {
  hostApi.zlClearMultiVTCAnalysis();
  run.studies = frame::intParameter("NrOfVTCs");
  log("");
  log("");
  log("// Plugin > Adding all selected VTC files ...");
  if (run.studies < 1) {
    return refuse(run.busy, "The number of VTC files (NrOfVTCs) must be at least 1.");
  }
  for (Index i = 0; i < run.studies; ++i) {
    const std::string name = stringParameter(formatText("VTCFile%lldName", static_cast<long long>(i)));
    if (hostApi.zlAddVTCRefForMultiVTCAnalysis(name.c_str()) == 0) {
      return leave(run.busy, kVtcNotAdded);
    }
    hostApi.zlUpdateActiveWindow();
  }
  log("");
  log("");
  log("// Plugin > Linking (and checking for compatibility) the selected VTC files ...");
  run.timePoints = 0;
  for (Index i = 0; i < run.studies; ++i) {
    run.lastVtcName = stringParameter(formatText("VTCFile%lldName", static_cast<long long>(i)));
    run.vtcNames.push_back(run.lastVtcName);
    hostApi.zlLinkVTCToCurrentVMR(run.lastVtcName.c_str(), static_cast<int>(i));
    VTC_Header h{};
    hostApi.zlGetHeaderOfVTCOfCurrentVMR(&h);
    if (h.Status == -1) {
      return leave(run.busy, kVtcWithoutHeader);
    }
    if (!run.grid.sameBox(h) || h.NrOfVolumes < 1 || (i > 0 && h.NrOfVolumes != run.t0)) {
      return leave(run.busy, kVtcIncompatible);
    }
    run.lastProtocolFile = fieldText(h.ProtocolFile);
    log(formatText("// Plugin >>>> VTC File n. %lld : %s correctly linked.", static_cast<long long>(i + 1),
                   run.lastVtcName.c_str()));
    hostApi.zlUpdateActiveWindow();
    run.timePoints += h.NrOfVolumes;
    if (i == 0) {
      run.t0 = h.NrOfVolumes;
      log(formatText("// Plugin >>>>>>>> Number of time points in the first VTC : %i.", h.NrOfVolumes));
      hostApi.zlUpdateActiveWindow();
    }
  }
  log(formatText("// Plugin> Total number of time points : %lld.", static_cast<long long>(run.timePoints)));
  if (run.timePoints > INT_MAX) {
    return refuse(run.busy, "Too many time points for the matrix products.");
  }
  return {};
}

// Drops the used voxels whose course over all studies has zero mean or zero variance. A course holding a
// value that is not a number has no finite mean or variance and goes too.
Stage pruneVoxels(Run& run) {
  log("");
  log("");
  log("// Plugin> Pruning the mask for zero-mean or zero-variance voxels ...");
  std::vector<float> course(static_cast<std::size_t>(run.timePoints));
  const double t = static_cast<double>(run.timePoints);
  run.usedCount = 0;
  for (Index v = 0; v < run.grid.voxels(); ++v) {
    hostApi.zlGetVoxelTimeCourseOfVTCs(static_cast<int>(v), course.data());
    unsigned char& used = run.used[static_cast<std::size_t>(v)];
    if (used == 0) {
      continue;
    }
    double sum = 0.0;
    for (float x : course) {
      sum += x;
    }
    const double mean = sum / t;
    double ss = 0.0;
    for (float x : course) {
      ss += (x - mean) * (x - mean);
    }
    const double variance = ss / t;
    used = std::isfinite(mean) && std::isfinite(variance) && variance > 0.0 && mean > 0.0 ? 1 : 0;
    run.usedCount += used;
  }
  log(formatText("// Plugin> Total number of non-zero voxels (after pruning): %lld.",
                 static_cast<long long>(run.usedCount)));
  return checkVoxelCount(run, run.usedCount);
}

// Writes the list in full as the first member of the run's outputs. Returns the reason when it could not be
// written, the empty text otherwise.
std::string writeIcaVoxelList(Run& run) {
  const Index v = run.usedCount;
  numerics::RangeMatrix<int> list(1, static_cast<long>(v + 1), 1, 3);
  list[1][1] = static_cast<int>(v);
  list[1][2] = 0;
  list[1][3] = 0;
  for (Index j = 0; j < v; ++j) {
    for (int c = 0; c < 3; ++c) {
      list[static_cast<long>(j + 2)][c + 1] = run.coordinates[static_cast<std::size_t>(3 * j + c)];
    }
  }
  std::string error;
  safefile::PendingFile voxelList;
  if (voxelList.create(kVoxelListFile, error) &&
      numerics::writeVoxelList(voxelList, list.get(), static_cast<int>(v + 1), 3) &&
      run.outputs.add(std::move(voxelList), error)) {
    return {};
  }
  return std::string("Could not write ") + kVoxelListFile + ": the file could not be created or replaced.";
}

// The data matrix of the used voxels' courses, and their list "ICA.vox". The courses are held once in single
// precision while they come in, then widened.
Stage fillData(Run& run) {
  log("");
  log("");
  log("// Plugin > Filling the data matrix ...");
  const auto t = static_cast<std::size_t>(run.timePoints);
  const auto v = static_cast<std::size_t>(run.usedCount);
  std::vector<float> columns;
  try {
    columns.resize(t * v);
    run.coordinates.reserve(3 * v);
  } catch (const std::bad_alloc&) {
    return leave(run.busy, kNoMemoryForData);
  }
  std::vector<float> unused(t);
  std::size_t column = 0;
  for (Index g = 0; g < run.grid.voxels(); ++g) {
    if (run.used[static_cast<std::size_t>(g)] == 0) {
      hostApi.zlGetVoxelTimeCourseOfVTCs(static_cast<int>(g), unused.data());
      continue;
    }
    hostApi.zlGetVoxelTimeCourseOfVTCs(static_cast<int>(g), columns.data() + column * t);
    run.coordinates.push_back(static_cast<int>(g % run.grid.dimX));
    run.coordinates.push_back(static_cast<int>((g / run.grid.dimX) % run.grid.dimY));
    run.coordinates.push_back(static_cast<int>(g / (run.grid.dimX * run.grid.dimY)));
    ++column;
  }
  const std::string unwritten = writeIcaVoxelList(run);
  if (!unwritten.empty()) {
    return refuse(run.busy, unwritten);
  }
  try {
    run.data.resize(t * v);
  } catch (const std::bad_alloc&) {
    return leave(run.busy, kNoMemoryForData);
  }
  for (std::size_t j = 0; j < v; ++j) {
    for (std::size_t i = 0; i < t; ++i) {
      run.data[i * v + j] = columns[j * t + i];
    }
  }
  return {};
}

// Number of predictors of the loaded design matrix: zlGetPredictor answers null past the last.
Index countPredictors() {
  Index count = 0;
  while (count < INT_MAX && hostApi.zlGetPredictor(static_cast<int>(count)) != nullptr) {
    ++count;
  }
  return count;
}

std::string sdmName(Index study) {
  return stringParameter(formatText("SDMFile%lldName", static_cast<long long>(study)));
}

// The files the run reads by name: the VTCs, the mask when it is used, the VOI file and the design
// matrices (an empty name opens nothing).
std::vector<safefile::NamedFile> inputFiles(const Run& run) {
  std::vector<safefile::NamedFile> all{{run.context.vtcFile0Name, "VTC file"}};
  if (run.useMask != 0) {
    all.push_back({run.context.maskFileName, "mask"});
  }
  all.push_back({run.context.voiFileName, "VOI file"});
  for (const std::string& vtc : run.vtcNames) {
    all.push_back({vtc, "VTC file"});
  }
  for (Index i = 0; i < run.studies; ++i) {
    all.push_back({sdmName(i), "SDM file"});
  }
  std::vector<safefile::NamedFile> named;
  for (safefile::NamedFile& file : all) {
    if (!file.path.empty()) {
      named.push_back(std::move(file));
    }
  }
  return named;
}

// Before anything is written: the voxel list and the map file must be two files, and neither may be
// a file the run reads, under any spelling or through a link.
Stage checkOutputNames(Run& run) {
  std::vector<safefile::NamedFile> outputs{{kVoxelListFile, "voxel list"}};
  if (!run.context.mlkrFileName.empty()) {
    outputs.push_back({run.context.mlkrFileName, "map file"});
  }
  const std::optional<safefile::Collision> collision = safefile::findCollision(outputs, inputFiles(run));
  if (!collision) {
    return {};
  }
  const safefile::NamedFile& output = collision->output;
  const safefile::NamedFile& other = collision->other;
  return refuse(run.busy,
                "The " + output.role + " " + output.path + " is the same file as the " + other.role + " " +
                    other.path +
                    (collision->otherIsInput ? ", which this run reads." : ", which this run writes too.") +
                    " Nothing was written.");
}

// Loads a study's design matrix into the host. The host links a design matrix only to a run whose
// volumes it describes one by one, and returns a predictor's values without their length: a file
// that is there but does not load is refused by name, as its rows cannot be trusted to cover T0.
Stage loadDesignMatrix(Run& run, const std::string& name) {
  hostApi.zlClearDesignMatrix();
  if (hostApi.zlLoadSingleStudyGLMDesignMatrix(name.c_str()) != 0 || name.empty()) {
    return {};
  }
  std::error_code error;
  if (!std::filesystem::exists(name, error)) {
    log("// Plugin>  SDM file " + name + " not found.");
    return leave(run.busy, kSdmNotLoaded);
  }
  return refuse(run.busy,
                formatText("The SDM file %s could not be loaded: it is unreadable, or its number of "
                           "data points is not the %lld volumes of each VTC.",
                           name.c_str(), static_cast<long long>(run.t0)));
}

// Every design matrix loads and offers the same number of predictors.
Stage checkDesignMatrices(Run& run) {
  log("");
  log("");
  log("// Plugin > Checking the selected SDM files ...");
  for (Index i = 0; i < run.studies; ++i) {
    const std::string name = sdmName(i);
    if (Stage end = loadDesignMatrix(run, name)) {
      return end;
    }
    const Index count = name.empty() ? 0 : countPredictors();
    log(formatText("// Plugin > SDM File n. %lld : %s correctly added.", static_cast<long long>(i + 1),
                   name.c_str()));
    const Index n = count - frame::intParameter("ExcNPred");
    log(formatText("// Plugin>  Nr. of predictors found in SDM n. %lld : %lld", static_cast<long long>(i + 1),
                   static_cast<long long>(n)));
    if (n < 1) {
      return leave(run.busy, kNoPredictors);
    }
    hostApi.zlUpdateActiveWindow();
    if (i == 0) {
      run.predictorCount = n;
      log(formatText("// Plugin>>>>>  Nr. of predictors in first SDM: %lld", static_cast<long long>(n)));
    } else if (n != run.predictorCount) {
      return leave(run.busy, kPredictorsDiffer);
    }
  }
  return {};
}

// The predictor matrix, study after study, then its scaling.
Stage fillPredictors(Run& run) {
  run.settings.tcNormType = frame::intParameter("TCNormType");
  run.settings.outMapNormType = frame::intParameter("OutMapNormType");
  run.settings.outPredNormType = frame::intParameter("OutPredNormType");
  log("");
  log("// Plugin > Filling the predictor matrix ...");
  const Index p = run.predictorCount;
  run.predictors.assign(static_cast<std::size_t>(run.timePoints * p), 0.0);
  for (Index i = 0; i < run.studies; ++i) {
    const std::string name = sdmName(i);
    if (Stage end = loadDesignMatrix(run, name)) {
      return end;
    }
    if (!name.empty()) {
      for (Index k = 0; k < p; ++k) {
        const float* values = hostApi.zlGetPredictor(static_cast<int>(k));
        if (values == nullptr) {
          return leave(run.busy, kPredictorsDiffer);
        }
        for (Index t = 0; t < run.t0; ++t) {
          run.predictors[static_cast<std::size_t>((i * run.t0 + t) * p + k)] = values[t];
        }
      }
    }
    hostApi.zlUpdateActiveWindow();
  }
  const int scaleType = frame::intParameter("PredScaleType");
  for (const std::string& warning :
       sparsefit::scalePredictors(run.predictors.data(), run.timePoints, p, scaleType)) {
    log("// Plugin > " + warning);
  }
  return {};
}

// The cross-validation's choices, read in the dialog's order: nothing after a choice that ends the run.
void readChoices(Run& run) {
  sparsefit::Settings& s = run.settings;
  s.crossValidationMethod = frame::intParameter("CrossValidationMethod");
  if (s.crossValidationMethod < 1 || s.crossValidationMethod > 2) {
    return;
  }
  if (s.crossValidationMethod == 1) {
    s.nrOfFolds = frame::intParameter("NrOfFolds");
  }
  s.algorithm = frame::intParameter("Algorithm");
  if (s.algorithm < 1 || s.algorithm > 4) {
    return;
  }
  s.logLambda = frame::floatParameter("LogLambda");
  s.logMinLambda = frame::floatParameter("LogMinLambda");
  s.logStpLambda = frame::floatParameter("LogStpLambda");
  s.nrOfLambdaPoints = frame::intParameter("NrOfLambdaPoints");
  s.eMinDeltaLogAlpha = frame::intParameter("eMIN_DELTA_LOGALPHA");
  s.eAlphaMax = frame::intParameter("eALPHA_MAX");
  s.maxNrOfIterations = frame::intParameter("MaxNrOfIterations");
  s.kernelScale = frame::intParameter("KernelScale");
  s.tcScaleFactor = frame::intParameter("TCScaleFactor");
}

// The core's events go to the host as they come, its criterion curves as plots.
class HostListener : public frame::HostListener<sparsefit::RunListener> {
public:
  using frame::HostListener<sparsefit::RunListener>::HostListener;
  void criterionCurve(const sparsefit::CriterionCurve& curve) override { plotCriterionCurve(curve); }
};

// The cross-validation through the core; the core has stopped the busy cursor on every status but Completed.
Stage crossValidate(Run& run, sparsefit::RunResult& result) {
  readChoices(run);
  sparsefit::RunInput input;
  input.dataMatrix = run.data.data();
  input.predictorMatrix = run.predictors.data();
  input.shape.timePoints = run.timePoints;
  input.shape.voxels = run.usedCount;
  input.shape.predictors = run.predictorCount;
  input.shape.studies = run.studies;
  const sparsefit::MatrixProducts products{frame::hostMatrixApi.zl_intel_matrix_matrix_mult_d,
                                           frame::hostMatrixApi.zl_intel_matrix_vector_mult_d};
  HostListener listener(run.busy);
  result = sparsefit::runCrossValidation(input, run.settings, products, listener);
  switch (result.status) {
  case sparsefit::RunStatus::Completed:
    return {};
  case sparsefit::RunStatus::NotImplemented:
  case sparsefit::RunStatus::NotSelected:
    return true;
  default:
    return false;
  }
}

Stage runStages(Run& run) {
  using StageFn = Stage (*)(Run&);
  static constexpr StageFn kStages[] = {linkFirstVtc,        loadMask,         readGrid,    selectVoxels,
                                        registerVtcs,        checkOutputNames, pruneVoxels, fillData,
                                        checkDesignMatrices, fillPredictors};
  for (StageFn stage : kStages) {
    if (Stage end = stage(run)) {
      return end;
    }
  }
  return {};
}

bool runAll(Run& run) {
  if (Stage end = runStages(run)) {
    return *end;
  }
  sparsefit::RunResult result;
  if (Stage end = crossValidate(run, result)) {
    return *end;
  }
  run.data = std::vector<double>();
  run.predictors = std::vector<double>();
  MapSetting maps;
  maps.grid = run.grid.box;
  maps.used = &run.used;
  maps.studies = run.studies;
  maps.volumesPerStudy = run.t0;
  maps.byStudy = run.settings.crossValidationMethod == 2;
  maps.linkedVtcName = run.lastVtcName;
  maps.linkedProtocolName = run.lastProtocolFile;
  maps.linkedVoiFileName = run.context.voiFileName;
  maps.fileName = run.context.mlkrFileName;
  maps.voxelListFile = kVoxelListFile;
  plotFoldMeasures(result, maps.byStudy);
  const std::string unsaved = saveMaps(result, maps, run.outputs);
  if (!unsaved.empty()) {
    return refuse(run.busy, unsaved);
  }
  run.busy.stop();
  log("// Plugin>  Sparsefit terminated.");
  return true;
}

} // namespace

bool runRegression(const CommandContext& context) {
  Run run(context);
  try {
    return runAll(run);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const numerics::AllocationError&) {
  }
  return leave(run.busy, kNoMemory);
}

} // namespace sparsefit_plugin
