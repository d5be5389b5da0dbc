// How well whole Gradscrub runs remove the gradient artifact through the simulated host, on the
// demo's synthetic in-scanner recordings of two sequences (seeds, slice counts and durations, TRs
// and first onsets differ), volume-wise and slice-wise: every channel's artifact at least 35 dB
// lower after a 1 Hz high-pass between the first volume's onset and the end of the last, and its
// EEG (with the heart pulses, which the gradient choice keeps) within 1 dB in the 2-30 Hz band and
// 2 dB in every 1 Hz bin of its Welch spectrum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "plugins/gradscrub/demo/scoring.h"
#include "plugins/gradscrub/demo/synthetic.h"
#include "tests/gradscrub/run_fixture.h"

namespace {

using gradscrub_demo::Channels;
using gradscrub_demo::RecordingSpec;
using gradscrub_demo::RecordingTruth;

RecordingSpec sequenceA() {
  RecordingSpec spec;
  spec.channels = 3;
  spec.seconds = 45.0;
  spec.seed = 3;
  return spec;
}

// Shorter slices, fewer of them and a shorter TR and gap.
RecordingSpec sequenceB() {
  RecordingSpec spec;
  spec.channels = 3;
  spec.seconds = 45.0;
  spec.slicesPerVolume = 16;
  spec.sliceDuration = 0.0611;
  spec.burstLength = 0.042;
  spec.volumeDuration = 16 * 0.0611 + 0.1537;
  spec.firstSliceOnset = 0.7771;
  spec.beatSpacing = 0.81;
  spec.seed = 2;
  return spec;
}

class GradientQuality : public gradscrub_test::RunFixture {};

TEST_F(GradientQuality, ArtifactDropsBy35DbAndTheEegSpectrumStays) {
  const struct {
    const char* name;
    RecordingSpec spec;
  } sequences[] = {{"sequence A", sequenceA()}, {"sequence B", sequenceB()}};
  for (const auto& sequence : sequences) {
    RecordingTruth truth;
    std::string error;
    ASSERT_TRUE(gradscrub_demo::writeRecording(sequence.spec, at("rec.ctc"), at("eeg.ctc"), at("pulse.ctc"),
                                               truth, error))
        << error;
    Channels recorded, eeg, pulse;
    double fs = 0.0;
    ASSERT_TRUE(gradscrub_demo::readRecording(at("rec.ctc"), recorded, fs, error)) << error;
    ASSERT_TRUE(gradscrub_demo::readRecording(at("eeg.ctc"), eeg, fs, error)) << error;
    ASSERT_TRUE(gradscrub_demo::readRecording(at("pulse.ctc"), pulse, fs, error)) << error;
    const std::size_t samples = recorded[0].size();
    const gradscrub_demo::Stretch scanned{
        static_cast<std::size_t>(std::ceil(truth.volumeOnset(0) * fs)),
        std::min(samples, static_cast<std::size_t>(truth.volumeOnset(truth.volumes) * fs))};
    for (const bool volumeWise : {true, false}) {
      SCOPED_TRACE(std::string(sequence.name) + (volumeWise ? ", volume-wise" : ", slice-wise"));
      load(gradscrub_test::kModule);
      control().setIntegerPreset(0, 150);
      answerDialogs("", "", "rec.ctc");
      answerChoice(1, volumeWise);
      ASSERT_TRUE(execute()) << testsupport::joinedLines(control().messageBoxes());
      EXPECT_TRUE(testsupport::contains(control().logLines(), "// EMEG artifacts > Number of volumes: " +
                                                                  std::to_string(truth.volumes)));
      Channels output;
      ASSERT_TRUE(gradscrub_demo::readRecording(at("rec_GRA.ctc"), output, fs, error)) << error;
      ASSERT_EQ(output.size(), recorded.size());
      for (std::size_t c = 0; c < output.size(); ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        std::vector<double> clean(samples), artifact(samples), residual(samples);
        for (std::size_t k = 0; k < samples; ++k) {
          clean[k] = eeg[c][k] + pulse[c][k];
          artifact[k] = recorded[c][k] - clean[k];
          residual[k] = output[c][k] - clean[k];
        }
        EXPECT_GE(gradscrub_demo::reductionDb(artifact, residual, fs, scanned), 35.0);
        const gradscrub_demo::SpectrumDifference d =
            gradscrub_demo::compareSpectra(output[c], clean, fs, scanned);
        EXPECT_LE(std::fabs(d.bandDb), 1.0);
        EXPECT_LE(std::fabs(d.worstBinDb), 2.0) << "at " << d.worstBinHz << " Hz";
      }
    }
  }
}

} // namespace
