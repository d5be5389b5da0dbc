// The engine's 15-bit generator and its clock.
#include "granger/random.h"

#include <ctime>

namespace granger {

namespace {

uint32_t state = 1;
ClockFunction testClock = nullptr;

} // namespace

void seedRandom(uint32_t seed) {
  state = seed;
}

int nextRandom() {
  // Unsigned arithmetic wraps modulo 2^32. The value returned is bits 16 to 30 of the new state,
  // which keeps it within 0 to kRandomMax.
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7fffu);
}

uint32_t clockSeconds() {
  const int64_t seconds = testClock ? testClock() : static_cast<int64_t>(std::time(nullptr));
  return static_cast<uint32_t>(seconds);
}

void setClockForTesting(ClockFunction clock) {
  testClock = clock;
}

} // namespace granger
