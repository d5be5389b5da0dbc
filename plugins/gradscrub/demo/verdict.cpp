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

// The demo's files and the run's outputs, as read.
struct Inputs {
  gradscrub_demo::RecordingTruth truth;
  Channels recorded, eeg, pulse, gradientOnly, both;
  double fs = 0.0;
};

// Reads the demo's files from folder and, once they are moved out of it, the run's outputs (both
// artifacts' too with heartPulse); empty, or why the verdict cannot be given.
std::string readInputs(const std::string& folder, bool heartPulse, Inputs& in) {
  std::string error;
  if (!gradscrub_demo::readTruth(folder + "/truth.txt", in.truth, error) ||
      !gradscrub_demo::readRecording(folder + "/recording.ctc", in.recorded, in.fs, error) ||
      !gradscrub_demo::readRecording(folder + "/truth_eeg.ctc", in.eeg, in.fs, error) ||
      !gradscrub_demo::readRecording(folder + "/truth_pulse.ctc", in.pulse, in.fs, error))
    return "the demo's files cannot be read: " + error;
  collectOutputs(folder);
  if (!gradscrub_demo::readRecording("recording_GRA.ctc", in.gradientOnly, in.fs, error))
    return "the plug-in wrote no readable recording_GRA.ctc: " + error;
  if (heartPulse && !gradscrub_demo::readRecording("recording_GRA_BCG.ctc", in.both, in.fs, error))
    return "the plug-in wrote no readable recording_GRA_BCG.ctc: " + error;
  if (!sameShape(in.recorded, in.eeg) || !sameShape(in.recorded, in.pulse) ||
      !sameShape(in.recorded, in.gradientOnly) || (heartPulse && !sameShape(in.recorded, in.both)))
    return "the output does not have the recording's channels and samples";
  if (heartPulse && in.truth.beats.size() < 4)
    return "the truth holds fewer than four beats";
  return "";
}

// The worst of each score over the channels.
struct Worst {
  double reduction = INFINITY, band = 0.0, bin = 0.0, pulseLeft = 0.0, alpha = 0.0;
};

// What the heart-pulse step left of channel c's pulses over the inner cycles: its output against
// the gradient-only output without them, so the gradient step's residual does not count here; and
// the EEG's alpha band there against that output. Printed after the channel's gradient scores.
void scoreHeartPulses(const Inputs& in, std::size_t c, const Stretch& innerCycles, Worst& worst) {
  const std::size_t samples = in.recorded[0].size();
  std::vector<double> residual(samples), withoutPulses(samples);
  for (std::size_t k = 0; k < samples; ++k)
    residual[k] = in.both[c][k] - (in.gradientOnly[c][k] - in.pulse[c][k]);
  const double left = gradscrub_demo::residualRatio(in.pulse[c], residual, in.fs, innerCycles);
  worst.pulseLeft = worse(worst.pulseLeft, left);
  for (std::size_t k = 0; k < samples; ++k)
    withoutPulses[k] = in.gradientOnly[c][k] - in.pulse[c][k];
  const double alpha =
      gradscrub_demo::bandPowerDifferenceDb(in.both[c], withoutPulses, in.fs, innerCycles, 8, 12);
  worst.alpha = worse(worst.alpha, std::fabs(alpha));
  std::printf("; heart pulses left %.0f %%, alpha band %+.2f dB", 100.0 * left, alpha + 0.0);
}

// Channel c's gradient artifact reduction and EEG spectrum over the scanned stretch, printed.
void scoreGradient(const Inputs& in, std::size_t c, const Stretch& scanned, Worst& worst) {
  const std::size_t samples = in.recorded[0].size();
  std::vector<double> clean(samples), artifact(samples), residual(samples);
  for (std::size_t k = 0; k < samples; ++k) {
    clean[k] = in.eeg[c][k] + in.pulse[c][k];
    artifact[k] = in.recorded[c][k] - clean[k];
    residual[k] = in.gradientOnly[c][k] - clean[k];
  }
  const double reduction = gradscrub_demo::reductionDb(artifact, residual, in.fs, scanned);
  const gradscrub_demo::SpectrumDifference spectrum =
      gradscrub_demo::compareSpectra(in.gradientOnly[c], clean, in.fs, scanned);
  worst.reduction = -worse(-worst.reduction, -reduction);
  worst.band = worse(worst.band, std::fabs(spectrum.bandDb));
  worst.bin = worse(worst.bin, std::fabs(spectrum.worstBinDb));
  std::printf("channel %zu: gradient artifact %.1f dB lower; 2-30 Hz band power %+.2f dB, largest 1 Hz bin "
              "difference %+.2f dB at %.0f Hz",
              c, reduction + 0.0, spectrum.bandDb + 0.0, spectrum.worstBinDb + 0.0, spectrum.worstBinHz);
}

// The verdict's line; whether the run passed.
bool printVerdict(const Inputs& in, const Worst& worst, bool heartPulse) {
  const gradscrub_demo::RecordingTruth& truth = in.truth;
  const double triggers = triggerError(truth, in.fs);
  const bool pass = triggers <= kTriggerTolerance && worst.reduction >= kMinimumReduction &&
                    worst.band <= kBandTolerance && worst.bin <= kBinTolerance;
  std::printf("Gradscrub verdict: %s: %d slice triggers within %.2f samples of the true onsets (needs %.0f); "
              "%zu channels from the first volume to the end of volume %d: gradient "
              "artifact at least %.1f dB lower (needs %.0f); 2-30 Hz band power within %.2f dB of the truth "
              "(needs %.0f), 1 Hz bins within %.2f dB (needs %.0f)",
              pass ? "PASS" : "FAIL", truth.volumes * truth.slicesPerVolume, triggers, kTriggerTolerance,
              in.recorded.size(), truth.volumes, worst.reduction + 0.0, kMinimumReduction, worst.band,
              kBandTolerance, worst.bin, kBinTolerance);
  if (heartPulse)
    std::printf(
        "; heart pulses left over beats 1 to %zu at most %.0f %% (goal %.0f %%, %s; reported, not judged), "
        "EEG alpha band (8-12 Hz) there within %.2f dB of the gradient-only output without the pulses "
        "(reported)",
        truth.beats.size() - 2, 100.0 * worst.pulseLeft, 100.0 * kPulseLeftGoal,
        worst.pulseLeft <= kPulseLeftGoal ? "met" : "not met", worst.alpha);
  std::printf("\n");
  return pass;
}

} // namespace

int main(int argc, char** argv) {
  // The run's transcript comes on stdin; the verdict reads the files instead.
  for (std::string line; std::getline(std::cin, line);) {
  }
  const bool heartPulse = argc == 3 && std::string(argv[2]) == "--heart-pulse";
  if (argc != 2 && !heartPulse)
    return fail("usage: gradscrub-demo-verdict <folder> [--heart-pulse]");
  Inputs in;
  const std::string why = readInputs(argv[1], heartPulse, in);
  if (!why.empty())
    return fail(why);

  const gradscrub_demo::RecordingTruth& truth = in.truth;
  const double fs = in.fs;
  const std::size_t samples = in.recorded[0].size();
  const Stretch scanned{static_cast<std::size_t>(std::ceil(truth.volumeOnset(0) * fs)),
                        std::min(samples, static_cast<std::size_t>(truth.volumeOnset(truth.volumes) * fs))};
  const Stretch innerCycles =
      heartPulse
          ? Stretch{static_cast<std::size_t>(std::ceil(truth.beats[1] * fs)),
                    std::min(samples, static_cast<std::size_t>(truth.beats[truth.beats.size() - 2] * fs))}
          : Stretch{};
  Worst worst;
  for (std::size_t c = 0; c < in.recorded.size(); ++c) {
    scoreGradient(in, c, scanned, worst);
    if (heartPulse)
      scoreHeartPulses(in, c, innerCycles, worst);
    std::printf("\n");
  }
  return printVerdict(in, worst, heartPulse) ? 0 : 1;
}
