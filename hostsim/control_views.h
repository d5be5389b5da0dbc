// What the control interface shows of plots, the design matrix, the protocol, regions and surface
// maps: copies, safe to keep after a reset.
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

// The design matrix: one column per predictor ("" for an unnamed one).
struct DesignMatrixView {
  std::string file; // the SDM it was loaded from, "" when built
  std::vector<std::string> names;
  std::vector<std::vector<float>> predictors;
};

struct ProtocolConditionView {
  std::string name;
  std::vector<int> starts; // interval bounds in the protocol's unit
  std::vector<int> ends;
  int red = 0, green = 0, blue = 0;
};

struct ProtocolView {
  std::string file; // the PRT it was loaded from, "" when built
  std::string experiment;
  int timeUnit = 1; // as Protocol_Record::TimeUnit: 1 volumes, 2 milliseconds, 3 microseconds
  std::vector<ProtocolConditionView> conditions;
};

// A VOI (values: coordinate triples) or a POI (values: vertex indices).
struct RegionView {
  std::string name;
  std::vector<int> values;
};

struct RegionSetView {
  std::string file;
  int coordinateSystem = 0; // VOIs only
  std::vector<RegionView> regions;
};

struct SurfaceMapView {
  std::string name;
  std::vector<float> values;
};

struct SurfaceMapSetView {
  std::string file;
  int nrOfVertices = 0;
  std::vector<SurfaceMapView> maps;
};

} // namespace hostsim
