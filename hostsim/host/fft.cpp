// The host's FFT exports: FFTW 3 single precision under the host's prefix.
#include <fftw3.h>

#include <cstddef>

extern "C" {
#pragma GCC visibility push(default)

void* zl_fftwf_malloc(std::size_t bytes) {
  return fftwf_malloc(bytes);
}

void zl_fftwf_free(void* block) {
  fftwf_free(block);
}

fftwf_plan zl_fftwf_plan_dft_r2c_3d(int n0, int n1, int n2, float* in, fftwf_complex* out, unsigned flags) {
  return fftwf_plan_dft_r2c_3d(n0, n1, n2, in, out, flags);
}

fftwf_plan zl_fftwf_plan_dft_c2r_3d(int n0, int n1, int n2, fftwf_complex* in, float* out, unsigned flags) {
  return fftwf_plan_dft_c2r_3d(n0, n1, n2, in, out, flags);
}

void zl_fftwf_execute(const fftwf_plan plan) {
  fftwf_execute(plan);
}

void zl_fftwf_destroy_plan(fftwf_plan plan) {
  fftwf_destroy_plan(plan);
}

#pragma GCC visibility pop
} // extern "C"
