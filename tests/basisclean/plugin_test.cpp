// The Basisclean run through the simulated host: whole runs checked against the numpy replay, and
// every exit of the run with its result, its texts, the busy cursor, the copy closed and the input
// unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "safefile/runguard.h"
#include "safefile/safefile.h"
#include "tests/basisclean/support.h"
#include "tests/support/bounded_call.h"
#include "tests/support/compare.h"
#include "tests/support/endless_files.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/immutable.h"
#include "tests/support/plugin_fixture.h"

namespace {

using basiscleantest::RemovalCase;
using hostsim::Answer;
using hostsim::AnswerKind;
using testsupport::Strings;

// Descriptors of this process open on a file whose name holds part (a pending copy's name too).
int openFilesNaming(const std::string& part) {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      char target[PATH_MAX] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      const std::string name(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (name.find(part) != std::string::npos)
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

  // A protocol file: condition "Artifact" (or the name given) with the triggers in the unit given
  // (volumes: sample positions), and "Empty".
  std::string protocolFile(const std::vector<int>& triggers, const std::string& name = "artifacts.prt",
                           const std::string& unit = "volumes", const std::string& condition = "Artifact") {
    apply({"protocol", "new", unit, "Synthetic"});
    apply({"protocol", "condition", condition});
    for (int t : triggers)
      apply({"protocol", "interval", condition, std::to_string(t), std::to_string(t)});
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

// The cleaned copy agrees with numpy's replay of the case, the samples outside every epoch, the
// header and the size are unchanged, and no non-finite sample spread.
void expectMatchesTheReplay(const RemovalCase& c, const std::string& copy) {
  const auto expected = basiscleantest::readChannels(c.expected());
  const auto cleaned = basiscleantest::readChannels(copy);
  const auto input = basiscleantest::readChannels(c.input());
  ASSERT_EQ(cleaned.size(), expected.size());
  const auto mask = basiscleantest::epochMask(c.triggers, c.preSamples, c.postSamples,
                                              static_cast<uint32_t>(input[0].size()));
  for (std::size_t ch = 0; ch < cleaned.size(); ++ch) {
    EXPECT_ALL_CLOSE(cleaned[ch], expected[ch], testsupport::absolute(c.tolerance[ch]));
    for (std::size_t s = 0; s < mask.size(); ++s) {
      if (!mask[s]) {
        ASSERT_EQ(basiscleantest::bitsOf(cleaned[ch][s]), basiscleantest::bitsOf(input[ch][s]))
            << "channel " << ch << " sample " << s;
      }
      ASSERT_TRUE(std::isfinite(cleaned[ch][s]) || !std::isfinite(input[ch][s]))
          << "channel " << ch << " sample " << s;
    }
  }
  const auto before = basiscleantest::fileBytes(c.input());
  const auto after = basiscleantest::fileBytes(copy);
  ASSERT_EQ(after.size(), before.size());
  const std::size_t header = c.dataType > 2 ? 32 + 8 * cleaned.size() : 32;
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + header, after.begin()));
}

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
    expectMatchesTheReplay(c, name + "_OBS.ctc");
    EXPECT_EQ(basiscleantest::fileBytes(name + ".ctc"), basiscleantest::fileBytes(c.input()))
        << "the input changed";
    EXPECT_EQ(openFilesNaming("_OBS.ctc"), 0);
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
};

const Answer kPrt = Answer::ofOpenFile("@prt");

const std::string kTooFew = "Too few artifact examples to cover the OBS segment!\nYou may try with a "
                            "smaller OBS segment. Exiting plugin.";

const ExitRow kExitRows[] = {
    {"HostFunctionsNotBound", "SylvaneZL.exe", "no-version", true, 8, "-", {}, false, {}, ""},
    {"ProductsNotBound",
     "Sylvane.exe",
     "full",
     true,
     8,
     "-",
     {},
     false,
     {"Did not get access to MKL CBLAS functions!"},
     ""},
    {"HostTooOld",
     "SylvaneZL.exe",
     "full",
     true,
     7,
     "-",
     {},
     false,
     {"Can not execute this plugin - SylvaneZL version 1.8.3 or higher required."},
     ""},
    {"NoVmr", "SylvaneZL.exe", "full", false, 8, "-", {}, false, {}, "// Tracelane>  Could not get VMR!"},
    {"InputCancelled",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "",
     {},
     false,
     {},
     "// Tracelane> Data file not selected correctly. Exiting plugin."},
    {"InputPathTooShort",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "abc",
     {},
     false,
     {},
     "// Tracelane> The input file name is too short, or the output file name too long. Exiting plugin."},
    {"InputUnreadable",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "folder.ctc",
     {},
     false,
     {"Could not create the output file ('folder.ctc' is not a regular file)."},
     "// Tracelane> Could not create the output file ('folder.ctc' is not a regular file). Exiting plugin."},
    {"NotACtcFile",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "junk.ctc",
     {},
     true,
     {},
     "// Tracelane> Error reading CTC file. Exiting plugin."},
    {"ProtocolCancelled",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {Answer::cancelOf(AnswerKind::OpenFile)},
     false,
     {},
     "// Tracelane> Protocol file not specified correctly. Exiting plugin."},
    {"ProtocolNotLoaded",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {open("missing.prt")},
     true,
     {},
     "// Tracelane> Protocol not applied to the current VMR/SRF. Exiting plugin."},
    {"ConditionCancelled",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {kPrt, cancelInteger()},
     true,
     {},
     "// Tracelane> Protocol condition not selected. Exiting plugin."},
    {"ConditionBeyondTheProtocol",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {kPrt, unclamped(3)},
     false,
     {},
     "// Tracelane> Protocol condition not available. Exiting plugin."},
    {"PreWindowCancelled",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {kPrt, integer(1), cancelInteger(), integer(29)},
     false,
     {},
     "// Tracelane> Temporal window not defined. Exiting plugin."},
    {"PreWindowNegative",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {kPrt, integer(1), unclamped(-5), integer(29)},
     false,
     {},
     "// Tracelane> Temporal window not defined. Exiting plugin."},
    {"SegmentBeyondTheTrials",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {kPrt, integer(1), integer(10), integer(29), unclamped(100), integer(3)},
     true,
     {kTooFew},
     ""},
    {"ConditionWithoutIntervals",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {kPrt, integer(2), integer(10), integer(29), unclamped(10), unclamped(1)},
     true,
     {kTooFew},
     ""},
    {"ComponentsCancelled",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {kPrt, integer(1), integer(10), integer(29), integer(16), cancelInteger()},
     false,
     {},
     "// Tracelane> Number of PCs to keep in OBS not valid. Exiting plugin."},
    {"SegmentCancelled",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {kPrt, integer(1), integer(10), integer(29), cancelInteger()},
     false,
     {},
     "// Tracelane> Number of artifacts per segment not valid. Exiting plugin."},
    {"SegmentBelowThePromptsMinimum",
     "SylvaneZL.exe",
     "full",
     true,
     8,
     "rec.ctc",
     {kPrt, integer(1), integer(10), integer(29), unclamped(9)},
     false,
     {},
     "// Tracelane> Number of artifacts per segment not valid. Exiting plugin."},
};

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

// No exit but completion commits anything: the input, and the copy and trial list of an earlier
// run, stay byte-identical, and the run leaves no copy or trial list of its own.
TEST_F(BasiscleanPlugin, EveryExitShowsItsTextsAndLeavesTheFolderAlone) {
  const RemovalCase c = removalCase("float_interleaved");
  std::filesystem::copy_file(c.input(), "rec.ctc");
  std::ofstream("junk.ctc") << "not a recording";
  std::filesystem::create_directory("folder.ctc");
  std::ofstream("rec_OBS.ctc") << "an earlier run's copy";
  std::ofstream("rec_OBS_Artifact.trl") << "1000 Artifact\n";
  std::ofstream("junk_OBS.ctc") << "an earlier run's copy";
  for (const ExitRow& row : kExitRows) {
    SCOPED_TRACE(row.name);
    start(row.module, row.variant, row.vmr);
    control().setVersion(1, row.minor, 3);
    const std::string prt = protocolFile(c.triggers);
    const std::string input = row.input == "-" ? "" : row.input;
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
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
    EXPECT_TRUE(testsupport::onlyAdded(before, dir(), {}));
    EXPECT_EQ(openFilesNaming("_OBS.ctc"), 0) << "the copy is left open";
    destroy();
  }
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
    EXPECT_FALSE(std::filesystem::exists(input.substr(0, input.size() - 4) + "_OBS.ctc")) << "a refused run";
    EXPECT_EQ(openFilesNaming("_OBS.ctc"), 0);
    destroy();
  }
}

// A cancelled K prompt hands back 9, below its minimum of 10: a cancel, which ends the run there,
// without the next prompt and without a removal.
TEST_F(BasiscleanPlugin, CancelledSegmentPromptEndsTheRun) {
  const RemovalCase c = removalCase("float_interleaved");
  start();
  std::filesystem::copy_file(c.input(), "rec.ctc");
  answer({open("rec.ctc"), open(protocolFile(c.triggers)), integer(1), integer(10), integer(29),
          cancelInteger()});
  EXPECT_FALSE(run());
  EXPECT_FALSE(testsupport::contains(control().logLines(), "// Tracelane> Resulting number of segments: 5"));
  const auto prompts = control().promptsAsked();
  ASSERT_EQ(prompts.size(), 6u);
  EXPECT_EQ(prompts[5].text, "OBS Settings (1).\nPlease enter number of artifacts per segment:");
  EXPECT_EQ(prompts[5].answer, "cancel");
  expectBalancedAndClean();
}

// ---- Hostile inputs ------------------------------------------------------------------------------

constexpr const char* kCompleted = "// Tracelane> Artifact template removal completed!";

class BasiscleanHostile;

// One hostile input: what the folder holds and the host answers, and what the run must do.
struct HostileRow {
  const char* title;
  std::function<void(BasiscleanHostile&)> setUp; // writes the input files and queues the answers
  bool result;
  Strings boxes;
  std::string logLine; // a line the run must log
  Strings added;       // files the run adds to the folder
  Strings changed;     // files it replaces: an earlier run's outputs, only when it completes
  std::function<void(BasiscleanHostile&)> check = nullptr; // what the outputs hold
  Strings removed = {}; // files it removes: what killed runs left of their saves
};

class BasiscleanHostile : public BasiscleanPlugin {
protected:
  // Each row starts from a folder holding an earlier run's outputs of rec.ctc, and runs in a
  // bounded child, so that an input read for ever fails the row instead of holding the suite.
  void runRow(const HostileRow& row) {
    SCOPED_TRACE(row.title);
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      testsupport::setImmutable(entry.path().string(), false);
      std::filesystem::remove_all(entry.path());
    }
    EXPECT_TRUE(testsupport::endsWithinBounds([&] { runInChild(row); }));
  }

  void runInChild(const HostileRow& row) {
    start();
    std::ofstream("rec_OBS.ctc") << "an earlier run's copy";
    std::ofstream("rec_OBS_Artifact.trl") << "1000 Artifact\n";
    row.setUp(*this);
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    EXPECT_EQ(run(), row.result);
    EXPECT_EQ(control().messageBoxes(), row.boxes);
    const Strings log = control().logLines();
    EXPECT_TRUE(testsupport::contains(log, row.logLine)) << row.logLine << "\n"
                                                         << testsupport::joinedLines(log);
    EXPECT_EQ(testsupport::contains(log, kCompleted), row.logLine == kCompleted || !row.changed.empty());
    const testsupport::FolderChanges changes =
        testsupport::compareSnapshots(before, testsupport::snapshotFolder(dir()));
    EXPECT_EQ(changes.added, row.added);
    EXPECT_EQ(changes.changed, row.changed) << "the input and an earlier run's outputs stay as they were";
    EXPECT_EQ(changes.removed, row.removed);
    if (held_ >= 0)
      close(held_);
    held_ = -1;
    EXPECT_EQ(openFilesNaming("_OBS"), 0);
    if (row.check)
      row.check(*this);
    expectBalancedAndClean();
    destroy();
  }

public:
  // What the rows' set-ups and checks call.
  using BasiscleanPlugin::answer;
  using BasiscleanPlugin::control;
  using BasiscleanPlugin::protocolFile;

  // A temporary file of a save that a live run holds (locked) while the row runs.
  void holdLive(const std::string& path) {
    held_ = safefile::createLocked(path, 0644);
    ASSERT_GE(held_, 0) << path;
    ASSERT_TRUE(safefile::writeAllAt(held_, 0, "half a save", 11));
  }

  // The case's recording as rec.ctc and its triggers as a protocol in the unit given (ms and us
  // converted from samples), with the first of the answers that run it with the case's window (or
  // the two window answers given) and settings.
  void runCase(const RemovalCase& c, const std::string& unit = "volumes",
               const std::string& condition = "Artifact", std::size_t answers = 7,
               const std::vector<Answer>& window = {}) {
    std::filesystem::copy_file(c.input(), "rec.ctc");
    std::vector<int> starts;
    for (const int t : c.triggers) {
      const double seconds = t / static_cast<double>(c.fs);
      starts.push_back(unit == "msec"   ? static_cast<int>(std::lround(seconds * 1e3))
                       : unit == "usec" ? static_cast<int>(std::lround(seconds * 1e6))
                                        : t);
    }
    std::vector<Answer> all = {
        open("rec.ctc"),   open(protocolFile(starts, "artifacts.prt", unit, condition)),
        integer(1),        integer(c.preMs),
        integer(c.postMs), integer(c.k),
        integer(c.p)};
    if (!window.empty())
      std::copy(window.begin(), window.end(), all.begin() + 3);
    all.resize(answers);
    answer(all);
  }

private:
  int held_ = -1;
};

// The recording of a case with its sampling rate replaced.
void writeWithRate(const RemovalCase& c, const std::string& path, float fs) {
  std::vector<unsigned char> bytes = basiscleantest::fileBytes(c.input());
  std::memcpy(bytes.data() + 24, &fs, sizeof fs);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string refusal(const std::string& why) {
  return "// Tracelane> " + why + " Exiting plugin.";
}

const Strings kOutputs = {"rec_OBS.ctc", "rec_OBS_Artifact.trl"};

std::function<void(BasiscleanHostile&)> matchesReplay(const RemovalCase& c) {
  return [c](BasiscleanHostile&) { expectMatchesTheReplay(c, "rec_OBS.ctc"); };
}

// Rows whose protocol counts in milliseconds or microseconds, or places every epoch before the recording.
std::vector<HostileRow> protocolRows(const RemovalCase& floats, const RemovalCase& shorts) {
  const std::string noEpoch =
      "No epoch of the 40 trials lies inside the recording (2400 samples at 1000.000000 "
      "Hz, epochs of 10 samples before and 29 after the trigger).";
  return {
      {"protocol in milliseconds",
       [floats](BasiscleanHostile& t) { t.runCase(floats, "msec"); },
       true,
       {},
       kCompleted,
       {},
       kOutputs,
       [floats](BasiscleanHostile& t) {
         matchesReplay(floats)(t);
         std::ifstream list("rec_OBS_Artifact.trl");
         std::string first;
         std::getline(list, first);
         EXPECT_EQ(first, std::to_string(floats.triggers[0] * 1000) + " Artifact") << "microseconds";
       }},
      {"protocol in milliseconds at 500 Hz",
       [shorts](BasiscleanHostile& t) { t.runCase(shorts, "msec"); },
       true,
       {},
       kCompleted,
       {},
       kOutputs,
       matchesReplay(shorts)},
      {"protocol in microseconds",
       [shorts](BasiscleanHostile& t) { t.runCase(shorts, "usec"); },
       true,
       {},
       kCompleted,
       {},
       kOutputs,
       matchesReplay(shorts)},
      {"every epoch before the recording (sample numbers given as microseconds)",
       [floats](BasiscleanHostile& t) {
         std::filesystem::copy_file(floats.input(), "rec.ctc");
         t.answer({open("rec.ctc"), open(t.protocolFile(floats.triggers, "us.prt", "usec")), integer(1),
                   integer(floats.preMs), integer(floats.postMs), integer(floats.k), integer(floats.p)});
       },
       false,
       {noEpoch},
       refusal(noEpoch),
       {},
       {}},
  };
}

// Rows whose recording holds a rate that places no epoch, too few bytes or samples that are not finite.
std::vector<HostileRow> recordingRows(const RemovalCase& floats, const RemovalCase& nonFinite) {
  const std::string noRate =
      "The sampling frequency of the recording (0.000000 Hz) is not a positive number, so "
      "no epoch can be placed.";
  const std::string nanRate =
      "The sampling frequency of the recording (nan Hz) is not a positive number, so no "
      "epoch can be placed.";
  return {
      {"sampling rate 0",
       [floats](BasiscleanHostile& t) {
         writeWithRate(floats, "rec.ctc", 0.0f);
         t.answer({open("rec.ctc")});
       },
       false,
       {noRate},
       refusal(noRate),
       {},
       {}},
      {"sampling rate NaN",
       [floats](BasiscleanHostile& t) {
         writeWithRate(floats, "rec.ctc", std::numeric_limits<float>::quiet_NaN());
         t.answer({open("rec.ctc")});
       },
       false,
       {nanRate},
       refusal(nanRate),
       {},
       {}},
      {"truncated recording over an earlier run's outputs",
       [floats](BasiscleanHostile& t) {
         const auto bytes = basiscleantest::fileBytes(floats.input());
         std::ofstream("rec.ctc", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 1000);
         t.answer({open("rec.ctc")});
       },
       true,
       {},
       "// Tracelane> Error reading CTC file. Exiting plugin.",
       {},
       {}},
      {"NaN and infinite samples in epochs",
       [nonFinite](BasiscleanHostile& t) { t.runCase(nonFinite); },
       true,
       {},
       "// Tracelane> Channel 1: 5 epochs hold non-finite samples; they are left out of the basis and "
       "unchanged.",
       {},
       kOutputs,
       [nonFinite](BasiscleanHostile& t) {
         matchesReplay(nonFinite)(t);
         EXPECT_TRUE(testsupport::contains(
             t.control().logLines(), "// Tracelane> Channel 2: 3 epochs hold non-finite samples; they are "
                                     "left out of the basis and unchanged."));
       }},
  };
}

// Rows whose trial list takes a name cut to fit the file system, or finds its name taken by a folder.
std::vector<HostileRow> trialListRows(const RemovalCase& floats) {
  const std::string longName(255, 'c');
  // 255 bytes less "rec_OBS_", ".trl" and the suffix of the temporary file the list is written through.
  const std::string cutList =
      "rec_OBS_" + longName.substr(0, 243 - safefile::kTemporarySuffixLength) + ".trl";
  const std::string folderInTheWay =
      "Could not write the trial list ('rec_OBS_Artifact.trl' exists and is not a regular file).";
  return {
      {"condition name of 255 characters",
       [floats, longName](BasiscleanHostile& t) { t.runCase(floats, "volumes", longName); },
       true,
       {},
       kCompleted,
       {cutList},
       {"rec_OBS.ctc"},
       [cutList, longName](BasiscleanHostile&) {
         std::ifstream list(cutList);
         std::string first;
         std::getline(list, first);
         EXPECT_EQ(first, "4000 " + longName) << "the lines keep the whole name";
       }},
      {"trial list name taken by a folder",
       [floats](BasiscleanHostile& t) {
         std::filesystem::remove("rec_OBS_Artifact.trl");
         std::filesystem::create_directory("rec_OBS_Artifact.trl");
         t.runCase(floats, "volumes", "Artifact", 5);
       },
       false,
       {folderInTheWay},
       refusal(folderInTheWay),
       {},
       {},
       [](BasiscleanHostile&) { EXPECT_TRUE(std::filesystem::is_directory("rec_OBS_Artifact.trl")); }},
  };
}

using SetUp = std::function<void(BasiscleanHostile&)>;

// A row refused with why in a box and the log, leaving the folder as it was.
HostileRow refusedRow(const char* title, SetUp setUp, const std::string& why) {
  return {title, std::move(setUp), false, {why}, refusal(why), {}, {}};
}

// A row that completes and replaces the earlier outputs.
HostileRow completedRow(const char* title, SetUp setUp) {
  return {title, std::move(setUp), true, {}, kCompleted, {}, kOutputs};
}

// A rate too low for a window to hold one sample, or so high that an epoch holds more samples than
// a count: each refused with a box; and the rates just inside those bounds.
std::vector<HostileRow> rateRows(const RemovalCase& floats) {
  const auto tooLow = [](const std::string& rate) {
    return "The sampling frequency of the recording (" + rate +
           " Hz) is too low for even a window of 5000 ms to hold one sample, so no epoch can be placed.";
  };
  const auto noSample = [](int pre, int post) {
    return "The temporal window (" + std::to_string(pre) + " ms before and " + std::to_string(post) +
           " ms after the trigger) holds no sample besides the trigger at the sampling frequency of the "
           "recording (0.5 Hz), so the removal would change nothing.";
  };
  const std::string tooHigh =
      "The sampling frequency of the recording (3.00000001e+38 Hz) is too high for the "
      "temporal window (10 ms before and 29 ms after the trigger): its epochs would "
      "hold more than 2147483647 samples.";
  // The case at another rate, with the answers up to the exit and the window given.
  const auto atRate = [floats](float fs, std::size_t answers, std::vector<Answer> window = {}) {
    return [=](BasiscleanHostile& t) {
      t.runCase(floats, "volumes", "Artifact", answers, window);
      writeWithRate(floats, "rec.ctc", fs);
    };
  };
  // The lowest rate at which 5000 ms hold one sample: 5000 * 0.2f rounds to 1000 in single precision.
  const float lowest = 0.2f;
  return {
      refusedRow("sampling rate 1e-40", atRate(1e-40f, 1), tooLow("9.9999461e-41")),
      refusedRow("sampling rate 1.4e-45", atRate(1.4e-45f, 1), tooLow("1.40129846e-45")),
      refusedRow("sampling rate just below the lowest", atRate(std::nextafter(lowest, 0.0f), 1),
                 tooLow("0.199999988")),
      completedRow("sampling rate at the lowest, windows of 5000 ms",
                   atRate(lowest, 7, {integer(5000), integer(5000)})),
      refusedRow("sampling rate 0.5 Hz, windows of 500 and 1200 ms",
                 atRate(0.5f, 5, {integer(500), integer(1200)}), noSample(500, 1200)),
      refusedRow("sampling rate 0.5 Hz, windows just short of one sample",
                 atRate(0.5f, 5, {integer(1999), integer(1999)}), noSample(1999, 1999)),
      completedRow("sampling rate 0.5 Hz, a window of one sample",
                   atRate(0.5f, 7, {integer(2000), integer(0)})),
      refusedRow("sampling rate 3e38", atRate(3e38f, 5), tooHigh),
  };
}

// Window answers the host hands back beyond the prompts' range of 0 to 5000 ms end the run; those
// at the bounds are taken (5000 ms place no epoch inside this recording of 2400 samples).
std::vector<HostileRow> windowRows(const RemovalCase& floats) {
  const auto window = [floats](std::size_t answers, Answer pre, Answer post) {
    return [=](BasiscleanHostile& t) { t.runCase(floats, "volumes", "Artifact", answers, {pre, post}); };
  };
  const auto ended = [](const char* title, SetUp setUp, const std::string& line) {
    return HostileRow{title, std::move(setUp), false, {}, line, {}, {}};
  };
  const std::string beyond = "// Tracelane> Temporal window longer than 5000 ms. Exiting plugin.";
  const auto noEpoch = [](int pre, int post) {
    return "No epoch of the 40 trials lies inside the recording (2400 samples at 1000.000000 Hz, epochs of " +
           std::to_string(pre) + " samples before and " + std::to_string(post) + " after the trigger).";
  };
  return {
      ended("pre-trigger window of 5001 ms", window(5, unclamped(5001), integer(29)), beyond),
      ended("post-trigger window of 5001 ms", window(5, integer(10), unclamped(5001)), beyond),
      ended("pre-trigger window of 6000 ms", window(5, unclamped(6000), integer(29)), beyond),
      refusedRow("pre-trigger window of 5000 ms", window(7, integer(5000), integer(29)), noEpoch(5000, 29)),
      refusedRow("post-trigger window of 5000 ms", window(7, integer(10), integer(5000)), noEpoch(10, 5000)),
      ended("pre-trigger window of -1 ms", window(5, unclamped(-1), integer(29)),
            "// Tracelane> Temporal window not defined. Exiting plugin."),
      completedRow("pre-trigger window of 0 ms", window(7, integer(0), integer(29))),
  };
}

// Outputs that are one file with an input or with each other, under another spelling or through a
// link, are refused before they are written; a recording named like an output is not one of them.
std::vector<HostileRow> collisionRows(const RemovalCase& floats) {
  const auto same = [](const std::string& a, const std::string& b) {
    return "The " + a + " and the " + b + " are one file.";
  };
  const std::string longName(255, 'c');
  const std::string cutList =
      "rec_OBS_" + longName.substr(0, 243 - safefile::kTemporarySuffixLength) + ".trl";
  // The recording moved to the output file's name and rec.ctc made a link to it.
  const auto recordingLinked = [floats](bool hard) {
    return [=](BasiscleanHostile& t) {
      std::filesystem::copy_file(floats.input(), "rec_OBS.ctc",
                                 std::filesystem::copy_options::overwrite_existing);
      hard ? std::filesystem::create_hard_link("rec_OBS.ctc", "rec.ctc")
           : std::filesystem::create_symlink("rec_OBS.ctc", "rec.ctc");
      t.answer({open("rec.ctc")});
    };
  };
  // The protocol saved as one name and chosen as another spelling, with the answers up to the exit.
  const auto protocolAs = [floats](const std::string& saved, const std::string& chosen, std::size_t answers,
                                   const std::string& condition = "Artifact") {
    return [=](BasiscleanHostile& t) {
      std::filesystem::copy_file(floats.input(), "rec.ctc");
      t.protocolFile(floats.triggers, saved, "volumes", condition);
      std::vector<Answer> all = {open("rec.ctc"), open(chosen), integer(1), integer(floats.preMs),
                                 integer(floats.postMs)};
      all.resize(answers);
      t.answer(all);
    };
  };
  const std::string copyIsInput = same("output file 'rec_OBS.ctc'", "recording 'rec.ctc'");
  return {
      refusedRow("recording a link to the output file's name", recordingLinked(false), copyIsInput),
      refusedRow("recording a hard link of the output file", recordingLinked(true), copyIsInput),
      refusedRow("protocol saved under the output file's name", protocolAs("rec_OBS.ctc", "rec_OBS.ctc", 2),
                 same("output file 'rec_OBS.ctc'", "protocol 'rec_OBS.ctc'")),
      refusedRow("protocol saved under the trial list's name, chosen as another spelling",
                 protocolAs("rec_OBS_Artifact.trl", "./rec_OBS_Artifact.trl", 5),
                 same("trial list 'rec_OBS_Artifact.trl'", "protocol './rec_OBS_Artifact.trl'")),
      refusedRow("protocol saved under the trial list's name as cut to fit",
                 protocolAs(cutList, cutList, 5, longName),
                 same("trial list '" + cutList + "'", "protocol '" + cutList + "'")),
      refusedRow(
          "trial list a link to the output file",
          [floats](BasiscleanHostile& t) {
            std::filesystem::remove("rec_OBS_Artifact.trl");
            std::filesystem::create_symlink("rec_OBS.ctc", "rec_OBS_Artifact.trl");
            t.runCase(floats, "volumes", "Artifact", 5);
          },
          same("trial list 'rec_OBS_Artifact.trl'", "output file 'rec_OBS.ctc'")),
      {"recording named like an earlier run's output file",
       [floats](BasiscleanHostile& t) {
         std::filesystem::copy_file(floats.input(), "rec_OBS.ctc",
                                    std::filesystem::copy_options::overwrite_existing);
         t.answer({open("rec_OBS.ctc"), open(t.protocolFile(floats.triggers)), integer(1),
                   integer(floats.preMs), integer(floats.postMs), integer(floats.k), integer(floats.p)});
       },
       true,
       {},
       kCompleted,
       {"rec_OBS_OBS.ctc", "rec_OBS_OBS_Artifact.trl"},
       {},
       [floats](BasiscleanHostile&) { expectMatchesTheReplay(floats, "rec_OBS_OBS.ctc"); }},
  };
}

// What killed runs left of their saves of the outputs goes at the next good run; the temporary
// file of a live run, locked while it writes, stays.
std::vector<HostileRow> leftoverRows(const RemovalCase& floats) {
  const Strings killed = {"rec_OBS.ctc.sylvane-part-K1lled00", "rec_OBS_Artifact.trl.sylvane-part-abc12300"};
  return {
      {"temporaries of killed runs and of a live one beside the outputs",
       [floats, killed](BasiscleanHostile& t) {
         for (const std::string& name : killed)
           std::ofstream(name) << "half a save";
         t.holdLive("rec_OBS.ctc.sylvane-part-L1ve0000");
         t.runCase(floats);
       },
       true,
       {},
       kCompleted,
       {},
       kOutputs,
       matchesReplay(floats),
       killed},
  };
}

// The recording or the protocol a pipe or a link to /dev/zero: refused at once, the recording by
// the copy (which would wait for a writer, or copy zeros without end), the protocol by the host,
// which does not load it (the run's exit for a protocol not applied); the name stays what it was.
std::vector<HostileRow> endlessRows(const RemovalCase& floats) {
  std::vector<HostileRow> rows;
  for (const testsupport::Endless kind : testsupport::kEndlessKinds) {
    const auto stays = [kind](const std::string& name) {
      return [kind, name](BasiscleanHostile&) { EXPECT_TRUE(testsupport::stillEndless(name, kind)); };
    };
    HostileRow recording = refusedRow(
        "",
        [kind](BasiscleanHostile& t) {
          ASSERT_TRUE(testsupport::makeEndless("rec.ctc", kind));
          t.answer({open("rec.ctc")});
        },
        "Could not create the output file ('rec.ctc' is not a regular file).");
    recording.check = stays("rec.ctc");
    HostileRow protocol = {"",
                           [kind, floats](BasiscleanHostile& t) {
                             std::filesystem::copy_file(floats.input(), "rec.ctc");
                             ASSERT_TRUE(testsupport::makeEndless("artifacts.prt", kind));
                             t.answer({open("rec.ctc"), open("artifacts.prt")});
                           },
                           true,
                           {},
                           "// Tracelane> Protocol not applied to the current VMR/SRF. Exiting plugin.",
                           {},
                           {},
                           stays("artifacts.prt")};
    rows.push_back(recording);
    rows.push_back(protocol);
    rows[rows.size() - 2].title =
        kind == testsupport::Endless::Pipe ? "recording a pipe" : "recording a link to /dev/zero";
    rows.back().title =
        kind == testsupport::Endless::Pipe ? "protocol a pipe" : "protocol a link to /dev/zero";
  }
  return rows;
}

TEST_F(BasiscleanHostile, HostileInputsAreRefusedWithAMessageAndLeaveTheFolderAlone) {
  const RemovalCase floats = removalCase("float_interleaved");
  const RemovalCase shorts = removalCase("int16_channel_major");
  const RemovalCase nonFinite = removalCase("nonfinite_channel_major");
  for (const auto& rows : {protocolRows(floats, shorts), recordingRows(floats, nonFinite),
                           trialListRows(floats), rateRows(floats), windowRows(floats), collisionRows(floats),
                           leftoverRows(floats), endlessRows(floats)})
    for (const HostileRow& row : rows)
      runRow(row);
}

// A rename over an earlier output that fails (the file is immutable) when the cleaned copy and the
// trial list are put in place: the earlier pair stays whole, whichever of them refused, and the
// message says so.
TEST_F(BasiscleanHostile, OutputsThatCannotBeReplacedLeaveTheEarlierPair) {
  std::ofstream("probe") << "x";
  if (!testsupport::setImmutable("probe", true))
    GTEST_SKIP() << "the immutable attribute cannot be set here (it needs CAP_LINUX_IMMUTABLE)";
  testsupport::setImmutable("probe", false);
  const RemovalCase floats = removalCase("float_interleaved");
  const auto refused = [](const std::string& target) {
    return "Could not write the output files (cannot replace '" + target +
           "': Operation not permitted); 'rec_OBS.ctc' and 'rec_OBS_Artifact.trl' are left as they were "
           "before this run.";
  };
  for (const std::string target : {"rec_OBS.ctc", "rec_OBS_Artifact.trl"}) {
    const std::string why = refused(target);
    runRow({target.c_str(),
            [floats, target](BasiscleanHostile& t) {
              t.runCase(floats);
              ASSERT_TRUE(testsupport::setImmutable(target, true));
            },
            false,
            {why},
            refusal(why),
            {},
            {},
            [target](BasiscleanHostile&) { EXPECT_TRUE(testsupport::setImmutable(target, false)); }});
  }
}

} // namespace
