// What the control interface shows of plots: copies, safe to keep after a reset.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hostsim {

// One series of a plot: points or a line (x and y), or bars (y only). The settings are the last
// values a plug-in gave for the series, empty when it gave none.
struct PlotSeries {
  std::string name;
  std::vector<float> x;
  std::vector<float> y;
  std::vector<int> marker;    // zlSetPlotMarkerSizeAndColor: two marker values, six colour values
  std::vector<int> line;      // zlSetPlotLineSizeAndColor: size, three colour values, the last int
  std::vector<int> barColors; // zlSetPlotBarColors: six colour values
};

// One plot handle and everything done to it.
struct PlotView {
  std::string kind; // "points", "line" or "bars"
  bool closed = false;
  std::vector<PlotSeries> series;
  std::vector<std::string> categories;
  std::string title;
  std::optional<std::pair<float, float>> xRange;
  std::optional<std::pair<float, float>> yRange;
  int colorTheme = 0;         // 0 until set
  std::vector<int> fontSizes; // three when set
  std::vector<int> legend;    // two when shown
  std::optional<std::pair<int, int>> position;
  std::optional<std::pair<int, int>> size;
  std::vector<std::string> calls; // every call on the handle: name and arguments, in order
};

// Every plot made since the last reset, in creation order (closed ones included).
struct PlotsView {
  static constexpr const char* kViewName = "plots";
  std::vector<PlotView> plots;
};

} // namespace hostsim
