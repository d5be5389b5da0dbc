// Run-by-run access of the artifact removal on a disk-backed 64-channel interleaved recording at
// 5 kHz, against a plain sequential read and write of the same file.
//
// Two settings of the page cache: hot (the file was just written and stays in memory; no data
// reaches the disk while timed) and disk (the file's pages are dropped before, and the changes
// are synced to the disk inside the timing), the two ends between which real runs fall.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "formats/ctc/channelruns.h"
#include "formats/ctc/ctcfile.h"
#include "formats/ctc/runcache.h"
#include "formats/ctc/transpose.h"

namespace {

constexpr uint32_t kChannels = 64;
constexpr uint32_t kRate = 5000;
// The removal's defaults at 5 kHz: 500 ms before and 1200 ms after each trigger.
constexpr uint32_t kPre = 2500;
constexpr uint32_t kPost = 6000;
constexpr uint32_t kEpoch = kPre + 1 + kPost;
constexpr uint32_t kSegment = 100; // trials per segment, read together then written back

// Where the epochs lie and how they are grouped: `count` triggers (0: as many as the recording
// holds), the first at sample `first`, one every `spacing` samples; segments of kSegment trials. A
// short last segment fills its remaining slots by reading the trials kSegment places earlier
// again, and writes back only its own trials, as the removal does.
struct RunPattern {
  uint32_t first;
  uint32_t spacing;
  uint32_t count;
};
constexpr RunPattern kPatterns[] = {
    {kPre + kRate / 2, 2 * kRate, 0}, // 0: an epoch every 2 seconds, none overlapping
    {3000, 4990, 1800},               // 1: the Basisclean benchmark's 1,800 overlapping epochs
};

uint32_t samplesFor(int minutes) {
  return static_cast<uint32_t>(minutes) * 60u * kRate;
}

// One recording per length, written once per process into a scratch folder. Length 0 is the
// recording that CTC_BENCH_FILE names (64 channels, Float32, Interleaved, 5 kHz, as another
// benchmark leaves it), used where it is and kept; the runs write back what they read.
class Recording {
public:
  explicit Recording(int minutes) {
    if (minutes == 0) {
      adopt(std::getenv("CTC_BENCH_FILE"));
      return;
    }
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
    samples_ = f.NrOfSamples;
    error_ = ctc::saveCtcFile(f, path_) == 1 ? nullptr : "recording not written";
  }
  ~Recording() {
    std::error_code ec;
    if (!folder_.empty())
      std::filesystem::remove_all(folder_, ec);
  }
  const std::string& path() const { return path_; }
  uint32_t samples() const { return samples_; }
  // Why the recording cannot be used, or null.
  const char* error() const { return error_; }

private:
  void adopt(const char* path) {
    error_ = "CTC_BENCH_FILE names no 64-channel Float32 Interleaved recording at 5 kHz";
    ctc::CtcFile f;
    if (!path || ctc::openCtcFile(f, path, 1) != 1)
      return;
    if (f.NrOfChannels == kChannels && f.DataType == 1 && f.SampleOrdering == 2 &&
        f.SamplingFrequency == static_cast<float>(kRate)) {
      path_ = path;
      samples_ = f.NrOfSamples;
      error_ = nullptr;
    }
    ctc::closeCtcFile(f);
  }

  std::string folder_, path_;
  uint32_t samples_ = 0;
  const char* error_ = nullptr;
};

Recording& recording(int minutes) {
  static std::map<int, std::unique_ptr<Recording>> made;
  auto& r = made[minutes];
  if (!r)
    r = std::make_unique<Recording>(minutes);
  return *r;
}

// Drops the file's pages from the page cache (after syncing them, so that none stays dirty).
bool dropFromPageCache(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0)
    return false;
  bool ok = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  return ::close(fd) == 0 && ok;
}

bool syncToDisk(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0)
    return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Runs one timed pass of `body` in the page-cache setting `disk` (0 hot, 1 disk).
template <typename Body>
void timedPass(benchmark::State& state, const std::string& path, bool disk, Body body) {
  for (auto _ : state) {
    if (disk) {
      state.PauseTiming();
      bool dropped = dropFromPageCache(path);
      state.ResumeTiming();
      if (!dropped)
        return state.SkipWithError("could not drop the file's pages");
    }
    if (const char* error = body())
      return state.SkipWithError(error);
    if (disk && !syncToDisk(path))
      return state.SkipWithError("sync failed");
  }
}

// Arguments: minutes of recording, page-cache setting.
void BM_SequentialReadWrite(benchmark::State& state) {
  Recording& rec = recording(static_cast<int>(state.range(0)));
  if (rec.error())
    return state.SkipWithError(rec.error());
  std::vector<char> chunk(1 << 20);
  timedPass(state, rec.path(), state.range(1) != 0, [&]() -> const char* {
    ctc::FileHandle file;
    if (!file.openReadWrite(rec.path()))
      return "open failed";
    const uint64_t size = file.size();
    for (uint64_t at = 0; at < size; at += chunk.size()) {
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), size - at));
      if (!file.readAt(at, chunk.data(), n) || !file.writeAt(at, chunk.data(), n))
        return "transfer failed";
    }
    benchmark::DoNotOptimize(chunk.data());
    state.counters["MB"] = static_cast<double>(size) / 1e6;
    return nullptr;
  });
}

std::vector<uint32_t> epochStarts(const RunPattern& pattern, uint32_t ns) {
  std::vector<uint32_t> starts;
  for (uint64_t t = pattern.first; t + kPost < ns && (pattern.count == 0 || starts.size() < pattern.count);
       t += pattern.spacing) {
    starts.push_back(static_cast<uint32_t>(t - kPre));
  }
  return starts;
}

// The removal's order: channel by channel, a segment of epochs read, then its own written back.
// Returns the number of runs.
uint64_t runEveryChannel(ctc::CtcFile& f, const std::vector<uint32_t>& starts, std::vector<float>& epochs) {
  const std::size_t trials = starts.size();
  uint64_t runs = 0;
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    for (std::size_t s = 0; s < trials; s += kSegment) {
      for (std::size_t j = 0; j < kSegment && j < trials; ++j) {
        const std::size_t u = s + j;
        ctc::readChannelSamples(&epochs[j * kEpoch], f, ch, starts[u < trials ? u : u - kSegment], kEpoch);
        ++runs;
      }
      for (std::size_t j = 0; j < kSegment && s + j < trials; ++j, ++runs)
        ctc::writeChannelSamples(&epochs[j * kEpoch], f, ch, starts[s + j], kEpoch);
    }
  }
  return runs;
}

// Arguments: minutes of recording, the channel cache's budget in MiB (0: no cache), page-cache
// setting, run pattern (kPatterns).
void BM_ChannelRunsInterleaved(benchmark::State& state) {
  Recording& rec = recording(static_cast<int>(state.range(0)));
  if (rec.error())
    return state.SkipWithError(rec.error());
  const uint64_t budgetBefore = ctc::channelRunCacheBudget();
  ctc::setChannelRunCacheBudget(static_cast<uint64_t>(state.range(1)) << 20);
  const std::vector<uint32_t> starts = epochStarts(kPatterns[state.range(3)], rec.samples());
  std::vector<float> epochs(std::size_t(kSegment) * kEpoch);
  timedPass(state, rec.path(), state.range(2) != 0, [&]() -> const char* {
    ctc::CtcFile f;
    if (ctc::openCtcFile(f, rec.path(), 1) != 1)
      return "open failed";
    const uint64_t runs = runEveryChannel(f, starts, epochs);
    if (ctc::closeCtcFile(f) != 1)
      return "close failed";
    state.counters["runs"] = static_cast<double>(runs);
    return nullptr;
  });
  ctc::setChannelRunCacheBudget(budgetBefore);
}

// For reference: the whole recording in memory, the same runs, then saved to a new file.
void BM_ChannelRunsInMemory(benchmark::State& state) {
  Recording& rec = recording(static_cast<int>(state.range(0)));
  if (rec.error())
    return state.SkipWithError(rec.error());
  const std::vector<uint32_t> starts = epochStarts(kPatterns[0], rec.samples());
  std::vector<float> epochs(std::size_t(kSegment) * kEpoch);
  const std::string saved = rec.path() + ".saved";
  for (auto _ : state) {
    ctc::CtcFile f;
    if (ctc::openCtcFile(f, rec.path(), 0) != 1)
      return state.SkipWithError("open failed");
    runEveryChannel(f, starts, epochs);
    if (ctc::saveCtcFile(f, saved) != 1)
      return state.SkipWithError("save failed");
    ctc::closeCtcFile(f);
  }
  std::remove(saved.c_str());
}

// The floor of the cache's work: the 10-minute recording transposed once, 256 KiB of rows at a
// time, into channel-major order (argument 0) or back (argument 1), in memory already touched.
void BM_TransposeRecording(benchmark::State& state) {
  const uint64_t ns = samplesFor(10), rowBytes = kChannels * 4, windowRows = (256 * 1024) / rowBytes;
  std::vector<unsigned char> channels(ns * rowBytes, 1), window(windowRows * rowBytes, 2);
  const ctc::Transpose transpose = ctc::transposeFor(4);
  for (auto _ : state) {
    for (uint64_t r0 = 0; r0 < ns; r0 += windowRows) {
      const uint64_t n = std::min(windowRows, ns - r0);
      if (state.range(0) == 0) {
        transpose(window.data(), rowBytes, n, kChannels, channels.data() + r0 * 4, ns * 4);
      } else {
        transpose(channels.data() + r0 * 4, ns * 4, kChannels, n, window.data(), rowBytes);
      }
    }
    benchmark::DoNotOptimize(channels.data());
  }
}

// 1 minute for a quick look; 10 minutes is the size the artifact removal meets in practice. The
// runs without a cache are slow (every channel moves the whole file), so only 1 minute of them.
// 30 minutes with pattern 1 is the Basisclean benchmark's recording and runs (3 groups of
// channels); length 0 runs them on the file that benchmark leaves (CTC_BENCH_FILE), skipped when
// none is named. Each repetition opens the recording afresh, as the plug-in does once per run.
BENCHMARK(BM_SequentialReadWrite)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({30, 0})
    ->Args({0, 0})
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelRunsInterleaved)
    ->Args({1, 0, 0, 0})
    ->Args({1, 1024, 0, 0})
    ->Args({10, 256, 0, 0})
    ->Args({10, 512, 0, 0})
    ->Args({10, 1024, 0, 0})
    ->Args({10, 512, 1, 0})
    ->Args({10, 1024, 1, 0})
    ->Args({30, 1024, 0, 1})
    ->Args({0, 1024, 0, 1})
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransposeRecording)->Arg(0)->Arg(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelRunsInMemory)->Arg(10)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
