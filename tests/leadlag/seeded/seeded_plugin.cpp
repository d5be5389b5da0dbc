// The Leadlag plug-in as the tests load it to check its surrogate-based thresholds: the plug-in's
// own sources plus this file, which fixes the clock of this module's copy of the engine before the
// host can call anything (tests/granger/fixtures/make_fixtures.py, seeded_maps, uses the same clock).
#include <cstdint>

#include "granger/random.h"

namespace {

int64_t fixedClock() {
  return 1700000000;
}

const bool fixed = (granger::setClockForTesting(fixedClock), true);

} // namespace
