// Special functions of the toolkit: incomplete beta and gamma, log-gamma, erfc and inverses.
#pragma once

namespace numerics {

// Regularised incomplete beta I_x(a, b): 0 for x below 0 or above 1; NaN for a or b not
// positive or a NaN argument. The float form evaluates in double and rounds the result.
float incompleteBeta(float a, float b, float x);
double incompleteBeta(double a, double b, double x);

// 1 - I_x(a, b) without cancellation (0 below x = 0, 1 above x = 1; NaN outside the domain).
double complementedIncompleteBeta(double a, double b, double x);

// The x in [0, 1] with I_x(a, b) = p; NaN outside the domain (p outside [0, 1], a or b <= 0).
double inverseIncompleteBeta(double a, double b, double p);

// ln |Gamma(x)|; +inf at the poles (0, -1, ...).
float logGamma(float x);
double logGamma(double x);

// erfc(x), and its inverse on (0, 2) (+-inf at 0 and 2, NaN outside [0, 2]).
double complementaryError(double x);
double inverseComplementaryError(double p);

// Upper regularised incomplete gamma Q(a, x), for a > 0 and x >= 0 (NaN elsewhere).
double upperIncompleteGamma(double a, double x);

} // namespace numerics
