// Correlation, significance and critical values over the toolkit's 1-based float vectors x[1..n].
#pragma once

namespace numerics {

// Routines report no failure: a zero variance gives r = 0, fewer than three samples p = 1,
// a correlation of magnitude 1 or more p = 0, and zero variances t = 0.
// Statistics are formed in float as the callers expect; each p-value comes from the incomplete
// beta function in double, its argument's complement (t^2/(t^2 + df)) formed without
// cancellation, and is rounded to float: with df/(t^2 + df) rounded to float, p would be off
// by percents at a million samples.

// Pearson r = Sxy / sqrt(Sxx Syy), in float; 0 when the root is not above 0.
void pearsonR(const float* x, const float* y, unsigned n, float* r);
// Two-sided p of r from n samples (df = n - 2): 1 for n <= 2 or r = 0, 0 for |r| >= 1.
float correlationPValue(float r, int n);
// The r whose correlationPValue is p: 25 bisection moves from 0.4 with step 0.2.
float criticalCorrelation(float p, int n);

// Two-sided p of Student's t (1 for df = 0) and the t for a given p (25 moves from 4, step 2).
float tPValue(float t, unsigned df);
float criticalT(float p, unsigned df);
// Upper-tail p of F(df1, df2): 0 for F < 0, 1 when a df is 0; the F for a given p (from 10, step 2).
float fPValue(float f, unsigned df1, unsigned df2);
float criticalF(float p, unsigned df1, unsigned df2);

// r as pearsonR and its p (1 for n <= 2, 0 for |r| >= 1).
void correlationWithPValue(const float* x, const float* y, unsigned n, float* r, float* p);

// Add one pair to running sums (exact sums of squared deviations and cross-products about the
// running means) and write r, or the least-squares line of y on x.
void updateRunningCorrelation(float x, float y, float* count, float* sumX, float* sumY, float* sxx,
                              float* syy, float* sxy, float* r);
void updateRunningRegression(float x, float y, float* count, float* sumX, float* sumY, float* sxx, float* syy,
                             float* sxy, float* intercept, float* slope, float* meanY);

// Two-sample t statistics (0 for zero variances or too few samples).
void pooledTStatistic(const float* a, unsigned na, const float* b, unsigned nb, float* t);
void welchTStatistic(const float* a, unsigned na, const float* b, unsigned nb, float* t);
// Two-sample Kolmogorov-Smirnov D; sorts a and b ascending in place.
void ksStatistic(float* a, unsigned na, float* b, unsigned nb, float* d);
// Spearman rank correlation: sum of squared rank differences d, its z-score zd and two-sided
// p probd, rs and its two-sided p probrs (df = n - 2). Every output is written; when all
// values of one series are tied (or n < 2): zd = 0, probd = 1, rs = 0, probrs = 1.
void spearmanCorrelation(const float* a, const float* b, unsigned n, float* d, float* zd, float* probd,
                         float* rs, float* probrs);
// q sqrt(-2 ln(q^2) / q^2) with q = 1 - p (p = 1 taken as 0.9999999).
float probabilityToDeviate(float p);

// n >= 3: as correlationWithPValue, extra untouched; n < 3: r = 0, p = 1, extra = 0.
void correlationWithPValueGuarded(const float* x, const float* y, unsigned n, float* r, float* p,
                                  float* extra);
// tPValue(|t|, df) for df >= 2, else 1.
float tPValueGuarded(float t, unsigned df);
// p of r with df given directly (t in double): 1 for df = 0 or r = 0, 0 for |r| >= 1.
float correlationPValueOfDf(double r, unsigned df);
float criticalCorrelationOfDf(float p, unsigned df);
// Closed-form critical values by the inverse incomplete beta: t (0 for p outside (0, 1)) and
// F (1 for p outside (0, 1)).
double criticalTInverse(double p, double df);
double criticalFInverse(double p, double df1, double df2);
// Two-sided normal p of z, and the |z| of a two-sided p (0 for p outside (0, 1)).
double normalPValue(double z);
double normalDeviate(double p);
// Upper-tail p of F: 1 when df1 or df2 is 0 or F <= 0.
float fTestPValue(float f, unsigned df1, unsigned df2);
// Upper-tail p of chi-square: Q(df/2, chi2/2); 1 when df = 0 or chi2 < 0.
float chiSquarePValue(float chi2, unsigned df);

} // namespace numerics
