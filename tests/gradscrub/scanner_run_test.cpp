// Whole runs of the plug-in's own artifact steps on in-scanner recordings built from the numpy-made
// channels (gradient bursts at a known timing over EEG kept aside): the triggers it writes, the
// artifact it removes, the window prompt's three paths, and the recordings whose MR sequence
// cannot be used, each ending with a message, no output, no chunk file and the inputs unchanged;
// heart pulses removed on a recording that has them, and nothing more removed on one that has not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/prt.h"
#include "frame/text.h"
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
  // Loads the module and runs the artifact choice (1: gradient, 2: and heart pulses) on rec.ctc;
  // window < 0 leaves the preset unset.
  bool run(const Channels& channels, double fs, bool volumeWise, int window, int choice = 1) {
    load(kModule);
    if (window >= 0)
      control().setIntegerPreset(0, window);
    writeBytes(at("rec.ctc"), ctcOf(channels, fs));
    answerDialogs("", "", "rec.ctc");
    answerChoice(choice, volumeWise);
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
          "// EMEG artifacts > Automatic detection of MR sequence parameters",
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

// ---- Recordings below 500 Hz --------------------------------------------------------------------

// A recording at a rate below 500 Hz, as an amplifier with an anti-aliasing filter gives it: each
// slice's burst of components at 5, 8 and 11 % of the rate and one at 30 % (above 100 Hz, where
// the detection's envelope sees it, and whose rectified ripple stays above 100 Hz), under
// raised-cosine edges; EEG of alpha and white noise kept aside. The second channel holds the
// artifact at -0.6 times.
struct LowRate {
  const char* what;
  double fs;
  int slices, volumes;
  double sliceDuration, burst, gap, t0; // seconds; the gap follows each volume's last slice
};

struct LowRateRecording {
  Channels recorded, eeg;
};

LowRateRecording lowRateRecording(const LowRate& r) {
  const double pi = std::acos(-1.0);
  const double tr = r.slices * r.sliceDuration + r.gap;
  const auto samples = static_cast<std::size_t>(std::ceil((r.t0 + r.volumes * tr + 0.5) * r.fs));
  std::vector<double> artifact(samples, 0.0);
  const double edge = std::max(2.0 / r.fs, 0.2 * r.burst);
  for (int v = 0; v < r.volumes; ++v) {
    for (int s = 0; s < r.slices; ++s) {
      const double onset = r.t0 + v * tr + s * r.sliceDuration;
      for (auto k = static_cast<std::size_t>(std::ceil(onset * r.fs)); k < samples; ++k) {
        const double tau = static_cast<double>(k) / r.fs - onset;
        if (tau >= r.burst)
          break;
        const double rise = std::min({1.0, tau / edge, (r.burst - tau) / edge});
        const double w = 2.0 * pi * r.fs * tau;
        artifact[k] += (0.5 - 0.5 * std::cos(pi * rise)) *
                       (1000.0 * std::sin(0.05 * w) + 700.0 * std::sin(0.08 * w + 0.5) +
                        500.0 * std::sin(0.11 * w + 1.0) + 300.0 * std::sin(0.3 * w + 0.3));
      }
    }
  }
  uint64_t state = static_cast<uint64_t>(r.fs * 1000.0);
  const auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  };
  LowRateRecording out;
  for (const double factor : {1.0, -0.6}) {
    std::vector<double> eeg(samples), recorded(samples);
    const double phase = 6.0 * uniform();
    for (std::size_t k = 0; k < samples; ++k) {
      eeg[k] = 8.0 * std::sin(2.0 * pi * 10.2 * static_cast<double>(k) / r.fs + phase) + 4.0 * uniform();
      recorded[k] = factor * artifact[k] + eeg[k];
    }
    out.recorded.push_back(recorded);
    out.eeg.push_back(eeg);
  }
  return out;
}

// Recordings of 350 to 499 Hz convert: the MR sequence is found to whole samples, with a log line
// saying so, and at least 99 % of the artifact's power goes, volume-wise and slice-wise, from the
// first volume on.
TEST_F(ScannerRun, RecordingsBelow500HzLoseTheirArtifactWithoutSubSampleAlignment) {
  const LowRate cases[] = {
      {"499 Hz", 499.0, 8, 12, 0.0613, 0.04, 0.173, 0.313},
      {"400 Hz", 400.0, 12, 10, 0.0731, 0.05, 0.21, 0.57},
      {"350 Hz", 350.0, 6, 20, 0.0917, 0.06, 0.33, 0.1234},
      {"499 Hz, continuous", 499.0, 10, 25, 0.0613, 0.04, 0.012, 0.0517},
  };
  for (const LowRate& r : cases) {
    const LowRateRecording rec = lowRateRecording(r);
    for (const bool volumeWise : {true, false}) {
      SCOPED_TRACE(std::string(r.what) + (volumeWise ? ", volume-wise" : ", slice-wise"));
      ASSERT_TRUE(run(rec.recorded, r.fs, volumeWise, 150))
          << testsupport::joinedLines(control().messageBoxes());
      const Strings log = control().logLines();
      for (const std::string& line :
           {std::string(
                "// EMEG artifacts > The sampling rate is below 500 Hz: MR gradient bursts are aligned "
                "to whole samples only (no sub-sample alignment)."),
            "// EMEG artifacts > Number of volumes: " + std::to_string(r.volumes),
            "// EMEG artifacts > Number of slices per volume: " + std::to_string(r.slices),
            std::string(kSuccess)})
        EXPECT_TRUE(testsupport::contains(log, line)) << line;
      const std::vector<uint8_t> output = readBytes(at("rec_GRA.ctc"));
      const auto from = static_cast<std::size_t>(std::ceil(r.t0 * r.fs));
      for (int c = 0; c < 2; ++c) {
        const std::vector<double> cleaned = channelOf(output, 2, c);
        ASSERT_EQ(cleaned.size(), rec.eeg[c].size());
        const double artifact = rmsOf(rec.recorded[c], rec.eeg[c], from);
        EXPECT_GE(20.0 * std::log10(artifact / rmsOf(cleaned, rec.eeg[c], from)), 20.0) << "channel " << c;
      }
      for (const std::string& name : filesHolding(dir(), "rec"))
        std::remove(at(name).c_str());
    }
  }
  // The heart-pulse choice at such a rate: the pulse-rate copies hold the recording's own rate.
  ASSERT_TRUE(run(lowRateRecording(cases[2]).recorded, cases[2].fs, true, 150, 2))
      << testsupport::joinedLines(control().messageBoxes());
  EXPECT_TRUE(testsupport::contains(control().logLines(), kSuccess));
  EXPECT_EQ(readBytes(at("rec_GRA_BCG.ctc")).size(), readBytes(at("rec.ctc")).size());
}

// Down to 10 Hz a recording is taken: where its bursts show no usable sequence, the run ends with
// the detection's reason, as at any rate, and writes nothing.
TEST_F(ScannerRun, RecordingsDownTo10HzReachTheDetection) {
  for (const double fs : {10.0, 100.0}) {
    SCOPED_TRACE(fs);
    const LowRateRecording rec = lowRateRecording({"", fs, 6, 20, 0.5, 0.3, 1.0, 0.7});
    load(kModule);
    control().setIntegerPreset(0, 150);
    writeBytes(at("rec.ctc"), ctcOf(rec.recorded, fs));
    const auto before = snapshot(dir());
    answerDialogs("", "", "rec.ctc");
    answerChoice(1, true);
    EXPECT_FALSE(execute());
    const Strings boxes = control().messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(testsupport::contains(boxes[0], "No channel of this recording shows a usable MR sequence."))
        << boxes[0];
    EXPECT_TRUE(testsupport::contains(control().logLines(),
                                      "// EMEG artifacts > The sampling rate is below 500 Hz: MR gradient "
                                      "bursts are aligned to whole samples only (no sub-sample alignment)."));
    EXPECT_EQ(snapshot(dir()), before);
    std::remove(at("rec.ctc").c_str());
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
    const std::string detection = "// EMEG artifacts > Automatic detection of MR sequence parameters";
    const Strings expected = {
        "// EMEG artifacts > " + pass + " channel #0",
        detection,
        "// EMEG artifacts > Channel #0 shows no usable MR sequence: it is processed again "
        "once the sequence is found",
        "// EMEG artifacts > " + pass + " channel #1",
        detection,
        "// EMEG artifacts > Writing MR gradient triggers"};
    // In this order, with the detection's own lines between them; each channel is announced once,
    // and each detection with one line as it starts.
    auto from = log.begin();
    for (const std::string& line : expected) {
      from = std::find(from, log.end(), line);
      ASSERT_NE(from, log.end()) << line;
    }
    for (const char* channel : {" channel #0", " channel #1"})
      EXPECT_EQ(std::count(log.begin(), log.end(), "// EMEG artifacts > " + pass + channel), 1) << channel;
    EXPECT_EQ(std::count(log.begin(), log.end(), detection), 2);
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
      return line.find("The MR sequence is looked for in channel") != std::string::npos;
    }));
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

// ---- Heart pulses -------------------------------------------------------------------------------

// The numpy-made 20 s recording: bursts, EEG and heart pulses from 2.5 s on, and the heart pulses
// alone (both 16-bit, interleaved, at the case's scale).
struct ScannerRecording {
  double fs = 0.0;
  Channels mixed, heart;
  std::vector<double> beats; // true beats, samples
};

Channels readInterleaved(const std::string& file, int channels, std::size_t samples, double scale) {
  const std::vector<uint8_t> bytes = readBytes(testsupport::fixturePath(file));
  EXPECT_EQ(bytes.size(), 2 * samples * static_cast<std::size_t>(channels)) << file;
  Channels out(static_cast<std::size_t>(channels), std::vector<double>(samples));
  for (std::size_t k = 0; k < samples; ++k)
    for (std::size_t c = 0; c < out.size(); ++c) {
      int16_t v;
      std::memcpy(&v, &bytes[2 * (k * out.size() + c)], 2);
      out[c][k] = v * scale;
    }
  return out;
}

ScannerRecording scannerRecording() {
  ScannerRecording r;
  const testsupport::Case c = testsupport::CaseFile("scanner_cases.txt").cases().at(0);
  r.fs = c.at("fs").at(0);
  const auto samples = static_cast<std::size_t>(c.at("samples").at(0));
  const auto channels = static_cast<int>(c.at("channels").at(0));
  r.mixed = readInterleaved("scanner.i16", channels, samples, c.at("scale").at(0));
  r.heart = readInterleaved("scanner_heart.i16", channels, samples, c.at("scale").at(0));
  r.beats = c.at("beats");
  return r;
}

// Power of x[from .. to) in the DFT bins between lo and hi Hz.
double bandPower(const std::vector<double>& x, std::size_t from, std::size_t to, double fs, double lo,
                 double hi) {
  const std::size_t n = to - from;
  const double pi = std::acos(-1.0);
  double power = 0.0;
  for (auto bin = static_cast<std::size_t>(std::ceil(lo * n / fs)); bin * fs <= hi * n; ++bin) {
    double re = 0.0, im = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double phase = 2.0 * pi * static_cast<double>(bin * k % n) / static_cast<double>(n);
      re += x[from + k] * std::cos(phase);
      im -= x[from + k] * std::sin(phase);
    }
    power += re * re + im * im;
  }
  return power;
}

TEST(BandPower, FindsASineInItsBandOnly) {
  std::vector<double> x(1000);
  for (std::size_t k = 0; k < x.size(); ++k)
    x[k] = std::sin(2.0 * std::acos(-1.0) * 10.0 * static_cast<double>(k) / 500.0);
  EXPECT_NEAR(bandPower(x, 0, 1000, 500.0, 2.0, 30.0), 250000.0, 1e-6);
  EXPECT_NEAR(bandPower(x, 0, 1000, 500.0, 12.0, 30.0), 0.0, 1e-6);
}

// The recording, with and without its heart pulses, through both choices.
struct HeartRuns {
  ScannerRecording rec;
  Channels noHeart;
  Channels gradientOnly, clean; // choice 1 with and without heart pulses
  Channels both, bothNoHeart;   // choice 2 with and without
  std::string log, logNoHeart;  // of the choice 2 runs
  Strings boxes, boxesNoHeart;
  std::vector<double> triggers; // HeartPulseTriggers of the run with heart pulses, samples
  std::vector<double> triggersNoHeart;
};

class HeartPulseRun : public ScannerRun {
protected:
  // The cleaned channels of a run of the given choice.
  Channels cleaned(const Channels& channels, double fs, int choice) {
    EXPECT_TRUE(run(channels, fs, true, 150, choice)) << testsupport::joinedLines(control().messageBoxes());
    const std::vector<uint8_t> output = readBytes(at(choice == 2 ? "rec_GRA_BCG.ctc" : "rec_GRA.ctc"));
    Channels out;
    for (int c = 0; c < static_cast<int>(channels.size()); ++c)
      out.push_back(channelOf(output, static_cast<int>(channels.size()), c));
    EXPECT_TRUE(filesHolding(dir(), "Chunk").empty());
    return out;
  }

  // The runs of HeartRuns; each choice 2 run's log, boxes and heart-pulse triggers taken as it ends.
  HeartRuns runsWithAndWithoutHeartPulses() {
    HeartRuns r;
    r.rec = scannerRecording();
    r.noHeart = r.rec.mixed;
    for (std::size_t c = 0; c < r.noHeart.size(); ++c)
      for (std::size_t k = 0; k < r.noHeart[c].size(); ++k)
        r.noHeart[c][k] -= r.rec.heart[c][k];
    const double fs = r.rec.fs;
    r.gradientOnly = cleaned(r.rec.mixed, fs, 1);
    r.clean = cleaned(r.noHeart, fs, 1);
    r.both = cleaned(r.rec.mixed, fs, 2);
    r.log = testsupport::joinedLines(control().logLines());
    r.boxes = control().messageBoxes();
    r.triggers = heartTriggers(fs);
    r.bothNoHeart = cleaned(r.noHeart, fs, 2);
    r.logNoHeart = testsupport::joinedLines(control().logLines());
    r.boxesNoHeart = control().messageBoxes();
    r.triggersNoHeart = heartTriggers(fs);
    return r;
  }

  // The "HeartPulseTriggers" of the last choice 2 run, in samples; none when the condition was
  // left without intervals (the writer drops it).
  std::vector<double> heartTriggers(double fs) {
    formats::PrtFile prt;
    std::string error;
    EXPECT_TRUE(formats::readPrt(at("rec_GRA_BCG_ArtifactsTriggers.prt"), prt, error)) << error;
    std::vector<double> found;
    for (const formats::PrtCondition& c : prt.conditions) {
      if (c.name != "HeartPulseTriggers")
        continue;
      for (std::size_t j = 0; j < c.starts.size(); ++j) {
        EXPECT_EQ(c.starts[j], c.ends[j]);
        found.push_back(static_cast<double>(c.starts[j]) * 1e-6 * fs);
      }
    }
    return found;
  }
};

// The gradient-only output holds the heart pulses as the gradient templates leave them (a
// template averages neighbouring volumes, heart pulses among them), so the artifact a run can
// remove is the difference of the gradient-only outputs with and without heart pulses.
TEST_F(HeartPulseRun, HeartPulsesLeaveTheRecordingAndTheStretchBeforeTheFirstBeatStays) {
  const HeartRuns r = runsWithAndWithoutHeartPulses();
  const double fs = r.rec.fs;

  for (const char* line : {"// EMEG artifacts > Automatic detection of heart pulses",
                           "// EMEG artifacts > Writing heart pulse triggers",
                           "// EMEG artifacts > TimeCorrectedPulses: 2 channels X "})
    EXPECT_TRUE(testsupport::contains(r.log, line)) << line;
  EXPECT_TRUE(r.boxes.empty()) << testsupport::joinedLines(r.boxes);
  const int decimation = static_cast<int>(fs / 250.0);
  EXPECT_TRUE(testsupport::contains(
      r.log, frame::formatText("// EMEG artifacts > PulseModel: 2 channels X %d timepoints",
                               static_cast<int>((r.rec.mixed[0].size() - 1) / decimation + 1))));

  // Beats within 3 pulse-rate samples of the truth after the median offset (and half a sample
  // for a true beat between two pulse-rate samples).
  const std::vector<double>& found = r.triggers;
  ASSERT_GE(found.size(), 4u);
  std::vector<double> offsets;
  for (const double f : found) {
    double nearest = 1e300;
    for (const double b : r.rec.beats)
      nearest = std::abs(f - b) < std::abs(nearest) ? f - b : nearest;
    offsets.push_back(nearest);
  }
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const double offset = sorted[sorted.size() / 2];
  for (std::size_t j = 0; j < found.size(); ++j)
    EXPECT_NEAR(offsets[j], offset, 3.5 * decimation) << "beat " << j;
  EXPECT_GE(found.size() + 2, r.rec.beats.size());

  // Over the inner cycles at most 30 % of the heart pulses left; before the first beat the
  // 2-30 Hz band of the gradient-only output kept to 0.5 dB.
  const auto from = static_cast<std::size_t>(found[1]),
             to = static_cast<std::size_t>(found[found.size() - 2]);
  const auto first = static_cast<std::size_t>(found.front());
  for (std::size_t c = 0; c < r.both.size(); ++c) {
    SCOPED_TRACE(c);
    double left = 0.0, heart = 0.0;
    for (std::size_t k = from; k < to; ++k) {
      left += (r.both[c][k] - r.clean[c][k]) * (r.both[c][k] - r.clean[c][k]);
      heart += (r.gradientOnly[c][k] - r.clean[c][k]) * (r.gradientOnly[c][k] - r.clean[c][k]);
    }
    EXPECT_LE(std::sqrt(left / heart), 0.3);
    const double before = bandPower(r.both[c], 0, first, fs, 2.0, 30.0);
    const double reference = bandPower(r.gradientOnly[c], 0, first, fs, 2.0, 30.0);
    EXPECT_LE(std::abs(10.0 * std::log10(before / reference)), 0.5);
  }

  // Without heart pulses there are no beats, the log and a message box say so (the run still
  // succeeds), and the output is the gradient-only output (the drift comes back from its copy at
  // 10 values per second).
  EXPECT_TRUE(testsupport::contains(r.logNoHeart, "no heart pulses removed"));
  ASSERT_EQ(r.boxesNoHeart.size(), 1u);
  const std::string prefix = "No heart pulses were removed from this recording.<br>";
  ASSERT_EQ(r.boxesNoHeart[0].rfind(prefix, 0), 0u) << r.boxesNoHeart[0];
  EXPECT_TRUE(
      testsupport::contains(r.logNoHeart, "// EMEG artifacts > " + r.boxesNoHeart[0].substr(prefix.size())))
      << r.boxesNoHeart[0];
  EXPECT_TRUE(testsupport::contains(r.logNoHeart, kSuccess));
  EXPECT_TRUE(r.triggersNoHeart.empty());
  for (std::size_t c = 0; c < r.both.size(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_ALL_CLOSE(r.bothNoHeart[c], r.clean[c], testsupport::absolute(0.05));
  }
}

} // namespace
