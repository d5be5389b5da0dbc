// The current protocol of the simulated host: PRT files load into Protocol_Record and
// ProtocolCondition_Record, scenes build and save protocols, and bad input is refused cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/records.h"
#include "tests/support/plugin_fixture.h"

namespace {

using Ints = std::vector<int>;
using Words = std::vector<std::string>;

// Reference files written by tests/formats/fixtures/make_fixtures.py.
std::string fixture(const std::string& name) {
  // Fixture files are found relative to the test data directory.
  return std::string(SYLVANE_TEST_DATA_DIR) + "/../formats/fixtures/" + name;
}

// One condition as read back; starts[k] and ends[k] are the bounds of its k-th interval.
struct Condition {
  std::string name;
  Ints starts;
  Ints ends;
};

class Protocols : public testsupport::HostTest {
protected:
  void scene(const Words& words) {
    std::string error;
    // A fatal assertion in this helper returns only from scene(); the calling test goes on, with
    // the host's error text in the failure.
    ASSERT_TRUE(control().applySceneDirective(words, error)) << error;
  }

  // Every condition through the host's records, as a plug-in reads them.
  std::vector<Condition> conditions(int count) {
    std::vector<Condition> read;
    for (int i = 0; i < count; ++i) {
      // A fresh zeroed record per index, so nothing from the previous condition survives a read
      // that writes less.
      ProtocolCondition_Record record{};
      api().zlGetProtocolCondition(i, &record);
      // NrOfIntervals bounds the copy; IntervalStarts and IntervalEnds are read only up to it.
      const int n = record.NrOfIntervals;
      read.push_back(Condition{record.Name, {}, {}});
      for (int k = 0; k < n; ++k) {
        read.back().starts.push_back(record.IntervalStarts[k]);
        read.back().ends.push_back(record.IntervalEnds[k]);
      }
    }
    return read;
  }
};

TEST_F(Protocols, LoadAPrtIntoTheProtocolRecords) {
  ASSERT_NE(api().zlLoadProtocol(fixture("volumes.prt").c_str()), 0);
  Protocol_Record protocol{};
  // 0x5A is written across the reserved stretch so the check below can tell whether zlGetProtocol
  // wrote there.
  std::memset(protocol.reserved4, 0x5A, sizeof protocol.reserved4);
  ASSERT_NE(api().zlGetProtocol(&protocol), 0);
  EXPECT_EQ(protocol.NrOfConditions, 2);
  EXPECT_EQ(protocol.TimeUnit, 1); // volumes
  EXPECT_STREQ(protocol.ExperimentName, "");
  EXPECT_EQ(static_cast<unsigned char>(protocol.reserved4[0]), 0x5A) << "a reserved stretch was written";
  const std::vector<Condition> read = conditions(2);
  EXPECT_EQ(read[0].name, "Rest");
  EXPECT_EQ(read[0].starts, (Ints{1, 31}));
  EXPECT_EQ(read[0].ends, (Ints{10, 40}));
  EXPECT_EQ(read[1].name, "Stim A");
  EXPECT_EQ(read[1].starts, (Ints{11, 41}));
  EXPECT_EQ(read[1].ends, (Ints{30, 60}));
  // The control's view holds the same protocol as the records, and it also shows each condition's
  // colour.
  const std::optional<hostsim::ProtocolView> view = control().protocol();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->conditions[1].red, 255);
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Protocols, RefuseBoundsTheRecordCannotHoldAndKeepTheCurrentProtocol) {
  ASSERT_NE(api().zlLoadProtocol(fixture("volumes.prt").c_str()), 0);
  // protocol.prt holds an interval ending at 3000000000 ms, past the record's 32-bit bounds.
  EXPECT_EQ(api().zlLoadProtocol(fixture("protocol.prt").c_str()), 0);
  // A missing file and an empty path are refused like the oversized bounds. The protocol from
  // volumes.prt stays current, as the two conditions read below show.
  EXPECT_EQ(api().zlLoadProtocol("missing.prt"), 0);
  EXPECT_EQ(api().zlLoadProtocol(""), 0);
  EXPECT_EQ(control().records("protocol").size(), 3u);
  Protocol_Record protocol{};
  ASSERT_NE(api().zlGetProtocol(&protocol), 0);
  EXPECT_EQ(protocol.NrOfConditions, 2);
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Protocols, ClearLeavesNoProtocolAndAConditionPastTheLastIsAViolation) {
  ASSERT_NE(api().zlLoadProtocol(fixture("volumes.prt").c_str()), 0);
  ProtocolCondition_Record condition{};
  // Index 2 is one past the last of two conditions and -1 is before the first. Each is a
  // violation, and the record comes back with no intervals.
  api().zlGetProtocolCondition(2, &condition);
  api().zlGetProtocolCondition(-1, &condition);
  EXPECT_EQ(condition.NrOfIntervals, 0);
  EXPECT_EQ(control().violations().size(), 2u) << violationText();
  // After clearing, zlGetProtocol reports failure and the control's view is empty.
  api().zlClearProtocol();
  Protocol_Record protocol{};
  EXPECT_EQ(api().zlGetProtocol(&protocol), 0);
  EXPECT_FALSE(control().protocol().has_value());
}

TEST_F(Protocols, ABuiltProtocolSavesAsPrtAndLoadsBack) {
  // "msec" reads back as TimeUnit 2, and the word after it as the experiment name.
  scene({"protocol", "new", "msec", "run 1"});
  // The three numbers after the name are the condition's colour; the last reads back below as blue
  // 30.
  scene({"protocol", "condition", "Rest", "10", "20", "30"});
  scene({"protocol", "condition", "Task"});
  scene({"protocol", "condition", "Empty"});
  // Intervals are added per condition, so Rest's two intervals, given around Task's, read back as
  // starts {0, 20000} and ends {9999, 29999}.
  scene({"protocol", "interval", "Rest", "0", "9999"});
  scene({"protocol", "interval", "Task", "10000", "19999"});
  scene({"protocol", "interval", "Rest", "20000", "29999"});
  scene({"protocol", "save", "built.prt"});
  // Clearing before the load makes sure the values read below come from built.prt and not from the
  // scene's protocol.
  scene({"protocol", "clear"});
  EXPECT_FALSE(control().protocol().has_value());

  ASSERT_NE(api().zlLoadProtocol("built.prt"), 0);
  Protocol_Record protocol{};
  ASSERT_NE(api().zlGetProtocol(&protocol), 0);
  EXPECT_EQ(protocol.TimeUnit, 2);
  EXPECT_STREQ(protocol.ExperimentName, "run 1");
  const std::vector<Condition> read = conditions(protocol.NrOfConditions);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].starts, (Ints{0, 20000}));
  EXPECT_EQ(read[0].ends, (Ints{9999, 29999}));
  EXPECT_EQ(read[1].name, "Task");
  EXPECT_TRUE(read[2].starts.empty());
  EXPECT_EQ(control().protocol()->conditions[0].blue, 30);
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Protocols, SceneLinesWithBadArgumentsAreRefused) {
  // Each line fails for its own reason: no sub-command, a time-unit word the directive refuses, a
  // condition with no protocol, a file whose bounds the record cannot hold, and a save with
  // nothing built.
  const Words bad[] = {
      {"protocol"},
      {"protocol", "new", "seconds"},
      {"protocol", "condition", "A"}, // no protocol yet
      {"protocol", "load", fixture("protocol.prt")},
      {"protocol", "save", "x.prt"}, // nothing to save
  };
  for (const Words& words : bad) {
    std::string error;
    EXPECT_FALSE(control().applySceneDirective(words, error)) << words.size();
    EXPECT_FALSE(error.empty());
  }
  scene({"protocol", "new", "volumes"});
  scene({"protocol", "condition", "A"});
  // Once a protocol and condition A exist, three lines are still refused: a second A, an interval
  // ending before it starts, and an interval for the unknown condition B.
  for (const Words& words :
       {Words{"protocol", "condition", "A"}, Words{"protocol", "interval", "A", "5", "4"},
        Words{"protocol", "interval", "B", "1", "2"}}) {
    std::string error;
    EXPECT_FALSE(control().applySceneDirective(words, error)) << words[2];
  }
}

} // namespace
