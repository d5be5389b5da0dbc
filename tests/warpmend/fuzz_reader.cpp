// Fuzz entry point for one of Warpmend's readers, chosen by FUZZ_READER at build time: FMR and
// DMR header texts (read, then written back) and map files with their values. A reader may
// refuse with its own errors; anything else (a crash, a sanitizer report, another exception)
// is a finding.
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

#include "plugins/warpmend/dmrproject.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/fmrproject.h"
#include "plugins/warpmend/mapfile.h"

namespace {

template <typename Header> void header(const std::string& text) {
  Header h;
  std::istringstream in(text);
  h.readHeaderText(in);
  std::ostringstream out;
  if constexpr (std::is_same_v<Header, warpmend::FmrProjectHeader>)
    h.writeFmrHeader(out);
  else
    h.writeDmrHeader(out);
  try {
    h.voxelSize();
    h.dataGeometry();
  } catch (const warpmend::ReadFileError&) {
  }
}

void map(const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    warpmend::readVdmMap(in, "fuzz.map", true);
  } catch (const warpmend::ReadFileError&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string kind = FUZZ_READER;
  if (kind == "fmr")
    header<warpmend::FmrProjectHeader>(input);
  else if (kind == "dmr")
    header<warpmend::DmrProjectHeader>(input);
  else
    map(input);
  return 0;
}
