// Runs of consecutive samples of one channel, moved as 32-bit floats in and out of a CtcFile.
#include "formats/ctc/channelruns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "formats/ctc/runcache.h"

namespace ctc {

namespace {

// Passed to reportRefusal when a run is asked for an ordering this code does not place, or a data
// type that has no scale here.
constexpr const char* kUnsupportedOrdering = "Unsupported SampleOrdering for this function.";
constexpr const char* kUnsupportedDatatype = "Unsupported Datatype.";

// Stored elements first, first + stride, ... of the file's samples.
struct Run {
  // Element index into the whole sample array; block runs already include BlockStart.
  uint64_t first;
  // Distance in elements between consecutive samples of the run; 1 means contiguous.
  uint64_t stride;
};

// Physical value = stored * gain + offset; the defaults make Float32 data pass through unchanged.
struct Scale {
  float offset = 0.0f;
  float gain = 1.0f;
};

// NaN gives 0, values at or beyond a limit give that limit, and the rest truncate toward zero: for
// int8_t, 200.7 gives 127 and -3.9 gives -3.
template <typename T> T clampTruncated(float v) {
  constexpr float lo = static_cast<float>(std::numeric_limits<T>::min());
  constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
  if (std::isnan(v))
    return 0;
  if (v <= lo)
    return std::numeric_limits<T>::min();
  if (v >= hi)
    return std::numeric_limits<T>::max();
  return static_cast<T>(v); // inside the range: truncation toward zero is defined
}

// Only orderings 1 and 2 are placed; block orderings reach the default and are refused. The sum s0
// + n is taken in 64 bits so a run near 2^32 samples cannot wrap past the check.
bool continuousRun(const CtcFile& f, uint32_t ch, uint32_t s0, uint32_t n, Run& run) {
  if (f.FileVersion == 0 || ch >= f.NrOfChannels || uint64_t(s0) + n > f.NrOfSamples)
    return false;
  switch (f.SampleOrdering) {
  case 1:
    // Each channel's samples are contiguous: with 1000 samples per channel, channel 2 from sample
    // 10 starts at element 2010 with stride 1.
    run = {uint64_t(ch) * f.NrOfSamples + s0, 1};
    return true;
  case 2:
    // Samples alternate across channels: with 4 channels, channel 2 from sample 10 starts at
    // element 42 and steps by 4.
    run = {uint64_t(s0) * f.NrOfChannels + ch, f.NrOfChannels};
    return true;
  default:
    reportRefusal(kUnsupportedOrdering);
    return false;
  }
}

// r0 is counted from the trigger, so start = pre + r0: with 100 pre- and 400 post-trigger samples,
// r0 = -50 and n = 20 gives samples 50..69 of a 500-sample epoch. A stored epoch count of 0 is
// taken as one epoch, as in the block sizes used at open.
bool blockRun(const CtcFile& f, uint32_t b, uint32_t e, uint32_t ch, int32_t r0, uint32_t n, Run& run) {
  if (f.FileVersion == 0 || ch >= f.NrOfChannels || b >= f.NrOfBlocks)
    return false;
  // The tables are indexed by b below, so a record whose tables are shorter than NrOfBlocks is
  // refused rather than read past.
  if (f.NrOfEpochs.size() <= b || f.NrOfPreTriggerSamples.size() <= b ||
      f.NrOfPostTriggerSamples.size() <= b || f.BlockStart.size() <= b) {
    return false;
  }
  const uint64_t nch = f.NrOfChannels;
  const uint64_t pre = f.NrOfPreTriggerSamples[b];
  const uint64_t length = pre + f.NrOfPostTriggerSamples[b];
  const uint64_t epochs = f.NrOfEpochs[b] == 0 ? 1 : f.NrOfEpochs[b];
  const int64_t start = static_cast<int64_t>(pre) + r0;
  if (start < 0 || uint64_t(start) + n > length || e >= epochs)
    return false;
  const uint64_t t0 = static_cast<uint64_t>(start);
  uint64_t offset;
  switch (f.SampleOrdering) {
  case 3:
    // Epoch, then channel, then sample: epoch 1, channel 2 of 4, t0 50, length 500 gives (4 + 2) *
    // 500 + 50 = 3050.
    offset = (e * nch + ch) * length + t0;
    run.stride = 1;
    break;
  case 4:
    offset = (e * length + t0) * nch + ch;
    run.stride = nch;
    break;
  case 5:
    // Epochs vary fastest, so consecutive samples of one epoch lie epochs elements apart.
    offset = (ch * length + t0) * epochs + e;
    run.stride = epochs;
    break;
  case 6:
    offset = (t0 * nch + ch) * epochs + e;
    run.stride = nch * epochs;
    break;
  default:
    reportRefusal(kUnsupportedOrdering);
    return false;
  }
  // Offsets inside a block are relative, so the block's first element is added last.
  run.first = f.BlockStart[b] + offset;
  return true;
}

// DataType 1 uses the identity scale; 3, 4 and 5 use the channel's own offset and gain and fail
// quietly when those tables are shorter than the channel index. Every other type is reported and
// refused, and transfer relies on this to keep its default branch to type 5.
bool selectScale(const CtcFile& f, uint32_t ch, Scale& scale) {
  switch (f.DataType) {
  case 1:
    scale = Scale();
    return true;
  case 3:
  case 4:
  case 5:
    if (ch >= f.ChannelOffsets.size() || ch >= f.ChannelGains.size())
      return false;
    scale = {f.ChannelOffsets[ch], f.ChannelGains[ch]};
    return true;
  default:
    reportRefusal(kUnsupportedDatatype);
    return false;
  }
}

// Converts between one stored element type and physical floats.
template <typename Stored> struct Codec {
  static float toPhysical(Stored r, const Scale& s) { return static_cast<float>(r) * s.gain + s.offset; }
  // Division happens in single precision before clamping; with offset 0.1 and gain 0.5, x = 3.3
  // gives about 6.4 and stores 6. A zero gain yields an infinity or NaN, which clampTruncated
  // turns into a limit or 0.
  static Stored toStored(float x, const Scale& s) { return clampTruncated<Stored>((x - s.offset) / s.gain); }
};
// Used for ScaledFloat32, where the stored float is scaled but not clamped or truncated.
template <> struct Codec<float> {
  static float toPhysical(float r, const Scale& s) { return s.gain * r + s.offset; }
  static float toStored(float x, const Scale& s) { return (x - s.offset) / s.gain; }
};

// Plain Float32 samples are stored as the caller gives them.
struct RawFloatCodec {
  static float toPhysical(float r, const Scale&) { return r; }
  static float toStored(float x, const Scale&) { return x; }
};

// A zero-length run is refused; otherwise the last index, (n - 1) * stride + first, must be
// computable by checkedMulAdd and lie inside the array.
bool runInsideArray(const Run& run, uint32_t n, std::size_t size) {
  uint64_t last;
  return n > 0 && checkedMulAdd(n - 1, run.stride, run.first, last) && last < size;
}

template <typename Stored, typename C>
bool moveInMemory(std::vector<Stored>& samples, const Run& run, const Scale& s, float* buffer, uint32_t n,
                  bool write) {
  if (!runInsideArray(run, n, samples.size()))
    return false;
  for (uint32_t i = 0; i < n; ++i) {
    // i is widened by the 64-bit stride, so the index is computed in 64 bits.
    Stored& stored = samples[static_cast<std::size_t>(run.first + i * run.stride)];
    if (write) {
      stored = C::toStored(buffer[i], s);
    } else {
      buffer[i] = C::toPhysical(stored, s);
    }
  }
  return true;
}

// Stored elements, in the file's byte order, between the record's disk samples and `stored`.
// Only channel runs reach here on an Interleaved file, so the run's first element gives its
// channel and first sample.
bool moveStored(CtcFile& f, const Run& run, void* stored, uint32_t n, bool write) {
  // For Interleaved files the run cache gets the first chance; first = sample * nch + ch, so with
  // 4 channels element 42 is channel 2, sample 10.
  if (f.SampleOrdering == 2) {
    const uint64_t nch = f.NrOfChannels;
    CachedRun cached =
        moveCachedRun(f, static_cast<uint32_t>(run.first % nch), run.first / nch, n, stored, write);
    // NotServed falls through to the strided disk move; any other result is final.
    if (cached != CachedRun::NotServed)
      return cached == CachedRun::Done;
  }
  DiskArray& disk = *f.DiskSamples;
  // Only a transfer of all n elements counts as success.
  return write ? writeDiskArrayStrided(disk, run.first, run.stride, n, stored) == n
               : readDiskArrayStrided(disk, run.first, run.stride, n, stored) == n;
}

template <typename Stored, typename C>
bool moveOnDisk(CtcFile& f, const Run& run, const Scale& s, float* buffer, uint32_t n, bool write) {
  // The disk array's element width must match the type the codec expects, or the bytes would be
  // misread.
  if (f.DiskSamples->ElementSize != sizeof(Stored))
    return false;
  // Plain floats already in the file's byte order move straight to or from the caller.
  if constexpr (std::is_same_v<C, RawFloatCodec>) {
    // On a little-endian host the caller's floats are moved directly; elsewhere they go through
    // the swapping path below.
    if (kHostIsLittleEndian)
      return moveStored(f, run, buffer, n, write);
  }
  // Conversions use this separate vector, so a write leaves the caller's buffer untouched; its
  // allocation may throw bad_alloc, which finish catches.
  std::vector<Stored> stored(n);
  if (write) {
    for (uint32_t i = 0; i < n; ++i)
      stored[i] = C::toStored(buffer[i], s);
    // moveStored expects the file's byte order, so converted values are swapped before writing and
    // after reading.
    swapToNative(stored.data(), sizeof(Stored), n);
    return moveStored(f, run, stored.data(), n, true);
  }
  if (!moveStored(f, run, stored.data(), n, false))
    return false;
  swapToNative(stored.data(), sizeof(Stored), n);
  for (uint32_t i = 0; i < n; ++i)
    buffer[i] = C::toPhysical(stored[i], s);
  return true;
}

template <typename Stored, typename C>
bool moveSamples(CtcFile& f, std::vector<Stored>& samples, const Run& run, const Scale& s, float* buffer,
                 uint32_t n, bool write) {
  // A disk-backed record ignores the in-memory vector passed in.
  if (f.DiskSamples)
    return moveOnDisk<Stored, C>(f, run, s, buffer, n, write);
  return moveInMemory<Stored, C>(samples, run, s, buffer, n, write);
}

bool transfer(CtcFile& f, const Run& run, uint32_t ch, float* buffer, uint32_t n, bool write) {
  Scale s;
  if (!selectScale(f, ch, s))
    return false;
  // DataType 5 reaches the default branch; selectScale has already refused the other unlisted
  // types.
  switch (f.DataType) {
  case 1:
    return moveSamples<float, RawFloatCodec>(f, f.FloatSamples, run, s, buffer, n, write);
  case 3:
    return moveSamples<int16_t, Codec<int16_t>>(f, f.Int16Samples, run, s, buffer, n, write);
  case 4:
    return moveSamples<int8_t, Codec<int8_t>>(f, f.Int8Samples, run, s, buffer, n, write);
  default:
    return moveSamples<float, Codec<float>>(f, f.FloatSamples, run, s, buffer, n, write);
  }
}

// The caller's buffer is only read when writing; conversions go through separate storage.
uint32_t finish(CtcFile& f, const Run& run, uint32_t ch, float* buffer, uint32_t n, bool write) {
  // Returns n only when the whole run moved. A failed or out-of-memory read fills the caller's
  // buffer with zeros, so no partially read data is handed back.
  bool ok;
  try {
    ok = transfer(f, run, ch, buffer, n, write);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok && !write && buffer)
    std::fill(buffer, buffer + n, 0.0f);
  return ok ? n : 0;
}

} // namespace

// Exposes the clamped, truncating int16_t conversion used for writes, so callers can predict
// stored values.
int16_t toStoredInt16(float x, float offset, float gain) {
  return Codec<int16_t>::toStored(x, {offset, gain});
}
int8_t toStoredInt8(float x, float offset, float gain) {
  return Codec<int8_t>::toStored(x, {offset, gain});
}

uint32_t readChannelSamples(float* dst, CtcFile& file, uint32_t channel, uint32_t s0, uint32_t n) {
  Run run;
  // A null buffer, an empty run or a refused run returns 0 without touching the file or the
  // buffer.
  if (!dst || n == 0 || !continuousRun(file, channel, s0, n, run))
    return 0;
  return finish(file, run, channel, dst, n, false);
}

uint32_t writeChannelSamples(const float* src, CtcFile& file, uint32_t channel, uint32_t s0, uint32_t n) {
  Run run;
  if (!src || n == 0 || !continuousRun(file, channel, s0, n, run))
    return 0;
  // The write path only reads from the buffer, so dropping const does not modify the caller's
  // data.
  return finish(file, run, channel, const_cast<float*>(src), n, true);
}

uint32_t readBlockSamples(float* dst, CtcFile& file, uint32_t block, uint32_t epoch, uint32_t channel,
                          int32_t r0, uint32_t n) {
  Run run;
  if (!dst || n == 0 || !blockRun(file, block, epoch, channel, r0, n, run))
    return 0;
  // Same checks and result rule as readChannelSamples, with the run placed by blockRun.
  return finish(file, run, channel, dst, n, false);
}

uint32_t writeBlockSamples(const float* src, CtcFile& file, uint32_t block, uint32_t epoch, uint32_t channel,
                           int32_t r0, uint32_t n) {
  Run run;
  if (!src || n == 0 || !blockRun(file, block, epoch, channel, r0, n, run))
    return 0;
  return finish(file, run, channel, const_cast<float*>(src), n, true);
}

} // namespace ctc
