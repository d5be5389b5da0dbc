// Fuzz entry point of Gradscrub's protocol reader: any text is read or refused with a reason, and
// a protocol it reads goes through the unit conversion, clipping and writing of a run, whose text
// the reader takes again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/gradscrub/protocols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  gradscrub::TriggerProtocol protocol("", gradscrub::kMicroseconds);
  std::string error;
  if (!protocol.parse(text, "", error)) {
    if (error.empty())
      std::abort();
    return 0;
  }
  protocol.convertToMicroseconds(1000.0);
  protocol.clip(0.0, 1e9);
  const std::string written = protocol.format("x.ctc", 1000.0);
  gradscrub::TriggerProtocol again("", gradscrub::kMicroseconds);
  again.parse(written, "", error);
  return 0;
}
