// The plots of a plot run: every map unclassified, the selected classes, and the selected classes
// split by the studies' groups, all on the same axes and under one title.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/text.h"
#include "plugins/proximap/shell.h"

namespace proximap_plugin {

namespace {

using frame::BusyCursor;
using frame::formatText;
using frame::hostApi;
using proximap::MapLayout;

constexpr frame::Exit kWrongScaling = {"bl", "", "Wrong axis scaling. Exiting plugin.", true};
constexpr frame::Exit kClassesInconsistent = {"lb", "", "Inconsistent class selection. Exiting plugin.",
                                              false};
constexpr frame::Exit kNoClasses = {"lb", "", "No classes selected. Exiting plugin.", false};
constexpr frame::Exit kNoGroups = {"lb", "", "No groups specified. Exiting plugin.", true};
// The system logs the group refusals without the plug-in's prefix: frame::leave takes them as they stand.
constexpr frame::Exit kTooManyGroups = {
    "bml", "Wrong group assignment or too many groups assigned!\nDisabling group/pattern coding.",
    "// Wrong group assignment or too many groups assigned (>99). Exiting plugin", true};
constexpr frame::Exit kGroupMissing = {
    "bml", "Wrong group assignment or groups not assigned!\nDisabling group/pattern coding.",
    "// Wrong group assignment or too many groups assigned. Exiting plugin", true};

// Every map's point on the plane, in single precision, in map order.
struct Points {
  std::vector<float> x;
  std::vector<float> y;
};

struct Axes {
  float minX, maxX, minY, maxY;
};

// What the plots show: the points, their shared axes and title, and the classes chosen.
struct Plots {
  Points all;
  Axes axes;
  std::string title;
  std::vector<bool> selected; // by class
};

Points pointsOf(const proximap::Plane& plane, int n) {
  Points all{std::vector<float>(n), std::vector<float>(n)};
  for (int i = 0; i < n; ++i) {
    all.x[i] = static_cast<float>(plane[2 * i]);
    all.y[i] = static_cast<float>(plane[2 * i + 1]);
  }
  return all;
}

// The points' ranges widened by a margin of range / n on each side; false when a range is empty
// (or not a number).
bool axesOf(const Points& all, int n, Axes& axes) {
  const auto [minX, maxX] = std::minmax_element(all.x.begin(), all.x.end());
  const auto [minY, maxY] = std::minmax_element(all.y.begin(), all.y.end());
  const float mx = (*maxX - *minX) / n;
  const float my = (*maxY - *minY) / n;
  if (!(mx > 0.0f) || !(my > 0.0f))
    return false;
  axes = {*minX - mx, *maxX + mx, *minY - my, *maxY + my};
  return true;
}

std::string plotTitle(const MapSet& set, const Selection& sel) {
  return formatText(set.mode->titles[sel.useMask][sel.useRoi], sel.roiName.c_str());
}

// The first plot: every map as one series, its settings in the order the system gives them.
void plotUnclassified(const Plots& plots) {
  const Points& all = plots.all;
  void* plot =
      hostApi.zlPlotPoints(static_cast<int>(all.x.size()), all.x.data(), all.y.data(), "Unclassified");
  hostApi.zlSetPlotXAxisRange(plot, plots.axes.minX, plots.axes.maxX);
  hostApi.zlSetPlotYAxisRange(plot, plots.axes.minY, plots.axes.maxY);
  hostApi.zlSetPlotColorTheme(plot, 2);
  hostApi.zlSetPlotMarkerSizeAndColor(plot, 0, 1, 0, -1, -1, -1, -1, -1, -1);
  hostApi.zlShowPlotLegend(plot, 1, 3);
  hostApi.zlSetPlotTitle(plot, plots.title.c_str());
  hostApi.zlSetPlotFontSizes(plot, 22, 15, 12);
  hostApi.zlShowPlotAtPosition(plot, 10, 30);
}

// A plot of series added one by one: the first series makes it.
class SeriesPlot {
public:
  void add(const Points& points, const std::string& label) {
    const int count = static_cast<int>(points.x.size());
    if (plot_ == nullptr)
      plot_ = hostApi.zlPlotPoints(count, points.x.data(), points.y.data(), label.c_str());
    else
      hostApi.zlAddPointsToPlot(plot_, count, points.x.data(), points.y.data(), label.c_str());
    ++series_;
  }
  int series() const { return series_; }

  // The settings of the class and group plots. Their series are styled from index 0, as the
  // unclassified plot's: from 1 the first series stays unstyled and the last index lies past the plot.
  void finish(const Plots& plots) const {
    hostApi.zlSetPlotColorTheme(plot_, 2);
    hostApi.zlSetPlotXAxisRange(plot_, plots.axes.minX, plots.axes.maxX);
    hostApi.zlSetPlotYAxisRange(plot_, plots.axes.minY, plots.axes.maxY);
    for (int s = 0; s < series_; ++s)
      hostApi.zlSetPlotMarkerSizeAndColor(plot_, s, 1, 0, -1, -1, -1, -1, -1, -1);
    hostApi.zlShowPlotLegend(plot_, 1, 3);
    hostApi.zlSetPlotTitle(plot_, plots.title.c_str());
    hostApi.zlSetPlotFontSizes(plot_, 22, 15, 12);
    hostApi.zlShowPlotAtPosition(plot_, 10, 30);
  }

private:
  void* plot_ = nullptr;
  int series_ = 0;
};

// The points of class k for the studies that inGroup accepts, in study order.
template <typename InGroup>
Points classPoints(const Plots& plots, const MapLayout& layout, int k, InGroup inGroup) {
  Points points;
  for (int s = 0; s < layout.studies; ++s) {
    if (inGroup(s)) {
      points.x.push_back(plots.all.x[layout.mapOf(k, s)]);
      points.y.push_back(plots.all.y[layout.mapOf(k, s)]);
    }
  }
  return points;
}

// The second plot: a series of every study's point per selected class; false without one.
bool plotClasses(const Plots& plots, const MapLayout& layout) {
  SeriesPlot byClass;
  for (int k = 0; k < layout.classes; ++k) {
    if (plots.selected[k])
      byClass.add(classPoints(plots, layout, k, [](int) { return true; }), layout.classNames[k]);
  }
  if (byClass.series() == 0)
    return false;
  byClass.finish(plots);
  return true;
}

// A group text as a decimal number; false for a text without one.
bool parseGroup(const std::string& text, long& group) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  group = std::strtol(begin, &end, 10);
  return end != begin && errno == 0;
}

// Each study's group ("GPA-<s>", 0 .. 99; every study in group 1 without "UseGroupAssignment")
// and the largest; an end when a number is out of range or a group up to the largest has no study.
Stage readGroups(const MapLayout& layout, bool useGroups, BusyCursor& busy, std::vector<int>& group,
                 int& groups) {
  group.assign(layout.studies, 0);
  for (int s = 1; s <= layout.studies; ++s) {
    long number = 0;
    if (!parseGroup(frame::stringParameter(formatText("GPA-%i", s)), number) || number < 0 || number > 99)
      return frame::leave(busy, kTooManyGroups);
    logLine(formatText("Study %i is assigned to Group %i ...", s, static_cast<int>(number)));
    group[s - 1] = useGroups ? static_cast<int>(number) : 1;
  }
  groups = *std::max_element(group.begin(), group.end());
  logLine(formatText("Number of groups: %i", groups));
  for (int g = 1; g <= groups; ++g) {
    if (std::find(group.begin(), group.end(), g) == group.end())
      return frame::leave(busy, kGroupMissing);
  }
  return {};
}

// The third plot: a series per selected class and group (group 0 left out); false without one.
bool plotGroups(const Plots& plots, const MapLayout& layout, const std::vector<int>& group, int groups) {
  SeriesPlot byGroup;
  for (int k = 0; k < layout.classes; ++k) {
    if (!plots.selected[k])
      continue;
    for (int g = 1; g <= groups; ++g)
      byGroup.add(classPoints(plots, layout, k, [&](int s) { return group[s] == g; }),
                  formatText("%s (Group %i)", layout.classNames[k].c_str(), g));
  }
  if (byGroup.series() == 0)
    return false;
  byGroup.finish(plots);
  return true;
}

} // namespace

bool plottable(const proximap::Plane& plane, int n) {
  const Points all = pointsOf(plane, n);
  const auto finite = [](float v) { return std::isfinite(v); };
  if (!std::all_of(all.x.begin(), all.x.end(), finite) || !std::all_of(all.y.begin(), all.y.end(), finite))
    return false;
  Axes axes{};
  return !axesOf(all, n, axes) || (std::isfinite(axes.minX) && std::isfinite(axes.maxX) &&
                                   std::isfinite(axes.minY) && std::isfinite(axes.maxY));
}

bool plot(const MapSet& set, const Selection& sel, const MapLayout& layout, const proximap::Plane& plane,
          BusyCursor& busy) {
  Plots plots;
  plots.all = pointsOf(plane, set.count());
  if (!axesOf(plots.all, set.count(), plots.axes))
    return leave(kWrongScaling, busy);
  plots.title = plotTitle(set, sel);
  plotUnclassified(plots);
  if (frame::intParameter("NrOfClasses") != layout.classes)
    return leave(kClassesInconsistent, busy);
  for (int k = 0; k < layout.classes; ++k)
    plots.selected.push_back(frame::intParameter(formatText("SelectionClass-%i", k + 1)) != 0);
  if (!plotClasses(plots, layout))
    return leave(kNoClasses, busy);
  const bool useGroups = frame::intParameter("UseGroupAssignment") != 0;
  std::vector<int> group;
  int groups = 0;
  if (Stage end = readGroups(layout, useGroups, busy, group, groups))
    return *end;
  if (!useGroups || !plotGroups(plots, layout, group, groups))
    return leave(kNoGroups, busy);
  logLine("Multidimensional scaling similarity (PXM) plot plugin completed!");
  logBlankLines(1);
  hostApi.zlUpdateActiveWindow();
  busy.stop();
  return true;
}

} // namespace proximap_plugin
