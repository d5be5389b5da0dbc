// Plots and volume maps of a completed regression run.
#include "plugins/sparsefit/results.h"

#include <cmath>
#include <string>
#include <vector>

#include "frame/box.h"
#include "plugins/sparsefit/shell.h"

namespace sparsefit_plugin {
namespace {

// Narrows the 64-bit counts and indices of a run to the int that the host's plot and map entries
// take.
int asInt(Index v) {
  return static_cast<int>(v);
}

// One bar chart: values holds folds × predictors numbers, one row per fold, shown between yMin and
// yMax at screen position (x, y).
struct BarPlot {
  const std::vector<float>* values;
  float yMin;
  float yMax;
  const char* title;
  int x;
  int y;
};

// The first fold's row creates the plot and each later fold adds a series to the same handle. With
// 3 folds and 4 predictors, the rows start at offsets 0, 4 and 8.
void plotBars(const BarPlot& plot, const sparsefit::RunResult& result, bool byStudy,
              const std::vector<const char*>& categories) {
  const int p = asInt(result.predictors);
  void* handle = nullptr;
  for (Index k = 0; k < result.folds; ++k) {
    const std::string label = formatText(byStudy ? "Study %i" : "Fold %i", asInt(k + 1));
    const float* row = plot.values->data() + k * result.predictors;
    if (k == 0) {
      handle = hostApi.zlPlotBars(p, row, label.c_str());
    } else {
      hostApi.zlAddBarsToPlot(handle, p, row, label.c_str());
    }
  }
  // The handle stays null when there are no folds or the host made no plot, and then no styling
  // call is made.
  if (handle == nullptr) {
    return;
  }
  hostApi.zlSetBarPlotXAxisCategories(handle, p, categories.data());
  hostApi.zlSetPlotColorTheme(handle, 1);
  hostApi.zlSetPlotYAxisRange(handle, plot.yMin, plot.yMax);
  for (Index k = 0; k < result.folds; ++k) {
    hostApi.zlSetPlotBarColors(handle, asInt(k), -1, -1, -1, 0, 0, 0);
  }
  hostApi.zlShowPlotLegend(handle, 1, 3);
  hostApi.zlSetPlotTitle(handle, plot.title);
  hostApi.zlSetPlotFontSizes(handle, 22, 15, 12);
  hostApi.zlShowPlotAtPosition(handle, plot.x, plot.y);
  hostApi.zlResizePlot(handle, 400, 300);
}

// Writes map m's values, time course and parameters into the host's arrays.
void fillMap(const sparsefit::RunResult& result, const MapSetting& setting, Index m) {
  // Map indices run predictor-fastest, m = k × predictors + p. With 3 predictors, m = 7 gives p =
  // 1 and k = 2.
  const Index p = m % result.predictors;
  const Index k = m / result.predictors;
  // Scales the fold index onto the studies and truncates. With 4 folds and 2 studies, k = 3 gives
  // 1.5, so study 1.
  const auto study = static_cast<Index>(static_cast<double>(k) * static_cast<double>(setting.studies) /
                                        static_cast<double>(result.folds));
  NRVMP_Map map{};
  // The host fills map's fields and returns its value buffer; either of them may be absent, so
  // each part below is written only when present.
  float* values = hostApi.zlGetNRVMPOfCurrentVMR(asInt(m), &map);
  map.MapType = 15;
  map.ThresholdMin = 0.0f;
  map.ThresholdMax = 2.0f;
  map.ShowFlag = 1;
  frame::copyToHostBuffer(map.Name,
                          formatText(setting.byStudy ? "Study %i : Prediction %i" : "Fold %i : Prediction %i",
                                     asInt(k + 1), asInt(p + 1)),
                          "map name", kLogPrefix);
  // values has one entry per grid voxel, but the result row has one per used voxel. next advances
  // only at used voxels, and unused ones get 0. With used {0,1,1}, values become {0, row[0],
  // row[1]}.
  if (values != nullptr) {
    const float* row = result.mapValues.data() + m * result.voxels;
    Index next = 0;
    for (std::size_t g = 0; g < setting.used->size(); ++g) {
      values[g] = (*setting.used)[g] != 0 ? row[next++] : 0.0f;
    }
  }
  if (map.TimeCourse != nullptr) {
    // Map m's predicted course spans all time points; the offset picks the chosen study's segment.
    // With 200 time points, 100 volumes per study and study 1, the segment starts at m × 200 +
    // 100.
    const float* course =
        result.predictedCourses.data() + m * result.timePoints + study * setting.volumesPerStudy;
    for (Index t = 0; t < setting.volumesPerStudy; ++t) {
      map.TimeCourse[t] = course[t];
    }
  }
  if (map.ParameterValues != nullptr) {
    // Slot 0 holds the error and slot 1 the correlation, in the order saveMaps names the
    // parameters.
    map.ParameterValues[0] = result.foldErrors[static_cast<std::size_t>(m)];
    map.ParameterValues[1] = result.foldCorrelations[static_cast<std::size_t>(m)];
  }
  // Hands the edited header back to the host, so it must follow every change to map's fields
  // above.
  hostApi.zlSetNRVMPParametersOfCurrentVMR(asInt(m), &map);
  hostApi.zlUpdateActiveWindow();
}

// Where the set of the list and the map file writes its notes.
void logNote(const std::string& note) {
  log(kLogPrefix + note);
}

// The host saves the map file over the earlier one, kept aside until the list is in place beside it.
// The host says nothing of why a save failed; the maps stay in the host either way.
std::string saveAndCommit(const MapSetting& setting, safefile::OutputSet& outputs) {
  std::string error;
  std::string failed;
  // The host is asked to save only after the setting aside worked; otherwise failed already holds
  // the reason and no save is tried.
  if (!outputs.keepAside(setting.fileName, error)) {
    failed = "Could not save " + setting.fileName + ": " + error + ".";
  } else if (hostApi.zlSaveNRVMPsOfCurrentVMR(setting.fileName.c_str()) == 0) {
    failed = "Could not save " + setting.fileName + ": the host could not write the file.";
  }
  // end runs on every path and commits only when failed is empty, that is when both the setting
  // aside and the save worked.
  const safefile::OutputSet::Ending ending = outputs.end(
      failed.empty(),
      {" " + setting.voxelListFile + " and " + setting.fileName + " are left as they were.", ""}, logNote);
  if (ending.committed()) {
    return {};
  }
  // A failed commit names what could not be put back in its own error; a put-back on request, here.
  if (!failed.empty() && ending.outcome == safefile::OutputSet::Outcome::NotAllPutBack) {
    return failed + " " + ending.error + ".";
  }
  if (!failed.empty()) {
    return failed + ending.said;
  }
  // Reached only when both steps worked and the commit itself failed.
  return "Could not save " + setting.voxelListFile + " and " + setting.fileName + ": " + ending.error + "." +
         ending.said;
}

} // namespace

// Plots log10 of each λ against log10 of its criterion over the shorter of the two lists. For
// example, λ = 0.01 maps to x = −2.
void plotCriterionCurve(const sparsefit::CriterionCurve& curve) {
  // Grid points whose criterion is not finite (a vanishing residual trace) are left out of the plot.
  std::vector<float> x;
  std::vector<float> y;
  for (std::size_t i = 0; i < curve.lambdas.size() && i < curve.criteria.size(); ++i) {
    const float lx = static_cast<float>(std::log10(curve.lambdas[i]));
    const float ly = static_cast<float>(std::log10(curve.criteria[i]));
    if (std::isfinite(lx) && std::isfinite(ly)) {
      x.push_back(lx);
      y.push_back(ly);
    }
  }
  // The count is taken against the λ grid, so points missing because criteria is shorter are
  // counted as well.
  if (x.size() < curve.lambdas.size()) {
    log(formatText("// Plugin > Warning: %zu points of the GCV curve are not finite and are not plotted.",
                   curve.lambdas.size() - x.size()));
  }
  const std::string label = formatText(curve.byStudy ? "Study n.%i/%i - Predictor n.%i/%i"
                                                     : "Data fold n.%i/%i - Predictor n.%i/%i",
                                       curve.fold + 1, curve.folds, curve.predictor + 1, curve.predictors);
  void* handle = hostApi.zlPlotLine(static_cast<int>(x.size()), x.data(), y.data(), label.c_str());
  if (handle == nullptr) {
    return;
  }
  hostApi.zlSetPlotColorTheme(handle, 2);
  // The first point seeds all four bounds; with no points they stay zero.
  float range[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // x min, x max, y min, y max
  for (std::size_t i = 0; i < x.size(); ++i) {
    range[0] = i == 0 || x[i] < range[0] ? x[i] : range[0];
    range[1] = i == 0 || x[i] > range[1] ? x[i] : range[1];
    range[2] = i == 0 || y[i] < range[2] ? y[i] : range[2];
    range[3] = i == 0 || y[i] > range[3] ? y[i] : range[3];
  }
  // Truncates toward zero, then widens by one unit. An x span from −3.5 to 1.2 truncates to −3 and
  // 1, giving an axis from −4 to 2, which still covers −3.5.
  hostApi.zlSetPlotXAxisRange(handle, std::trunc(range[0]) - 1.0f, std::trunc(range[1]) + 1.0f);
  hostApi.zlSetPlotYAxisRange(handle, std::trunc(range[2]) - 1.0f, std::trunc(range[3]) + 1.0f);
  hostApi.zlSetPlotLineSizeAndColor(handle, 0, 4, -1, -1, -1, 1);
  hostApi.zlShowPlotLegend(handle, 1, 3);
  hostApi.zlSetPlotTitle(handle, "Ridge Regression - GCV Regularization");
  hostApi.zlSetPlotFontSizes(handle, 22, 15, 12);
  hostApi.zlShowPlotAtPosition(handle, 170, 80);
}

// Builds all labels before taking any pointer, because categories points into the strings of
// labels, which must outlive both plots.
void plotFoldMeasures(const sparsefit::RunResult& result, bool byStudy) {
  std::vector<std::string> labels;
  for (Index p = 0; p < result.predictors; ++p) {
    labels.push_back(formatText("Prediction %i", asInt(p + 1)));
  }
  std::vector<const char*> categories;
  for (const std::string& label : labels) {
    categories.push_back(label.c_str());
  }
  plotBars({&result.foldCorrelations, -1.0f, 1.0f, "Prediction correlations", 0, 0}, result, byStudy,
           categories);
  plotBars({&result.foldErrors, 0.0f, 10.0f, "Prediction error (MSE)", 850, 400}, result, byStudy,
           categories);
}

// Order matters here: the old maps are removed, folds × predictors new ones are created and
// checked, the set's display range, links and parameter names are set, each map is filled, and
// only then is the set saved and committed.
std::string saveMaps(const sparsefit::RunResult& result, const MapSetting& setting,
                     safefile::OutputSet& outputs) {
  log("// Plugin>  Saving computed MKR maps ... ");
  hostApi.zlUpdateActiveWindow();
  hostApi.zlDeleteNRVMPsOfCurrentVMR();
  NRVMPs_Header set{};
  frame::setBox(set, frame::boxOf(setting.grid));
  const Index maps = result.folds * result.predictors;
  hostApi.zlCreateNRVMPsForCurrentVMR(asInt(maps), asInt(setting.volumesPerStudy), 2, &set);
  // Reads the new set's header back into set; null means the host created none.
  if (hostApi.zlGetNRVMPsOfCurrentVMR(&set) == nullptr) {
    // Ends the outputs uncommitted, so the voxel list does not replace an earlier one.
    outputs.end(false, {}, logNote);
    return "The host did not create the result maps; nothing is saved.";
  }
  set.ParamsRangeFrom = 0;
  set.ParamsRangeTo = 2;
  hostApi.zlSetNRVMPsParamsDisplayRange(&set);
  frame::copyToHostBuffer(set.LinkedVTCName, setting.linkedVtcName, "linked VTC name", kLogPrefix);
  frame::copyToHostBuffer(set.LinkedProtocolName, setting.linkedProtocolName, "linked protocol name",
                          kLogPrefix);
  frame::copyToHostBuffer(set.LinkedVOIFileName, setting.linkedVoiFileName, "linked VOI file name",
                          kLogPrefix);
  // Names are written only when the host offers at least two parameter slots.
  if (set.ParameterNames != nullptr && set.NrOfMapParameters >= 2) {
    frame::copyToHostBuffer(set.ParameterNames[0], "Prediction Error (MSE)", "parameter name", kLogPrefix);
    frame::copyToHostBuffer(set.ParameterNames[1], "Prediciton Correlation", "parameter name", kLogPrefix);
  }
  for (Index m = 0; m < maps; ++m) {
    fillMap(result, setting, m);
  }
  return saveAndCommit(setting, outputs);
}

} // namespace sparsefit_plugin
