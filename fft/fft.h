// FFT engine: in-place real and complex transforms of power-of-two length in double precision.
#pragma once

namespace fft {

// Exponent range of the transforms; every length is 2^n with n held in a 32-bit int.
constexpr int kMinRealExponent = 3;
constexpr int kMinComplexExponent = 2;
constexpr int kMaxExponent = 30;

// Builds the fixed tables once per process; later calls return at once. The transforms call it
// themselves too, so a caller that forgets it still gets correct results.
void initFftTables();

// Forward real transform of 2^n doubles in place, 3 <= n <= 30. On return x holds the packed spectrum:
// x[0] = X_0, x[1] = X_{N/2}, x[2k], x[2k+1] = Re X_k, Im X_k for k = 1 .. N/2 - 1, with
// X_k = sum_j x_j exp(-2 pi i jk / N). No scaling. Returns false, leaving x untouched, for a null
// buffer, an exponent outside the range or a table that cannot be allocated.
bool realFft(double* x, int n);

// Inverse of realFft's packing: leaves N/2 times the real sequence whose spectrum x holds (no 1/N).
// Prepares any table it needs itself, so no earlier realFft is required. Same refusals as realFft.
bool inverseRealFft(double* x, int n);

// Complex transforms of 2^n values (re, im pairs) in place, 2 <= n <= 30, natural order in and out.
// Forward uses exp(-2 pi i jk / N), inverse exp(+2 pi i jk / N); neither scales. For every input the
// inverse result is bit for bit the conjugate of the forward result on the conjugated input.
bool complexFft(double* data, int n);
bool inverseComplexFft(double* data, int n);

// Size drivers for 128, 256 and 512 complex values (what the dispatch above uses for n = 7, 8, 9).
bool complexFft128(double* data);
bool complexFft256(double* data);
bool complexFft512(double* data);
bool inverseComplexFft128(double* data);
bool inverseComplexFft256(double* data);
bool inverseComplexFft512(double* data);

} // namespace fft
