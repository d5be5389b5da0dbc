// The Gradscrub demo's verdict: the cleaned recording against the truth it was made from, channel
// by channel, between the first volume's onset and the end of the last volume. Arguments: the
// demo's folder (recording.ctc, truth_eeg.ctc, truth_pulse.ctc, truth.txt), then "--heart-pulse"
// when the run of both artifacts is scored too. The plug-in writes beside the recording; the
// verdict first moves every "recording_GRA..." file from the folder into the working folder, so
// that the demo's folder stays as the build made it, and scores recording_GRA.ctc (and
// recording_GRA_BCG.ctc) there. Exits 0 when the slice triggers of
// recording_GRA_ArtifactsTriggers.prt lie within 2 samples of the true onsets, the gradient
// artifact dropped by at least 35 dB, and the EEG with the heart pulses kept its 2-30 Hz band power
// within 1 dB and every 1 Hz bin within 2 dB. With "--heart-pulse" it also reports what the
// heart-pulse step left of the pulses over the inner cycles (measured against the gradient-only
// output, so only that step's own error counts) beside its goal of 30 %, and how much the EEG's
// alpha band (8-12 Hz) over those cycles moved against that output without the pulses; it does not
// judge either: the heart-pulse removal is the plug-in's experimental part.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "formats/prt.h"
#include "plugins/gradscrub/demo/scoring.h"
#include "plugins/gradscrub/demo/synthetic.h"

namespace {

using gradscrub_demo::Channels;
using gradscrub_demo::Stretch;

constexpr double kMinimumReduction = 35.0; // dB
constexpr double kBandTolerance = 1.0;     // dB
constexpr double kBinTolerance = 2.0;      // dB
constexpr double kPulseLeftGoal = 0.30;    // of the heart pulses' rms, reported
constexpr double kTriggerTolerance = 2.0;  // samples

int fail(const std::string& why) {
  std::printf("Gradscrub verdict: FAIL: %s\n", why.c_str());
  return 1;
}

// The larger of two deviations; a score that is not a number (a flat or broken output) is the worst.
double worse(double a, double b) {
  return std::isnan(b) ? INFINITY : std::fmax(a, b);
}

bool sameShape(const Channels& a, const Channels& b) {
  return a.size() == b.size() && !a.empty() && a[0].size() == b[0].size();
}

// Moves the run's outputs out of the demo's folder into the working folder.
void collectOutputs(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(folder, ".", ec))
    return;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("recording_GRA", 0) != 0)
      continue;
    fs::rename(entry.path(), name, ec);
    if (ec) { // another file system: copy, then remove only a copy that was made
      if (fs::copy_file(entry.path(), name, fs::copy_options::overwrite_existing, ec) && !ec)
        fs::remove(entry.path(), ec);
    }
  }
}

// The largest distance, in samples, of a "MRGradientTriggers" interval of the artifact protocol
// from the true slice onset of the same rank; NaN when the triggers are missing or not one per
// slice.
double triggerError(const gradscrub_demo::RecordingTruth& truth, double fs) {
  formats::PrtFile prt;
  std::string error;
  if (!formats::readPrt("recording_GRA_ArtifactsTriggers.prt", prt, error) ||
      prt.timeUnit != formats::PrtTimeUnit::Microseconds)
    return NAN;
  for (const formats::PrtCondition& c : prt.conditions) {
    if (c.name != "MRGradientTriggers" ||
        c.starts.size() != static_cast<std::size_t>(truth.volumes) * truth.slicesPerVolume)
      continue;
    double worst = 0.0;
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      const auto v = static_cast<int>(i) / truth.slicesPerVolume;
      const auto s = static_cast<int>(i) % truth.slicesPerVolume;
      const double onset = truth.volumeOnset(v) + s * truth.sliceDuration;
      worst = std::fmax(worst, std::fabs(static_cast<double>(c.starts[i]) * 1e-6 - onset) * fs);
    }
    return worst;
  }
  return NAN;
}

} // namespace

int main(int argc, char** argv) {
  // The run's transcript comes on stdin; the verdict reads the files instead.
  for (std::string line; std::getline(std::cin, line);) {
  }
  const bool heartPulse = argc == 3 && std::string(argv[2]) == "--heart-pulse";
  if (argc != 2 && !heartPulse)
    return fail("usage: gradscrub-demo-verdict <folder> [--heart-pulse]");
  const std::string folder = argv[1];
  gradscrub_demo::RecordingTruth truth;
  Channels recorded, eeg, pulse, gradientOnly, both;
  double fs = 0.0;
  std::string error;
  if (!gradscrub_demo::readTruth(folder + "/truth.txt", truth, error) ||
      !gradscrub_demo::readRecording(folder + "/recording.ctc", recorded, fs, error) ||
      !gradscrub_demo::readRecording(folder + "/truth_eeg.ctc", eeg, fs, error) ||
      !gradscrub_demo::readRecording(folder + "/truth_pulse.ctc", pulse, fs, error))
    return fail("the demo's files cannot be read: " + error);
  collectOutputs(folder);
  if (!gradscrub_demo::readRecording("recording_GRA.ctc", gradientOnly, fs, error))
    return fail("the plug-in wrote no readable recording_GRA.ctc: " + error);
  if (heartPulse && !gradscrub_demo::readRecording("recording_GRA_BCG.ctc", both, fs, error))
    return fail("the plug-in wrote no readable recording_GRA_BCG.ctc: " + error);
  if (!sameShape(recorded, eeg) || !sameShape(recorded, pulse) || !sameShape(recorded, gradientOnly) ||
      (heartPulse && !sameShape(recorded, both)))
    return fail("the output does not have the recording's channels and samples");
  if (heartPulse && truth.beats.size() < 4)
    return fail("the truth holds fewer than four beats");

  const std::size_t samples = recorded[0].size();
  const Stretch scanned{static_cast<std::size_t>(std::ceil(truth.volumeOnset(0) * fs)),
                        std::min(samples, static_cast<std::size_t>(truth.volumeOnset(truth.volumes) * fs))};
  const Stretch innerCycles =
      heartPulse
          ? Stretch{static_cast<std::size_t>(std::ceil(truth.beats[1] * fs)),
                    std::min(samples, static_cast<std::size_t>(truth.beats[truth.beats.size() - 2] * fs))}
          : Stretch{};
  double worstReduction = INFINITY, worstBand = 0.0, worstBin = 0.0, worstPulseLeft = 0.0, worstAlpha = 0.0;
  for (std::size_t c = 0; c < recorded.size(); ++c) {
    std::vector<double> clean(samples), artifact(samples), residual(samples);
    for (std::size_t k = 0; k < samples; ++k) {
      clean[k] = eeg[c][k] + pulse[c][k];
      artifact[k] = recorded[c][k] - clean[k];
      residual[k] = gradientOnly[c][k] - clean[k];
    }
    const double reduction = gradscrub_demo::reductionDb(artifact, residual, fs, scanned);
    const gradscrub_demo::SpectrumDifference spectrum =
        gradscrub_demo::compareSpectra(gradientOnly[c], clean, fs, scanned);
    worstReduction = -worse(-worstReduction, -reduction);
    worstBand = worse(worstBand, std::fabs(spectrum.bandDb));
    worstBin = worse(worstBin, std::fabs(spectrum.worstBinDb));
    std::printf("channel %zu: gradient artifact %.1f dB lower; 2-30 Hz band power %+.2f dB, largest 1 Hz bin "
                "difference %+.2f dB at %.0f Hz",
                c, reduction + 0.0, spectrum.bandDb + 0.0, spectrum.worstBinDb + 0.0, spectrum.worstBinHz);
    if (heartPulse) {
      // What the heart-pulse step left of the pulses: its output against the gradient-only
      // output without them, so the gradient step's residual does not count here.
      for (std::size_t k = 0; k < samples; ++k)
        residual[k] = both[c][k] - (gradientOnly[c][k] - pulse[c][k]);
      const double left = gradscrub_demo::residualRatio(pulse[c], residual, fs, innerCycles);
      worstPulseLeft = worse(worstPulseLeft, left);
      // The EEG's alpha band in the output against the gradient-only output without the pulses.
      std::vector<double> withoutPulses(samples);
      for (std::size_t k = 0; k < samples; ++k)
        withoutPulses[k] = gradientOnly[c][k] - pulse[c][k];
      const double alpha =
          gradscrub_demo::bandPowerDifferenceDb(both[c], withoutPulses, fs, innerCycles, 8, 12);
      worstAlpha = worse(worstAlpha, std::fabs(alpha));
      std::printf("; heart pulses left %.0f %%, alpha band %+.2f dB", 100.0 * left, alpha + 0.0);
    }
    std::printf("\n");
  }
  const double triggers = triggerError(truth, fs);
  const bool pass = triggers <= kTriggerTolerance && worstReduction >= kMinimumReduction &&
                    worstBand <= kBandTolerance && worstBin <= kBinTolerance;
  std::printf("Gradscrub verdict: %s: %d slice triggers within %.2f samples of the true onsets (needs %.0f); "
              "%zu channels from the first volume to the end of volume %d: gradient "
              "artifact at least %.1f dB lower (needs %.0f); 2-30 Hz band power within %.2f dB of the truth "
              "(needs %.0f), 1 Hz bins within %.2f dB (needs %.0f)",
              pass ? "PASS" : "FAIL", truth.volumes * truth.slicesPerVolume, triggers, kTriggerTolerance,
              recorded.size(), truth.volumes, worstReduction + 0.0, kMinimumReduction, worstBand,
              kBandTolerance, worstBin, kBinTolerance);
  if (heartPulse)
    std::printf(
        "; heart pulses left over beats 1 to %zu at most %.0f %% (goal %.0f %%, %s; reported, not judged), "
        "EEG alpha band (8-12 Hz) there within %.2f dB of the gradient-only output without the pulses "
        "(reported)",
        truth.beats.size() - 2, 100.0 * worstPulseLeft, 100.0 * kPulseLeftGoal,
        worstPulseLeft <= kPulseLeftGoal ? "met" : "not met", worstAlpha);
  std::printf("\n");
  return pass ? 0 : 1;
}
