// Trigger protocols: conditions added in byte order of their names, the PRT text as written (read
// back by the host's PRT reader), clipping to the exported interval, unit conversion, and the
// reader's refusals of files it cannot read whole.
#include <gtest/gtest.h>

#include <string>

#include "formats/prt.h"
#include "plugins/gradscrub/protocols.h"

namespace {

using gradscrub::TriggerProtocol;

// Builds a PRT text laid out as format writes it: a leading CRLF, blank lines between header
// fields, the given time unit, a fixed experiment name, then the body with no trailing line break.
std::string prt(const std::string& unit, const std::string& body) {
  return "\r\nFileVersion:        2\r\n\r\nResolutionOfTime:   " + unit +
         "\r\n\r\nExperiment:         x.ctc\r\n\r\n" + body;
}

// conditionCount counts one slot more than format writes: three here against the two read back,
// and slot 0 is not among the conditions read.
TEST(TriggerProtocol, ConditionsStandInByteOrderWithTheirColours) {
  TriggerProtocol p("_ArtifactsTriggers", gradscrub::kMicroseconds);
  p.resetConditions();
  p.addCondition("MRGradientTriggers", -1, 64, 64, 255);
  EXPECT_TRUE(p.addInterval(1500, 2500));
  // HeartPulseTriggers is added second but sorts before MRGradientTriggers because 'H' precedes
  // 'M', so it takes slot 1 and pushes the other to slot 2.
  p.addCondition("HeartPulseTriggers", 4, 255, 64, 64);
  EXPECT_TRUE(p.addInterval(10, 20));
  p.addCondition("MRGradientTriggers", -1, 0, 0, 0); // found: current again, colour kept
  EXPECT_TRUE(p.addInterval(3000, 4000));
  ASSERT_EQ(p.conditionCount(), 3);
  EXPECT_EQ(p.condition(1).name, "HeartPulseTriggers");
  EXPECT_EQ(p.condition(2).name, "MRGradientTriggers");
  EXPECT_EQ(p.condition(2).starts.size(), 2u);
  // The -1 given when MRGradientTriggers was first added leaves it a capacity of 2048 intervals.
  EXPECT_EQ(p.condition(2).capacity, 2048u);

  const std::string text = p.format("rec.ctc", 1000.0);
  EXPECT_NE(text.find("ResolutionOfTime:   usec\r\n"), std::string::npos);
  // Expects the start right-aligned in ten columns and the end in fourteen: six spaces before
  // 1500, ten before 2500.
  EXPECT_NE(text.find("\r\n      1500          2500\r\n"), std::string::npos);
  formats::PrtFile read;
  std::string error;
  ASSERT_TRUE(formats::parsePrt(text, read, error)) << error;
  // The experiment line comes from format's argument, not from the name given to the constructor.
  EXPECT_EQ(read.experiment, "rec.ctc");
  ASSERT_EQ(read.conditions.size(), 2u);
  EXPECT_EQ(read.conditions[0].name, "HeartPulseTriggers");
  EXPECT_EQ(read.conditions[0].red, 255);
  EXPECT_EQ(read.conditions[0].blue, 64);
  // Both MRGradientTriggers intervals stay together in the order added, though a
  // HeartPulseTriggers interval was added between them.
  EXPECT_EQ(read.conditions[1].starts, (std::vector<int64_t>{1500, 3000}));
  EXPECT_EQ(read.conditions[1].ends, (std::vector<int64_t>{2500, 4000}));
  // Same framing as the prt helper: a leading CRLF and no line break after the last line.
  EXPECT_EQ(text.substr(0, 2), "\r\n");
  EXPECT_NE(text.back(), '\n');
}

// The loop fills slots 1 to kProtocolSlots - 1, so with slot 0 the count reaches kProtocolSlots;
// names from c1001 up keep four digits, so byte order matches numeric order.
TEST(TriggerProtocol, FullSlotsLeaveNoCurrentConditionAndFullConditionsTakeNoMore) {
  TriggerProtocol p("", gradscrub::kMicroseconds);
  p.resetConditions();
  for (int i = 1; i < gradscrub::kProtocolSlots; ++i)
    p.addCondition("c" + std::to_string(1000 + i), 1, 1, 2, 3);
  EXPECT_EQ(p.conditionCount(), gradscrub::kProtocolSlots);
  // A new name with no free slot is not added and leaves no condition current, so the next
  // addInterval fails.
  p.addCondition("one more", 1, 1, 2, 3);
  EXPECT_EQ(p.conditionCount(), gradscrub::kProtocolSlots);
  EXPECT_FALSE(p.addInterval(1, 2));
  // An existing name still becomes current when every slot is taken; with the capacity of 1 given
  // when it was added, it takes one interval and refuses the second.
  p.addCondition("c1001", 1, 1, 2, 3);
  EXPECT_TRUE(p.addInterval(1, 2));
  EXPECT_FALSE(p.addInterval(3, 4));
}

TEST(TriggerProtocol, WrittenNames) {
  const struct {
    const char* name;
    const char* written;
  } cases[] = {{"Code 12", "Code12"}, {"Stim A", "Stim_A"}, {"   Lead in", "Lead_in"}, {"Codex", "Codex"}};
  for (const auto& c : cases)
    EXPECT_EQ(gradscrub::writtenConditionName(c.name), c.written) << c.name;
  // Longer names are cut to exactly kMaxWrittenNameLength characters.
  EXPECT_EQ(gradscrub::writtenConditionName(std::string(300, 'x')).size(), gradscrub::kMaxWrittenNameLength);
}

TEST(TriggerProtocol, ClippingRemovesIntervalsAndEmptiedConditions) {
  TriggerProtocol p("", gradscrub::kMicroseconds);
  std::string error;
  ASSERT_TRUE(p.parse(prt("usec", "NrOfConditions:     3\r\n\r\nA\r\n2\r\n0 10\r\n5000 6000\r\nColor: 1 2 3"
                                  "\r\n\r\nB\r\n1\r\n7000 8000\r\nColor: 4 5 6"
                                  "\r\n\r\nC\r\n1\r\n900 1200\r\nColor: 7 8 9"),
                      "", error))
      << error;
  // A keeps only 0 to 10, since 5000 to 6000 lies past 1000; B lies wholly outside and loses its
  // slot, so the count drops from four to three; C's 900 to 1200 is cut to end at 1000.
  p.clip(0.0, 1000.0);
  ASSERT_EQ(p.conditionCount(), 3);
  EXPECT_EQ(p.condition(1).name, "A");
  EXPECT_EQ(p.condition(1).starts.size(), 1u);
  EXPECT_EQ(p.condition(2).name, "C");
  EXPECT_EQ(p.condition(2).ends[0], 1000.0);
  formats::PrtFile read;
  ASSERT_TRUE(formats::parsePrt(p.format("x.ctc", 1000.0), read, error)) << error;
  // Only A and C are written.
  EXPECT_EQ(read.conditions.size(), 2u);
}

TEST(TriggerProtocol, NoConditionsReadAndWrittenBack) {
  TriggerProtocol p("", gradscrub::kMicroseconds);
  std::string error;
  ASSERT_TRUE(p.parse(prt("usec", "NrOfConditions:     0"), "", error)) << error;
  // With no conditions parsed only slot 0 remains, and format ends right after the count line.
  EXPECT_EQ(p.conditionCount(), 1);
  const std::string text = p.format("x.ctc", 1000.0);
  EXPECT_EQ(text.substr(text.size() - 21), "NrOfConditions:     0");
}

TEST(TriggerProtocol, MillisecondsAndVolumesComeBackInTheirUnit) {
  for (const char* unit : {"msec", "Volumes"}) {
    SCOPED_TRACE(unit);
    TriggerProtocol p("", gradscrub::kMicroseconds);
    std::string error;
    ASSERT_TRUE(p.parse(prt(unit, "NrOfConditions:     1\r\n\r\nA\r\n2\r\n3 7\r\n250 333\r\nColor: 1 2 3"),
                        "", error));
    // Converts the parsed values to microseconds: msec values are multiplied by 1000; with 250.0
    // passed, Volumes values by 4000, so start 250 becomes 250000 or 1000000.
    p.convertToMicroseconds(250.0);
    const double scale = std::string(unit) == "msec" ? 1000.0 : 4000.0;
    EXPECT_EQ(p.condition(1).starts[1], 250 * scale);
    // A wide clip keeps every interval; format with the same 250.0 writes back in the unit that
    // was read, giving the original integers, 333 included.
    p.clip(0.0, 1e9);
    formats::PrtFile read;
    ASSERT_TRUE(formats::parsePrt(p.format("x.ctc", 250.0), read, error)) << error;
    EXPECT_EQ(read.conditions[0].starts, (std::vector<int64_t>{3, 250}));
    EXPECT_EQ(read.conditions[0].ends, (std::vector<int64_t>{7, 333}));
  }
}

// Every case must fail and leave a non-empty message in error.
TEST(TriggerProtocol, ReaderRefusesWhatItCannotReadWhole) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no NrOfConditions", prt("usec", "")},
      {"NrOfConditions beyond the slots", prt("usec", "NrOfConditions: 256\r\n")},
      {"negative NrOfConditions", prt("usec", "NrOfConditions: -1\r\n")},
      {"missing name", prt("usec", "NrOfConditions: 1\r\n\r\n")},
      {"interval count beyond the text", prt("usec", "NrOfConditions: 1\r\n\r\nA\r\n100000000\r\n1 2\r\n")},
      {"negative interval count", prt("usec", "NrOfConditions: 1\r\n\r\nA\r\n-2\r\nColor: 1 2 3")},
      {"number overflowing",
       prt("usec", "NrOfConditions: 1\r\n\r\nA\r\n1\r\n99999999999999999999 2\r\nColor: 1 2 3")},
      {"missing colour", prt("usec", "NrOfConditions: 1\r\n\r\nA\r\n1\r\n1 2\r\nColor: 1 2")},
  };
  for (const auto& c : cases) {
    TriggerProtocol p("", gradscrub::kMicroseconds);
    std::string error;
    EXPECT_FALSE(p.parse(c.text, "", error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// The cut is at the last dot in the whole path, even one in a directory name, as run.2 shows; a
// path with no dot is returned unchanged.
TEST(TriggerProtocol, BaseNameCutsAtTheLastDot) {
  EXPECT_EQ(gradscrub::protocolBaseName("D:\\eeg\\x.prt"), "D:\\eeg\\x");
  EXPECT_EQ(gradscrub::protocolBaseName("/data/run.2/protocol"), "/data/run");
  EXPECT_EQ(gradscrub::protocolBaseName("protocol"), "protocol");
}

} // namespace
