// The version compare and the host name lists, which need no host.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "frame/host_api.h"

namespace {

// One row of the version table: the host's major, minor and revision, the required minimum, and
// whether isVersionAtLeast must report the host as at least that minimum.
struct VersionCase {
  int host[3];
  int required[3];
  bool atLeast;
};

// The parts are compared major first, then minor, then revision, and the first part that differs
// decides. For example, 1.9.9 against 2.0.0 fails on the major alone, and its larger minor and
// revision are never weighed. Equal versions, including 0.0.0 against itself, pass.
TEST(IsVersionAtLeast, FollowsLexicographicOrder) {
  const VersionCase cases[] = {
      {{2, 6, 0}, {2, 6, 0}, true},  // equal passes
      {{2, 5, 9}, {2, 6, 0}, false}, // lower minor fails despite a higher revision
      {{2, 6, 0}, {2, 6, 1}, false}, // revision one below the minimum fails
      {{1, 8, 2}, {1, 8, 3}, false},
      {{1, 8, 4}, {1, 8, 3}, true},
      {{3, 0, 0}, {2, 8, 0}, true}, // higher major passes although its minor is smaller
      {{3, 1, 0}, {2, 9, 9}, true},
      {{1, 9, 9}, {2, 0, 0}, false}, // lower major fails despite larger minor and revision
      {{2, 7, 0}, {2, 6, 9}, true},  // higher minor passes despite smaller revision
      {{2, 6, 0}, {2, 7, 0}, false},
      {{0, 0, 0}, {0, 0, 0}, true},
  };
  // All rows share one test, so each failure prints both versions to show which row broke.
  for (const VersionCase& c : cases) {
    EXPECT_EQ(
        frame::isVersionAtLeast(c.host[0], c.host[1], c.host[2], c.required[0], c.required[1], c.required[2]),
        c.atLeast)
        << c.host[0] << "." << c.host[1] << "." << c.host[2] << " vs " << c.required[0] << "."
        << c.required[1] << "." << c.required[2];
  }
}

// The 35 names the older libraries do not resolve, and the two of them that the 152-name list
// adds back.
const std::set<std::string> kNotIn150 = {"zlCloseAllPlots",
                                         "zlPlotPoints",
                                         "zlAddPointsToPlot",
                                         "zlPlotLine",
                                         "zlAddLineToPlot",
                                         "zlPlotBars",
                                         "zlAddBarsToPlot",
                                         "zlShowPlotAtPosition",
                                         "zlResizePlot",
                                         "zlSetBarPlotXAxisCategories",
                                         "zlSetPlotXAxisRange",
                                         "zlSetPlotYAxisRange",
                                         "zlSetPlotXAxisTitle",
                                         "zlSetPlotYAxisTitle",
                                         "zlSetPlotXAxisProperties",
                                         "zlSetPlotYAxisProperties",
                                         "zlSetPlotTitle",
                                         "zlSetPlotMarkerSizeAndColor",
                                         "zlSetPlotLineSizeAndColor",
                                         "zlSetPlotBarColors",
                                         "zlSetPlotFontSizes",
                                         "zlShowPlotLegend",
                                         "zlSetPlotColorTheme",
                                         "zlGetMAPOfCurrentFMR",
                                         "zlSetMAPParametersOfCurrentFMR",
                                         "zlDeleteMAPsOfCurrentFMR",
                                         "zlLoadMAPsToCurrentFMR",
                                         "zlSaveMAPsOfCurrentFMR",
                                         "zlCreateMAPForCurrentFMR",
                                         "zlAddNRVMPsToCurrentVMR",
                                         "zlDeleteNRVMPMap",
                                         "zlGetGLMContrastsOfCurrentVMR",
                                         "zlLoadSRF",
                                         "zlAddSRF",
                                         "zlRemoveCurrentSRF"};
// This holds the two names that the 152-name list has but the 150-name list lacks. Both are also
// in kNotIn150, so 150 + 2 = 152.
const std::set<std::string> kBackIn152 = {"zlAddNRVMPsToCurrentVMR", "zlDeleteNRVMPMap"};

// The loop walks the full list in order and works out, for each name, which older lists should
// hold it. at150 and at152 advance only for names those lists hold, so each older list must be the
// full list's members in the same relative order, with no gaps and no reordering.
TEST(HostLists, OlderListsAreTheFullListLessTheirNamesInTheSameOrder) {
  ASSERT_EQ(frame::hostListSize(frame::HostList::Full185), 185);
  ASSERT_EQ(frame::hostListSize(frame::HostList::Older150), 150);
  ASSERT_EQ(frame::hostListSize(frame::HostList::Older152), 152);
  // The sizes tie together: 185 − 35 = 150. If the set drifted from the list sizes, the walk below
  // would fail, so this check stops the test first.
  ASSERT_EQ(kNotIn150.size(), 35u);
  int at150 = 0;
  int at152 = 0;
  // A name that appeared twice in the full list would be counted twice against the older lists.
  // The insert then reports it through .second being false.
  std::set<std::string> seen;
  for (int i = 0; i < 185; ++i) {
    const std::string name = frame::hostListName(frame::HostList::Full185, i);
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    const bool in150 = kNotIn150.count(name) == 0;
    const bool in152 = in150 || kBackIn152.count(name) != 0;
    EXPECT_EQ(frame::hostListContains(frame::HostList::Older150, name.c_str()), in150) << name;
    EXPECT_EQ(frame::hostListContains(frame::HostList::Older152, name.c_str()), in152) << name;
    if (in150) {
      EXPECT_EQ(name, frame::hostListName(frame::HostList::Older150, at150++));
    }
    if (in152) {
      EXPECT_EQ(name, frame::hostListName(frame::HostList::Older152, at152++));
    }
  }
  EXPECT_STREQ(frame::hostListName(frame::HostList::Full185, 0), "zlGetVersionOfSylvaneZL");
  EXPECT_STREQ(frame::hostListName(frame::HostList::Full185, 184), "zlLaunchICADialog");
  // An index one past the last entry gives nullptr.
  EXPECT_EQ(frame::hostListName(frame::HostList::Full185, 185), nullptr);
}

// The names are checked in the order given. The first one whose hostApi slot is empty, or that
// names no slot at all, is returned. nullptr means every name resolved.
TEST(FirstUnresolvedHostFunction, NamesNullAndUnknownEntriesInTheGivenOrder) {
  // hostApi is process-wide state, so it is value-initialized here and the bindings of other tests
  // cannot leak in. The first expectations rely on zlLogText starting empty.
  frame::hostApi = frame::HostApi{};
  EXPECT_STREQ(frame::firstUnresolvedHostFunction({"zlLogText", "zlMessageBox"}), "zlLogText");
  EXPECT_STREQ(frame::firstUnresolvedHostFunction({"zlNoSuchFunction"}), "zlNoSuchFunction");
  // A no-op lambda fills the slot, so zlLogText now resolves and the search moves on to the next
  // name.
  frame::hostApi.zlLogText = [](const char*) {};
  EXPECT_STREQ(frame::firstUnresolvedHostFunction({"zlLogText", "zlMessageBox"}), "zlMessageBox");
  frame::hostApi.zlMessageBox = [](const char*) {};
  EXPECT_EQ(frame::firstUnresolvedHostFunction({"zlLogText", "zlMessageBox"}), nullptr);
}

// The ready mark is process-wide. The first expectation holds only if nothing earlier in this
// process marked it. A failed bindHostFunctions must clear the mark, not just leave it untouched.
TEST(HostReady, IsFalseUntilMarkedAndClearedByEveryBinding) {
  EXPECT_FALSE(frame::hostReady());
  frame::markHostReady();
  EXPECT_TRUE(frame::hostReady());
  // No host module is loaded in this process: the binding fails and clears the mark.
  EXPECT_FALSE(frame::bindHostFunctions(frame::kModernBinding));
  EXPECT_FALSE(frame::hostReady());
}

} // namespace
