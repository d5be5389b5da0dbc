// Fuzz entry point for one reader of the shared and host formats, chosen by FUZZ_READER at build time.
// A file that a reader accepts must encode again; the binary formats that keep every byte must
// encode to the same bytes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/fmr.h"
#include "formats/fmrmap.h"
#include "formats/prt.h"
#include "formats/sdm.h"
#include "formats/vtc.h"
#include "hostsim/formats/ownformats.h"

namespace {

using namespace formats;
using namespace hostformats;

// Calling std::abort rather than assert keeps the check active in NDEBUG builds, and the fuzzer
// records each failed check as a crash.
void require(bool condition) {
  if (!condition)
    std::abort();
}

using Check = void (*)(const uint8_t*, size_t);

// Instantiated once per format with its parse and encode functions. A refused input must come with
// a message. An accepted input must encode again to the same length and the same bytes. The size
// test avoids calling memcmp on empty input.
template <typename T, bool (*parse)(const uint8_t*, size_t, T&, std::string&),
          bool (*encode)(const T&, std::vector<uint8_t>&, std::string&)>
void exactRoundTrip(const uint8_t* data, size_t size) {
  T value;
  std::string error;
  if (!parse(data, size, value, error)) {
    require(!error.empty());
    return;
  }
  std::vector<uint8_t> bytes;
  require(encode(value, bytes, error));
  require(bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0));
}

// Map files are only required to encode again to the same length, not to the same bytes.
void fmrMaps(const uint8_t* data, size_t size) {
  std::vector<FmrMap> maps;
  std::string error;
  if (parseFmrMaps(data, size, maps, error)) {
    std::vector<uint8_t> bytes;
    require(encodeFmrMaps(maps, bytes, error) && bytes.size() == size);
  }
}

// Only checks that an accepted protocol can be formatted again. The formatted text is not compared
// with the input.
void prt(const uint8_t* data, size_t size) {
  PrtFile p;
  std::string error, text;
  if (parsePrt(std::string(reinterpret_cast<const char*>(data), size), p, error))
    require(formatPrt(p, text, error));
}

void sdm(const uint8_t* data, size_t size) {
  SdmFile s;
  std::string error, text;
  if (parseSdm(std::string(reinterpret_cast<const char*>(data), size), s, error))
    require(formatSdm(s, text, error));
}

// The result is ignored. Only crashes, hangs or sanitizer reports from parsing count here.
void fmrHeader(const uint8_t* data, size_t size) {
  FmrHeader h;
  std::string error, text;
  parseFmrHeader(std::string(reinterpret_cast<const char*>(data), size), h, error);
}

// The fixed header of 3 volumes, 2 slices, 3 x 2 resolution and data type 2 means the fuzz input
// is only the sample body. If that header ever stopped parsing, every input would abort.
void stc(const uint8_t* data, size_t size) {
  static const std::string header =
      "NrOfVolumes: 3\nNrOfSlices: 2\nResolutionX: 3\nResolutionY: 2\nPrefix: run\nDataType: 2\n";
  FmrHeader h;
  std::string error;
  require(parseFmrHeader(header, h, error));
  FmrSamples s;
  if (parseStc(data, size, h, s, error)) {
    std::vector<uint8_t> bytes;
    require(encodeStc(h, s, bytes, error) && bytes.size() == size &&
            std::memcmp(bytes.data(), data, size) == 0);
  }
}

const struct {
  const char* name;
  Check check;
} readers[] = {
    {"vtc", exactRoundTrip<VtcFile, parseVtc, encodeVtc>},
    {"map", fmrMaps},
    {"prt", prt},
    {"sdm", sdm},
    {"fmr", fmrHeader},
    {"stc", stc},
    {"vmp", exactRoundTrip<VolumeMapSet, parseVolumeMapSet, encodeVolumeMapSet>},
    {"voi", exactRoundTrip<RegionSet, parseRegionSet, encodeRegionSet>},
    {"poi", exactRoundTrip<SurfaceRegionSet, parseSurfaceRegionSet, encodeSurfaceRegionSet>},
    {"msk", exactRoundTrip<Mask, parseMask, encodeMask>},
    {"glm", exactRoundTrip<Glm, parseGlm, encodeGlm>},
    {"smp", exactRoundTrip<SurfaceMapSet, parseSurfaceMapSet, encodeSurfaceMapSet>},
};

// Looks up FUZZ_READER among the table's names. A name that is not in the table aborts on the
// first input.
Check selected() {
  for (const auto& r : readers) {
    if (std::strcmp(r.name, FUZZ_READER) == 0)
      return r.check;
  }
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static, so the lookup runs once per process rather than once per input.
  static const Check check = selected();
  check(data, size);
  // Always returns 0. A failed check is reported only through abort.
  return 0;
}
