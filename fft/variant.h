// Which build of the engine's hot code runs (fft/complex_pair.h): the baseline one runs on every
// machine, the AVX2 one where the processor has AVX2. Both give the same doubles.
#pragma once

namespace fft {

enum class Variant { Baseline, Avx2 };

// Whether this build holds the variant and this machine can run it.
bool variantAvailable(Variant variant);

// The variant every transform and kernel call runs: the AVX2 one where it is available, unless a
// test chose another with useVariant.
Variant activeVariant();

// Test seam: later calls run `variant`. Returns false, changing nothing, where it is not available.
bool useVariant(Variant variant);

} // namespace fft
