// Host services of the design matrix: clear, load an SDM file, get a predictor (null past the
// last); the building operations and directives that scenes use.
#include "hostsim/host/designmatrix.h"

#include <cmath>
#include <map>

#include "formats/sdm.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/fmr.h"
#include "hostsim/host/protocols.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"
#include "hostsim/host/vmr.h"
#include "hostsim/host/vtc.h"

using hostsim::DesignMatrixView;
using hostsim::hostState;

namespace {

// The matrix is kept as a part of the host state and reached only through matrix(), never as a
// global of its own.
struct DesignBook {
  DesignMatrixView matrix;
};

DesignMatrixView& matrix() {
  return hostState().part<DesignBook>().matrix;
}

// Linear search that returns the first predictor with that name, or null. The pointer refers into
// the predictors vector, so a later push_back (addPredictor, loading) can invalidate it.
std::vector<float>* predictorNamed(const std::string& name) {
  for (std::size_t i = 0; i < matrix().names.size(); ++i) {
    if (matrix().names[i] == name) {
      return &matrix().predictors[i];
    }
  }
  return nullptr;
}

// The interval bounds of a condition in milliseconds for the protocol's unit code.
double toMilliseconds(int value, int timeUnit) {
  // Code 2 means the bounds are already in milliseconds; any other code is divided by 1000, so
  // 2500 becomes 2500 under code 2 and 2.5 otherwise.
  return timeUnit == 2 ? value : value / 1000.0;
}

bool insideCondition(const hostsim::ProtocolConditionView& condition, int timeUnit, std::size_t point,
                     float trMs) {
  for (std::size_t i = 0; i < condition.starts.size(); ++i) {
    // Under unit code 1 the bounds are inclusive 1-based volume numbers, so point 0 is volume 1.
    // Otherwise the point's onset point*TR is compared with the bounds in ms, both ends inclusive;
    // with a TR of 2000, point 3 is at 6000 ms and lies inside 6000–8000.
    const bool inside =
        timeUnit == 1 ? static_cast<long long>(point) + 1 >= condition.starts[i] &&
                            static_cast<long long>(point) + 1 <= condition.ends[i]
                      : point * static_cast<double>(trMs) >= toMilliseconds(condition.starts[i], timeUnit) &&
                            point * static_cast<double>(trMs) <= toMilliseconds(condition.ends[i], timeUnit);
    if (inside) {
      return true;
    }
  }
  return false;
}

// Gamma density with shape a and unit scale at x.
double gammaDensity(double x, double a) {
  // Working in logs with lgamma avoids overflowing the factorial for shape 15; x <= 0 returns 0
  // before log is taken.
  return x <= 0.0 ? 0.0 : std::exp((a - 1.0) * std::log(x) - x - std::lgamma(a));
}

// Shapes 5 and 15, undershoot ratio 6 (seconds).
double twoGamma(double seconds) {
  return gammaDensity(seconds, 5.0) - gammaDensity(seconds, 15.0) / 6.0;
}

// Gamma of order 3, time constant 1.25 s, delay 2.5 s.
double boynton(double seconds) {
  const double tau = 1.25;
  const double shifted = (seconds - 2.5) / tau;
  // Zero up to the 2.5 s delay; past it, the value follows the shifted, scaled gamma.
  return shifted <= 0.0 ? 0.0 : shifted * shifted * std::exp(-shifted) / (2.0 * tau);
}

using hostsim::fail;
using hostsim::Words;

// Maps the directive's shape word to a shape; responseVerb checks count before calling at(), so
// at() never throws here.
const std::map<std::string, hostsim::ResponseShape> kShapes = {
    {"two-gamma", hostsim::ResponseShape::TwoGamma}, {"boynton", hostsim::ResponseShape::Boynton}};

} // namespace

namespace hostsim {

void clearDesignMatrix() {
  matrix() = DesignMatrixView{};
}

bool loadDesignMatrix(const std::string& path, std::string& error, int dataPoints) {
  formats::SdmFile sdm;
  if (!formats::readSdm(path, sdm, error)) {
    return false;
  }
  // A negative dataPoints skips the length check; scene loads pass none.
  if (dataPoints >= 0 && sdm.nrOfDataPoints != dataPoints) {
    return fail(error, path + ": " + std::to_string(sdm.nrOfDataPoints) + " data points, the run has " +
                           std::to_string(dataPoints) + " volumes");
  }
  DesignMatrixView loaded;
  loaded.file = path;
  loaded.predictors = std::move(sdm.predictors);
  loaded.names = sdm.predictorNames;
  // Names are padded with empty strings or cut to the predictor count, so names[i] always labels
  // predictors[i], which predictorNamed relies on.
  loaded.names.resize(loaded.predictors.size());
  // The matrix is replaced only after the file is read and checked, so a failed load keeps the
  // previous matrix.
  matrix() = std::move(loaded);
  return true;
}

bool saveDesignMatrix(const std::string& path, std::string& error) {
  formats::SdmFile sdm;
  sdm.predictors = matrix().predictors;
  // The data-point count is taken from the first predictor; an empty matrix writes 0.
  sdm.nrOfDataPoints = sdm.predictors.empty() ? 0 : static_cast<int>(sdm.predictors[0].size());
  // Names are written only when at least one is non-empty; with all of them empty, predictorNames
  // stays empty.
  for (const std::string& name : matrix().names) {
    if (!name.empty()) {
      sdm.predictorNames = matrix().names;
    }
  }
  return formats::writeSdm(path, sdm, error);
}

bool addPredictor(const std::string& name, const std::vector<float>& values, std::string& error) {
  // The first predictor sets the length and every later one must match it; a duplicate name is
  // refused before anything is added.
  if (!matrix().predictors.empty() && values.size() != matrix().predictors[0].size()) {
    return fail(error, "predictor \"" + name + "\" has " + std::to_string(values.size()) +
                           " values, the others " + std::to_string(matrix().predictors[0].size()));
  }
  if (predictorNamed(name) != nullptr) {
    return fail(error, "predictor \"" + name + "\" exists");
  }
  matrix().names.push_back(name);
  matrix().predictors.push_back(values);
  return true;
}

bool setPredictorValuesFromCondition(const std::string& predictor, const std::string& condition, float value,
                                     float trMs, std::string& error) {
  std::vector<float>* values = predictorNamed(predictor);
  const std::optional<ProtocolView> protocol = protocolView();
  if (values == nullptr || !protocol) {
    return fail(error, values == nullptr ? "no predictor \"" + predictor + "\"" : "no current protocol");
  }
  // Unit code 1 works in volumes and needs no TR; !(trMs > 0) also rejects NaN.
  if (protocol->timeUnit != 1 && !(trMs > 0.0f)) {
    return fail(error, "a protocol in time units needs a TR above 0");
  }
  // The first condition with a matching name rewrites every point: the given value inside its
  // intervals, 0 outside.
  for (const ProtocolConditionView& found : protocol->conditions) {
    if (found.name == condition) {
      for (std::size_t point = 0; point < values->size(); ++point) {
        (*values)[point] = insideCondition(found, protocol->timeUnit, point, trMs) ? value : 0.0f;
      }
      return true;
    }
  }
  return fail(error, "no condition \"" + condition + "\" in the current protocol");
}

std::vector<float> responseKernel(ResponseShape shape, float trMs) {
  std::vector<double> samples;
  // Samples every TR from 0 s through 30 s inclusive: a TR of 2000 ms gives k = 0..15, 16 samples.
  // A TR at or below 0 yields an empty kernel.
  for (std::size_t k = 0; trMs > 0.0f && k * static_cast<double>(trMs) <= 30000.0; ++k) {
    const double seconds = k * static_cast<double>(trMs) / 1000.0;
    samples.push_back(shape == ResponseShape::TwoGamma ? twoGamma(seconds) : boynton(seconds));
  }
  // The kernel is scaled so that its largest magnitude is 1; an all-zero kernel stays zero instead
  // of dividing by 0.
  double peak = 0.0;
  for (const double sample : samples) {
    peak = std::fmax(peak, std::fabs(sample));
  }
  std::vector<float> kernel;
  for (const double sample : samples) {
    kernel.push_back(static_cast<float>(peak > 0.0 ? sample / peak : 0.0));
  }
  return kernel;
}

bool applyResponseToPredictor(const std::string& predictor, ResponseShape shape, float trMs,
                              std::string& error) {
  std::vector<float>* values = predictorNamed(predictor);
  if (values == nullptr || !(trMs > 0.0f)) {
    return fail(error, values == nullptr ? "no predictor \"" + predictor + "\"" : "TR must be above 0");
  }
  const std::vector<float> kernel = responseKernel(shape, trMs);
  // Causal convolution into a new vector, so that inputs are not overwritten mid-pass; only k <= t
  // is summed and the length is kept. Values [1,0,0] with kernel [0,0.5,1] become [0,0.5,1].
  std::vector<float> convolved(values->size(), 0.0f);
  for (std::size_t t = 0; t < values->size(); ++t) {
    double sum = 0.0;
    for (std::size_t k = 0; k < kernel.size() && k <= t; ++k) {
      sum += static_cast<double>(kernel[k]) * (*values)[t - k];
    }
    convolved[t] = static_cast<float>(sum);
  }
  *values = std::move(convolved);
  return true;
}

} // namespace hostsim

extern "C" void zlClearDesignMatrix() {
  hostsim::clearDesignMatrix();
}

// The volumes of the run a design matrix loaded now belongs to: the current functional run's, or
// those of the VTC linked to the current anatomical volume; -1 when there is no such run.
static int currentRunVolumes() {
  // A current functional run takes precedence over the VTC of the current anatomical volume.
  if (const hostsim::FmrDocument* run = hostsim::currentFmr()) {
    return run->header.NrOfVolumes;
  }
  hostsim::VmrDocument* vmr = hostsim::currentVmr();
  const hostsim::VtcData* vtc = vmr != nullptr ? hostsim::vtcOf(*vmr) : nullptr;
  return vtc != nullptr ? vtc->header.NrOfVolumes : -1;
}

// Like the real host, a design matrix is only linked to a run whose volumes it describes one by one.
extern "C" int zlLoadSingleStudyGLMDesignMatrix(const char* fileName) {
  // The name goes through readText before loading; a refusal is recorded under "design matrix" and
  // returns 0, leaving the old matrix in place.
  hostsim::HostState& host = hostState();
  std::string error;
  if (!hostsim::loadDesignMatrix(host.readText(fileName, "zlLoadSingleStudyGLMDesignMatrix"), error,
                                 currentRunVolumes())) {
    host.record("design matrix", "zlLoadSingleStudyGLMDesignMatrix refused: " + error);
    return 0;
  }
  return 1;
}

extern "C" float* zlGetPredictor(int index) {
  // A negative index is recorded as a violation. An index past the end, or an empty predictor,
  // returns null without one.
  if (index < 0) {
    hostState().violation("zlGetPredictor: predictor " + std::to_string(index));
    return nullptr;
  }
  std::vector<std::vector<float>>& predictors = matrix().predictors;
  // The pointer refers into the stored predictor and stays valid only until the matrix is next
  // changed.
  return static_cast<std::size_t>(index) < predictors.size() && !predictors[index].empty()
             ? predictors[static_cast<std::size_t>(index)].data()
             : nullptr;
}

namespace {

bool loadVerb(const Words& words, std::string& error) {
  // Scene loads pass no volume count, so the length check is skipped.
  return hostsim::loadDesignMatrix(words[2], error);
}

bool clearVerb(const Words&, std::string&) {
  hostsim::clearDesignMatrix();
  return true;
}

bool predictorVerb(const Words& words, std::string& error) {
  std::vector<float> values;
  if (words.size() < 4) {
    return fail(error, "usage: design-matrix predictor <name> <value> [<value> ...]");
  }
  return hostsim::parseFloatWords(words, 3, values, error) && hostsim::addPredictor(words[2], values, error);
}

bool fromConditionVerb(const Words& words, std::string& error) {
  std::vector<float> numbers;
  // Words 4 and 5 are optional. The value defaults to 1, and the resize makes the TR 0 when it is
  // missing, which a protocol in time units then refuses; "from-condition p c 2" gives value 2, TR
  // 0.
  if (words.size() < 4 || words.size() > 6 || !hostsim::parseFloatWords(words, 4, numbers, error)) {
    return fail(error, "usage: design-matrix from-condition <predictor> <condition> [<value> [<TR ms>]]");
  }
  const float value = numbers.empty() ? 1.0f : numbers[0];
  numbers.resize(2, 0.0f);
  return hostsim::setPredictorValuesFromCondition(words[2], words[3], value, numbers[1], error);
}

bool responseVerb(const Words& words, std::string& error) {
  float tr = 0.0f;
  // Needs exactly five words, a known shape and a number that parses as the TR.
  if (words.size() != 5 || kShapes.count(words[3]) == 0 || !hostsim::parseFloat(words[4], tr)) {
    return fail(error, "usage: design-matrix response <predictor> two-gamma|boynton <TR ms>");
  }
  return hostsim::applyResponseToPredictor(words[2], kShapes.at(words[3]), tr, error);
}

const hostsim::SceneVerb kVerbs[] = {
    {"load", loadVerb, "<path>", 1},
    {"clear", clearVerb, "", 0},
    {"predictor", predictorVerb, "<name> <value> [<value> ...]"},
    {"from-condition", fromConditionVerb, "<predictor> <condition> [<value> [<TR ms>]]"},
    {"response", responseVerb, "<predictor> two-gamma|boynton <TR ms>"},
    {"save", hostsim::pathVerb<hostsim::saveDesignMatrix>, "<path>", 1},
};

// Words[0] names the directive and words[1] the verb, which is why the verbs read their arguments
// from words[2] onward.
const hostsim::SceneDirectiveRegistration kDirective{"design-matrix", kVerbs};

// The view ignores the document number and returns a copy of the single matrix.
const hostsim::ViewRegistration<DesignMatrixView> kView{
    [](int) -> std::optional<DesignMatrixView> { return matrix(); }};

} // namespace
