// The synthetic in-scanner recording: generator, block-wise CTC writer and the truth file.
#include "plugins/gradscrub/demo/synthetic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <variant>

#include "formats/bytes.h"
#include "safefile/safefile.h"

namespace gradscrub_demo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBurstEdge = 0.010;   // s, raised-cosine rise and fall of every burst
constexpr double kPulseLength = 0.55;  // s of heart-pulse artifact after each beat
constexpr double kAlphaBandwidth = 1.; // Hz, of the alpha resonance
constexpr double kWarmUp = 2.0;        // s the EEG runs before the first sample (settled resonance)

// Returns -1 or +1 with equal chance, which gives each artifact weight a random sign.
double sign(Random& r) {
  return r.uniform() < 0.5 ? -1.0 : 1.0;
}

} // namespace

// One channel: its artifact weights and the state of its EEG.
struct RecordingGenerator::Channel {
  explicit Channel(uint64_t seed) : noise(seed) {}
  Random noise;
  double gradient[3] = {0, 0, 0};
  double pulse[3] = {0, 0, 0};
  double a1 = 0, a2 = 0, alphaDrive = 0, alpha1 = 0, alpha2 = 0; // x = a1 x' + a2 x'' + drive e
  double slowPole = 0, slowDrive = 0, slow = 0;                  // x = pole x' + drive e
  double white = 0;

  // Advances one sample: an AR(2) alpha resonance, an AR(1) slow component and white noise. Every
  // call draws three normals in a fixed order, so a channel's seed alone fixes its EEG.
  double eeg() {
    const double alpha = a1 * alpha1 + a2 * alpha2 + alphaDrive * noise.normal();
    alpha2 = alpha1;
    alpha1 = alpha;
    slow = slowPole * slow + slowDrive * noise.normal();
    return alpha + slow + white * noise.normal();
  }
};

RecordingGenerator::RecordingGenerator(const RecordingSpec& spec) : spec_(spec) {
  const double fs = spec.samplingRate;
  truth_.samplingRate = fs;
  // 60 s at 1000 Hz gives 60000 samples.
  truth_.samples = static_cast<int64_t>(std::llround(spec.seconds * fs));
  truth_.channels = spec.channels;
  truth_.slicesPerVolume = spec.slicesPerVolume;
  truth_.sliceDuration = spec.sliceDuration;
  truth_.volumeDuration = spec.volumeDuration;
  truth_.firstSliceOnset = spec.firstSliceOnset;
  const double scanEnd = spec.seconds - spec.scannerStopsBefore;
  // Counts only whole volumes that start at the first onset and end before the scanner stops. With
  // 60 s, a stop 2 s early, an onset at 1 s and 2 s volumes, floor(57 / 2) gives 28; a negative
  // count is clamped to 0.
  truth_.volumes =
      std::max(0, static_cast<int>(std::floor((scanEnd - spec.firstSliceOnset) / spec.volumeDuration)));
  for (int v = 0; v < truth_.volumes; ++v)
    for (int s = 0; s < spec.slicesPerVolume; ++s)
      sliceOnsets_.push_back(truth_.volumeOnset(v) + s * spec.sliceDuration);

  // The beats, the channel design and each channel's noise draw from separate generators, so
  // drawing from one never shifts the others.
  Random heart(spec.seed * 7919 + 1);
  if (spec.heartPulses) {
    for (double t = spec.firstBeat; t < spec.seconds;) {
      truth_.beats.push_back(t);
      // The beat amplitude swings ±8 % over a 4.7 s period.
      beatAmplitudes_.push_back(1.0 + 0.08 * std::sin(2.0 * kPi * t / 4.7));
      const double drift = 1.0 + 0.08 * std::sin(2.0 * kPi * t / 19.3);
      // The jitter is clamped to ±0.1, so a spacing stays between 0.82 and 1.18 times beatSpacing
      // and t keeps rising.
      const double jitter = std::clamp(0.035 * heart.normal(), -0.1, 0.1);
      t += spec.beatSpacing * (drift + jitter);
    }
  }

  Random design(spec.seed * 104729 + 3);
  for (int c = 0; c < spec.channels; ++c) {
    auto ch = std::make_unique<Channel>(spec.seed * 1000003 + static_cast<uint64_t>(c) * 7777 + 11);
    for (double& g : ch->gradient)
      g = sign(design) * (1000.0 + 2000.0 * design.uniform());
    for (double& p : ch->pulse)
      p = sign(design) * (15.0 + 45.0 * design.uniform());
    const double alphaRms = 4.0 + 6.0 * design.uniform();
    const double alphaHz = 9.6 + 0.8 * design.uniform();
    // A pole radius of exp(-π B / fs) gives the resonance a bandwidth of about B Hz, and a1 places
    // it at alphaHz.
    const double r = std::exp(-kPi * kAlphaBandwidth / fs);
    ch->a1 = 2.0 * r * std::cos(2.0 * kPi * alphaHz / fs);
    ch->a2 = -r * r;
    // gain is the stationary variance of this AR(2) process per unit drive variance, so scaling
    // the drive by 1 / sqrt(gain) makes the alpha rms alphaRms.
    const double gain =
        (1.0 - ch->a2) / ((1.0 + ch->a2) * ((1.0 - ch->a2) * (1.0 - ch->a2) - ch->a1 * ch->a1));
    ch->alphaDrive = alphaRms / std::sqrt(gain);
    const double slowRms = 3.0 + 3.0 * design.uniform();
    // A pole for a 5 Hz corner; the drive sqrt(1 - pole²) keeps the stationary rms at slowRms, and
    // the slow state starts drawn at that rms.
    ch->slowPole = std::exp(-2.0 * kPi * 5.0 / fs);
    ch->slowDrive = slowRms * std::sqrt(1.0 - ch->slowPole * ch->slowPole);
    ch->slow = slowRms * ch->noise.normal();
    ch->white = 0.7;
    // The alpha states start at zero; two seconds of discarded samples let the resonance settle
    // before the first recorded sample.
    for (int64_t k = 0; k < static_cast<int64_t>(kWarmUp * fs); ++k)
      ch->eeg();
    channels_.push_back(std::move(ch));
  }
}

RecordingGenerator::~RecordingGenerator() = default;

// Zero outside [0, burstLength). Inside, 10 ms raised-cosine edges fade in and out, and each of
// the three bases mixes its own frequencies.
double RecordingGenerator::gradientBasis(int j, double tau) const {
  const double length = spec_.burstLength;
  if (tau < 0.0 || tau >= length)
    return 0.0;
  double edge = 1.0;
  if (tau < kBurstEdge)
    edge = 0.5 - 0.5 * std::cos(kPi * tau / kBurstEdge);
  else if (tau > length - kBurstEdge)
    edge = 0.5 - 0.5 * std::cos(kPi * (length - tau) / kBurstEdge);
  const double w = 2.0 * kPi * tau;
  switch (j) {
  case 0:
    return edge * std::sin(420.0 * w);
  case 1:
    return edge * (std::sin(150.0 * w + 0.3) + 0.6 * std::sin(300.0 * w + 1.1));
  default:
    return edge * (std::sin(230.0 * w + 0.9) + 0.4 * std::sin(360.0 * w + 2.0));
  }
}

double RecordingGenerator::pulseBasis(int j, double tau) const {
  if (tau < 0.0 || tau >= kPulseLength)
    return 0.0;
  // A sin² envelope rises from zero at the beat and falls back to zero at 0.55 s.
  const double rise = std::sin(kPi * tau / kPulseLength);
  const double envelope = rise * rise;
  const double w = 2.0 * kPi * tau;
  switch (j) {
  case 0:
    return envelope * std::sin(4.0 * w);
  case 1:
    return envelope * std::sin(6.5 * w + 1.0);
  default:
    return envelope * std::cos(2.3 * w);
  }
}

// Writes count samples interleaved, the channels of one sample side by side, and continues from
// position_ across calls.
void RecordingGenerator::next(int64_t count, float* recorded, float* eeg, float* pulse) {
  const auto channels = static_cast<std::size_t>(spec_.channels);
  const std::vector<double>& beats = truth_.beats;
  for (int64_t i = 0; i < count; ++i, ++position_) {
    const double t = static_cast<double>(position_) / spec_.samplingRate;
    // Time only grows, so the cursor skips bursts that have already ended; the next loop then sums
    // every burst that has started and not ended, which lets overlapping slices add up.
    while (slice_ < sliceOnsets_.size() && t - sliceOnsets_[slice_] >= spec_.burstLength)
      ++slice_;
    double g[3] = {0, 0, 0};
    for (std::size_t b = slice_; b < sliceOnsets_.size() && sliceOnsets_[b] <= t; ++b)
      for (int j = 0; j < 3; ++j)
        g[j] += gradientBasis(j, t - sliceOnsets_[b]);
    // Heart pulses use the same cursor scheme, with each pulse scaled by its beat's amplitude.
    while (beat_ < beats.size() && t - beats[beat_] >= kPulseLength)
      ++beat_;
    double p[3] = {0, 0, 0};
    for (std::size_t b = beat_; b < beats.size() && beats[b] <= t; ++b)
      for (int j = 0; j < 3; ++j)
        p[j] += beatAmplitudes_[b] * pulseBasis(j, t - beats[b]);
    const auto row = static_cast<std::size_t>(i) * channels;
    for (std::size_t c = 0; c < channels; ++c) {
      Channel& ch = *channels_[c];
      // eeg() runs for every channel and sample even when the EEG output is null, so the recording
      // does not depend on which truth files are asked for.
      const double e = ch.eeg();
      const double h = ch.pulse[0] * p[0] + ch.pulse[1] * p[1] + ch.pulse[2] * p[2];
      const double a = ch.gradient[0] * g[0] + ch.gradient[1] * g[1] + ch.gradient[2] * g[2];
      recorded[row + c] = static_cast<float>(e + h + a);
      if (eeg)
        eeg[row + c] = static_cast<float>(e);
      if (pulse)
        pulse[row + c] = static_cast<float>(h);
    }
  }
}

namespace {

// A float32 interleaved CTC written block by block through a pending save.
class CtcWriter {
public:
  bool open(const std::string& path, int channels, int64_t samples, double fs, std::string& error) {
    // An empty path leaves the writer closed; write and commit then succeed without doing
    // anything.
    if (path.empty())
      return true;
    if (!file_.create(path, error))
      return false;
    formats::ByteWriter header;
    // The header is six 32-bit words, the last two the channel and sample counts, followed by the
    // rate as a float and a zero word.
    for (uint32_t v : {1u, 0u, 1u, 2u, static_cast<uint32_t>(channels), static_cast<uint32_t>(samples)})
      header.u32(v);
    header.f32(static_cast<float>(fs));
    header.u32(0);
    return put(header, error);
  }
  bool write(const float* values, std::size_t count, std::string& error) {
    if (!file_.isOpen())
      return true;
    formats::ByteWriter block;
    for (std::size_t i = 0; i < count; ++i)
      block.f32(values[i]);
    return put(block, error);
  }
  bool commit(std::string& error) { return !file_.isOpen() || file_.commit(error); }

private:
  // Writes at the running offset and advances it only after a successful write.
  bool put(const formats::ByteWriter& w, std::string& error) {
    if (file_.writeAt(offset_, w.bytes().data(), w.bytes().size())) {
      offset_ += w.bytes().size();
      return true;
    }
    error = "cannot write '" + file_.temporaryPath() + "'";
    return false;
  }
  safefile::PendingFile file_;
  uint64_t offset_ = 0;
};

} // namespace

// Generates in blocks of 5000 samples, so 12000 samples go as 5000, 5000 and 2000. The three files
// are committed only after every block is written, and truth is set only when all of this
// succeeds.
bool writeRecording(const RecordingSpec& spec, const std::string& path, const std::string& eegPath,
                    const std::string& pulsePath, RecordingTruth& truth, std::string& error) {
  RecordingGenerator generator(spec);
  const RecordingTruth& made = generator.truth();
  CtcWriter recording, eeg, pulse;
  if (!recording.open(path, made.channels, made.samples, made.samplingRate, error) ||
      !eeg.open(eegPath, made.channels, made.samples, made.samplingRate, error) ||
      !pulse.open(pulsePath, made.channels, made.samples, made.samplingRate, error))
    return false;
  const int64_t block = 5000;
  const auto channels = static_cast<std::size_t>(made.channels);
  std::vector<float> r(channels * block), e(channels * block), p(channels * block);
  for (int64_t done = 0; done < made.samples; done += block) {
    const int64_t count = std::min(block, made.samples - done);
    const std::size_t values = channels * static_cast<std::size_t>(count);
    // Skipped outputs get null, so next does not fill them; their writers are closed and ignore
    // the buffers.
    generator.next(count, r.data(), eegPath.empty() ? nullptr : e.data(),
                   pulsePath.empty() ? nullptr : p.data());
    if (!recording.write(r.data(), values, error) || !eeg.write(e.data(), values, error) ||
        !pulse.write(p.data(), values, error))
      return false;
  }
  if (!recording.commit(error) || !eeg.commit(error) || !pulse.commit(error))
    return false;
  truth = made;
  return true;
}

namespace {

// The truth file's numbers: key and member, in writing order; "beats" follows them.
using TruthMember = std::variant<double RecordingTruth::*, int RecordingTruth::*, int64_t RecordingTruth::*>;
// The order of the entries is the order in which they are written, and readTruth requires their
// count.
const std::pair<const char*, TruthMember> kTruthFields[] = {
    {"sampling_rate", &RecordingTruth::samplingRate},
    {"samples", &RecordingTruth::samples},
    {"channels", &RecordingTruth::channels},
    {"slices_per_volume", &RecordingTruth::slicesPerVolume},
    {"volumes", &RecordingTruth::volumes},
    {"slice_duration", &RecordingTruth::sliceDuration},
    {"volume_duration", &RecordingTruth::volumeDuration},
    {"first_slice_onset", &RecordingTruth::firstSliceOnset},
};

} // namespace

bool writeTruth(const std::string& path, const RecordingTruth& truth, std::string& error) {
  std::ostringstream out;
  // 17 significant digits let every double read back exactly.
  out.precision(17);
  out << "# The timing a Gradscrub demo recording was made with (seconds from its first sample)\n";
  for (const auto& [key, member] : kTruthFields) {
    out << key << ' ';
    // std::visit picks the member's type, and .* reads that member from truth.
    std::visit([&](auto m) { out << truth.*m << '\n'; }, member);
  }
  out << "beats";
  for (double b : truth.beats)
    out << ' ' << b;
  out << '\n';
  const std::string text = out.str();
  return safefile::writeFile(path, text.data(), text.size(), error);
}

bool readTruth(const std::string& path, RecordingTruth& truth, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  RecordingTruth read;
  std::size_t fields = 0;
  bool beats = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    // Empty lines and lines starting with '#' are skipped; keys outside the table are ignored.
    if (!(words >> key) || key[0] == '#')
      continue;
    if (key == "beats") {
      // Values are read until the first one that does not parse; a "beats" line with no values
      // still counts as present.
      for (double b; words >> b;)
        read.beats.push_back(b);
      beats = true;
      continue;
    }
    for (const auto& [name, member] : kTruthFields) {
      if (key != name)
        continue;
      if (!std::visit([&](auto m) { return static_cast<bool>(words >> read.*m); }, member)) {
        error = path + ": unreadable value of " + key;
        return false;
      }
      ++fields;
    }
  }
  // Besides the field count and the beats line, the rate must be positive, and the samples,
  // channels and volumes must be at least 1; truth stays untouched on any failure.
  if (fields != std::size(kTruthFields) || !beats || !(read.samplingRate > 0.0) || read.samples <= 0 ||
      read.channels <= 0 || read.volumes < 1) {
    error = path + ": incomplete truth";
    return false;
  }
  truth = read;
  return true;
}

} // namespace gradscrub_demo
