// The library's exported fmin; kept in a file of its own, away from the C library's declaration.
#include "frame/plugin.h"
#include "numerics/matrix.h"

SY_EXPORT_C double fmin(double x, double y) {
  return numerics::fmin(x, y);
}
