// Fuzz target of the settings reader: any bytes as a settings file. Whatever it reads, the writer's
// text of those values reads back to them (to the writer's six significant digits).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "plugins/labelcube/settings.h"

namespace {

// Returns true when the reader found the key and its value matches what was written. Any NaN
// matches a written NaN, and an infinity must come back equal. A finite value may differ by 1e-5
// of its size plus 1e-44, so zero and values near it still pass; for 44.2 that allows 0.000442.
bool readsBack(float written, const std::optional<float>& read) {
  if (!read) {
    return false;
  }
  if (std::isnan(written) || std::isinf(written)) {
    return std::isnan(written) ? std::isnan(*read) : *read == written;
  }
  return std::fabs(*read - written) <= 1e-5f * std::fabs(written) + 1e-44f;
}

} // namespace

// Each key the reader left unset takes the suite's pulsed default, so the writer always gets a
// full set. Its text is then read again, and any value lost or changed aborts, which the fuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const labelcube::SettingsRead read =
      labelcube::parseSettings(std::string(reinterpret_cast<const char*>(data), size));
  labelcube::AslSettings s;
  s.calibration = "cal.fmr";
  s.tr = read.tr.value_or(2500.0f);
  s.te = read.te.value_or(13.0f);
  s.ti1 = read.ti1.value_or(700.0f);
  s.ti2 = read.ti2.value_or(1400.0f);
  s.alpha = read.alpha.value_or(0.95f);
  s.lambdaGm = read.lambdaGm.value_or(0.98f);
  s.t2sGm = read.t2sGm.value_or(44.2f);
  s.t1Gm = read.t1Gm.value_or(1249.0f);
  s.t1a = read.t1a.value_or(1664.0f);
  s.pasl = read.pasl.value_or(1);
  s.casl = read.casl.value_or(0);
  const labelcube::SettingsRead again =
      labelcube::parseSettings(labelcube::formatSettings(s, "Thu Jan  1 00:00:00 1970\n"));
  if (!readsBack(s.tr, again.tr) || !readsBack(s.te, again.te) || !readsBack(s.ti1, again.ti1) ||
      !readsBack(s.ti2, again.ti2) || !readsBack(s.alpha, again.alpha) ||
      !readsBack(s.lambdaGm, again.lambdaGm) || !readsBack(s.t2sGm, again.t2sGm) ||
      !readsBack(s.t1Gm, again.t1Gm) || !readsBack(s.t1a, again.t1a) || again.pasl != s.pasl ||
      again.casl != s.casl) {
    std::abort();
  }
  return 0;
}
