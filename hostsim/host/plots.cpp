// Host services of plots: every plot is kept with its series and settings, and every call on a
// handle is recorded, so tests and the runner read back what a plug-in plotted.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/host/exports.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"

using hostsim::hostState;
using hostsim::PlotSeries;
using hostsim::PlotView;

namespace {

// The plots made since the last reset; a handle is the address of its PlotView, which never moves.
struct PlotBook {
  // Each PlotView is held by unique_ptr so its address, the handle, stays fixed while the vector
  // grows; closed plots stay in the list.
  std::vector<std::unique_ptr<PlotView>> plots;
};

PlotBook& book() {
  // Fetched from the host state on every call, so the book lives and resets with that state.
  return hostState().part<PlotBook>();
}

// The fold writes the function and then each value after a space, so callText("zlResizePlot", 640,
// 480) gives "zlResizePlot 640 480"; floats take default stream formatting.
template <typename... Values> std::string callText(const char* function, const Values&... values) {
  std::ostringstream out;
  out << function;
  ((out << ' ' << values), ...);
  return out.str();
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The open plot behind a handle; an unknown or closed handle is a violation and gives null.
PlotView* plotOf(void* handle, const char* function) {
  // Handles are only compared by address against the held plots, never dereferenced, so a stray
  // pointer ends in the unknown-handle violation.
  for (const std::unique_ptr<PlotView>& plot : book().plots) {
    if (plot.get() == handle) {
      // A closed plot is still found, so use after zlCloseAllPlots gets its own message rather
      // than "unknown plot handle".
      if (plot->closed) {
        hostState().violation(std::string(function) + ": plot handle used after zlCloseAllPlots");
        return nullptr;
      }
      return plot.get();
    }
  }
  hostState().violation(std::string(function) + ": unknown plot handle");
  return nullptr;
}

// n floats from a caller's array; a negative count or a null array with values is a violation.
bool readFloats(int n, const float* values, const char* function, std::vector<float>& out) {
  // n == 0 with a null array is accepted and gives an empty vector.
  if (n < 0 || (n > 0 && values == nullptr)) {
    hostState().violation(std::string(function) + ": bad array (n = " + std::to_string(n) +
                          (values == nullptr ? ", null" : "") + ")");
    return false;
  }
  // The values are copied, so the caller's arrays need not outlive the call.
  out.assign(values, values + n);
  return true;
}

// The series a setting names; an index past the plot's series is a violation and gives null.
PlotSeries* seriesOf(PlotView& plot, int series, const char* function) {
  // Series 0 is the one made by the plot call; each add call appends the next index.
  if (series < 0 || series >= static_cast<int>(plot.series.size())) {
    hostState().violation(std::string(function) + ": series " + std::to_string(series) + " of a plot with " +
                          std::to_string(plot.series.size()));
    return nullptr;
  }
  return &plot.series[static_cast<std::size_t>(series)];
}

PlotSeries makeSeries(const char* name, const char* function) {
  PlotSeries series;
  series.name = hostState().readText(name, function);
  return series;
}

void* newPlot(const char* kind, PlotSeries series, const std::string& call) {
  auto plot = std::make_unique<PlotView>();
  plot->kind = kind;
  plot->series.push_back(std::move(series));
  plot->calls.push_back(call);
  book().plots.push_back(std::move(plot));
  return book().plots.back().get();
}

// A new points or line plot; null (and a violation) for bad arrays.
void* plotXY(const char* kind, int n, const float* x, const float* y, const char* name,
             const char* function) {
  PlotSeries series = makeSeries(name, function);
  if (!readFloats(n, x, function, series.x) || !readFloats(n, y, function, series.y)) {
    return nullptr;
  }
  // The recorded call keeps only the count and the quoted name, e.g. "zlPlotLine 3 "a"", not the
  // values.
  const std::string call = callText(function, n, quoted(series.name));
  return newPlot(kind, std::move(series), call);
}

void addXY(void* handle, int n, const float* x, const float* y, const char* name, const char* function) {
  PlotView* plot = plotOf(handle, function);
  // The name is read before the handle's result is tested, so a bad name is reported even for an
  // unknown handle; x is checked before y, and a bad x skips checking y.
  PlotSeries series = makeSeries(name, function);
  if (plot == nullptr || !readFloats(n, x, function, series.x) || !readFloats(n, y, function, series.y)) {
    return;
  }
  plot->calls.push_back(callText(function, n, quoted(series.name)));
  plot->series.push_back(std::move(series));
}

// Records a settings call on a handle and returns the plot to change, or null.
template <typename... Values> PlotView* settle(void* handle, const char* function, const Values&... values) {
  PlotView* plot = plotOf(handle, function);
  if (plot != nullptr) {
    // The call is recorded before the caller checks further arguments, so a settings call with a
    // bad series index or category array still appears in the plot's calls.
    plot->calls.push_back(callText(function, values...));
  }
  return plot;
}

} // namespace

namespace {

// Copies every plot by value, closed ones included; the document index argument is ignored.
const hostsim::ViewRegistration<hostsim::PlotsView> kView{[](int) -> std::optional<hostsim::PlotsView> {
  hostsim::PlotsView view;
  for (const std::unique_ptr<PlotView>& plot : book().plots) {
    view.plots.push_back(*plot);
  }
  return view;
}};

} // namespace

extern "C" void zlCloseAllPlots() {
  for (const std::unique_ptr<PlotView>& plot : book().plots) {
    // Plots already closed get no second entry, and none are removed, so their handles keep giving
    // the after-close violation.
    if (!plot->closed) {
      plot->calls.push_back("zlCloseAllPlots");
      plot->closed = true;
    }
  }
}

extern "C" void* zlPlotPoints(int n, const float* x, const float* y, const char* name) {
  return plotXY("points", n, x, y, name, "zlPlotPoints");
}

extern "C" void zlAddPointsToPlot(void* handle, int n, const float* x, const float* y, const char* name) {
  addXY(handle, n, x, y, name, "zlAddPointsToPlot");
}

extern "C" void* zlPlotLine(int n, const float* x, const float* y, const char* name) {
  return plotXY("line", n, x, y, name, "zlPlotLine");
}

extern "C" void* zlPlotBars(int n, const float* values, const char* name) {
  PlotSeries series = makeSeries(name, "zlPlotBars");
  // Bar values go into the series' y, leaving x empty.
  if (!readFloats(n, values, "zlPlotBars", series.y)) {
    return nullptr;
  }
  const std::string call = callText("zlPlotBars", n, quoted(series.name));
  return newPlot("bars", std::move(series), call);
}

extern "C" void zlAddBarsToPlot(void* handle, int n, const float* values, const char* name) {
  PlotView* plot = plotOf(handle, "zlAddBarsToPlot");
  PlotSeries series = makeSeries(name, "zlAddBarsToPlot");
  if (plot == nullptr || !readFloats(n, values, "zlAddBarsToPlot", series.y)) {
    return;
  }
  plot->calls.push_back(callText("zlAddBarsToPlot", n, quoted(series.name)));
  plot->series.push_back(std::move(series));
}

extern "C" void zlShowPlotAtPosition(void* handle, int x, int y) {
  if (PlotView* plot = settle(handle, "zlShowPlotAtPosition", x, y)) {
    plot->position = std::make_pair(x, y);
  }
}

extern "C" void zlResizePlot(void* handle, int width, int height) {
  if (PlotView* plot = settle(handle, "zlResizePlot", width, height)) {
    plot->size = std::make_pair(width, height);
  }
}

extern "C" void zlSetBarPlotXAxisCategories(void* handle, int n, const char* const* names) {
  PlotView* plot = settle(handle, "zlSetBarPlotXAxisCategories", n);
  if (plot == nullptr) {
    return;
  }
  if (n < 0 || (n > 0 && names == nullptr)) {
    hostState().violation("zlSetBarPlotXAxisCategories: bad array (n = " + std::to_string(n) + ")");
    return;
  }
  // Categories are replaced as a whole only after the array passes its check; n == 0 clears them,
  // and a bad array leaves them as they were.
  plot->categories.clear();
  for (int i = 0; i < n; ++i) {
    plot->categories.push_back(hostState().readText(names[i], "zlSetBarPlotXAxisCategories"));
  }
}

extern "C" void zlSetPlotXAxisRange(void* handle, float minimum, float maximum) {
  if (PlotView* plot = settle(handle, "zlSetPlotXAxisRange", minimum, maximum)) {
    plot->xRange = std::make_pair(minimum, maximum);
  }
}

extern "C" void zlSetPlotYAxisRange(void* handle, float minimum, float maximum) {
  if (PlotView* plot = settle(handle, "zlSetPlotYAxisRange", minimum, maximum)) {
    plot->yRange = std::make_pair(minimum, maximum);
  }
}

extern "C" void zlSetPlotTitle(void* handle, const char* title) {
  // The title is read before the handle is checked, so a bad title pointer is reported even for an
  // unknown handle.
  const std::string text = hostState().readText(title, "zlSetPlotTitle");
  if (PlotView* plot = settle(handle, "zlSetPlotTitle", quoted(text))) {
    plot->title = text;
  }
}

extern "C" void zlSetPlotMarkerSizeAndColor(void* handle, int series, int markerA, int markerB, int c0,
                                            int c1, int c2, int c3, int c4, int c5) {
  PlotView* plot =
      settle(handle, "zlSetPlotMarkerSizeAndColor", series, markerA, markerB, c0, c1, c2, c3, c4, c5);
  // seriesOf runs only for an open plot, so a bad handle gives one violation, not two.
  if (PlotSeries* target = plot ? seriesOf(*plot, series, "zlSetPlotMarkerSizeAndColor") : nullptr) {
    target->marker = {markerA, markerB, c0, c1, c2, c3, c4, c5};
  }
}

extern "C" void zlSetPlotLineSizeAndColor(void* handle, int series, int size, int red, int green, int blue,
                                          int last) {
  PlotView* plot = settle(handle, "zlSetPlotLineSizeAndColor", series, size, red, green, blue, last);
  if (PlotSeries* target = plot ? seriesOf(*plot, series, "zlSetPlotLineSizeAndColor") : nullptr) {
    target->line = {size, red, green, blue, last};
  }
}

extern "C" void zlSetPlotBarColors(void* handle, int series, int c0, int c1, int c2, int c3, int c4, int c5) {
  PlotView* plot = settle(handle, "zlSetPlotBarColors", series, c0, c1, c2, c3, c4, c5);
  if (PlotSeries* target = plot ? seriesOf(*plot, series, "zlSetPlotBarColors") : nullptr) {
    target->barColors = {c0, c1, c2, c3, c4, c5};
  }
}

extern "C" void zlSetPlotFontSizes(void* handle, int a, int b, int c) {
  if (PlotView* plot = settle(handle, "zlSetPlotFontSizes", a, b, c)) {
    // The three sizes are stored as given; no range is checked, as for the other settings.
    plot->fontSizes = {a, b, c};
  }
}

extern "C" void zlShowPlotLegend(void* handle, int a, int b) {
  if (PlotView* plot = settle(handle, "zlShowPlotLegend", a, b)) {
    plot->legend = {a, b};
  }
}

extern "C" void zlSetPlotColorTheme(void* handle, int theme) {
  if (PlotView* plot = settle(handle, "zlSetPlotColorTheme", theme)) {
    plot->colorTheme = theme;
  }
}
