// Choice of the variant of the engine's hot code, once per process (or by a test).
#include "fft/variant.h"

#include <atomic>

#include "fft/complex_pair.h"

namespace fft {
namespace {

// -1 until the first call decides; the library's users call it from one thread, but tests may not.
std::atomic<int> chosen{-1};

bool machineHasAvx2() {
#if FFT_AVX2_VARIANT
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

} // namespace

bool variantAvailable(Variant variant) {
  return variant == Variant::Baseline || (variant == Variant::Avx2 && machineHasAvx2());
}

Variant activeVariant() {
  int current = chosen.load(std::memory_order_relaxed);
  if (current < 0) {
    current = static_cast<int>(machineHasAvx2() ? Variant::Avx2 : Variant::Baseline);
    chosen.store(current, std::memory_order_relaxed);
  }
  return static_cast<Variant>(current);
}

bool useVariant(Variant variant) {
  if (!variantAvailable(variant)) {
    return false;
  }
  chosen.store(static_cast<int>(variant), std::memory_order_relaxed);
  return true;
}

} // namespace fft
