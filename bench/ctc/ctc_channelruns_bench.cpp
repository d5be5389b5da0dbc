// Run-by-run access of the artifact removal on a disk-backed 64-channel interleaved recording at
// 5 kHz, against a plain sequential read and write of the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plugins/basisclean/ctc/channelruns.h"
#include "plugins/basisclean/ctc/ctcfile.h"

namespace {

constexpr uint32_t kChannels = 64;
constexpr uint32_t kRate = 5000;
// The removal's defaults at 5 kHz: 500 ms before and 1200 ms after each trigger.
constexpr uint32_t kPre = 2500;
constexpr uint32_t kPost = 6000;
// An epoch spans the trigger sample plus kPre before and kPost after: 2500 + 1 + 6000 = 8501
// samples.
constexpr uint32_t kEpoch = kPre + 1 + kPost;
// Triggers fall every 10,000 samples, two seconds at 5 kHz, so neighbouring 8501-sample epochs
// never overlap.
constexpr uint32_t kTriggerSpacing = 2 * kRate;
constexpr uint32_t kSegment = 100; // trials per segment, read together then written back

// Computed in uint32_t: 10 minutes give 10 * 60 * 5000 = 3,000,000 samples per channel.
uint32_t samplesFor(int minutes) {
  return static_cast<uint32_t>(minutes) * 60u * kRate;
}

// One recording per length, written once per process into a scratch folder.
class Recording {
public:
  // The whole recording is built in memory before it is saved: 10 minutes make 64 * 3,000,000 =
  // 192,000,000 floats, about 768 MB. ok() is true only when saveCtcFile returns 1.
  explicit Recording(int minutes) {
    char pattern[] = "/tmp/ctc_bench_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    folder_ = made ? made : "/tmp";
    path_ = folder_ + "/recording.ctc";
    ctc::CtcFile f;
    f.DataType = 1;
    f.SampleOrdering = 2;
    f.NrOfChannels = kChannels;
    f.NrOfSamples = samplesFor(minutes);
    f.SamplingFrequency = static_cast<float>(kRate);
    f.FloatSamples.resize(uint64_t(kChannels) * f.NrOfSamples);
    for (std::size_t i = 0; i < f.FloatSamples.size(); ++i)
      f.FloatSamples[i] = static_cast<float>(i % 977);
    ok_ = ctc::saveCtcFile(f, path_) == 1;
  }
  ~Recording() {
    std::error_code ec;
    // Errors land in ec and are dropped, so the destructor never throws.
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

private:
  std::string folder_, path_;
  bool ok_ = false;
};

Recording& recording(int minutes) {
  // Each length is built on its first request and kept until the process ends, so both benchmarks
  // with the same argument share one file.
  static std::map<int, std::unique_ptr<Recording>> made;
  auto& r = made[minutes];
  if (!r)
    r = std::make_unique<Recording>(minutes);
  return *r;
}

void BM_SequentialReadWrite(benchmark::State& state) {
  Recording& rec = recording(static_cast<int>(state.range(0)));
  if (!rec.ok())
    return state.SkipWithError("recording not written");
  std::vector<char> chunk(1 << 20);
  for (auto _ : state) {
    ctc::FileHandle file;
    if (!file.openReadWrite(rec.path()))
      return state.SkipWithError("open failed");
    const uint64_t size = file.size();
    // Each 1 MiB chunk is read and written back unchanged at the same offset; the last chunk
    // shrinks to what remains of the file.
    for (uint64_t at = 0; at < size; at += chunk.size()) {
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), size - at));
      if (!file.readAt(at, chunk.data(), n) || !file.writeAt(at, chunk.data(), n)) {
        return state.SkipWithError("transfer failed");
      }
    }
    benchmark::DoNotOptimize(chunk.data());
    state.counters["MB"] = static_cast<double>(size) / 1e6;
  }
}

void BM_ChannelRunsInterleaved(benchmark::State& state) {
  Recording& rec = recording(static_cast<int>(state.range(0)));
  if (!rec.ok())
    return state.SkipWithError("recording not written");
  const uint32_t ns = samplesFor(static_cast<int>(state.range(0)));
  std::vector<uint32_t> starts;
  // The first trigger sits at 2500 + 2500 = 5000, so the first epoch starts at sample 2500; later
  // ones follow every 10,000 while the epoch still ends inside the recording. One minute (300,000
  // samples) gives 29 epochs, the last starting at 282,500.
  for (uint32_t t = kPre + kTriggerSpacing / 4; t + kPost < ns; t += kTriggerSpacing)
    starts.push_back(t - kPre);
  std::vector<float> epochs(std::size_t(kSegment) * kEpoch);
  for (auto _ : state) {
    ctc::CtcFile f;
    if (ctc::openCtcFile(f, rec.path(), 1) != 1)
      return state.SkipWithError("open failed");
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
      // Epochs go in segments of up to 100, and every read of a segment comes before any of its
      // writes. Ten minutes give 299 epochs, so segments of 100, 100 and 99.
      for (std::size_t s = 0; s < starts.size(); s += kSegment) {
        std::size_t k = std::min<std::size_t>(kSegment, starts.size() - s);
        for (std::size_t j = 0; j < k; ++j) {
          ctc::readChannelSamples(&epochs[j * kEpoch], f, ch, starts[s + j], kEpoch);
        }
        for (std::size_t j = 0; j < k; ++j) {
          ctc::writeChannelSamples(&epochs[j * kEpoch], f, ch, starts[s + j], kEpoch);
        }
      }
    }
    ctc::closeCtcFile(f);
    // One read and one write per epoch and channel: one minute gives 2 * 29 * 64 = 3712 runs.
    state.counters["runs"] = static_cast<double>(2 * starts.size() * kChannels);
  }
}

// 1 minute for a quick look; 10 minutes is the size the artifact removal meets in practice.
BENCHMARK(BM_SequentialReadWrite)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelRunsInterleaved)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
