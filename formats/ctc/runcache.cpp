// A bounded write-back cache of whole channels of an Interleaved disk-backed recording.
#include "formats/ctc/runcache.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "formats/ctc/ctcfile.h"
#include "formats/ctc/transpose.h"

namespace ctc {

namespace {

// Holds a 10-minute, 64-channel recording at 5 kHz in 32-bit samples (768 MB) as one group;
// an hour of it takes five groups, so five passes over the file.
constexpr uint64_t kDefaultBudget = uint64_t(1) << 30;
// Rows moved by one transfer; a short run costs the window it lies in, not the whole file. A
// window stays in the second-level cache while its rows are transposed.
constexpr uint64_t kWindowBytes = uint64_t(1) << 18;

std::atomic<uint64_t> gBudget{kDefaultBudget};

// The cache's samples: anonymous memory asking for huge pages, since a group of channels can
// be hundreds of megabytes and faulting it in 4 KiB pages costs more than filling it. Pages are
// not touched here, so windows never used never take memory.
class SampleMemory {
public:
  SampleMemory() = default;
  SampleMemory(const SampleMemory&) = delete;
  SampleMemory& operator=(const SampleMemory&) = delete;
  ~SampleMemory() {
    if (data_)
      ::munmap(data_, bytes_);
  }
  bool allocate(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      return false;
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE); // advice only: ordinary pages serve as well
#endif
    data_ = static_cast<unsigned char*>(p);
    bytes_ = bytes;
    return true;
  }
  unsigned char* get() const {
    return data_;
  }

private:
  unsigned char* data_ = nullptr;
  std::size_t bytes_ = 0;
};

} // namespace

struct ChannelRunCache {
  std::shared_ptr<DiskStream> stream;
  Transpose transpose = nullptr;
  uint64_t base = 0;
  uint32_t width = 0;
  uint32_t channels = 0;
  uint64_t samples = 0; // per channel
  uint64_t rowBytes = 0;
  uint32_t groupSize = 0;
  uint64_t windowRows = 0;
  // Channels first .. first + held - 1, each `samples` elements long, in the file's byte order.
  uint32_t first = 0;
  uint32_t held = 0;
  SampleMemory data;
  // Per window of rows: whether the held channels are loaded there, and whether they changed.
  std::vector<unsigned char> filled;
  std::vector<unsigned char> dirty;
  std::vector<unsigned char> window;

  ChannelRunCache() = default;
  ChannelRunCache(const ChannelRunCache&) = delete;
  ChannelRunCache& operator=(const ChannelRunCache&) = delete;
  // A record dropped without close still gets its changes, when the file can take them.
  ~ChannelRunCache() { switchTo(0, 0); }

  uint64_t windows() const { return filled.size(); }
  uint64_t rowsIn(uint64_t w) const { return std::min(windowRows, samples - w * windowRows); }
  uint64_t offsetOf(uint64_t w) const { return base + w * windowRows * rowBytes; }

  bool transfer(uint64_t w, bool write) {
    if (stream->failed)
      return false;
    std::size_t bytes = static_cast<std::size_t>(rowsIn(w) * rowBytes);
    bool ok = write ? stream->file.writeAt(offsetOf(w), window.data(), bytes)
                    : stream->file.readAt(offsetOf(w), window.data(), bytes);
    if (!ok)
      stream->failed = true;
    return ok;
  }

  // Channels from .. from + count - 1 from the window's rows into the cache, and back.
  void gather(uint64_t w, uint32_t from, uint32_t count) {
    transpose(window.data() + std::size_t(from) * width, rowBytes, rowsIn(w), count,
              data.get() + w * windowRows * width, samples * width);
  }
  void scatter(uint64_t w, uint32_t from, uint32_t count) {
    transpose(data.get() + w * windowRows * width, samples * width, count, rowsIn(w),
              window.data() + std::size_t(from) * width, rowBytes);
  }

  bool fill(uint64_t w) {
    if (!transfer(w, false))
      return false;
    gather(w, first, held);
    filled[w] = 1;
    return true;
  }

  // Puts the changed windows of the held group back and, in the same pass, loads the group
  // first .. first + held - 1 there; the other windows of the new group load when first used.
  // A failure forgets everything held: the stream refuses all later transfers anyway.
  bool switchTo(uint32_t newFirst, uint32_t newHeld) {
    // A group of every channel overwrites whole rows, so nothing needs reading first.
    const bool wholeRows = held == channels;
    bool ok = true;
    for (uint64_t w = 0; w < windows() && ok; ++w) {
      if (!dirty[w]) {
        filled[w] = 0;
        continue;
      }
      ok = wholeRows || transfer(w, false);
      if (!ok)
        break;
      scatter(w, first, held);
      gather(w, newFirst, newHeld);
      ok = transfer(w, true);
      filled[w] = newHeld > 0 ? 1 : 0;
      dirty[w] = 0;
    }
    first = newFirst;
    held = newHeld;
    if (!ok) {
      held = 0;
      std::fill(filled.begin(), filled.end(), 0);
      std::fill(dirty.begin(), dirty.end(), 0);
    }
    return ok;
  }

  bool hold(uint32_t channel) {
    if (channel >= first && channel - first < held)
      return true;
    uint32_t start = channel / groupSize * groupSize;
    return switchTo(start, std::min(groupSize, channels - start));
  }

  bool serve(uint32_t channel, uint64_t s0, uint32_t n, unsigned char* stored, bool write) {
    if (stream->failed || !hold(channel))
      return false;
    const uint64_t w0 = s0 / windowRows;
    const uint64_t w1 = (s0 + n - 1) / windowRows;
    for (uint64_t w = w0; w <= w1; ++w) {
      if (!filled[w] && !fill(w))
        return false;
      if (write)
        dirty[w] = 1;
    }
    unsigned char* at = data.get() + (std::size_t(channel - first) * samples + s0) * width;
    if (write) {
      std::memcpy(at, stored, std::size_t(n) * width);
    } else {
      std::memcpy(stored, at, std::size_t(n) * width);
    }
    return true;
  }
};

namespace {

// A cache for the record, or null when it does not apply or its memory cannot be had.
std::shared_ptr<ChannelRunCache> makeCache(const CtcFile& f) {
  if (!f.DiskSamples || !f.DiskSamples->attached() || f.SampleOrdering != 2 || f.NrOfChannels == 0 ||
      f.NrOfSamples == 0) {
    return nullptr;
  }
  const DiskArray& disk = *f.DiskSamples;
  const Transpose transpose = transposeFor(disk.ElementSize);
  const uint64_t perChannel = uint64_t(f.NrOfSamples) * disk.ElementSize;
  const uint64_t budget = gBudget.load();
  const uint64_t rowBytes = uint64_t(f.NrOfChannels) * disk.ElementSize;
  // A row wider than a window (tens of thousands of channels) gains nothing from the cache.
  if (!transpose || budget < perChannel || rowBytes > kWindowBytes ||
      disk.NrOfElements != uint64_t(f.NrOfChannels) * f.NrOfSamples) {
    return nullptr;
  }
  // Equal groups, as few as the budget allows.
  const uint64_t fit = std::min<uint64_t>(f.NrOfChannels, budget / perChannel);
  const uint64_t groups = (f.NrOfChannels + fit - 1) / fit;
  const uint32_t groupSize = static_cast<uint32_t>((f.NrOfChannels + groups - 1) / groups);
  const uint64_t bytes = groupSize * perChannel;
  if (bytes > std::numeric_limits<std::size_t>::max())
    return nullptr;

  auto c = std::make_shared<ChannelRunCache>();
  c->stream = disk.Stream;
  c->transpose = transpose;
  c->base = disk.BaseOffset;
  c->width = disk.ElementSize;
  c->channels = f.NrOfChannels;
  c->samples = f.NrOfSamples;
  c->rowBytes = rowBytes;
  c->groupSize = groupSize;
  c->windowRows = kWindowBytes / rowBytes;
  const uint64_t windows = (c->samples + c->windowRows - 1) / c->windowRows;
  if (!c->data.allocate(static_cast<std::size_t>(bytes)))
    return nullptr;
  c->filled.assign(static_cast<std::size_t>(windows), 0);
  c->dirty.assign(static_cast<std::size_t>(windows), 0);
  c->window.resize(static_cast<std::size_t>(c->windowRows * c->rowBytes));
  return c;
}

} // namespace

void setChannelRunCacheBudget(uint64_t bytes) {
  gBudget.store(bytes);
}

uint64_t channelRunCacheBudget() {
  return gBudget.load();
}

CachedRun moveCachedRun(CtcFile& f, uint32_t channel, uint64_t s0, uint32_t n, void* stored, bool write) {
  if (!f.DiskSamples || n == 0)
    return CachedRun::NotServed;
  if (f.RunCache && f.RunCache->stream != f.DiskSamples->Stream && !flushChannelRunCache(f))
    return CachedRun::Failed;
  if (!f.RunCache) {
    try {
      f.RunCache = makeCache(f);
    } catch (const std::bad_alloc&) {
      f.RunCache.reset();
    }
    if (!f.RunCache)
      return CachedRun::NotServed;
  }
  bool ok = f.RunCache->serve(channel, s0, n, static_cast<unsigned char*>(stored), write);
  return ok ? CachedRun::Done : CachedRun::Failed;
}

bool flushChannelRunCache(CtcFile& f) {
  if (!f.RunCache)
    return true;
  std::shared_ptr<ChannelRunCache> cache = std::move(f.RunCache);
  return cache->switchTo(0, 0);
}

} // namespace ctc
