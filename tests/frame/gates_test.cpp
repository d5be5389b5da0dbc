// The frame's gates as every finished plug-in meets them through the simulated host: a host older
// than the plug-in's minimum, a host without the version export, a host without the matrix
// products the plug-in binds, and execute without a successful initPlugin. Each refusal shows
// exactly the plug-in's own texts, and execute stays inert afterwards.
//
// Adding a plug-in is one row of kPlugins (the build makes every plug-in with a demo scene before
// this suite runs; tests/support/README.md).
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/host_api.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testsupport::Strings;

// What a plug-in does when one gate fails: initPlugin's result and every message box and log line
// of initPlugin and the execute after it.
struct Refusal {
  bool initResult;
  Strings boxes;
  Strings log;
};

struct GateRow {
  const char* plugin;                 // its library: tests/support/plugin_fixture.h, pluginPath
  frame::HostVersion minimum;         // the oldest host it runs on
  const char* command;                // a command its execute knows
  Strings scene;                      // one directive that satisfies its own checks in initPlugin
  Refusal tooOld;                     // the host is older than minimum
  Refusal noVersion;                  // the host lacks zlGetVersionOfSylvaneZL
  std::optional<Refusal> noProducts;  // the host lacks the single-precision products (none: binds none)
  bool bindsInExecute = false;        // binds and gates in every execute; its initPlugin does nothing
  bool inertResult = false;           // what an inert execute returns (Warpmend's is always true)
  const char* host = "Sylvane.exe";   // the host module it looks for
  std::vector<Strings> pastGate = {}; // directives for the execute past its gate (answers it asks for)
  int logTabShowsPastGate = 1;        // log-tab shows of that execute
};

const Strings kAnatomy = {"vmr", "synthetic", "anatomy.vmr", "8", "8", "8"};

// The two perfusion libraries share their gates: binding and version at every execute. Past the
// gate, the dialog's "FMRBias" is read and, with no document open, Labelcube's rule on open
// documents ends the call, while Labelplane sets the default settings.
GateRow perfusionRow(const char* plugin) {
  return {plugin,
          {2, 6, 0},
          "SetDefaultFiles",
          {"param", "float", "FMRBias", "0"},
          {true, {"Can not execute this plugin - SylvaneZL version 2.6.0 or higher required."}, {}},
          {true, {}, {}},
          std::nullopt,
          true};
}

const GateRow kPlugins[] = {
    {"Edgewise",
     {2, 8, 0},
     "MakeInitalChecks",
     kAnatomy,
     {false, {"Can not execute this plugin - Sylvane ZL version 2.8.0 or higher required."}, {}},
     {false, {}, {}},
     std::nullopt},
    {"Sparsefit",
     {2, 6, 0},
     "StartCheck",
     kAnatomy,
     {false, {"Can not execute this plugin - SylvaneZL version 2.6.0 or higher required."}, {}},
     {false, {}, {}},
     Refusal{false, {"Can not execute this plugin - no access to MKL provided."}, {}}},
    {"Leadlag",
     {2, 1, 0},
     "Run",
     kAnatomy,
     {false, {"Sorry, can not execute the Leadlag - SylvaneZL version 2.1.0 or higher required."}, {}},
     {false, {}, {}},
     std::nullopt},
    {"Proximap",
     {2, 6, 0},
     "StartCheck",
     kAnatomy,
     {true, {"Can not execute this plugin - SylvaneZL version 2.6.0 or higher required."}, {}},
     {true, {}, {}},
     std::nullopt,
     true},
    {"Warpmend",
     {2, 6, 0},
     "check",
     kAnatomy,
     {false, {"Error: Sylvane ZL version 2.6 or higher required."}, {}},
     {false, {}, {}},
     std::nullopt,
     false,
     true},
    {"Cohortlag",
     {2, 2, 0},
     "StartCheck",
     kAnatomy,
     {false, {"Sorry, can not execute the Leadlag - SylvaneZL version 2.2.0 or higher required."}, {}},
     {false, {}, {}},
     std::nullopt},
    {"Gradscrub",
     {2, 1, 0},
     "Run",
     kAnatomy,
     {true, {"Can not execute this plugin - Sylvane ZL version 2.1.0 or higher required."}, {}},
     {true, {}, {}},
     std::nullopt,
     true,
     false,
     "SylvaneZL.exe",
     {{"answer", "open", "cancel"}, {"answer", "open", "cancel"}, {"answer", "open", "cancel"}},
     0},
    {"Basisclean",
     {1, 8, 3},
     "Run",
     kAnatomy,
     {true, {"Can not execute this plugin - SylvaneZL version 1.8.3 or higher required."}, {}},
     {true, {}, {}},
     Refusal{true, {"Did not get access to MKL CBLAS functions!"}, {}},
     true,
     false,
     "SylvaneZL.exe",
     {{"answer", "open", "cancel"}}},
    perfusionRow("Labelcube"),
    perfusionRow("Labelplane"),
};

// A row's name in the test names and failure messages.
void PrintTo(const GateRow& row, std::ostream* out) {
  *out << row.plugin;
}

std::string rowName(const ::testing::TestParamInfo<GateRow>& info) {
  return info.param.plugin;
}

// The rows of the plug-ins that bind the matrix products.
std::vector<GateRow> rowsBindingProducts() {
  std::vector<GateRow> rows;
  for (const GateRow& row : kPlugins)
    if (row.noProducts)
      rows.push_back(row);
  return rows;
}

// The rows of the plug-ins that bind in initPlugin, whose execute must do nothing without it.
std::vector<GateRow> rowsBindingAtInit() {
  std::vector<GateRow> rows;
  for (const GateRow& row : kPlugins)
    if (!row.bindsInExecute)
      rows.push_back(row);
  return rows;
}

// Hosts just older than minimum: one revision below it, and the minor version before it.
std::vector<frame::HostVersion> olderThan(const frame::HostVersion& m) {
  std::vector<frame::HostVersion> older;
  if (m.revision > 0)
    older.push_back({m.major, m.minor, m.revision - 1});
  if (m.minor > 0) {
    older.push_back({m.major, m.minor - 1, 9});
    older.push_back({m.major, m.minor - 1, 0});
  } else {
    older.push_back({m.major - 1, 99, 9});
  }
  return older;
}

std::string versionText(const frame::HostVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

class FrameGates : public testsupport::PluginTest, public ::testing::WithParamInterface<GateRow> {
protected:
  FrameGates() : PluginTest(GetParam().plugin) {}

  const GateRow& row() const { return GetParam(); }

  // A fresh plug-in on a host of the variant and version, with the row's scene.
  void start(const std::string& variant, const frame::HostVersion& version) {
    load(variant, row().host);
    control().setVersion(version.major, version.minor, version.revision);
    apply(row().scene);
  }

  // initPlugin refuses as the row says, and a later execute does nothing at all.
  void expectRefusal(const Refusal& refusal) {
    EXPECT_EQ(init(), refusal.initResult);
    EXPECT_EQ(command(row().command), row().inertResult);
    EXPECT_EQ(control().messageBoxes(), refusal.boxes);
    EXPECT_EQ(control().logLines(), refusal.log);
    EXPECT_EQ(control().logTabShows(), 0);
    EXPECT_TRUE(control().parametersWritten().empty());
    expectBalancedAndClean();
  }
};

TEST_P(FrameGates, OlderHostGetsTheTooOldMessageAndExecuteStaysInert) {
  for (const frame::HostVersion& version : olderThan(row().minimum)) {
    SCOPED_TRACE("host " + versionText(version));
    start("full", version);
    expectRefusal(row().tooOld);
    destroy();
  }
}

TEST_P(FrameGates, MinimumVersionPassesTheGate) {
  start("full", row().minimum);
  EXPECT_TRUE(init());
  EXPECT_TRUE(control().messageBoxes().empty());
  if (row().bindsInExecute) {
    // Its gate is in execute: the call goes past it (to whatever the row's scene lacks).
    for (const Strings& directive : row().pastGate)
      apply(directive);
    command(row().command);
    for (const std::string& box : row().tooOld.boxes)
      EXPECT_FALSE(testsupport::contains(control().messageBoxes(), box)) << box;
    EXPECT_EQ(control().logTabShows(), row().logTabShowsPastGate);
  }
  expectBalancedAndClean();
}

TEST_P(FrameGates, HostWithoutTheVersionExportIsRefused) {
  start("no-version", row().minimum);
  expectRefusal(row().noVersion);
}

// Only the plug-ins that bind the products meet this gate.
class ProductGate : public FrameGates {};

TEST_P(ProductGate, HostWithoutTheSingleProductsIsRefused) {
  start("no-single-products", row().minimum);
  expectRefusal(*row().noProducts);
}

// A plug-in that binds in every execute has no state for initPlugin to leave unset.
class InitGate : public FrameGates {};

TEST_P(InitGate, ExecuteWithoutInitPluginCallsNothing) {
  start("full", row().minimum);
  EXPECT_EQ(command(row().command), row().inertResult);
  EXPECT_TRUE(control().logLines().empty());
  EXPECT_TRUE(control().messageBoxes().empty());
  EXPECT_TRUE(control().parametersWritten().empty());
  EXPECT_EQ(control().logTabShows(), 0);
  expectBalancedAndClean();
}

INSTANTIATE_TEST_SUITE_P(Plugins, FrameGates, ::testing::ValuesIn(kPlugins), rowName);
INSTANTIATE_TEST_SUITE_P(Plugins, InitGate, ::testing::ValuesIn(rowsBindingAtInit()), rowName);
INSTANTIATE_TEST_SUITE_P(Plugins, ProductGate, ::testing::ValuesIn(rowsBindingProducts()), rowName);

} // namespace
