// The GLM of the current functional run or anatomical volume: host functions and the "glm"
// directive.
#include "hostsim/host/glm.h"

#include <algorithm>

#include "hostsim/formats/ownformats.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/fmr.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/vmr.h"

namespace hostsim {

namespace {

constexpr const char* kGlmKinds = "FMR or VMR";

// The current document when a GLM may hang off it (a run or a volume), else null.
Document* glmDocument() {
  Document* document = workspace().current();
  return documentAs<FmrDocument>(document) != nullptr || documentAs<VmrDocument>(document) != nullptr
             ? document
             : nullptr;
}

void pointRows(std::vector<float>& values, std::size_t rowLength, std::vector<float*>& rows) {
  rows.clear();
  for (std::size_t start = 0; rowLength != 0 && start < values.size(); start += rowLength) {
    rows.push_back(values.data() + start);
  }
}

// Maps a GLM of nrOfPredictors predictors holds at least: two leading maps and a beta map per
// predictor; with serial correlation of order 1 or 2 also as many maps again, one more, and the
// order's coefficient maps. Plug-ins index the maps from the header alone, which carries no count.
int32_t leastGlmMaps(int32_t nrOfPredictors, int32_t serialCorrelationOrder) {
  return serialCorrelationOrder > 0 ? 2 * nrOfPredictors + 3 + serialCorrelationOrder : nrOfPredictors + 2;
}

// As a real host's GLM always does, the maps agree with the predictors and the serial correlation.
bool checkGlmMaps(const hostformats::Glm& file, const std::string& path, std::string& error) {
  if (file.serialCorrelationOrder < 0 || file.serialCorrelationOrder > 2) {
    return fail(error, path + ": serial-correlation order " + std::to_string(file.serialCorrelationOrder) +
                           " is not 0, 1 or 2");
  }
  if (file.nrOfPredictors < 1) {
    return fail(error, path + ": a GLM without predictors");
  }
  const int32_t leastMaps = leastGlmMaps(file.nrOfPredictors, file.serialCorrelationOrder);
  if (file.nrOfMaps < leastMaps) {
    return fail(error, path + ": " + std::to_string(file.nrOfMaps) + " maps, a GLM of " +
                           std::to_string(file.nrOfPredictors) + " predictors and serial-correlation order " +
                           std::to_string(file.serialCorrelationOrder) + " holds at least " +
                           std::to_string(leastMaps));
  }
  return true;
}

bool loadGlm(Document& document, const std::string& path, std::string& error) {
  hostformats::Glm file;
  if (!hostformats::readGlm(path, file, error) || !checkGlmMaps(file, path, error)) {
    return false;
  }
  auto glm = std::make_unique<GlmData>();
  GLM_Header& h = glm->header;
  h.DataType = file.dataType;
  h.SerialCorrelationOrder = file.serialCorrelationOrder;
  h.DimX = file.dimX;
  h.DimY = file.dimY;
  h.DimZ = file.dimZ;
  h.XStart = file.grid.xStart;
  h.XEnd = file.grid.xEnd;
  h.YStart = file.grid.yStart;
  h.YEnd = file.grid.yEnd;
  h.ZStart = file.grid.zStart;
  h.ZEnd = file.grid.zEnd;
  h.Resolution = file.grid.resolution;
  h.NrOfTimePoints = file.nrOfTimePoints;
  h.NrOfPredictors = file.nrOfPredictors;
  h.PercentSignalChange = file.percentSignalChange;
  h.ZTransformed = file.zTransformed;
  copyField(h.FileName, path);
  glm->maps = std::move(file.maps);
  glm->design = std::move(file.designMatrix);
  glm->inverse = std::move(file.inverseXtX);
  const auto predictors = static_cast<std::size_t>(std::max(file.nrOfPredictors, 0));
  pointRows(glm->design, predictors, glm->designRows);
  pointRows(glm->inverse, predictors, glm->inverseRows);
  std::vector<std::string> names;
  for (const hostformats::GlmContrast& contrast : file.contrasts) {
    glm->weights.insert(glm->weights.end(), contrast.weights.begin(), contrast.weights.end());
    names.push_back(contrast.name);
  }
  pointRows(glm->weights, predictors, glm->weightRows);
  glm->contrastNames.assign("GLM contrast name", names);
  h.DesignMatrix = glm->designRows.empty() ? nullptr : glm->designRows.data();
  h.InverseXtX = glm->inverseRows.empty() ? nullptr : glm->inverseRows.data();
  document.attach(std::move(glm));
  return true;
}

bool loadVerb(const Words& words, std::string& error) {
  Document* document = glmDocument();
  return document != nullptr ? loadGlm(*document, words[2], error)
                             : fail(error, std::string("glm: the current document is no ") + kGlmKinds);
}

const SceneVerb kVerbs[] = {
    {"load", loadVerb, "<path>", 1},
};
const SceneDirectiveRegistration kDirective{"glm", kVerbs};

// The GLM of the current run or volume; another kind of document is noCurrentDocument.
GlmData* currentGlm(const char* function) {
  Document* document = glmDocument();
  if (document == nullptr) {
    noCurrentDocument(function, kGlmKinds);
    return nullptr;
  }
  return document->find<GlmData>();
}

} // namespace

} // namespace hostsim

using namespace hostsim;

extern "C" float* zlGetGLMOfCurrentVMR(GLM_Header* header) {
  GlmData* glm = currentGlm("zlGetGLMOfCurrentVMR");
  if (glm == nullptr) {
    return nullptr;
  }
  if (header == nullptr) {
    hostState().violation("zlGetGLMOfCurrentVMR: null record");
    return nullptr;
  }
  *header = glm->header;
  return glm->maps.empty() ? nullptr : glm->maps.data();
}

extern "C" int zlGetGLMContrastsOfCurrentVMR(GLM_Contrasts* contrasts) {
  GlmData* glm = currentGlm("zlGetGLMContrastsOfCurrentVMR");
  if (glm == nullptr || glm->nrOfContrasts() == 0) {
    return 0;
  }
  if (contrasts == nullptr) {
    hostState().violation("zlGetGLMContrastsOfCurrentVMR: null record");
    return 0;
  }
  glm->contrastNames.checkGuards();
  contrasts->NrOfWeights = glm->header.NrOfPredictors;
  contrasts->NrOfContrasts = glm->nrOfContrasts();
  contrasts->Weights = glm->weightRows.data();
  contrasts->Names = glm->contrastNames.pointers();
  return 1;
}
