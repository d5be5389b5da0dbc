// The synthetic recording of the Basisclean demo, and the float32 CTC writer it and the tests use.
#include "plugins/basisclean/demo/synthetic.h"

#include <cmath>
#include <random>

#include "formats/ctc/ctcfile.h"

namespace basisclean_demo {

namespace {

constexpr int kChannels = 8;
constexpr int kSamples = 120000;
constexpr double kPi = 3.14159265358979323846;

// Three damped oscillations over the window, each with its mean over the window removed.
std::vector<std::vector<float>> artifactShapes(int length) {
  // One row per shape, each as long as the epoch window.
  std::vector<std::vector<float>> shapes(3, std::vector<float>(static_cast<std::size_t>(length)));
  for (int r = 0; r < 3; ++r) {
    double mean = 0.0;
    for (int i = 0; i < length; ++i) {
      // t runs over [0, 1) across the window, so shape r makes 10 + 7r cycles per window (10, 17,
      // 24) with phase offset r. It decays to e^-3 of its start by the end.
      const double t = static_cast<double>(i) / length;
      const double v = std::sin(2 * kPi * (10 + 7 * r) * t + r) * std::exp(-3 * t);
      shapes[r][static_cast<std::size_t>(i)] = static_cast<float>(v);
      mean += v;
    }
    // Subtracting the window mean leaves each shape summing to about zero over the epoch, as the
    // header promises.
    for (float& v : shapes[r])
      v -= static_cast<float>(mean / length);
  }
  return shapes;
}

} // namespace

DemoRecording makeDemoRecording() {
  DemoRecording d;
  // The fixed seed makes every run produce the identical recording, so the demo's files and
  // verdict are repeatable.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> jitter(-150, 150);
  // Nominal triggers start at 700 and step by 1000. With jitter at most 150, every epoch
  // t-100..t+400 stays inside the samples. The earliest start is 700-150-100 = 450, and the loop
  // bound keeps the last end at least 50 samples before kSamples.
  for (int t = 700; t + d.postSamples + 200 < kSamples; t += 1000)
    d.triggers.push_back(t + jitter(rng));
  std::normal_distribution<float> noise(0.0f, 2.0f);
  std::uniform_real_distribution<double> phase(0.0, 2 * kPi);
  d.clean.assign(kChannels, std::vector<float>(kSamples));
  for (int ch = 0; ch < kChannels; ++ch) {
    const double alpha = phase(rng);
    for (int s = 0; s < kSamples; ++s) {
      // Each channel gets an amplitude-3 rhythm at 10 cycles per second of fs, with its own random
      // phase, plus Gaussian noise of standard deviation 2.
      const double rhythm = 3.0 * std::sin(2 * kPi * 10.0 * s / d.fs + alpha);
      d.clean[ch][static_cast<std::size_t>(s)] = static_cast<float>(rhythm) + noise(rng);
    }
  }
  // 100 + 1 + 400 = 501 samples, the trigger sample included.
  const int length = d.preSamples + 1 + d.postSamples;
  const auto shapes = artifactShapes(length);
  std::normal_distribution<float> weight(1.0f, 0.8f);
  d.recorded = d.clean;
  for (int ch = 0; ch < kChannels; ++ch) {
    // Channel gain grows 60, 70, ..., 130. Each trigger draws fresh weights around 1, so every
    // epoch is a different mix of the same three shapes.
    const float gain = 60.0f + 10.0f * ch;
    for (int t : d.triggers) {
      const float w1 = gain * weight(rng);
      const float w2 = -0.6f * gain * weight(rng);
      const float w3 = 0.4f * gain * weight(rng);
      for (int i = 0; i < length; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        // Index t - preSamples + i covers t-100..t+400, which the trigger placement keeps in
        // range.
        d.recorded[ch][static_cast<std::size_t>(t - d.preSamples + i)] +=
            w1 * shapes[0][at] + w2 * shapes[1][at] + w3 * shapes[2][at];
      }
    }
  }
  return d;
}

bool saveFloatRecording(const std::string& path, const Channels& channels, float fs, unsigned ordering) {
  ctc::CtcFile file;
  file.DataType = static_cast<uint32_t>(ctc::CtcDataType::Float32);
  file.SampleOrdering = ordering;
  file.NrOfChannels = static_cast<uint32_t>(channels.size());
  file.NrOfSamples = channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size());
  file.SamplingFrequency = fs;
  const std::size_t nch = channels.size();
  const std::size_t ns = file.NrOfSamples;
  file.FloatSamples.resize(nch * ns);
  for (std::size_t ch = 0; ch < nch; ++ch) {
    for (std::size_t s = 0; s < ns; ++s)
      file.FloatSamples[ordering == 1 ? ch * ns + s : s * nch + ch] = channels[ch][s];
  }
  // Only a return of 1 from saveCtcFile counts as success.
  return ctc::saveCtcFile(file, path) == 1;
}

} // namespace basisclean_demo
