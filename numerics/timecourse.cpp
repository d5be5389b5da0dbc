// Measures of time courses and thresholded maps: moments, spectra, histograms, clusters and index helpers.
#include "numerics/timecourse.h"

#include "numerics/correlation.h"
#include "numerics/sort.h"
#include "numerics/toolkit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace numerics {
namespace {

constexpr double twoPi = 6.2831853071794;
constexpr double pi = 3.14159265358979323846;
constexpr double inverseLn2 = 1.4426950408889634;

struct MeanSd {
  float mean;
  float sd;
};

// Mean and standard deviation (divisor n - 1) of x[1..n].
MeanSd meanAndSd(const float* x, int n) {
  float mean = 0.0f;
  float variance = 0.0f;
  meanVariance(x, static_cast<unsigned>(n), &mean, &variance);
  return {mean, std::sqrt(variance)};
}

// z[1..n] = standardised values of value(0..n-1).
template <typename Get> RangeVector<float> standardised(int n, Get value) {
  // Negative n is clamped to 0 so the RangeVector bounds stay valid. The values are copied into
  // 1-based z[1..n] because meanVariance reads 1-based vectors.
  n = std::max(n, 0);
  RangeVector<float> z(1, n);
  for (int k = 0; k < n; ++k)
    z[k + 1] = value(k);
  const MeanSd s = meanAndSd(z.get(), n);
  // The result has mean 0 and unit sample standard deviation (divisor n - 1).
  for (int k = 1; k <= n; ++k)
    z[k] = (z[k] - s.mean) / s.sd;
  return z;
}

RangeVector<float> standardisedRow(const float* x, int n) {
  return standardised(n, [x](int k) { return x[k]; });
}

bool isPowerOfTwo(int v) {
  // A power of two has exactly one bit set, which v & (v - 1) clears. For example 8 & 7 = 0, but
  // 12 & 11 = 8.
  return v > 0 && (v & (v - 1)) == 0;
}

// In-place unnormalised complex DFT (exponent sign minus) of a power-of-two number of points.
void fftInPlace(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Bit-reversal permutation. j tracks the reversal of i by carrying from the top bit downwards,
  // and i < j swaps each pair once. For n = 8, index 1 pairs with 4 and index 3 with 6.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j)
      std::swap(a[i], a[j]);
  }
  // Radix-2 butterflies. The stage of size len combines two halves with the twiddle factor exp(-2
  // pi i k / len).
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * pi / static_cast<double>(len);
    for (size_t start = 0; start < n; start += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
        const std::complex<double> t = w * a[start + k + len / 2];
        a[start + k + len / 2] = a[start + k] - t;
        a[start + k] += t;
      }
    }
  }
}

bool welchArgumentsValid(int n, int segmentLength, int overlap, int segments, int nfft) {
  if (segmentLength < 2 || segmentLength > nfft || !isPowerOfTwo(nfft) || segments < 1)
    return false;
  // step is the hop between segment starts, and the last segment must end by n. Example: n 100, L
  // 32, overlap 16, 5 segments gives 4 * 16 + 32 = 96 <= 100. int64 keeps the product from
  // overflowing.
  const std::int64_t step = static_cast<std::int64_t>(segmentLength) - overlap;
  // With one segment the hop is never taken, so a negative step is refused only when there are
  // several segments.
  if (segments > 1 && step < 0)
    return false;
  return static_cast<std::int64_t>(segments - 1) * step + segmentLength <= n;
}

int oneSidedCount(int nfft) {
  // Counts the bins from 0 up to the Nyquist bin. For example, nfft 64 gives 33.
  return nfft % 2 == 0 ? nfft / 2 + 1 : (nfft + 1) / 2;
}

// Key of a voxel position, widened so that neighbours of extreme coordinates do not overflow.
struct VoxelKey {
  std::int64_t x, y, z;
  bool operator==(const VoxelKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct VoxelKeyHash {
  size_t operator()(const VoxelKey& k) const {
    std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<std::uint64_t>(k.y) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(k.z) + 0x94D049BB133111EBULL + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

struct DisjointSets {
  std::vector<int> parent;
  explicit DisjointSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  // Path halving: each step points a node at its grandparent, which shortens later searches.
  int find(int i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
  void unite(int a, int b) {
    a = find(a);
    b = find(b);
    if (a != b)
      parent[std::max(a, b)] = std::min(a, b);
  }
};

template <typename T> std::vector<int> findIndices(int mode, const T* a, int n, float value) {
  std::vector<int> found;
  for (int k = 0; k < n; ++k) {
    const float x = static_cast<float>(a[k]);
    // Mode 0 keeps values below value, mode 1 keeps equal values, and any other mode keeps values
    // above it. Each element is first converted to float.
    const bool pass = mode == 0 ? x < value : mode == 1 ? x == value : x > value;
    if (pass)
      found.push_back(k);
  }
  return found;
}

template <typename Transform> void scaleToUnitRange(const float* in, int n, float* out, Transform f) {
  if (n < 1)
    return;
  for (int k = 0; k < n; ++k)
    out[k] = static_cast<float>(f(static_cast<double>(in[k])));
  // The transformed values are shifted so their minimum is 0, then divided by the new maximum.
  // Identity on 1, 2, 4 would give 0, 1/3, 1.
  const float mn = *std::min_element(out, out + n);
  for (int k = 0; k < n; ++k)
    out[k] -= mn;
  const float mx = *std::max_element(out, out + n);
  for (int k = 0; k < n; ++k)
    out[k] = static_cast<float>(static_cast<double>(out[k]) / mx);
}

// Sum of s[lo-1..hi-1] for 1-based positions lo..hi, clipped to 1..n.
float bandSum(const float* s, int n, int lo, int hi) {
  float sum = 0.0f;
  // The clipping means a band with lo > hi sums to 0.
  for (int j = std::max(lo, 1); j <= std::min(hi, n); ++j)
    sum += s[j - 1];
  return sum;
}

int bandCount(float lastFrequency) {
  const double f = lastFrequency;
  // Example: a last frequency of 0.08 gives four bands, and 0.2 gives five.
  if (f < 0.05)
    return 3;
  if (f <= 0.1)
    return 4;
  return 5;
}

} // namespace

void scaleColumnsToUnitRange(float* const* m, int nr, int nc) {
  if (nr < 1)
    return;
  // Works in place: each column m[0..nr-1][c] is shifted to minimum 0 and then divided by its new
  // maximum.
  for (int c = 0; c < nc; ++c) {
    float mn = m[0][c];
    for (int i = 1; i < nr; ++i) {
      if (m[i][c] < mn)
        mn = m[i][c];
    }
    for (int i = 0; i < nr; ++i)
      m[i][c] -= mn;
    float mx = m[0][c];
    for (int i = 1; i < nr; ++i) {
      if (m[i][c] > mx)
        mx = m[i][c];
    }
    for (int i = 0; i < nr; ++i)
      m[i][c] /= mx;
  }
}

void matchColumnsByCorrelation(const float* const* a, const float* const* b, int na, int n, int nb,
                               float* bestR, float* bestIndex, float* refSd) {
  // Negative n is clamped to 0 so the bounds stay valid. The buffers x and y are reused for every
  // reference column and every candidate.
  n = std::max(n, 0);
  const RangeVector<float> x(1, n);
  const RangeVector<float> y(1, n);
  for (int ref = 0; ref < nb; ++ref) {
    for (int t = 0; t < n; ++t)
      x[t + 1] = b[t][ref];
    // Only |r| counts, so a strongly anticorrelated column matches as well as a correlated one.
    // best starts at 0, so if no |r| exceeds 0, or every r is NaN, column 0 is reported.
    float best = 0.0f;
    int bestColumn = 0;
    for (int cand = 0; cand < na; ++cand) {
      for (int t = 0; t < n; ++t)
        y[t + 1] = a[t][cand];
      float r = 0.0f;
      pearsonR(x.get(), y.get(), static_cast<unsigned>(n), &r);
      if (std::fabs(r) > best) {
        best = std::fabs(r);
        bestColumn = cand;
      }
    }
    bestR[ref] = best;
    // The best column is reported 1-based and stored as float.
    bestIndex[ref] = static_cast<float>(bestColumn + 1);
    refSd[ref] = meanAndSd(x.get(), n).sd;
  }
}

void sortFloatsWithIndex(float* a, int* index, int n) {
  for (int k = 0; k < n; ++k)
    index[k] = k;
  // Bubble sort from the end: each pass carries the smallest remaining value down to position i.
  // index moves alongside, so index[k] is the original position of a[k]. Equal values never swap,
  // so the order is stable.
  for (int i = 0; i < n - 1; ++i) {
    for (int j = n - 2; j >= i; --j) {
      if (a[j] > a[j + 1]) {
        std::swap(a[j], a[j + 1]);
        std::swap(index[j], index[j + 1]);
      }
    }
  }
}

void lagOneAutocorrelation(const float* const* m, int n, int nc, float* r, float* absR) {
  for (int c = 0; c < nc; ++c) {
    // Each column is standardised first, so r is the sum of z_t z_{t+1} over the sum of z_t^2 for
    // t = 1..n-1. The last squared term is not in the denominator.
    const RangeVector<float> z = standardised(n, [m, c](int t) { return m[t][c]; });
    float lagged = 0.0f;
    float squares = 0.0f;
    for (int k = 1; k < n; ++k) {
      lagged += z[k] * z[k + 1];
      squares += z[k] * z[k];
    }
    r[c] = lagged / squares;
    absR[c] = std::fabs(r[c]);
  }
}

// Each row's range from minimum to maximum is cut into nbins equal widths, and out[i][b] is the
// fraction of samples in bin b. A value on an edge falls in the lower bin. For 0, 1, 2, 3, 4 with
// two bins the fractions are 0.6 and 0.4.
void histogramFractions(const float* const* series, int nRows, int n, int nbins, float* const* out) {
  if (nbins < 1)
    return;
  for (int i = 0; i < nRows; ++i) {
    RangeVector<float> x(1, std::max(n, 0));
    for (int k = 0; k < n; ++k)
      x[k + 1] = series[i][k];
    // After the 1-based heapSort, x[1] is the minimum and x[n] is the maximum.
    heapSort(x.get(), static_cast<unsigned>(std::max(n, 0)));
    const float lo = n > 0 ? x[1] : 0.0f;
    const float width = n > 0 ? (x[n] - lo) / static_cast<float>(nbins) : 0.0f;
    float edge = lo + width;
    int next = 1;
    for (int b = 0; b < nbins; ++b) {
      int count = 0;
      // The last bin closes at the maximum, whatever the accumulated edge has drifted to.
      while (next <= n && (b == nbins - 1 || x[next] <= edge)) {
        ++count;
        ++next;
      }
      out[i][b] = static_cast<float>(static_cast<double>(count) / n);
      edge += width;
    }
  }
}

// Each series value is treated as a probability and the sum of -x log2 x is formed. Values <= 0
// add nothing, so 0 log 0 counts as 0.
void shannonEntropyBits(const float* const* series, int nRows, int n, float* out) {
  for (int i = 0; i < nRows; ++i) {
    float h = 0.0f;
    for (int k = 0; k < n; ++k) {
      const float x = series[i][k];
      if (x > 0.0f)
        h -= static_cast<float>(x * (std::log(x) * inverseLn2));
    }
    out[i] = h;
  }
}

// The mean of z^4 over n, minus 3. z is standardised with the n - 1 divisor.
void excessKurtosis(const float* const* series, int nRows, int n, float* out) {
  for (int i = 0; i < nRows; ++i) {
    const RangeVector<float> z = standardisedRow(series[i], n);
    float sum = 0.0f;
    for (int k = 1; k <= n; ++k)
      sum += z[k] * z[k] * z[k] * z[k];
    out[i] = sum / static_cast<float>(n) - 3.0f;
  }
}

void skewness(const float* const* series, int nRows, int n, float* out) {
  for (int i = 0; i < nRows; ++i) {
    RangeVector<float> x(1, std::max(n, 0));
    for (int k = 0; k < n; ++k)
      x[k + 1] = series[i][k];
    const MeanSd s = meanAndSd(x.get(), n);
    float sum = 0.0f;
    for (int k = 1; k <= n; ++k) {
      const float d = x[k] - s.mean;
      sum += d * d * d;
    }
    // The third central moment over n divided by the cube of the sample standard deviation
    // (divisor n - 1).
    out[i] = (sum / static_cast<float>(n)) / (s.sd * s.sd * s.sd);
  }
}

void hammingWindow(int n, float* w) {
  // The first half is computed and mirrored into the rest. For odd n the middle sample is
  // computed. For n = 5, t = 0, 0.25, 0.5 gives 0.08, 0.54, 1, and w[4] and w[5] copy w[2] and
  // w[1].
  const int half = n % 2 == 1 ? (n + 1) / 2 : n / 2;
  for (int k = 1; k <= half; ++k) {
    const float t = static_cast<float>(static_cast<double>(k - 1) / (n - 1));
    w[k] = static_cast<float>(0.54 - 0.46 * std::cos(twoPi * t));
  }
  for (int k = 1; k <= n - half; ++k)
    w[n + 1 - k] = w[k];
}

bool windowedPeriodogram(const float* segment, const float* window, int segmentLength, int nfft, float* P) {
  if (segmentLength < 1 || segmentLength > nfft || !isPowerOfTwo(nfft))
    return false;
  // The windowed segment is zero-padded to nfft points. P[1..nfft] is |X_k|^2 divided by the
  // window energy, the sum of w^2.
  std::vector<std::complex<double>> points(static_cast<size_t>(nfft));
  float energy = 0.0f;
  for (int k = 1; k <= segmentLength; ++k) {
    points[k - 1] = segment[k] * window[k];
    energy += window[k] * window[k];
  }
  fftInPlace(points);
  for (int k = 1; k <= nfft; ++k)
    P[k] = static_cast<float>(std::norm(points[k - 1]) / energy);
  return true;
}

bool welchPowerSpectrum(const float* const* series, int nRows, int n, int segmentLength, int overlap,
                        int segments, int nfft, float* freq, float fs, float* const* psd) {
  if (!welchArgumentsValid(n, segmentLength, overlap, segments, nfft))
    return false;
  const int bins = oneSidedCount(nfft);
  const RangeVector<float> window(1, segmentLength);
  hammingWindow(segmentLength, window.get());
  const RangeVector<float> sum(1, nfft);
  const RangeVector<float> power(1, nfft);
  for (int i = 0; i < nRows; ++i) {
    const RangeVector<float> z = standardisedRow(series[i], n);
    for (int k = 1; k <= nfft; ++k)
      sum[k] = 0.0f;
    for (int s = 0; s < segments; ++s) {
      // Segment s starts at z[1 + s*(L - overlap)]; the periodogram reads segment[1..L].
      const float* segment = z.get() + static_cast<std::ptrdiff_t>(s) * (segmentLength - overlap);
      // The result is not checked, because welchArgumentsValid has already enforced every
      // condition windowedPeriodogram tests.
      windowedPeriodogram(segment, window.get(), segmentLength, nfft, power.get());
      for (int k = 1; k <= nfft; ++k)
        sum[k] += power[k];
    }
    for (int k = 1; k <= nfft; ++k)
      sum[k] /= static_cast<float>(segments);
    for (int m = 0; m < bins; ++m) {
      // One-sided spectrum: bins other than DC and Nyquist are doubled to include their
      // negative-frequency twin. Every bin is then scaled by 1/fs.
      const double factor = (m == 0 || m == bins - 1) ? 1.0 : 2.0;
      psd[i][m] = static_cast<float>(factor * sum[m + 1] / fs);
    }
  }
  for (int m = 0; m < bins; ++m) {
    const float omega = static_cast<float>(twoPi * m / nfft);
    // The round trip through angular frequency gives fs * m / nfft. For example fs 0.5, nfft 64
    // and m 32 give 0.25.
    freq[m] = static_cast<float>(static_cast<double>(fs * omega) / twoPi);
  }
  return true;
}

// k becomes the first frequency above edge, and hi[b] gets k or k - 1, whichever lies closer; a
// tie gives k - 1. For freq 0, 0.1, 0.2 and edge 0.12, k is 2 and hi[b] is 1.
void bandEdgeIndex(const float* freq, float edge, int n, int b, int* hi) {
  int k = 0;
  while (k < n && !(freq[k] > edge))
    ++k;
  if (k == n) {
    hi[b] = n; // no frequency above the edge: the band runs to the end
    return;
  }
  if (k == 0) {
    hi[b] = 0; // the first frequency already lies above the edge: band b is empty
    return;
  }
  const float above = std::fabs(freq[k] - edge);
  const float below = std::fabs(freq[k - 1] - edge);
  hi[b] = above >= below ? k - 1 : k;
}

void bandPowerFractions(const float* const* spectra, int nRows, int n, const float* freq, float* const* out,
                        float fs) {
  constexpr int maxBands = 5;
  const float halfRate = fs * 0.5f;
  // Four fixed edges are proportional to fs / 2. Only the first bands - 1 of them are used.
  const std::array<float, maxBands - 1> edges = {
      static_cast<float>(halfRate * 0.032), static_cast<float>(halfRate * 0.08),
      static_cast<float>(halfRate * 0.2), static_cast<float>(halfRate * 0.4)};
  const int bands = n > 0 ? bandCount(freq[n - 1]) : maxBands;
  std::array<int, maxBands + 1> lo{};
  std::array<int, maxBands + 1> hi{};
  // Bands are indexed 1..5. Each band starts one past the previous hi, and the last band ends at
  // n. Bands beyond the count get 0.
  lo[1] = 1;
  for (int b = 1; b < bands; ++b) {
    bandEdgeIndex(freq, edges[b - 1], n, b, hi.data());
    lo[b + 1] = hi[b] + 1;
  }
  hi[bands] = n;
  for (int i = 0; i < nRows; ++i) {
    // Each band's share is its summed power over the power of all n bins.
    const float total = bandSum(spectra[i], n, 1, n);
    for (int b = 1; b <= maxBands; ++b) {
      out[i][b - 1] = b <= bands ? bandSum(spectra[i], n, lo[b], hi[b]) / total : 0.0f;
    }
  }
}

int labelClusters(const float* v, const int* const* coords, int count, float threshold, int minSize,
                  int* size) {
  // Only elements above threshold take part. coords[k] holds the three integer coordinates of
  // element k.
  std::vector<int> above = findFloatIndices(2, v, count, threshold);
  if (above.empty())
    return 0;
  const int c = static_cast<int>(above.size());
  std::unordered_map<VoxelKey, int, VoxelKeyHash> where;
  where.reserve(above.size());
  DisjointSets sets(above.size());
  for (int j = 0; j < c; ++j) {
    const int* p = coords[above[j]];
    // Maps each position to its slot in above. A position seen twice is merged into one set.
    const auto inserted = where.emplace(VoxelKey{p[0], p[1], p[2]}, j);
    if (!inserted.second)
      sets.unite(j, inserted.first->second); // a repeated position is the same voxel
  }
  for (int j = 0; j < c; ++j) {
    const int* p = coords[above[j]];
    // 26-connectivity: every position within 1 in each coordinate is joined. The zero offset only
    // finds the element itself, which is a no-op.
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dz = -1; dz <= 1; ++dz) {
          const auto hit =
              where.find(VoxelKey{std::int64_t{p[0]} + dx, std::int64_t{p[1]} + dy, std::int64_t{p[2]} + dz});
          if (hit != where.end())
            sets.unite(j, hit->second);
        }
      }
    }
  }
  std::vector<int> members(above.size(), 0);
  for (int j = 0; j < c; ++j)
    ++members[sets.find(j)];
  // Elements below threshold, or in clusters smaller than minSize, keep size 0.
  std::fill(size, size + count, 0);
  int clusters = 0;
  for (int j = 0; j < c; ++j) {
    const int m = members[sets.find(j)];
    if (m >= 1 && m >= minSize) {
      size[above[j]] = m;
      // Roots are the smallest member index, so only one element per kept cluster increments the
      // count.
      if (sets.find(j) == j)
        ++clusters;
    }
  }
  return clusters;
}

void clusteredFraction(const float* const* maps, const int* const* coords, int nMaps, int count,
                       float threshold, int minSize, float* out) {
  std::vector<float> part(static_cast<size_t>(std::max(count, 0)));
  std::vector<int> size(part.size());
  // Sets beyond to the number of elements above threshold, then returns how many of them lie in
  // kept clusters.
  const auto clusteredCount = [&](int& beyond) {
    beyond = static_cast<int>(
        std::count_if(part.begin(), part.end(), [threshold](float x) { return x > threshold; }));
    if (beyond == 0)
      return 0;
    labelClusters(part.data(), coords, count, threshold, minSize, size.data());
    return static_cast<int>(std::count_if(size.begin(), size.end(), [](int s) { return s > 0; }));
  };
  for (int i = 0; i < nMaps; ++i) {
    for (int k = 0; k < count; ++k)
      part[k] = maps[i][k] > 0.0f ? maps[i][k] : 0.0f;
    int positive = 0;
    int clustered = clusteredCount(positive);
    for (int k = 0; k < count; ++k)
      part[k] = maps[i][k] < 0.0f ? -maps[i][k] : 0.0f;
    int negative = 0;
    clustered += clusteredCount(negative);
    const int beyond = positive + negative;
    // The fraction of above-threshold elements, of either sign, that lie in clusters of at least
    // minSize. It is 0 when none pass.
    out[i] = beyond > 0 ? static_cast<float>(static_cast<double>(clustered) / beyond) : 0.0f;
  }
}

void scaleAbsLog(const float* in, int n, float* out) {
  scaleToUnitRange(in, n, out, [](double x) { return std::fabs(std::log(x)); });
}

void scaleExp(const float* in, int n, float* out) {
  scaleToUnitRange(in, n, out, [](double x) { return std::exp(x); });
}

void scaleLogRatio(const float* in, int n, float* out) {
  if (n < 1)
    return;
  for (int k = 0; k < n; ++k)
    out[k] = std::fabs(in[k]);
  // The log ratio to the smallest magnitude, then divided by its maximum. 1, 2, 4 give 0, 0.5, 1.
  const double logMin = std::log(static_cast<double>(*std::min_element(out, out + n)));
  for (int k = 0; k < n; ++k)
    out[k] = static_cast<float>(std::log(static_cast<double>(out[k])) - logMin);
  const float mx = *std::max_element(out, out + n);
  for (int k = 0; k < n; ++k)
    out[k] = static_cast<float>(static_cast<double>(out[k]) / mx);
}

void normaliseBandTable(float* const* rows, int nRows, float* const* out) {
  constexpr int width = 5;
  for (int i = 0; i < nRows; ++i) {
    // rows is modified in place, each row of five divided by its own maximum. The columns are then
    // divided by their maximum over rows into out.
    const float mx = *std::max_element(rows[i], rows[i] + width);
    for (int j = 0; j < width; ++j)
      rows[i][j] /= mx;
  }
  for (int j = 0; j < width && nRows > 0; ++j) {
    float cm = rows[0][j];
    for (int i = 1; i < nRows; ++i) {
      if (rows[i][j] > cm)
        cm = rows[i][j];
    }
    for (int i = 0; i < nRows; ++i)
      out[i][j] = rows[i][j] / cm;
  }
}

std::vector<int> findFloatIndices(int mode, const float* a, int n, float value) {
  return findIndices(mode, a, n, value);
}

std::vector<int> findIntIndices(int mode, const int* a, int n, float value) {
  return findIndices(mode, a, n, value);
}

std::vector<int> concatIndexLists(const int* a, int na, const int* b, int nb, const int* c, int nc) {
  std::vector<int> joined;
  // Negative counts are treated as 0.
  joined.reserve(static_cast<size_t>(std::max(na, 0) + std::max(nb, 0) + std::max(nc, 0)));
  joined.insert(joined.end(), a, a + std::max(na, 0));
  joined.insert(joined.end(), b, b + std::max(nb, 0));
  joined.insert(joined.end(), c, c + std::max(nc, 0));
  return joined;
}

// min_element returns the first of equal minima, so ties give the lowest index. An empty range
// gives -1.
void argMinInt(const int* a, int n, int* which) {
  *which = n < 1 ? -1 : static_cast<int>(std::min_element(a, a + n) - a);
}

int maxIntWithIndex(const int* a, int n, int* which) {
  if (n < 1) {
    *which = -1;
    return 0;
  }
  // Ties give the lowest index. An empty range returns 0 and sets *which to -1.
  const int* top = std::max_element(a, a + n);
  *which = static_cast<int>(top - a);
  return *top;
}

} // namespace numerics
