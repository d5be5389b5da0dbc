// Declarations of everything the host module exports, generated from the host name table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_api.h"
#include "hostsim/control.h"

// The host compiles with hidden visibility; its version script then lists what leaves the module.
#define SY_HOST_EXPORT __attribute__((visibility("default")))

#define SY_HOST_FN(name, result, params, in150, in152) extern "C" SY_HOST_EXPORT result name params;
#include "frame/host_functions.def"
#undef SY_HOST_FN

extern "C" {
#pragma GCC visibility push(default)

// Dense products, row-major; op(X) is X or its transpose by the flag.
void zl_intel_matrix_matrix_mult_f(const float* a, const float* b, float* c, int m, int n, int k, bool transA,
                                   bool transB);
void zl_intel_matrix_matrix_mult_d(const double* a, const double* b, double* c, int m, int n, int k,
                                   bool transA, bool transB);
void zl_intel_matrix_vector_mult_f(const float* a, const float* x, float* y, int m, int n, bool transA);
void zl_intel_matrix_vector_mult_d(const double* a, const double* x, double* y, int m, int n, bool transA);

hostsim::HostControl* sylvaneHostControl();

#pragma GCC visibility pop

} // extern "C"
