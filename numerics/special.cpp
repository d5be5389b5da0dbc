// Special functions from Boost.Math under a policy that reports errors as values, never throws.
#include "numerics/special.h"

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace numerics {
namespace {

namespace bp = boost::math::policies;
using Quiet =
    bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
               bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
               bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
               bp::rounding_error<bp::ignore_error>, bp::indeterminate_result_error<bp::ignore_error>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

double incompleteBeta(double a, double b, double x) {
  if (std::isnan(a) || std::isnan(b) || std::isnan(x))
    return kNaN;
  if (x < 0.0 || x > 1.0)
    return 0.0;
  if (!(a > 0.0) || !(b > 0.0))
    return kNaN;
  return boost::math::ibeta(a, b, x, Quiet());
}

double complementedIncompleteBeta(double a, double b, double x) {
  if (std::isnan(a) || std::isnan(b) || std::isnan(x))
    return kNaN;
  if (x < 0.0 || x > 1.0)
    return x < 0.0 ? 1.0 : 0.0;
  if (!(a > 0.0) || !(b > 0.0))
    return kNaN;
  return boost::math::ibetac(a, b, x, Quiet());
}

float incompleteBeta(float a, float b, float x) {
  return static_cast<float>(
      incompleteBeta(static_cast<double>(a), static_cast<double>(b), static_cast<double>(x)));
}

namespace {

// Bisection over the bit patterns of the doubles in [0, 1] (ordered like the values): the
// x with I_x(a, b) = p to the last bit, for where Boost's root finder gives up.
double inverseIncompleteBetaByBisection(double a, double b, double p) {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  const double one = 1.0;
  std::memcpy(&hi, &one, sizeof hi);
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    double x = 0.0;
    std::memcpy(&x, &mid, sizeof x);
    (boost::math::ibeta(a, b, x, Quiet()) < p ? lo : hi) = mid;
  }
  double x = 0.0;
  std::memcpy(&x, &hi, sizeof x);
  return x;
}

} // namespace

double inverseIncompleteBeta(double a, double b, double p) {
  if (!(a > 0.0) || !(b > 0.0) || !(p >= 0.0 && p <= 1.0))
    return kNaN;
  if (p == 0.0 || p == 1.0)
    return p;
  const double x = boost::math::ibeta_inv(a, b, p, Quiet());
  // Boost 1.74's root finder can stop early (it returns 0 for tiny p with a = 1/2); accept
  // its answer only when it reproduces p.
  const double back = boost::math::ibeta(a, b, x, Quiet());
  if (x > 0.0 && x < 1.0 && std::fabs(back - p) <= 1e-12 * p)
    return x;
  return inverseIncompleteBetaByBisection(a, b, p);
}

double logGamma(double x) {
  if (std::isnan(x))
    return kNaN;
  if (x <= 0.0 && x == std::floor(x))
    return std::numeric_limits<double>::infinity();
  return boost::math::lgamma(x, Quiet());
}

float logGamma(float x) {
  return static_cast<float>(logGamma(static_cast<double>(x)));
}

double complementaryError(double x) {
  return boost::math::erfc(x, Quiet());
}

double inverseComplementaryError(double p) {
  if (!(p >= 0.0 && p <= 2.0))
    return kNaN;
  if (p == 0.0)
    return std::numeric_limits<double>::infinity();
  if (p == 2.0)
    return -std::numeric_limits<double>::infinity();
  return boost::math::erfc_inv(p, Quiet());
}

double upperIncompleteGamma(double a, double x) {
  if (!(a > 0.0) || !(x >= 0.0))
    return kNaN;
  return boost::math::gamma_q(a, x, Quiet());
}

} // namespace numerics
