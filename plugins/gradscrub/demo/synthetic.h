// The synthetic in-scanner recording of the Gradscrub demo, tests and benchmark: MR-gradient bursts
// at a known slice and volume timing, heart pulses at known beats and EEG, each kept apart as the
// truth, generated block by block so that a long recording never has to be whole in memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gradscrub_demo {

// splitmix64 with Box-Muller normals: the same numbers on every platform, unlike the standard
// library's distributions (the recording's and the heart-pulse gate measurement's).
class Random {
public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t bits() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In (0, 1].
  double uniform() { return (static_cast<double>(bits() >> 11) + 1.0) * 0x1.0p-53; }
  double normal() {
    if (spare_) {
      spare_ = false;
      return spareValue_;
    }
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double a = 6.28318530717958647692 * uniform();
    spare_ = true;
    spareValue_ = r * std::sin(a);
    return r * std::cos(a);
  }

private:
  uint64_t state_;
  bool spare_ = false;
  double spareValue_ = 0.0;
};

struct RecordingSpec {
  int channels = 8;
  double samplingRate = 5000.0;
  double seconds = 90.0;
  // The MR sequence: volumes of slicesPerVolume slices with a quiet gap after the last slice.
  // Onsets fall between samples, and the volume duration is no multiple of an alpha period.
  int slicesPerVolume = 20;
  double sliceDuration = 0.0873;    // s
  double burstLength = 0.0601;      // s of gradient activity at the start of each slice
  double volumeDuration = 2.0131;   // TR, s; the gap is TR - slicesPerVolume x sliceDuration
  double firstSliceOnset = 1.23457; // s
  double scannerStopsBefore = 0.8;  // s before the end: no volume is cut by the recording's end
  // Mean beat spacing and first beat, s; the spacing drifts slowly and jitters from beat to beat.
  double beatSpacing = 0.93;
  double firstBeat = 0.61;
  bool heartPulses = true;
  uint64_t seed = 1;
};

// The timing the recording was made with, in seconds from its first sample.
struct RecordingTruth {
  double samplingRate = 0.0;
  int64_t samples = 0;
  int channels = 0;
  int slicesPerVolume = 0;
  int volumes = 0;
  double sliceDuration = 0.0;
  double volumeDuration = 0.0;
  double firstSliceOnset = 0.0;
  std::vector<double> beats; // empty without heart pulses

  double volumeOnset(int v) const { return firstSliceOnset + v * volumeDuration; }
};

// The gradient bursts, as a sum of three basis waveforms (components between 150 and 440 Hz under
// raised-cosine edges of 10 ms, so practically nothing lies above fs / 8 at 5 kHz) mixed with
// channel weights; heart pulses as three damped rhythms after each beat, mixed per channel as well,
// so both artifacts differ in shape and size from channel to channel. EEG: narrow-band alpha near
// 10 Hz (resonant noise, so its phase is random), slow background activity and white noise.
class RecordingGenerator {
public:
  explicit RecordingGenerator(const RecordingSpec& spec);
  ~RecordingGenerator();
  RecordingGenerator(const RecordingGenerator&) = delete;
  RecordingGenerator& operator=(const RecordingGenerator&) = delete;

  const RecordingTruth& truth() const { return truth_; }

  // The next count samples of every channel, interleaved (sample after sample, channel fastest),
  // in microvolts: the recording and, where not null, its EEG alone and its heart pulses alone.
  void next(int64_t count, float* recorded, float* eeg, float* pulse);

private:
  struct Channel;
  double gradientBasis(int j, double tau) const;
  double pulseBasis(int j, double tau) const;

  RecordingSpec spec_;
  RecordingTruth truth_;
  std::vector<double> sliceOnsets_;
  std::vector<double> beatAmplitudes_;
  std::vector<std::unique_ptr<Channel>> channels_;
  int64_t position_ = 0;
  std::size_t slice_ = 0; // first burst that may still cover the next sample
  std::size_t beat_ = 0;  // first beat whose pulse may still cover the next sample
};

// Writes a float32 interleaved CTC of spec's recording to path, block by block (the save writes
// beside path and renames). Where eegPath and pulsePath are not empty, the EEG alone and the heart
// pulses alone go there the same way. False, with error, when a file cannot be written.
bool writeRecording(const RecordingSpec& spec, const std::string& path, const std::string& eegPath,
                    const std::string& pulsePath, RecordingTruth& truth, std::string& error);

// The truth as a text file of "key value ..." lines, and back.
bool writeTruth(const std::string& path, const RecordingTruth& truth, std::string& error);
bool readTruth(const std::string& path, RecordingTruth& truth, std::string& error);

} // namespace gradscrub_demo
