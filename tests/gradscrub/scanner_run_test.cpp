// Whole runs of the plug-in's own artifact steps on in-scanner recordings built from the numpy-made
// channels (gradient bursts at a known timing over EEG kept aside): the triggers it writes, the
// artifact it removes, the window prompt's three paths, and the recordings whose MR sequence
// cannot be used, each ending with a message, no output, no chunk file and the inputs unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/prt.h"
#include "tests/gradscrub/burst_channel.h"
#include "tests/gradscrub/run_fixture.h"
#include "tests/gradscrub/source_files.h"
#include "tests/support/compare.h"

namespace {

using gradscrub_test::ctcHeader;
using gradscrub_test::filesHolding;
using gradscrub_test::kModule;
using gradscrub_test::kSuccess;
using gradscrub_test::readBytes;
using gradscrub_test::snapshot;
using gradscrub_test::writeBytes;
using gradscrubtest::BurstChannel;
using hostsim::Answer;
using hostsim::AnswerKind;
using testsupport::Strings;

using Channels = std::vector<std::vector<double>>;

constexpr const char* kAborted = "// EMEG artifacts > Plugin execution was aborted.";

// An interleaved float32 CTC of equally long channels.
std::vector<uint8_t> ctcOf(const Channels& channels, double fs) {
  const auto samples = static_cast<uint32_t>(channels.at(0).size());
  std::vector<uint8_t> bytes =
      ctcHeader(1, 2, static_cast<uint32_t>(channels.size()), samples, static_cast<float>(fs));
  for (uint32_t k = 0; k < samples; ++k) {
    for (const std::vector<double>& channel : channels) {
      const auto f = static_cast<float>(channel[k]);
      uint8_t item[4];
      std::memcpy(item, &f, 4);
      bytes.insert(bytes.end(), item, item + 4);
    }
  }
  return bytes;
}

// Channel c of an output CTC (32-byte header, float32 interleaved).
std::vector<double> channelOf(const std::vector<uint8_t>& ctc, int channels, int c) {
  std::vector<double> x;
  for (std::size_t at = 32 + 4 * static_cast<std::size_t>(c); at + 4 <= ctc.size(); at += 4 * channels) {
    float f;
    std::memcpy(&f, &ctc[at], 4);
    x.push_back(f);
  }
  return x;
}

std::vector<double> scaled(const std::vector<double>& x, double factor) {
  std::vector<double> y(x);
  for (double& v : y)
    v *= factor;
  return y;
}

double rmsOf(const std::vector<double>& a, const std::vector<double>& b, std::size_t from) {
  double sum = 0.0;
  for (std::size_t k = from; k < a.size(); ++k)
    sum += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(sum / static_cast<double>(a.size() - from));
}

// The true onset of every slice (with gaps) or volume (continuous), in samples.
std::vector<double> trueTriggers(const BurstChannel& ch, bool perSlice) {
  std::vector<double> t;
  for (int v = 0; v < ch.volumes; ++v)
    for (int s = 0; s < (perSlice ? ch.slices : 1); ++s)
      t.push_back((ch.t0 + v * ch.tr + s * ch.sliceDuration) * ch.fs);
  return t;
}

class ScannerRun : public gradscrub_test::RunFixture {
protected:
  // Loads the module and runs the gradient choice on rec.ctc; window < 0 leaves the preset unset.
  bool run(const Channels& channels, double fs, bool volumeWise, int window) {
    load(kModule);
    if (window >= 0)
      control().setIntegerPreset(0, window);
    writeBytes(at("rec.ctc"), ctcOf(channels, fs));
    answerDialogs("", "", "rec.ctc");
    answerChoice(1, volumeWise);
    return execute();
  }

  // The intervals of one condition of a written protocol, in the file's unit.
  formats::PrtCondition condition(const std::string& file, const std::string& name) {
    formats::PrtFile prt;
    std::string error;
    EXPECT_TRUE(formats::readPrt(at(file), prt, error)) << error;
    for (const formats::PrtCondition& c : prt.conditions)
      if (c.name == name)
        return c;
    ADD_FAILURE() << "no condition " << name << " in " << file;
    return {};
  }

  // The prompts of the window, by their text.
  int windowPrompts() {
    int count = 0;
    for (const hostsim::PromptRecord& p : control().promptsAsked())
      count += p.text.rfind("Window half-length in slices", 0) == 0 ? 1 : 0;
    return count;
  }
};

// A flat first channel hands the detection on to the next; the triggers sit on the true slice
// onsets, and every channel with bursts keeps its EEG without them.
TEST_F(ScannerRun, InScannerRecordingLosesItsGradientArtifact) {
  const BurstChannel gap = gradscrubtest::burstChannel("gap");
  const std::vector<double> eeg = gradscrubtest::readFloat32("bursts_gap_eeg.f32", gap.y.size());
  const std::vector<double> flat(gap.y.size(), -3.5);
  for (const bool volumeWise : {true, false}) {
    SCOPED_TRACE(volumeWise ? "volume-wise" : "slice-wise");
    ASSERT_TRUE(run({flat, gap.y, scaled(gap.y, -0.5)}, gap.fs, volumeWise, 14))
        << testsupport::joinedLines(control().messageBoxes());
    EXPECT_TRUE(control().messageBoxes().empty());
    const Strings log = control().logLines();
    for (const char* line :
         {"// EMEG artifacts > Channel #0 is flat: the MR sequence is looked for in the next "
          "channel",
          "// EMEG artifacts > The MR sequence is looked for in channel #1",
          "// EMEG artifacts > Number of volumes: 8", "// EMEG artifacts > Number of slices per volume: 6",
          "// EMEG artifacts > Writing MR gradient triggers", kSuccess})
      EXPECT_TRUE(testsupport::contains(log, line)) << line;
    EXPECT_EQ(windowPrompts(), 0);

    const formats::PrtCondition triggers = condition("rec_GRA_ArtifactsTriggers.prt", "MRGradientTriggers");
    const std::vector<double> truth = trueTriggers(gap, true);
    ASSERT_EQ(triggers.starts.size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
      EXPECT_EQ(triggers.starts[i], triggers.ends[i]);
      EXPECT_NEAR(static_cast<double>(triggers.starts[i]) * 1e-6 * gap.fs, truth[i], 2.0) << "trigger " << i;
    }

    const std::vector<uint8_t> output = readBytes(at("rec_GRA.ctc"));
    EXPECT_ALL_CLOSE(channelOf(output, 3, 0), flat, testsupport::absolute(1e-5));
    const auto from = static_cast<std::size_t>(std::ceil(truth[0]));
    for (const double factor : {1.0, -0.5}) {
      SCOPED_TRACE(factor);
      const std::vector<double> cleaned = channelOf(output, 3, factor > 0 ? 1 : 2);
      ASSERT_EQ(cleaned.size(), gap.y.size());
      const double artifact = rmsOf(scaled(gap.y, factor), scaled(eeg, factor), from);
      const double left = rmsOf(cleaned, scaled(eeg, factor), from);
      EXPECT_GE(20.0 * std::log10(artifact / left), 40.0);
    }
    EXPECT_TRUE(filesHolding(dir(), "Chunk").empty());
  }
}

// Continuous acquisition: one trigger per volume, the true volume onsets shifted by one constant.
TEST_F(ScannerRun, ContinuousAcquisitionWritesOneTriggerPerVolume) {
  const BurstChannel ch = gradscrubtest::burstChannel("continuous");
  ASSERT_TRUE(run({ch.y}, ch.fs, true, 30)) << testsupport::joinedLines(control().messageBoxes());
  EXPECT_TRUE(testsupport::contains(
      control().logLines(), "// EMEG artifacts > No volumes gaps in this data set (continuous acquisition)"));
  const formats::PrtCondition triggers = condition("rec_GRA_ArtifactsTriggers.prt", "MRGradientTriggers");
  const std::vector<double> truth = trueTriggers(ch, false);
  ASSERT_EQ(triggers.starts.size(), truth.size());
  const double offset = static_cast<double>(triggers.starts[0]) * 1e-6 * ch.fs - truth[0];
  for (std::size_t i = 0; i < truth.size(); ++i)
    EXPECT_NEAR(static_cast<double>(triggers.starts[i]) * 1e-6 * ch.fs - truth[i], offset, 2.0)
        << "trigger " << i;
}

// A positive preset is the answer, none asks (default 150, 1 to 1000), 0 or a cancel aborts. The
// answer counts in slices: 14 slices at 13.64 slices/s is a window of 2 s, 1 slice one of 1 s.
TEST_F(ScannerRun, WindowPresetTakesItsPath) {
  const BurstChannel gap = gradscrubtest::burstChannel("gap");
  const Channels channels = {gap.y, scaled(gap.y, 2.0)};
  struct Row {
    const char* what;
    int preset; // -1: none
    int answer; // 0: cancel; -1: nothing asked
    bool done;
    bool sameAsFourteen;
  };
  const Row rows[] = {
      {"preset 14", 14, -1, true, true}, {"asked 14", -1, 14, true, true},
      {"preset 1", 1, -1, true, false},  {"preset far beyond the recording", 2147483647, -1, true, false},
      {"preset 0", 0, -1, false, false}, {"asked, cancelled", -1, 0, false, false},
  };
  std::vector<uint8_t> fourteen;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<uint8_t> input = ctcOf(channels, gap.fs);
    load(kModule);
    if (row.preset >= 0)
      control().setIntegerPreset(0, row.preset);
    writeBytes(at("rec.ctc"), input);
    answerDialogs("", "", "rec.ctc");
    answerChoice(1, true);
    if (row.answer > 0)
      control().queueAnswer(Answer::ofInteger(row.answer));
    else if (row.answer == 0)
      control().queueAnswer(Answer::cancelOf(AnswerKind::Integer));
    EXPECT_EQ(execute(), row.done);
    EXPECT_TRUE(control().messageBoxes().empty());
    EXPECT_EQ(windowPrompts(), row.answer >= 0 ? 1 : 0);
    for (const hostsim::PromptRecord& p : control().promptsAsked()) {
      if (p.text.rfind("Window", 0) == 0) {
        EXPECT_EQ(p.text, "Window half-length in slices (13.64 slices/s):");
        EXPECT_EQ(p.detail, "default 150, range 1..1000");
      }
    }
    const Strings log = control().logLines();
    if (row.done) {
      const std::vector<uint8_t> output = readBytes(at("rec_GRA.ctc"));
      if (fourteen.empty())
        fourteen = output;
      EXPECT_EQ(output == fourteen, row.sameAsFourteen);
    } else {
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(Strings(log.end() - 2, log.end()), (Strings{"", kAborted}));
      EXPECT_EQ(filesHolding(dir(), "rec"), Strings{"rec.ctc"});
    }
    EXPECT_EQ(readBytes(at("rec.ctc")), input);
    EXPECT_TRUE(testsupport::hostContractKept(control()));
    for (const std::string& name : filesHolding(dir(), "rec"))
      std::remove(at(name).c_str());
  }
}

// A channel that shows no sequence before the one that does is processed after it, in both
// pipelines, and keeps its place in the output.
TEST_F(ScannerRun, ChannelWithoutBurstsIsProcessedOnceTheSequenceIsFound) {
  const BurstChannel gap = gradscrubtest::burstChannel("gap");
  const std::vector<double> eeg = gradscrubtest::readFloat32("bursts_gap_eeg.f32", gap.y.size());
  for (const int choice : {1, 2}) {
    SCOPED_TRACE(choice);
    load(kModule);
    control().setIntegerPreset(0, 14);
    writeBytes(at("rec.ctc"), ctcOf({eeg, gap.y}, gap.fs));
    answerDialogs("", "", "rec.ctc");
    answerChoice(choice, true);
    ASSERT_TRUE(execute()) << testsupport::joinedLines(control().messageBoxes());
    const Strings log = control().logLines();
    const std::string pass = choice == 1 ? "Processing" : "Pre-processing";
    const Strings expected = {
        "// EMEG artifacts > " + pass + " channel #0",
        "// EMEG artifacts > The MR sequence is looked for in channel #0",
        "// EMEG artifacts > Channel #0 shows no usable MR sequence: it is processed again "
        "once the sequence is found",
        "// EMEG artifacts > " + pass + " channel #1",
        "// EMEG artifacts > The MR sequence is looked for in channel #1",
        "// EMEG artifacts > " + pass + " channel #0"};
    // In this order, with the detection's own lines between them.
    auto from = log.begin();
    for (const std::string& line : expected) {
      from = std::find(from, log.end(), line);
      ASSERT_NE(from, log.end()) << line;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "// EMEG artifacts > " + pass + " channel #0"), 2);
    const std::vector<uint8_t> output = readBytes(at(choice == 1 ? "rec_GRA.ctc" : "rec_GRA_BCG.ctc"));
    const std::vector<double> first = channelOf(output, 2, 0);
    const std::vector<double> second = channelOf(output, 2, 1);
    ASSERT_EQ(first.size(), eeg.size());
    // The EEG channel loses only its neighbours' mean EEG; the other loses the bursts.
    const auto onset = static_cast<std::size_t>(std::ceil(gap.t0 * gap.fs));
    const std::vector<double> none(eeg.size(), 0.0);
    EXPECT_LT(rmsOf(first, eeg, onset), 0.6 * rmsOf(eeg, none, onset));
    EXPECT_GT(rmsOf(first, eeg, onset), 0.05 * rmsOf(eeg, none, onset)) << "channel 0 left uncorrected";
    EXPECT_LT(rmsOf(second, eeg, onset), 0.01 * rmsOf(gap.y, eeg, onset));
    EXPECT_TRUE(filesHolding(dir(), "Chunk").empty());
    for (const std::string& name : filesHolding(dir(), "rec"))
      std::remove(at(name).c_str());
  }
}

// ---- Recordings whose MR sequence cannot be used ------------------------------------------------

struct Unusable {
  const char* what;
  Channels channels;
  std::string box; // the message's first part
};

std::vector<Unusable> unusableRecordings() {
  const BurstChannel gap = gradscrubtest::burstChannel("gap");
  const std::vector<double> eeg = gradscrubtest::readFloat32("bursts_gap_eeg.f32", gap.y.size());
  const std::size_t length = gap.y.size();
  // Slices 3 to 5 of every volume replaced by the EEG beneath them: three slices per volume.
  std::vector<double> threeSlices = gap.y;
  for (int v = 0; v < gap.volumes; ++v) {
    const double from = (gap.t0 + v * gap.tr + 3 * gap.sliceDuration - 0.002) * gap.fs;
    const double to = (gap.t0 + v * gap.tr + 6 * gap.sliceDuration) * gap.fs;
    for (auto k = static_cast<std::size_t>(from); k < static_cast<std::size_t>(to) && k < length; ++k)
      threeSlices[k] = eeg[k];
  }
  // The first volume and most of the gap after it.
  const auto oneVolume = static_cast<std::ptrdiff_t>((gap.t0 + 0.4) * gap.fs);
  return {
      {"every channel flat",
       {std::vector<double>(length, 0.0), std::vector<double>(length, 3.5)},
       "No channel of this recording shows MR gradient activity."},
      {"two bursts",
       {std::vector<double>(gap.y.begin(), gap.y.begin() + 600)},
       "No channel of this recording shows a usable MR sequence.<br>Channel #0: Too few gradient bursts in "
       "this "
       "recording for the detection of MR sequence parameters."},
      {"five samples",
       {std::vector<double>(gap.y.begin(), gap.y.begin() + 5)},
       "<br>Channel #0: Too few gradient bursts in this recording"},
      {"EEG without bursts, then a flat channel",
       {eeg, scaled(eeg, 2.0), std::vector<double>(length, 1.0)},
       "No channel of this recording shows a usable MR sequence.<br>Channel #0: Too few gradient bursts"},
      {"three slices per volume",
       {threeSlices},
       "<br>Channel #0: No usable MR sequence was found (8 volumes of 3 slices)."},
      {"one volume",
       {std::vector<double>(gap.y.begin(), gap.y.begin() + oneVolume)},
       "<br>Channel #0: No usable MR sequence was found (1 volumes of 6 slices, "},
  };
}

TEST_F(ScannerRun, UnusableSequenceEndsWithAMessageAndNoOutput) {
  for (const Unusable& u : unusableRecordings()) {
    for (const int choice : {1, 2}) {
      SCOPED_TRACE(std::string(u.what) + (choice == 2 ? ", with heart pulses" : ""));
      load(kModule);
      control().setIntegerPreset(0, 14);
      writeBytes(at("rec.ctc"), ctcOf(u.channels, 2000.0));
      const auto before = snapshot(dir());
      answerDialogs("", "", "rec.ctc");
      answerChoice(choice, true);
      EXPECT_FALSE(execute());
      const Strings boxes = control().messageBoxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(testsupport::contains(boxes[0], u.box)) << boxes[0];
      EXPECT_FALSE(testsupport::contains(control().logLines(), kSuccess));
      EXPECT_EQ(snapshot(dir()), before) << "a failed run writes nothing and changes nothing";
      EXPECT_TRUE(testsupport::hostContractKept(control()));
      std::remove(at("rec.ctc").c_str());
    }
  }
}

} // namespace
