// Fuzz entry point of Gradscrub's own CTC header reader: the input is a whole source file (in
// memory, read through a real file descriptor). Whatever the bytes, a refused header leaves the
// source as it was and has a message; a read header describes samples that lie inside the file,
// with a channel count, rate and scaling the run can use, and its last sample can be read.
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/gradscrub/channelfiles.h"

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

const int kInput = ::memfd_create("gradscrub_ctc_header", 0);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (kInput < 0 || ::ftruncate(kInput, 0) != 0 ||
      (size > 0 && ::pwrite(kInput, data, size, 0) != static_cast<ssize_t>(size)))
    return 0;
  gradscrub::SourceFile file;
  check(file.open("/proc/self/fd/" + std::to_string(kInput)));
  check(file.size() == size);
  gradscrub::CtcSource s;
  s.channelCount = -7;
  int channel = -1;
  const gradscrub::HeaderFault fault = gradscrub::readCtcHeader(file, s, &channel);
  if (fault != gradscrub::HeaderFault::None) {
    check(s.channelCount == -7 && s.gains.empty());
    check(!gradscrub::headerFaultMessage(fault, channel).empty());
    if (fault == gradscrub::HeaderFault::Scaling)
      check(channel >= 0 && channel < static_cast<int>(gradscrub::kMaxSourceChannels));
    return 0;
  }
  check(s.channelCount >= 1 && s.channelCount <= static_cast<int32_t>(gradscrub::kMaxSourceChannels));
  check(s.sampleCount >= 2);
  check(s.samplingRate >= gradscrub::kMinSamplingRate && s.samplingRate <= gradscrub::kMaxSamplingRate);
  check(s.sampleSize == (s.sampleKind == gradscrub::kFloat64Samples ? 8
                         : s.sampleKind == gradscrub::kInt16Samples ? 2
                                                                    : 4));
  check(s.gains.size() == static_cast<std::size_t>(s.channelCount) && s.offsets.size() == s.gains.size());
  for (std::size_t ch = 0; ch < s.gains.size(); ++ch) {
    check(std::isfinite(s.gains[ch]) && std::isfinite(s.offsets[ch]));
    check(32768.0 * std::fabs(s.gains[ch]) + std::fabs(s.offsets[ch]) <= FLT_MAX);
  }
  const uint64_t dataBytes = uint64_t(s.channelCount) * uint64_t(s.sampleCount) * uint64_t(s.sampleSize);
  check(s.dataStart >= 32 && s.dataStart <= size && dataBytes <= size - s.dataStart);
  uint8_t last[8];
  check(file.readAt(s.dataStart + dataBytes - uint64_t(s.sampleSize), last,
                    static_cast<std::size_t>(s.sampleSize)));
  return 0;
}
