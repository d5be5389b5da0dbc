// Scores of a cleaned recording against its truth: reduction, residual and Welch spectra.
#include "plugins/gradscrub/demo/scoring.h"

#include <cmath>
#include <cstdint>

#include "formats/ctc/channelruns.h"
#include "formats/ctc/ctcfile.h"
#include "plugins/gradscrub/filters.h"

namespace gradscrub_demo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Root mean square of x over [from, to); an empty stretch divides 0 by 0 and gives NaN.
double rms(const std::vector<double>& x, Stretch s) {
  double sum = 0.0;
  for (std::size_t k = s.from; k < s.to; ++k)
    sum += x[k] * x[k];
  return std::sqrt(sum / static_cast<double>(s.to - s.from));
}

double decibels(double powerRatio) {
  return 10.0 * std::log10(powerRatio);
}

} // namespace

// Each segment's spectrum is a direct DFT of only the bins 0 .. lastBin, so the work grows with
// segment × (lastBin + 1) per segment rather than with a full FFT.
std::vector<double> welchDensity(const double* x, std::size_t n, double fs, std::size_t segment,
                                 std::size_t lastBin) {
  // lastBin may reach segment / 2, the Nyquist bin of an even segment; a wider request or a signal
  // shorter than one segment gives an empty result.
  if (segment < 2 || n < segment || lastBin > segment / 2)
    return {};
  std::vector<double> window(segment), cosine(segment), sine(segment);
  double windowPower = 0.0;
  for (std::size_t i = 0; i < segment; ++i) {
    const double phase = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(segment);
    // The phase divides by segment, not segment - 1, which makes the Hann window periodic;
    // windowPower (sum of w²) is its power for the density scaling.
    window[i] = 0.5 - 0.5 * std::cos(phase);
    windowPower += window[i] * window[i];
    cosine[i] = std::cos(phase);
    sine[i] = std::sin(phase);
  }
  // Half a segment rounded up: 1000 samples step by 500, 5 samples by 3.
  const std::size_t step = segment - segment / 2;
  std::vector<double> density(lastBin + 1, 0.0), tapered(segment);
  std::size_t segments = 0;
  // The condition drops a trailing incomplete segment: n = 2500 with segment 1000 starts at 0,
  // 500, 1000 and 1500, so segments ends at 4.
  for (std::size_t start = 0; start + segment <= n; start += step, ++segments) {
    double mean = 0.0;
    for (std::size_t i = 0; i < segment; ++i)
      mean += x[start + i];
    mean /= static_cast<double>(segment);
    for (std::size_t i = 0; i < segment; ++i)
      tapered[i] = (x[start + i] - mean) * window[i];
    for (std::size_t b = 0; b <= lastBin; ++b) {
      double re = 0.0, im = 0.0;
      std::size_t at = 0; // b * i mod segment, so the tables serve every bin exactly
      for (std::size_t i = 0; i < segment; ++i) {
        re += tapered[i] * cosine[at];
        im -= tapered[i] * sine[at];
        at += b;
        if (at >= segment)
          at -= segment;
      }
      density[b] += re * re + im * im;
    }
  }
  for (std::size_t b = 0; b <= lastBin; ++b) {
    // One-sided scaling: bin 0 and, for an even segment, the Nyquist bin have no mirror image and
    // are counted once; every other bin doubles. Dividing by fs, the window power and the segment
    // count turns the summed |X|² into a mean density.
    const bool single = b == 0 || (segment % 2 == 0 && b == segment / 2);
    density[b] *= (single ? 1.0 : 2.0) / (fs * windowPower * static_cast<double>(segments));
  }
  return density;
}

bool highPass(std::vector<double>& x, double fs, double hz) {
  // The FFT length is the smallest power of two from 16 that leaves at least 10 samples past the
  // channel: 5000 samples need 5010, so n = 13 and 8192 points, the rest zero.
  int n = 4;
  while (n <= 30 && (int64_t{1} << n) < static_cast<int64_t>(x.size()) + 10)
    ++n;
  std::vector<double> buffer(std::size_t{1} << n, 0.0);
  std::copy(x.begin(), x.end(), buffer.begin());
  // The stages are cleared first so that only this one high-pass shapes the gain built next.
  gradscrub::clearFilterStages();
  // The cutoff is given relative to the Nyquist frequency: 1 Hz at fs = 1000 becomes 0.002.
  gradscrub::addFilterStage(gradscrub::FilterKind::HighPass, hz * 2.0 / fs, 3.0);
  std::vector<float> gain;
  if (!gradscrub::buildFilterGain(n, gain) ||
      !gradscrub::applyFftFilter(buffer.data(), n, static_cast<int64_t>(x.size()), gain))
    return false;
  // Only the channel's own samples are copied back; the zero padding is dropped.
  std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(x.size()), x.begin());
  return true;
}

// channels is replaced only on success, while fs is set even when a channel fails.
bool readRecording(const std::string& path, Channels& channels, double& fs, std::string& error) {
  ctc::CtcFile file;
  if (ctc::openCtcFile(file, path, static_cast<uint32_t>(ctc::CtcAccessMode::InMemory)) != 1) {
    error = path + " cannot be read";
    return false;
  }
  Channels read(file.NrOfChannels, std::vector<double>(file.NrOfSamples));
  std::vector<float> samples(file.NrOfSamples);
  bool ok = true;
  for (uint32_t ch = 0; ch < file.NrOfChannels && ok; ++ch) {
    // ok turns false at the first channel that returns fewer samples than the file holds, and the
    // loop stops there.
    ok = ctc::readChannelSamples(samples.data(), file, ch, 0, file.NrOfSamples) == file.NrOfSamples;
    std::copy(samples.begin(), samples.end(), read[ch].begin());
  }
  fs = file.SamplingFrequency;
  ctc::closeCtcFile(file);
  if (!ok) {
    error = path + ": a channel cannot be read";
    return false;
  }
  channels = std::move(read);
  return true;
}

// The vectors are taken by value, so the caller's signals stay unfiltered; a failed high-pass
// leaves a signal as it was.
double reductionDb(std::vector<double> artifact, std::vector<double> residual, double fs, Stretch s) {
  highPass(artifact, fs, 1.0);
  highPass(residual, fs, 1.0);
  // Doubling decibels turns an amplitude ratio into 20 log10: an rms of 100 against 1 gives 40 dB.
  return 2.0 * decibels(rms(artifact, s) / rms(residual, s));
}

double residualRatio(std::vector<double> artifact, std::vector<double> residual, double fs, Stretch s) {
  highPass(artifact, fs, 1.0);
  highPass(residual, fs, 1.0);
  return rms(residual, s) / rms(artifact, s);
}

namespace {

// Welch spectra of one-second segments (1 Hz bins at whole-number rates) over s, bins 0 .. 30.
std::vector<double> secondBins(const std::vector<double>& x, double fs, Stretch s) {
  // The segment is the rate rounded, which gives bins one second apart. Bin 30 must not exceed
  // segment / 2, so a rate under 60 Hz, or a stretch shorter than one segment, gives an empty
  // spectrum.
  return welchDensity(x.data() + s.from, s.to - s.from, fs, static_cast<std::size_t>(std::lround(fs)), 30);
}

// Sums the bins from low to high inclusive on both sides, then takes their power ratio in dB.
double bandDb(const std::vector<double>& out, const std::vector<double>& ref, std::size_t low,
              std::size_t high) {
  double bandOut = 0.0, bandRef = 0.0;
  for (std::size_t b = low; b <= high; ++b) {
    bandOut += out[b];
    bandRef += ref[b];
  }
  return decibels(bandOut / bandRef);
}

} // namespace

SpectrumDifference compareSpectra(const std::vector<double>& output, const std::vector<double>& truth,
                                  double fs, Stretch s) {
  const std::vector<double> out = secondBins(output, fs, s);
  const std::vector<double> ref = secondBins(truth, fs, s);
  SpectrumDifference d;
  // Either spectrum empty makes all three results NaN.
  if (out.empty() || ref.empty())
    return {NAN, NAN, NAN};
  for (std::size_t b = 2; b <= 30; ++b) {
    const double binDb = decibels(out[b] / ref[b]);
    // A bin replaces the worst one only when its magnitude is strictly larger, so on a tie the
    // lower bin stays.
    if (!(std::fabs(binDb) <= std::fabs(d.worstBinDb))) {
      d.worstBinDb = binDb;
      // Bin b lies at b × fs / segment Hz; at fs = 250 this gives bin 10 at 10 Hz.
      d.worstBinHz = static_cast<double>(b) * fs / std::round(fs);
    }
  }
  d.bandDb = bandDb(out, ref, 2, 30);
  return d;
}

double bandPowerDifferenceDb(const std::vector<double>& output, const std::vector<double>& reference,
                             double fs, Stretch s, std::size_t lowHz, std::size_t highHz) {
  const std::vector<double> out = secondBins(output, fs, s);
  const std::vector<double> ref = secondBins(reference, fs, s);
  // The spectra hold bins 0 .. 30, so highHz must stay at or below 30.
  if (out.empty() || ref.empty() || lowHz > highHz || highHz >= out.size())
    return NAN;
  return bandDb(out, ref, lowHz, highHz);
}

} // namespace gradscrub_demo
