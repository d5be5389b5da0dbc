// How the Gradscrub demo, its tests and its verdict score a cleaned recording against the truth it
// was made from: artifact reduction in dB after a 1 Hz high-pass, and EEG preservation by Welch
// power spectra (band power and 1 Hz bins).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace gradscrub_demo {

using Channels = std::vector<std::vector<double>>; // channel after channel

// Welch's power spectral density of x[0 .. n - 1] for the bins 0 .. lastBin (bin b at
// b * fs / segment Hz): segments of `segment` samples overlapping by half (the last incomplete one
// left out), each with its mean removed and a periodic Hann window, one-sided, density scaling,
// the mean over the segments. Empty when x holds less than one segment or lastBin > segment / 2.
std::vector<double> welchDensity(const double* x, std::size_t n, double fs, std::size_t segment,
                                 std::size_t lastBin);

// Zero-phase high-pass of x above hz (the plug-in's own band filter: order 3, the whole channel).
// False when the channel is too short or too long for it.
bool highPass(std::vector<double>& x, double fs, double hz);

// Every channel of a CTC recording, as doubles; false with error when it cannot be read.
bool readRecording(const std::string& path, Channels& channels, double& fs, std::string& error);

// 20 log10(rms(artifact) / rms(residual)) over samples [from, to), both after a 1 Hz high-pass
// of the whole channel: by how much an artifact was reduced.
struct Stretch {
  std::size_t from = 0;
  std::size_t to = 0;
};
double reductionDb(std::vector<double> artifact, std::vector<double> residual, double fs, Stretch s);

// rms(residual) / rms(artifact) over s, after the same high-pass: what is left of an artifact.
double residualRatio(std::vector<double> artifact, std::vector<double> residual, double fs, Stretch s);

// The output's Welch spectrum against the truth's over s, with segments of one second (1 Hz
// bins): the 2-30 Hz band power's difference and the largest difference of a bin from 2 to 30 Hz,
// in dB (output over truth).
struct SpectrumDifference {
  double bandDb = 0.0;
  double worstBinDb = 0.0;
  double worstBinHz = 0.0;
};
SpectrumDifference compareSpectra(const std::vector<double>& output, const std::vector<double>& truth,
                                  double fs, Stretch s);

// The output's power over the reference's from lowHz to highHz (the same 1 Hz bins), in dB.
double bandPowerDifferenceDb(const std::vector<double>& output, const std::vector<double>& reference,
                             double fs, Stretch s, std::size_t lowHz, std::size_t highHz);

} // namespace gradscrub_demo
