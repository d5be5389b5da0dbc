// The engine's pseudo-random generator: a 15-bit linear congruential generator with the seeding
// and range of the C library generator of the platform the host was built for, so that surrogate
// draws do not depend on the C library of the machine. Each library that links the engine has its
// own state; nothing else reseeds it between the surrogate simulation and the voxel loop.
#pragma once

#include <cstdint>

namespace granger {

inline constexpr int kRandomMax = 32767;

// Restarts the sequence from seed (the state before any call is seed 1).
void seedRandom(uint32_t seed);
// The next value, uniformly from 0 to kRandomMax.
int nextRandom();

// The wall clock in seconds, as the surrogate seeds use it.
uint32_t clockSeconds();

// Test seam: a clock that replaces the wall clock (null restores it).
using ClockFunction = int64_t (*)();
void setClockForTesting(ClockFunction clock);

} // namespace granger
