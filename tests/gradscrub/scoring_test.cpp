// The Gradscrub demo's recording and scores: the Welch estimate against scipy.signal.welch, the
// reduction and spectrum scores on signals whose answer is known, the generator's recording (its
// parts add up, its bursts stay below fs / 8, blocks of any size give the same samples, the files
// it writes) and the verdict program on outputs that pass and fail.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/ctc/ctcfile.h"
#include "formats/prt.h"
#include "plugins/gradscrub/demo/scoring.h"
#include "plugins/gradscrub/demo/synthetic.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"
#include "tests/support/plugin_fixture.h"

namespace {

using gradscrub_demo::RecordingGenerator;
using gradscrub_demo::RecordingSpec;
using gradscrub_demo::RecordingTruth;
using gradscrub_demo::Stretch;

// The formula of fixtures/make_fixtures.py's welch_signal.
std::vector<double> welchSignal(std::size_t length) {
  // The modulo term is deterministic and stays between 0 and 0.3 * 100 / 101, so the same samples
  // come out in every run; together with the 0.01 k ramp and the two tones, it gives the estimate
  // a trend and a broad floor, not just two lines.
  std::vector<double> x(length);
  for (std::size_t k = 0; k < length; ++k) {
    const double kd = static_cast<double>(k);
    x[k] = std::sin(0.3 * kd) + 0.5 * std::cos(1.7 * kd + 0.2) + 0.01 * kd +
           0.3 * static_cast<double>((k * 7919) % 101) / 101.0;
  }
  return x;
}

TEST(DemoScores, WelchDensityMatchesScipy) {
  // Each case gives the signal length, the sampling rate, and the two size arguments of
  // welchDensity; its "density" row holds the reference values, compared element by element to a
  // relative 1e-9.
  const std::vector<testsupport::Case> cases = testsupport::CaseFile("welch_cases.txt").cases();
  ASSERT_EQ(cases.size(), 3u);
  for (const testsupport::Case& c : cases) {
    SCOPED_TRACE(c.name());
    const std::vector<double> x = welchSignal(static_cast<std::size_t>(c.integer(0)));
    const std::vector<double> density = gradscrub_demo::welchDensity(
        x.data(), x.size(), testsupport::number(c.header.at(1)), static_cast<std::size_t>(c.integer(2)),
        static_cast<std::size_t>(c.integer(3)));
    EXPECT_ALL_CLOSE(density, c.at("density"), testsupport::relative(1e-9));
  }
}

TEST(DemoScores, WelchRefusesTooLittleDataAndBinsPastNyquist) {
  const std::vector<double> x = welchSignal(100);
  // Sixty-three samples are fewer than one 64-sample segment, so no estimate is possible and the
  // result is empty rather than padded.
  EXPECT_TRUE(gradscrub_demo::welchDensity(x.data(), 63, 250.0, 64, 10).empty());
  // A last argument of 33 is refused, while 32, half the segment, is accepted below.
  EXPECT_TRUE(gradscrub_demo::welchDensity(x.data(), x.size(), 250.0, 64, 33).empty());
  // Exactly one segment's worth of data is enough, and the estimate has 64 / 2 + 1 = 33 bins, from
  // 0 Hz up to the Nyquist rate.
  EXPECT_EQ(gradscrub_demo::welchDensity(x.data(), 64, 250.0, 64, 32).size(), 33u);
}

// Scores are ratios: a residual of 1 % of the artifact is 40 dB down, and a gain of g on the whole
// output moves every spectrum bin by 20 log10(g).
TEST(DemoScores, ReductionAndSpectrumScoresFollowKnownRatios) {
  const double fs = 500.0;
  const std::vector<double> artifact = welchSignal(8000);
  std::vector<double> residual(artifact.size());
  for (std::size_t k = 0; k < artifact.size(); ++k)
    residual[k] = 0.01 * artifact[k];
  const Stretch s{1000, 7000};
  // A residual scaled by 0.01 has 1e-4 of the artifact's power, and 10 log10(1e4) = 40 dB.
  EXPECT_CLOSE(gradscrub_demo::reductionDb(artifact, residual, fs, s), 40.0, testsupport::relative(1e-9));
  EXPECT_CLOSE(gradscrub_demo::residualRatio(artifact, residual, fs, s), 0.01, testsupport::relative(1e-9));

  // The gain g = 10^(0.5 / 20) is about 1.0593; its power ratio g^2 = 10^0.05 is exactly 0.5 dB in
  // every bin and every band.
  const double gain = std::pow(10.0, 0.5 / 20.0);
  std::vector<double> louder(artifact.size()), tone(artifact);
  for (std::size_t k = 0; k < artifact.size(); ++k) {
    louder[k] = gain * artifact[k];
    // The copy gains a 17 Hz sine of amplitude 2 at fs = 500, so its spectrum differs from the
    // artifact's mainly in the bin at 17 Hz.
    tone[k] += 2.0 * std::sin(2.0 * 3.14159265358979323846 * 17.0 * static_cast<double>(k) / fs);
  }
  const gradscrub_demo::SpectrumDifference scaled = gradscrub_demo::compareSpectra(louder, artifact, fs, s);
  EXPECT_CLOSE(scaled.bandDb, 0.5, testsupport::relative(1e-9));
  EXPECT_CLOSE(scaled.worstBinDb, 0.5, testsupport::relative(1e-9));
  EXPECT_CLOSE(gradscrub_demo::bandPowerDifferenceDb(louder, artifact, fs, s, 8, 12), 0.5,
               testsupport::relative(1e-9));
  EXPECT_TRUE(std::isnan(gradscrub_demo::bandPowerDifferenceDb(louder, artifact, fs, s, 12, 31)));
  const gradscrub_demo::SpectrumDifference toned = gradscrub_demo::compareSpectra(tone, artifact, fs, s);
  // Exact equality holds only if 17 Hz falls exactly on a bin of the estimate compareSpectra uses.
  EXPECT_EQ(toned.worstBinHz, 17.0);
  EXPECT_GT(toned.worstBinDb, 10.0);
}

// Fields not set here keep their defaults; the 60000 samples checked below over 12 s mean the
// default rate is 5000 samples per second.
RecordingSpec shortSpec() {
  RecordingSpec spec;
  spec.channels = 3;
  spec.seconds = 12.0;
  spec.volumeDuration = 1.9217;
  spec.slicesPerVolume = 16;
  spec.seed = 5;
  return spec;
}

struct Generated {
  std::vector<float> recorded, eeg, pulse;
};

// Buffers hold all channels of sample k at k * channels onward. The listed blocks must not add up
// past truth().samples, since the final call takes whatever remains; an empty list makes that
// final call generate the whole recording at once.
Generated generate(const RecordingSpec& spec, std::vector<int64_t> blocks) {
  RecordingGenerator g(spec);
  const auto values = static_cast<std::size_t>(g.truth().samples) * static_cast<std::size_t>(spec.channels);
  Generated out{std::vector<float>(values), std::vector<float>(values), std::vector<float>(values)};
  int64_t done = 0;
  for (int64_t count : blocks) {
    const auto at = static_cast<std::size_t>(done) * static_cast<std::size_t>(spec.channels);
    g.next(count, &out.recorded[at], &out.eeg[at], &out.pulse[at]);
    done += count;
  }
  g.next(g.truth().samples - done, &out.recorded[static_cast<std::size_t>(done) * spec.channels],
         &out.eeg[static_cast<std::size_t>(done) * spec.channels],
         &out.pulse[static_cast<std::size_t>(done) * spec.channels]);
  return out;
}

TEST(DemoRecording, TimingBeatsAndBlocksAreAsSpecified) {
  const RecordingSpec spec = shortSpec();
  RecordingGenerator g(spec);
  const RecordingTruth& t = g.truth();
  EXPECT_EQ(t.samples, 60000);
  // Volumes that end before the scanner stops: (12 - 0.8 - 1.23457) / 1.9217 = 5.19.
  EXPECT_EQ(t.volumes, 5);
  ASSERT_GE(t.beats.size(), 10u);
  for (std::size_t b = 1; b < t.beats.size(); ++b) {
    EXPECT_GT(t.beats[b] - t.beats[b - 1], 0.7 * spec.beatSpacing);
    EXPECT_LT(t.beats[b] - t.beats[b - 1], 1.3 * spec.beatSpacing);
  }
  const Generated whole = generate(spec, {});
  // The blocks 1, 4999, 17 and 20000 leave 60000 - 25017 = 34983 samples for the last call. Equal
  // float vectors mean block size changes no sample.
  const Generated pieces = generate(spec, {1, 4999, 17, 20000});
  EXPECT_EQ(whole.recorded, pieces.recorded);
  EXPECT_EQ(whole.pulse, pieces.pulse);
}

// recording = EEG + heart pulses + gradient, the gradient only inside the bursts, and almost none
// of its power above fs / 8.
TEST(DemoRecording, GradientLiesInsideTheBurstsAndBelowAnEighthOfTheRate) {
  const RecordingSpec spec = shortSpec();
  const Generated g = generate(spec, {});
  RecordingGenerator timing(spec);
  const RecordingTruth& t = timing.truth();
  const auto channels = static_cast<std::size_t>(spec.channels);
  std::vector<double> gradient(static_cast<std::size_t>(t.samples));
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t k = 0; k < gradient.size(); ++k) {
      const std::size_t i = k * channels + c;
      // Recorded minus EEG minus pulse leaves only the gradient part, up to float rounding of the
      // stored sum.
      gradient[k] = static_cast<double>(g.recorded[i]) - g.eeg[i] - g.pulse[i];
      const double time = static_cast<double>(k) / spec.samplingRate;
      // This is the time since the start of the current volume. Before the first slice onset it is
      // negative, but `scanning` is then false.
      const double intoSlice = std::fmod(time - t.firstSliceOnset, spec.volumeDuration);
      const bool scanning = time >= t.firstSliceOnset && time < t.volumeOnset(t.volumes);
      // A sample is in a burst when it lies among the volume's slicesPerVolume slices and within
      // burstLength of its slice's start. Everywhere else the gradient must vanish to within 1e-3.
      const bool inBurst = scanning && intoSlice < spec.slicesPerVolume * spec.sliceDuration &&
                           std::fmod(intoSlice, spec.sliceDuration) < spec.burstLength;
      if (!inBurst) {
        ASSERT_LE(std::fabs(gradient[k]), 1e-3) << "channel " << c << " sample " << k;
      }
    }
    // 10 Hz bins over the scanned part: above 625 Hz lies less than 1e-6 of the power.
    const std::size_t from = static_cast<std::size_t>(t.firstSliceOnset * spec.samplingRate);
    const std::vector<double> density =
        gradscrub_demo::welchDensity(&gradient[from], 20000, spec.samplingRate, 500, 250);
    double total = 0.0, above = 0.0;
    for (std::size_t b = 0; b < density.size(); ++b) {
      total += density[b];
      // b * 10 > 625 counts bins from 63, at 630 Hz, upward; 625 Hz is fs / 8.
      above += b * 10 > 625 ? density[b] : 0.0;
    }
    EXPECT_LT(above, 1e-6 * total) << "channel " << c << ": " << above / total;
  }
}

bool readInterleaved(const std::string& path, std::vector<float>& samples) {
  ctc::CtcFile f;
  if (ctc::openCtcFile(f, path, 0) != 1)
    return false;
  samples = f.FloatSamples;
  // Samples are copied before closing. The read counts as good only if the close succeeds and the
  // file has the ordering and data type that writeInterleaved stores.
  return ctc::closeCtcFile(f) == 1 && f.SampleOrdering == 2 && f.DataType == 1;
}

bool writeInterleaved(const std::string& path, const std::vector<float>& samples, int channels, float fs) {
  ctc::CtcFile f;
  f.DataType = 1;
  f.SampleOrdering = 2;
  f.NrOfChannels = static_cast<uint32_t>(channels);
  // The count is per channel; integer division drops any incomplete last frame.
  f.NrOfSamples = static_cast<uint32_t>(samples.size() / static_cast<std::size_t>(channels));
  f.SamplingFrequency = fs;
  f.FloatSamples = samples;
  return ctc::saveCtcFile(f, path) == 1;
}

// The artifact protocol of a run whose slice triggers lie late by `late` seconds.
bool writeTriggers(const std::string& path, const RecordingTruth& t, double late) {
  formats::PrtFile prt;
  formats::PrtCondition triggers;
  triggers.name = "MRGradientTriggers";
  for (int v = 0; v < t.volumes; ++v)
    for (int s = 0; s < t.slicesPerVolume; ++s) {
      // Times are stored in whole microseconds, with start equal to end. Five volumes of 16 slices
      // give the 80 triggers the verdict reports. A delay of 0.0006 s at 5000 Hz is 3 samples.
      triggers.starts.push_back(std::llround((t.volumeOnset(v) + s * t.sliceDuration + late) * 1e6));
      triggers.ends.push_back(triggers.starts.back());
    }
  prt.conditions.push_back(triggers);
  std::string error;
  return formats::writePrt(path, prt, error);
}

// An output of the recording g that kept artifactLeft of its gradient artifact, gain times its EEG
// with the heart pulses, and pulseLeft of the pulses.
std::vector<float> cleanedOutput(const Generated& g, double artifactLeft, double gain, double pulseLeft) {
  std::vector<float> out(g.recorded.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double clean = static_cast<double>(g.eeg[i]) + g.pulse[i];
    // With gain 1 and pulseLeft 1 this is EEG plus pulse plus artifactLeft times the artifact.
    // Otherwise gain also scales the pulses, so pulseLeft is the fraction left only when gain is
    // 1. For example, 0.2 leaves 1 - 0.8 = 0.2 of them.
    out[i] = static_cast<float>(gain * clean + artifactLeft * (g.recorded[i] - clean) -
                                (1.0 - pulseLeft) * g.pulse[i]);
  }
  return out;
}

class DemoVerdict : public testing::Test {
protected:
  hostsim::ScopedTempWorkDir workDir_;
};

// The demo's files written into a folder of their own, read back as generated; the verdict moves
// the run's output out of that folder and scores it.
TEST_F(DemoVerdict, PassesAReducedArtifactAndFailsWhatContradictsTheTruth) {
  const RecordingSpec spec = shortSpec();
  std::filesystem::create_directory("demo");
  RecordingTruth truth, readBack;
  std::string error;
  // writeRecording fills `truth`, which the trigger files and the expected texts below depend on.
  ASSERT_TRUE(gradscrub_demo::writeRecording(spec, "demo/recording.ctc", "demo/truth_eeg.ctc",
                                             "demo/truth_pulse.ctc", truth, error))
      << error;
  ASSERT_TRUE(gradscrub_demo::writeTruth("demo/truth.txt", truth, error)) << error;
  ASSERT_TRUE(gradscrub_demo::readTruth("demo/truth.txt", readBack, error)) << error;
  EXPECT_EQ(readBack.beats, truth.beats);
  EXPECT_EQ(readBack.firstSliceOnset, truth.firstSliceOnset);
  const Generated g = generate(spec, {});
  std::vector<float> recorded, eeg;
  ASSERT_TRUE(readInterleaved("demo/recording.ctc", recorded));
  ASSERT_TRUE(readInterleaved("demo/truth_eeg.ctc", eeg));
  // Samples read from disk must equal an in-memory generation with the same spec, bit for bit.
  EXPECT_EQ(recorded, g.recorded);
  EXPECT_EQ(eeg, g.eeg);

  const auto output = [&](double artifactLeft, double gain, double pulseLeft = 1.0) {
    return cleanedOutput(g, artifactLeft, gain, pulseLeft);
  };
  // A status of 0 means pass and 1 means fail. Each text only needs to appear somewhere in the
  // program's output.
  const struct {
    const char* name;
    std::vector<float> samples; // empty: no output
    double triggersLate;        // s
    double pulseLeft;           // of the pulses in the output of both artifacts; < 0: no such run
    int status;
    std::string text;
  } cases[] = {
      {"0.1 % left", output(0.001, 1.0), 0.0, -1.0, 0,
       "Gradscrub verdict: PASS: 80 slice triggers within 0.00 samples of the true onsets (needs 2); 3 "
       "channels "
       "from the first volume to the end of volume 5: gradient artifact at least 60.0 dB lower (needs 35); "
       "2-30 Hz "
       "band power within 0.00 dB of the truth (needs 1), 1 Hz bins within 0.0"},
      {"unchanged", g.recorded, 0.0, -1.0, 1,
       "Gradscrub verdict: FAIL: 80 slice triggers within 0.00 samples of the true onsets (needs 2); 3 "
       "channels "
       "from the first volume to the end of volume 5: gradient artifact at least 0.0 dB lower"},
      {"EEG too loud", output(0.0, 1.2), 0.0, -1.0, 1, "band power within 1.58 dB of the truth (needs 1)"},
      {"triggers late", output(0.001, 1.0), 0.0006, -1.0, 1,
       "Gradscrub verdict: FAIL: 80 slice triggers within 3.00 samples of the true onsets (needs 2)"},
      {"no output",
       {},
       0.0,
       -1.0,
       1,
       "Gradscrub verdict: FAIL: the plug-in wrote no readable recording_GRA.ctc"},
      {"a fifth of the pulses left", output(0.001, 1.0), 0.0, 0.2, 0,
       "heart pulses left over beats 1 to " + std::to_string(truth.beats.size() - 2) +
           " at most 20 % (goal 30 %, met; reported, not judged)"},
      {"pulses kept", output(0.001, 1.0), 0.0, 1.0, 0,
       "at most 100 % (goal 30 %, not met; reported, not judged), EEG alpha band (8-12 Hz) there within "},
  };
  const std::string verdict =
      std::string(SYLVANE_BINARY_DIR) + "/plugins/gradscrub/demo/gradscrub-demo-verdict";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing any recording_GRA.ctc in the working directory keeps one case's moved output from
    // carrying into the next; remove does nothing when the file is absent.
    std::filesystem::remove("recording_GRA.ctc");
    if (!c.samples.empty()) {
      ASSERT_TRUE(writeInterleaved("demo/recording_GRA.ctc", c.samples, spec.channels, 5000.0f));
      ASSERT_TRUE(writeTriggers("demo/recording_GRA_ArtifactsTriggers.prt", truth, c.triggersLate));
    }
    // The pulse-cleaned file is written only for cases with a nonnegative pulseLeft, and only then
    // is --heart-pulse passed.
    if (c.pulseLeft >= 0.0) {
      ASSERT_TRUE(writeInterleaved("demo/recording_GRA_BCG.ctc", output(0.001, 1.0, c.pulseLeft),
                                   spec.channels, 5000.0f));
    }
    const testsupport::RunnerResult result = testsupport::runShell(
        verdict + " demo" + (c.pulseLeft >= 0.0 ? " --heart-pulse" : "") + " < /dev/null");
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_TRUE(testsupport::contains(result.output, c.text)) << result.output;
    // The output must be gone from the folder after every run, including the case that never wrote
    // one.
    EXPECT_FALSE(std::filesystem::exists("demo/recording_GRA.ctc"));
  }
}

} // namespace
