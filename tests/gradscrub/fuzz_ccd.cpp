// Fuzz entry point of Gradscrub's CCD parser: any bytes are parsed or refused with a reason; a
// parsed CCD holds exactly the records its header counts, taken from the input, its names fit their
// fields, and what it writes parses again to the same bytes, also after the run's renaming.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/gradscrub/channelfiles.h"

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  gradscrub::CcdState ccd;
  std::string error;
  if (!gradscrub::parseCcd(bytes, ccd, error)) {
    check(!error.empty());
    return 0;
  }
  const std::size_t records = static_cast<std::size_t>(ccd.recordCount());
  const std::size_t auxiliary = static_cast<std::size_t>(ccd.auxiliaryCount());
  check(ccd.header.size() == gradscrub::kCcdHeaderSize);
  check(ccd.records.size() == records * gradscrub::kChannelRecordSize);
  check(ccd.auxiliary.size() == auxiliary * gradscrub::kAuxiliaryRecordSize);
  const std::vector<uint8_t> written = gradscrub::encodeCcd(ccd);
  check(written.size() <= size);
  // Everything but the two forced name terminators comes from the input, in order.
  for (std::size_t i = 0; i < written.size(); ++i)
    if (i != gradscrub::kCcdCtcNameAt + gradscrub::kCcdNameField - 1 &&
        i != gradscrub::kCcdPrtNameAt + gradscrub::kCcdNameField - 1)
      check(written[i] == data[i]);
  check(ccd.ctcName().size() < gradscrub::kCcdNameField && ccd.prtName().size() < gradscrub::kCcdNameField);

  // As a run ends: new names, the artifact flags, written and read back.
  check(ccd.setCtcName(ccd.prtName() + "_GRA.ctc") == (ccd.prtName().size() + 8 < gradscrub::kCcdNameField));
  check(ccd.setPrtName("rec_GRA.prt"));
  ccd.setFlag(gradscrub::kCcdGradientFlagAt);
  const std::vector<uint8_t> again = gradscrub::encodeCcd(ccd);
  gradscrub::CcdState back;
  check(gradscrub::parseCcd(again, back, error));
  check(gradscrub::encodeCcd(back) == again);
  check(back.prtName() == "rec_GRA.prt" && back.recordCount() == ccd.recordCount());
  return 0;
}
