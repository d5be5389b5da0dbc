// Plots of the simulated host: each handle keeps its series, settings and calls; a call on a
// handle the host never gave out, or after the plots were closed, is a violation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"

namespace {

using Floats = std::vector<float>;
using Ints = std::vector<int>;
using Strings = std::vector<std::string>;

class Plots : public testsupport::HostTest {};

TEST_F(Plots, KeepSeriesAndSettingsPerHandle) {
  const float x[] = {1.0f, 2.0f, 3.0f};
  const float y[] = {-1.0f, 0.5f, 4.0f};
  // Each creating call returns the handle that later calls use to add series or change that plot's
  // settings.
  void* points = api().zlPlotPoints(3, x, y, "class A");
  api().zlAddPointsToPlot(points, 2, x + 1, y + 1, "class B");
  api().zlSetPlotTitle(points, "MDS");
  api().zlSetPlotXAxisRange(points, -2.0f, 2.0f);
  api().zlSetPlotYAxisRange(points, -3.0f, 5.0f);
  api().zlSetPlotColorTheme(points, 2);
  // After the handle comes the series index (1 here); the other eight values are stored as that
  // series' marker, so series 0's marker stays empty.
  api().zlSetPlotMarkerSizeAndColor(points, 1, 3, 12, 255, 0, 0, -1, -1, -1);
  api().zlSetPlotFontSizes(points, 22, 15, 12);
  api().zlShowPlotLegend(points, 1, 3);
  api().zlShowPlotAtPosition(points, 40, 60);

  void* bars = api().zlPlotBars(2, y, "accuracy");
  const char* const categories[] = {"KLS", "RVM"};
  api().zlSetBarPlotXAxisCategories(bars, 2, categories);
  // Series 0's bar colors are the six values after its index.
  api().zlSetPlotBarColors(bars, 0, -1, -1, -1, 0, 0, 0);
  api().zlAddBarsToPlot(bars, 2, x, "chance");
  api().zlResizePlot(bars, 400, 300);

  void* line = api().zlPlotLine(3, x, y, "predicted");
  api().zlSetPlotLineSizeAndColor(line, 0, 4, -1, -1, -1, 1);

  ASSERT_NE(points, nullptr);
  EXPECT_NE(points, bars);
  EXPECT_NE(bars, line);
  // Plots are listed in creation order: scatter, bars, line.
  const std::vector<hostsim::PlotView> plots = control().plots();
  ASSERT_EQ(plots.size(), 3u);

  const hostsim::PlotView& scatter = plots[0];
  EXPECT_EQ(scatter.kind, "points");
  ASSERT_EQ(scatter.series.size(), 2u);
  EXPECT_EQ(scatter.series[0].name, "class A");
  EXPECT_EQ(scatter.series[0].x, (Floats{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(scatter.series[0].y, (Floats{-1.0f, 0.5f, 4.0f}));
  EXPECT_EQ(scatter.series[1].x, (Floats{2.0f, 3.0f}));
  EXPECT_TRUE(scatter.series[0].marker.empty());
  EXPECT_EQ(scatter.series[1].marker, (Ints{3, 12, 255, 0, 0, -1, -1, -1}));
  EXPECT_EQ(scatter.title, "MDS");
  EXPECT_EQ(scatter.xRange, std::make_pair(-2.0f, 2.0f));
  EXPECT_EQ(scatter.yRange, std::make_pair(-3.0f, 5.0f));
  EXPECT_EQ(scatter.colorTheme, 2);
  EXPECT_EQ(scatter.fontSizes, (Ints{22, 15, 12}));
  EXPECT_EQ(scatter.legend, (Ints{1, 3}));
  EXPECT_EQ(scatter.position, std::make_pair(40, 60));
  EXPECT_FALSE(scatter.size.has_value());
  EXPECT_EQ(scatter.calls.front(), "zlPlotPoints 3 \"class A\"");
  EXPECT_EQ(scatter.calls.back(), "zlShowPlotAtPosition 40 60");
  // Every call on the handle is logged, the creating call included: 10 in all.
  EXPECT_EQ(scatter.calls.size(), 10u);

  const hostsim::PlotView& barPlot = plots[1];
  EXPECT_EQ(barPlot.kind, "bars");
  ASSERT_EQ(barPlot.series.size(), 2u);
  // Bar series keep only their values as y; their x stays empty.
  EXPECT_TRUE(barPlot.series[0].x.empty());
  EXPECT_EQ(barPlot.series[1].y, (Floats{1.0f, 2.0f}));
  EXPECT_EQ(barPlot.categories, (Strings{"KLS", "RVM"}));
  EXPECT_EQ(barPlot.series[0].barColors, (Ints{-1, -1, -1, 0, 0, 0}));
  EXPECT_EQ(barPlot.size, std::make_pair(400, 300));

  EXPECT_EQ(plots[2].kind, "line");
  // Line settings for series 0 are the five values after its index.
  EXPECT_EQ(plots[2].series[0].line, (Ints{4, -1, -1, -1, 1}));
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Plots, CallsOnHandlesTheHostDidNotGiveAreViolations) {
  int notAPlot = 0;
  api().zlSetPlotTitle(&notAPlot, "lost");
  api().zlShowPlotAtPosition(nullptr, 0, 0);
  const float values[] = {1.0f};
  void* bars = api().zlPlotBars(1, values, "one");
  api().zlSetPlotBarColors(bars, 1, 0, 0, 0, 0, 0, 0); // the plot has series 0 only
  // Closing marks the plot closed but keeps it in the view; later calls on its handle are
  // violations that change nothing, so colorTheme stays 0.
  api().zlCloseAllPlots();
  api().zlSetPlotColorTheme(bars, 1);
  const std::vector<std::string> violations = control().violations();
  ASSERT_EQ(violations.size(), 4u) << violationText();
  EXPECT_EQ(violations[0], "zlSetPlotTitle: unknown plot handle");
  EXPECT_EQ(violations[1], "zlShowPlotAtPosition: unknown plot handle");
  EXPECT_EQ(violations[2], "zlSetPlotBarColors: series 1 of a plot with 1");
  EXPECT_EQ(violations[3], "zlSetPlotColorTheme: plot handle used after zlCloseAllPlots");
  const std::vector<hostsim::PlotView> plots = control().plots();
  ASSERT_EQ(plots.size(), 1u);
  EXPECT_TRUE(plots[0].closed);
  EXPECT_EQ(plots[0].colorTheme, 0);
  // The refused bar-color call for series 1 changed no series, so series 0's colors stay empty.
  EXPECT_TRUE(plots[0].series[0].barColors.empty());
}

TEST_F(Plots, RefuseBadArraysAndForgetHandlesOnReset) {
  const float values[] = {1.0f, 2.0f};
  // A negative count or a null array yields a null handle and a violation, and no plot is kept.
  EXPECT_EQ(api().zlPlotPoints(-1, values, values, "negative"), nullptr);
  EXPECT_EQ(api().zlPlotLine(2, values, nullptr, "no y"), nullptr);
  EXPECT_EQ(control().violations().size(), 2u) << violationText();
  EXPECT_TRUE(control().plots().empty());

  void* kept = api().zlPlotBars(2, values, "before");
  // Reset forgets all plots, so the old handle is now unknown rather than used after close.
  control().reset();
  EXPECT_TRUE(control().plots().empty());
  api().zlResizePlot(kept, 10, 10);
  EXPECT_EQ(control().violations(), (Strings{"zlResizePlot: unknown plot handle"}));
}

} // namespace
