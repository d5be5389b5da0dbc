// Special functions from Boost.Math under a policy that reports errors as values, never throws.
#include "numerics/special.h"

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>

namespace numerics {
namespace {

namespace bp = boost::math::policies;
using Quiet = bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
                         bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
                         bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
                         bp::rounding_error<bp::ignore_error>, bp::indeterminate_result_error<bp::ignore_error>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double incompleteBeta(double a, double b, double x) {
  if (std::isnan(a) || std::isnan(b) || std::isnan(x)) return kNaN;
  if (x < 0.0 || x > 1.0) return 0.0;
  if (!(a > 0.0) || !(b > 0.0)) return kNaN;
  return boost::math::ibeta(a, b, x, Quiet());
}

float incompleteBeta(float a, float b, float x) {
  return static_cast<float>(incompleteBeta(static_cast<double>(a), static_cast<double>(b),
                                           static_cast<double>(x)));
}

double inverseIncompleteBeta(double a, double b, double p) {
  if (!(a > 0.0) || !(b > 0.0) || !(p >= 0.0 && p <= 1.0)) return kNaN;
  return boost::math::ibeta_inv(a, b, p, Quiet());
}

double logGamma(double x) {
  if (std::isnan(x)) return kNaN;
  if (x <= 0.0 && x == std::floor(x)) return std::numeric_limits<double>::infinity();
  return boost::math::lgamma(x, Quiet());
}

float logGamma(float x) { return static_cast<float>(logGamma(static_cast<double>(x))); }

double complementaryError(double x) { return boost::math::erfc(x, Quiet()); }

double inverseComplementaryError(double p) {
  if (!(p >= 0.0 && p <= 2.0)) return kNaN;
  if (p == 0.0) return std::numeric_limits<double>::infinity();
  if (p == 2.0) return -std::numeric_limits<double>::infinity();
  return boost::math::erfc_inv(p, Quiet());
}

double upperIncompleteGamma(double a, double x) {
  if (!(a > 0.0) || !(x >= 0.0)) return kNaN;
  return boost::math::gamma_q(a, x, Quiet());
}

}  // namespace numerics
