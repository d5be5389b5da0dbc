// Measures of time courses and thresholded maps: moments, spectra, histograms, clusters and index helpers.
#pragma once

#include <vector>

namespace numerics {

// Series-as-rows routines take series[0..nRows-1][0..n-1]; lagOneAutocorrelation and
// matchColumnsByCorrelation take time along the rows (m[t][c], t = 0..n-1). Output arrays are the
// caller's. Zero ranges and variances are not guarded: they give infinities or not-a-numbers.

// Each column c = 0..nc-1 of m[0..nr-1] shifted to minimum 0 and divided by its new maximum.
void scaleColumnsToUnitRange(float* const* m, int nr, int nc);

// Per reference column b of B (nb columns): bestR[b] = largest |Pearson r| with a column of A
// (na columns), bestIndex[b] = the 1-based column of A giving it (1 when none beats 0), refSd[b] =
// standard deviation of the reference column (divisor n - 1).
void matchColumnsByCorrelation(const float* const* a, const float* const* b, int na, int n, int nb,
                               float* bestR, float* bestIndex, float* refSd);

// Stable ascending sort of a[0..n-1]; index[k] = position before sorting of the value now at k.
void sortFloatsWithIndex(float* a, int* index, int n);

// Lag-1 autocorrelation of each column c = 0..nc-1 of the standardised series m[0..n-1][c].
void lagOneAutocorrelation(const float* const* m, int n, int nc, float* r, float* absR);

// Fraction of each series' values in nbins equal-width bins from its minimum to its maximum (both
// included) into out[i][0..nbins-1].
void histogramFractions(const float* const* series, int nRows, int n, int nbins, float* const* out);

// -sum of x*log2(x) over the positive values of each series.
void shannonEntropyBits(const float* const* series, int nRows, int n, float* out);
// Mean fourth power of the standardised values minus 3.
void excessKurtosis(const float* const* series, int nRows, int n, float* out);
// Mean cubed deviation over the cubed standard deviation (divisor n - 1).
void skewness(const float* const* series, int nRows, int n, float* out);

// Welch density of each standardised series: K segments of length L starting every L - overlap
// samples, symmetric Hamming window, no detrending, NFFT-point transform; one-sided psd[i][0..M-1]
// and freq[0..M-1] with M = NFFT/2 + 1. Returns false and writes nothing unless L >= 2, L <= NFFT,
// NFFT is a power of two, K >= 1, 0 <= L - overlap (when K > 1) and every segment lies inside n.
bool welchPowerSpectrum(const float* const* series, int nRows, int n, int segmentLength, int overlap,
                        int segments, int nfft, float* freq, float fs, float* const* psd);

// Symmetric Hamming window w[1..n].
void hammingWindow(int n, float* w);

// P[1..nfft] = |DFT of segment[1..L]*window[1..L], zero-padded to nfft|^2 / sum of window^2.
// Returns false and writes nothing unless 1 <= L <= nfft and nfft is a power of two.
bool windowedPeriodogram(const float* segment, const float* window, int segmentLength, int nfft, float* P);

// Fraction of each spectrum's power (spectra[i][0..n-1] at freq[0..n-1]) in 5, 4 or 3 bands (by the
// last frequency) into out[i][0..4]; unused band values are 0.
void bandPowerFractions(const float* const* spectra, int nRows, int n, const float* freq, float* const* out,
                        float fs);

// hi[b] = last 1-based spectrum position of band b whose upper edge is `edge`: the nearer of the two
// frequencies enclosing the edge opens the next band. hi[b] = n when no frequency lies above the edge.
void bandEdgeIndex(const float* freq, float edge, int n, int b, int* hi);

// Connected components (26-neighbourhood) of the voxels with v[k] > threshold, coords[k][0..2] their
// integer x, y, z. size[k] = size of k's component when that is at least minSize, else 0. Returns the
// number of such components; with no voxel above the threshold returns 0 and leaves size untouched.
int labelClusters(const float* v, const int* const* coords, int count, float threshold, int minSize,
                  int* size);

// Per map (maps[i][0..count-1]): share of the voxels beyond +-threshold that lie in clusters of at
// least minSize, positive and negative parts clustered separately; 0 when none lies beyond.
void clusteredFraction(const float* const* maps, const int* const* coords, int nMaps, int count,
                       float threshold, int minSize, float* out);

// Unit-range rescalings into a separate out[0..n-1]: |ln x|, e^x, and ln|x| - ln(min |x|).
void scaleAbsLog(const float* in, int n, float* out);
void scaleExp(const float* in, int n, float* out);
void scaleLogRatio(const float* in, int n, float* out);

// Rows of five values scaled by their maximum in place, then columns by theirs into out.
void normaliseBandTable(float* const* rows, int nRows, float* const* out);

// Ascending 0-based positions k with a[k] < value (mode 0), a[k] == value (mode 1) or a[k] > value
// (any other mode); empty when none.
std::vector<int> findFloatIndices(int mode, const float* a, int n, float value);
std::vector<int> findIntIndices(int mode, const int* a, int n, float value);

// a[0..na-1], then b[0..nb-1], then c[0..nc-1].
std::vector<int> concatIndexLists(const int* a, int na, const int* b, int nb, const int* c, int nc);

// *which = first position of the smallest value; -1 when n < 1.
void argMinInt(const int* a, int n, int* which);
// Largest value with *which its first position; 0 with *which = -1 when n < 1.
int maxIntWithIndex(const int* a, int n, int* which);

} // namespace numerics
