// Sorting, ranking and sample moments over 1-based vectors.
#include "numerics/sort.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace numerics {
namespace {

// Strict weak order with NaN after every number, so that sorting never runs out of bounds.
template <typename T> bool lessNaNLast(T a, T b) {
  // NaN ranks above every number, and two NaNs are equivalent because both calls return false. A
  // plain < with NaN would not be a strict weak order.
  if (std::isnan(a))
    return false;
  if (std::isnan(b))
    return true;
  return a < b;
}

template <typename T> void sortAscendingImpl(T* x, unsigned n) {
  if (n > 1)
    std::sort(x + 1, x + 1 + n, lessNaNLast<T>);
}

template <typename T> void heapSortImpl(T* x, unsigned n) {
  if (n < 2)
    return;
  // make_heap followed by sort_heap sorts ascending under the same order, so the values come out
  // in the same order as sortAscending.
  std::make_heap(x + 1, x + 1 + n, lessNaNLast<T>);
  std::sort_heap(x + 1, x + 1 + n, lessNaNLast<T>);
}

template <typename T> void sortByFirstImpl(T* a, T* b, unsigned n) {
  if (n < 2)
    return;
  // The code sorts a permutation of 1-based indices instead of the pairs. This lets stable_sort
  // keep equal keys in input order, and the buffers then write both arrays back.
  std::vector<unsigned> order(n);
  std::iota(order.begin(), order.end(), 1U);
  std::stable_sort(order.begin(), order.end(),
                   [a](unsigned i, unsigned j) { return lessNaNLast(a[i], a[j]); });
  std::vector<T> sa(n), sb(n);
  for (unsigned k = 0; k < n; ++k) {
    sa[k] = a[order[k]];
    sb[k] = b[order[k]];
  }
  std::copy(sa.begin(), sa.end(), a + 1);
  std::copy(sb.begin(), sb.end(), b + 1);
}

template <typename T> T rankWithTiesImpl(T* w, unsigned n) {
  T tieSum = 0;
  unsigned j = 1;
  while (j <= n) {
    unsigned last = j;
    // Ties are found only as runs of adjacent equal values, so w must already be sorted. NaN never
    // equals anything, so each NaN is its own group. Example w = 3, 5, 5, 5, 8: ranks 1, 3, 3, 3,
    // 5 and tie sum 27 - 3 = 24.
    while (last < n && w[last + 1] == w[j])
      ++last;
    // Ranks j..last share their mean.
    const T rank = static_cast<T>(0.5 * (static_cast<double>(j) + static_cast<double>(last)));
    for (unsigned k = j; k <= last; ++k)
      w[k] = rank;
    const T f = static_cast<T>(last - j + 1);
    tieSum += f * f * f - f;
    j = last + 1;
  }
  return tieSum;
}

template <typename T> void meanVarianceImpl(const T* x, unsigned n, T* mean, T* variance) {
  T sum = 0;
  for (unsigned i = 1; i <= n; ++i)
    sum += x[i];
  // With n = 0 the mean is 0 and nothing is divided.
  const T m = n > 0 ? sum / static_cast<T>(n) : T(0);
  T ss = 0;
  T s = 0;
  for (unsigned i = 1; i <= n; ++i) {
    const T d = x[i] - m;
    // s is the sum of deviations, which is zero in exact arithmetic. Example x = 1, 2, 3: m = 2, s
    // = 0, ss = 2, variance 1.
    s += d;
    ss += d * d;
  }
  *mean = m;
  // The second term corrects the rounding error of the mean.
  *variance = n > 1 ? (ss - s * s / static_cast<T>(n)) / static_cast<T>(n - 1) : T(0);
}

} // namespace

void sortAscending(float* x, unsigned n) {
  sortAscendingImpl(x, n);
}
void sortAscending(double* x, unsigned n) {
  sortAscendingImpl(x, n);
}
void heapSort(float* x, unsigned n) {
  heapSortImpl(x, n);
}
void heapSort(double* x, unsigned n) {
  heapSortImpl(x, n);
}
void sortByFirst(float* a, float* b, unsigned n) {
  sortByFirstImpl(a, b, n);
}
void sortByFirst(double* a, double* b, unsigned n) {
  sortByFirstImpl(a, b, n);
}
float rankWithTies(float* w, unsigned n) {
  return rankWithTiesImpl(w, n);
}
double rankWithTies(double* w, unsigned n) {
  return rankWithTiesImpl(w, n);
}
void meanVariance(const float* x, unsigned n, float* mean, float* variance) {
  meanVarianceImpl(x, n, mean, variance);
}
void meanVariance(const double* x, unsigned n, double* mean, double* variance) {
  meanVarianceImpl(x, n, mean, variance);
}

} // namespace numerics
