// The Basisclean run through the simulated host: whole runs checked against the numpy replay, and
// every exit of the run with its result, its texts, the busy cursor, the copy closed and the input
// unchanged.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "tests/basisclean/support.h"
#include "tests/support/compare.h"
#include "tests/support/plugin_fixture.h"

namespace {

using basiscleantest::RemovalCase;
using hostsim::Answer;
using hostsim::AnswerKind;
using testsupport::Strings;

// Descriptors of this process open on a file whose name ends in suffix.
int openFilesEndingIn(const std::string& suffix) {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      char target[PATH_MAX] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      const std::string name(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++count;
    }
    closedir(fds);
  }
  return count;
}

RemovalCase removalCase(const std::string& name) {
  for (const RemovalCase& c : basiscleantest::removalCases())
    if (c.name == name)
      return c;
  ADD_FAILURE() << "no removal case " << name;
  return {};
}

class BasiscleanPlugin : public testsupport::PluginTest {
protected:
  BasiscleanPlugin() : PluginTest("Basisclean") {}

  // A fresh host holding an anatomical volume, as the run needs.
  void start(const std::string& module = "SylvaneZL.exe", const std::string& variant = "full",
             bool vmr = true) {
    load(variant, module);
    if (vmr)
      apply({"vmr", "synthetic", "anatomy.vmr", "8", "8", "8"});
    ASSERT_TRUE(init());
  }

  // A protocol file of sample positions: condition "Artifact" with the triggers, and "Empty".
  std::string protocolFile(const std::vector<int>& triggers, const std::string& name = "artifacts.prt") {
    apply({"protocol", "new", "volumes", "Synthetic"});
    apply({"protocol", "condition", "Artifact"});
    for (int t : triggers)
      apply({"protocol", "interval", "Artifact", std::to_string(t), std::to_string(t)});
    apply({"protocol", "condition", "Empty"});
    apply({"protocol", "save", name});
    apply({"protocol", "clear"});
    return name;
  }

  void answer(const std::vector<Answer>& answers) {
    for (const Answer& a : answers)
      control().queueAnswer(a);
  }

  bool run() {
    const bool result = session().object().execute();
    control().endCall("execute");
    return result;
  }
};

Answer open(const std::string& path) {
  return Answer::ofOpenFile(path);
}
Answer integer(int value) {
  return Answer::ofInteger(value);
}
Answer unclamped(int value) {
  return Answer::ofIntegerUnclamped(value);
}
Answer cancelInteger() {
  return Answer::cancelOf(AnswerKind::Integer);
}

// Whole runs on both fixture layouts: the cleaned copy agrees with numpy's replay, the samples
// outside every epoch, the header and the size are unchanged, the input is byte-identical.
TEST_F(BasiscleanPlugin, CleanedCopyMatchesTheNumpyReplay) {
  for (const std::string name : {"float_interleaved", "int16_channel_major"}) {
    SCOPED_TRACE(name);
    const RemovalCase c = removalCase(name);
    start();
    std::filesystem::copy_file(c.input(), name + ".ctc");
    answer({open(name + ".ctc"), open(protocolFile(c.triggers)), integer(1), integer(c.preMs),
            integer(c.postMs), integer(c.k), integer(c.p)});
    EXPECT_TRUE(run());
    expectBalancedAndClean();
    const Strings log = control().logLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], " ");
    EXPECT_EQ(log[1], "// Tracelane> Running EEG/MEG plugin (Artifact template removal with OBS method) ...");
    EXPECT_EQ(log[log.size() - 2], "// Tracelane> Artifact template removal completed!");
    EXPECT_TRUE(control().messageBoxes().empty());

    const auto expected = basiscleantest::readChannels(c.expected());
    const auto cleaned = basiscleantest::readChannels(name + "_OBS.ctc");
    const auto input = basiscleantest::readChannels(c.input());
    ASSERT_EQ(cleaned.size(), expected.size());
    const auto mask = basiscleantest::epochMask(c.triggers, c.preSamples, c.postSamples,
                                                static_cast<uint32_t>(input[0].size()));
    for (std::size_t ch = 0; ch < cleaned.size(); ++ch) {
      EXPECT_ALL_CLOSE(cleaned[ch], expected[ch], testsupport::absolute(c.tolerance[ch]));
      for (std::size_t s = 0; s < mask.size(); ++s) {
        if (!mask[s]) {
          ASSERT_EQ(cleaned[ch][s], input[ch][s]) << "channel " << ch << " sample " << s;
        }
      }
    }
    const auto before = basiscleantest::fileBytes(c.input());
    const auto after = basiscleantest::fileBytes(name + "_OBS.ctc");
    ASSERT_EQ(after.size(), before.size());
    const std::size_t header = c.dataType > 2 ? 32 + 8 * cleaned.size() : 32;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + header, after.begin()));
    EXPECT_EQ(basiscleantest::fileBytes(name + ".ctc"), before) << "the input changed";
    EXPECT_EQ(openFilesEndingIn("_OBS.ctc"), 0);
    std::ifstream trials(name + "_OBS_Artifact.trl");
    std::string first;
    std::getline(trials, first);
    // The first trial lies well inside the first second, where its time prints as a whole number.
    EXPECT_EQ(first, std::to_string(static_cast<int>((c.triggers[0] - 1) * 1e6 / c.fs)) + " Artifact");
    destroy();
  }
}

TEST_F(BasiscleanPlugin, HeaderAndProtocolLines) {
  const RemovalCase c = removalCase("float_interleaved");
  start();
  std::filesystem::copy_file(c.input(), "rec.ctc");
  answer({open("rec.ctc"), open(protocolFile(c.triggers)), integer(1), integer(10), integer(29), integer(16),
          integer(1)});
  EXPECT_TRUE(run());
  const Strings log = control().logLines();
  const Strings expected = {"// Tracelane> Creating the output file ...",
                            "// Tracelane> Accessing data ...",
                            "// Tracelane> Reading OK.",
                            "// Tracelane> FileVersion: 1",
                            "// Tracelane> CompressionType: 0",
                            "// Tracelane> NrOfCompressionParams: 0",
                            "// Tracelane> DataType: 1",
                            "// Tracelane> Number of channels : 3",
                            "// Tracelane> Sampling frequency [Hz] : 1000.000000",
                            "// Tracelane> Number of samples : 2400",
                            "// Tracelane> Total data segment duration [min] : 0.040000",
                            "// Tracelane> Total data segment duration [msec] : 2400",
                            "// Tracelane> Accessing protocol information ...",
                            "// Tracelane> Experiment Name : Synthetic",
                            "// Tracelane> Number of conditions : 2",
                            "// Tracelane>>> Condition n.1 : Artifact",
                            "// Tracelane>>>>> Nr. of trials : 40",
                            "// Tracelane>>> Condition n.2 : Empty",
                            "// Tracelane>>>>> Nr. of trials : 0",
                            "// Tracelane> Resulting number of segments: 3"};
  ASSERT_GE(log.size(), 2 + expected.size());
  EXPECT_EQ(Strings(log.begin() + 2, log.begin() + 2 + static_cast<long>(expected.size())), expected);
  const Strings tail = {"", "", "// Tracelane> Closing the output file ...",
                        "// Tracelane> Artifact template removal completed!", " "};
  EXPECT_EQ(Strings(log.end() - 5, log.end()), tail);
  // 3 channels of 3 segments: a segment-count line, then per channel two empty lines and three.
  EXPECT_EQ(log.size(), 2 + expected.size() + 3 * 5 + tail.size());
  expectBalancedAndClean();
}

// One way out of the run: the host and answers that lead there, and what the user sees.
struct ExitRow {
  const char* name;
  std::string module;
  std::string variant;
  bool vmr;
  int minor;                   // host version 1.<minor>.3 (8 passes the gate)
  std::string input;           // what the input dialog returns ("" when cancelled)
  std::vector<Answer> answers; // after the input dialog; "@prt" stands for the protocol file
  bool result;
  Strings boxes;
  std::string lastLog; // "" when nothing is logged
  bool copy;           // whether the "_OBS.ctc" copy is on disk afterwards
};

const Answer kPrt = Answer::ofOpenFile("@prt");

std::vector<ExitRow> exitRows() {
  const std::string tooFew = "Too few artifact examples to cover the OBS segment!\nYou may try with a "
                             "smaller OBS segment. Exiting plugin.";
  return {
      {"HostFunctionsNotBound", "SylvaneZL.exe", "no-version", true, 8, "-", {}, false, {}, "", false},
      {"ProductsNotBound",
       "Sylvane.exe",
       "full",
       true,
       8,
       "-",
       {},
       false,
       {"Did not get access to MKL CBLAS functions!"},
       "",
       false},
      {"HostTooOld",
       "SylvaneZL.exe",
       "full",
       true,
       7,
       "-",
       {},
       false,
       {"Can not execute this plugin - SylvaneZL version 1.8.3 or higher required."},
       "",
       false},
      {"NoVmr",
       "SylvaneZL.exe",
       "full",
       false,
       8,
       "-",
       {},
       false,
       {},
       "// Tracelane>  Could not get VMR!",
       false},
      {"InputCancelled",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "",
       {},
       false,
       {},
       "// Tracelane> Data file not selected correctly. Exiting plugin.",
       false},
      {"InputPathTooShort",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "abc",
       {},
       false,
       {},
       "// Tracelane> The input file name is too short, or the output file name too long. Exiting plugin.",
       false},
      {"InputUnreadable",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "folder.ctc",
       {},
       false,
       {},
       "// Tracelane> Could not create the output file (cannot read 'folder.ctc'). Exiting plugin.",
       false},
      {"NotACtcFile",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "junk.ctc",
       {},
       true,
       {},
       "// Tracelane> Error reading CTC file. Exiting plugin.",
       true},
      {"ProtocolCancelled",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {Answer::cancelOf(AnswerKind::OpenFile)},
       false,
       {},
       "// Tracelane> Protocol file not specified correctly. Exiting plugin.",
       true},
      {"ProtocolNotLoaded",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {open("missing.prt")},
       true,
       {},
       "// Tracelane> Protocol not applied to the current VMR/SRF. Exiting plugin.",
       true},
      {"ConditionCancelled",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {kPrt, cancelInteger()},
       true,
       {},
       "// Tracelane> Protocol condition not selected. Exiting plugin.",
       true},
      {"ConditionBeyondTheProtocol",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {kPrt, unclamped(3)},
       false,
       {},
       "// Tracelane> Protocol condition not available. Exiting plugin.",
       true},
      {"PreWindowCancelled",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {kPrt, integer(1), cancelInteger(), integer(29)},
       false,
       {},
       "// Tracelane> Temporal window not defined. Exiting plugin.",
       true},
      {"PreWindowNegative",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {kPrt, integer(1), unclamped(-5), integer(29)},
       false,
       {},
       "// Tracelane> Temporal window not defined. Exiting plugin.",
       true},
      {"SegmentBeyondTheTrials",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {kPrt, integer(1), integer(10), integer(29), unclamped(100), integer(3)},
       true,
       {tooFew},
       "",
       true},
      {"ConditionWithoutIntervals",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {kPrt, integer(2), integer(10), integer(29), unclamped(5), unclamped(1)},
       true,
       {tooFew},
       "",
       true},
      {"ComponentsCancelled",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {kPrt, integer(1), integer(10), integer(29), integer(16), cancelInteger()},
       false,
       {},
       "// Tracelane> Number of PCs to keep in OBS not valid. Exiting plugin.",
       true},
      {"SegmentCancelledRunsWithNine",
       "SylvaneZL.exe",
       "full",
       true,
       8,
       "rec.ctc",
       {kPrt, integer(1), integer(10), integer(29), cancelInteger(), integer(1)},
       true,
       {},
       " ",
       true},
  };
}

// A recording of a block ordering (3 to 6; epochs in one block): channel runs do not serve it.
void writeBlockRecording(const std::string& path, uint32_t ordering) {
  std::vector<uint32_t> words = {1, 0, 1, ordering, 1, 10, 0, 1, 2, 5, 5};
  const float fs = 1000.0f;
  std::memcpy(&words[6], &fs, 4);
  std::vector<float> samples(20, 1.5f);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(4 * words.size()));
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(4 * samples.size()));
}

TEST_F(BasiscleanPlugin, EveryExitShowsItsTextsAndLeavesTheInputAlone) {
  const RemovalCase c = removalCase("float_interleaved");
  std::filesystem::copy_file(c.input(), "rec.ctc");
  std::ofstream("junk.ctc") << "not a recording";
  std::filesystem::create_directory("folder.ctc");
  for (const ExitRow& row : exitRows()) {
    SCOPED_TRACE(row.name);
    for (const char* stale : {"rec_OBS.ctc", "junk_OBS.ctc", "rec_OBS_Artifact.trl"})
      std::filesystem::remove(stale);
    start(row.module, row.variant, row.vmr);
    control().setVersion(1, row.minor, 3);
    const std::string prt = protocolFile(c.triggers);
    const std::string input = row.input == "-" ? "" : row.input;
    const auto inputBefore = basiscleantest::fileBytes(input.empty() ? "rec.ctc" : input);
    if (row.input != "-")
      control().queueAnswer(input.empty() ? Answer::cancelOf(AnswerKind::OpenFile) : open(input));
    for (Answer a : row.answers) {
      if (a.text == "@prt")
        a.text = prt;
      control().queueAnswer(a);
    }
    EXPECT_EQ(run(), row.result);
    EXPECT_EQ(control().messageBoxes(), row.boxes);
    const Strings log = control().logLines();
    if (row.lastLog.empty() && row.boxes.empty()) {
      EXPECT_TRUE(log.empty());
    } else if (!row.lastLog.empty()) {
      EXPECT_EQ(log.empty() ? "" : log.back(), row.lastLog);
    }
    expectBalancedAndClean();
    EXPECT_EQ(basiscleantest::fileBytes(input.empty() ? "rec.ctc" : input), inputBefore);
    EXPECT_EQ(openFilesEndingIn("_OBS.ctc"), 0) << "the copy is left open";
    const std::string copy = input.size() >= 4 ? input.substr(0, input.size() - 4) + "_OBS.ctc" : "_OBS.ctc";
    EXPECT_EQ(std::filesystem::exists(copy), row.copy);
    if (row.copy && std::string(row.name) != "SegmentCancelledRunsWithNine") {
      EXPECT_EQ(basiscleantest::fileBytes(copy), inputBefore) << "the copy was changed";
    }
    destroy();
  }
}

// A trial list that cannot be written (a folder holds its name) is logged; the run goes on.
TEST_F(BasiscleanPlugin, TrialListThatCannotBeWrittenIsLogged) {
  const RemovalCase c = removalCase("float_interleaved");
  start();
  std::filesystem::copy_file(c.input(), "rec.ctc");
  std::filesystem::create_directory("rec_OBS_Artifact.trl");
  answer({open("rec.ctc"), open(protocolFile(c.triggers)), integer(1), integer(10), integer(29),
          unclamped(100), integer(3)});
  EXPECT_TRUE(run());
  bool logged = false;
  for (const std::string& line : control().logLines())
    logged = logged || line.rfind("// Tracelane> Could not write the trial list (", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_EQ(control().messageBoxes().size(), 1u) << "the run still reaches its settings check";
  EXPECT_TRUE(std::filesystem::is_directory("rec_OBS_Artifact.trl"));
  expectBalancedAndClean();
}

// Block orderings are refused once the header is read, before any prompt and any sample moves.
TEST_F(BasiscleanPlugin, BlockOrderingsAreRefusedBeforeTheRemoval) {
  for (uint32_t ordering = 3; ordering <= 6; ++ordering) {
    SCOPED_TRACE("ordering " + std::to_string(ordering));
    const std::string input = "blocks" + std::to_string(ordering) + ".ctc";
    writeBlockRecording(input, ordering);
    const auto before = basiscleantest::fileBytes(input);
    start();
    answer({open(input)});
    EXPECT_FALSE(run());
    const Strings log = control().logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "// Tracelane> The sample ordering of this file (epochs in blocks) is not "
                          "supported. Exiting plugin.");
    expectBalancedAndClean();
    EXPECT_EQ(basiscleantest::fileBytes(input), before);
    EXPECT_EQ(basiscleantest::fileBytes(input.substr(0, input.size() - 4) + "_OBS.ctc"), before);
    EXPECT_EQ(openFilesEndingIn("_OBS.ctc"), 0);
    destroy();
  }
}

// A cancelled K prompt hands back 9, below its minimum of 10 but inside the removal's limits: the
// run goes on with segments of nine, as the settings prompts are not tested for cancel.
TEST_F(BasiscleanPlugin, CancelledSegmentPromptRunsWithNineArtifacts) {
  const RemovalCase c = removalCase("float_interleaved");
  start();
  std::filesystem::copy_file(c.input(), "rec.ctc");
  answer({open("rec.ctc"), open(protocolFile(c.triggers)), integer(1), integer(10), integer(29),
          cancelInteger(), integer(1)});
  EXPECT_TRUE(run());
  EXPECT_TRUE(testsupport::contains(control().logLines(), "// Tracelane> Resulting number of segments: 5"));
  const auto prompts = control().promptsAsked();
  ASSERT_EQ(prompts.size(), 7u);
  EXPECT_EQ(prompts[6].text, "OBS Settings (2).\nPlease enter number of desired PCs to keep in OBS:");
  EXPECT_EQ(prompts[6].detail, "default 3, range 1..9");
  expectBalancedAndClean();
}

} // namespace
